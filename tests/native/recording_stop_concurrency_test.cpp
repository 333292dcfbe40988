// The stop hands the file over from the driver's thread without a lock: a
// thread taps blocks as fast as it can while the main thread stops; under
// ThreadSanitizer no write may race with the close, and no byte may reach the
// output after it was finished.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "record/recording_control.h"
#include "tests/native/memory_wave_output.h"

namespace {

TEST(RecordingStop, NoTapWritesIntoTheFileOnceTheStopCloses)
{
    std::vector<float> floats(131072);
    std::vector<std::int16_t> int16s(65536);
    const std::vector<float> block(2048, 0.25f);  // one full writer buffer per float block
    HostContext host;
    host.recordFloatBuffer = floats.data();
    host.record16Buffer = int16s.data();

    for (int round = 0; round < 200; ++round) {
        MemoryWaveOutput file;
        const int mode = round % 2 + 1;
        ASSERT_EQ(host.waveWriter.openOn(file.output(), 48000, mode == 1 ? 16 : 32, 2), kWaveOk);
        host.recordMode = mode;
        std::atomic<bool> running{true};
        std::atomic<int> blocks{0};
        std::thread driver([&] {
            while (running.load(std::memory_order_relaxed)) {
                recordTap(host, block.data(), block.data(), static_cast<std::int32_t>(block.size()));
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
        while (blocks.load(std::memory_order_relaxed) < round % 7 + 1) std::this_thread::yield();
        EXPECT_EQ(endRecordingWrites(host), kWaveOk);
        const std::size_t closedSize = file.bytes.size();
        const std::size_t closedWrites = file.dataWrites;
        while (blocks.load(std::memory_order_relaxed) < round % 7 + 4) std::this_thread::yield();
        running = false;
        driver.join();

        EXPECT_TRUE(file.finished);
        EXPECT_EQ(file.writesAfterEnd, 0) << "round " << round;
        EXPECT_EQ(file.bytes.size(), closedSize) << "round " << round;
        EXPECT_EQ(file.dataWrites, closedWrites) << "round " << round;
        const std::size_t header = mode == 1 ? 56 : 58;
        EXPECT_EQ(file.u32At(header - 4), closedSize - header) << "the data size counts every byte written";
    }
}

// With no buffer switch running the stop does not wait.
TEST(RecordingStop, ReturnsAtOnceWhenNoBufferSwitchRuns)
{
    HostContext host;
    MemoryWaveOutput file;
    ASSERT_EQ(host.waveWriter.openOn(file.output(), 48000, 16, 2), kWaveOk);
    host.recordMode = 1;
    EXPECT_EQ(endRecordingWrites(host), kWaveOk);
    EXPECT_EQ(host.recordMode.load(), 0);
    EXPECT_TRUE(file.finished);
}

}  // namespace
