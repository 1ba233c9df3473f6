//! Damaged files: every way of reading finds the kind and the offset that the C++ reader
//! finds, in its words, after handing out every byte restored before the damage.

mod common;

use std::process::Command;

use common::*;
use lzss::DamageKind;

#[test]
fn every_way_of_reading_finds_the_readers_damage() {
    for case in damaged_files() {
        let mut streamed: Option<Vec<u8>> = None;
        for (way, reading) in every_reading(case.file) {
            let error = reading.end.expect_err(case.name);
            assert_eq!(damage(&error), (case.kind, case.offset), "{}: {}", case.name, way);
            if way == "decompress" {
                continue; // the one-shot call hands out nothing before a failure
            }
            // Whatever was restored before the damage, every streaming way hands out alike.
            let first = streamed.get_or_insert_with(|| reading.restored.clone());
            assert_eq!(&reading.restored, first, "{}: {}", case.name, way);
        }
    }
}

#[test]
fn damage_is_reported_in_the_readers_words() {
    let scratch = Scratch::new();
    for case in damaged_files() {
        let path = scratch.path("damaged.lzss");
        std::fs::write(&path, case.file).unwrap();
        let run = Command::new(unlzss_command()).arg("-t").arg(&path).output().unwrap();
        let said = String::from_utf8(run.stderr).unwrap();
        let error = lzss::decompress(case.file).unwrap_err();
        // unlzss: NAME: WORDS (DETAIL) at byte N, where the crate says WORDS at byte N.
        let prefix = format!("unlzss: {}: {}", path.display(), case.kind);
        let suffix = format!(" at byte {}\n", case.offset);
        assert!(said.starts_with(&prefix) && said.ends_with(&suffix), "{}: {}", case.name, said);
        assert_eq!(error.to_string(), format!("{} at byte {}", case.kind, case.offset));
    }
    assert_eq!(DamageKind::PairPastEnd.name(), "pair-past-end");
}

#[test]
fn restored_size_reads_only_the_header() {
    for case in damaged_files() {
        let claimed = lzss::restored_size(case.file);
        if case.file.len() < 8 {
            let error = claimed.unwrap_err();
            assert_eq!(damage(&error), (DamageKind::ShortHeader, case.file.len() as u64));
        } else {
            let header = u32::from_le_bytes(case.file[..4].try_into().unwrap());
            assert_eq!(claimed.unwrap(), u64::from(header), "{}", case.name);
        }
    }
}

/// A long file damaged late: every streaming way hands out the same bytes of the data, as
/// many as the damage leaves, and then the damage that the one-shot call finds.
#[test]
fn bytes_before_the_damage_come_out_first() {
    let data = sample(70000, 3);
    let file = lzss::compress(&data).unwrap();
    let with_one_more = [&file[..], &[0u8]].concat();
    let mut fewer_claimed = file.clone();
    fewer_claimed[..4].copy_from_slice(&60000u32.to_le_bytes());
    // Each with the fewest bytes that must come out before the damage.
    let cases: [(&str, &[u8], DamageKind, usize); 4] = [
        // All the data.
        ("a byte after the payload", &with_one_more, DamageKind::BytesAfterPayload, 70000),
        // All but the last unit, a pair of 18 bytes at most.
        ("cut short by one byte", &file[..file.len() - 1], DamageKind::FileEnds, 70000 - 18),
        // Half the payload restores far more than a third of the data.
        ("cut in half", &file[..file.len() / 2], DamageKind::FileEnds, 70000 / 3),
        // All but the pair that crosses the restored size.
        ("a smaller restored size", &fewer_claimed, DamageKind::PairPastEnd, 60000 - 17),
    ];
    for (name, damaged, kind, fewest) in cases {
        let expected = damage(&lzss::decompress(damaged).unwrap_err());
        assert_eq!(expected.0, kind, "{}", name);
        let mut streamed: Option<usize> = None;
        for (way, reading) in every_reading(damaged) {
            assert_eq!(damage(&reading.end.expect_err(name)), expected, "{}: {}", name, way);
            if way == "decompress" {
                continue;
            }
            assert!(data.starts_with(&reading.restored), "{}: {}", name, way);
            assert!(reading.restored.len() >= fewest, "{}: {}", name, way);
            let first = *streamed.get_or_insert(reading.restored.len());
            assert_eq!(reading.restored.len(), first, "{}: {}", name, way);
        }
    }
}
