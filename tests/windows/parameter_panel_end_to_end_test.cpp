// The real Lumbra.exe with an instrument that has no editor: the panel it
// shows instead, driven as a user drives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "tests/support/demo_log.h"
#include "tests/support/host_run.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

constexpr char kNoEditorPlugin[] = "fixture_no_editor.dll";
constexpr char kSliderClass[] = "msctls_trackbar32";

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

// The message carries no pointers, so it works although the slider belongs to another process.
LRESULT sliderPosition(HWND slider) { return SendMessageA(slider, TBM_GETPOS, 0, 0); }

// The three windows of one parameter, held at the parameter's index counted from 0.
struct PanelRow {
    HWND name;
    HWND slider;
    HWND value;
};

class ParameterPanelEndToEnd : public ::testing::Test {
protected:
    // Starts the host and collects the panel's windows. Without a count the instrument uses its
    // own number of parameters. The variable has to be set before the start, since a process gets
    // its environment when it is created.
    void start(const char* parameterCount = nullptr)
    {
        if (parameterCount != nullptr)
            run.setEnvironment("LUMBRA_FIXTURE_PARAMETERS", parameterCount);
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
        panel = findDescendant(mainWindow, "LumbraParameterPanel");
        ASSERT_NE(panel, nullptr) << "no parameter panel";
        // Header first, then name, slider and value of each row, in the z-order
        // a screen reader follows to name a slider after the text before it.
        const std::vector<HWND> children = childWindows(panel);
        ASSERT_FALSE(children.empty());
        header = children[0];
        // Steps through the children three at a time and stops at the first group without a slider
        // in its middle, so a panel with just a line of text gives no rows. Five rows and the
        // header are 16 windows, and the last group starts at index 13.
        for (std::size_t i = 1; i + 2 < children.size() && windowClassName(children[i + 1]) == kSliderClass; i += 3)
            rows.push_back({children[i], children[i + 1], children[i + 2]});
    }

    std::vector<std::string> logLinesStartingWith(const std::string& start) const
    {
        return linesStartingWith(run.demoLogLines(), start);
    }

    // GetFocus answers only for the calling thread's own windows, so the focus is asked of the
    // thread that owns the host's window. The size field must be filled in or the call fails.
    HWND focusedWindow() const
    {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        GetGUIThreadInfo(GetWindowThreadProcessId(mainWindow, nullptr), &info);
        return info.hwndFocus;
    }

    ScopedSettingsKey settings;
    HostRun run{kNoEditorPlugin};
    HWND mainWindow = nullptr;
    HWND panel = nullptr;
    HWND header = nullptr;
    std::vector<PanelRow> rows;
};

// One run of the program from start to end. The steps build on each other: the final check of the
// log counts what all of them sent.
TEST_F(ParameterPanelEndToEnd, ARowPerParameterASliderSetsItsValueTheKeysPlayAndThePluginsOwnChangesShow)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(windowCaption(header), "Panel Fixture - Program 1: Warm");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(windowCaption(rows[0].name), "Cutoff");
    EXPECT_EQ(windowCaption(rows[0].value), "5015 Hz");
    EXPECT_EQ(windowCaption(rows[2].name), "Envelope release time of the second filter");
    // The number in this caption counts from 1, while the rows and the log count from 0.
    EXPECT_EQ(windowCaption(rows[3].name), "Parameter 4");
    EXPECT_EQ(sliderPosition(rows[1].slider), 500);
    const RECT panelRect = windowRect(panel);
    EXPECT_EQ(clientSize(mainWindow).cy, panelRect.bottom - panelRect.top) << "the window does not fit the panel";

    // A click on Resonance's slider, right of its thumb in the middle: a page up.
    const SIZE slider = clientSize(rows[1].slider);
    const LPARAM at = MAKELPARAM(slider.cx * 9 / 10, slider.cy / 2);
    PostMessageA(rows[1].slider, WM_LBUTTONDOWN, MK_LBUTTON, at);
    // The release is queued right behind the press, so the slider moves by one page and does not
    // go on paging as it would under a held button.
    PostMessageA(rows[1].slider, WM_LBUTTONUP, 0, at);
    // Posting returns at once, so the log line is the sign that the click was handled. The page is
    // 100 of the slider's positions: 500 becomes 600, which the plug-in receives as 0.6.
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), "setParameter 1 0.6000", kHostTimeoutMs));
    EXPECT_EQ(sliderPosition(rows[1].slider), 600);
    EXPECT_TRUE(waitUntil([&] { return windowCaption(rows[1].value) == "60 %"; }, kHostTimeoutMs));

    // The main window kept the keyboard, so keys typed now play: a note, and
    // Right bends instead of moving the slider.
    HWND focus = focusedWindow();
    // Fatal, because the keys below are posted to this window and prove nothing if it is the wrong
    // one.
    ASSERT_EQ(focus, mainWindow) << "the focus went to " << windowClassName(focus);
    ASSERT_TRUE(postKeyDown(focus, 'Z'));
    ASSERT_TRUE(postKeyDown(focus, VK_RIGHT));
    ASSERT_TRUE(postKeyUp(focus, VK_RIGHT));
    ASSERT_TRUE(postKeyUp(focus, 'Z'));
    // The note off, status 128, comes from the last key released. Once it is logged, the earlier
    // lines, note on with 144 and pitch bend with 224, can be read without waiting.
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), "midi 128 60 127", kHostTimeoutMs)) << "the keys did not play";
    EXPECT_EQ(logLinesStartingWith("midi 144 60 ").size(), 1u);
    EXPECT_FALSE(logLinesStartingWith("midi 224 ").empty()) << "Right did not bend";
    // The note on moved parameter 4 in the plug-in; the timer's read-back shows it.
    EXPECT_TRUE(waitUntil([&] { return sliderPosition(rows[4].slider) == 1000; }, kHostTimeoutMs));
    EXPECT_EQ(windowCaption(rows[4].value), "1.000");

    // F12: the next program, whose Cutoff the plug-in moves itself.
    ASSERT_TRUE(postKeyDown(mainWindow, VK_F12));
    // The log counts programs from 0 and the header from 1, so "program 1" here goes with "Program
    // 2" in the caption.
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), "program 1", kHostTimeoutMs));
    EXPECT_TRUE(
        waitUntil([&] { return windowCaption(header) == "Panel Fixture - Program 2: Bright"; }, kHostTimeoutMs));
    EXPECT_EQ(sliderPosition(rows[0].slider), 750);
    EXPECT_EQ(windowCaption(rows[0].value), "15005 Hz");

    ASSERT_TRUE(postKeyDown(mainWindow, VK_F1));
    EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(panel); }, kHostTimeoutMs)) << "F1 left the panel shown";
    ASSERT_TRUE(postKeyDown(mainWindow, VK_F2));
    EXPECT_TRUE(waitUntil([&] { return IsWindowVisible(panel) != FALSE; }, kHostTimeoutMs)) << "F2 did not show it";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
    // The sliders of parameters 0 and 4 moved as well, following the plug-in. Only the click may
    // appear here, or the panel would be sending values back that it had just read.
    EXPECT_EQ(logLinesStartingWith("setParameter"), std::vector<std::string>{"setParameter 1 0.6000"})
        << "a value the plug-in moved itself was set again";
}

TEST_F(ParameterPanelEndToEnd, WithoutParametersTheHeaderAndALineSayingSoInAWindowThatFits)
{
    ASSERT_NO_FATAL_FAILURE(start("0"));
    EXPECT_EQ(windowCaption(header), "Panel Fixture - Program 1: Warm");
    // Searches the panel's direct children for this exact text, so a changed wording fails as
    // well.
    EXPECT_NE(FindWindowExA(panel, nullptr, "Static", "This instrument has no parameters."), nullptr);
    EXPECT_EQ(findDescendant(panel, kSliderClass), nullptr);
    const RECT panelRect = windowRect(panel);
    EXPECT_EQ(clientSize(mainWindow).cy, panelRect.bottom - panelRect.top) << "the menu bar took the panel's room";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
}

}  // namespace
