//! Compressing as the data is written: [`Encoder`] into any [`Write`] + [`Seek`].

use std::fmt;
use std::io::{self, Seek, SeekFrom, Write};

use crate::error::Error;
use crate::push::Compressor;

/// Compressed bytes held before they go to the inner writer.
const OUTPUT_BUFFER: usize = 64 * 1024;
/// The header's length: the compressor's output begins with as many zero bytes in its place.
const HEADER: usize = 8;

/// Compresses what is written to it into a file in `W`, in fixed memory, into exactly the
/// bytes of [`compress`](crate::compress) on all the data.
///
/// The file begins with a header that holds the sizes of all the data, so it is completed
/// by [`finish`](Self::finish), which seeks back to the file's start (where `W` stood when
/// the encoder was made, which need not be 0) and writes the header there. Until then the
/// header is zeros, and an encoder dropped unfinished leaves a file that every reader
/// rejects (nothing, fewer than 8 bytes, or a header of zeros with a payload after it),
/// never one that looks whole.
///
/// ```
/// use std::io::{Cursor, Write};
///
/// let mut encoder = lzss::write::Encoder::new(Cursor::new(Vec::new()));
/// for _ in 0..100 {
///     encoder.write_all(b"to be or not to be\n")?;
/// }
/// let file = encoder.finish()?.into_inner();
/// assert_eq!(file, lzss::compress(&b"to be or not to be\n".repeat(100))?);
/// # Ok::<(), Box<dyn std::error::Error>>(())
/// ```
///
/// Writing a file on disk (a [`File`](std::fs::File) seeks; no `BufWriter` is needed, the
/// encoder writes in blocks):
///
/// ```no_run
/// use std::io::Write;
///
/// let mut encoder = lzss::write::Encoder::new(std::fs::File::create("notes.lzss")?);
/// encoder.write_all(b"to be or not to be")?;
/// encoder.finish()?;
/// # Ok::<(), std::io::Error>(())
/// ```
///
/// `W` must not be in append mode (a file opened with `append(true)`), where writes ignore
/// the position that the header is written at.
pub struct Encoder<W: Write + Seek> {
    inner: W,
    compressor: Compressor,
    // Compressed bytes: buffer[position..end] have not yet gone to the inner writer.
    buffer: Box<[u8]>,
    position: usize,
    end: usize,
    // Bytes of the file handed to the inner writer so far.
    written: u64,
}

impl<W: Write + Seek> Encoder<W> {
    /// An encoder that writes the file into `inner`, from where it stands, compressing on
    /// the calling thread alone.
    pub fn new(inner: W) -> Encoder<W> {
        Encoder::with_compressor(inner, Compressor::new())
    }

    /// An encoder that compresses with `threads` threads besides the calling one, as
    /// [`Compressor::with_threads`]: the same bytes for every count.
    pub fn with_threads(inner: W, threads: u32) -> Encoder<W> {
        Encoder::with_compressor(inner, Compressor::with_threads(threads))
    }

    fn with_compressor(inner: W, compressor: Compressor) -> Encoder<W> {
        Encoder {
            inner,
            compressor,
            buffer: vec![0u8; OUTPUT_BUFFER].into_boxed_slice(),
            position: 0,
            end: 0,
            written: 0,
        }
    }

    /// The inner writer.
    pub fn get_ref(&self) -> &W {
        &self.inner
    }

    /// The inner writer; writing to it or moving its position spoils the file.
    pub fn get_mut(&mut self) -> &mut W {
        &mut self.inner
    }

    /// Compresses the end of the data, writes the rest of the file, puts the header at its
    /// start and flushes; gives back the inner writer, positioned at the end of the file.
    pub fn finish(self) -> io::Result<W> {
        self.complete().map(|(inner, _)| inner).map_err(io::Error::from)
    }

    /// finish(), with the file's length, and a failure of the inner writer as Error::Write.
    pub(crate) fn complete(mut self) -> Result<(W, u64), Error> {
        while !self.compressor.is_finished() {
            if self.end == self.buffer.len() {
                self.drain(true)?;
            }
            let (_, n) = self.compressor.compress(&[], &mut self.buffer[self.end..], true)?;
            self.end += n;
        }
        self.drain(true)?;
        let header = self.compressor.header().expect("a finished compressor has its header");
        let length = self.written;
        // Back by the file's length, rather than to a position noted at the start: the file
        // begins wherever the writer stood when the encoder was made.
        let back = i64::try_from(length).map_err(|_| Error::TooLarge)?;
        self.inner.seek(SeekFrom::Current(-back)).map_err(Error::Write)?;
        self.inner.write_all(&header).map_err(Error::Write)?;
        self.inner.seek(SeekFrom::Current(back - HEADER as i64)).map_err(Error::Write)?;
        self.inner.flush().map_err(Error::Write)?;
        Ok((self.inner, length))
    }

    /// Compresses from `data`: returns how many bytes it took, at least one unless `data` is
    /// empty. A failure of the inner writer comes as Error::Write.
    pub(crate) fn encode(&mut self, data: &[u8]) -> Result<usize, Error> {
        if data.is_empty() {
            return Ok(0);
        }
        loop {
            if self.end == self.buffer.len() {
                self.drain(false)?;
            }
            let (used, n) = self.compressor.compress(data, &mut self.buffer[self.end..], false)?;
            self.end += n;
            if used > 0 {
                return Ok(used);
            }
        }
    }

    /// Hands the held bytes to the inner writer. Until the file is complete, the 8 zero
    /// bytes in the header's place are kept back while nothing follows them: alone they
    /// would be the whole, valid file of no data.
    fn drain(&mut self, complete: bool) -> Result<(), Error> {
        if !complete && self.written + ((self.end - self.position) as u64) <= HEADER as u64 {
            return Ok(());
        }
        while self.position < self.end {
            match self.inner.write(&self.buffer[self.position..self.end]) {
                Ok(0) => return Err(Error::Write(io::ErrorKind::WriteZero.into())),
                Ok(n) => {
                    self.position += n;
                    self.written += n as u64;
                }
                Err(e) if e.kind() == io::ErrorKind::Interrupted => {}
                Err(e) => return Err(Error::Write(e)),
            }
        }
        self.position = 0;
        self.end = 0;
        Ok(())
    }
}

impl<W: Write + Seek> Write for Encoder<W> {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        self.encode(buf).map_err(io::Error::from)
    }

    /// Hands every compressed byte made so far to the inner writer and flushes it. The
    /// compressor holds back the input of its last few steps until more comes or the data
    /// end, so the file is only complete after [`finish`](Encoder::finish).
    fn flush(&mut self) -> io::Result<()> {
        self.drain(false)?;
        self.inner.flush()
    }
}

impl<W: Write + Seek + fmt::Debug> fmt::Debug for Encoder<W> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Encoder")
            .field("inner", &self.inner)
            .field("compressor", &self.compressor)
            .finish()
    }
}
