//! Compress into the lzss file format and restore from it, with the very bytes of the
//! `lzss` command: the crate compiles the same C++ engine into itself.
//!
//! A file is an 8-byte header (the restored size, then the payload size, both unsigned
//! 32-bit little-endian) and the payload; the same input always gives the same bytes, for
//! every way of compressing and every thread count.
//!
//! - Data in memory: [`compress`], [`compress_with_threads`], [`decompress`],
//!   [`restored_size`].
//! - Streams: [`read::Decoder`] restores as it is read ([`Read`] and
//!   [`BufRead`](std::io::BufRead)); [`write::Encoder`] compresses as it is written and
//!   completes the header in [`finish`](write::Encoder::finish), so its writer must be able to
//!   seek; [`compress_stream`] and [`decompress_stream`] copy from a reader into a writer.
//! - Data in pieces, from a socket or any source that pushes: [`Compressor`] and
//!   [`Decompressor`].
//! - Failures: [`Error`], with the damage's [`DamageKind`] and offset as the reader reports
//!   them, the 4 GiB limit, and the failures of the reader or the writer.
//!
//! ```
//! let data = b"to be or not to be, that is the question".repeat(100);
//! let file = lzss::compress(&data)?;
//! assert_eq!(lzss::restored_size(&file)?, data.len() as u64);
//! assert_eq!(lzss::decompress(&file)?, data);
//! assert_eq!(lzss::compress_with_threads(&data, 2)?, file); // the same bytes
//!
//! match lzss::decompress(&file[..file.len() - 1]) {
//!     Err(lzss::Error::Damaged { kind, offset }) => {
//!         assert_eq!(kind, lzss::DamageKind::FileEnds);
//!         assert_eq!(offset, file.len() as u64 - 1);
//!     }
//!     other => panic!("{:?}", other),
//! }
//! # Ok::<(), lzss::Error>(())
//! ```
//!
//! Memory: the one-shot functions hold the whole input and output, and keep the engine's
//! state on the calling thread's stack (about 100 KB); the adapters and the push forms use
//! fixed memory whatever the size of the data. Threads: a count is the number of threads
//! started besides the calling one: 1 starts none, 0 one per core, N above 1 starts N.
#![deny(missing_docs, unsafe_code, unsafe_op_in_unsafe_fn)]
#![deny(clippy::undocumented_unsafe_blocks)]

mod error;
#[allow(unsafe_code)]
mod ffi;
mod push;
pub mod read;
pub mod write;

use std::io::{self, Read, Seek, Write};

pub use error::{DamageKind, Error};
pub use push::{Compressor, Decompressor};

/// The complete file for `data`: header and payload, exactly as the `lzss` command writes
/// it; compressed on the calling thread.
///
/// Fails only with [`Error::TooLarge`], for 4 GiB of data or more, which the header cannot
/// describe; that is found before a byte is read.
///
/// ```
/// let file = lzss::compress(b"aaaaaaaaaaaaaaaaaaaa")?;
/// assert_eq!(file, b"\x14\0\0\0\x05\0\0\0\x05a\xee\xffa"); // a literal, a pair, a literal
/// # Ok::<(), lzss::Error>(())
/// ```
pub fn compress(data: &[u8]) -> Result<Vec<u8>, Error> {
    ffi::compress(data, None).map_err(|status| Error::from_status(status, 0))
}

/// [`compress`] with `threads` threads besides the calling one: 1 starts none, 0 one per
/// core, N above 1 starts N, once the data are long enough to be split. The bytes are the
/// same for every count. All threads are joined before it returns; where they or their
/// memory cannot be had, it compresses on the calling thread alone.
///
/// ```
/// let data = b"to be or not to be, that is the question".repeat(10_000);
/// assert_eq!(lzss::compress_with_threads(&data, 0)?, lzss::compress(&data)?);
/// # Ok::<(), lzss::Error>(())
/// ```
pub fn compress_with_threads(data: &[u8], threads: u32) -> Result<Vec<u8>, Error> {
    ffi::compress(data, Some(threads)).map_err(|status| Error::from_status(status, 0))
}

/// Restores the complete `file`. A damaged file gives [`Error::Damaged`] with the kind of
/// damage and the byte of the file where it shows, as `unlzss` reports it. The header's
/// claim is never trusted for memory: no more is allocated than the file could restore.
///
/// ```
/// let file = lzss::compress(b"hello, hello, hello")?;
/// assert_eq!(lzss::decompress(&file)?, b"hello, hello, hello");
/// # Ok::<(), lzss::Error>(())
/// ```
pub fn decompress(file: &[u8]) -> Result<Vec<u8>, Error> {
    ffi::decompress(file).map_err(|(status, offset)| Error::from_status(status, offset))
}

/// The restored size that the header of `file` claims (only its first 8 bytes are read).
/// Fewer than 8 bytes are damage, [`DamageKind::ShortHeader`]. A damaged file may claim
/// more than it holds; [`decompress`] finds that out.
///
/// ```
/// let file = lzss::compress(&[0u8; 1000])?;
/// assert_eq!(lzss::restored_size(&file)?, 1000);
/// assert!(lzss::restored_size(&file[..7]).is_err());
/// # Ok::<(), lzss::Error>(())
/// ```
pub fn restored_size(file: &[u8]) -> Result<u64, Error> {
    ffi::restored_size(file).map_err(|status| Error::from_status(status, file.len() as u64))
}

/// Compresses everything `input` yields into a complete file in `output`, written from where
/// `output` stands, which is left at the file's end; returns the file's length. The memory
/// is fixed, whatever the data's size. A failure of `input` is [`Error::Read`], one of
/// `output` [`Error::Write`]; after any failure `output` holds no valid file.
///
/// For several threads, copy into a [`write::Encoder::with_threads`] instead.
///
/// ```
/// use std::io::Cursor;
///
/// let data = b"to be or not to be".repeat(100);
/// let mut file = Cursor::new(Vec::new());
/// let length = lzss::compress_stream(&data[..], &mut file)?;
/// assert_eq!(file.get_ref().len() as u64, length);
/// assert_eq!(file.into_inner(), lzss::compress(&data)?);
/// # Ok::<(), lzss::Error>(())
/// ```
pub fn compress_stream<R: Read, W: Write + Seek>(mut input: R, output: W) -> Result<u64, Error> {
    let mut encoder = write::Encoder::new(output);
    let mut buffer = vec![0u8; STREAM_BUFFER];
    loop {
        let n = match input.read(&mut buffer) {
            Ok(0) => break,
            Ok(n) => n,
            Err(e) if e.kind() == io::ErrorKind::Interrupted => continue,
            Err(e) => return Err(Error::Read(e)),
        };
        let mut piece = &buffer[..n];
        while !piece.is_empty() {
            let used = encoder.encode(piece)?;
            piece = &piece[used..];
        }
    }
    encoder.complete().map(|(_, length)| length)
}

/// Restores the complete file that `input` yields into `output`, in fixed memory; returns
/// the number of bytes restored. Damage is [`Error::Damaged`], after every byte restored
/// before it has been written; a failure of `input` is [`Error::Read`], one of `output`
/// [`Error::Write`].
///
/// ```
/// let file = lzss::compress(b"to be or not to be")?;
/// let mut data = Vec::new();
/// assert_eq!(lzss::decompress_stream(&file[..], &mut data)?, 18);
/// assert_eq!(data, b"to be or not to be");
/// # Ok::<(), lzss::Error>(())
/// ```
pub fn decompress_stream<R: Read, W: Write>(input: R, mut output: W) -> Result<u64, Error> {
    let mut decoder = read::Decoder::new(input);
    let mut buffer = vec![0u8; STREAM_BUFFER];
    let mut restored = 0u64;
    loop {
        let n = match decoder.restore(&mut buffer) {
            Ok(0) => break,
            Ok(n) => n,
            Err(Error::Read(e)) if e.kind() == io::ErrorKind::Interrupted => continue,
            Err(e) => return Err(e),
        };
        output.write_all(&buffer[..n]).map_err(Error::Write)?;
        restored += n as u64;
    }
    output.flush().map_err(Error::Write)?;
    Ok(restored)
}

/// Bytes moved at a time by the streaming functions.
const STREAM_BUFFER: usize = 64 * 1024;
