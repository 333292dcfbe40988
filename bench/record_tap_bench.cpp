// The recording tap's cost on the driver's thread: interleaving one block and
// appending it to a real WAV file, disk writes included, timed block by block.
// Printed as the median, the 99.9th percentile and the worst block, each as a
// share of the block period. Not a test: it asserts nothing about speed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "record/recording_control.h"

namespace {

constexpr int kBlockFrames = 64;
constexpr double kRate = 48000.0;
constexpr int kBlocks = 100000;

std::string temporaryPath(const char* name)
{
#ifdef _WIN32
    const char* folder = std::getenv("TEMP");
    return std::string(folder ? folder : ".") + "\\" + name;
#else
    return std::string("/tmp/") + name;
#endif
}

void measure(const char* label, int mode)
{
    std::vector<float> floats(131072), left(kBlockFrames), right(kBlockFrames);
    std::vector<std::int16_t> int16s(65536);
    for (int i = 0; i < kBlockFrames; ++i) {
        left[i] = std::sin(i * 0.1f) * 0.8f;
        right[i] = std::cos(i * 0.1f) * 0.8f;
    }
    static HostContext host;
    host.recordFloatBuffer = floats.data();
    host.record16Buffer = int16s.data();
    const std::string path = temporaryPath("lumbra_record_tap_bench.wav");
    if (host.waveWriter.open(path.c_str(), 48000, mode == 1 ? 16 : 32, 2) != kWaveOk) {
        std::printf("%s: cannot open %s\n", label, path.c_str());
        return;
    }
    host.recordMode = mode;
    using Clock = std::chrono::steady_clock;
    std::vector<double> nanoseconds(kBlocks);
    for (int block = 0; block < kBlocks; ++block) {
        const auto start = Clock::now();
        recordTap(host, left.data(), right.data(), kBlockFrames);
        nanoseconds[block] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    endRecordingWrites(host);
    std::remove(path.c_str());

    std::sort(nanoseconds.begin(), nanoseconds.end());
    const double period = kBlockFrames / kRate * 1e9;
    const double median = nanoseconds[kBlocks / 2];
    const double p999 = nanoseconds[static_cast<std::size_t>(kBlocks * 0.999)];
    const double worst = nanoseconds.back();
    std::printf("%-7s median %8.0f ns (%6.3f%%)  99.9th %8.0f ns (%6.3f%%)  worst %9.0f ns (%7.3f%%)\n", label, median,
                100 * median / period, p999, 100 * p999 / period, worst, 100 * worst / period);
}

}  // namespace

int main()
{
    std::printf("recording tap plus write, B = %d at %.0f Hz (period %.0f ns), %d blocks to a real file\n",
                kBlockFrames, kRate, kBlockFrames / kRate * 1e9, kBlocks);
    measure("16-bit", 1);
    measure("float", 2);
    return 0;
}
