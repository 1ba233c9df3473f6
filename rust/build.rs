//! build.rs - compiles the engine's C++ sources into the crate, with the cc crate alone: no
//! installed library, no CMake, no pkg-config.
//!
//! The sources are found in `engine/lzss`: in the repository a link to `../lzss`, in the
//! crate file a copy that `cargo package` made of it. Where the link did not survive the
//! checkout (git on Windows without symlinks writes a small text file instead), `../lzss`
//! is read directly. `lzss/version.h`, which CMake makes from `version.h.in`, is made here
//! from the crate's version; in the repository that must be the project's version, which the
//! top CMakeLists.txt holds.
//!
//! The engine is always compiled as the release build compiles it (-O3, assertions off),
//! whatever the profile of the crate: its speed is the point, and its own tests check it.
//! LZSS_WERROR=1 turns the compiler's warnings into errors, as the CMake presets do.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};

/// The warnings the CMake build sets for the engine, beyond the -Wall -Wextra that cc adds.
const ENGINE_WARNINGS: &[&str] =
    &["-Wpedantic", "-Wconversion", "-Wshadow", "-Wnon-virtual-dtor", "-Wold-style-cast"];

fn main() {
    let manifest = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let root = engine_root(&manifest);
    let engine = root.join("lzss");
    let version = env::var("CARGO_PKG_VERSION").expect("CARGO_PKG_VERSION");
    check_project_version(&manifest, &version);

    let generated = out.join("include");
    write_version_header(&engine.join("version.h.in"), &generated.join("lzss"), &version);

    let mut sources = Vec::new();
    for entry in fs::read_dir(&engine).unwrap_or_else(|e| panic!("{}: {}", engine.display(), e)) {
        let path = entry.expect("reading the engine's folder").path();
        println!("cargo:rerun-if-changed={}", path.display());
        if path.extension().map_or(false, |e| e == "cpp") {
            sources.push(path);
        }
    }
    // The same objects in the same order on every machine.
    sources.sort();
    println!("cargo:rerun-if-changed={}", engine.display());
    println!("cargo:rerun-if-env-changed=LZSS_WERROR");

    let mut build = cc::Build::new();
    build
        .cpp(true)
        .files(&sources)
        // version.h from here, before the engine's folder, which holds only version.h.in.
        .include(&generated)
        .include(&root)
        // The C functions are linked in as plain functions, never imported from a DLL.
        .define("LZSS_C_STATIC", None)
        .define("NDEBUG", None)
        .opt_level(3)
        .warnings_into_errors(env::var("LZSS_WERROR").map_or(false, |v| v == "1"));
    if build.get_compiler().is_like_msvc() {
        build.flag("/std:c++20");
    } else {
        build.flag("-std=c++20").flag("-fvisibility=hidden");
        for warning in ENGINE_WARNINGS {
            build.flag(warning);
        }
        if build.get_compiler().is_like_clang() {
            // clang's -Wconversion also flags sign changes, which gcc's leaves out for C++;
            // the same set of warnings for both, as in the CMake build.
            build.flag("-Wno-sign-conversion");
        }
    }
    build.compile("lzss_engine");
    // The threaded encoder uses the system's threads; Rust's standard library links them on
    // every platform it supports, so nothing more is needed here.
}

/// The folder that holds `lzss/`: `engine/` in the crate file and in a repository with its
/// link, the repository's top folder otherwise.
fn engine_root(manifest: &Path) -> PathBuf {
    for root in [manifest.join("engine"), manifest.join("..")] {
        if root.join("lzss").join("lzss_c.h").is_file() {
            return root;
        }
    }
    panic!(
        "the engine's sources are neither in {} (the crate file, or the repository's link) \
         nor in {}",
        manifest.join("engine/lzss").display(),
        manifest.join("../lzss").display()
    );
}

/// In the repository, the crate's version must be the project's.
fn check_project_version(manifest: &Path, version: &str) {
    let cmake_lists = manifest.join("../CMakeLists.txt");
    let text = match fs::read_to_string(&cmake_lists) {
        Ok(text) => text,
        Err(_) => return, // the crate file, built on its own
    };
    println!("cargo:rerun-if-changed={}", cmake_lists.display());
    let project =
        text.split("project(lzss VERSION ").nth(1).and_then(|rest| rest.split_whitespace().next());
    match project {
        Some(project) if project == version => {}
        Some(project) => panic!(
            "rust/Cargo.toml has version {} but the project (CMakeLists.txt) has {}",
            version, project
        ),
        None => panic!("no `project(lzss VERSION x.y.z` in {}", cmake_lists.display()),
    }
}

/// Makes `lzss/version.h` from its template, as CMake's configure_file does.
fn write_version_header(template: &Path, folder: &Path, version: &str) {
    let mut parts = version.split(|c: char| !c.is_ascii_digit());
    let mut next = || parts.next().filter(|p| !p.is_empty()).unwrap_or("0").to_string();
    let (major, minor, patch) = (next(), next(), next());
    let text = fs::read_to_string(template)
        .unwrap_or_else(|e| panic!("{}: {}", template.display(), e))
        .replace("@PROJECT_VERSION@", &format!("{}.{}.{}", major, minor, patch))
        .replace("@PROJECT_VERSION_MAJOR@", &major)
        .replace("@PROJECT_VERSION_MINOR@", &minor)
        .replace("@PROJECT_VERSION_PATCH@", &patch);
    fs::create_dir_all(folder).expect("making the folder for version.h");
    fs::write(folder.join("version.h"), text).expect("writing version.h");
}
