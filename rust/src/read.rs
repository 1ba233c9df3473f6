//! Restoring as the data is read: [`Decoder`] over any [`Read`].

use std::fmt;
use std::io::{self, BufRead, Read};

use crate::error::Error;
use crate::push::Decompressor;

/// Bytes of the file read from the inner reader at a time.
const INPUT_BUFFER: usize = 32 * 1024;
/// Restored bytes held for [`BufRead`]; only allocated once it is used.
const OUTPUT_BUFFER: usize = 32 * 1024;

/// Restores a compressed file as it is read from `R`, in fixed memory whatever the file's
/// size (about 100 KB).
///
/// Every byte of the file is read from `R`, to its end: bytes after the payload are damage,
/// as `unlzss` finds them. Damage comes as an [`io::Error`] of kind
/// [`InvalidData`](io::ErrorKind::InvalidData) that carries the crate's [`Error`] with its
/// kind and offset ([`Error::from_io`]), as soon as it shows, after every byte restored
/// before it; every later read gives it again. A failure of `R` comes out as it is.
///
/// ```
/// use std::io::{BufRead, Read};
///
/// let file = lzss::compress(b"one\ntwo\nthree\n")?;
/// let mut text = String::new();
/// lzss::read::Decoder::new(&file[..]).read_to_string(&mut text)?;
/// assert_eq!(text, "one\ntwo\nthree\n");
///
/// // Decoder is also BufRead: lines, read_until, fill_buf.
/// let lines: Vec<String> = lzss::read::Decoder::new(&file[..]).lines().collect::<Result<_, _>>()?;
/// assert_eq!(lines, ["one", "two", "three"]);
/// # Ok::<(), Box<dyn std::error::Error>>(())
/// ```
///
/// Reading a file from disk (no `BufReader` needed, the decoder reads in blocks):
///
/// ```no_run
/// let file = std::fs::File::open("notes.lzss")?;
/// std::io::copy(&mut lzss::read::Decoder::new(file), &mut std::io::stdout())?;
/// # Ok::<(), std::io::Error>(())
/// ```
pub struct Decoder<R: Read> {
    source: Source<R>,
    // Restored bytes held for BufRead: buffer[position..end] are still to be consumed.
    buffer: Vec<u8>,
    position: usize,
    end: usize,
}

/// The inner reader, the bytes read from it and not yet taken, and the decompressor.
struct Source<R> {
    inner: R,
    input: Box<[u8]>,
    start: usize,
    end: usize,
    // The inner reader has said that its data have ended.
    eof: bool,
    decompressor: Decompressor,
}

impl<R: Read> Source<R> {
    /// Restores into `output`, reading from the inner reader as needed; Ok(0) once the file
    /// is complete and the reader has ended. A failure of the reader comes as Error::Read.
    fn restore(&mut self, output: &mut [u8]) -> Result<usize, Error> {
        if output.is_empty() {
            return Ok(0);
        }
        loop {
            if self.start == self.end && !self.eof {
                // Also once the file is complete: whatever follows it is damage.
                let n = self.inner.read(&mut self.input).map_err(Error::Read)?;
                self.start = 0;
                self.end = n;
                self.eof = n == 0;
            }
            let input = &self.input[self.start..self.end];
            let (used, written) = self.decompressor.decompress(input, output, self.eof)?;
            self.start += used;
            if written > 0 {
                return Ok(written);
            }
            if self.decompressor.is_finished() && self.eof {
                return Ok(0);
            }
        }
    }
}

impl<R: Read> Decoder<R> {
    /// A decoder that reads the compressed file from `inner`, from where it stands.
    pub fn new(inner: R) -> Decoder<R> {
        Decoder {
            source: Source {
                inner,
                input: vec![0u8; INPUT_BUFFER].into_boxed_slice(),
                start: 0,
                end: 0,
                eof: false,
                decompressor: Decompressor::new(),
            },
            buffer: Vec::new(),
            position: 0,
            end: 0,
        }
    }

    /// The inner reader.
    pub fn get_ref(&self) -> &R {
        &self.source.inner
    }

    /// The inner reader; reading from it directly leaves the decoder out of step.
    pub fn get_mut(&mut self) -> &mut R {
        &mut self.source.inner
    }

    /// Gives back the inner reader; bytes read from it and not yet restored are lost.
    pub fn into_inner(self) -> R {
        self.source.inner
    }

    /// Restores into `output` as [`Read::read`] does, with a failure of the inner reader as
    /// Error::Read: the streaming functions tell it apart from the writer's that way.
    pub(crate) fn restore(&mut self, output: &mut [u8]) -> Result<usize, Error> {
        if self.position < self.end {
            let n = output.len().min(self.end - self.position);
            output[..n].copy_from_slice(&self.buffer[self.position..self.position + n]);
            self.position += n;
            return Ok(n);
        }
        self.source.restore(output)
    }
}

impl<R: Read> Read for Decoder<R> {
    fn read(&mut self, buf: &mut [u8]) -> io::Result<usize> {
        self.restore(buf).map_err(io::Error::from)
    }
}

impl<R: Read> BufRead for Decoder<R> {
    fn fill_buf(&mut self) -> io::Result<&[u8]> {
        if self.position == self.end {
            if self.buffer.is_empty() {
                self.buffer = vec![0u8; OUTPUT_BUFFER];
            }
            self.end = self.source.restore(&mut self.buffer)?;
            self.position = 0;
        }
        Ok(&self.buffer[self.position..self.end])
    }

    fn consume(&mut self, amount: usize) {
        self.position = self.end.min(self.position + amount);
    }
}

impl<R: Read + fmt::Debug> fmt::Debug for Decoder<R> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Decoder")
            .field("inner", &self.source.inner)
            .field("decompressor", &self.source.decompressor)
            .finish()
    }
}
