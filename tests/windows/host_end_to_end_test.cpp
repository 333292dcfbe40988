// The real Lumbra.exe under Wine, started the way a user starts it and driven
// through its windows: what it shows, what the instrument is asked, how it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/vst2.h"
#include "tests/support/demo_log.h"
#include "tests/support/host_run.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

// How long the typed character may take to appear in the edit control. The limit is needed because
// the key is only posted, and the host handles it later in its own process.
constexpr unsigned kEditTimeoutMs = 5000;
// Menu id of the exit command, sent in the low word of a WM_COMMAND. It comes right after the ids
// 30000 to 30003 that the preset test expects to be forwarded.
constexpr WORD kExitCommand = 30004;

constexpr char kDemoPlugin[] = "Lumbra.dll";
constexpr char kMainWindowTitle[] = "Quovix Lumbra";
constexpr char kLoadErrorCaption[] = "Lumbra.dll loading error";
constexpr char kLoadErrorText[] =
    "Lumbra.dll file not found.\nPlease verify that both Lumbra.dll and Lumbra.exe files are in same folder.";

// One dispatcher call as the demo logs it, made on the main thread.
std::string call(int opcode, int index = 0, int value = 0, bool ptr = false, const std::string& opt = "0")
{
    // The pointer is logged only as 1 or 0, so lines compare equal across runs whatever the
    // address. For example, call(effMainsChanged, 0, 1) gives "dispatcher 12 0 1 0 0 main". The
    // fixed "main" at the end means a call made on another thread does not match.
    return "dispatcher " + std::to_string(opcode) + " " + std::to_string(index) + " " + std::to_string(value) + " " +
           (ptr ? "1" : "0") + " " + opt + " main";
}

// The calls expected before the window is used, in this order. The tests compare whole lists, so
// an extra, missing or swapped call fails them. The rate is passed as text because it fills the
// opt field of the line.
std::vector<std::string> openSequence(const std::string& sampleRate)
{
    return {call(effOpen),
            call(effSetSampleRate, 0, 0, false, sampleRate),
            call(effSetBlockSize, 0, 4096),
            call(effMainsChanged, 0, 1),
            call(effEditOpen, 0, 0, true),
            call(effEditGetRect, 0, 0, true),
            call(effGetProductString, 0, 0, true)};
}

// The quit saves the instrument's state first (its program, then its
// parameters, which the demo does not log), while the editor is still open.
std::vector<std::string> closeSequence()
{
    return {call(effGetProgram), call(effGetProgramName, 0, 0, true), call(effEditClose), call(effMainsChanged, 0, 0),
            call(effClose)};
}

// Takes the first list by value, so it can be extended and returned while the caller's list stays
// as it was. Calls nest to put expected lines between the open and close sequences.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

class HostEndToEnd : public ::testing::Test {
protected:
    // As a member of the base fixture it is built before a test body can start a host, and
    // destroyed after the run that DemoHost holds.
    ScopedSettingsKey settings;
};

// ---- A "Lumbra.dll" the host cannot use -------------------------------------

struct MissingLibraryCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    bool plantedInWorkingFolder;  // a good "Lumbra.dll" in the current directory only
};

// GoogleTest finds this overload through the argument's type. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const MissingLibraryCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second Test base beside
// the one HostEndToEnd already has.
class MissingLibrary : public HostEndToEnd, public ::testing::WithParamInterface<MissingLibraryCase> {};

TEST_P(MissingLibrary, ShowsTheLoadErrorOnceAndEndsWithoutShowingTheWindow)
{
    HostRun run("");
    // The copy has to be in place before the host starts. Both cases expect the same error box, so
    // a good library in the current directory must make no difference.
    if (GetParam().plantedInWorkingFolder) {
        ASSERT_TRUE(copyFromBinFolder(kDemoPlugin, run.workingFolder() + "Lumbra.dll"));
    }
    ASSERT_TRUE(run.start()) << run.failure();

    std::optional<DWORD> exitCode = run.waitForExit(kHostTimeoutMs);
    ASSERT_TRUE(exitCode.has_value()) << "still running after " << kHostTimeoutMs
                                      << " ms; boxes seen: " << describeBoxes(run.watcher().messageBoxes());
    EXPECT_EQ(*exitCode, 0u);

    std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
    // Fatal on purpose, since the checks below index the first box and an empty list has none.
    ASSERT_EQ(boxes.size(), 1u) << describeBoxes(boxes);
    EXPECT_EQ(boxes[0].caption, kLoadErrorCaption);
    EXPECT_EQ(boxes[0].text, kLoadErrorText);
    EXPECT_FALSE(boxes[0].hasOwner) << "the box must not belong to the hidden main window";

    MainWindowSeen main = run.watcher().mainWindow();
    EXPECT_NE(main.window, nullptr) << "the hidden main window exists while the box is up";
    EXPECT_FALSE(main.everVisible);
}

const MissingLibraryCase kMissingLibraryCases[] = {
    {"NoneInExeFolder", false},
    {"OnlyInCurrentDirectory", true},
};

INSTANTIATE_TEST_SUITE_P(HostEndToEnd, MissingLibrary, ::testing::ValuesIn(kMissingLibraryCases),
                         [](const auto& info) { return std::string(info.param.name); });

class BrokenLibrary : public HostEndToEnd, public ::testing::WithParamInterface<const char*> {};

// Here the file is found but gives no usable plug-in. Unlike the missing library, this is expected
// to show no box at all, though the exit code is 0 in both cases.
TEST_P(BrokenLibrary, EndsSilentlyWithoutShowingTheWindow)
{
    HostRun run(GetParam());
    ASSERT_TRUE(run.start()) << run.failure();

    std::optional<DWORD> exitCode = run.waitForExit(kHostTimeoutMs);
    ASSERT_TRUE(exitCode.has_value()) << "still running after " << kHostTimeoutMs << " ms";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_TRUE(run.watcher().messageBoxes().empty()) << describeBoxes(run.watcher().messageBoxes());
    EXPECT_FALSE(run.watcher().mainWindow().everVisible);
}

INSTANTIATE_TEST_SUITE_P(HostEndToEnd, BrokenLibrary,
                         ::testing::Values("fixture_no_main.dll", "fixture_null_effect.dll", "fixture_wrong_magic.dll"),
                         [](const auto& info) {
                             // A test name may not contain a dot, so the extension is cut off:
                             // "fixture_no_main.dll" becomes "fixture_no_main".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ---- The demo instrument -----------------------------------------------------

// The host with the demo, its window shown and so its message loop running.
class DemoHost : public HostEndToEnd {
protected:
    // An ASSERT in here leaves only this method, not the test that called it. Callers therefore
    // wrap it in ASSERT_NO_FATAL_FAILURE, or they would go on with null windows.
    void startDemo()
    {
        run = std::make_unique<HostRun>(kDemoPlugin);
        // The demo's preset commands then use this file instead of a dialog.
        run->setEnvironment("LUMBRA_DEMO_PRESET_FILE", run->exeFolder() + "preset.fxp");
        ASSERT_TRUE(run->start()) << run->failure();
        mainWindow = run->waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown within " << kHostTimeoutMs
                                       << " ms; boxes seen: " << describeBoxes(run->watcher().messageBoxes());
        editor = GetWindow(mainWindow, GW_CHILD);
        ASSERT_NE(editor, nullptr) << "the editor is no child of the main window";
        editControl = findDescendant(editor, "Edit");
        ASSERT_NE(editControl, nullptr) << "no \"Edit\" control in the demo's editor";
    }

    // Quits the way the message does, waits for the exit and gives the
    // dispatcher calls of the whole run; the editor idles of paints come and
    // go with the display, so they are left out.
    std::vector<std::string> quitAndReadCalls(UINT message = WM_CLOSE, WPARAM wParam = 0)
    {
        // The log is read only after the quit, because the closing calls are part of the list that
        // is returned.
        run->quitCleanly({}, message, wParam);
        return dispatcherCalls(run->demoLogLines(), {effEditIdle});
    }

    // Created in startDemo() rather than with the fixture, so a test can first store the settings
    // the host is to find.
    std::unique_ptr<HostRun> run;
    HWND mainWindow = nullptr;
    // Both editor handles are taken once at start-up and not refreshed, so they go stale when the
    // demo destroys or replaces its editor window.
    HWND editor = nullptr;
    HWND editControl = nullptr;
};

TEST_F(DemoHost, WindowIsFirstSeenTitledAndSizedToTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(startDemo());

    MainWindowSeen seen = run->watcher().mainWindow();
    RECT editorRect = windowRect(editor);
    // The metrics are read at run time, so the expected size follows the display's settings. An
    // editor 400 wide with an edge of 2 gives 400 + 4 + 3 = 407. The height counts the edge once,
    // not twice, and adds the menu and caption heights.
    int expectedWidth = (editorRect.right - editorRect.left) + 2 * GetSystemMetrics(SM_CXEDGE) + 3;
    int expectedHeight = (editorRect.bottom - editorRect.top) + GetSystemMetrics(SM_CYMENUSIZE) +
                         GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYCAPTION) + 6;
    EXPECT_EQ(seen.captionWhenFirstVisible, kMainWindowTitle);
    EXPECT_EQ(seen.rectWhenFirstVisible.right - seen.rectWhenFirstVisible.left, expectedWidth);
    EXPECT_EQ(seen.rectWhenFirstVisible.bottom - seen.rectWhenFirstVisible.top, expectedHeight);

    EXPECT_EQ(quitAndReadCalls(), joined(openSequence("48000"), closeSequence()));
}

struct QuitCase {
    const char* name;
    UINT message;
    WPARAM wParam;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class DemoQuit : public DemoHost, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(DemoQuit, ClosesThePluginInOrderAndExitsWithZero)
{
    ASSERT_NO_FATAL_FAILURE(startDemo());
    EXPECT_EQ(quitAndReadCalls(GetParam().message, GetParam().wParam), joined(openSequence("48000"), closeSequence()));
}

const QuitCase kQuitCases[] = {
    {"CloseBox", WM_CLOSE, 0},
    {"ExitCommand", WM_COMMAND, MAKEWPARAM(kExitCommand, 0)},
};

INSTANTIATE_TEST_SUITE_P(HostEndToEnd, DemoQuit, ::testing::ValuesIn(kQuitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a posted key is addressed.
enum class KeyTarget { MainWindow, Editor, EditControl };

struct KeyPress {
    // A symbolic target, because the case table is built before any host window exists.
    // windowFor() turns it into a handle once the demo is running.
    KeyTarget target;
    UINT virtualKey;
};

struct KeyCase {
    const char* name;
    std::vector<KeyPress> presses;         // each a key-down then its key-up
    // Covers both halves of each press. Z expects two effProcessEvents, one for the key-down and
    // one for the key-up, while F12 expects its two calls from the key-down alone.
    std::vector<std::string> callsCaused;  // between the open and close sequences
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class DemoKeys : public DemoHost, public ::testing::WithParamInterface<KeyCase> {
protected:
    HWND windowFor(KeyTarget target) const
    {
        switch (target) {
        case KeyTarget::MainWindow:
            return mainWindow;
        case KeyTarget::Editor:
            return editor;
        case KeyTarget::EditControl:
            return editControl;
        }
        return nullptr;
    }
};

// Posted messages of one thread are taken in order, so the quit request that
// follows the keys is handled after all of them.
TEST_P(DemoKeys, ReachTheHostUnlessAnEditControlHasThem)
{
    ASSERT_NO_FATAL_FAILURE(startDemo());
    for (const KeyPress& press : GetParam().presses) {
        ASSERT_TRUE(postKeyDown(windowFor(press.target), press.virtualKey));
        ASSERT_TRUE(postKeyUp(windowFor(press.target), press.virtualKey));
    }
    // The exact comparison also proves what did not happen. With F12 sent to the edit control and
    // then to the editor, only one effGetProgram and effSetProgram pair is allowed.
    EXPECT_EQ(quitAndReadCalls(), joined(joined(openSequence("48000"), GetParam().callsCaused), closeSequence()));
}

// The demo replaces its editor window on effEditOpen and destroys it on
// effEditClose, which drops keys still queued for it: the second F1 or F2
// goes to the main window.
const KeyCase kKeyCases[] = {
    {"F1TwiceClosesTheEditorTwice",
     {{KeyTarget::Editor, VK_F1}, {KeyTarget::MainWindow, VK_F1}},
     {call(effEditClose, 0, 0, true), call(effEditClose, 0, 0, true)}},
    {"F2TwiceOpensTheEditorTwice",
     {{KeyTarget::Editor, VK_F2}, {KeyTarget::MainWindow, VK_F2}},
     {call(effEditOpen, 0, 0, true), call(effEditOpen, 0, 0, true)}},
    {"F11AtProgramZeroStaysAtZero", {{KeyTarget::Editor, VK_F11}}, {call(effGetProgram), call(effSetProgram, 0, 0)}},
    {"F12StepsUpOneProgram", {{KeyTarget::Editor, VK_F12}}, {call(effGetProgram), call(effSetProgram, 0, 1)}},
    {"NoteKeyPlaysAtOnceWhileNoStreamRuns",
     {{KeyTarget::Editor, 'Z'}},
     {call(effProcessEvents, 0, 0, true), call(effProcessEvents, 0, 0, true)}},
    {"F12InTheEditControlStaysThere",
     {{KeyTarget::EditControl, VK_F12}, {KeyTarget::Editor, VK_F12}},
     {call(effGetProgram), call(effSetProgram, 0, 1)}},
};

INSTANTIATE_TEST_SUITE_P(HostEndToEnd, DemoKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoHost, NoteKeyInTheEditControlTypesAndPlaysNothing)
{
    ASSERT_NO_FATAL_FAILURE(startDemo());
    // Read before the key is posted, as the check below looks for exactly one character more than
    // this.
    std::string before = controlText(editControl);
    ASSERT_TRUE(postKeyDown(editControl, 'Z'));
    ASSERT_TRUE(postKeyUp(editControl, 'Z'));
    EXPECT_TRUE(waitUntil([&] { return controlText(editControl).size() == before.size() + 1; }, kEditTimeoutMs))
        << "text was \"" << before << "\", is \"" << controlText(editControl) << "\"";
    // Lower case, because the key is posted without Shift.
    EXPECT_NE(controlText(editControl).find('z'), std::string::npos) << controlText(editControl);
    // No effProcessEvents between the two sequences shows that the key played no note.
    EXPECT_EQ(quitAndReadCalls(), joined(openSequence("48000"), closeSequence()));
}

TEST_F(DemoHost, PresetCommandsAreForwardedWithTheirIds)
{
    ASSERT_NO_FATAL_FAILURE(startDemo());
    std::vector<std::string> forwarded;
    // Each id is expected back as the index of one effVendorSpecific call, with value 0 and in the
    // order posted. The loop stops before 30004, which would end the host.
    for (WORD id = 30000; id <= 30003; ++id) {
        ASSERT_TRUE(postCommand(mainWindow, id));
        forwarded.push_back(call(effVendorSpecific, id));
    }
    EXPECT_EQ(quitAndReadCalls(), joined(joined(openSequence("48000"), forwarded), closeSequence()));
}

struct StoredRateCase {
    const char* name;
    bool stored;  // false: the key exists without a "SampleRate" value
    // Not used when stored is false.
    DWORD value;
    const char* rateAtOpen;
};

void PrintTo(const StoredRateCase& c, std::ostream* out) { *out << c.name; }

class DemoStoredRate : public DemoHost, public ::testing::WithParamInterface<StoredRateCase> {};

TEST_P(DemoStoredRate, GivesThePluginTheStartUpRate)
{
    // The registry is prepared before startDemo(), since the rate under test is the one handed
    // over in the opening calls.
    if (GetParam().stored) {
        ASSERT_TRUE(storeSettingDword("SampleRate", GetParam().value));
    } else {
        ASSERT_TRUE(createSettingsKey());
    }
    ASSERT_NO_FATAL_FAILURE(startDemo());
    EXPECT_EQ(quitAndReadCalls(), joined(openSequence(GetParam().rateAtOpen), closeSequence()));
}

// Three listed rates pass through unchanged. The stored 12345 and the missing value both end in
// 48000, so a bad setting must not reach the plug-in.
const StoredRateCase kStoredRateCases[] = {
    {"Rate44100Kept", true, 44100, "44100"},       {"Rate88200Kept", true, 88200, "88200"},
    {"Rate96000Kept", true, 96000, "96000"},       {"OddRateGives48000", true, 12345, "48000"},
    {"MissingValueGives48000", false, 0, "48000"},
};

INSTANTIATE_TEST_SUITE_P(HostEndToEnd, DemoStoredRate, ::testing::ValuesIn(kStoredRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
