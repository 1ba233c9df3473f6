"""setup.py - builds the extension module with the engine compiled into it.

The engine's C++ sources come from the repository (../lzss, beside this folder) or, in a
source distribution, from engine/, where `sdist` copies them; so the build needs a C++20
compiler and the Python headers, and no installed library, pkg-config or CMake. The version
is the project's, read from `project(lzss VERSION ...)` in the top CMakeLists.txt, which
travels in the source distribution too.

The engine is compiled as C++20 and the module as C, each with its own flags, and linked
into one shared object that exports nothing but the module's init function. LZSS_WERROR=1
turns warnings into errors, as the CMake presets do.
"""

import glob
import os
import re
import shutil
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

here = os.path.dirname(os.path.abspath(__file__))

# What the engine's build needs of the tree around it: its sources, and the file that holds
# the version. The C++ tests, the command and the other bindings stay behind.
kEngineFiles = ("lzss/*.h", "lzss/*.cpp", "lzss/version.h.in")
kVersionFile = "CMakeLists.txt"

# The warnings the CMake build sets for the engine, and the same optimisation as its
# release build; the module is C and gets the warnings that apply to C.
kEngineFlags = ["-std=c++20", "-O3", "-Wall", "-Wextra", "-Wpedantic", "-Wconversion",
                "-Wshadow", "-Wnon-virtual-dtor", "-Wold-style-cast", "-fvisibility=hidden"]
kModuleFlags = ["-Wall", "-Wextra"]


def engine_root():
    """The folder that holds lzss/ and CMakeLists.txt: engine/ in a source distribution,
    the repository otherwise."""
    for root in (os.path.join(here, "engine"), os.path.dirname(here)):
        if os.path.isfile(os.path.join(root, "lzss", "lzss_c.h")) and os.path.isfile(
            os.path.join(root, kVersionFile)
        ):
            return root
    raise SystemExit(
        "setup.py: the engine's sources are neither in engine/ (a source distribution) nor "
        "in ../lzss (the repository)"
    )


def project_version(root):
    with open(os.path.join(root, kVersionFile), encoding="utf-8") as f:
        found = re.search(r"project\(\s*lzss\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", f.read())
    if found is None:
        raise SystemExit("setup.py: no project(lzss VERSION x.y.z) in " + kVersionFile)
    return found.groups()


def engine_files(root):
    return sorted({path for pattern in kEngineFiles for path in glob.glob(os.path.join(root, pattern))})


class BuildWithEngine(build_ext):
    """Compiles the engine's sources with C++ flags, makes lzss/version.h as CMake does,
    and links the objects into the module."""

    def build_extension(self, ext):
        root = engine_root()
        # The module is up to date when it is newer than its sources and the engine's.
        target = self.get_ext_fullpath(ext.name)
        inputs = ext.sources + engine_files(root) + [os.path.join(root, kVersionFile)]
        if not self.force and os.path.isfile(target) and all(
            os.path.getmtime(path) <= os.path.getmtime(target) for path in inputs
        ):
            return
        major, minor, patch = project_version(root)
        generated = os.path.join(self.build_temp, "generated")
        os.makedirs(os.path.join(generated, "lzss"), exist_ok=True)
        with open(os.path.join(root, "lzss", "version.h.in"), encoding="utf-8") as f:
            header = f.read()
        for name, value in (("PROJECT_VERSION", "%s.%s.%s" % (major, minor, patch)),
                            ("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                            ("PROJECT_VERSION_PATCH", patch)):
            header = header.replace("@%s@" % name, value)
        self.write_if_changed(os.path.join(generated, "lzss", "version.h"), header)

        gnu = self.compiler.compiler_type in ("unix", "mingw32", "cygwin")
        werror = ["-Werror"] if gnu and os.environ.get("LZSS_WERROR") == "1" else []
        # Paths relative to the working folder (this one, where setuptools runs): the objects
        # then land inside build_temp, a leading ../ taking off one level of engine/ there.
        sources = [os.path.relpath(p) for p in engine_files(root) if p.endswith(".cpp")]
        headers = [p for p in engine_files(root) if p.endswith(".h")]
        objects = os.path.join(self.build_temp, "engine")
        os.makedirs(objects, exist_ok=True)
        ext.include_dirs += [root, generated]
        ext.extra_objects += self.compiler.compile(
            sources,
            output_dir=objects,
            macros=ext.define_macros,
            include_dirs=ext.include_dirs,
            debug=self.debug,
            extra_postargs=(kEngineFlags + werror) if gnu else ["/std:c++20"],
            depends=headers,
        )
        if gnu:
            ext.extra_compile_args += kModuleFlags + werror
        if sys.platform.startswith("linux"):
            # The engine's C functions are visible by default; the module exports its init
            # function alone, so that nothing of the engine meets another module's symbols.
            script = os.path.join(self.build_temp, "exports.map")
            self.write_if_changed(script, "{ global: PyInit__lzss; local: *; };\n")
            ext.extra_link_args += ["-Wl,--version-script=" + script]
        ext.depends += headers
        super().build_extension(ext)

    @staticmethod
    def write_if_changed(path, text):
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    return
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class SdistWithEngine(sdist):
    """Puts the engine's sources and the version's file into engine/, so that the source
    distribution builds by itself."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = engine_root()
        for path in engine_files(root) + [os.path.join(root, kVersionFile)]:
            target = os.path.join(base_dir, "engine", os.path.relpath(path, root))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(path, target)
        license_file = os.path.join(root, "LICENSE")
        if os.path.isfile(license_file):
            shutil.copy2(license_file, os.path.join(base_dir, "LICENSE"))


setup(
    version=".".join(project_version(engine_root())),
    ext_modules=[
        Extension(
            "lzss._lzss",
            sources=["src/_lzss.c"],
            # The engine's C functions are linked in, not imported from a DLL.
            define_macros=[("LZSS_C_STATIC", None)],
            # Linked by the C++ compiler, which brings the C++ runtime.
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildWithEngine, "sdist": SdistWithEngine},
)
