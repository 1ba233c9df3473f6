//! write::Encoder and read::Decoder around the file: where the header goes, what an
//! unfinished file looks like, and failures of the reader and the writer underneath.

mod common;

use std::io::{self, BufRead, BufWriter, Cursor, Read, Seek, SeekFrom, Write};

use common::*;
use lzss::{DamageKind, Error};

#[test]
fn finish_puts_the_header_where_the_file_began() {
    let data = sample(300_000, 5);
    let file = lzss::compress(&data).unwrap();

    // In memory, after other bytes, with more written after the file.
    let mut target = Cursor::new(b"archive head".to_vec());
    target.seek(SeekFrom::End(0)).unwrap();
    let mut encoder = lzss::write::Encoder::new(target);
    encoder.write_all(&data).unwrap();
    let mut target = encoder.finish().unwrap();
    assert_eq!(target.position(), 12 + file.len() as u64);
    target.write_all(b"tail").unwrap();
    assert!(target.into_inner() == [&b"archive head"[..], &file, b"tail"].concat());

    // On disk, through a BufWriter, which must flush before it seeks.
    let scratch = Scratch::new();
    let path = scratch.path("archive");
    let mut disk = BufWriter::new(std::fs::File::create(&path).unwrap());
    disk.write_all(b"archive head").unwrap();
    let mut encoder = lzss::write::Encoder::new(disk);
    for piece in data.chunks(1000) {
        encoder.write_all(piece).unwrap();
    }
    drop(encoder.finish().unwrap());
    assert!(std::fs::read(&path).unwrap() == [&b"archive head"[..], &file].concat());
}

#[test]
fn an_unfinished_file_is_rejected() {
    // (what was written, flushed or not, and the damage the file left behind shows)
    let cases = [
        (0, false, DamageKind::ShortHeader, 0),
        (0, true, DamageKind::ShortHeader, 0),
        // The compressor has given only the 8 zero bytes in the header's place, which alone
        // would be the whole file of no data: they must not reach the file.
        (5, true, DamageKind::ShortHeader, 0),
        (300_000, false, DamageKind::BytesAfterPayload, 8),
        (300_000, true, DamageKind::BytesAfterPayload, 8),
    ];
    for (size, flush, kind, offset) in cases {
        let mut target = Cursor::new(Vec::new());
        let mut encoder = lzss::write::Encoder::new(&mut target);
        encoder.write_all(&sample(size, 7)).unwrap();
        if flush {
            encoder.flush().unwrap();
        }
        drop(encoder);
        let left = target.into_inner();
        let error = lzss::decompress(&left).unwrap_err();
        assert_eq!(damage(&error), (kind, offset), "{} bytes, flushed: {}", size, flush);
    }
}

/// A writer that fails once `room` bytes have been written, and cannot seek.
#[derive(Debug)]
struct Full {
    room: usize,
}

impl Write for Full {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        if self.room == 0 {
            return Err(io::Error::new(io::ErrorKind::Other, "disk full"));
        }
        let n = buf.len().min(self.room);
        self.room -= n;
        Ok(n)
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for Full {
    fn seek(&mut self, _: SeekFrom) -> io::Result<u64> {
        Err(io::Error::new(io::ErrorKind::Other, "cannot seek"))
    }
}

/// A reader that fails with `kind` at its `fail_at`th call and works otherwise.
struct Flaky<'a> {
    data: &'a [u8],
    calls: usize,
    fail_at: usize,
    kind: io::ErrorKind,
}

impl Read for Flaky<'_> {
    fn read(&mut self, buf: &mut [u8]) -> io::Result<usize> {
        self.calls += 1;
        if self.calls == self.fail_at {
            return Err(io::Error::new(self.kind, "the reader failed"));
        }
        self.data.read(buf)
    }
}

#[test]
fn failures_of_the_writer_underneath() {
    let data = sample(300_000, 9);
    // The writer's own error comes out of write(), as it is.
    let mut encoder = lzss::write::Encoder::new(Full { room: 1000 });
    let error = encoder.write_all(&data).unwrap_err();
    assert_eq!(error.to_string(), "disk full");
    assert!(Error::from_io(&error).is_none());
    // Room for the whole file, but the header cannot be written back.
    let mut encoder = lzss::write::Encoder::new(Full { room: usize::MAX });
    encoder.write_all(&data).unwrap();
    assert_eq!(encoder.finish().unwrap_err().to_string(), "cannot seek");
    // The streaming functions say which side failed.
    match lzss::compress_stream(&data[..], Full { room: 1000 }) {
        Err(e @ Error::Write(_)) => {
            assert_eq!(e.to_string(), "writing the output failed: disk full")
        }
        other => panic!("{:?}", other),
    }
    let file = lzss::compress(&data).unwrap();
    let mut room = vec![0u8; 1000];
    match lzss::decompress_stream(&file[..], &mut room[..]) {
        Err(Error::Write(e)) => assert_eq!(e.kind(), io::ErrorKind::WriteZero),
        other => panic!("{:?}", other),
    }
}

#[test]
fn failures_of_the_reader_underneath() {
    let data = sample(300_000, 11);
    let file = lzss::compress(&data).unwrap();
    let flaky = |source, kind| Flaky { data: source, calls: 0, fail_at: 3, kind };
    let failed = |e: &Error| matches!(e, Error::Read(e) if e.to_string() == "the reader failed");

    let error = lzss::compress_stream(flaky(&data, io::ErrorKind::Other), Cursor::new(Vec::new()));
    assert!(failed(error.as_ref().unwrap_err()), "{:?}", error);
    let error = lzss::decompress_stream(flaky(&file, io::ErrorKind::Other), io::sink());
    assert!(failed(error.as_ref().unwrap_err()), "{:?}", error);

    // The decoder passes the reader's error on as it is, and goes on where it stopped when
    // it is read again (a reader that would block, a signal).
    let mut decoder = lzss::read::Decoder::new(flaky(&file, io::ErrorKind::WouldBlock));
    let mut restored = Vec::new();
    let error = decoder.read_to_end(&mut restored).unwrap_err();
    assert_eq!(error.kind(), io::ErrorKind::WouldBlock);
    decoder.read_to_end(&mut restored).unwrap();
    assert!(restored == data);
    // Interrupted reads are retried by the streaming functions.
    let mut restored = Vec::new();
    lzss::decompress_stream(flaky(&file, io::ErrorKind::Interrupted), &mut restored).unwrap();
    assert!(restored == data);
    let mut again = Cursor::new(Vec::new());
    lzss::compress_stream(flaky(&data, io::ErrorKind::Interrupted), &mut again).unwrap();
    assert!(again.into_inner() == file);
}

#[test]
fn decoder_reads_lines_and_gives_back_its_reader() {
    let text: String = (0..5000).map(|i| format!("line {}\n", i)).collect();
    let file = lzss::compress(text.as_bytes()).unwrap();
    let mut decoder = lzss::read::Decoder::new(Cursor::new(&file));
    let mut first = String::new();
    decoder.read_line(&mut first).unwrap();
    assert_eq!(first, "line 0\n");
    // Read mixes with BufRead: what fill_buf holds comes out first.
    let mut five = [0u8; 5];
    decoder.read_exact(&mut five).unwrap();
    assert_eq!(&five, b"line ");
    let rest: Vec<String> = decoder.by_ref().lines().map(Result::unwrap).collect();
    assert_eq!(rest.len(), 4999);
    assert_eq!(rest[0], "1");
    assert_eq!(rest[4998], "line 4999");
    // The whole file was read from the inner reader, to its end.
    assert_eq!(decoder.into_inner().position(), file.len() as u64);
}
