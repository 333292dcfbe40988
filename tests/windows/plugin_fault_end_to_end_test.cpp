// The real Lumbra.exe with an instrument that faults (fixture_faulting.dll as
// Lumbra.dll) and the capture driver: the host outlives the fault, tells the
// user once in a box of its window, plays silence on the pair from then on,
// finishes a running recording with what came before the fault, calls
// nothing in the instrument again (the fixture would end the host with 77)
// and quits with 0, also when the instrument never returns from a block. A
// main-thread call that keeps the instrument busy for seconds while the
// driver's thread waits for its lock is no fault and no hang.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "capture_driver/capture_file.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/support/driver_registry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/host_run.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

// A quit must end even a host whose instrument is stuck within this.
constexpr unsigned kQuitTimeoutMs = 5000;
constexpr std::uint32_t kFloatHeader = 58;
constexpr unsigned char kMarker = 0xA5;  // the capture driver's, in every half it hands over

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

std::string faultRecordingsFolder() { return binFolder() + "fault-recordings\\"; }

enum class BlockContent { unwritten, sound, silence, other };

// A Float32LSB channel of one captured block.
BlockContent contentOf(const std::vector<std::uint8_t>& bytes)
{
    bool marker = true, sound = true, silence = true;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        float sample;
        std::memcpy(&sample, &bytes[i], 4);
        const std::uint32_t markerWord = kMarker * 0x01010101u;
        marker = marker && std::memcmp(&bytes[i], &markerWord, 4) == 0;
        sound = sound && sample == kFixtureLevel;
        silence = silence && sample == 0.0f && !std::signbit(sample);
    }
    return marker    ? BlockContent::unwritten
           : sound   ? BlockContent::sound
           : silence ? BlockContent::silence
                     : BlockContent::other;
}

struct FaultRunCase {
    const char* name;
    const char* plan;  // LUMBRA_FAULT_PLAN
    // A recording runs when the fault comes: the plan waits for the preset
    // command sent once the file grows.
    bool recording;
    const char* boxStart;    // how the box's text begins
    const char* boxEnd;      // and how its first sentence ends
    UINT editorMessage = 0;  // posted to the editor's window once it shows (and records); 0 none
    // The message is posted while the save dialog's modal loop runs, which
    // is cancelled after the box.
    bool insideSaveDialog = false;
    // The main window is repainted once it shows (its paint idles the editor).
    bool repaintMainWindow = false;
};

void PrintTo(const FaultRunCase& c, std::ostream* out) { *out << c.name; }

#if defined(_WIN64)
#define CPP_EXCEPTION_CODE "20474343"  // MinGW-w64's x86_64 runtime
#else
#define CPP_EXCEPTION_CODE "E06D7363"  // MSVC's, as the i686 fixture raises it
#endif

constexpr char kTurnedOff[] =
    "The instrument stopped working and has been turned off (exception C0000005 at Lumbra.dll+0x";
constexpr UINT kPostedToEditor = WM_APP + 1;

const FaultRunCase kFaultRuns[] = {
    {"ProcessReplacingWhileRecording", "processReplacing 1 access_violation after 50", true,
     "The instrument stopped working and has been turned off (exception C0000005 at Lumbra.dll+0x",
     " in processReplacing)."},
    // A paint of the main window idles the editor. The test posts one: on
    // loaded runs under Wine the shown window's own first paint did not
    // always come within the wait for the box.
    {"EditIdleOnTheMainThread", "19 1 illegal_instruction", false,
     "The instrument stopped working and has been turned off (exception C000001D at Lumbra.dll+0x", " in effEditIdle).",
     0, false, true},
    {"EntryPointAtStartUp", "main 1 divide_by_zero", false,
     "The instrument stopped working while it was being opened (exception C0000094 at Lumbra.dll+0x",
     " in main).\nLumbra runs without it."},
    {"EditOpenAtStartUp", "14 1 access_violation", false,
     "The instrument stopped working while it was being opened (exception C0000005 at Lumbra.dll+0x",
     " in effEditOpen).\nLumbra runs without it."},
    {"StackOverflowInProcessReplacing", "processReplacing 20 stack_overflow", false,
     "The instrument stopped working and has been turned off (exception C00000FD at Lumbra.dll+0x",
     " in processReplacing)."},
    {"CppExceptionInProcessEvents", "25 20 cpp_exception", false,
     "The instrument stopped working and has been turned off (exception " CPP_EXCEPTION_CODE " at ",
     " in effProcessEvents)."},
    {"HangInProcessReplacingWhileRecording", "processReplacing 1 hang after 50", true,
     "The instrument stopped responding (processReplacing has not returned for 2 seconds) and has been turned off.",
     ""},
    // The editor's window and timer procedures, reached from the host's loop
    // and from the save dialog's, which the host does not own. Under Wine a
    // fault in WM_PAINT or a TIMERPROC outside the guard is swallowed by the
    // dispatcher: only the host's guard tells it.
    {"EditorWindowPostedMessage", "window:0x8001 1 access_violation", false, kTurnedOff,
     " in its window's message 0x8001).", kPostedToEditor},
    {"EditorWindowClickWhileRecording", "window:0x201 1 access_violation", true, kTurnedOff,
     " in its window's WM_LBUTTONDOWN).", WM_LBUTTONDOWN},
    {"EditorWindowTimer", "window:0x113 3 illegal_instruction", false,
     "The instrument stopped working and has been turned off (exception C000001D at Lumbra.dll+0x",
     " in its window's WM_TIMER)."},
    {"EditorWindowPaint", "window:0xF 1 access_violation", false, kTurnedOff, " in its window's WM_PAINT)."},
    {"EditorTimerProcedure", "timerproc 3 access_violation", false, kTurnedOff, " in its timer procedure)."},
    {"EditorWindowPostedMessageInsideTheSaveDialog", "window:0x8001 1 access_violation", false, kTurnedOff,
     " in its window's message 0x8001).", kPostedToEditor, true},
};

// The faulting fixture as Lumbra.dll, played through the capture driver.
class FaultingFixtureRun : public ::testing::Test {
protected:
    void prepare(const char* plan)
    {
        ASSERT_TRUE(registerCaptureDriverAsLast(registry));
        ASSERT_TRUE(storeSettingDword("SampleRate", 48000));
        capturePath = run.exeFolder() + "capture.bin";
        const std::string configPath = run.exeFolder() + "capture.cfg";
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 4\nrates = 48000\nsample_rate = 48000\npreferred_buffer = 256\n"
                  "sample_type = Float32LSB\ncapture_file = "
               << capturePath << "\n";
        config.close();
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
        run.setEnvironment("LUMBRA_FAULT_PLAN", plan);
    }

    // The pair's channels of every block of the last stream.
    std::vector<BlockContent> capturedPair()
    {
        CaptureFile capture;
        EXPECT_TRUE(capture.load(capturePath)) << capturePath;
        std::vector<BlockContent> contents;
        if (capture.segments.empty())
            return contents;
        const CaptureSegment& stream = capture.segments.back();
        for (std::size_t block = 0; block < stream.blockCount(); ++block) {
            for (std::int32_t channel : {0, 1}) contents.push_back(contentOf(stream.channelBytes(block, channel)));
        }
        return contents;
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run{"fixture_faulting.dll"};
    std::string capturePath;
};

class PluginFaultEndToEnd : public FaultingFixtureRun, public ::testing::WithParamInterface<FaultRunCase> {
protected:
    void SetUp() override { prepare(GetParam().plan); }

    // Recording started from the menu command, the dialog answered; returns
    // once the file holds a few buffers.
    void startRecording(HWND mainWindow)
    {
        SaveDialogDriver dialog(run.processId(), wavePath());
        ASSERT_TRUE(postCommand(mainWindow, kCommandRecordFloat));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        ASSERT_TRUE(waitUntil([&] { return fileBytes(wavePath()).size() > kFloatHeader + 4 * 8192; }, kHostTimeoutMs))
            << "the recording does not grow";
    }

    std::string wavePath() const { return run.exeFolder() + "take.wav"; }

    HWND shownSaveDialog() const
    {
        for (HWND dialog : topLevelWindows(run.processId(), "#32770")) {
            if (isSaveDialog(dialog) && IsWindowVisible(dialog))
                return dialog;
        }
        return nullptr;
    }

    std::optional<MessageBoxSeen> waitForBox()
    {
        waitUntil([&] { return !run.watcher().messageBoxes().empty(); }, kHostTimeoutMs);
        const std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
        if (boxes.empty())
            return std::nullopt;
        return boxes.front();
    }

    // Everything a musician might still press: none of it may reach the instrument.
    void pressTheInstrumentsKeys(HWND mainWindow)
    {
        for (UINT key : {UINT{VK_F1}, UINT{VK_F2}, UINT{VK_F11}, UINT{VK_F12}, UINT{'Z'}}) {
            postKeyDown(mainWindow, key);
            postKeyUp(mainWindow, key);
        }
        postCommand(mainWindow, kCommandLoadProgram);
    }

    // The take holds exactly the blocks before the fault: its sizes agree
    // with the file and every sample is what the instrument played.
    void expectTheTakeUpToTheFault()
    {
        const std::vector<unsigned char> bytes = fileBytes(wavePath());
        ASSERT_GT(bytes.size(), kFloatHeader + 4 * 8192u);
        const std::uint32_t data = static_cast<std::uint32_t>(bytes.size()) - kFloatHeader;
        EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(u32At(bytes, kFloatHeader - 12), data / 8) << "fact value";
        EXPECT_EQ(u32At(bytes, kFloatHeader - 4), data) << "data size";
        std::size_t others = 0;
        for (std::size_t i = kFloatHeader; i + 4 <= bytes.size(); i += 4) {
            float sample;
            std::memcpy(&sample, &bytes[i], 4);
            others += sample != kFixtureLevel;
        }
        EXPECT_EQ(others, 0u) << "samples other than the instrument's: silence after the fault, or a torn block";
        CreateDirectoryA(faultRecordingsFolder().c_str(), nullptr);
        EXPECT_TRUE(CopyFileA(wavePath().c_str(), (faultRecordingsFolder() + GetParam().name + ".wav").c_str(), FALSE));
    }

    // The pair: the instrument's blocks, then silence to the end and nothing
    // else; the channel beside it never written.
    void expectSilenceAfterTheFault(bool soundBefore)
    {
        CaptureFile capture;
        ASSERT_TRUE(capture.load(capturePath)) << capturePath;
        ASSERT_FALSE(capture.segments.empty());
        const CaptureSegment& stream = capture.segments.back();
        for (std::size_t block = 0; block < stream.blockCount(); ++block)
            EXPECT_EQ(contentOf(stream.channelBytes(block, 2)), BlockContent::unwritten) << "block " << block;
        std::size_t sounding = 0, silentAfterSound = 0, soundAfterSilence = 0;
        bool silenceBegan = false;
        const std::vector<BlockContent> pair = capturedPair();
        for (std::size_t i = 0; i < pair.size(); ++i) {
            const BlockContent content = pair[i];
            EXPECT_NE(content, BlockContent::other) << "block " << i / 2 << ", channel " << i % 2;
            silenceBegan = silenceBegan || content == BlockContent::silence;
            sounding += content == BlockContent::sound;
            soundAfterSilence += silenceBegan && content == BlockContent::sound;
            silentAfterSound += sounding > 0 && content == BlockContent::silence;
        }
        EXPECT_EQ(soundAfterSilence, 0u);
        EXPECT_TRUE(silenceBegan) << "no silence after the fault";
        if (soundBefore) {
            EXPECT_GT(sounding, 0u);
            EXPECT_GT(silentAfterSound, 0u);
        } else {
            EXPECT_EQ(sounding, 0u);
        }
    }
};

TEST_P(PluginFaultEndToEnd, TellsOnceKeepsTheHostAndTheTakeAndQuitsWithZero)
{
    const FaultRunCase& c = GetParam();
    const bool hang = std::strstr(c.plan, "hang") != nullptr;
    const bool atStartUp = std::strstr(c.boxStart, "being opened") != nullptr;
    ASSERT_TRUE(run.start()) << run.failure();
    const HWND mainWindow = run.waitUntilShown(kHostTimeoutMs);
    ASSERT_NE(mainWindow, nullptr) << "main window not shown; " << describeBoxes(run.watcher().messageBoxes());
    if (c.recording) {
        ASSERT_NO_FATAL_FAILURE(startRecording(mainWindow));
        // Its effVendorSpecific (50) arms the plans "after 50".
        ASSERT_TRUE(postCommand(mainWindow, kCommandLoadProgram));
    }
    if (c.insideSaveDialog) {
        ASSERT_TRUE(postCommand(mainWindow, kCommandRecordFloat));
        ASSERT_TRUE(waitUntil([&] { return shownSaveDialog() != nullptr; }, kHostTimeoutMs))
            << "the save dialog never came";
        // Answered once its modal loop takes messages.
        DWORD_PTR answer = 0;
        ASSERT_NE(SendMessageTimeoutA(shownSaveDialog(), WM_NULL, 0, 0, SMTO_NORMAL, kHostTimeoutMs, &answer), 0);
    }
    if (c.repaintMainWindow) {
        ASSERT_TRUE(PostMessageA(mainWindow, WM_PAINT, 0, 0));
    }
    if (c.editorMessage != 0) {
        const HWND editor = findDescendant(mainWindow, kFixtureEditorClass);
        ASSERT_NE(editor, nullptr) << "no editor window";
        ASSERT_TRUE(PostMessageA(editor, c.editorMessage, MK_LBUTTON, MAKELPARAM(10, 10)));
    }

    const std::optional<MessageBoxSeen> box = waitForBox();
    ASSERT_TRUE(box.has_value()) << "no box";
    EXPECT_EQ(box->caption, "Lumbra");
    EXPECT_TRUE(box->hasOwner) << "the box belongs to the main window";
    EXPECT_EQ(box->text.rfind(c.boxStart, 0), 0u) << box->text;
    const std::string saved =
        c.recording ? "\n\nThe recording was stopped there.\nThe take is saved as:\n" + wavePath() : "";
    const std::string ending = c.boxEnd + saved;
    EXPECT_TRUE(box->text.size() >= ending.size() &&
                box->text.compare(box->text.size() - ending.size(), ending.size(), ending) == 0)
        << box->text;
    if (atStartUp) {
        // The plain 400 x 200 client area in the frame an editor's gets.
        RECT window = {};
        GetWindowRect(mainWindow, &window);
        EXPECT_EQ(window.right - window.left, 400 + 2 * GetSystemMetrics(SM_CXEDGE) + 3);
        EXPECT_EQ(window.bottom - window.top, 200 + GetSystemMetrics(SM_CYMENUSIZE) + GetSystemMetrics(SM_CYEDGE) +
                                                  GetSystemMetrics(SM_CYCAPTION) + 6);
    }

    if (c.insideSaveDialog) {
        SaveDialogDriver cancel(run.processId(), "");
        ASSERT_TRUE(cancel.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog is gone";
    }
    pressTheInstrumentsKeys(mainWindow);
    if (hang) {
        // Refused: the driver's stop would wait for the stuck block.
        postKeyDown(mainWindow, VK_F4);
    }
    // Blocks go on meanwhile: the capture shows what the pair got after the box.
    Sleep(100);
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    const std::optional<DWORD> exitCode = run.waitForExit(kQuitTimeoutMs);
    ASSERT_TRUE(exitCode.has_value()) << "still running " << kQuitTimeoutMs << " ms after the quit";
    EXPECT_EQ(*exitCode, 0u) << (*exitCode == kFixtureTouchedExitCode ? "the instrument was called after its fault"
                                                                      : "");
    EXPECT_EQ(run.watcher().messageBoxes().size(), 1u) << describeBoxes(run.watcher().messageBoxes());

    if (c.recording) {
        expectTheTakeUpToTheFault();
    }
    // A stuck driver thread is never stopped, so its capture is never flushed.
    if (!hang) {
        expectSilenceAfterTheFault(!atStartUp);
    }
}

INSTANTIATE_TEST_SUITE_P(FaultRuns, PluginFaultEndToEnd, ::testing::ValuesIn(kFaultRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Longer than the hang time, so a watchdog that counted it would speak.
constexpr DWORD kSlowCallMs = 2500;

struct SlowCallCase {
    const char* name;
    const char* plan;  // the preset command's effVendorSpecific holds the lock for kSlowCallMs
};

void PrintTo(const SlowCallCase& c, std::ostream* out) { *out << c.name; }

// Without pumping, no tick comes until the call returns, and the driver's
// thread is then usually past its block already (the unit tests hold the
// case where it is not); with pumping, the host's timer ticks inside the
// call while the driver's thread still waits.
const SlowCallCase kSlowCalls[] = {
    {"HoldingTheLock", "50 1 slow 2500 locked"},
    {"HoldingTheLockPumpingMessages", "50 1 slow 2500 locked pumping"},
};

class SlowMainThreadCall : public FaultingFixtureRun, public ::testing::WithParamInterface<SlowCallCase> {
protected:
    void SetUp() override { prepare(GetParam().plan); }
};

TEST_P(SlowMainThreadCall, TurnsNothingOffAndShowsNoBox)
{
    ASSERT_TRUE(run.start()) << run.failure();
    const HWND mainWindow = run.waitUntilShown(kHostTimeoutMs);
    ASSERT_NE(mainWindow, nullptr) << "main window not shown; " << describeBoxes(run.watcher().messageBoxes());
    ASSERT_TRUE(postCommand(mainWindow, kCommandLoadProgram));
    Sleep(kSlowCallMs);
    // Answered once the call has returned, or inside it while it pumps.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutA(mainWindow, WM_NULL, 0, 0, SMTO_NORMAL, kHostTimeoutMs, &answer), 0);
    EXPECT_FALSE(waitUntil([&] { return !run.watcher().messageBoxes().empty(); }, 1000))
        << describeBoxes(run.watcher().messageBoxes());

    run.quitCleanly();
    // The blocks before processing began are left unwritten; every other
    // one is the instrument's.
    const std::vector<BlockContent> pair = capturedPair();
    EXPECT_GT(std::count(pair.begin(), pair.end(), BlockContent::sound), 0);
    EXPECT_EQ(std::count(pair.begin(), pair.end(), BlockContent::silence), 0) << "the instrument was turned off";
    EXPECT_EQ(std::count(pair.begin(), pair.end(), BlockContent::other), 0);
}

INSTANTIATE_TEST_SUITE_P(SlowCalls, SlowMainThreadCall, ::testing::ValuesIn(kSlowCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
