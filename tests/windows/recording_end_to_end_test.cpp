// The real Lumbra.exe records while the capture driver plays: started from the
// menu command with its save dialog answered by a watcher, finished at exit,
// and, when the host is killed, left with sizes that still read; on a disk
// that stalls, the take still holds every frame played; on a disk that stops
// answering, a stop, a rate key and a quit end in time, the sound goes on and
// the take is finished once the disk answers. The files are copied to
// bin\recordings\ for the readers check that runs after this test.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_driver/capture_file.h"
#include "capture_driver/capture_identity.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/support/driver_registry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/finished_take.h"
#include "tests/support/host_run.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

constexpr WORD kRecord16Command = 5000;
constexpr WORD kRecordFloatCommand = 5001;
constexpr WORD kStopCommand = 5002;
constexpr int kRate = 48000;

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

std::string recordingsFolder() { return binFolder() + "recordings\\"; }

std::size_t fileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return data.nFileSizeLow;
}

class RecordingEndToEnd : public ::testing::Test {
protected:
    // hostFile: the build of the host to run, pluginFile the instrument, both
    // from the bin folder.
    explicit RecordingEndToEnd(const std::string& hostFile = "Lumbra.exe", const std::string& pluginFile = "Lumbra.dll")
        : run(pluginFile, hostFile)
    {
    }

    static void SetUpTestSuite()
    {
        // Whatever an earlier run left is not this run's to check; both
        // suites of this binary add to the folder.
        static bool cleared = false;
        if (std::exchange(cleared, true))
            return;
        CreateDirectoryA(recordingsFolder().c_str(), nullptr);
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((recordingsFolder() + "*.wav").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do DeleteFileA((recordingsFolder() + entry.cFileName).c_str());
            while (FindNextFileA(search, &entry));
            FindClose(search);
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(registerCaptureDriverAsLast(registry));
        ASSERT_TRUE(storeSettingDword("SampleRate", storedRate));
        configPath = run.exeFolder() + "capture.cfg";
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 2\nrates = 44100 48000\nsample_rate = 48000\npreferred_buffer = 1024\n"
                  "sample_type = Float32LSB\n"
               << moreDriverConfig();
        config.close();
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
        setMoreEnvironment();
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
    }

    // The record command as the menu sends it, the dialog answered with `path`.
    void startRecording(WORD command, const std::string& path)
    {
        SaveDialogDriver dialog(run.processId(), path);
        ASSERT_TRUE(postCommand(mainWindow, command));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        ASSERT_TRUE(waitUntil([&] { return fileSize(path) > 0; }, kHostTimeoutMs)) << "no file " << path;
    }

    // Lines a suite adds to the capture driver's configuration, and what it
    // adds to the host's environment.
    virtual std::string moreDriverConfig() const { return ""; }
    virtual void setMoreEnvironment() {}

    void keep(const std::string& path, const std::string& name)
    {
        EXPECT_TRUE(CopyFileA(path.c_str(), (recordingsFolder() + name).c_str(), FALSE)) << name;
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run;
    std::uint32_t storedRate = kRate;  // the "SampleRate" setting the host starts with
    std::string configPath;
    HWND mainWindow = nullptr;
};

struct FormatCase {
    const char* kept;  // the name of its copy in the recordings folder
    WORD command;
    const char* typed;  // what the user types in the dialog
    std::uint32_t header;
    std::uint32_t blockAlign;
    std::uint16_t formatTag;
};

const FormatCase kFormats[] = {{"exit-16.wav", kRecord16Command, "take", 56, 4, 1},
                               {"exit-float.wav", kRecordFloatCommand, "take.wav", 58, 8, 3}};

class RecordingAtExit : public RecordingEndToEnd, public ::testing::WithParamInterface<FormatCase> {};

// A recording still running at exit is finished: sizes, fact value, rate. A
// name typed without extension gets ".wav" from the dialog.
TEST_P(RecordingAtExit, IsFinishedWithItsSizes)
{
    const FormatCase& c = GetParam();
    const std::string path = run.exeFolder() + "take.wav";
    SaveDialogDriver dialog(run.processId(), run.exeFolder() + c.typed);
    ASSERT_TRUE(postCommand(mainWindow, c.command));
    ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) > c.header + 4 * 8192; }, kHostTimeoutMs))
        << "the recording does not grow";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());

    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), c.header + 4u * 8192);
    const std::uint32_t data = static_cast<std::uint32_t>(bytes.size()) - c.header;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, 20) & 0xFFFF, c.formatTag);
    EXPECT_EQ(u32At(bytes, 24), static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(u32At(bytes, c.header - 12), data / c.blockAlign) << "fact value";
    EXPECT_EQ(u32At(bytes, c.header - 4), data) << "data size";
    keep(path, c.kept);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, RecordingAtExit, ::testing::ValuesIn(kFormats));

// Stop finishes the file while the host goes on, and a second recording can
// follow. (Wine reads no other process's menus: the menu itself is checked
// in-process.)
TEST_F(RecordingEndToEnd, StopFinishesTheFileAndTheNextRecordingStarts)
{
    const std::string first = run.exeFolder() + "first.wav";
    const std::string second = run.exeFolder() + "second.wav";
    ASSERT_NO_FATAL_FAILURE(startRecording(kRecordFloatCommand, first));
    ASSERT_TRUE(waitUntil([&] { return fileSize(first) > 58 + 4 * 8192; }, kHostTimeoutMs));
    ASSERT_TRUE(postCommand(mainWindow, kStopCommand));
    ASSERT_TRUE(waitUntil([&] { return u32At(fileBytes(first), 46) != 0xFFFFFFFFu; }, kHostTimeoutMs))
        << "the stop did not finish the file";
    const std::vector<unsigned char> bytes = fileBytes(first);
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, 54), bytes.size() - 58);
    EXPECT_EQ(u32At(bytes, 46), (bytes.size() - 58) / 8);
    Sleep(200);
    EXPECT_EQ(fileBytes(first).size(), bytes.size()) << "the file grew after the stop";

    ASSERT_NO_FATAL_FAILURE(startRecording(kRecord16Command, second));
    ASSERT_TRUE(waitUntil([&] { return fileSize(second) > 56 + 2 * 8192; }, kHostTimeoutMs));
    ASSERT_TRUE(postCommand(mainWindow, kStopCommand));
    ASSERT_TRUE(waitUntil([&] { return u32At(fileBytes(second), 44) != 0xFFFFFFFFu; }, kHostTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
    keep(second, "stopped-16.wav");
}

// A host killed while recording leaves the sizes of what reached the disk up
// to the last timer tick, and the fact value unfinished.
TEST_F(RecordingEndToEnd, AKilledHostLeavesAFileWithItsSizesKeptUp)
{
    const std::string path = run.exeFolder() + "killed.wav";
    ASSERT_NO_FATAL_FAILURE(startRecording(kRecordFloatCommand, path));
    const std::uint32_t secondOfBytes = kRate * 8;
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) > 58 + 2 * secondOfBytes; }, kHostTimeoutMs));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.processId());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    WaitForSingleObject(process, kHostTimeoutMs);
    CloseHandle(process);

    const std::vector<unsigned char> bytes = fileBytes(path);
    const std::uint32_t onDisk = static_cast<std::uint32_t>(bytes.size()) - 58;
    const std::uint32_t counted = u32At(bytes, 54);
    EXPECT_EQ(u32At(bytes, 46), 0xFFFFFFFFu) << "frames are only counted at the stop";
    EXPECT_EQ(u32At(bytes, 4), 50 + counted);
    EXPECT_LE(counted, onDisk);
    EXPECT_EQ(counted % 8192, 0u) << "whole buffers";
    EXPECT_GE(counted + secondOfBytes, onDisk) << "the sizes lag the disk by more than a second";
    keep(path, "killed-float.wav");
}

// The test build of the host whose recordings go to a disk that stalls for
// 200 ms on every 16th write, with the capture of what the driver played.
class RecordingOnAStallingDisk : public RecordingEndToEnd {
protected:
    RecordingOnAStallingDisk() : RecordingEndToEnd("LumbraStallingDisk.exe") {}

    std::string capturePath() const { return run.exeFolder() + "played.cap"; }
    std::string moreDriverConfig() const override { return "capture_file = " + capturePath() + "\n"; }
};

// Every sample of one channel of the stream, block after block.
std::vector<float> playedSamples(const CaptureSegment& stream, std::int32_t channel)
{
    std::vector<float> samples;
    for (std::size_t block = 0; block < stream.blockCount(); ++block) {
        const std::vector<std::uint8_t> bytes = stream.channelBytes(block, channel);
        const std::size_t at = samples.size();
        samples.resize(at + bytes.size() / 4);
        std::memcpy(samples.data() + at, bytes.data(), bytes.size());
    }
    return samples;
}

// The first frame from which every recorded frame is the next one played
// (the driver's float limited to [-1, 1]), or npos.
std::size_t whereTheTakeWasPlayed(const std::vector<float>& recorded, const std::vector<float>& left,
                                  const std::vector<float>& right)
{
    const std::size_t frames = recorded.size() / 2;
    auto played = [](float sample) { return std::min(1.0f, std::max(-1.0f, sample)); };
    for (std::size_t start = 0; start + frames <= left.size(); ++start) {
        std::size_t frame = 0;
        while (frame < frames && played(recorded[2 * frame]) == left[start + frame] &&
               played(recorded[2 * frame + 1]) == right[start + frame])
            ++frame;
        if (frame == frames)
            return start;
    }
    return std::string::npos;
}

// Through a disk that stalls, the take holds every frame the instrument
// played from its start to the stop, once and in order, and the file is
// finished without a box. (That the driver's thread never waits for the disk
// is shown by the native tests and the benchmark: this driver keeps every
// block, however late.)
TEST_F(RecordingOnAStallingDisk, TheTakeKeepsEveryFramePlayed)
{
    const std::string path = run.exeFolder() + "stalled.wav";
    const HWND editor = GetWindow(mainWindow, GW_CHILD);
    ASSERT_NE(editor, nullptr);
    ASSERT_NO_FATAL_FAILURE(startRecording(kRecordFloatCommand, path));
    // A note through the take, so that no two blocks are alike (pressed once
    // the dialog has gone: a window losing the keyboard ends held notes).
    ASSERT_TRUE(postKeyDown(editor, 'Z'));
    // Past three stalls: 48 writes of 8192 bytes.
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) > 58 + 48 * 8192; }, kHostTimeoutMs));
    ASSERT_TRUE(postCommand(mainWindow, kStopCommand));
    ASSERT_TRUE(waitUntil([&] { return u32At(fileBytes(path), 46) != 0xFFFFFFFFu; }, kHostTimeoutMs))
        << "the stop did not finish the file";
    ASSERT_TRUE(postKeyUp(editor, 'Z'));
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());

    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), 58u + 48 * 8192);
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, 54), bytes.size() - 58);
    EXPECT_EQ(u32At(bytes, 46), (bytes.size() - 58) / 8);
    std::vector<float> recorded((bytes.size() - 58) / 4);
    std::memcpy(recorded.data(), bytes.data() + 58, recorded.size() * 4);
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(), [](float s) { return s != 0.0f; }))
        << "a silent take would prove little";

    CaptureFile capture;
    ASSERT_TRUE(capture.load(capturePath())) << capturePath();
    ASSERT_FALSE(capture.segments.empty());
    const CaptureSegment& stream = capture.segments.back();
    const std::size_t start = whereTheTakeWasPlayed(recorded, playedSamples(stream, 0), playedSamples(stream, 1));
    ASSERT_NE(start, std::string::npos) << "the take is not what the driver played, frame for frame";
    EXPECT_EQ(start % 1024, 0u) << "the take starts with a block";
    keep(path, "stalled-float.wav");
}

// ---- a disk that stops answering --------------------------------------------

constexpr std::uint32_t kTakeRate = 44100;  // the take's; F4 switches to 48000
constexpr std::uint32_t kSilentDiskBlock = 256;
// The host's bound on a quit's wait for a writer stuck on the disk.
constexpr DWORD kQuitWriterBoundMs = 10000;

// The pair's left channel carries the instrument's constant level.
bool carriesTheInstrument(const CaptureSegment& stream, std::size_t block)
{
    const std::vector<std::uint8_t> bytes = stream.channelBytes(block, 0);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        float sample;
        std::memcpy(&sample, &bytes[i], 4);
        if (sample != kFixtureLevel)
            return false;
    }
    return !bytes.empty();
}

// The longest stretch in which the pair did not carry the instrument, in
// milliseconds, between its first sounding block and its last: each stream's
// blocks at its rate (rates[i] for segment i, the last for any after), one
// stream after the other. The driver's own stop and start between two
// streams, in which it plays no block at all, is not in it.
double longestSilenceMs(const CaptureFile& capture, const std::vector<double>& rates)
{
    double longest = 0.0, silent = 0.0;
    bool sounded = false;
    for (std::size_t s = 0; s < capture.segments.size(); ++s) {
        const CaptureSegment& stream = capture.segments[s];
        const double blockMs = stream.bufferSize * 1000.0 / rates[std::min(s, rates.size() - 1)];
        for (std::size_t block = 0; block < stream.blockCount(); ++block) {
            if (!carriesTheInstrument(stream, block)) {
                silent += blockMs;
                continue;
            }
            if (sounded)
                longest = std::max(longest, silent);
            sounded = true;
            silent = 0.0;
        }
    }
    return longest;
}

double soundingMs(const CaptureFile& capture, const std::vector<double>& rates)
{
    double sounding = 0.0;
    for (std::size_t s = 0; s < capture.segments.size(); ++s) {
        const CaptureSegment& stream = capture.segments[s];
        const double blockMs = stream.bufferSize * 1000.0 / rates[std::min(s, rates.size() - 1)];
        for (std::size_t block = 0; block < stream.blockCount(); ++block)
            sounding += carriesTheInstrument(stream, block) ? blockMs : 0.0;
    }
    return sounding;
}

const std::vector<double> kStreamRates = {kTakeRate, 48000.0};

// The stalling test build with a disk that answers at once until the test
// silences it, and then does not answer for hangMs; the instrument plays a
// constant level, so the capture shows every block it was heard in.
class SilentDiskRun : public RecordingEndToEnd {
protected:
    explicit SilentDiskRun(int hangMs)
        : RecordingEndToEnd("LumbraStallingDisk.exe", "fixture_faulting.dll"), hangMs(hangMs)
    {
        storedRate = kTakeRate;
    }

    std::string capturePath() const { return run.exeFolder() + "played.cap"; }
    std::string triggerPath() const { return run.exeFolder() + "disk.hang"; }
    std::string takePath() const { return run.exeFolder() + "silent.wav"; }
    std::string moreDriverConfig() const override
    {
        return "preferred_buffer = " + std::to_string(kSilentDiskBlock) + "\ncapture_file = " + capturePath() + "\n";
    }
    void setMoreEnvironment() override
    {
        run.setEnvironment("LUMBRA_DISK_HANG", std::to_string(hangMs) + " " + triggerPath());
    }

    // A float take that has reached the disk, its sizes counted in the header.
    void startTake()
    {
        ASSERT_NO_FATAL_FAILURE(startRecording(kRecordFloatCommand, takePath()));
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<unsigned char> bytes = fileBytes(takePath());
                return bytes.size() > kFloatHeaderBytes + 8 * 8192 && u32At(bytes, kFloatHeaderBytes - 4) > 0;
            },
            kHostTimeoutMs))
            << "the recording does not grow";
    }

    // True once the write that does not return has begun.
    bool silenceTheDisk() const
    {
        std::ofstream(triggerPath()) << "hang\n";
        return waitUntil([&] { return GetFileAttributesA(triggerPath().c_str()) == INVALID_FILE_ATTRIBUTES; },
                         kHostTimeoutMs);
    }

    bool takeFinished() const
    {
        const std::vector<unsigned char> bytes = fileBytes(takePath());
        return bytes.size() >= kFloatHeaderBytes && u32At(bytes, kFactOffset) != 0xFFFFFFFFu;
    }

    std::vector<std::string> captions() const
    {
        std::vector<std::string> seen;
        for (const MessageBoxSeen& box : run.watcher().messageBoxes()) seen.push_back(box.caption);
        return seen;
    }
    std::string boxText(const std::string& caption) const
    {
        for (const MessageBoxSeen& box : run.watcher().messageBoxes())
            if (box.caption == caption)
                return box.text;
        return {};
    }
    bool waitForBox(const std::string& caption, unsigned timeoutMs) const
    {
        return waitUntil(
            [&] {
                const std::vector<std::string> seen = captions();
                return std::find(seen.begin(), seen.end(), caption) != seen.end();
            },
            timeoutMs);
    }

    const int hangMs;
};

// A finished float take of the disk cases: more than startTake waited for,
// started at the take's rate.
void expectFinishedLongTake(const std::string& path)
{
    ASSERT_GT(fileBytes(path).size(), kFloatHeaderBytes + 8 * 8192u);
    expectFinishedTake(path, kTakeRate);
}

// How long the disk does not answer in the cases below, unless told.
constexpr int kSilenceMs = 8000;

struct QuitCase {
    const char* name;
    int hangMs;        // how long the disk does not answer
    const char* kept;  // its copy in the recordings folder
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

const QuitCase kQuitCases[] = {
    {"DiskAnswersWithinTheBound", kSilenceMs, "silent-disk-quit.wav"},
    {"DiskStillStuckAfterIt", 60000, "stuck-disk-quit.wav"},
};

class QuitOnASilentDisk : public SilentDiskRun, public ::testing::WithParamInterface<QuitCase> {
protected:
    QuitOnASilentDisk() : SilentDiskRun(GetParam().hangMs) {}
};

// A quit on a disk that does not answer exits with 0: once the disk has
// taken the take, finished; or, when it is still stuck after the quit's
// bound, with the sizes the writer kept up to date before.
TEST_P(QuitOnASilentDisk, ExitsWithZeroWithinItsBoundAndLeavesAFileThatReads)
{
    const QuitCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startTake());
    ASSERT_TRUE(silenceTheDisk()) << "the disk never stopped answering";
    ASSERT_TRUE(PostMessageA(mainWindow, WM_CLOSE, 0, 0));
    const std::optional<DWORD> exitCode = run.waitForExit(kQuitWriterBoundMs + kHostTimeoutMs);
    ASSERT_TRUE(exitCode.has_value()) << "still running; boxes seen: " << describeBoxes(run.watcher().messageBoxes());
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_TRUE(run.watcher().messageBoxes().empty()) << describeBoxes(run.watcher().messageBoxes());
    if (static_cast<DWORD>(c.hangMs) < kQuitWriterBoundMs) {
        ASSERT_NO_FATAL_FAILURE(expectFinishedLongTake(takePath()));
    } else {
        const std::vector<unsigned char> bytes = fileBytes(takePath());
        const std::uint32_t onDisk = static_cast<std::uint32_t>(bytes.size()) - kFloatHeaderBytes;
        const std::uint32_t counted = u32At(bytes, kFloatHeaderBytes - 4);
        EXPECT_EQ(u32At(bytes, kFactOffset), 0xFFFFFFFFu) << "the take was never finished";
        EXPECT_EQ(u32At(bytes, 4), 50 + counted);
        EXPECT_GT(counted, 0u) << "the sizes were kept up to date before the disk stopped";
        EXPECT_LE(counted, onDisk);
        EXPECT_EQ(counted % 8192, 0u) << "whole buffers";
    }
    keep(takePath(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitOnASilentDisk, ::testing::ValuesIn(kQuitCases),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

struct StopCase {
    const char* name;
    bool rateKey;      // F4 ends the take, or else the stop command
    const char* kept;  // its copy in the recordings folder
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const StopCase kStopCases[] = {
    {"StopCommand", false, "silent-disk-stop.wav"},
    {"RateKey", true, "silent-disk-rate-key.wav"},
};

class StopOnASilentDisk : public SilentDiskRun, public ::testing::WithParamInterface<StopCase> {
protected:
    StopOnASilentDisk() : SilentDiskRun(kSilenceMs) {}
};

// A stop or a rate key on a disk that does not answer: the command returns
// at once and the sound goes on in the pair; after 5 s one box says the disk
// is not answering and names the file; once the disk answers the take is
// finished with its sizes and one box says it is saved.
TEST_P(StopOnASilentDisk, TheSoundGoesOnAndTheTakeIsFinishedOnceTheDiskAnswers)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startTake());
    ASSERT_TRUE(silenceTheDisk()) << "the disk never stopped answering";
    const DWORD silentSince = GetTickCount();
    std::vector<std::string> expectedBoxes;
    if (c.rateKey) {
        ASSERT_TRUE(postKeyDown(mainWindow, VK_F4));
        ASSERT_TRUE(waitForBox("Recording Stopped", kHostTimeoutMs));
        const std::string text = boxText("Recording Stopped");
        EXPECT_NE(text.find("still being written"), std::string::npos) << text;
        EXPECT_NE(text.find(takePath()), std::string::npos) << text;
        expectedBoxes = {"SampleRate changed", "Recording Stopped"};
    } else {
        // Sent, not posted: it returns once the window procedure has
        // handled it, well within the disk's silence.
        DWORD_PTR answer = 0;
        EXPECT_NE(SendMessageTimeoutA(mainWindow, WM_COMMAND, kStopCommand, 0, SMTO_NORMAL, 3000, &answer), 0)
            << "the stop waited for the disk";
    }
    EXPECT_FALSE(takeFinished()) << "finished while the disk did not answer";

    ASSERT_TRUE(waitForBox("Disk Not Answering", kHostTimeoutMs));
    EXPECT_GE(GetTickCount() - silentSince, 4000u) << "told before the disk was silent for 5 s";
    EXPECT_NE(boxText("Disk Not Answering").find(takePath()), std::string::npos) << boxText("Disk Not Answering");
    ASSERT_TRUE(waitUntil([&] { return takeFinished(); }, kSilenceMs + kHostTimeoutMs))
        << "the take was never finished";
    ASSERT_TRUE(waitForBox("Recording Saved", kHostTimeoutMs));
    EXPECT_NE(boxText("Recording Saved").find(takePath()), std::string::npos) << boxText("Recording Saved");
    expectedBoxes.insert(expectedBoxes.end(), {"Disk Not Answering", "Recording Saved"});
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly(expectedBoxes));
    EXPECT_EQ(captions(), expectedBoxes);
    ASSERT_NO_FATAL_FAILURE(expectFinishedLongTake(takePath()));
    keep(takePath(), c.kept);

    CaptureFile capture;
    ASSERT_TRUE(capture.load(capturePath())) << capturePath();
    EXPECT_EQ(capture.segments.size(), c.rateKey ? 2u : 1u) << "streams";
    EXPECT_LT(longestSilenceMs(capture, kStreamRates), kSilenceMs / 2.0) << "the pair fell silent with the disk";
    EXPECT_GT(soundingMs(capture, kStreamRates), static_cast<double>(kSilenceMs)) << "no sound through the silence";
}

INSTANTIATE_TEST_SUITE_P(Ends, StopOnASilentDisk, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// Measured, not asserted (tools/measure-silent-disk.sh runs it, disabled in
// the test run): the longest silence in the pair around a rate key that
// stops a take, on a disk that answers and on one that does not.
struct SilenceCase {
    const char* name;
    bool diskSilent;
};

const SilenceCase kSilenceCases[] = {{"DiskAnswers", false}, {"DiskSilent", true}};

class RateKeySilence : public SilentDiskRun, public ::testing::WithParamInterface<SilenceCase> {
protected:
    RateKeySilence() : SilentDiskRun(3000) {}
};

TEST_P(RateKeySilence, DISABLED_IsPrinted)
{
    const SilenceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startTake());
    if (c.diskSilent) {
        ASSERT_TRUE(silenceTheDisk()) << "the disk never stopped answering";
    }
    ASSERT_TRUE(postKeyDown(mainWindow, VK_F4));
    // The rate's box and the take's, whatever the take's says.
    ASSERT_TRUE(waitUntil([&] { return takeFinished() && run.watcher().messageBoxes().size() >= 2; }, kHostTimeoutMs))
        << describeBoxes(run.watcher().messageBoxes());
    Sleep(1000);  // the new stream plays a while
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly({"SampleRate changed", "Recording Stopped", "Recording Finished"}));
    CaptureFile capture;
    ASSERT_TRUE(capture.load(capturePath())) << capturePath();
    ASSERT_EQ(capture.segments.size(), 2u);
    std::printf("longest silence in the pair, %s: %.1f ms\n", c.name, longestSilenceMs(capture, kStreamRates));
}

INSTANTIATE_TEST_SUITE_P(Disks, RateKeySilence, ::testing::ValuesIn(kSilenceCases),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

}  // namespace
