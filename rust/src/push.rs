//! push.rs - the push forms: data in pieces in, output in pieces out, each call doing what
//! the pieces allow. The adapters in `read` and `write` and the streaming functions are
//! built on these two.

use std::fmt;

use crate::error::Error;
use crate::ffi::{self, RawCompressor, RawDecompressor, Status};

/// Compresses data that arrives in pieces into output space offered in pieces, in fixed
/// memory (about 90 KB, and on one thread nothing more).
///
/// The output begins with 8 zero bytes that stand in for the header, which holds both
/// sizes and is known only once the input has ended: then [`header`](Self::header) gives
/// it, to be put over those 8 bytes. Pieces of any size, down to one byte on either side,
/// give the same file as [`compress`](crate::compress).
///
/// ```
/// let data = b"to be or not to be, that is the question".repeat(100);
/// let mut compressor = lzss::Compressor::new();
/// let mut file = Vec::new();
/// let mut out = [0u8; 1000];
/// for piece in data.chunks(300) {
///     let mut piece = piece;
///     while !piece.is_empty() {
///         let (used, written) = compressor.compress(piece, &mut out, false)?;
///         file.extend_from_slice(&out[..written]);
///         piece = &piece[used..];
///     }
/// }
/// while !compressor.is_finished() {
///     let (_, written) = compressor.compress(&[], &mut out, true)?; // the input has ended
///     file.extend_from_slice(&out[..written]);
/// }
/// file[..8].copy_from_slice(&compressor.header().unwrap());
/// assert_eq!(file, lzss::compress(&data)?);
/// # Ok::<(), lzss::Error>(())
/// ```
///
/// A compressor is [`Send`]; with threads, they stop once the input is coded or the
/// compressor is dropped or reset.
pub struct Compressor {
    raw: RawCompressor,
}

impl Compressor {
    /// A compressor that codes on the calling thread alone.
    pub fn new() -> Compressor {
        Compressor::with_threads(1)
    }

    /// A compressor that codes with `threads` threads besides the calling one: 1 starts
    /// none, 0 one per core, and N above 1 starts N. Every count gives the same bytes.
    /// Threads are started, in blocks of 32 KiB of input, once the input is long enough;
    /// where they or their memory cannot be had, it codes on the calling thread alone.
    ///
    /// ```
    /// let data = vec![7u8; 100_000];
    /// let mut compressor = lzss::Compressor::with_threads(2);
    /// let mut file = vec![0u8; 20_000];
    /// let (used, written) = compressor.compress(&data, &mut file, true)?;
    /// assert!(used == data.len() && compressor.is_finished());
    /// file.truncate(written);
    /// file[..8].copy_from_slice(&compressor.header().unwrap());
    /// assert_eq!(file, lzss::compress(&data)?);
    /// # Ok::<(), lzss::Error>(())
    /// ```
    pub fn with_threads(threads: u32) -> Compressor {
        Compressor { raw: RawCompressor::new(threads) }
    }

    /// Takes bytes from the front of `input` and writes output to the front of `output`;
    /// returns how many bytes it took and how many it wrote. `last` says that no input
    /// follows `input`.
    ///
    /// It returns once `output` is full, or once all of `input` is taken and everything it
    /// allows is written: with `last`, the whole file, after which
    /// [`is_finished`](Self::is_finished) is true. So call it again with the rest of the
    /// input while some is left, and at the end, with `last`, until it is finished.
    ///
    /// Fails with [`Error::TooLarge`] once the input or the output would reach 4 GiB, and
    /// then again at every call until [`reset`](Self::reset).
    pub fn compress(
        &mut self,
        input: &[u8],
        output: &mut [u8],
        last: bool,
    ) -> Result<(usize, usize), Error> {
        match self.raw.run(input, output, last) {
            (Status::OK, used, written) => Ok((used, written)),
            (status, _, _) => Err(Error::from_status(status, 0)),
        }
    }

    /// True once the input has ended and the whole output has been handed out.
    pub fn is_finished(&self) -> bool {
        self.raw.finished()
    }

    /// The file's header, to be put over the first 8 bytes of the output, once the
    /// compressor is finished; `None` before.
    pub fn header(&self) -> Option<[u8; 8]> {
        self.raw.header()
    }

    /// Starts a new input, with the same thread count; whatever the last one left behind
    /// (a failure, unfinished output) is forgotten.
    pub fn reset(&mut self) {
        self.raw.reset();
    }
}

impl Default for Compressor {
    fn default() -> Compressor {
        Compressor::new()
    }
}

impl fmt::Debug for Compressor {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Compressor")
            .field("threads", &self.raw.threads())
            .field("finished", &self.is_finished())
            .finish()
    }
}

/// Restores a file that arrives in pieces into output space offered in pieces, in fixed
/// memory (about 37 KB) whatever the file claims: it restores at most 32 KiB ahead of what
/// the caller has taken.
///
/// Damage comes as [`Error::Damaged`] once every byte restored before it has been handed
/// out: a call that finds damage after restoring some bytes returns them, and the next call
/// the damage, which every later call gives again until [`reset`](Self::reset). So each
/// call that takes or writes something is followed by another, until one does neither;
/// and the end of the file is said by calls with `last`:
///
/// ```
/// let data = b"to be or not to be, that is the question".repeat(100);
/// let file = lzss::compress(&data)?;
/// let mut decompressor = lzss::Decompressor::new();
/// let mut restored = Vec::new();
/// let mut out = [0u8; 1000];
/// // The pieces as they come, then an empty one: the file has ended.
/// for piece in file.chunks(100).chain(std::iter::once(&[][..])) {
///     let (mut piece, last) = (piece, piece.is_empty());
///     loop {
///         let (used, written) = decompressor.decompress(piece, &mut out, last)?;
///         if (used, written) == (0, 0) {
///             break;
///         }
///         restored.extend_from_slice(&out[..written]);
///         piece = &piece[used..];
///     }
/// }
/// assert!(decompressor.is_finished());
/// assert_eq!(restored, data);
/// # Ok::<(), lzss::Error>(())
/// ```
///
/// A decompressor is [`Send`].
pub struct Decompressor {
    raw: RawDecompressor,
}

impl Decompressor {
    /// A decompressor for a file that nothing follows: bytes after it are damage
    /// ([`DamageKind::BytesAfterPayload`](crate::DamageKind::BytesAfterPayload)), as
    /// `unlzss` finds them.
    pub fn new() -> Decompressor {
        Decompressor { raw: RawDecompressor::new(0) }
    }

    /// A decompressor for a file that other data may follow: once the file is complete it
    /// takes no more input, and what follows is left to the caller, who sees it as input
    /// not taken.
    ///
    /// ```
    /// let mut stream = lzss::compress(b"header")?;
    /// stream.extend_from_slice(b"other data");
    /// let mut decompressor = lzss::Decompressor::with_trailing_data();
    /// let mut out = [0u8; 64];
    /// let (used, written) = decompressor.decompress(&stream, &mut out, false)?;
    /// assert!(decompressor.is_finished());
    /// assert_eq!(&out[..written], b"header");
    /// assert_eq!(&stream[used..], b"other data");
    /// # Ok::<(), lzss::Error>(())
    /// ```
    pub fn with_trailing_data() -> Decompressor {
        Decompressor { raw: RawDecompressor::new(ffi::LEAVE_TRAILING) }
    }

    /// Takes bytes of the file from the front of `input` and writes restored bytes to the
    /// front of `output`; returns how many bytes it took and how many it wrote. `last` says
    /// that no byte of the file follows `input`: a file that is not complete by then is
    /// damaged.
    ///
    /// It returns once `output` is full or once all of `input` is taken and everything it
    /// allows is written. Call it again until a call neither takes nor writes anything:
    /// restored bytes may be waiting, damage may follow them, and bytes after a complete
    /// file are damage too (or, [`with_trailing_data`](Self::with_trailing_data), left
    /// untaken).
    pub fn decompress(
        &mut self,
        input: &[u8],
        output: &mut [u8],
        last: bool,
    ) -> Result<(usize, usize), Error> {
        match self.raw.run(input, output, last) {
            (Status::OK, used, written, _) => Ok((used, written)),
            // The bytes restored before the damage go out first; the engine gives the
            // damage again at the next call, writing nothing.
            (_, used, written, _) if written > 0 => Ok((used, written)),
            (status, _, _, offset) => Err(Error::from_status(status, offset)),
        }
    }

    /// True once the whole file has been restored and handed out.
    pub fn is_finished(&self) -> bool {
        self.raw.finished()
    }

    /// Starts a new file, as the decompressor was made; damage found in the last one is
    /// forgotten.
    pub fn reset(&mut self) {
        self.raw.reset();
    }
}

impl Default for Decompressor {
    fn default() -> Decompressor {
        Decompressor::new()
    }
}

impl fmt::Debug for Decompressor {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Decompressor")
            .field("trailing_data", &(self.raw.flags() == ffi::LEAVE_TRAILING))
            .field("finished", &self.is_finished())
            .finish()
    }
}
