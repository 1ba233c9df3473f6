#!/usr/bin/env python3
"""docs_test.py - runs every sample of README.md and docs/*.md, and the manual pages' EXAMPLES.

Each fenced block is run as a reader would run it, and what the docs show of its output is
compared with what it prints:

  sh       bash -eu -o pipefail, in a scratch folder that looks like the built tree: the
           tree's files, build/release (the build under test) and build/wasm (the npm
           package, copied, and the page), with HOME the test's own, where the library is
           installed in ~/.local, and the placeholders that the docs assume (notes.lzss, ...)
  c, cpp   compiled with pkg-config against that installed copy, and run; a fragment
           without main() runs inside one, with the placeholders of its language declared
           before it (data, size, source, ...)
  cmake    a project around the fragment, configured against the installed copy, built, run
  python   in a virtual environment that holds the wheel of python/; the blocks of one file
           run one after the other in one namespace, as a reader's session would
  js       node, as an ES module importing the built npm package
  text     shown output, compared only where a marker names the command that prints it

A marker is an HTML comment on the line just before a fence, invisible on the rendered page:

  <!-- docs-test: skip: REASON -->      the block cannot run here; REASON is printed
  <!-- docs-test: file NAME -->         the block is also the file NAME of the commands after it
  <!-- docs-test: screen of `CMD` -->   the block is what a terminal shows once CMD has run
                                         (standard output and error; a carriage return goes
                                         back to the start of the line, as on a terminal)
  <!-- docs-test: bytes of `CMD` -->    the block is CMD's standard output, \\r and \\n spelled out
  <!-- docs-test: a line of `CMD` -->   the block is one of the lines CMD writes (split at CR
                                         and LF)

The last three may end in ", status N", the status CMD ends with (0 otherwise); CMD runs in
a folder of its own that holds every placeholder. A print() or console.log() line whose
comment starts with a quoted string shows what it prints: the printed line must be that
string, "..." standing for any text. In the manual pages, a line "$ CMD" of an EXAMPLES
display is run, and the lines after it, if any, are what a terminal shows.

A few commands are not run, and each is listed: `cmake --workflow --preset NAME` (NAME must
be a workflow preset: the release build is the one under test, the wasm build gives the
npm package, and .ci/run runs the others), `npm ci` (js/node_modules must be there already),
and `sudo ...` and `apt-get ...`, which change the whole system.

    docs_test.py --source TREE --build BUILD --wasm WASM_BUILD --corpus CORPUS [--work FOLDER]
"""

import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import textwrap
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

# Seconds a block, a command or a compile may take before it counts as hanging.
kTimeout = 600

kFence = re.compile(r"^( *)(```+)\s*([A-Za-z0-9_+-]*)\s*$")
kMarker = re.compile(r"^\s*<!--\s*docs-test:\s*(.*?)\s*-->\s*$")
kOutputMarker = re.compile(r"^(screen|bytes|a line) of `(.+)`(?:, status (\d+))?$")
# print(...)  # "shown"   and   console.log(...);  // "shown"
kShownPrint = {
    "python": re.compile(r'^\s*print\(.*\)\s*#\s*"(.*)"\s*$'),
    "js": re.compile(r'^\s*console\.log\(.*\);?\s*//\s*"(.*)"\s*$'),
}

kText = "to be or not to be, that is the question\n" * 120


@dataclass
class Block:
    source: str  # the file, relative to the tree
    line: int  # the line of the opening fence
    lang: str
    text: str
    marker: str = ""

    @property
    def where(self):
        return "%s:%d" % (self.source, self.line)


@dataclass
class Report:
    ran: list = field(default_factory=list)
    skipped: list = field(default_factory=list)  # (block, reason)
    compared: int = 0
    failures: list = field(default_factory=list)  # (where, what)

    def fail(self, where, what):
        self.failures.append((where, what))
        print("FAILED   %s\n%s" % (where, textwrap.indent(what.rstrip(), "    ")), flush=True)


def parse_markdown(root, source):
    """The fenced blocks of `source`, with the marker before each; a marker before no fence
    is an error."""
    lines = (root / source).read_text(encoding="utf-8").split("\n")
    blocks, i = [], 0
    while i < len(lines):
        fence = kFence.match(lines[i])
        marker = kMarker.match(lines[i])
        if marker and not (i + 1 < len(lines) and kFence.match(lines[i + 1])):
            raise SystemExit("%s:%d: a docs-test marker must stand just before a fence" % (source, i + 1))
        if not fence:
            i += 1
            continue
        indent, ticks, lang = len(fence.group(1)), fence.group(2), fence.group(3)
        start, body = i, []
        i += 1
        while i < len(lines) and lines[i].strip() != ticks:
            body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%s:%d: a fence that is never closed" % (source, start + 1))
        before = kMarker.match(lines[start - 1]) if start > 0 else None
        blocks.append(Block(source, start + 1, lang, "\n".join(body) + "\n",
                            before.group(1) if before else ""))
        i += 1
    return blocks


def check_marker(block):
    """Stops at a marker that says nothing this test knows, or that does not fit its block."""
    if not block.marker or re.fullmatch(r"skip: .+", block.marker):
        return
    if re.fullmatch(r"file \S+", block.marker) and block.lang in ("c", "cpp", "sh", "python", "js"):
        return
    if kOutputMarker.match(block.marker) and block.lang == "text":
        return
    raise SystemExit("%s: the marker %r does not fit a %s block" % (block.where, block.marker, block.lang))


def unescape_roff(line):
    for escape, char in (("\\-", "-"), ("\\e", "\\"), ("\\(aq", "'"), ("\\~", " "), ("\\&", "")):
        line = line.replace(escape, char)
    return line


def man_examples(root, page):
    """[(line, command, shown output or None)] of the EXAMPLES section's displays."""
    lines = (root / page).read_text(encoding="utf-8").split("\n")
    examples, in_section, in_display = [], False, False
    for number, line in enumerate(lines, 1):
        if line.startswith(".SH"):
            in_section = line.split(None, 1)[1:] == ["EXAMPLES"]
        elif in_section and line.startswith(".EX"):
            in_display = True
        elif in_section and line.startswith(".EE"):
            in_display = False
        elif in_display:
            text = unescape_roff(line)
            if text.startswith("$ "):
                examples.append([number, text[2:], None])
            elif examples:
                shown = examples[-1][2]
                examples[-1][2] = text if shown is None else shown + "\n" + text
    return [tuple(e) for e in examples]


def screen(output):
    """What a terminal shows for `output`: a carriage return goes back to the start of the
    line, and what follows overwrites it."""
    rows, row, column = [], [], 0
    for char in output:
        if char == "\n":
            rows.append("".join(row))
            row, column = [], 0
        elif char == "\r":
            column = 0
        else:
            if column < len(row):
                row[column] = char
            else:
                row.append(char)
            column += 1
    if row:
        rows.append("".join(row))
    return "\n".join(rows)


def shown_matches(shown, printed):
    """Whether a printed line is what the docs show, "..." standing for any text."""
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, printed) is not None


def expect_shown_lines(report, block, printed):
    """Compares the lines that `block` shows it prints with `printed`, in order."""
    shown = [m.group(1) for line in block.text.split("\n")
             if (m := kShownPrint[block.lang].match(line))]
    lines = printed.split("\n")
    at = 0
    for expected in shown:
        while at < len(lines) and not shown_matches(expected, lines[at]):
            at += 1
        if at == len(lines):
            report.fail(block.where, "prints no line %r; it printed:\n%s" % (expected, printed))
            return
        report.compared += 1
        at += 1


class Runner:
    def __init__(self, args):
        self.root = Path(args.source).resolve()
        self.build = Path(args.build).resolve()
        self.wasm = Path(args.wasm).resolve()
        self.corpus = Path(args.corpus).resolve()
        # Outside the tree and the build, so that nothing a block leaves behind lands in them.
        self.work = Path(args.work or tempfile.mkdtemp(prefix="lzss-docs-test-")).resolve()
        if self.work.is_relative_to(self.build) or self.work.is_relative_to(self.root):
            raise SystemExit("docs test: the work folder %s must be outside the tree and the build"
                             % self.work)
        self.python = Path(sys.executable)
        self.report = Report()
        self.workflows = set()
        self.home = self.work / "home"
        self.prefix = self.home / ".local"
        self.not_run_log = self.work / "not-run.log"

    # The setup: what the blocks run against.

    def check_prerequisites(self):
        missing = []
        for tool in ("lzss", "unlzss"):
            if not (self.build / "bin" / tool).is_file():
                missing.append("%s/bin/%s: cmake --workflow --preset release builds it" % (self.build, tool))
        if not (self.wasm / "package" / "lzss_wasm.js").is_file():
            missing.append("%s/package, the npm package: (cd js && npm ci) and cmake --workflow "
                           "--preset wasm build it" % self.wasm)
        if not (self.corpus / "canterbury" / "alice29.txt").is_file():
            missing.append("%s/canterbury/alice29.txt, whose figures the docs show: the corpus "
                           "(-DLZSS_CORPUS_DIR=...)" % self.corpus)
        for tool in ("bash", "cc", "c++", "pkg-config", "node", "less", "cmake", "cpack"):
            if shutil.which(tool) is None:
                missing.append("the command %s" % tool)
        if missing:
            raise SystemExit("docs test: missing\n  " + "\n  ".join(missing))

    def quiet(self, command, what, **kwargs):
        run = run_bounded(command, **kwargs)
        if run.returncode != 0:
            raise SystemExit("docs test: %s failed (%s):\n%s%s" % (what, " ".join(map(str, command)),
                                                                  run.stdout, run.stderr))
        return run.stdout

    def set_up(self):
        if self.work.exists() and any(self.work.iterdir()):
            raise SystemExit("docs test: the work folder %s is not empty" % self.work)
        self.home.mkdir(parents=True)
        self.system_python = self.work / "system-python"
        self.system_python.mkdir()
        (self.system_python / "python3").symlink_to("/usr/bin/python3")
        print("-- working in %s" % self.work, flush=True)
        print("-- installing the build into %s" % self.prefix, flush=True)
        self.quiet(["cmake", "--install", str(self.build), "--prefix", str(self.prefix)], "installing")
        pc = next(self.prefix.glob("lib*/**/pkgconfig/lzss.pc"), None)
        if pc is None:
            raise SystemExit("docs test: the install holds no lzss.pc")
        self.pkg_config_path = str(pc.parent)
        print("-- the Python package: a wheel of python/, in a fresh virtual environment", flush=True)
        copy = self.work / "python-src"
        copy.mkdir()
        for entry in ("python", "lzss", "CMakeLists.txt", "LICENSE"):
            if (self.root / entry).is_dir():
                shutil.copytree(self.root / entry, copy / entry,
                                ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
            else:
                shutil.copy(self.root / entry, copy / entry)
        self.quiet([str(self.python), "-m", "pip", "wheel", "--quiet", "--no-build-isolation",
                    "--no-index", "--no-deps", "--wheel-dir", str(self.work / "wheel"), "."],
                   "building the wheel", cwd=copy / "python")
        wheel = next((self.work / "wheel").glob("lzss-*.whl"))
        self.venv = self.work / "venv"
        self.quiet([str(self.python), "-m", "venv", str(self.venv)], "making the venv")
        self.quiet([str(self.venv / "bin" / "pip"), "install", "--quiet", "--no-index", str(wheel)],
                   "installing the wheel")
        presets = json.loads((self.root / "CMakePresets.json").read_text())
        self.workflows = {w["name"] for w in presets.get("workflowPresets", [])}
        self.configure_presets = {p["name"] for p in presets["configurePresets"] if not p.get("hidden")}

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CMAKE_PREFIX_PATH", "PYTHONPATH",
                            "VIRTUAL_ENV", "MAKEFLAGS", "MFLAGS", "DESTDIR")
               and not k.startswith("LZSS_")}
        # rustup's toolchains stay where they are installed, whatever HOME the blocks see.
        env.setdefault("RUSTUP_HOME", str(Path.home() / ".rustup"))
        # The system's Python first: the docs install the package with Debian's packages, which
        # a private interpreter on PATH would not see.
        env.update(HOME=str(self.home), LC_ALL="C.UTF-8", TERM="dumb",
                   PATH="%s:%s:%s" % (self.prefix / "bin", self.system_python,
                                      os.environ.get("PATH", "/usr/bin:/bin")))
        return env

    # Placeholders: the files the docs take for granted, made by the tools under test.

    def lzss_file(self, text):
        plain, packed = self.work / "placeholder", self.work / "placeholder.lzss"
        plain.write_text(text)
        self.quiet([str(self.build / "bin" / "lzss"), str(plain), str(packed)], "compressing a placeholder")
        return packed.read_bytes()

    def placeholder(self, folder, name):
        path = folder / name
        if name in ("notes.txt", "-notes.txt"):
            path.write_text(kText)
        elif name == "notes.lzss":
            path.write_bytes(self.lzss_file(kText))
        elif name == "alice29.txt":
            shutil.copy(self.corpus / "canterbury" / "alice29.txt", path)
        elif name == "assets":
            path.mkdir()
            for asset, text in (("logo.svg", "<svg/>\n" * 40), ("notes.txt", kText)):
                (path / (asset + ".lzss")).write_bytes(self.lzss_file(text))
        elif name == "a.lzss":
            # A file cut short: its header claims 5088 payload bytes, and it ends after 4096
            # bytes of groups of 8 literals, with 1000 bytes missing.
            groups = b"".join(b"\xff" + bytes((8 * g + k) % 251 for k in range(8)) for g in range(455))
            path.write_bytes((struct.pack("<II", 4522, 5088) + groups)[:4096])
        elif name == "app.c":
            path.write_text('#include <lzss/lzss_c.h>\n#include <stdio.h>\n\n'
                            'int main(void) {\n  printf("lzss %s\\n", lzss_version());\n  return 0;\n}\n')
        elif name == "app.cpp":
            path.write_text('#include <lzss/lzss.h>\n\n#include <cstdio>\n\nint main() {\n'
                            '  const std::vector<std::uint8_t> data(1000, 7);\n'
                            '  std::printf("%zu bytes\\n", lzss::compress(data).size());\n}\n')
        else:
            raise SystemExit("docs test: no placeholder %s" % name)

    # Which placeholders each file's blocks take for granted; a command of an output marker
    # gets all of them.
    kPlaceholders = {
        "README.md": ["notes.lzss"],
        "docs/command-line.md": ["notes.lzss"],
        "docs/install.md": ["app.c", "app.cpp"],
        "man/lzss.1": ["alice29.txt", "-notes.txt"],
        "man/unlzss.1": ["notes.txt", "assets"],
    }
    kAllPlaceholders = ["notes.txt", "notes.lzss", "-notes.txt", "alice29.txt", "assets", "a.lzss",
                        "app.c", "app.cpp"]

    def scratch(self, name, placeholders):
        """A folder that looks like the built tree, with `placeholders` in it."""
        folder = self.work / "scratch" / name
        folder.mkdir(parents=True)
        for entry in self.root.iterdir():
            if entry.name not in ("build", ".git"):
                (folder / entry.name).symlink_to(entry)
        (folder / "build").mkdir()
        (folder / "build" / "release").symlink_to(self.build)
        (folder / "build" / "wasm").mkdir()
        (folder / "build" / "wasm" / "site").symlink_to(self.wasm / "site")
        # A copy: `npm pack` writes into the package's folder.
        shutil.copytree(self.wasm / "package", folder / "build" / "wasm" / "package")
        for placeholder in placeholders:
            self.placeholder(folder, placeholder)
        return folder

    # Shell: blocks, the commands of output markers, the manual pages' examples.

    def shell_prelude(self):
        # Physical paths: `cd build/release` lands in the build itself, whose tools (cmake,
        # cpack) would otherwise keep the scratch folder's path and write it into the build.
        return textwrap.dedent("""\
            set -euo pipefail -o physical
            docs_test_not_run() {{ echo "docs-test: not run: $*" >&2; echo "$*" >>{log}; }}
            cmake() {{
              if [ "${{1:-}}" = --workflow ] && [ "${{2:-}}" = --preset ] && [ $# -eq 3 ]; then
                case " {workflows} " in
                  *" $3 "*) docs_test_not_run "cmake --workflow --preset $3"; return 0 ;;
                  *) echo "CMake Error: No such workflow preset in $PWD: \\"$3\\"" >&2; return 1 ;;
                esac
              fi
              command cmake "$@"
            }}
            npm() {{
              if [ "${{1:-}}" = ci ]; then
                if [ ! -d node_modules ]; then
                  echo "docs-test: npm ci stands for the node_modules in $PWD; there are none" >&2
                  return 1
                fi
                docs_test_not_run "npm ci"
                return 0
              fi
              command npm "$@"
            }}
            sudo() {{ docs_test_not_run "sudo $*"; }}
            apt-get() {{ docs_test_not_run "apt-get $*"; }}
            """).format(log=self.not_run_log, workflows=" ".join(sorted(self.workflows)))

    def bash(self, script, folder, where):
        path = self.work / ("script-%s.sh" % re.sub(r"[^A-Za-z0-9]+", "-", where))
        path.write_text(self.shell_prelude() + script)
        return run_bounded(["bash", str(path)], cwd=folder, env=self.environment())

    def run_sh(self, block, folder):
        run = self.bash(block.text, folder, block.where)
        if run.returncode != 0:
            self.report.fail(block.where, "status %d\n%s%s%s" % (run.returncode, block.text,
                                                                run.stdout, run.stderr))

    def run_output(self, block):
        form, command, status = kOutputMarker.match(block.marker).groups()
        folder = self.scratch(block.where.replace("/", "_"), self.kAllPlaceholders)
        run = self.bash("%s 2>&1\n" % command if form != "bytes" else command + "\n", folder, block.where)
        expected, output = block.text.rstrip("\n"), run.stdout
        if run.returncode != int(status or 0):
            self.report.fail(block.where, "`%s` ended with status %d, not %s\n%s%s" % (
                command, run.returncode, status or 0, output, run.stderr))
            return
        if form == "screen":
            actual, same = screen(output), screen(output) == expected
        elif form == "bytes":
            actual = output.replace("\r", "\\r").replace("\n", "\\n")
            same = actual == expected
        else:
            actual = "\n".join(re.split(r"[\r\n]", output))
            same = expected in actual.split("\n")
        if not same:
            self.report.fail(block.where, "`%s` shows\n%s\nwhere the docs show\n%s" % (
                command, actual, expected))
        else:
            self.report.compared += 1

    def run_man_page(self, page):
        examples = man_examples(self.root, page)
        folder = self.scratch(page.replace("/", "_"), self.kPlaceholders.get(page, []))
        ran = 0
        for line, command, shown in examples:
            where = "%s:%d" % (page, line)
            run = self.bash("%s 2>&1\n" % command, folder, where)
            output = run.stdout
            if run.returncode != 0:
                self.report.fail(where, "$ %s\nstatus %d\n%s%s" % (command, run.returncode, output,
                                                                   run.stderr))
            elif shown is not None and screen(output) != shown:
                self.report.fail(where, "$ %s\nshows\n%s\nwhere the page shows\n%s" % (
                    command, screen(output), shown))
            else:
                self.report.compared += shown is not None
            ran += 1
        print("ran      %s: %d commands of EXAMPLES, %d with their output shown" % (
            page, ran, sum(shown is not None for _, _, shown in examples)), flush=True)
        return ran

    # C and C++: fragments inside a main() with the placeholders declared before them.

    kCPrelude = textwrap.dedent("""\
        #include <lzss/lzss_c.h>
        #include <stdint.h>
        #include <stdio.h>
        #include <stdlib.h>
        #include <string.h>

        /* A buffer that the stream callbacks read from and write to. */
        struct docs_test_buffer { unsigned char bytes[1 << 16]; size_t size, at; };
        static int docs_test_read(void* user, void* buffer, size_t capacity, size_t* got) {
          struct docs_test_buffer* b = user;
          *got = b->size - b->at < capacity ? b->size - b->at : capacity;
          memcpy(buffer, b->bytes + b->at, *got);
          b->at += *got;
          return 0;
        }
        static int docs_test_write(void* user, const void* data, size_t size) {
          struct docs_test_buffer* b = user;
          if (size > sizeof b->bytes - b->size) return 1;
          memcpy(b->bytes + b->size, data, size);
          b->size += size;
          return 0;
        }
        static int docs_test_rewrite_header(void* user, const unsigned char header[8]) {
          memcpy(((struct docs_test_buffer*)user)->bytes, header, 8);
          return 0;
        }
        static struct docs_test_buffer docs_test_in, docs_test_out;
        static unsigned char docs_test_file[1 << 16];
        """)
    # `data` and `piece` are one complete compressed file, which fragments both compress (as
    # any bytes) and restore; `size` is its length.
    kCPlaceholders = textwrap.dedent("""\
        const char* docs_test_text = "to be or not to be, that is the question";
        size_t size = 0;
        if (lzss_compress(docs_test_text, strlen(docs_test_text), docs_test_file,
                          sizeof docs_test_file, &size) != LZSS_OK) return 99;
        const unsigned char* data = docs_test_file;
        const unsigned char* piece = data;
        static unsigned char file[1 << 16], back[1 << 16], dst[1 << 16], out[4096];
        uint64_t damage_offset = 0, offset = 0;
        const unsigned char* src = data;
        size_t src_size = size, dst_capacity = sizeof dst, written = 0, used = 0, got = 0;
        int last = 1;
        lzss_status status = LZSS_OK;
        memcpy(docs_test_in.bytes, data, size);
        docs_test_in.size = size;
        lzss_reader reader = {docs_test_read, &docs_test_in};
        lzss_writer writer = {docs_test_write, docs_test_rewrite_header, &docs_test_out};
        lzss_sizes sizes;
        unsigned char header[8];
        """)
    kCxxPrelude = textwrap.dedent("""\
        #include <lzss/lzss.h>

        #include <cstdint>
        #include <string_view>
        #include <vector>
        """)
    kCxxPlaceholders = textwrap.dedent("""\
        const std::string_view docs_test_text = "to be or not to be, that is the question";
        const std::vector<std::uint8_t> data(docs_test_text.begin(), docs_test_text.end());
        lzss::MemorySource source(data);
        std::vector<std::uint8_t> docs_test_sink;
        lzss::VectorSink sink(docs_test_sink);
        """)

    def pkg_config(self, module):
        flags = self.quiet(["pkg-config", "--cflags", "--libs", module], "pkg-config",
                           env=dict(self.environment(), PKG_CONFIG_PATH=self.pkg_config_path))
        libdir = self.quiet(["pkg-config", "--variable=libdir", module], "pkg-config",
                            env=dict(self.environment(), PKG_CONFIG_PATH=self.pkg_config_path)).strip()
        return flags.split() + ["-Wl,-rpath," + libdir]

    def program_of(self, block):
        """The source of a whole program for `block`, and whether it is the block as written."""
        if re.search(r"\bint\s+main\s*\(", block.text):
            return block.text, True
        includes = [l for l in block.text.split("\n") if l.startswith("#include")]
        body = "\n".join(l for l in block.text.split("\n") if not l.startswith("#include"))
        if block.lang == "c":
            head, locals_, main = self.kCPrelude, self.kCPlaceholders, "int main(void) {"
        else:
            head, locals_, main = self.kCxxPrelude, self.kCxxPlaceholders, "int main() {"
        return "%s%s\n%s\n%s  {\n%s\n  }\n  return 0;\n}\n" % (
            head, "\n".join(includes), main, textwrap.indent(locals_, "  "), body), False

    def run_c(self, block, folder):
        source, whole = self.program_of(block)
        name = "block-%d" % block.line
        path = folder / (name + (".c" if block.lang == "c" else ".cpp"))
        path.write_text(source)
        warnings = ["-Wall", "-Wextra", "-Werror"]
        if not whole:  # a fragment may declare what it does not use
            warnings += ["-Wno-unused-variable", "-Wno-unused-but-set-variable", "-Wno-unused-function"]
        if block.lang == "c":
            command = ["cc", "-std=c99", "-pedantic"] + warnings + [str(path)] + self.pkg_config("lzss")
        else:
            command = ["c++", "-std=c++20"] + warnings + [str(path)] + self.pkg_config("lzss-static")
        command += ["-o", str(folder / name)]
        compiled = run_bounded(command)
        if compiled.returncode != 0:
            self.report.fail(block.where, "does not compile against the installed library:\n%s\n%s" % (
                numbered(source), compiled.stderr))
            return
        run = run_bounded([str(folder / name)], cwd=folder, env=self.environment())
        if run.returncode != 0:
            self.report.fail(block.where, "the program ends with status %d:\n%s%s" % (
                run.returncode, run.stdout, run.stderr))

    def run_cmake(self, block, folder):
        project = folder / ("cmake-%d" % block.line)
        project.mkdir()
        (project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(app CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
            "add_executable(app app.cpp)\n" + block.text)
        self.placeholder(project, "app.cpp")
        env = self.environment()
        for step in (["cmake", "-S", str(project), "-B", str(project / "build"),
                      "-DCMAKE_PREFIX_PATH=" + str(self.prefix)],
                     ["cmake", "--build", str(project / "build")], [str(project / "build" / "app")]):
            run = run_bounded(step, cwd=folder, env=env)
            if run.returncode != 0:
                self.report.fail(block.where, "%s: status %d\n%s%s" % (
                    " ".join(step), run.returncode, run.stdout, run.stderr))
                return

    # Python: the blocks of one file in one interpreter, one namespace.

    kPythonDriver = textwrap.dedent("""\
        import contextlib, io, json, sys, traceback
        blocks = json.load(open(sys.argv[1]))
        namespace = {"__name__": "__main__"}
        # Placeholders: data, the pieces of its compressed file, and file objects.
        exec(compile(sys.argv[3], "placeholders", "exec"), namespace)
        results = []
        for block in blocks:
            printed = io.StringIO()
            try:
                with contextlib.redirect_stdout(printed):
                    exec(compile(block["text"], block["where"], "exec"), namespace)
                results.append({"printed": printed.getvalue(), "error": None})
            except BaseException:
                results.append({"printed": printed.getvalue(), "error": traceback.format_exc()})
        json.dump(results, open(sys.argv[2], "w"))
        """)
    kPythonPlaceholders = textwrap.dedent("""\
        import io as _io, lzss as _lzss
        data = b"to be or not to be, that is the question\\n" * 100
        _file = _lzss.compress(data)
        pieces = [_file[at : at + 100] for at in range(0, len(_file), 100)]
        out = _io.BytesIO()
        source, destination = _io.BytesIO(data), _io.BytesIO()
        del _io, _lzss, _file
        """)

    def run_python(self, blocks, folder):
        driver, given = folder / "docs_test_driver.py", folder / "blocks.json"
        results = folder / "results.json"
        driver.write_text(self.kPythonDriver)
        given.write_text(json.dumps([{"where": b.where, "text": b.text} for b in blocks]))
        run = run_bounded([str(self.venv / "bin" / "python"), str(driver), str(given), str(results),
                           self.kPythonPlaceholders], cwd=folder, env=self.environment())
        if run.returncode != 0 or not results.exists():
            self.report.fail(blocks[0].where, "the Python blocks did not run:\n%s%s" % (
                run.stdout, run.stderr))
            return
        for block, result in zip(blocks, json.loads(results.read_text())):
            if result["error"]:
                self.report.fail(block.where, "%s%s" % (block.text, result["error"]))
            else:
                expect_shown_lines(self.report, block, result["printed"].rstrip("\n"))
            self.report.ran.append(block)

    # JavaScript: one ES module per block, importing the package from node_modules.

    kJsPlaceholders = textwrap.dedent("""\
        import { compress as docsTestCompress } from 'lzss';
        // A response whose body is a compressed file, as fetch() gives one.
        const response = new Response(
          docsTestCompress(new TextEncoder().encode('to be or not to be\\n'.repeat(100))));
        // Data that arrives in pieces, as a stream's reader gives them.
        const source = (async function* pieces() {
          for (let i = 0; i < 3; i += 1) yield new TextEncoder().encode('to be or not to be\\n');
        })();
        """)

    def run_js(self, block, folder):
        modules = folder / "node_modules"
        if not modules.exists():
            modules.mkdir()
            (modules / "lzss").symlink_to(folder / "build" / "wasm" / "package")
        # Import statements, which may span lines, go to the top of the module.
        imports, body, importing = [], [], False
        for line in block.text.split("\n"):
            importing = importing or line.startswith("import ")
            (imports if importing else body).append(line)
            importing = importing and not re.search(r";\s*(//.*)?$", line)
        path = folder / ("block-%d.mjs" % block.line)
        path.write_text("%s\n%s{\n%s\n}\n" % ("\n".join(imports), self.kJsPlaceholders, "\n".join(body)))
        run = run_bounded(["node", str(path)], cwd=folder, env=self.environment())
        if run.returncode != 0:
            self.report.fail(block.where, "%s%s%s" % (block.text, run.stdout, run.stderr))
        else:
            expect_shown_lines(self.report, block, run.stdout.rstrip("\n"))

    # Rust: the blocks of one file as the programs of one cargo package that depends on the
    # crate in rust/, built offline (its one build dependency from Debian's registry, as
    # .ci/run does it) and run in the scratch folder.

    kRustPlaceholders = textwrap.dedent("""\
        use std::fs::File;
        use std::io::Write;
        let data: Vec<u8> = b"to be or not to be, that is the question\\n".repeat(100);
        let docs_test_file = lzss::compress(&data)?;
        std::fs::write("notes.lzss", &docs_test_file)?;
        let pieces = docs_test_file.chunks(100);
        let mut sink: Vec<u8> = Vec::new();
        let file_out = std::io::Cursor::new(Vec::<u8>::new());
        """)

    def run_rust(self, blocks, folder):
        cargo = shutil.which("cargo")
        if cargo is None:
            for block in blocks:
                self.report.fail(block.where, "the command cargo is missing")
            return
        package = folder / "rust-blocks"
        (package / "src" / "bin").mkdir(parents=True, exist_ok=True)
        (package / "Cargo.toml").write_text(
            '[package]\nname = "docs-test-blocks"\nversion = "0.0.0"\nedition = "2021"\n'
            'publish = false\n\n[dependencies]\nlzss = { path = "%s" }\n' % (self.root / "rust"))
        for block in blocks:
            lines = block.text.split("\n")
            uses = [l for l in lines if l.startswith("use ")]
            body = [l for l in lines if not l.startswith("use ")]
            (package / "src" / "bin" / ("block_%d.rs" % block.line)).write_text(
                "#![allow(unused)]\n%s\nfn main() -> Result<(), Box<dyn std::error::Error>> {\n%s"
                "    {\n%s\n    }\n    Ok(())\n}\n" % (
                    "\n".join(uses), textwrap.indent(self.kRustPlaceholders, "    "),
                    textwrap.indent("\n".join(body), "        ")))
        cargo_home = self.work / "cargo-home"
        if not cargo_home.exists():
            cargo_home.mkdir()
            (cargo_home / "config.toml").write_text(
                '[source.crates-io]\nreplace-with = "debian"\n\n'
                '[source.debian]\ndirectory = "/usr/share/cargo/registry"\n')
        env = self.environment()
        # The toolchain stays where it is installed, whatever HOME the blocks see; the build
        # is kept between runs in the crate's own target folder, which git ignores.
        env.update(CARGO_HOME=str(cargo_home), CARGO_BUILD_JOBS="2",
                   CARGO_TARGET_DIR=str(self.root / "rust" / "target" / "docs-test"))
        env["PATH"] = "%s:%s" % (Path(cargo).parent, env["PATH"])
        built = run_bounded([cargo, "build", "--offline", "--quiet", "--bins",
                             "--manifest-path", str(package / "Cargo.toml")], cwd=folder, env=env)
        if built.returncode != 0:
            for block in blocks:
                self.report.fail(block.where, "the Rust blocks of this file do not build:\n%s%s" % (
                    built.stdout, built.stderr))
            return
        for block in blocks:
            run = run_bounded([str(self.root / "rust" / "target" / "docs-test" / "debug" /
                                   ("block_%d" % block.line))], cwd=folder, env=env)
            if run.returncode != 0:
                self.report.fail(block.where, "%s\n%s%s" % (block.text, run.stdout, run.stderr))
            self.report.ran.append(block)

    # TOML: configuration to copy into a file, which must at least read as TOML.

    def run_toml(self, block):
        try:
            tomllib.loads(block.text)
        except tomllib.TOMLDecodeError as error:
            self.report.fail(block.where, "is no valid TOML: %s" % error)

    # The whole run.

    def check_workflow_names(self, sources):
        """Every `cmake --workflow --preset NAME` that the docs write names a workflow, and,
        since the docs say that each preset is one, every configure preset has a workflow."""
        for source in sources:
            text = unescape_roff((self.root / source).read_text(encoding="utf-8"))
            for match in re.finditer(r"cmake --workflow --preset ([a-z0-9_-]+)", text):
                if match.group(1) not in self.workflows:
                    line = text.count("\n", 0, match.start()) + 1
                    self.report.fail("%s:%d" % (source, line), "no workflow preset %s" % match.group(1))
        for name in sorted(self.configure_presets - self.workflows):
            self.report.fail("CMakePresets.json", "the configure preset %s has no workflow, where the "
                             "docs say that `cmake --workflow --preset NAME` works for every preset" % name)

    def run(self):
        self.check_prerequisites()
        self.set_up()
        sources = ["README.md"] + sorted("docs/" + p.name for p in (self.root / "docs").glob("*.md"))
        pages = sorted("man/" + p.name for p in (self.root / "man").glob("*.1"))
        tree_before = tree_status(self.root)
        self.check_workflow_names(sources + pages)
        for source in sources:
            blocks = parse_markdown(self.root, source)
            folder = self.scratch(source.replace("/", "_"), self.kPlaceholders.get(source, []))
            python, rust = [], []
            for block in blocks:
                check_marker(block)
                skip = re.fullmatch(r"skip: (.+)", block.marker)
                if skip:
                    self.report.skipped.append((block, skip.group(1)))
                    print("skipped  %s %s: %s" % (block.where, block.lang, skip.group(1)), flush=True)
                    continue
                file = re.fullmatch(r"file (\S+)", block.marker)
                if file:
                    (folder / file.group(1)).write_text(block.text)
                if block.lang == "python":
                    python.append(block)
                    continue
                if block.lang == "rust":
                    rust.append(block)
                    continue
                if block.lang == "text":
                    if not kOutputMarker.match(block.marker):
                        raise SystemExit("%s: a text block needs a marker that names the command "
                                         "whose output it shows, or skip: and why" % block.where)
                    self.run_output(block)
                elif block.lang == "sh":
                    self.run_sh(block, folder)
                elif block.lang in ("c", "cpp"):
                    self.run_c(block, folder)
                elif block.lang == "cmake":
                    self.run_cmake(block, folder)
                elif block.lang == "js":
                    self.run_js(block, folder)
                elif block.lang == "toml":
                    self.run_toml(block)
                else:
                    raise SystemExit("%s: no way to run a %r block; mark it skip: and why" % (
                        block.where, block.lang))
                self.report.ran.append(block)
                if not any(where == block.where for where, _ in self.report.failures):
                    print("ran      %s %s" % (block.where, block.lang), flush=True)
            if rust:
                self.run_rust(rust, folder)
                print("ran      %s: rust blocks at lines %s" % (
                    source, ", ".join(str(b.line) for b in rust)), flush=True)
            if python:
                self.run_python(python, folder)
                print("ran      %s: python blocks at lines %s" % (
                    source, ", ".join(str(b.line) for b in python)), flush=True)
        man_commands = sum(self.run_man_page(page) for page in pages)
        if tree_status(self.root) != tree_before:
            self.report.fail("the tree", "the files of the source tree changed while the blocks "
                             "ran (through a scratch folder's links?):\n%s" % tree_status(self.root))
        self.summary(man_commands)
        if self.report.failures:
            print("docs test: the scratch folders are kept in %s" % self.work)
            return 1
        shutil.rmtree(self.work)
        return 0

    def summary(self, man_commands):
        report = self.report
        reasons = {}
        for _, reason in report.skipped:
            reasons[reason] = reasons.get(reason, 0) + 1
        not_run = self.not_run_log.read_text().splitlines() if self.not_run_log.exists() else []
        print()
        print("docs test: %d blocks ran, %d skipped; %d commands of the manual pages' EXAMPLES "
              "ran; %d shown outputs compared" % (len(report.ran), len(report.skipped), man_commands,
                                                 report.compared))
        for reason, count in sorted(reasons.items()):
            print("  skipped %d: %s" % (count, reason))
        if not_run:
            print("  command lines not run, %d (the builds under test, or changing the whole system):"
                  % len(not_run))
            for line in sorted(set(not_run)):
                times = not_run.count(line)
                print("    %s%s" % (line, " (%d times)" % times if times > 1 else ""))
        if report.failures:
            print("docs test: %d FAILED: %s" % (len(report.failures),
                                                 ", ".join(w for w, _ in report.failures)))


def run_bounded(command, **kwargs):
    """Runs `command` in a session of its own, so that whatever it started (a server, say)
    is ended with it when it runs out of time."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True, **kwargs)
    try:
        out, err = process.communicate(timeout=kTimeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        err += b"\ntimed out after %d s" % kTimeout
    return subprocess.CompletedProcess(command, process.returncode if process.returncode >= 0 else -1,
                                       out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def numbered(source):
    return "\n".join("%4d  %s" % (n, line) for n, line in enumerate(source.split("\n"), 1))


def tree_status(root):
    """The tree's changes as git sees them, so that a block that writes through the scratch
    folder's links into the tree shows; empty outside a git checkout."""
    if shutil.which("git") is None or not (root / ".git").exists():
        return ""
    return subprocess.run(["git", "-C", str(root), "status", "--porcelain"], capture_output=True,
                          text=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("source", "build", "wasm", "corpus"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--work", help="the folder to work in, outside the tree and the build "
                        "(default: a new temporary one, removed when every block passed)")
    sys.exit(Runner(parser.parse_args()).run())


if __name__ == "__main__":
    main()
