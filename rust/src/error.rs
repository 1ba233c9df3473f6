//! error.rs - the crate's error: damage with its kind and offset, the 4 GiB limit, and the
//! failures of the reader or writer that a streaming call was given. The words are the
//! engine's.

use std::fmt;
use std::io;

use crate::ffi::Status;

/// What is wrong with a damaged file: the six kinds of damage the reader tells apart.
///
/// `Display` gives the reader's own words, as `unlzss` prints them; [`name`](Self::name) a
/// short fixed name for programs.
///
/// ```
/// let damage = lzss::DamageKind::FileEnds;
/// assert_eq!(damage.name(), "file-ends");
/// assert_eq!(damage.to_string(), "the file is shorter than its header says");
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum DamageKind {
    /// The file is shorter than its 8-byte header.
    ShortHeader,
    /// The file ends before the payload size in its header.
    FileEnds,
    /// The payload ends before the restored size is reached.
    PayloadEnds,
    /// A pair reaches past the restored size.
    PairPastEnd,
    /// Payload bytes are left over after the restored size is reached.
    PayloadLeftOver,
    /// The file is longer than its header says.
    BytesAfterPayload,
}

impl DamageKind {
    /// The engine's short fixed name for this kind: "short-header", "file-ends",
    /// "payload-ends", "pair-past-end", "payload-left-over" or "bytes-after-payload".
    pub fn name(self) -> &'static str {
        self.status().name()
    }

    fn status(self) -> Status {
        match self {
            DamageKind::ShortHeader => Status::SHORT_HEADER,
            DamageKind::FileEnds => Status::FILE_ENDS,
            DamageKind::PayloadEnds => Status::PAYLOAD_ENDS,
            DamageKind::PairPastEnd => Status::PAIR_PAST_END,
            DamageKind::PayloadLeftOver => Status::PAYLOAD_LEFT_OVER,
            DamageKind::BytesAfterPayload => Status::BYTES_AFTER_PAYLOAD,
        }
    }

    fn from_status(status: Status) -> Option<DamageKind> {
        Some(match status {
            Status::SHORT_HEADER => DamageKind::ShortHeader,
            Status::FILE_ENDS => DamageKind::FileEnds,
            Status::PAYLOAD_ENDS => DamageKind::PayloadEnds,
            Status::PAIR_PAST_END => DamageKind::PairPastEnd,
            Status::PAYLOAD_LEFT_OVER => DamageKind::PayloadLeftOver,
            Status::BYTES_AFTER_PAYLOAD => DamageKind::BytesAfterPayload,
            _ => return None,
        })
    }
}

impl fmt::Display for DamageKind {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.status().text())
    }
}

/// Why compressing or restoring failed.
///
/// `Display` gives the engine's words; for damage, the reader's own with the offset, as
/// `unlzss` reports it:
///
/// ```
/// let error = lzss::decompress(b"\x01\0\0\0\x02\0\0\0\x01").unwrap_err();
/// assert!(matches!(
///     error,
///     lzss::Error::Damaged { kind: lzss::DamageKind::FileEnds, offset: 9 }
/// ));
/// assert_eq!(error.to_string(), "the file is shorter than its header says at byte 9");
/// ```
///
/// The [`read::Decoder`](crate::read::Decoder) and the
/// [`write::Encoder`](crate::write::Encoder) speak `std::io`: their damage and their 4 GiB
/// limit come as an [`io::Error`] that carries this error inside (see
/// [`Error::from_io`]).
#[derive(Debug)]
#[non_exhaustive]
pub enum Error {
    /// The file is damaged: `kind` tells what is wrong, `offset` the byte of the file,
    /// counted from its start, where it shows.
    Damaged {
        /// What is wrong.
        kind: DamageKind,
        /// The byte of the file where the damage shows.
        offset: u64,
    },
    /// The input, or the compressed data, would reach 4 GiB: the header's 32-bit sizes
    /// cannot describe it. (Also: data that cannot fit in this machine's address space.)
    TooLarge,
    /// The reader given to [`compress_stream`](crate::compress_stream) or
    /// [`decompress_stream`](crate::decompress_stream) failed.
    Read(io::Error),
    /// The writer given to [`compress_stream`](crate::compress_stream) or
    /// [`decompress_stream`](crate::decompress_stream) failed.
    Write(io::Error),
}

impl Error {
    /// The error of a status from the engine; `offset` is the damage's, where it is damage.
    pub(crate) fn from_status(status: Status, offset: u64) -> Error {
        if let Some(kind) = DamageKind::from_status(status) {
            return Error::Damaged { kind, offset };
        }
        match status {
            Status::TOO_LARGE => Error::TooLarge,
            // Nothing else can come from the calls this crate makes: it always gives them
            // valid arguments, room enough and no callbacks.
            other => panic!(
                "lzss: the engine gave the unexpected status {} ({})",
                other.name(),
                other.text()
            ),
        }
    }

    /// The crate's error inside an [`io::Error`] from a [`read::Decoder`](crate::read::Decoder)
    /// or a [`write::Encoder`](crate::write::Encoder), if it carries one: damage (kind
    /// [`io::ErrorKind::InvalidData`]) or the 4 GiB limit ([`io::ErrorKind::InvalidInput`]).
    ///
    /// ```
    /// use std::io::Read;
    ///
    /// let mut file = lzss::compress(b"to be or not to be")?;
    /// file.push(0); // a byte after the payload
    /// let mut data = Vec::new();
    /// let error = lzss::read::Decoder::new(&file[..]).read_to_end(&mut data).unwrap_err();
    /// assert_eq!(error.kind(), std::io::ErrorKind::InvalidData);
    /// assert!(matches!(
    ///     lzss::Error::from_io(&error),
    ///     Some(lzss::Error::Damaged { kind: lzss::DamageKind::BytesAfterPayload, .. })
    /// ));
    /// assert_eq!(data, b"to be or not to be"); // every byte before the damage
    /// # Ok::<(), lzss::Error>(())
    /// ```
    pub fn from_io(error: &io::Error) -> Option<&Error> {
        error.get_ref()?.downcast_ref::<Error>()
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::Damaged { kind, offset } => write!(f, "{} at byte {}", kind, offset),
            Error::TooLarge => f.write_str(Status::TOO_LARGE.text()),
            Error::Read(e) => write!(f, "{}: {}", Status::READ_FAILED.text(), e),
            Error::Write(e) => write!(f, "{}: {}", Status::WRITE_FAILED.text(), e),
        }
    }
}

impl std::error::Error for Error {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        match self {
            Error::Read(e) | Error::Write(e) => Some(e),
            _ => None,
        }
    }
}

/// Damage becomes [`io::ErrorKind::InvalidData`] and the 4 GiB limit
/// [`io::ErrorKind::InvalidInput`], each carrying the crate's error (see
/// [`Error::from_io`]); a reader's or a writer's failure is its own `io::Error` again.
impl From<Error> for io::Error {
    fn from(error: Error) -> io::Error {
        match error {
            Error::Damaged { .. } => io::Error::new(io::ErrorKind::InvalidData, error),
            Error::TooLarge => io::Error::new(io::ErrorKind::InvalidInput, error),
            Error::Read(e) | Error::Write(e) => e,
        }
    }
}
