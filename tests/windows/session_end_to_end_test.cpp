// A musician's session with the real Lumbra.exe, the capture driver and the
// demo instrument, driven as a user drives it: a first start on a driver that
// cannot open, a driver pick, both rate keys, an output pick, a phrase on the
// computer keyboard recorded in 16 bits and in float, quit; then a second
// start that comes back to the driver, the rate and the outputs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capture_driver/capture_file.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/host_run.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

constexpr WORD kRecord16 = 5000;
constexpr WORD kRecordFloat = 5001;
constexpr WORD kStopRecording = 5002;
constexpr WORD kCaptureB = 40002;    // third in the catalog
constexpr WORD kThirdOutput = 2002;  // the pair {2, 3}
constexpr const char* kBrokenClsid = "{5A0E8C11-0D7B-4C58-9A3E-2B6F7C0D9E41}";
constexpr std::uint8_t kMarker = 0xA5;
const UINT kPhrase[] = {'Z', 'C', 'B', VK_OEM_COMMA};

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

// Settings as the checks read them: "(none)" and 0xFFFFFFFF for a missing value.
std::string storedText(const char* valueName) { return storedSettingString(valueName).value_or("(none)"); }
DWORD storedNumber(const char* valueName) { return storedSettingDword(valueName).value_or(0xFFFFFFFF); }

// A stereo recording as the host writes it, its samples as floats.
struct Recording {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<float> left, right;
};

Recording readRecording(const std::string& path)
{
    Recording recording;
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
        const std::uint32_t size = u32At(bytes, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            std::memcpy(&recording.formatTag, &bytes[body], 2);
            std::memcpy(&recording.channels, &bytes[body + 2], 2);
            recording.rate = u32At(bytes, body + 4);
        } else if (id == "data") {
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            const bool isFloat = recording.formatTag == 3;
            const std::size_t step = isFloat ? 8 : 4;
            for (std::size_t p = body; p + step <= end; p += step) {
                if (isFloat) {
                    float l, r;
                    std::memcpy(&l, &bytes[p], 4);
                    std::memcpy(&r, &bytes[p + 4], 4);
                    recording.left.push_back(l);
                    recording.right.push_back(r);
                } else {
                    std::int16_t l, r;
                    std::memcpy(&l, &bytes[p], 2);
                    std::memcpy(&r, &bytes[p + 2], 2);
                    recording.left.push_back(l / 30000.0f);
                    recording.right.push_back(r / 30000.0f);
                }
            }
        }
        at = body + size + (size & 1);
    }
    return recording;
}

float peak(const std::vector<float>& samples)
{
    float highest = 0.0f;
    for (float x : samples) highest = std::max(highest, std::fabs(x));
    return highest;
}

// The driver's Int32LSB sample for a plug-in float: limited, scaled in double
// precision, rounded to nearest with ties to even.
std::int32_t asInt32Sample(float x)
{
    const double limited = std::max(-1.0, std::min(1.0, static_cast<double>(x)));
    return static_cast<std::int32_t>(std::nearbyint(limited * 2147483647.0));
}

// One output channel of a capture segment, block after block.
std::vector<std::int32_t> capturedChannel(const CaptureSegment& segment, std::int32_t channel)
{
    std::vector<std::int32_t> samples;
    for (std::size_t block = 0; block < segment.blockCount(); ++block) {
        const std::vector<std::uint8_t> bytes = segment.channelBytes(block, channel);
        for (std::size_t p = 0; p + 4 <= bytes.size(); p += 4) {
            std::int32_t value;
            std::memcpy(&value, &bytes[p], 4);
            samples.push_back(value);
        }
    }
    return samples;
}

// Whether 256 recorded samples from the first loud one stand, converted, in
// the captured channel: the recording holds what that channel played.
bool playedOn(const std::vector<float>& recorded, const std::vector<std::int32_t>& captured)
{
    const auto loud = std::find_if(recorded.begin(), recorded.end(), [](float x) { return std::fabs(x) > 0.01f; });
    if (recorded.end() - loud < 256)
        return false;
    std::vector<std::int32_t> expected;
    std::transform(loud, loud + 256, std::back_inserter(expected), asInt32Sample);
    return std::search(captured.begin(), captured.end(), expected.begin(), expected.end()) != captured.end();
}

bool onlyMarker(const CaptureSegment& segment, std::int32_t channel)
{
    for (std::size_t block = 0; block < segment.blockCount(); ++block)
        for (std::uint8_t byte : segment.channelBytes(block, channel))
            if (byte != kMarker)
                return false;
    return segment.blockCount() > 0;
}

CaptureSegment lastBlockOnly(const CaptureSegment& segment)
{
    CaptureSegment last;
    last.bufferSize = segment.bufferSize;
    last.channels = segment.channels;
    if (!segment.blocks.empty()) {
        last.blocks.push_back(segment.blocks.back());
        last.doubleBufferIndices.push_back(segment.doubleBufferIndices.back());
    }
    return last;
}

class MusicianSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string driverFile = binFolder() + "CaptureAsio.dll";
        // Listed first but impossible to open, then the capture driver twice.
        registry.registerDriver("d1", kBrokenClsid, "Broken Driver", kExistingServerPath);
        registry.registerDriver("d2", kCaptureAsioClsidText, kCaptureAsioName, driverFile);
        registry.registerDriver("d3", kCaptureAsioClsidText, "Capture B", driverFile);
        ASSERT_TRUE(storeSettingString("Last ASIO", "Broken Driver"));
        ASSERT_TRUE(storeSettingDword("SampleRate", 44100));
        ASSERT_TRUE(storeSettingDword("midiports", 0));
    }

    // Starts a host whose capture driver writes to captureFile and logs to
    // driverLog; its window once shown.
    HWND start(HostRun& run, const std::string& captureFile, const std::string& driverLog)
    {
        const std::string config = run.exeFolder() + "capture.cfg";
        std::ofstream(config, std::ios::trunc)
            << "outputs = 4\npreferred_buffer = 512\nmarker = " << int{kMarker} << "\ncapture_file = " << captureFile
            << "\ncall_log = " << driverLog << "\n";
        run.setEnvironment("CAPTURE_ASIO_CONFIG", config);
        EXPECT_TRUE(run.start()) << run.failure();
        const HWND window = run.waitUntilShown(kHostTimeoutMs);
        EXPECT_NE(window, nullptr) << "main window not shown";
        return window;
    }

    void record(HostRun& run, HWND window, WORD command, const std::string& path)
    {
        SaveDialogDriver dialog(run.processId(), path);
        ASSERT_TRUE(postCommand(window, command));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        for (UINT key : kPhrase) {
            postKeyDown(window, key);
            Sleep(120);
            postKeyUp(window, key);
        }
        Sleep(300);
        ASSERT_TRUE(postCommand(window, kStopRecording));
        const std::size_t factAt = command == kRecord16 ? 44 : 46;
        ASSERT_TRUE(waitUntil([&] { return u32At(fileBytes(path), factAt) != 0xFFFFFFFFu; }, kHostTimeoutMs))
            << "the stop did not finish " << path;
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
};

}  // namespace

TEST_F(MusicianSession, PlaysRecordsAndComesBackToItsSettings)
{
    HostRun first("Lumbra.dll");
    const std::string capture = first.exeFolder() + "first.cap";
    const std::string take16 = first.exeFolder() + "take16.wav";
    const std::string takeFloat = first.exeFolder() + "takefloat.wav";
    const HWND window = start(first, capture, first.exeFolder() + "driver.log");
    ASSERT_NE(window, nullptr);

    // As a user waits for each reconfiguration: its driver start (a rate key
    // starts the driver twice) and the box it may show.
    const std::string driverLog = first.exeFolder() + "driver.log";
    int starts = 0;
    auto waitForStarts = [&](int more) {
        starts += more;
        return waitUntil(
            [&] {
                const std::vector<std::string> lines = readLogLines(driverLog);
                return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                           return line.rfind("start -> 0", 0) == 0;
                       }) >= starts;
            },
            kHostTimeoutMs);
    };
    ASSERT_TRUE(postCommand(window, kCaptureB));
    ASSERT_TRUE(waitForStarts(1)) << "the driver pick did not start Capture B";
    // The pick stores the driver's name after its open has started it.
    EXPECT_TRUE(waitUntil([] { return storedText("Last ASIO") == "Capture B"; }, kHostTimeoutMs))
        << "Last ASIO: " << storedText("Last ASIO");
    ASSERT_TRUE(postKeyDown(window, VK_F4));
    postKeyUp(window, VK_F4);
    ASSERT_TRUE(waitForStarts(2)) << "F4 did not reopen the driver";
    EXPECT_EQ(storedNumber("SampleRate"), 48000u);
    // Under Wine a focus change (the last rate box closing) makes the X11
    // driver resync its key state with the X server, which never saw the
    // injected Shift; on a loaded machine that can come after holdShift saw
    // Shift down, and the host reads F4 alone. A user would press again, and
    // so does the test, a few times at most.
    for (int attempt = 0; attempt < 3 && storedNumber("SampleRate") != 96000u; ++attempt) {
        holdShift(true);
        postKeyDown(window, VK_F4);
        const bool reopened = waitForStarts(2);
        postKeyUp(window, VK_F4);
        holdShift(false);
        ASSERT_TRUE(reopened) << "Shift+F4 did not reopen the driver";
    }
    EXPECT_EQ(storedNumber("SampleRate"), 96000u);
    ASSERT_TRUE(postCommand(window, kThirdOutput));
    ASSERT_TRUE(waitUntil([] { return storedText("Last Output #") == "2"; }, kHostTimeoutMs));

    ASSERT_NO_FATAL_FAILURE(record(first, window, kRecord16, take16));
    ASSERT_NO_FATAL_FAILURE(record(first, window, kRecordFloat, takeFloat));
    ASSERT_NO_FATAL_FAILURE(first.quitCleanly({"SampleRate changed"}));

    const Recording sixteen = readRecording(take16);
    EXPECT_EQ(sixteen.formatTag, 1);
    EXPECT_EQ(sixteen.rate, 96000u);
    EXPECT_GT(peak(sixteen.left), 0.05f) << "the 16-bit take holds no phrase";
    const Recording floating = readRecording(takeFloat);
    EXPECT_EQ(floating.formatTag, 3);
    EXPECT_EQ(floating.rate, 96000u);
    EXPECT_GT(peak(floating.left), 0.05f) << "the float take holds no phrase";

    CaptureFile played;
    ASSERT_TRUE(played.load(capture));
    ASSERT_FALSE(played.segments.empty());
    const CaptureSegment& last = played.segments.back();
    EXPECT_TRUE(playedOn(floating.left, capturedChannel(last, 2))) << "the take is not what channel 2 played";
    EXPECT_TRUE(playedOn(floating.right, capturedChannel(last, 3))) << "the take is not what channel 3 played";
    EXPECT_FALSE(playedOn(floating.left, capturedChannel(last, 0))) << "channel 0 carried the take";
    EXPECT_TRUE(onlyMarker(lastBlockOnly(last), 0)) << "channel 0 is still written after the output pick";

    // The next start: the picked driver at the last rate, on the picked outputs.
    HostRun second("Lumbra.dll");
    const std::string secondCapture = second.exeFolder() + "second.cap";
    const std::string secondLog = second.exeFolder() + "driver.log";
    const HWND again = start(second, secondCapture, secondLog);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(waitForLogLine(second.demoLogPath(), "dispatcher 10 0 0 0 96000 main", kHostTimeoutMs))
        << "the plug-in was not given the stored rate";
    Sleep(300);
    ASSERT_NO_FATAL_FAILURE(second.quitCleanly({"SampleRate changed"}));
    const std::vector<std::string> driverCalls = readLogLines(secondLog);
    EXPECT_TRUE(std::any_of(driverCalls.begin(), driverCalls.end(), [](const std::string& line) {
        return line.rfind("setSampleRate sampleRate=96000 -> 0", 0) == 0;
    })) << "the stored driver did not open at the stored rate";
    CaptureFile resumed;
    ASSERT_TRUE(resumed.load(secondCapture));
    ASSERT_FALSE(resumed.segments.empty());
    EXPECT_FALSE(onlyMarker(resumed.segments.back(), 2)) << "the stored pair does not carry the instrument";
    EXPECT_TRUE(onlyMarker(resumed.segments.back(), 0));
    EXPECT_EQ(storedNumber("midiports"), 0u);
}
