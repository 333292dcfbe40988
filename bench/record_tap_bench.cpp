// The recording tap's cost on the driver's thread: interleaving one block and
// handing it to the FIFO, timed block by block while the writer thread writes
// a real file, once straight and once through an output that stalls for
// 200 ms on every 64th write (a disk waking up, a virus scan). Printed as the
// median, the 99.9th percentile and the worst block, each as a share of the
// block period. Not a test: it asserts nothing about speed; but both files
// must equal a reference written straight from the blocks, without the FIFO,
// or it says so and exits with 1.
//
// The blocks come at four (float) or eight (16-bit) times their real pace,
// 1.5 MB/s either way: well within what the stalling output takes on average
// (64 writes of 8192 bytes per 200 ms and more), and 10^5 blocks do not take
// 133 s per run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include "app/host_context.h"
#include "app/host_memory.h"
#include "record/recording_control.h"
#include "stalling_disk/stalling_wave_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlockFrames = 64;
constexpr double kRate = 48000.0;
constexpr int kBlocks = 100000;
// The stalling output's backlog at the end is written well within this.
constexpr std::uint32_t kWriterWaitMs = 60000;

std::string temporaryPath(const char* name)
{
#ifdef _WIN32
    const char* folder = std::getenv("TEMP");
    return std::string(folder ? folder : ".") + "\\" + name;
#else
    return std::string("/tmp/") + name;
#endif
}

std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Block `block` of a signal that never repeats within the run, so a lost,
// doubled or reordered block changes the file.
void renderBlock(int block, std::vector<float>& left, std::vector<float>& right)
{
    for (int i = 0; i < kBlockFrames; ++i) {
        const double t = static_cast<double>(block) * kBlockFrames + i;
        left[i] = static_cast<float>(0.8 * std::sin(t * 0.0123) * std::cos(t * 0.0000071));
        right[i] = static_cast<float>(0.8 * std::cos(t * 0.0097) * std::sin(t * 0.0000053));
    }
}

// The same blocks written by the writer directly on this thread.
void writeReference(const std::string& path, RecordMode mode)
{
    WaveWriter writer;
    writer.open(path.c_str(), static_cast<int>(kRate), mode == RecordMode::int16 ? 16 : 32, 2);
    std::vector<float> left(kBlockFrames), right(kBlockFrames), floats(2 * kBlockFrames);
    std::vector<std::int16_t> int16s(2 * kBlockFrames);
    for (int block = 0; block < kBlocks; ++block) {
        renderBlock(block, left, right);
        for (int j = 0; j < kBlockFrames; ++j) {
            floats[2 * j] = left[j];
            floats[2 * j + 1] = right[j];
            int16s[2 * j] = recordedInt16(left[j]);
            int16s[2 * j + 1] = recordedInt16(right[j]);
        }
        if (mode == RecordMode::int16)
            writer.writeInt16Frames(int16s.data(), kBlockFrames);
        else
            writer.writeFloatFrames(floats.data(), kBlockFrames);
    }
    writer.close();
}

// A driver's callback thread runs at real-time priority; the blocks' thread
// asks for the same, so that the figures show the tap rather than the other
// programs of a shared machine. Says what it got.
const char* raiseToDriverPriority()
{
#ifdef _WIN32
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) ? "time-critical" : "normal priority";
#else
    sched_param parameters = {};
    parameters.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0 ? "SCHED_FIFO" : "normal priority";
#endif
}

// The median, the 99.9th percentile and the worst of the times, each also as
// a share of the block period, and how many took more than 2% of it.
void printFigures(const char* format, const char* label, std::vector<double>& nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const double period = kBlockFrames / kRate * 1e9;
    const double median = nanoseconds[kBlocks / 2];
    const double p999 = nanoseconds[static_cast<std::size_t>(kBlocks * 0.999)];
    const double worst = nanoseconds.back();
    const auto over = nanoseconds.end() - std::upper_bound(nanoseconds.begin(), nanoseconds.end(), 0.02 * period);
    std::printf(
        "%-7s %-9s median %6.0f ns (%6.3f%%)  99.9th %6.0f ns (%6.3f%%)  worst %7.0f ns (%6.3f%%)  %3d over 2%%",
        format, label, median, 100 * median / period, p999, 100 * p999 / period, worst, 100 * worst / period,
        static_cast<int>(over));
}

struct Output {
    const char* label;
    WaveFileOpener open;
};

// One run; false when the file differs from the reference or the FIFO overflowed.
bool measure(const char* format, RecordMode mode, const Output& output, const std::vector<char>& reference)
{
    static HostContext host;
    if (!host.recordFifo.bytes && !allocateRecordBuffers(host)) {
        std::printf("cannot allocate the recording buffers\n");
        return false;
    }
    stallingDisk.stallEvery = 64;
    stallingDisk.stall = std::chrono::milliseconds(200);
    stallingDisk.stalls = 0;
    const std::string path = temporaryPath("lumbra_record_tap_bench.wav");
    if (host.waveWriter.open(path.c_str(), static_cast<int>(kRate), mode == RecordMode::int16 ? 16 : 32, 2,
                             output.open) != WaveResult::ok ||
        !beginRecordingWrites(host, mode)) {
        std::printf("%s: cannot record into %s\n", format, path.c_str());
        return false;
    }
    std::vector<double> nanoseconds(kBlocks), emptySteps(kBlocks);
    const char* priority = "";
    // The blocks come from a thread of their own, as from a driver's, so the
    // writer thread does not inherit its priority.
    std::thread driver([&] {
        priority = raiseToDriverPriority();
        const int pace = mode == RecordMode::int16 ? 8 : 4;
        const auto blockPeriod = std::chrono::duration<double>(kBlockFrames / kRate / pace);
        std::vector<float> left(kBlockFrames), right(kBlockFrames);
        const Clock::time_point start = Clock::now();
        for (int block = 0; block < kBlocks; ++block) {
            renderBlock(block, left, right);
            const Clock::time_point before = Clock::now();
            recordTap(host, left.data(), right.data(), kBlockFrames);
            const Clock::time_point after = Clock::now();
            nanoseconds[block] = std::chrono::duration<double, std::nano>(after - before).count();
            const Clock::time_point emptyStart = Clock::now();
            emptySteps[block] = std::chrono::duration<double, std::nano>(Clock::now() - emptyStart).count();
            // Sleeps only when well ahead: Wine's sleeps last whole milliseconds.
            const auto ahead = start + std::chrono::duration_cast<Clock::duration>(blockPeriod * (block + 1)) - after;
            if (ahead > std::chrono::milliseconds(2))
                std::this_thread::sleep_for(ahead - std::chrono::milliseconds(1));
        }
    });
    driver.join();
    const bool fellBehind = recordingFellBehind(host);
    if (!endRecordingWrites(host, kWriterWaitMs)) {
        std::printf("%s: the writer thread did not finish %s\n", format, path.c_str());
        std::_Exit(1);
    }
    const bool identical = fileBytes(path) == reference;
    std::remove(path.c_str());

    printFigures(format, output.label, nanoseconds);
    std::printf("  %s", identical ? "file identical" : "FILE DIFFERS");
    if (output.open == openStallingWaveFile)
        std::printf(", %d stalls of 200 ms", stallingDisk.stalls.load());
    std::printf(", %s%s\n", priority, fellBehind ? ", THE DISK FELL BEHIND" : "");
    printFigures("", "nothing", emptySteps);
    std::printf("  (an empty step timed in the same loop: what the machine itself adds)\n");
    return identical && !fellBehind;
}

}  // namespace

int main()
{
    std::printf("recording tap plus hand-off, B = %d at %.0f Hz (period %.0f ns), %d blocks, FIFO %u KiB\n",
                kBlockFrames, kRate, kBlockFrames / kRate * 1e9, kBlocks, kRecordingFifoBytes / 1024);
    const Output outputs[] = {{"file", openWaveFile}, {"stalling", openStallingWaveFile}};
    bool allIdentical = true;
    for (const RecordMode mode : {RecordMode::int16, RecordMode::float32}) {
        const char* format = mode == RecordMode::int16 ? "16-bit" : "float";
        const std::string referencePath = temporaryPath("lumbra_record_tap_reference.wav");
        writeReference(referencePath, mode);
        const std::vector<char> reference = fileBytes(referencePath);
        std::remove(referencePath.c_str());
        for (const Output& output : outputs) allIdentical = measure(format, mode, output, reference) && allIdentical;
    }
    return allIdentical ? 0 : 1;
}
