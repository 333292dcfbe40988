// The plug-in's floats into the five ASIO sample types the host writes. Each
// sample is limited to [-1, 1], converted, and stored only while the gate
// still says the driver may be written, so a cleared processingEnabled stops
// the writing within one sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <emmintrin.h>

#include "interfaces/asio.h"

// Limits to [-1, 1]. A NaN becomes 0, so a plug-in's NaN reaches the driver
// as silence rather than as a full-scale value.
inline __m128 limitSample(float x)
{
    __m128 v = _mm_set_ss(x);
    v = _mm_and_ps(v, _mm_cmpord_ss(v, v));
    return _mm_min_ss(_mm_max_ss(v, _mm_set_ss(-1.0f)), _mm_set_ss(1.0f));
}

// The two integer rules differ on purpose: the 16- and 32-bit types round to
// nearest with ties to even (SSE conversion under the default MXCSR), the
// 24-bit types truncate toward zero. SSE keeps the product in exactly single
// or double precision, which x87 would not.
inline std::uint32_t roundedInt16(__m128 x)
{
    return static_cast<std::uint32_t>(_mm_cvtss_si32(_mm_mul_ss(x, _mm_set_ss(32767.0f))));
}

inline std::uint32_t truncatedInt24(__m128 x)
{
    const __m128d wide = _mm_cvtss_sd(_mm_setzero_pd(), x);
    return static_cast<std::uint32_t>(_mm_cvttsd_si32(_mm_mul_sd(wide, _mm_set_sd(8388607.0))));
}

inline std::uint32_t roundedInt32(__m128 x)
{
    const __m128d wide = _mm_cvtss_sd(_mm_setzero_pd(), x);
    return static_cast<std::uint32_t>(_mm_cvtsd_si32(_mm_mul_sd(wide, _mm_set_sd(2147483647.0))));
}

inline std::uint32_t float32Bits(__m128 x)
{
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(x)));
}

// A 24-bit driver sample: the low three bytes of the two's complement value,
// least significant first (x86 is little-endian), back to back with no padding.
struct __attribute__((packed)) PackedInt24 {
    std::uint16_t low;
    std::uint8_t high;
};
static_assert(sizeof(PackedInt24) == 3, "a 24-bit sample has no padding");

// Each sample in one store of its width rather than byte by byte (the 24-bit
// one in a 16-bit and an 8-bit store: x86 has no 3-byte store). A driver's
// buffer is an array of its type's samples, so it is aligned for them. The
// 16-bit type keeps the low half of the value.
inline void storeSample(std::uint16_t* out, std::uint32_t value) { *out = static_cast<std::uint16_t>(value); }
inline void storeSample(std::uint32_t* out, std::uint32_t value) { *out = value; }
inline void storeSample(PackedInt24* out, std::uint32_t value)
{
    out->low = static_cast<std::uint16_t>(value);
    out->high = static_cast<std::uint8_t>(value >> 16);
}

// The gate is taken by value: the pointer it holds then sits in a register,
// where the stores into the driver buffer cannot alias it, and only the flag
// itself is read again for every sample. Walking by pointers rather than by
// an index leaves the i686 enough registers to keep it there.
template <class Stored, std::uint32_t (*toDriverSample)(__m128), class Gate>
void convertLoop(const float* source, void* destination, std::int32_t frames, const Gate gate)
{
    Stored* out = static_cast<Stored*>(destination);
    for (const float* const end = source + frames; source < end; ++source, ++out) {
        const std::uint32_t value = toDriverSample(limitSample(*source));
        if (!gate())
            return;
        storeSample(out, value);
    }
}

// The host's gate: processingEnabled, read anew before every stored sample.
struct ProcessingGate {
    const std::atomic<bool>* enabled;
    bool operator()() const { return enabled->load(std::memory_order_acquire); }
};

// Converts `frames` samples into a driver buffer half. Returns false, having
// written nothing, for every type other than the five. `gate()` is asked
// before every stored sample.
template <class Gate>
bool convertSamples(ASIOSampleType type, const float* source, void* destination, std::int32_t frames, const Gate& gate)
{
    switch (type) {
    case ASIOSTInt16LSB:
        convertLoop<std::uint16_t, roundedInt16>(source, destination, frames, gate);
        return true;
    case ASIOSTInt24LSB:
        convertLoop<PackedInt24, truncatedInt24>(source, destination, frames, gate);
        return true;
    case ASIOSTInt32LSB:
        convertLoop<std::uint32_t, roundedInt32>(source, destination, frames, gate);
        return true;
    case ASIOSTFloat32LSB:
        convertLoop<std::uint32_t, float32Bits>(source, destination, frames, gate);
        return true;
    case ASIOSTInt32LSB24:
        convertLoop<std::uint32_t, truncatedInt24>(source, destination, frames, gate);
        return true;
    default:
        return false;
    }
}
