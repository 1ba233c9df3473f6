//! What the tests share: the `lzss` command and the corpus of the repository, inputs of the
//! sizes that matter, every way the crate compresses and reads, and the damaged files with
//! what the C++ reader finds in them.
#![allow(dead_code)] // each test file uses its own part

use std::io::{BufRead, Cursor, Read, Write};
use std::path::{Path, PathBuf};
use std::process::Command;
use std::sync::atomic::{AtomicUsize, Ordering};

use lzss::{DamageKind, Error};

fn manifest() -> &'static Path {
    Path::new(env!("CARGO_MANIFEST_DIR"))
}

/// The corpus beside the tree: ../shared/corpus, or $LZSS_CORPUS.
pub fn corpus_dir() -> PathBuf {
    std::env::var_os("LZSS_CORPUS")
        .map(PathBuf::from)
        .unwrap_or_else(|| manifest().join("../../shared/corpus"))
}

/// Every file of the corpus, by its name under the corpus, in order.
pub fn corpus() -> Vec<(String, Vec<u8>)> {
    let root = corpus_dir();
    let mut files = Vec::new();
    let mut folders = vec![root.clone()];
    while let Some(folder) = folders.pop() {
        let entries = std::fs::read_dir(&folder)
            .unwrap_or_else(|e| panic!("the corpus, {}: {}", folder.display(), e));
        for entry in entries {
            let path = entry.unwrap().path();
            if path.is_dir() {
                folders.push(path);
            } else if path.extension().map_or(true, |e| e != "md") {
                let name = path.strip_prefix(&root).unwrap().display().to_string();
                files.push((name, std::fs::read(&path).unwrap()));
            }
        }
    }
    files.sort();
    assert!(!files.is_empty(), "no files in the corpus at {}", root.display());
    files
}

/// The release build's `lzss` command, or $LZSS_COMMAND.
fn lzss_command() -> PathBuf {
    let path = std::env::var_os("LZSS_COMMAND")
        .map(PathBuf::from)
        .unwrap_or_else(|| manifest().join("../build/release/bin/lzss"));
    assert!(
        path.is_file(),
        "{} is missing: build it with `cmake --workflow --preset release` in the repository, \
         or name it in LZSS_COMMAND",
        path.display()
    );
    path
}

/// The release build's `unlzss` command, beside `lzss`.
pub fn unlzss_command() -> PathBuf {
    lzss_command().with_file_name("unlzss")
}

/// A folder of its own for each caller, in the system's temporary folder.
pub struct Scratch(PathBuf);

impl Scratch {
    pub fn new() -> Scratch {
        static NEXT: AtomicUsize = AtomicUsize::new(0);
        let path = std::env::temp_dir().join(format!(
            "lzss-rust-test-{}-{}",
            std::process::id(),
            NEXT.fetch_add(1, Ordering::Relaxed)
        ));
        std::fs::create_dir_all(&path).unwrap();
        Scratch(path)
    }

    pub fn path(&self, name: &str) -> PathBuf {
        self.0.join(name)
    }
}

impl Drop for Scratch {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.0);
    }
}

/// The file that the `lzss` command writes for `data`.
pub fn command_compress(data: &[u8]) -> Vec<u8> {
    let scratch = Scratch::new();
    let (input, output) = (scratch.path("data"), scratch.path("data.lzss"));
    std::fs::write(&input, data).unwrap();
    let run = Command::new(lzss_command()).arg(&input).arg(&output).output().unwrap();
    assert!(run.status.success(), "lzss: {}", String::from_utf8_lossy(&run.stderr));
    std::fs::read(&output).unwrap()
}

/// Deterministic data of `size` bytes that has runs, repeats near and far, and noise, so
/// that literals and pairs of every length occur.
pub fn sample(size: usize, seed: u64) -> Vec<u8> {
    let mut state = seed.wrapping_mul(0x9E37_79B9_7F4A_7C15) | 1;
    let mut next = move || {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        state
    };
    let mut data = Vec::with_capacity(size);
    while data.len() < size {
        let r = next();
        let length = (r >> 8) as usize % 24 + 1;
        match r % 4 {
            0 => data.extend((0..length).map(|_| next() as u8)),
            1 => data.extend(std::iter::repeat(b"ab "[(r >> 40) as usize % 3]).take(length)),
            _ if data.len() > 8 => {
                let distance = (r >> 16) as usize % data.len().min(5000) + 1;
                let from = data.len() - distance;
                for k in 0..length {
                    let byte = data[from + k];
                    data.push(byte);
                }
            }
            _ => data.extend_from_slice(b"to be or not"),
        }
    }
    data.truncate(size);
    data
}

/// Sizes around the ends of the lookahead (18) and of the window (4096), and one that wraps
/// it many times.
pub const EDGE_SIZES: &[usize] = &[0, 1, 17, 18, 19, 4095, 4096, 4097, 70000];

/// The push compressor fed in pieces of `piece` bytes, its output taken `room` bytes at a
/// time, the header put in front at the end.
pub fn compress_in_pieces(
    data: &[u8],
    piece: usize,
    room: usize,
    threads: u32,
) -> Result<Vec<u8>, Error> {
    let mut compressor = lzss::Compressor::with_threads(threads);
    let mut file = Vec::new();
    let mut out = vec![0u8; room];
    for mut input in data.chunks(piece) {
        while !input.is_empty() {
            let (used, written) = compressor.compress(input, &mut out, false)?;
            file.extend_from_slice(&out[..written]);
            input = &input[used..];
        }
    }
    while !compressor.is_finished() {
        let (used, written) = compressor.compress(&[], &mut out, true)?;
        assert_eq!(used, 0);
        file.extend_from_slice(&out[..written]);
    }
    file[..8].copy_from_slice(&compressor.header().expect("finished, with a header"));
    Ok(file)
}

/// The write::Encoder over a Cursor, written in pieces of `piece` bytes.
pub fn compress_with_encoder(data: &[u8], piece: usize, threads: u32) -> Vec<u8> {
    let mut encoder = lzss::write::Encoder::with_threads(Cursor::new(Vec::new()), threads);
    for input in data.chunks(piece) {
        encoder.write_all(input).unwrap();
    }
    encoder.finish().unwrap().into_inner()
}

/// Every way the crate compresses, each with its name and its file. (With threads, the push
/// forms are checked in tests/threads.rs.)
pub fn every_compression(data: &[u8]) -> Vec<(&'static str, Vec<u8>)> {
    let mut stream = Cursor::new(Vec::new());
    lzss::compress_stream(data, &mut stream).unwrap();
    vec![
        ("compress", lzss::compress(data).unwrap()),
        ("threads 1", lzss::compress_with_threads(data, 1).unwrap()),
        ("threads 2", lzss::compress_with_threads(data, 2).unwrap()),
        ("threads 0", lzss::compress_with_threads(data, 0).unwrap()),
        ("Encoder", compress_with_encoder(data, 10_000, 1)),
        ("Compressor, pieces of 1", compress_in_pieces(data, 1, 4096, 1).unwrap()),
        ("Compressor, pieces of 7", compress_in_pieces(data, 7, 7, 1).unwrap()),
        ("Compressor, pieces of 4096", compress_in_pieces(data, 4096, 1000, 1).unwrap()),
        ("compress_stream", stream.into_inner()),
    ]
}

/// What a way of reading gave: the bytes it handed out, and how it ended.
pub struct Reading {
    pub restored: Vec<u8>,
    pub end: Result<(), Error>,
}

/// The push decompressor fed in pieces of `piece` bytes, then an empty piece that says the
/// file has ended, its output taken `room` bytes at a time.
pub fn decompress_in_pieces(file: &[u8], piece: usize, room: usize) -> Reading {
    let mut decompressor = lzss::Decompressor::new();
    let mut restored = Vec::new();
    let mut out = vec![0u8; room];
    for input in file.chunks(piece).chain(std::iter::once(&[][..])) {
        let (mut input, last) = (input, input.is_empty());
        loop {
            match decompressor.decompress(input, &mut out, last) {
                Ok((0, 0)) => break,
                Ok((used, written)) => {
                    restored.extend_from_slice(&out[..written]);
                    input = &input[used..];
                }
                Err(e) => return Reading { restored, end: Err(e) },
            }
        }
    }
    assert!(decompressor.is_finished());
    Reading { restored, end: Ok(()) }
}

/// The io::Error of an adapter, as the crate's Error it must carry.
fn inner_error(error: std::io::Error) -> Error {
    assert_eq!(error.kind(), std::io::ErrorKind::InvalidData, "{}", error);
    let inner = error.into_inner().expect("an io::Error that carries the crate's Error");
    *inner.downcast::<Error>().expect("the crate's Error inside")
}

/// read::Decoder, read `size` bytes at a time.
pub fn read_with_decoder(file: &[u8], size: usize) -> Reading {
    let mut decoder = lzss::read::Decoder::new(file);
    let mut restored = Vec::new();
    let mut out = vec![0u8; size];
    loop {
        match decoder.read(&mut out) {
            Ok(0) => return Reading { restored, end: Ok(()) },
            Ok(n) => restored.extend_from_slice(&out[..n]),
            Err(e) => return Reading { restored, end: Err(inner_error(e)) },
        }
    }
}

/// read::Decoder as BufRead.
pub fn read_with_fill_buf(file: &[u8]) -> Reading {
    let mut decoder = lzss::read::Decoder::new(file);
    let mut restored = Vec::new();
    loop {
        let n = match decoder.fill_buf() {
            Ok([]) => return Reading { restored, end: Ok(()) },
            Ok(bytes) => {
                restored.extend_from_slice(bytes);
                bytes.len()
            }
            Err(e) => return Reading { restored, end: Err(inner_error(e)) },
        };
        decoder.consume(n);
    }
}

/// Every way the crate reads a file, each with its name. The one-shot decompress hands out
/// nothing before a failure.
pub fn every_reading(file: &[u8]) -> Vec<(&'static str, Reading)> {
    let one_shot = match lzss::decompress(file) {
        Ok(restored) => Reading { restored, end: Ok(()) },
        Err(e) => Reading { restored: Vec::new(), end: Err(e) },
    };
    let mut read_to_end = Vec::new();
    let end = lzss::read::Decoder::new(file).read_to_end(&mut read_to_end);
    let read_to_end = Reading { restored: read_to_end, end: end.map(drop).map_err(inner_error) };
    let mut streamed = Vec::new();
    let end = lzss::decompress_stream(file, &mut streamed).map(drop);
    vec![
        ("decompress", one_shot),
        ("Decoder, read_to_end", read_to_end),
        ("Decoder, reads of 1", read_with_decoder(file, 1)),
        ("Decoder, reads of 7", read_with_decoder(file, 7)),
        ("Decoder, fill_buf", read_with_fill_buf(file)),
        ("Decompressor, pieces of 1", decompress_in_pieces(file, 1, 1)),
        ("Decompressor, pieces of 7", decompress_in_pieces(file, 7, 7)),
        ("Decompressor, pieces of 4096", decompress_in_pieces(file, 4096, 65536)),
        ("decompress_stream", Reading { restored: streamed, end }),
    ]
}

/// The damage an error reports, or a panic for any other error.
pub fn damage(error: &Error) -> (DamageKind, u64) {
    match error {
        Error::Damaged { kind, offset } => (*kind, *offset),
        other => panic!("not damage: {:?}", other),
    }
}

/// A damaged file, and the kind and offset that the C++ reader reports for it.
pub struct DamagedFile {
    pub name: &'static str,
    pub file: &'static [u8],
    pub kind: DamageKind,
    pub offset: u64,
}

/// The damaged files of the C++ tests (tests/test_support.cpp and tests/c_api_test.c), the
/// header and the payload written apart.
pub fn damaged_files() -> Vec<DamagedFile> {
    use DamageKind::*;
    let case = |name, file, kind, offset| DamagedFile { name, file, kind, offset };
    vec![
        case("empty file", b"", ShortHeader, 0),
        case("seven bytes", b"\0\0\0\0\0\0\0", ShortHeader, 7),
        case("zero header before a payload", b"\0\0\0\0\0\0\0\0\x01\x41", BytesAfterPayload, 8),
        case("file ends inside the payload", b"\x01\0\0\0\x02\0\0\0\x01", FileEnds, 9),
        case(
            "payload ends before the restored size",
            b"\x02\0\0\0\x02\0\0\0\x01\x41",
            PayloadEnds,
            10,
        ),
        case("payload ends inside a pair", b"\x03\0\0\0\x02\0\0\0\x00\xED", PayloadEnds, 10),
        case("payload ends inside a literal", b"\x02\0\0\0\x02\0\0\0\x03\x41", PayloadEnds, 10),
        case(
            "payload ends before a flag byte",
            b"\x09\0\0\0\x09\0\0\0\xFF\x41\x42\x43\x44\x45\x46\x47\x48",
            PayloadEnds,
            17,
        ),
        case("pair past the restored size", b"\x02\0\0\0\x03\0\0\0\x00\xED\xF0", PairPastEnd, 9),
        case(
            "pair past the restored size, late",
            b"\x03\0\0\0\x04\0\0\0\x01\x41\xED\xF0",
            PairPastEnd,
            10,
        ),
        case("payload left over", b"\x01\0\0\0\x03\0\0\0\x01\x41\x42", PayloadLeftOver, 10),
        case("payload size beyond the file", b"\x01\0\0\0\x03\0\0\0\x01\x41", FileEnds, 10),
        case("bytes after the payload", b"\x01\0\0\0\x02\0\0\0\x01\x41\x00", BytesAfterPayload, 10),
        case("4 GiB claimed by 12 bytes", b"\xFF\xFF\xFF\xFF\x04\0\0\0\0\0\x0F\0", PayloadEnds, 12),
        case(
            "4 GiB payload claimed by 12 bytes",
            b"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0\0\x0F\0",
            FileEnds,
            12,
        ),
        case(
            "4 GiB claimed, bytes after the payload",
            b"\xFF\xFF\xFF\xFF\0\0\0\0\x01\x02",
            PayloadEnds,
            8,
        ),
    ]
}
