#include "record/recording_control.h"

#include <chrono>
#include <cmath>
#include <emmintrin.h>
#include <thread>

std::int16_t recordedInt16(float sample)
{
    __m128 v = _mm_mul_ss(_mm_set_ss(sample), _mm_set_ss(30000.0f));
    v = _mm_and_ps(v, _mm_cmpord_ss(v, v));
    // Holding the range before the conversion gives the same integers as
    // after it, and keeps a huge value from converting to the 0x80000000
    // that SSE returns for anything out of range.
    v = _mm_min_ss(_mm_max_ss(v, _mm_set_ss(-32768.0f)), _mm_set_ss(32767.0f));
    return static_cast<std::int16_t>(_mm_cvtss_si32(v));
}

void recordTap(HostContext& host, const float* left, const float* right, std::int32_t frames)
{
    // Marked busy before the mode is read, and the stop clears the mode
    // before it looks at the mark (both sequentially consistent): either this
    // block sees the cleared mode or the stop sees the mark and waits.
    host.recordTapRunning.store(true, std::memory_order_seq_cst);
    const std::int32_t mode = host.recordMode.load(std::memory_order_seq_cst);
    const auto count = static_cast<std::uint32_t>(frames);
    if (mode == 1) {
        std::int16_t* out = host.record16Buffer;
        for (std::int32_t j = 0; j < frames; ++j) {
            out[2 * j] = recordedInt16(left[j]);
            out[2 * j + 1] = recordedInt16(right[j]);
        }
        host.waveWriter.writeInt16Frames(out, count);
    } else if (mode == 2) {
        float* out = host.recordFloatBuffer;
        for (std::int32_t j = 0; j < frames; ++j) {
            out[2 * j] = left[j];
            out[2 * j + 1] = right[j];
        }
        host.waveWriter.writeFloatFrames(out, count);
    }
    host.recordTapRunning.store(false, std::memory_order_release);
}

WaveResult endRecordingWrites(HostContext& host)
{
    host.recordMode.store(0, std::memory_order_seq_cst);
    while (host.recordTapRunning.load(std::memory_order_seq_cst))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return host.waveWriter.close();
}

std::int32_t recordingSampleRate(const HostContext& host)
{
    if (host.sampleRateInt > 0)
        return host.sampleRateInt;
    return static_cast<std::int32_t>(std::lround(host.sampleRate));
}
