//! versus_cpp.rs - the crate against the C++ calls underneath it, on the six benchmark files
//! (silesia/dickens, xml, x-ray, osdb, large/E.coli, canterbury/kennedy.xls), in CPU time
//! per pass over a file in memory:
//!
//!   compress    lzss::compress           against engine_bench's compress/FILE
//!   Encoder     write::Encoder, 64 KiB writes into a Cursor   against push64k/FILE
//!   decompress  lzss::decompress         against decompress/FILE
//!   Decoder     read::Decoder, 64 KiB reads                    against decompress/FILE
//!
//! The C++ figures come from build/release/bin/engine_bench (`cmake --workflow --preset
//! release`), run once per file and round with its own repetitions; the crate's are passes
//! repeated for at least half a CPU second, as engine_bench does. The two alternate within
//! every round (C++ first, then the crate first in the next), so that a change in the
//! machine's load falls on both; each figure is the median over the rounds.
//!
//!   cargo bench --offline --bench versus_cpp [-- --rounds N] [-- --files dickens,xml]
//!
//! ENGINE_BENCH and LZSS_CORPUS name the benchmark program and the corpus if they are not
//! at ../build/release/bin/engine_bench and ../../shared/corpus. CPU time is the calling
//! thread's, from /proc/thread-self/schedstat (Linux).

use std::io::{Cursor, Read, Write};
use std::path::{Path, PathBuf};
use std::process::Command;

const FILES: [&str; 6] = [
    "silesia/dickens",
    "silesia/xml",
    "silesia/x-ray",
    "silesia/osdb",
    "large/E.coli",
    "canterbury/kennedy.xls",
];
/// The crate's form of each measure, with the engine_bench benchmark it is compared with.
const MEASURES: [(&str, &str); 4] = [
    ("compress", "compress"),
    ("Encoder", "push64k"),
    ("decompress", "decompress"),
    ("Decoder", "decompress"),
];
/// Bytes per write() into the Encoder and per read() from the Decoder.
const PIECE: usize = 64 * 1024;
/// Each measure of the crate repeats its pass for at least this much CPU time.
const MIN_CPU_SECONDS: f64 = 0.5;

/// CPU seconds that the calling thread has run.
fn thread_cpu_seconds() -> f64 {
    let stat = std::fs::read_to_string("/proc/thread-self/schedstat")
        .expect("/proc/thread-self/schedstat (Linux)");
    let nanoseconds: u64 = stat.split_whitespace().next().unwrap().parse().unwrap();
    nanoseconds as f64 * 1e-9
}

/// CPU seconds per pass of `pass`, repeated for at least MIN_CPU_SECONDS.
fn cpu_per_pass(mut pass: impl FnMut()) -> f64 {
    pass(); // the first pass warms caches and allocations, uncounted
    let start = thread_cpu_seconds();
    let mut passes = 0u32;
    loop {
        pass();
        passes += 1;
        let spent = thread_cpu_seconds() - start;
        if spent >= MIN_CPU_SECONDS {
            return spent / f64::from(passes);
        }
    }
}

/// The crate's CPU seconds for each of MEASURES on `data`, whose file is `file`.
fn crate_seconds(data: &[u8], file: &[u8]) -> [f64; 4] {
    let mut out = Vec::with_capacity(file.len());
    let mut buffer = vec![0u8; PIECE];
    [
        cpu_per_pass(|| assert_eq!(lzss::compress(data).unwrap().len(), file.len())),
        cpu_per_pass(|| {
            out.clear();
            let mut encoder = lzss::write::Encoder::new(Cursor::new(&mut out));
            for piece in data.chunks(PIECE) {
                encoder.write_all(piece).unwrap();
            }
            encoder.finish().unwrap();
            assert_eq!(out.len(), file.len());
        }),
        cpu_per_pass(|| assert_eq!(lzss::decompress(file).unwrap().len(), data.len())),
        cpu_per_pass(|| {
            let mut decoder = lzss::read::Decoder::new(file);
            let mut restored = 0;
            loop {
                match decoder.read(&mut buffer).unwrap() {
                    0 => break,
                    n => restored += n,
                }
            }
            assert_eq!(restored, data.len());
        }),
    ]
}

/// engine_bench's CPU seconds for each of MEASURES on `name`.
fn cpp_seconds(engine_bench: &Path, name: &str) -> [f64; 4] {
    let filter = format!("^(compress|push64k|decompress)/{}$", name.replace('.', "\\."));
    let run = Command::new(engine_bench)
        .arg(format!("--benchmark_filter={}", filter))
        .arg("--benchmark_format=csv")
        .output()
        .expect("running engine_bench");
    assert!(run.status.success(), "engine_bench: {}", String::from_utf8_lossy(&run.stderr));
    let report = String::from_utf8(run.stdout).unwrap();
    let seconds = |benchmark: &str| -> f64 {
        // name,iterations,real_time,cpu_time,time_unit,...
        let wanted = format!("\"{}/{}\"", benchmark, name);
        let line = report
            .lines()
            .find(|line| line.starts_with(&format!("{},", wanted)))
            .unwrap_or_else(|| panic!("engine_bench gave no {}:\n{}", wanted, report));
        let fields: Vec<&str> = line.split(',').collect();
        let unit = match fields[4] {
            "ns" => 1e-9,
            "us" => 1e-6,
            "ms" => 1e-3,
            "s" => 1.0,
            other => panic!("engine_bench's time unit {}", other),
        };
        fields[3].parse::<f64>().unwrap() * unit
    };
    [seconds(MEASURES[0].1), seconds(MEASURES[1].1), seconds(MEASURES[2].1), seconds(MEASURES[3].1)]
}

fn median(values: &mut [f64]) -> f64 {
    values.sort_by(|a, b| a.partial_cmp(b).unwrap());
    let middle = values.len() / 2;
    if values.len() % 2 == 1 {
        values[middle]
    } else {
        (values[middle - 1] + values[middle]) / 2.0
    }
}

fn main() {
    let mut rounds = 5usize;
    let mut only: Option<Vec<String>> = None;
    let mut args = std::env::args().skip(1);
    while let Some(arg) = args.next() {
        match arg.as_str() {
            "--rounds" => rounds = args.next().and_then(|n| n.parse().ok()).expect("--rounds N"),
            "--files" => {
                only =
                    Some(args.next().expect("--files A,B").split(',').map(String::from).collect())
            }
            "--bench" => {} // added by cargo bench
            other => panic!("versus_cpp: unknown argument {}", other),
        }
    }
    let manifest = Path::new(env!("CARGO_MANIFEST_DIR"));
    let engine_bench = std::env::var_os("ENGINE_BENCH")
        .map(PathBuf::from)
        .unwrap_or_else(|| manifest.join("../build/release/bin/engine_bench"));
    let corpus = std::env::var_os("LZSS_CORPUS")
        .map(PathBuf::from)
        .unwrap_or_else(|| manifest.join("../../shared/corpus"));
    let files: Vec<&str> = FILES
        .iter()
        .copied()
        .filter(|name| {
            only.as_ref().map_or(true, |only| only.iter().any(|o| name.ends_with(o.as_str())))
        })
        .collect();

    let inputs: Vec<(Vec<u8>, Vec<u8>)> = files
        .iter()
        .map(|name| {
            let mut data = Vec::new();
            std::fs::File::open(corpus.join(name))
                .and_then(|mut f| f.read_to_end(&mut data))
                .unwrap_or_else(|e| panic!("{}: {}", corpus.join(name).display(), e));
            let file = lzss::compress(&data).unwrap();
            (data, file)
        })
        .collect();
    // [file][measure] -> one figure per round, C++ and the crate.
    let mut cpp = vec![[(); 4].map(|_| Vec::new()); files.len()];
    let mut own = vec![[(); 4].map(|_| Vec::new()); files.len()];
    for round in 0..rounds {
        eprintln!("round {} of {}", round + 1, rounds);
        for (i, name) in files.iter().enumerate() {
            let (data, file) = &inputs[i];
            let (c, r) = if round % 2 == 0 {
                let c = cpp_seconds(&engine_bench, name);
                (c, crate_seconds(data, file))
            } else {
                let r = crate_seconds(data, file);
                (cpp_seconds(&engine_bench, name), r)
            };
            for m in 0..4 {
                cpp[i][m].push(c[m]);
                own[i][m].push(r[m]);
            }
        }
    }

    println!("CPU ms per pass, median of {} alternating rounds; ratio = crate / C++", rounds);
    println!(
        "{:<24} {:<11} {:>10} {:>10} {:>7}   (C++ benchmark)",
        "file", "crate", "C++ ms", "crate ms", "ratio"
    );
    let mut totals = [(0.0, 0.0); 4];
    for (i, name) in files.iter().enumerate() {
        for (m, (form, benchmark)) in MEASURES.iter().enumerate() {
            let c = median(&mut cpp[i][m]);
            let r = median(&mut own[i][m]);
            totals[m].0 += c;
            totals[m].1 += r;
            println!(
                "{:<24} {:<11} {:>10.2} {:>10.2} {:>7.3}   ({}/{})",
                name,
                form,
                c * 1e3,
                r * 1e3,
                r / c,
                benchmark,
                name
            );
        }
    }
    for (m, (form, benchmark)) in MEASURES.iter().enumerate() {
        let (c, r) = totals[m];
        println!(
            "{:<24} {:<11} {:>10.2} {:>10.2} {:>7.3}   ({})",
            "all files",
            form,
            c * 1e3,
            r * 1e3,
            r / c,
            benchmark
        );
    }
}
