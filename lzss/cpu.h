// cpu.h - which form the engine's CPU-specific steps take.
//
// Three inner steps, in the match tree's walk and the decoder's fast loop, are written in
// x86-64 assembly: conditional moves on outcomes that are a coin toss, which compilers turn
// into branches. Each has a twin in plain C++ that gives the same result, and every other
// CPU compiles the twins. Defining LZSS_PORTABLE (the CMake option of the same name) selects
// the twins on x86-64 too, to test and measure them there.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__) && !defined(LZSS_PORTABLE)
#define LZSS_X86_64_ASM 1
#else
#define LZSS_X86_64_ASM 0
#endif
