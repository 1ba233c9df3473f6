//! Every way of compressing gives the bytes of the `lzss` command, and every way of reading
//! gives the data back: on inputs of the sizes that matter and on the corpus.

mod common;

use common::*;

fn check(name: &str, data: &[u8]) {
    let expected = command_compress(data);
    for (way, file) in every_compression(data) {
        assert!(file == expected, "{}: {} gives other bytes than the lzss command", name, way);
    }
    assert_eq!(lzss::restored_size(&expected).unwrap(), data.len() as u64, "{}", name);
    for (way, reading) in every_reading(&expected) {
        assert!(reading.end.is_ok(), "{}: {}: {:?}", name, way, reading.end);
        assert!(reading.restored == data, "{}: {} restores other data", name, way);
    }
}

#[test]
fn edge_sizes() {
    for &size in EDGE_SIZES {
        check(&format!("{} bytes", size), &sample(size, size as u64));
        // One byte repeated: the longest pairs, reaching back one position.
        check(&format!("{} zeros", size), &vec![0u8; size]);
    }
}

#[test]
fn corpus_files() {
    for (name, data) in corpus() {
        check(&name, &data);
    }
}
