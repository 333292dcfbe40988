// The real Lumbra.exe quit from wherever the quit finds it, with a take
// running and the capture driver: inside the "Recording Finished" box, a menu
// or the save dialog, by the close box, a WM_QUIT to its thread or the end of
// the Windows session; and with the driver's thread stuck in the instrument
// (fixture_faulting.dll as Lumbra.dll), when the user quits, switches the rate,
// picks a driver or opens its panel. Each ends with exit code 0 within 5 s
// and the take finished; a switch or pick leaves a window that answers.
//
// Each run prints "quit took N ms" for tools/measure-quit.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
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

constexpr unsigned kQuitTimeoutMs = 5000;
// A window stuck in a driver's stop answers nothing at all.
constexpr UINT kAnswerTimeoutMs = 3000;
constexpr std::uint32_t kTakeRate = 44100;

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

bool anyVisible(const std::vector<HWND>& windows)
{
    for (HWND window : windows)
        if (IsWindowVisible(window))
            return true;
    return false;
}

// A host run with the capture driver at 44100 Hz (F4 switches to 48000), the
// take recorded from the menu.
class QuitRun {
public:
    explicit QuitRun(const char* pluginFile, const char* faultPlan = nullptr) : run(pluginFile)
    {
        registry.registerDriver("d1", kCaptureAsioClsidText, kCaptureAsioName, binFolder() + "CaptureAsio.dll");
        registry.registerDriver("d2", kCaptureAsioClsidText, "Capture B", binFolder() + "CaptureAsio.dll");
        storeSettingString("Last ASIO", kCaptureAsioName);
        storeSettingDword("SampleRate", kTakeRate);
        const std::string configPath = run.exeFolder() + "capture.cfg";
        std::ofstream(configPath, std::ios::trunc) << "rates = 44100 48000\nsample_rate = 44100\n"
                                                      "preferred_buffer = 256\nsample_type = Float32LSB\n"
                                                      "control_panel_ms = 300\ncall_log = "
                                                   << driverLogPath() << "\n";
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
        if (faultPlan)
            run.setEnvironment("LUMBRA_FAULT_PLAN", faultPlan);
    }

    void start()
    {
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown; " << describeBoxes(run.watcher().messageBoxes());
    }

    void startRecording()
    {
        SaveDialogDriver dialog(run.processId(), takePath());
        ASSERT_TRUE(postCommand(mainWindow, kCommandRecordFloat));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        ASSERT_TRUE(
            waitUntil([&] { return fileBytes(takePath()).size() > kFloatHeaderBytes + 4 * 8192; }, kHostTimeoutMs))
            << "the recording does not grow";
    }

    bool waitForBox(const std::string& caption) const
    {
        return waitUntil(
            [&] {
                for (const MessageBoxSeen& box : run.watcher().messageBoxes())
                    if (box.caption == caption)
                        return true;
                return false;
            },
            kHostTimeoutMs);
    }

    bool waitForBoxStarting(const std::string& start) const
    {
        return waitUntil(
            [&] {
                for (const MessageBoxSeen& box : run.watcher().messageBoxes())
                    if (box.text.rfind(start, 0) == 0)
                        return true;
                return false;
            },
            kHostTimeoutMs);
    }

    bool sawBox(const std::string& caption) const
    {
        for (const MessageBoxSeen& box : run.watcher().messageBoxes())
            if (box.caption == caption)
                return true;
        return false;
    }

    // The main thread still dispatches messages.
    bool answers() const
    {
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(mainWindow, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &result) != 0;
    }

    // Waits for the end after a quit asked at `askedAt` (GetTickCount):
    // exit 0 within the bound, and the figure printed.
    void expectExitWithZero(DWORD askedAt, const char* what)
    {
        const std::optional<DWORD> exitCode = run.waitForExit(kQuitTimeoutMs);
        ASSERT_TRUE(exitCode.has_value()) << "still running " << kQuitTimeoutMs << " ms after the quit; "
                                          << describeBoxes(run.watcher().messageBoxes());
        std::printf("quit took %lu ms: %s\n", static_cast<unsigned long>(GetTickCount() - askedAt), what);
        EXPECT_EQ(*exitCode, 0u);
    }

    std::string takePath() const { return run.exeFolder() + "take.wav"; }
    std::string driverLogPath() const { return run.exeFolder() + "driver.log"; }

    // The orderly end: the driver's buffers disposed and its last reference
    // released, and the instrument's last call its effClose.
    void expectDriverReleasedAndInstrumentClosed() const
    {
        const std::vector<std::string> driver = readLogLines(driverLogPath());
        const std::vector<std::string> methods = driverMainThreadMethods(driver);
        EXPECT_NE(std::find(methods.begin(), methods.end(), "disposeBuffers"), methods.end());
        EXPECT_FALSE(linesStartingWith(driver, "Release -> 0").empty()) << "the driver was not released";
        const std::vector<std::string> calls = dispatcherCalls(run.demoLogLines());
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().rfind("dispatcher 1 ", 0), 0u) << "the last call is no effClose: " << calls.back();
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run;
    HWND mainWindow = nullptr;
};

// ---- a quit inside a modal loop, or from the session ----------------------

enum class OpenWhenQuit { nothing, recordingFinishedBox, menu, saveDialog };
enum class QuitBy { closeBox, quitMessage, sessionEnd };

struct QuitCase {
    const char* name;
    OpenWhenQuit open;
    QuitBy quit;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuitFromAnywhere : public ::testing::TestWithParam<QuitCase> {};

void open(QuitRun& host, OpenWhenQuit what)
{
    switch (what) {
    case OpenWhenQuit::nothing:
        return;
    case OpenWhenQuit::recordingFinishedBox:
        // The new rate finishes the take before its box.
        postKeyDown(host.mainWindow, VK_F4);
        ASSERT_TRUE(host.waitForBox("Recording Finished"));
        return;
    case OpenWhenQuit::menu:
        PostMessageA(host.mainWindow, WM_SYSCOMMAND, SC_KEYMENU, 'f');
        ASSERT_TRUE(
            waitUntil([&] { return anyVisible(topLevelWindows(host.run.processId(), "#32768")); }, kHostTimeoutMs))
            << "the \"&File\" menu did not open";
        return;
    case OpenWhenQuit::saveDialog:
        postCommand(host.mainWindow, kCommandRecordFloat);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (HWND dialog : topLevelWindows(host.run.processId(), "#32770"))
                    if (IsWindowVisible(dialog) && isSaveDialog(dialog))
                        return true;
                return false;
            },
            kHostTimeoutMs))
            << "the save dialog did not open";
        return;
    }
}

TEST_P(QuitFromAnywhere, EndsWithZeroWithinFiveSecondsAndTheTakeFinished)
{
    const QuitCase& c = GetParam();
    QuitRun host("Lumbra.dll");
    ASSERT_NO_FATAL_FAILURE(host.start());
    const bool recording = c.open != OpenWhenQuit::saveDialog;
    if (recording) {
        ASSERT_NO_FATAL_FAILURE(host.startRecording());
    }
    host.run.watcher().leaveBoxesOpen("Recording Finished");
    ASSERT_NO_FATAL_FAILURE(open(host, c.open));

    const DWORD askedAt = GetTickCount();
    switch (c.quit) {
    case QuitBy::closeBox:
        PostMessageA(host.mainWindow, WM_CLOSE, 0, 0);
        break;
    case QuitBy::quitMessage:
        PostThreadMessageA(GetWindowThreadProcessId(host.mainWindow, nullptr), WM_QUIT, 0, 0);
        break;
    case QuitBy::sessionEnd: {
        DWORD_PTR agreed = 0;
        ASSERT_NE(
            SendMessageTimeoutA(host.mainWindow, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kQuitTimeoutMs, &agreed),
            0);
        EXPECT_EQ(agreed, static_cast<DWORD_PTR>(TRUE));
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(host.mainWindow, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, kQuitTimeoutMs, &ignored);
        // Windows may end the process as soon as the message returns.
        if (recording)
            expectFinishedTake(host.takePath(), kTakeRate);
        break;
    }
    }
    ASSERT_NO_FATAL_FAILURE(host.expectExitWithZero(askedAt, c.name));
    host.expectDriverReleasedAndInstrumentClosed();
    if (recording) {
        expectFinishedTake(host.takePath(), kTakeRate);
    } else {
        EXPECT_EQ(host.run.watcher().messageBoxes().size(), 0u)
            << "a take started after the quit: " << describeBoxes(host.run.watcher().messageBoxes());
    }
}

const QuitCase kQuitCases[] = {
    {"CloseBoxInTheRecordingFinishedBox", OpenWhenQuit::recordingFinishedBox, QuitBy::closeBox},
    {"QuitMessageInTheRecordingFinishedBox", OpenWhenQuit::recordingFinishedBox, QuitBy::quitMessage},
    {"SessionEndInTheRecordingFinishedBox", OpenWhenQuit::recordingFinishedBox, QuitBy::sessionEnd},
    {"QuitMessageInAMenu", OpenWhenQuit::menu, QuitBy::quitMessage},
    {"QuitMessageInTheSaveDialog", OpenWhenQuit::saveDialog, QuitBy::quitMessage},
    {"SessionEndDuringATake", OpenWhenQuit::nothing, QuitBy::sessionEnd},
};

INSTANTIATE_TEST_SUITE_P(QuitEndToEnd, QuitFromAnywhere, ::testing::ValuesIn(kQuitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the driver's thread stuck in the instrument --------------------------

enum class UserAction { quit, rateKey, driverPick, controlPanel };

struct StuckCase {
    const char* name;
    // LUMBRA_FAULT_PLAN: what keeps the driver's thread inside the
    // instrument once the preset command (opcode 50) arms it.
    const char* plan;
    UserAction action;  // then the quit
};

void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.name; }

class StuckDriverThread : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckDriverThread, TheUserStillGetsAWindowAndAQuitWithZeroWithinFiveSeconds)
{
    const StuckCase& c = GetParam();
    QuitRun host("fixture_faulting.dll", c.plan);
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.startRecording());
    ASSERT_TRUE(postCommand(host.mainWindow, kCommandLoadProgram));
    // The next block stays inside; a hang is declared only 2 s on.
    Sleep(400);
    switch (c.action) {
    case UserAction::quit:
        break;
    case UserAction::rateKey:
        postKeyDown(host.mainWindow, VK_F4);
        break;
    case UserAction::driverPick:
        postCommand(host.mainWindow, kCommandFirstDriver + 1);
        break;
    case UserAction::controlPanel:
        postCommand(host.mainWindow, kCommandControlPanel);
        break;
    }
    if (c.action != UserAction::quit) {
        EXPECT_TRUE(host.answers()) << "the window stopped answering after the command";
        EXPECT_TRUE(host.waitForBoxStarting("The instrument stopped responding"))
            << "nothing told why the command did nothing; " << describeBoxes(host.run.watcher().messageBoxes());
    }
    const DWORD askedAt = GetTickCount();
    PostMessageA(host.mainWindow, WM_CLOSE, 0, 0);
    ASSERT_NO_FATAL_FAILURE(host.expectExitWithZero(askedAt, c.name));
    EXPECT_FALSE(host.sawBox("Audio Interface Stopped")) << "a reconnect was offered for a stuck instrument";
    expectFinishedTake(host.takePath(), kTakeRate);
}

// A hang before the guard declares it (2 s); a preset command that faults
// holding the lock the driver's thread then waits for in processReplacing
// (the guard says "faulted", not "hung"); a preset command that holds it for
// seconds and pumps messages meanwhile, so the quit comes inside it.
constexpr char kHang[] = "processReplacing 1 hang after 50";
constexpr char kFaultHoldingTheLock[] = "50 1 access_violation 300 locked after 50";
const StuckCase kStuckCases[] = {
    {"QuitInTheFirstMomentsOfAHang", kHang, UserAction::quit},
    {"RateKeyInTheFirstMomentsOfAHang", kHang, UserAction::rateKey},
    {"DriverPickInTheFirstMomentsOfAHang", kHang, UserAction::driverPick},
    {"ControlPanelInTheFirstMomentsOfAHang", kHang, UserAction::controlPanel},
    {"QuitAfterAFaultHoldingTheLock", kFaultHoldingTheLock, UserAction::quit},
    {"RateKeyAfterAFaultHoldingTheLock", kFaultHoldingTheLock, UserAction::rateKey},
    {"QuitInsideASlowCallHoldingTheLock", "50 1 slow 4000 locked pumping after 50", UserAction::quit},
};

INSTANTIATE_TEST_SUITE_P(QuitEndToEnd, StuckDriverThread, ::testing::ValuesIn(kStuckCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
