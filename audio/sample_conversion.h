// The plug-in's floats into the five ASIO sample types the host writes. Each
// sample is limited to [-1, 1], converted, and stored only while the gate
// still says the driver may be written, so a cleared processingEnabled stops
// the writing within one sample.
#pragma once

#include <cstdint>
#include <emmintrin.h>

#include "interfaces/asio.h"

// Limits to [-1, 1]. A NaN becomes 0, so a plug-in's NaN reaches the driver
// as silence rather than as a full-scale value.
inline __m128 limitSample(float x) {
    __m128 v = _mm_set_ss(x);
    v = _mm_and_ps(v, _mm_cmpord_ss(v, v));
    return _mm_min_ss(_mm_max_ss(v, _mm_set_ss(-1.0f)), _mm_set_ss(1.0f));
}

// The two integer rules differ on purpose: the 16- and 32-bit types round to
// nearest with ties to even (SSE conversion under the default MXCSR), the
// 24-bit types truncate toward zero. SSE keeps the product in exactly single
// or double precision, which x87 would not.
inline std::uint32_t roundedInt16(__m128 x) {
    return static_cast<std::uint32_t>(_mm_cvtss_si32(_mm_mul_ss(x, _mm_set_ss(32767.0f))));
}

inline std::uint32_t truncatedInt24(__m128 x) {
    const __m128d wide = _mm_cvtss_sd(_mm_setzero_pd(), x);
    return static_cast<std::uint32_t>(_mm_cvttsd_si32(_mm_mul_sd(wide, _mm_set_sd(8388607.0))));
}

inline std::uint32_t roundedInt32(__m128 x) {
    const __m128d wide = _mm_cvtss_sd(_mm_setzero_pd(), x);
    return static_cast<std::uint32_t>(_mm_cvtsd_si32(_mm_mul_sd(wide, _mm_set_sd(2147483647.0))));
}

inline std::uint32_t float32Bits(__m128 x) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(x))); }

// The low Bytes bytes of the two's complement value, least significant first.
template <int Bytes>
inline void storeLittleEndian(unsigned char* out, std::uint32_t value) {
    for (int b = 0; b < Bytes; ++b) out[b] = static_cast<unsigned char>(value >> (8 * b));
}

template <int Bytes, std::uint32_t (*toDriverSample)(__m128), class Gate>
void convertLoop(const float* source, void* destination, std::int32_t frames, const Gate& mayWrite) {
    auto* out = static_cast<unsigned char*>(destination);
    for (std::int32_t i = 0; i < frames; ++i, out += Bytes) {
        const std::uint32_t value = toDriverSample(limitSample(source[i]));
        if (!mayWrite()) return;
        storeLittleEndian<Bytes>(out, value);
    }
}

// Converts `frames` samples into a driver buffer half. Returns false, having
// written nothing, for every type other than the five. `mayWrite()` is asked
// before every stored sample.
template <class Gate>
bool convertSamples(ASIOSampleType type, const float* source, void* destination, std::int32_t frames,
                    const Gate& mayWrite) {
    switch (type) {
    case ASIOSTInt16LSB: convertLoop<2, roundedInt16>(source, destination, frames, mayWrite); return true;
    case ASIOSTInt24LSB: convertLoop<3, truncatedInt24>(source, destination, frames, mayWrite); return true;
    case ASIOSTInt32LSB: convertLoop<4, roundedInt32>(source, destination, frames, mayWrite); return true;
    case ASIOSTFloat32LSB: convertLoop<4, float32Bits>(source, destination, frames, mayWrite); return true;
    case ASIOSTInt32LSB24: convertLoop<4, truncatedInt24>(source, destination, frames, mayWrite); return true;
    default: return false;
    }
}
