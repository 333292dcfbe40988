#include "app/startup_rules.h"

#include <cstdlib>

float startupSampleRate(std::uint32_t stored)
{
    switch (stored) {
    case 44100:
    case 48000:
    case 88200:
    case 96000:
        return static_cast<float>(stored);
    default:
        return 48000.0f;
    }
}

std::int32_t leadingInteger(const char* text)
{
    // strtol skips leading white space, takes an optional sign, stops at the
    // first non-digit and saturates on overflow.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}
