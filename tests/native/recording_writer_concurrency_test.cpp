// The recording's hand-offs under ThreadSanitizer: the tap on one thread, the
// writer thread taking its blocks to the output and finishing the file, the
// stop racing the last blocks, and the main thread collecting the thread; an
// output that stalls like a slow disk, or does not answer; a FIFO that the
// disk lets fill up. Every block carries its own number in its samples, so a lost, a
// doubled or a reordered block shows in the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "record/recording_control.h"
#include "stalling_disk/stalling_wave_output.h"
#include "tests/native/memory_wave_output.h"
#include "tests/native/recording_memory.h"
#include "tests/support/result_printers.h"

namespace {

struct Format {
    RecordMode mode;
    std::uint16_t bits;
    std::size_t header;
    std::size_t frameBytes;
};
const Format kFormats[] = {{RecordMode::int16, 16, 56, 4}, {RecordMode::float32, 32, 58, 8}};

// Block b's samples: b on the left, -b on the right (as 16-bit values too).
struct NumberedBlocks {
    explicit NumberedBlocks(int frames) : left(frames), right(frames) {}

    void tap(HostContext& host, int number, const Format& format)
    {
        const float value = format.mode == RecordMode::int16 ? number / 30000.0f : static_cast<float>(number);
        std::fill(left.begin(), left.end(), value);
        std::fill(right.begin(), right.end(), -value);
        recordTap(host, left.data(), right.data(), static_cast<std::int32_t>(left.size()));
    }

    std::vector<float> left, right;
};

// The sample at `index` of the file's data, as the number it carries.
long sampleAt(const MemoryWaveOutput& file, const Format& format, std::size_t index)
{
    const std::size_t offset = format.header + index * format.frameBytes / 2;
    if (format.mode == RecordMode::int16)
        return static_cast<std::int16_t>(file.u16At(offset));
    const std::uint32_t bits = file.u32At(offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return static_cast<long>(value);
}

// A finished file that holds blocks 0 to blocks - 1 of `frames` frames, in
// order, and nothing else.
void expectBlocksInOrder(const MemoryWaveOutput& file, const Format& format, int frames, std::size_t blocks)
{
    ASSERT_TRUE(file.finished);
    EXPECT_EQ(file.writesAfterEnd, 0);
    const std::size_t data = blocks * frames * format.frameBytes;
    ASSERT_EQ(file.bytes.size(), format.header + data);
    EXPECT_EQ(file.u32At(4), format.header - 8 + data);
    EXPECT_EQ(file.u32At(format.header - 4), data) << "data size";
    EXPECT_EQ(file.u32At(format.header - 12), blocks * frames) << "fact value";
    for (std::size_t block = 0; block < blocks; ++block) {
        for (const int frame : {0, frames - 1}) {
            const std::size_t index = 2 * (block * frames + frame);
            ASSERT_EQ(sampleAt(file, format, index), static_cast<long>(block)) << "left of block " << block;
            ASSERT_EQ(sampleAt(file, format, index + 1), -static_cast<long>(block)) << "right of block " << block;
        }
    }
}

std::size_t blocksEntered(const HostContext& host, const Format& format, int frames)
{
    return host.recordFifo.written.load() / (frames * format.frameBytes);
}

// Polls until the condition holds, for at most the writer's test bound.
template <class Condition>
bool waitUntilTrue(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestWriterWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A take into memory through an output whose writes wait while the disk is
// held, as it is from the first block on.
struct TakeOnAHeldDisk {
    void start(const Format& format)
    {
        ASSERT_TRUE(memory.allocated);
        stalling.inner = file.output();
        stalling.stallEvery = 0;
        ASSERT_EQ(host.waveWriter.openOn(stalling.output(), 48000, format.bits, 2), WaveResult::ok);
        stalling.held = true;  // after the header: no block has been handed over yet
        ASSERT_TRUE(beginRecordingWrites(host, format.mode));
    }

    HostContext host;
    MemoryWaveOutput file;
    StallingWaveOutput stalling;
    RecordingMemory memory{host};  // last: it ends the take before the rest goes
};

TEST(RecordingFifo, CarriesEveryByteInOrderAcrossTheWrap)
{
    std::vector<unsigned char> storage(4096);
    RecordingFifo fifo;
    fifo.bytes = storage.data();
    fifo.capacity = 4096;
    constexpr std::uint32_t kTotal = 1 << 20;
    std::thread producer([&] {
        unsigned char chunk[600];
        for (std::uint32_t sent = 0; sent < kTotal;) {
            const std::uint32_t count = std::min<std::uint32_t>(8 + sent % 592, kTotal - sent);
            // Wait for room, so that nothing overflows: this pins the wrap.
            while (fifo.capacity - (fifo.written.load() - fifo.taken.load()) < count) std::this_thread::yield();
            for (std::uint32_t i = 0; i < count; ++i) chunk[i] = static_cast<unsigned char>((sent + i) * 7);
            ASSERT_TRUE(pushRecordingBytes(fifo, chunk, count));
            sent += count;
        }
    });
    std::uint32_t received = 0;
    while (received < kTotal) {
        const RecordingBytes waiting = peekRecordingBytes(fifo);
        for (std::uint32_t i = 0; i < waiting.count; ++i)
            ASSERT_EQ(waiting.bytes[i], static_cast<unsigned char>((received + i) * 7)) << "byte " << received + i;
        releaseRecordingBytes(fifo, waiting.count);
        received += waiting.count;
    }
    producer.join();
    EXPECT_FALSE(fifo.overflowed.load());
}

TEST(RecordingFifo, ABlockThatDoesNotFitIsRefusedAndSoIsEveryLaterOne)
{
    std::vector<unsigned char> storage(64);
    RecordingFifo fifo;
    fifo.bytes = storage.data();
    fifo.capacity = 64;
    const unsigned char block[24] = {1};
    EXPECT_TRUE(pushRecordingBytes(fifo, block, 24));
    EXPECT_TRUE(pushRecordingBytes(fifo, block, 24));
    EXPECT_FALSE(pushRecordingBytes(fifo, block, 24)) << "only 16 bytes free";
    EXPECT_TRUE(fifo.overflowed.load());
    releaseRecordingBytes(fifo, peekRecordingBytes(fifo).count);
    EXPECT_FALSE(pushRecordingBytes(fifo, block, 8)) << "nothing after a dropped block";
    EXPECT_EQ(fifo.written.load(), 48u);
    resetRecordingFifo(fifo);
    EXPECT_TRUE(pushRecordingBytes(fifo, block, 24)) << "a new recording starts empty";
}

// The driver's thread taps as fast as it can while the main thread starts
// and stops: every block that entered before the stop is in the file, once
// and in order, and nothing reaches the output after it was finished.
TEST(RecordingWriter, TheStopRacingTheLastBlocksLosesAndDoublesNone)
{
    constexpr int kFrames = 64;
    HostContext host;
    RecordingMemory memory(host);
    ASSERT_TRUE(memory.allocated);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const Format& format = kFormats[round % 2];
        MemoryWaveOutput file;
        ASSERT_EQ(host.waveWriter.openOn(file.output(), 48000, format.bits, 2), WaveResult::ok);
        std::atomic<bool> running{true};
        std::atomic<int> tapped{0};
        NumberedBlocks blocks(kFrames);
        ASSERT_TRUE(beginRecordingWrites(host, format.mode));
        const RecordingFifo& fifo = host.recordFifo;
        std::thread driver([&] {
            while (running.load(std::memory_order_relaxed)) {
                blocks.tap(host, tapped.load(std::memory_order_relaxed), format);
                tapped.fetch_add(1, std::memory_order_relaxed);
                // A disk that keeps up, however loaded the machine: the
                // blocks wait while the FIFO is half full.
                while (running.load(std::memory_order_relaxed) &&
                       fifo.written.load() - fifo.taken.load() > fifo.capacity / 2)
                    std::this_thread::yield();
            }
        });
        while (tapped.load(std::memory_order_relaxed) < round % 7 * 50 + 1) std::this_thread::yield();
        EXPECT_EQ(endRecordingWrites(host, kTestWriterWaitMs), WaveResult::ok);
        const std::size_t entered = blocksEntered(host, format, kFrames);
        const int tappedAtStop = tapped.load(std::memory_order_relaxed);
        while (tapped.load(std::memory_order_relaxed) < tappedAtStop + 10) std::this_thread::yield();
        running = false;
        driver.join();

        EXPECT_FALSE(recordingFellBehind(host));
        EXPECT_GE(entered, static_cast<std::size_t>(round % 7 * 50 + 1));
        EXPECT_EQ(blocksEntered(host, format, kFrames), entered) << "a block entered after the stop";
        ASSERT_NO_FATAL_FAILURE(expectBlocksInOrder(file, format, kFrames, entered));
    }
}

// With no buffer switch running the stop does not wait, and with no
// recording it changes nothing.
TEST(RecordingWriter, TheStopReturnsAtOnceWhenNoBufferSwitchRuns)
{
    HostContext host;
    RecordingMemory memory(host);
    EXPECT_EQ(endRecordingWrites(host, kTestWriterWaitMs), WaveResult::ok) << "no recording";
    MemoryWaveOutput file;
    ASSERT_EQ(host.waveWriter.openOn(file.output(), 48000, 16, 2), WaveResult::ok);
    ASSERT_TRUE(beginRecordingWrites(host, RecordMode::int16));
    EXPECT_EQ(host.recordMode.load(), RecordMode::int16);
    EXPECT_EQ(endRecordingWrites(host, kTestWriterWaitMs), WaveResult::ok);
    EXPECT_EQ(host.recordMode.load(), RecordMode::off);
    EXPECT_TRUE(file.finished);
    EXPECT_FALSE(host.recordWriter.thread.joinable());
}

// An output that stalls now and then while the blocks come at their pace:
// the file is the one written without stalls, byte for byte.
TEST(RecordingWriter, AStallingOutputGetsTheSameFileWithNoFrameLost)
{
    constexpr int kFrames = 512;
    constexpr int kBlocks = 400;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.bits);
        MemoryWaveOutput reference, stalled;
        StallingWaveOutput stalling;
        stalling.inner = stalled.output();
        stalling.stallEvery = 8;
        stalling.stall = std::chrono::milliseconds(20);
        for (MemoryWaveOutput* file : {&reference, &stalled}) {
            HostContext host;
            RecordingMemory memory(host);
            ASSERT_TRUE(memory.allocated);
            const WaveOutput output = file == &stalled ? stalling.output() : reference.output();
            ASSERT_EQ(host.waveWriter.openOn(output, 48000, format.bits, 2), WaveResult::ok);
            ASSERT_TRUE(beginRecordingWrites(host, format.mode));
            NumberedBlocks blocks(kFrames);
            std::thread driver([&] {
                for (int block = 0; block < kBlocks; ++block) {
                    blocks.tap(host, block, format);
                    if (block % 16 == 15)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            driver.join();
            EXPECT_EQ(endRecordingWrites(host, kTestWriterWaitMs), WaveResult::ok);
            EXPECT_FALSE(recordingFellBehind(host));
        }
        EXPECT_GT(stalling.stalls.load(), 2) << "the output never stalled";
        ASSERT_NO_FATAL_FAILURE(expectBlocksInOrder(reference, format, kFrames, kBlocks));
        EXPECT_EQ(stalled.bytes, reference.bytes);
    }
}

// A disk that does not keep up until the FIFO is full: the block that does
// not fit and every later one are dropped, the driver's thread goes on, and
// the stop finishes a valid, gapless file of what entered.
TEST(RecordingWriter, AFullFifoDropsTheRestAndTheStopFinishesAValidTake)
{
    constexpr int kFrames = 256;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.bits);
        TakeOnAHeldDisk take;
        HostContext& host = take.host;
        MemoryWaveOutput& file = take.file;
        host.recordFifo.capacity = 1 << 16;
        ASSERT_NO_FATAL_FAILURE(take.start(format));
        NumberedBlocks blocks(kFrames);
        std::thread driver([&] {
            for (int block = 0; block < 200; ++block) blocks.tap(host, block, format);
        });
        driver.join();
        EXPECT_TRUE(recordingFellBehind(host));
        const std::size_t entered = blocksEntered(host, format, kFrames);
        EXPECT_LT(entered, 200u);
        EXPECT_GE((entered + 1) * kFrames * format.frameBytes, host.recordFifo.capacity)
            << "dropped before it was full";
        take.stalling.held = false;
        EXPECT_EQ(endRecordingWrites(host, kTestWriterWaitMs), WaveResult::ok);
        ASSERT_NO_FATAL_FAILURE(expectBlocksInOrder(file, format, kFrames, entered));
    }
}

// A disk that stops answering in the middle of a take: the stop hands the
// take over and returns without waiting for it, nothing collects the thread
// while it hangs, the main thread sees how long its call has not returned,
// and no new take can reuse the writer or the FIFO. Once the disk answers,
// the thread finishes the file by itself, with every block that entered.
TEST(RecordingWriter, TheStopNeverWaitsForADiskThatDoesNotAnswer)
{
    constexpr int kFrames = 256;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.bits);
        TakeOnAHeldDisk take;
        HostContext& host = take.host;
        StallingWaveOutput& stalling = take.stalling;
        ASSERT_NO_FATAL_FAILURE(take.start(format));
        NumberedBlocks blocks(kFrames);
        for (int block = 0; block < 100; ++block) blocks.tap(host, block, format);
        // The writer thread is inside a write that does not return.
        ASSERT_TRUE(waitUntilTrue([&] { return recordingWriterStuckMs(host.recordWriter) >= 20; }));

        // Should the stop wait for the disk, this answers it after a while,
        // and the stop is seen to have returned only then.
        std::mutex mutex;
        std::condition_variable stopped;
        bool stopReturned = false;
        std::thread disk([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!stopped.wait_for(lock, std::chrono::seconds(5), [&] { return stopReturned; }))
                stalling.held = false;
        });
        stopRecordingWrites(host);
        const bool stillHeld = stalling.held.load();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopReturned = true;
        }
        stopped.notify_one();
        disk.join();
        EXPECT_TRUE(stillHeld) << "the stop waited for the disk";
        EXPECT_EQ(host.recordMode.load(), RecordMode::off);

        EXPECT_FALSE(collectRecordingWriter(host).has_value()) << "collected while it still writes";
        EXPECT_FALSE(waitForRecordingWriter(host, 50).has_value()) << "the bounded wait ended without it";
        EXPECT_TRUE(recordingWriterRuns(host.recordWriter));
        EXPECT_GE(recordingWriterStuckMs(host.recordWriter), 20u);
        EXPECT_FALSE(beginRecordingWrites(host, format.mode)) << "a new take under the old one's writer";
        blocks.tap(host, 100, format);
        EXPECT_EQ(blocksEntered(host, format, kFrames), 100u) << "a block entered after the stop";
        EXPECT_FALSE(host.recordWriter.finished.load());

        stalling.held = false;
        // The thread finishes the file on its own; collecting only joins it.
        ASSERT_TRUE(waitUntilTrue([&] { return host.recordWriter.finished.load(); }));
        EXPECT_EQ(waitForRecordingWriter(host, kTestWriterWaitMs), WaveResult::ok);
        EXPECT_FALSE(recordingWriterRuns(host.recordWriter));
        EXPECT_EQ(recordingWriterStuckMs(host.recordWriter), 0u);
        ASSERT_NO_FATAL_FAILURE(expectBlocksInOrder(take.file, format, kFrames, 100));
    }
}

}  // namespace
