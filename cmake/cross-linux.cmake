# Cross-compiling for Linux on another CPU with Debian's cross compilers, and running what is
# built under qemu-user. LZSS_CROSS_ARCH names the CPU, as the cross-* presets do:
#
#   aarch64  g++-aarch64-linux-gnu    qemu-aarch64   64-bit ARM, char unsigned
#   armhf    g++-arm-linux-gnueabihf  qemu-arm       32-bit ARM, 32-bit size_t, char unsigned
#   i686     g++-i686-linux-gnu       none (below)   32-bit x86, without the x86-64 asm
#   s390x    g++-s390x-linux-gnu      qemu-s390x     64-bit, big-endian
#
# CMAKE_CROSSCOMPILING_EMULATOR starts the test programs under qemu with the target's own
# libraries (-L); the tests start lzss and unlzss with the same words, which they take from
# LZSS_TEST_LAUNCHER (tests/CMakeLists.txt sets it), so no binfmt_misc registration is
# needed. Every file such a build makes is the target's, so no emulator runs at build time
# either, except GoogleTest's listing of each test program's cases.
set(CMAKE_SYSTEM_NAME Linux)

if(NOT LZSS_CROSS_ARCH)
  set(LZSS_CROSS_ARCH "$ENV{LZSS_CROSS_ARCH}")
endif()
# try_compile projects read this file again; they need the architecture too.
set(ENV{LZSS_CROSS_ARCH} "${LZSS_CROSS_ARCH}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LZSS_CROSS_ARCH)

if(LZSS_CROSS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(LZSS_CROSS_TRIPLET aarch64-linux-gnu)
  set(LZSS_QEMU qemu-aarch64)
elseif(LZSS_CROSS_ARCH STREQUAL "armhf")
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(LZSS_CROSS_TRIPLET arm-linux-gnueabihf)
  set(LZSS_QEMU qemu-arm)
elseif(LZSS_CROSS_ARCH STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(LZSS_CROSS_TRIPLET i686-linux-gnu)
elseif(LZSS_CROSS_ARCH STREQUAL "s390x")
  set(CMAKE_SYSTEM_PROCESSOR s390x)
  set(LZSS_CROSS_TRIPLET s390x-linux-gnu)
  set(LZSS_QEMU qemu-s390x)
else()
  message(FATAL_ERROR "LZSS_CROSS_ARCH is \"${LZSS_CROSS_ARCH}\": aarch64, armhf, i686 or s390x")
endif()

set(CMAKE_C_COMPILER ${LZSS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LZSS_CROSS_TRIPLET}-g++)
set(LZSS_CROSS_SYSROOT /usr/${LZSS_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH ${LZSS_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(LZSS_CROSS_ARCH STREQUAL "i686")
  # An x86-64 CPU runs 32-bit x86 code itself: the target's dynamic loader starts the
  # programs with the target's libraries. No emulator is needed, and qemu-i386 7.2 cannot
  # serve: a program that starts threads hangs in its first pthread_create under it.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${LZSS_CROSS_SYSROOT}/lib/ld-linux.so.2 --library-path ${LZSS_CROSS_SYSROOT}/lib)
else()
  find_program(LZSS_QEMU_PROGRAM ${LZSS_QEMU})
  if(NOT LZSS_QEMU_PROGRAM)
    message(FATAL_ERROR "${LZSS_QEMU} not found: the tests run under it (Debian's qemu-user)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LZSS_QEMU_PROGRAM} -L ${LZSS_CROSS_SYSROOT})
endif()
