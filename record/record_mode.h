// What a running recording writes, and what recordMode holds while none runs.
#pragma once

#include <cstdint>

// The numbers are those the recording has always used for its two formats.
enum class RecordMode : std::int32_t {
    off = 0,
    int16 = 1,    // 16-bit PCM
    float32 = 2,  // 32-bit IEEE float
};
