// The real Lumbra.exe playing the demo instrument from the computer keyboard
// through the capture driver: while the stream runs, a key reaches the plug-in
// on the driver's thread in the next block, at its first frame, and the
// plug-in's processing is never entered from two threads at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capture_driver/capture_file.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/host_run.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

constexpr int kBlockSize = 512;

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

bool startsWith(const std::string& line, const std::string& start) { return line.compare(0, start.size(), start) == 0; }
bool endsWith(const std::string& line, const std::string& end)
{
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

bool silent(const std::vector<std::uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// First frame of a block of 32-bit samples that is not zero, or -1.
int firstSoundingFrame(const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t frame = 0; frame * 4 < bytes.size(); ++frame)
        for (int b = 0; b < 4; ++b)
            if (bytes[frame * 4 + b] != 0)
                return static_cast<int>(frame);
    return -1;
}

class KeyboardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerCaptureDriverAsLast(registry));
        const std::string stem = processTempPath("keyboard");
        configPath = stem + ".cfg";
        capturePath = stem + ".cap";
        std::remove(capturePath.c_str());
    }

    void TearDown() override
    {
        std::remove(configPath.c_str());
        std::remove(capturePath.c_str());
    }

    // The host with the demo, the stream running: the driver's thread renders.
    void startStreaming(int blockSize = kBlockSize)
    {
        // Marker 0: the blocks before the plug-in opens read as silence too.
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 2\nrates = 48000\nsample_rate = 48000\npreferred_buffer = " << blockSize
               << "\nsample_type = Int32LSB\nmarker = 0\ncapture_file = " << capturePath << "\n";
        config.close();
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
        run.setEnvironment("LUMBRA_DEMO_LOG_DETAIL", "1");
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
        editor = GetWindow(mainWindow, GW_CHILD);
        ASSERT_NE(editor, nullptr);
        const std::string block = "process " + std::to_string(blockSize) + " other";
        ASSERT_TRUE(waitForLogLine(run.demoLogPath(), block, kHostTimeoutMs, 3))
            << "the driver's thread never rendered";
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run{"Lumbra.dll"};
    std::string configPath;
    std::string capturePath;
    HWND mainWindow = nullptr;
    HWND editor = nullptr;
};

const char kNoteOnFromTheDriver[] = "midi 144 60 127 0 other";
const char kNoteOffFromTheDriver[] = "midi 128 60 127 0 other";
// F11 at program 0: a main-thread call that changes nothing, logged when the
// key before it has been handled.
const char kMarker[] = "dispatcher 3 0 0 0 0 main";

TEST_F(KeyboardEndToEnd, AKeyPlaysInTheNextBlockFromTheDriversThreadAndNothingOverlaps)
{
    ASSERT_NO_FATAL_FAILURE(startStreaming());
    ASSERT_TRUE(postKeyDown(editor, 'Z'));
    ASSERT_TRUE(postKeyDown(editor, VK_F11));
    ASSERT_TRUE(postKeyUp(editor, VK_F11));
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), kNoteOnFromTheDriver, kHostTimeoutMs));
    const std::string block = "process " + std::to_string(kBlockSize) + " other";
    const std::size_t blocksSoFar = countOf(run.demoLogLines(), block);
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), block, kHostTimeoutMs, blocksSoFar + 4));
    ASSERT_TRUE(postKeyUp(editor, 'Z'));
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), kNoteOffFromTheDriver, kHostTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());

    const std::vector<std::string> lines = run.demoLogLines();
    EXPECT_EQ(countOf(lines, kNoteOnFromTheDriver), 1u);
    EXPECT_EQ(countOf(lines, kNoteOffFromTheDriver), 1u);
    for (const std::string& line : lines) {
        EXPECT_FALSE(startsWith(line, "overlap")) << "two threads inside the processing: " << line;
        EXPECT_FALSE(startsWith(line, "midi ") && endsWith(line, " main")) << "MIDI from the main thread: " << line;
        EXPECT_FALSE(startsWith(line, "dispatcher 25 ") && endsWith(line, " main")) << line;
    }
    // The block under way when the key was handled may still render; the next one has the note.
    const std::size_t marker = indexOf(lines, kMarker);
    const std::size_t noteOn = indexOf(lines, kNoteOnFromTheDriver);
    ASSERT_LT(marker, lines.size());
    if (noteOn > marker) {
        EXPECT_LE(std::count(lines.begin() + marker, lines.begin() + noteOn, block), 1)
            << "blocks rendered between the key and its note";
    }

    CaptureFile capture;
    ASSERT_TRUE(capture.load(capturePath)) << capturePath;
    ASSERT_FALSE(capture.segments.empty());
    const CaptureSegment& stream = capture.segments.back();
    std::size_t onset = 0;
    while (onset < stream.blockCount() && silent(stream.channelBytes(onset, 0))) ++onset;
    ASSERT_LT(onset, stream.blockCount()) << "the note never sounded";
    EXPECT_GT(onset, 0u) << "silence before the key";
    EXPECT_EQ(firstSoundingFrame(stream.channelBytes(onset, 0)), 0) << "the note starts at the block's first frame";
    EXPECT_EQ(firstSoundingFrame(stream.channelBytes(onset, 1)), 0);
}

// A rate key right after a note key: the note on may still be queued when the
// teardown starts. It reaches the plug-in in a block before the teardown or
// not at all: after the reopen and its box it would start late. Its note off
// is not lost either way.
TEST_F(KeyboardEndToEnd, ARateKeyReopeningTheStreamLosesNoNoteOffAndDoublesNoNoteOn)
{
    ASSERT_NO_FATAL_FAILURE(startStreaming());
    ASSERT_TRUE(postKeyDown(editor, 'Z'));
    ASSERT_TRUE(postKeyDown(editor, VK_F4));  // 48000 Hz again: a teardown and a reopen
    ASSERT_TRUE(postKeyUp(editor, VK_F4));
    ASSERT_TRUE(waitUntil([&] { return !run.watcher().messageBoxes().empty(); }, kHostTimeoutMs))
        << "the reopen announces its rate";
    const std::string block = "process " + std::to_string(kBlockSize) + " other";
    const std::size_t blocksSoFar = countOf(run.demoLogLines(), block);
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), block, kHostTimeoutMs, blocksSoFar + 3))
        << "no stream after the reopen";
    ASSERT_TRUE(postKeyUp(editor, 'Z'));
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), kNoteOffFromTheDriver, kHostTimeoutMs));
    ASSERT_TRUE(run.quit().has_value()) << "Lumbra.exe did not end";

    std::vector<std::string> notes;  // status of every event for note 60, in order
    bool suspended = false;          // the teardown has suspended the plug-in
    for (const std::string& line : run.demoLogLines()) {
        EXPECT_FALSE(startsWith(line, "overlap")) << "two threads inside the processing: " << line;
        suspended = suspended || startsWith(line, "dispatcher 12 0 0 ");
        if (startsWith(line, "midi 144 60 ") || startsWith(line, "midi 128 60 "))
            notes.push_back(line.substr(5, 3));
        EXPECT_FALSE(suspended && startsWith(line, "midi 144 60 ")) << "the note on came late: " << line;
    }
    ASSERT_FALSE(notes.empty());
    EXPECT_LE(std::count(notes.begin(), notes.end(), "144"), 1) << "the note on arrives once at most";
    EXPECT_EQ(notes.back(), "128") << "the note ends";
    const std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "SampleRate changed");
}

// The key-up ends the note its press started, not the note of the
// transposition an F8 between them made.
TEST_F(KeyboardEndToEnd, AKeyUpAfterF8EndsTheNoteOfItsPress)
{
    ASSERT_NO_FATAL_FAILURE(startStreaming());
    ASSERT_TRUE(postKeyDown(editor, 'Z'));
    ASSERT_TRUE(postKeyDown(editor, VK_F8));
    ASSERT_TRUE(postKeyUp(editor, VK_F8));
    ASSERT_TRUE(postKeyUp(editor, 'Z'));
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), kNoteOffFromTheDriver, kHostTimeoutMs)) << "note 60 never ended";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
    const std::vector<std::string> lines = run.demoLogLines();
    EXPECT_EQ(countOf(lines, "midi 176 123 0 0 other"), 1u) << "the F8's all notes off";
    EXPECT_TRUE(linesStartingWith(lines, "midi 128 72 ").empty()) << "the note of the new transposition";
}

// A storm of posted keys (an auto-typer) while long blocks play: every
// message reaches the plug-in, none is lost to a full queue.
TEST_F(KeyboardEndToEnd, ThreeHundredTapsPostedAtOnceAllArrive)
{
    constexpr int kTaps = 300;
    constexpr int kLongBlock = 2048;
    ASSERT_NO_FATAL_FAILURE(startStreaming(kLongBlock));
    const UINT keys[] = {'Z', 'X', 'C', 'V', 'B'};
    for (int tap = 0; tap < kTaps; ++tap) {
        ASSERT_TRUE(postKeyDown(editor, keys[tap % 5]));
        ASSERT_TRUE(postKeyUp(editor, keys[tap % 5]));
    }
    const auto messagesSeen = [&] {
        const std::vector<std::string> lines = run.demoLogLines();
        return linesStartingWith(lines, "midi 144 ").size() + linesStartingWith(lines, "midi 128 ").size();
    };
    EXPECT_TRUE(waitUntil([&] { return messagesSeen() == 2 * kTaps; }, kHostTimeoutMs))
        << messagesSeen() << " of " << 2 * kTaps << " messages arrived";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
    const std::vector<std::string> lines = run.demoLogLines();
    EXPECT_EQ(linesStartingWith(lines, "midi 144 ").size(), static_cast<std::size_t>(kTaps));
    EXPECT_EQ(linesStartingWith(lines, "midi 128 ").size(), static_cast<std::size_t>(kTaps));
    EXPECT_TRUE(linesStartingWith(lines, "midi 176 123 ").empty()) << "the fall-back of a full queue";
}

}  // namespace
