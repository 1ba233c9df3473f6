# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
#
# The executables and lzss.dll are linked statically, the C++ runtime, libgcc and winpthread
# included, so that they need nothing but the DLLs that every Windows installation has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LZSS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LZSS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LZSS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LZSS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LZSS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
