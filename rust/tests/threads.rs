//! Compressing on several threads: the same bytes for every count through the push forms,
//! states that move between threads, and threads that stop when their compressor goes.

mod common;

use std::io::Write;

use common::*;

fn send<T: Send>() {}

#[test]
fn states_can_move_between_threads() {
    send::<lzss::Compressor>();
    send::<lzss::Decompressor>();
    send::<lzss::read::Decoder<std::fs::File>>();
    send::<lzss::write::Encoder<std::fs::File>>();
    send::<lzss::Error>();

    let data = sample(1_000_000, 13);
    let expected = lzss::compress(&data).unwrap();
    let mut compressor = lzss::Compressor::with_threads(2);
    let mut out = vec![0u8; expected.len()];
    let half = data.len() / 2;
    let (used, written) = compressor.compress(&data[..half], &mut out, false).unwrap();
    assert_eq!(used, half);
    // The rest on another thread, while the compressor's own may still be at work.
    let (file, compressor) = std::thread::spawn(move || {
        let (used, more) = compressor.compress(&data[half..], &mut out[written..], true).unwrap();
        assert_eq!(used, data.len() - half);
        out.truncate(written + more);
        (out, compressor)
    })
    .join()
    .unwrap();
    assert!(compressor.is_finished());
    let mut file = file;
    file[..8].copy_from_slice(&compressor.header().unwrap());
    assert!(file == expected);
}

#[test]
fn push_forms_give_the_same_bytes_on_every_count() {
    // Long enough for the threaded coder's blocks of 32 KiB to be split.
    let data = sample(1_000_000, 17);
    let expected = lzss::compress(&data).unwrap();
    for threads in [2, 0, 3] {
        for (piece, room) in [(1, 4096), (7, 7), (4096, 1000), (1 << 20, 1 << 20)] {
            let file = compress_in_pieces(&data, piece, room, threads).unwrap();
            assert!(file == expected, "{} threads, pieces of {}", threads, piece);
        }
        assert!(compress_with_encoder(&data, 10_000, threads) == expected, "{} threads", threads);
    }
}

#[test]
fn threads_stop_when_their_compressor_goes() {
    let data = sample(4_000_000, 19);
    let expected = lzss::compress(&data).unwrap();
    let mut out = vec![0u8; 1000];
    for _ in 0..5 {
        // Dropped in the middle of the data, with blocks in flight: ending it stops and
        // joins its threads, or this would never return.
        let mut compressor = lzss::Compressor::with_threads(2);
        compressor.compress(&data, &mut out, false).unwrap();
    }
    // Reset in the middle, then used for a whole input: nothing of the first is left.
    let mut encoder = lzss::write::Encoder::with_threads(std::io::Cursor::new(Vec::new()), 2);
    encoder.write_all(&data[..500_000]).unwrap();
    drop(encoder);
    let mut compressor = lzss::Compressor::with_threads(2);
    compressor.compress(&data[..500_000], &mut out, false).unwrap();
    compressor.reset();
    let mut file = vec![0u8; expected.len()];
    let (used, written) = compressor.compress(&data, &mut file, true).unwrap();
    assert!(used == data.len() && written == file.len() && compressor.is_finished());
    file[..8].copy_from_slice(&compressor.header().unwrap());
    assert!(file == expected);
}
