//! The 4 GiB limit: the header's 32-bit sizes cannot describe more.

use std::io::{self, Seek, SeekFrom, Write};

use lzss::Error;

/// 4 GiB of zeros, as address space only: the pages are never touched unless read.
#[cfg(target_pointer_width = "64")]
fn four_gib() -> Vec<u8> {
    vec![0u8; 1 << 32]
}

#[test]
#[cfg(target_pointer_width = "64")]
fn one_shot_calls_refuse_4_gib_before_reading_it() {
    let huge = four_gib();
    assert!(matches!(lzss::compress(&huge), Err(Error::TooLarge)));
    assert!(matches!(lzss::compress_with_threads(&huge, 2), Err(Error::TooLarge)));
    assert_eq!(Error::TooLarge.to_string(), "the input or the compressed data would reach 4 GiB");
}

/// A writer that keeps nothing, and seeks.
struct Nowhere {
    position: u64,
}

impl Write for Nowhere {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        self.position += buf.len() as u64;
        Ok(buf.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for Nowhere {
    fn seek(&mut self, to: SeekFrom) -> io::Result<u64> {
        match to {
            SeekFrom::Current(by) => self.position = (self.position as i64 + by) as u64,
            _ => unreachable!("the encoder seeks relative to where it is"),
        }
        Ok(self.position)
    }
}

/// The push forms find the limit only by coding up to it: 4 GiB of zeros, about 30 CPU
/// seconds, run by .ci/run with --ignored.
#[test]
#[ignore = "codes 4 GiB: about 30 CPU seconds"]
fn streaming_stops_at_4_gib() {
    let zeros = vec![0u8; 1 << 24];
    let mut encoder = lzss::write::Encoder::new(Nowhere { position: 0 });
    let mut taken = 0u64;
    let error = loop {
        match encoder.write(&zeros) {
            Ok(n) => taken += n as u64,
            Err(e) => break e,
        }
    };
    // Refused within the piece that reaches 4 GiB (the call that fails may have taken some
    // of it, uncounted here).
    let limit = u64::from(u32::MAX);
    assert!(taken <= limit && taken > limit - zeros.len() as u64, "{} bytes taken", taken);
    assert_eq!(error.kind(), io::ErrorKind::InvalidInput);
    assert!(matches!(Error::from_io(&error), Some(Error::TooLarge)));
    // The compressor underneath gives it again at every call.
    let again = encoder.write(&zeros).unwrap_err();
    assert!(matches!(Error::from_io(&again), Some(Error::TooLarge)));
}
