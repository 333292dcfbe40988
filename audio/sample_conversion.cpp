// Which instruction set the conversion takes, asked once before main.
//
// Checked under Wine, in both builds, on an AMD processor with AVX-512: the
// AVX path runs and stores the same bytes as the SSE2 one (the conversion
// tests run both). Wine runs the code as it is, and Linux saves the 256-bit
// registers of every thread. A Windows machine must confirm the same, which
// it should from Windows 7 SP1 on (the first to save them), and that the
// x86_64 build's AVX loops keep spilling nothing 256 bits wide to the stack:
// 64-bit MinGW cannot align its stack to 32 bytes, so such a spill would
// fault. The loops hold a 256-bit value only over the few instructions that
// make and split it, and the disassembly of both builds shows none on the
// stack.
#include "audio/sample_conversion.h"

namespace {

// GCC's check also asks the system (XGETBV) whether it saves the AVX
// registers, so a processor with AVX under a system without it takes SSE2.
bool processorHasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

}  // namespace

const bool kProcessorHasAvx = processorHasAvx();
