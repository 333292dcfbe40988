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
