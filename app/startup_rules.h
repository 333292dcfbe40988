// How start-up turns stored setting values into the host's state.
#pragma once

#include <cstdint>

// The sample rate start-up uses for a stored "SampleRate": the four rates the
// sample-rate keys store are kept, anything else gives 48000.
float startupSampleRate(std::uint32_t stored);

// The integer at the start of a text: leading white space, an optional sign,
// decimal digits; 0 when there are no digits. Out-of-range values saturate.
std::int32_t leadingInteger(const char* text);
