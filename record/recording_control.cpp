#include "record/recording_control.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <emmintrin.h>
#include <system_error>
#include <thread>

#include "app/host_context.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long the writer sleeps when it finds the FIFO empty: a few kilobytes
// of sound at most, written in one go at the next look.
constexpr auto kWriterPollInterval = std::chrono::milliseconds(10);
// How often the header gets the sizes of what reached the file, so that a
// crash leaves a file that reads.
constexpr auto kSizesInterval = std::chrono::milliseconds(500);

void writeRecordedBytes(WaveWriter& writer, RecordMode format, const RecordingBytes& waiting)
{
    // The FIFO holds whole frames of one format, and a piece ends on a frame
    // because its capacity is a multiple of the frame size.
    if (format == RecordMode::int16)
        writer.writeInt16Frames(reinterpret_cast<const std::int16_t*>(waiting.bytes), waiting.count / 4);
    else
        writer.writeFloatFrames(reinterpret_cast<const float*>(waiting.bytes), waiting.count / 8);
}

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One call that may reach the disk, timed for the main thread's watch.
template <class Call>
void timedOutputCall(RecordingWriterThread& thread, Call call)
{
    thread.callSince.store(std::max<std::int64_t>(steadyNanoseconds(), 1), std::memory_order_relaxed);
    call();
    thread.callSince.store(0, std::memory_order_relaxed);
}

void keepSizesWhenDue(RecordingWriterThread& thread, WaveWriter& writer, Clock::time_point& due)
{
    const Clock::time_point now = Clock::now();
    if (now < due)
        return;
    timedOutputCall(thread, [&] { writer.keepSizesUpToDate(); });
    due = now + kSizesInterval;
}

void runRecordingWriter(HostContext& host, RecordMode format)
{
    RecordingWriterThread& thread = host.recordWriter;
    WaveWriter& writer = host.waveWriter;
    Clock::time_point sizesDue = Clock::now() + kSizesInterval;
    for (;;) {
        // Read before the drain: the stop is requested only after the last
        // block entered, so the drain that follows it takes everything.
        const bool stopping = thread.stopRequested.load(std::memory_order_acquire);
        for (RecordingBytes waiting = peekRecordingBytes(host.recordFifo); waiting.count > 0;
             waiting = peekRecordingBytes(host.recordFifo)) {
            timedOutputCall(thread, [&] { writeRecordedBytes(writer, format, waiting); });
            releaseRecordingBytes(host.recordFifo, waiting.count);
            keepSizesWhenDue(thread, writer, sizesDue);
        }
        if (stopping)
            break;
        keepSizesWhenDue(thread, writer, sizesDue);
        std::this_thread::sleep_for(kWriterPollInterval);
    }
    timedOutputCall(thread, [&] { thread.result = writer.close(); });
    thread.finished.store(true, std::memory_order_release);
}

}  // namespace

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
    const RecordMode mode = host.recordMode.load(std::memory_order_seq_cst);
    if (mode == RecordMode::int16) {
        std::int16_t* out = host.record16Buffer;
        for (std::int32_t j = 0; j < frames; ++j) {
            out[2 * j] = recordedInt16(left[j]);
            out[2 * j + 1] = recordedInt16(right[j]);
        }
        pushRecordingBytes(host.recordFifo, out, static_cast<std::uint32_t>(frames) * 4);
    } else if (mode == RecordMode::float32) {
        float* out = host.recordFloatBuffer;
        for (std::int32_t j = 0; j < frames; ++j) {
            out[2 * j] = left[j];
            out[2 * j + 1] = right[j];
        }
        pushRecordingBytes(host.recordFifo, out, static_cast<std::uint32_t>(frames) * 8);
    }
    host.recordTapRunning.store(false, std::memory_order_release);
}

bool beginRecordingWrites(HostContext& host, RecordMode mode)
{
    RecordingWriterThread& writer = host.recordWriter;
    if (writer.thread.joinable())
        return false;
    // No tap touches the FIFO while recordMode is off, and no writer thread
    // runs.
    resetRecordingFifo(host.recordFifo);
    writer.stopRequested.store(false, std::memory_order_relaxed);
    writer.finished.store(false, std::memory_order_relaxed);
    writer.result = WaveResult::ok;
    try {
        writer.thread = std::thread(runRecordingWriter, std::ref(host), mode);
    } catch (const std::system_error&) {
        return false;
    }
    // Only now may the driver's thread hand over blocks.
    host.recordMode.store(mode, std::memory_order_seq_cst);
    return true;
}

void stopRecordingWrites(HostContext& host)
{
    host.recordMode.store(RecordMode::off, std::memory_order_seq_cst);
    while (host.recordTapRunning.load(std::memory_order_seq_cst)) std::this_thread::yield();
    host.recordWriter.stopRequested.store(true, std::memory_order_release);
}

std::optional<WaveResult> collectRecordingWriter(HostContext& host)
{
    RecordingWriterThread& writer = host.recordWriter;
    if (!writer.thread.joinable())
        return host.waveWriter.close();
    if (!writer.finished.load(std::memory_order_acquire))
        return std::nullopt;
    // Its last store is done: the join returns as the thread ends.
    writer.thread.join();
    return writer.result;
}

std::optional<WaveResult> waitForRecordingWriter(HostContext& host, std::uint32_t timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const RecordingWriterThread& writer = host.recordWriter;
    while (writer.thread.joinable() && !writer.finished.load(std::memory_order_acquire) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return collectRecordingWriter(host);
}

std::optional<WaveResult> endRecordingWrites(HostContext& host, std::uint32_t timeoutMs)
{
    stopRecordingWrites(host);
    return waitForRecordingWriter(host, timeoutMs);
}

bool recordingWriterRuns(const RecordingWriterThread& writer) { return writer.thread.joinable(); }

std::uint32_t recordingWriterStuckMs(const RecordingWriterThread& writer)
{
    const std::int64_t since = writer.callSince.load(std::memory_order_relaxed);
    if (since == 0)
        return 0;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(steadyNanoseconds() - since, 0) / 1000000);
}

bool recordingFellBehind(const HostContext& host) { return host.recordFifo.overflowed.load(std::memory_order_acquire); }

std::int32_t recordingSampleRate(const HostContext& host)
{
    if (host.sampleRateInt > 0)
        return host.sampleRateInt;
    return static_cast<std::int32_t>(std::lround(host.sampleRate));
}
