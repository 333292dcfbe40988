// The plug-in's floats into the five ASIO sample types the host writes. Each
// sample is limited to [-1, 1], converted, and stored only while the gate
// still says the driver may be written, so a cleared processingEnabled stops
// the writing before the next store. Four samples are converted at a time
// with SSE2, which both builds require; one sample at a time is the same
// arithmetic in lane 0 alone, so the two paths cannot differ in a bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "interfaces/asio.h"

// Limits each lane to [-1, 1]. A NaN becomes 0, so a plug-in's NaN reaches
// the driver as silence rather than as a full-scale value.
inline __m128 limitSamples(__m128 v)
{
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

// The two integer rules differ on purpose: the 16- and 32-bit types round to
// nearest with ties to even (SSE conversion under the default MXCSR), the
// 24-bit types truncate toward zero. SSE keeps the product in exactly single
// or double precision, which x87 would not. Each gives one 32-bit value per
// lane.
inline __m128i roundedInt16(__m128 x) { return _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(32767.0f))); }

// A float times 2^31 - 1 needs more than a float's 24 bits to keep the value
// the rules ask for, and SSE2 multiplies doubles two at a time: the four
// lanes go through two double halves.
template <bool kRounded>
inline __m128i inDoublePrecision(__m128 x, double scale)
{
    const __m128d factor = _mm_set1_pd(scale);
    const __m128d low = _mm_mul_pd(_mm_cvtps_pd(x), factor);
    const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), factor);
    if (kRounded)
        return _mm_unpacklo_epi64(_mm_cvtpd_epi32(low), _mm_cvtpd_epi32(high));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

inline __m128i truncatedInt24(__m128 x) { return inDoublePrecision<false>(x, 8388607.0); }
inline __m128i roundedInt32(__m128 x) { return inDoublePrecision<true>(x, 2147483647.0); }
inline __m128i float32Bits(__m128 x) { return _mm_castps_si128(x); }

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

// A group's four values in as few stores as its bytes allow, each on an
// address aligned for it (see kGroupAlignment). The 16-bit values fit as they
// are, so the saturating pack changes none.
inline void storeGroup(std::uint16_t* out, __m128i values)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(values, values));
}
inline void storeGroup(std::uint32_t* out, __m128i values) { _mm_store_si128(reinterpret_cast<__m128i*>(out), values); }
// The four 24-bit values packed into twelve bytes with SSE2 shifts (the byte
// shuffle would need SSSE3): each 64-bit half becomes a | b << 24, six bytes,
// and the high half is moved down beside the low one; stored as 8 bytes and 4.
inline void storeGroup(PackedInt24* out, __m128i values)
{
    const __m128i low24 = _mm_and_si128(values, _mm_set1_epi32(0x00FFFFFF));
    const __m128i lowLanes = _mm_set_epi32(0, -1, 0, -1);
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(low24, lowLanes), _mm_srli_epi64(_mm_andnot_si128(lowLanes, low24), 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_or_si128(pairs, _mm_slli_si128(_mm_srli_si128(pairs, 8), 6)));
    const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(pairs, 10));
    std::memcpy(reinterpret_cast<unsigned char*>(out) + 8, &last, sizeof last);
}

// The address a group's store starts on: its width, up to 16 bytes. The
// 24-bit group's 8-byte store cannot stay 8-byte aligned from one group to
// the next, so it asks only for 4; an x86 store that stays within a cache
// line costs the same as an aligned one, and one 12-byte group in sixteen
// has its 8-byte store cross a line.
template <class Stored>
constexpr std::uintptr_t kGroupAlignment = sizeof(Stored) == 3 ? 4 : 4 * sizeof(Stored);

// One sample through the group's arithmetic in lane 0; the gate is asked
// before it is stored. False once the gate said no.
template <class Stored, __m128i (*toDriverSamples)(__m128), class Gate>
inline bool convertOne(const float* source, Stored* out, const Gate& gate)
{
    const __m128i value = toDriverSamples(limitSamples(_mm_load_ss(source)));
    if (!gate())
        return false;
    storeSample(out, static_cast<std::uint32_t>(_mm_cvtsi128_si32(value)));
    return true;
}

// The gate is taken by value: the pointer it holds then sits in a register,
// where the stores into the driver buffer cannot alias it, and only the flag
// itself is read again for every sample. Walking by pointers rather than by
// an index leaves the i686 enough registers to keep it there.
//
// The samples before the first aligned group (up to three), those after the
// last whole group (up to three) and the whole of a half that is off its
// samples' own alignment (it never reaches a group's) go one at a time. A
// group asks the gate once for each of its samples, as the one-at-a-time loop
// does, and is stored only if all four readings said yes; the first no ends
// the conversion with nothing of its group stored. That is the same stop rule
// as one sample at a time: every stored sample follows a reading of its own
// that said yes, no sample is stored after a reading that said no, and a
// cleared flag is met after as little work as before, since it is read as
// often. What a no within a group changes is only that the samples of the
// group whose readings said yes before it are not stored either: the writing
// stops sooner, never later.
template <class Stored, __m128i (*toDriverSamples)(__m128), class Gate>
void convertLoop(const float* source, void* destination, std::int32_t frames, const Gate gate)
{
    Stored* out = static_cast<Stored*>(destination);
    const float* const end = source + frames;
    for (; source < end && reinterpret_cast<std::uintptr_t>(out) % kGroupAlignment<Stored> != 0; ++source, ++out) {
        if (!convertOne<Stored, toDriverSamples>(source, out, gate))
            return;
    }
    for (const float* const groupsEnd = end - (end - source) % 4; source < groupsEnd; source += 4, out += 4) {
        const __m128i values = toDriverSamples(limitSamples(_mm_loadu_ps(source)));
        if (!gate() || !gate() || !gate() || !gate())
            return;
        storeGroup(out, values);
    }
    for (; source < end; ++source, ++out) {
        if (!convertOne<Stored, toDriverSamples>(source, out, gate))
            return;
    }
}

// The host's gate: processingEnabled, read anew for every stored sample.
struct ProcessingGate {
    const std::atomic<bool>* enabled;
    bool operator()() const { return enabled->load(std::memory_order_acquire); }
};

// Converts `frames` samples into a driver buffer half. Returns false, having
// written nothing, for every type other than the five. `gate()` is asked
// once for every sample before it is stored.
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
