// The recording tap: the 16-bit conversion table, float as it is, the frames
// interleaved left then right into the writer, and nothing while not recording.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "record/recording_control.h"
#include "tests/native/memory_wave_output.h"
#include "tests/native/recording_memory.h"
#include "tests/support/result_printers.h"

namespace {

// One row of the conversion table: a float sample and the 16-bit value that must be recorded for
// it.
struct Int16Case {
    float sample;
    std::int16_t recorded;
};

// The scale is 30000, not 32767, so 1.0 keeps some headroom: 1.05 still gives 31500. Limiting sets
// in only beyond the 16-bit range: 1.0922 gives 32766, while -1.0923 would give -32769 and is held
// at -32768. NaN has no nearest integer and must come out as silence.
const Int16Case kInt16Cases[] = {
    {0.5f, 15000},
    {-0.5f, -15000},
    {1.0f, 30000},
    {1.05f, 31500},
    {1.2f, 32767},
    {-1.2f, -32768},
    {0.03125f, 938},
    {0.09375f, 2812},  // 937.5 and 2812.5: ties to even
    {-0.03125f, -938},
    {0.0f, 0},
    {1.0922f, 32766},
    {-1.0923f, -32768},
    {1.0e10f, 32767},
    {-1.0e10f, -32768},
    {std::numeric_limits<float>::infinity(), 32767},
    {std::numeric_limits<float>::quiet_NaN(), 0},
};

TEST(RecordedInt16, FollowsTheConversionTable)
{
    for (const Int16Case& c : kInt16Cases) EXPECT_EQ(recordedInt16(c.sample), c.recorded) << "sample " << c.sample;
}

// The product is rounded to single precision before the integer rounding:
// in double precision this sample would give 1 more.
TEST(RecordedInt16, RoundsTheProductInSinglePrecisionFirst)
{
    // Zero stands for "none found"; the search starts above it, so a hit can't be mistaken for it.
    float sample = 0.0f;
    for (float x = 0.0001f; x < 1.0f; x = std::nextafter(x, 2.0f)) {
        // A float's 24 significant bits times 30000 fit in a double's 53, so this product is exact
        // and shows what rounding once would give.
        const double exact = static_cast<double>(x) * 30000.0;
        if (std::nearbyint(exact) != std::nearbyint(static_cast<double>(x * 30000.0f))) {
            sample = x;
            break;
        }
    }
    ASSERT_NE(sample, 0.0f) << "no sample whose product rounds differently";
    EXPECT_EQ(recordedInt16(sample), static_cast<std::int16_t>(std::nearbyint(sample * 30000.0f)));
}

class RecordingTap : public ::testing::Test {
protected:
    // Runs a whole take of one block: open, begin, tap, end. The frame count comes from the left
    // channel, so both channels must have the same length. The file is complete once this returns,
    // because the end waits for the writer thread.
    void record(RecordMode mode, const std::vector<float>& left, const std::vector<float>& right)
    {
        ASSERT_TRUE(memory.allocated);
        ASSERT_EQ(host.waveWriter.openOn(file.output(), 48000, mode == RecordMode::int16 ? 16 : 32, 2), WaveResult::ok);
        ASSERT_TRUE(beginRecordingWrites(host, mode));
        recordTap(host, left.data(), right.data(), static_cast<std::int32_t>(left.size()));
        ASSERT_EQ(endRecordingWrites(host, kTestWriterWaitMs), WaveResult::ok);
    }

    HostContext host;
    RecordingMemory memory{host};
    MemoryWaveOutput file;
};

TEST_F(RecordingTap, A16BitBlockIsInterleavedLeftThenRight)
{
    record(RecordMode::int16, {0.5f, 1.2f, 0.03125f}, {-0.5f, -1.2f, 0.09375f});
    const std::int16_t expected[] = {15000, -15000, 32767, -32768, 938, 2812};
    ASSERT_EQ(file.bytes.size(), 56u + sizeof(expected));
    // Even indexes are left samples and odd ones right, two bytes each after the 56-byte header.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<std::int16_t>(file.u16At(56 + 2 * i)), expected[i]) << "sample " << i;
}

TEST_F(RecordingTap, AFloatBlockKeepsTheValuesUnlimited)
{
    // Values beyond 1.0 and very small ones must pass without scaling or limiting, hence the byte
    // comparison after the 58-byte header.
    record(RecordMode::float32, {1.5f, -0.25f}, {-3.0f, 1.0e-7f});
    const float expected[] = {1.5f, -3.0f, -0.25f, 1.0e-7f};
    ASSERT_EQ(file.bytes.size(), 58u + sizeof(expected));
    EXPECT_EQ(std::memcmp(file.bytes.data() + 58, expected, sizeof(expected)), 0);
}

TEST_F(RecordingTap, TheLargestBlockFitsTheInterleaveBuffers)
{
    const std::vector<float> left(16384, 0.5f), right(16384, -0.5f);
    record(RecordMode::int16, left, right);
    EXPECT_EQ(file.bytes.size(), 56u + 16384u * 4);
    // The last two bytes hold the right sample of frame 16383, so a block cut short at its end
    // shows here.
    EXPECT_EQ(static_cast<std::int16_t>(file.u16At(56 + 16384 * 4 - 2)), -15000);
}

TEST_F(RecordingTap, WritesNothingWhileNotRecording)
{
    // The writer is open, so the recording mode alone has to keep the block out.
    ASSERT_EQ(host.waveWriter.openOn(file.output(), 48000, 16, 2), WaveResult::ok);
    const float block[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    recordTap(host, block, block, 4);  // recordMode still off
    EXPECT_FALSE(host.recordTapRunning.load());
    EXPECT_EQ(host.recordFifo.written.load(), 0u) << "a block was handed over";
    ASSERT_EQ(host.waveWriter.close(), WaveResult::ok);
    EXPECT_EQ(file.bytes.size(), 56u);
}

TEST(RecordingSampleRate, IsTheConnectionsRateOrTheAskedOneBeforeAnyConnection)
{
    HostContext host;
    host.sampleRate = 44100.0f;
    EXPECT_EQ(recordingSampleRate(host), 44100) << "no connection has set a rate yet";
    // From here the integer rate wins, although the float rate still says 44100.
    host.sampleRateInt = 96000;
    EXPECT_EQ(recordingSampleRate(host), 96000);
}

}  // namespace
