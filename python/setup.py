"""Builds the extension module over the installed lzss C library, which pkg-config finds
(set PKG_CONFIG_PATH to the folder of lzss.pc for an install outside the usual places)."""

import os
import shlex
import subprocess

from setuptools import Extension, setup


def pkg_config(option):
    try:
        output = subprocess.check_output(["pkg-config", option, "lzss"], text=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise SystemExit(
            "pkg-config cannot find the lzss library (%s): install liblzss-dev, or set "
            "PKG_CONFIG_PATH to the folder that holds lzss.pc" % error
        )
    return shlex.split(output)


def flags(words, prefix):
    return [os.path.normpath(w[2:]) if prefix != "-l" else w[2:] for w in words if w.startswith(prefix)]


cflags = pkg_config("--cflags")
libs = pkg_config("--libs")
library_dirs = flags(libs, "-L")

setup(
    ext_modules=[
        Extension(
            "lzss._lzss",
            sources=["src/_lzss.c"],
            include_dirs=flags(cflags, "-I"),
            library_dirs=library_dirs,
            libraries=flags(libs, "-l"),
            # The library is found where pkg-config found it, also outside the loader's path.
            runtime_library_dirs=library_dirs,
        )
    ]
)
