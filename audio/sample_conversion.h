// The plug-in's floats into the five ASIO sample types the host writes. Each
// sample is limited to [-1, 1], converted, and stored only while the gate
// still says the driver may be written, so a cleared processingEnabled stops
// the writing before the next store. Four samples are converted at a time,
// with AVX where the processor and the system have it (asked once before
// main) and with SSE2, which both builds require, otherwise; one sample at a
// time is the same arithmetic in lane 0 alone, so no two paths of one
// instruction set can differ in a bit, and the tests hold both sets to the
// same rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "interfaces/asio.h"

// Limits each lane to [-1, 1]. A NaN becomes 0, so a plug-in's NaN reaches
// the driver as silence rather than as a full-scale value.
inline __m128 limitSamples(__m128 v)
{
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

// The same limits with a NaN left as it is (MAXPS and MINPS give their second
// operand when one is NaN). For the packed 24-bit type only: its conversion
// turns a NaN into 0x80000000, whose three stored bytes are those of 0, so
// the NaN still reaches the driver as silence, two instructions sooner.
inline __m128 limitSamplesKeepingNaN(__m128 v)
{
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_set1_ps(-1.0f), v));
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

// AVX converts the four lanes to doubles and back in one instruction each.
#define LUMBRA_AVX __attribute__((target("avx")))

template <bool kRounded>
LUMBRA_AVX inline __m128i inDoublePrecisionAvx(__m128 x, double scale)
{
    const __m256d product = _mm256_mul_pd(_mm256_cvtps_pd(x), _mm256_set1_pd(scale));
    return kRounded ? _mm256_cvtpd_epi32(product) : _mm256_cvttpd_epi32(product);
}

LUMBRA_AVX inline __m128i truncatedInt24Avx(__m128 x) { return inDoublePrecisionAvx<false>(x, 8388607.0); }
LUMBRA_AVX inline __m128i roundedInt32Avx(__m128 x) { return inDoublePrecisionAvx<true>(x, 2147483647.0); }

// Float32LSB, whose whole rule is the limits, takes two groups in one
// 256-bit register: the same four instructions on eight lanes.
LUMBRA_AVX inline void limitTwoGroupsAvx(const float* source, __m128i& first, __m128i& second)
{
    __m256 v = _mm256_loadu_ps(source);
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
    first = _mm_castps_si128(_mm256_castps256_ps128(v));
    second = _mm_castps_si128(_mm256_extractf128_ps(v, 1));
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
// With AVX the twelve bytes are one byte shuffle (SSSE3, which every AVX
// processor has), stored as two 8-byte stores that overlap by four: bytes 0-7
// and 4-11 of the group, both from the one shuffled register.
LUMBRA_AVX inline void storeGroupShuffled(PackedInt24* out, __m128i values)
{
    const __m128i firstAndLast =
        _mm_shuffle_epi8(values, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 5, 6, 8, 9, 10, 12, 13, 14));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), firstAndLast);
    _mm_storeh_pi(reinterpret_cast<__m64*>(reinterpret_cast<unsigned char*>(out) + 4), _mm_castsi128_ps(firstAndLast));
}

// The address a group's store starts on: its width, up to 16 bytes. The
// 24-bit group's 8-byte store cannot stay 8-byte aligned from one group to
// the next, so it asks only for 4; an x86 store that stays within a cache
// line costs the same as an aligned one, and one 12-byte group in sixteen
// has its 8-byte store cross a line.
template <class Stored>
constexpr std::uintptr_t kGroupAlignment = sizeof(Stored) == 3 ? 4 : 4 * sizeof(Stored);

// True when the processor has AVX and the system saves its registers; set
// once before main, so the driver's thread only reads it.
extern const bool kProcessorHasAvx;

// The host's gate: processingEnabled, read anew for every stored sample.
struct ProcessingGate {
    const std::atomic<bool>* enabled;
    bool operator()() const { return enabled->load(std::memory_order_acquire); }
};

// A group's four readings of the gate, each its own load. Any gate can be
// asked so, one reading after the other.
template <class Gate>
inline bool readsYesFourTimes(const Gate& gate)
{
    return gate() && gate() && gate() && gate();
}
// The host's flag is read as its byte: four loads ANDed together, one test
// and one branch. Written in C++, GCC turns each atomic load into 0 or 1 on
// its own (a test and a set each, and byte registers spilled to the stack on
// the i686), or keeps four branches, which take half a group's time on a
// processor that runs two branches a cycle; the gated Float32LSB conversion
// ran 1150 ns a block of 4096 in the i686 build that way, 940 ns with this.
// The byte is the flag itself: a std::atomic<bool> holds only its bool, which
// a character type may read. An x86 load is an acquire load, and the memory
// clobber keeps the compiler from moving the group's store above the asm.
inline bool readsYesFourTimes(const ProcessingGate& gate)
{
    static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free,
                  "the flag is one byte, read in one load");
    const auto* flag = reinterpret_cast<const unsigned char*>(gate.enabled);
    unsigned int readings;
    bool yes;
    asm volatile("movzbl %2, %0\n\tandb %2, %b0\n\tandb %2, %b0\n\tandb %2, %b0"
                 : "=&q"(readings), "=@ccnz"(yes)
                 : "m"(*flag)
                 : "memory");
    return yes;
}

// One sample through the group's arithmetic in lane 0; the gate is asked
// before it is stored. False once the gate said no.
template <class Stored, __m128i (*toDriverSamples)(__m128), class Gate>
inline bool convertOne(const float* source, Stored* out, const Gate& gate)
{
    const __m128i value = toDriverSamples(_mm_load_ss(source));
    if (!gate())
        return false;
    storeSample(out, static_cast<std::uint32_t>(_mm_cvtsi128_si32(value)));
    return true;
}

// Two groups' values, each group converted on its own.
template <__m128i (*toDriverSamples)(__m128)>
inline void convertTwoGroups(const float* source, __m128i& first, __m128i& second)
{
    first = toDriverSamples(_mm_loadu_ps(source));
    second = toDriverSamples(_mm_loadu_ps(source + 4));
}

// The gate is taken by value: the pointer it holds then sits in a register,
// where the stores into the driver buffer cannot alias it, and only the flag
// itself is read again for every sample.
//
// The samples before the first aligned group (up to three), those after the
// last whole group (up to three) and the whole of a half that is off its
// samples' own alignment (it never reaches a group's) go one at a time. A
// group asks the gate once for each of its samples, as the one-at-a-time loop
// does, and is stored only if all four readings said yes; a no ends the
// conversion with nothing of its group stored. That is the same stop rule as
// one sample at a time: every stored sample follows a reading of its own that
// said yes, no sample is stored after a reading that said no, and a cleared
// flag is met after as little work as before, since it is read as often.
// What a no within a group changes is only that the samples of the group
// whose readings said yes before it are not stored either: the writing stops
// sooner, never later.
//
// Two groups are converted before the first one's readings, each still
// stored only after its own four: a loop of one group took up to 1.6 times
// as long with nothing changed but where the linker put it (on the AMD Zen 5
// this was measured on), one of two groups kept its time wherever it went.
// `convertTwo` makes the two groups' values (Float32LSB's AVX steps do both
// in one register).
template <class Stored, __m128i (*toDriverSamples)(__m128), void (*storeFour)(Stored*, __m128i), class Gate,
          void (*convertTwo)(const float*, __m128i&, __m128i&) = convertTwoGroups<toDriverSamples>>
inline void convertLoop(const float* source, void* destination, std::int32_t frames, const Gate gate)
{
    Stored* out = static_cast<Stored*>(destination);
    const float* const end = source + frames;
    for (; source < end && reinterpret_cast<std::uintptr_t>(out) % kGroupAlignment<Stored> != 0; ++source, ++out) {
        if (!convertOne<Stored, toDriverSamples>(source, out, gate))
            return;
    }
    const float* const pairsEnd = source + (end - source) / 8 * 8;
    for (; source < pairsEnd; source += 8, out += 8) {
        __m128i first, second;
        convertTwo(source, first, second);
        if (!readsYesFourTimes(gate))
            return;
        storeFour(out, first);
        if (!readsYesFourTimes(gate))
            return;
        storeFour(out + 4, second);
    }
    if (end - source >= 4) {
        const __m128i last = toDriverSamples(_mm_loadu_ps(source));
        if (!readsYesFourTimes(gate))
            return;
        storeFour(out, last);
        source += 4;
        out += 4;
    }
    for (; source < end; ++source, ++out) {
        if (!convertOne<Stored, toDriverSamples>(source, out, gate))
            return;
    }
}

// Each type's rule, the limits included, for one instruction set's steps.
template <__m128i (*convert)(__m128)>
inline __m128i limitedThen(__m128 x)
{
    return convert(limitSamples(x));
}
template <__m128i (*convert)(__m128)>
inline __m128i limitedKeepingNaNThen(__m128 x)
{
    return convert(limitSamplesKeepingNaN(x));
}

// One type's loop with AVX, a function of its own with everything inlined
// into it: the steps it shares with SSE2 then come out in the AVX encoding
// too (mixing the two encodings costs a transition on some processors), and
// only the loops that use the 256-bit registers pay for aligning the stack
// to 32 bytes, which takes a register the i686 needs for the loop.
template <class Stored, __m128i (*toDriverSamples)(__m128), void (*storeFour)(Stored*, __m128i),
          void (*convertTwo)(const float*, __m128i&, __m128i&), class Gate>
LUMBRA_AVX __attribute__((flatten, noinline)) void convertLoopAvx(const float* source, void* destination,
                                                                  std::int32_t frames, const Gate gate)
{
    convertLoop<Stored, toDriverSamples, storeFour, Gate, convertTwo>(source, destination, frames, gate);
}

struct Sse2Steps {
    static constexpr auto int24 = truncatedInt24;
    static constexpr auto int32 = roundedInt32;
    static constexpr void (*storePacked)(PackedInt24*, __m128i) = storeGroup;
    static constexpr auto float32Pair = convertTwoGroups<limitedThen<float32Bits>>;
    template <class Stored, __m128i (*toDriverSamples)(__m128), void (*storeFour)(Stored*, __m128i),
              void (*convertTwo)(const float*, __m128i&, __m128i&) = convertTwoGroups<toDriverSamples>, class Gate>
    static void loop(const float* source, void* destination, std::int32_t frames, const Gate& gate)
    {
        convertLoop<Stored, toDriverSamples, storeFour, Gate, convertTwo>(source, destination, frames, gate);
    }
};
struct AvxSteps {
    static constexpr auto int24 = truncatedInt24Avx;
    static constexpr auto int32 = roundedInt32Avx;
    static constexpr auto storePacked = storeGroupShuffled;
    static constexpr auto float32Pair = limitTwoGroupsAvx;
    template <class Stored, __m128i (*toDriverSamples)(__m128), void (*storeFour)(Stored*, __m128i),
              void (*convertTwo)(const float*, __m128i&, __m128i&) = convertTwoGroups<toDriverSamples>, class Gate>
    static void loop(const float* source, void* destination, std::int32_t frames, const Gate& gate)
    {
        convertLoopAvx<Stored, toDriverSamples, storeFour, convertTwo>(source, destination, frames, gate);
    }
};

template <class Steps, class Gate>
inline bool convertByType(ASIOSampleType type, const float* source, void* destination, std::int32_t frames,
                          const Gate& gate)
{
    constexpr void (*storeInt16)(std::uint16_t*, __m128i) = storeGroup;
    constexpr void (*storeInt32)(std::uint32_t*, __m128i) = storeGroup;
    switch (type) {
    case ASIOSTInt16LSB:
        Steps::template loop<std::uint16_t, limitedThen<roundedInt16>, storeInt16>(source, destination, frames, gate);
        return true;
    case ASIOSTInt24LSB:
        Steps::template loop<PackedInt24, limitedKeepingNaNThen<Steps::int24>, Steps::storePacked>(
            source, destination, frames, gate);
        return true;
    case ASIOSTInt32LSB:
        Steps::template loop<std::uint32_t, limitedThen<Steps::int32>, storeInt32>(source, destination, frames, gate);
        return true;
    case ASIOSTFloat32LSB:
        Steps::template loop<std::uint32_t, limitedThen<float32Bits>, storeInt32, Steps::float32Pair>(
            source, destination, frames, gate);
        return true;
    case ASIOSTInt32LSB24:
        Steps::template loop<std::uint32_t, limitedThen<Steps::int24>, storeInt32>(source, destination, frames, gate);
        return true;
    default:
        return false;
    }
}

// The two paths by name, so that the tests run each; the host calls
// convertSamples.
template <class Gate>
bool convertSamplesSse2(ASIOSampleType type, const float* source, void* destination, std::int32_t frames,
                        const Gate& gate)
{
    return convertByType<Sse2Steps>(type, source, destination, frames, gate);
}
template <class Gate>
bool convertSamplesAvx(ASIOSampleType type, const float* source, void* destination, std::int32_t frames,
                       const Gate& gate)
{
    return convertByType<AvxSteps>(type, source, destination, frames, gate);
}

// Converts `frames` samples into a driver buffer half. Returns false, having
// written nothing, for every type other than the five. `gate()` is asked
// once for every sample before it is stored.
template <class Gate>
bool convertSamples(ASIOSampleType type, const float* source, void* destination, std::int32_t frames, const Gate& gate)
{
    return kProcessorHasAvx ? convertSamplesAvx(type, source, destination, frames, gate)
                            : convertSamplesSse2(type, source, destination, frames, gate);
}
