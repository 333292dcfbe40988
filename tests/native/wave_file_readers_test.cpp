// Files from the writer read in libsndfile's sndfile-info and in sox without
// a warning, finished ones and one cut off while recording with its sizes
// kept up (a host that died).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/wave_writer.h"
#include "tests/native/wave_readers.h"
#include "tests/support/result_printers.h"

namespace {

std::string writeRecording(const std::string& name, std::uint16_t bits, std::uint32_t frames, bool finish)
{
    const std::string path = testing::TempDir() + name;
    WaveWriter writer;
    EXPECT_EQ(writer.open(path.c_str(), 44100, bits, 2), WaveResult::ok);
    std::vector<float> floats(2 * 1000);
    std::vector<std::int16_t> int16s(2 * 1000);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        floats[i] = (i % 200) / 100.0f - 1.0f;
        int16s[i] = static_cast<std::int16_t>(floats[i] * 30000.0f);
    }
    for (std::uint32_t written = 0; written < frames; written += 1000) {
        if (bits == 16)
            writer.writeInt16Frames(int16s.data(), 1000);
        else
            writer.writeFloatFrames(floats.data(), 1000);
    }
    if (finish) {
        EXPECT_EQ(writer.close(), WaveResult::ok);
        return path;
    }
    writer.keepSizesUpToDate();
    // What a killed host leaves: the file as it is on disk right now.
    const std::string cut = path + ".cut.wav";
    std::ifstream in(path, std::ios::binary);
    std::ofstream(cut, std::ios::binary) << in.rdbuf();
    writer.close();
    std::remove(path.c_str());
    return cut;
}

struct ReaderCase {
    const char* name;
    std::uint16_t bits;
    std::uint32_t frames;
    bool finished;
    std::uint32_t framesRead;
};

const ReaderCase kCases[] = {
    {"lumbra_readers_16.wav", 16, 44000, true, 44000},
    {"lumbra_readers_float.wav", 32, 44000, true, 44000},
    {"lumbra_readers_killed_16.wav", 16, 44000, false, 43008},            // 21 full buffers of 2048 frames
    {"lumbra_readers_killed_float.wav", 32, 44000, false, 44032 - 1024},  // 43 full buffers of 1024 frames
};

TEST(WaveFileReaders, ReadEveryRecordingWithoutAWarning)
{
    for (const ReaderCase& c : kCases) {
        const std::string path = writeRecording(c.name, c.bits, c.frames, c.finished);
        const ReaderVerdict verdict = readWithSndfileAndSox(path);
        EXPECT_TRUE(verdict.clean) << c.name << ":\n" << verdict.output;
        EXPECT_EQ(verdict.sndfileFrames, static_cast<long>(c.framesRead)) << c.name << ":\n" << verdict.output;
        EXPECT_EQ(verdict.soxSamples, static_cast<long>(c.framesRead)) << c.name << ":\n" << verdict.output;
        std::remove(path.c_str());
    }
}

}  // namespace
