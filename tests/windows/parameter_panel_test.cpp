// The parameter panel in process: the fixture instrument without an editor
// loaded into this test, its panel in a main window of this thread.
#include "plugin/parameter_panel.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_host.h"
#include "tests/support/demo_log.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"

namespace {

LRESULT sliderPosition(HWND slider) { return SendMessageA(slider, TBM_GETPOS, 0, 0); }

POINT centreOnScreen(HWND window)
{
    const RECT rect = windowRect(window);
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

LPARAM screenPoint(POINT point) { return MAKELPARAM(point.x, point.y); }

class ParameterPanelTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        logPath = processTempPath("parameter_panel") + ".log";
        std::remove(logPath.c_str());
        SetEnvironmentVariableA("LUMBRA_DEMO_LOG", logPath.c_str());
    }

    void TearDown() override
    {
        MainWindowFixture::TearDown();
        if (library != nullptr)
            FreeLibrary(library);
        SetEnvironmentVariableA("LUMBRA_DEMO_LOG", nullptr);
        SetEnvironmentVariableA("LUMBRA_FIXTURE_PARAMETERS", nullptr);
        std::remove(logPath.c_str());
    }

    // parameterCount: LUMBRA_FIXTURE_PARAMETERS, or null for the fixture's own five.
    void openFixture(const char* parameterCount = nullptr)
    {
        SetEnvironmentVariableA("LUMBRA_FIXTURE_PARAMETERS", parameterCount);
        library = LoadLibraryA((binFolder() + "fixture_no_editor.dll").c_str());
        ASSERT_NE(library, nullptr);
        const auto entry = exportedFunction<VstPluginEntry>(library, "main");
        ASSERT_NE(entry, nullptr);
        host.plugin = entry(hostCallback);
        ASSERT_NE(host.plugin, nullptr);
        attachMenuBar(host);
        ASSERT_TRUE(openParameterPanel(host));
        ShowWindow(host.mainWindow, SW_SHOW);
        host.windowShown = true;
        SetFocus(host.mainWindow);
        ASSERT_EQ(GetFocus(), host.mainWindow);
    }

    const ParameterPanel& panel() const { return host.parameterPanel; }
    HWND slider(int row) const { return panel().rows[row].slider; }
    std::string valueText(int row) const { return windowCaption(panel().rows[row].value); }
    std::vector<std::string> setParameterLines() const
    {
        return linesStartingWith(readLogLines(logPath), "setParameter");
    }

    // A click on the slider's channel right of its thumb, as the mouse gives it.
    void clickRightOfThumb(HWND control)
    {
        RECT thumb = {};
        SendMessageA(control, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        const LPARAM at = MAKELPARAM(thumb.right + 20, (thumb.top + thumb.bottom) / 2);
        SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(control, WM_LBUTTONUP, 0, at);
    }

    void tick(int count)
    {
        for (int i = 0; i < count; ++i) SendMessageA(host.mainWindow, WM_TIMER, kShowTimerId, 0);
    }

    std::string logPath;
    HMODULE library = nullptr;
};

struct ShownRow {
    const char* name;
    LRESULT position;
    const char* value;
};

TEST_F(ParameterPanelTest, ShowsAHeaderAndOneRowPerParameterAsThePluginNamesAndDisplaysThem)
{
    ASSERT_NO_FATAL_FAILURE(openFixture());
    EXPECT_EQ(windowCaption(panel().header), "Panel Fixture - Program 1: Warm");
    const ShownRow expected[] = {
        {"Cutoff", 250, "5015 Hz"},
        {"Resonance", 500, "50 %"},
        {"Envelope release time of the second filter", 100, "0.100 s"},
        {"Parameter 4", 1000, "On"},
        {"Parameter 5", 0, "0.000"},
    };
    ASSERT_EQ(panel().rowCount, 5);
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(windowCaption(panel().rows[row].name), expected[row].name) << "row " << row;
        EXPECT_EQ(sliderPosition(slider(row)), expected[row].position) << "row " << row;
        EXPECT_EQ(valueText(row), expected[row].value) << "row " << row;
        EXPECT_EQ(windowClassName(slider(row)), "msctls_trackbar32");
    }
    EXPECT_EQ(panel().scrollBar, nullptr);
    // The window fits the panel, menu bar and all.
    const RECT panelRect = windowRect(panel().window);
    const SIZE client = clientSize(host.mainWindow);
    EXPECT_EQ(client.cx, panelRect.right - panelRect.left);
    EXPECT_EQ(client.cy, panelRect.bottom - panelRect.top);
    EXPECT_TRUE(setParameterLines().empty()) << "showing the panel set a value";
}

// The user's moves reach the plug-in as the slider's position over 1000, and
// leave the keyboard focus with the main window, whose keys play.
TEST_F(ParameterPanelTest, MovingASliderSetsItsValueAndTheKeysStillPlay)
{
    ASSERT_NO_FATAL_FAILURE(openFixture());
    clickRightOfThumb(slider(1));
    EXPECT_EQ(sliderPosition(slider(1)), 600);
    EXPECT_EQ(setParameterLines(), std::vector<std::string>{"setParameter 1 0.6000"});
    EXPECT_EQ(valueText(1), "60 %");
    ASSERT_EQ(GetFocus(), host.mainWindow) << "the slider kept the focus";

    // A key goes where the focus is.
    SendMessageA(GetFocus(), WM_KEYDOWN, 'Z', 1);
    SendMessageA(GetFocus(), WM_KEYDOWN, VK_RIGHT, 1);
    const std::vector<std::string> lines = readLogLines(logPath);
    EXPECT_EQ(linesStartingWith(lines, "midi 144 60 ").size(), 1u) << "the note key did not play";
    EXPECT_EQ(linesStartingWith(lines, "midi 224 ").size(), 1u) << "Right did not bend";
    EXPECT_EQ(setParameterLines().size(), 1u) << "a key moved a slider";

    // The wheel reaches the main window, which has the focus: over a slider it moves it.
    const LRESULT before = sliderPosition(slider(0));
    SendMessageA(host.mainWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), screenPoint(centreOnScreen(slider(0))));
    const LRESULT after = sliderPosition(slider(0));
    ASSERT_NE(after, before) << "the wheel did not move the slider";
    char expected[32];
    std::snprintf(expected, sizeof(expected), "setParameter 0 %.4f", static_cast<float>(after) / 1000.0f);
    EXPECT_EQ(setParameterLines().back(), expected);
    EXPECT_EQ(GetFocus(), host.mainWindow);
}

// A program change moves a value in the plug-in itself: the read-back shows
// it and sets nothing; the program keys show it at once.
TEST_F(ParameterPanelTest, ValuesThePluginChangesShowWithoutBeingSetAgain)
{
    ASSERT_NO_FATAL_FAILURE(openFixture());
    tick(1);  // the first read-back comes with the first tick
    host.plugin->dispatcher(host.plugin, effSetProgram, 0, 1, nullptr, 0.0f);
    tick(kParameterReadBackTicks - 1);
    EXPECT_EQ(sliderPosition(slider(0)), 250) << "read back before its tick";
    tick(1);
    EXPECT_EQ(sliderPosition(slider(0)), 750);
    EXPECT_EQ(valueText(0), "15005 Hz");
    EXPECT_EQ(windowCaption(panel().header), "Panel Fixture - Program 2: Bright");

    SendMessageA(host.mainWindow, WM_KEYDOWN, VK_F11, 1);
    EXPECT_EQ(sliderPosition(slider(0)), 250) << "F11 did not show the program's values at once";
    EXPECT_EQ(windowCaption(panel().header), "Panel Fixture - Program 1: Warm");
    EXPECT_TRUE(setParameterLines().empty());
}

TEST_F(ParameterPanelTest, F1HidesThePanelAndF2ShowsItAgain)
{
    ASSERT_NO_FATAL_FAILURE(openFixture());
    SendMessageA(host.mainWindow, WM_KEYDOWN, VK_F1, 1);
    EXPECT_FALSE(IsWindowVisible(panel().window));
    host.plugin->dispatcher(host.plugin, effSetProgram, 0, 1, nullptr, 0.0f);
    SendMessageA(host.mainWindow, WM_KEYDOWN, VK_F2, 1);
    EXPECT_TRUE(IsWindowVisible(panel().window));
    EXPECT_EQ(sliderPosition(slider(0)), 750) << "shown again with old values";
}

// Once a fault has taken the plug-in out of play the panel asks it nothing
// and F2 does not bring it back.
TEST_F(ParameterPanelTest, APluginOutOfPlayIsNotAskedAndItsPanelStaysHidden)
{
    ASSERT_NO_FATAL_FAILURE(openFixture());
    SendMessageA(host.mainWindow, WM_KEYDOWN, VK_F1, 1);
    host.pluginGuard.phase = PluginPhase::faulted;
    host.plugin->dispatcher(host.plugin, effSetProgram, 0, 1, nullptr, 0.0f);
    SendMessageA(host.mainWindow, WM_KEYDOWN, VK_F2, 1);
    EXPECT_FALSE(IsWindowVisible(panel().window));
    // The read-back itself; the timer would answer the fault with its box.
    ShowWindow(panel().window, SW_SHOW);
    refreshParameterPanel(host);
    EXPECT_EQ(sliderPosition(slider(0)), 250) << "the read-back asked the plug-in";
    EXPECT_EQ(windowCaption(panel().header), "Panel Fixture - Program 1: Warm");
}

TEST_F(ParameterPanelTest, WithoutParametersTheHeaderAndALineSayingSo)
{
    ASSERT_NO_FATAL_FAILURE(openFixture("0"));
    EXPECT_EQ(panel().rowCount, 0);
    EXPECT_EQ(windowCaption(panel().header), "Panel Fixture - Program 1: Warm");
    EXPECT_NE(FindWindowExA(panel().window, nullptr, "Static", "This instrument has no parameters."), nullptr);
    EXPECT_EQ(findDescendant(panel().window, "msctls_trackbar32"), nullptr);
    // Wide enough for the menu bar on one line: the client area is the panel's whole height.
    const RECT panelRect = windowRect(panel().window);
    EXPECT_EQ(clientSize(host.mainWindow).cy, panelRect.bottom - panelRect.top);
    EXPECT_GE(clientSize(host.mainWindow).cx, 400);
    tick(kParameterReadBackTicks);
    EXPECT_EQ(windowCaption(panel().header), "Panel Fixture - Program 1: Warm") << "the read-back without rows";
}

// Sixteen rows at once; the scroll bar and the wheel show the others in them.
TEST_F(ParameterPanelTest, ManyParametersScrollThroughSixteenRows)
{
    ASSERT_NO_FATAL_FAILURE(openFixture("40"));
    ASSERT_EQ(panel().rowCount, kPanelRows);
    ASSERT_NE(panel().scrollBar, nullptr);
    auto rowName = [&](int row) { return windowCaption(panel().rows[row].name); };
    EXPECT_EQ(rowName(0), "Cutoff");

    SendMessageA(panel().window, WM_VSCROLL, SB_PAGEDOWN, reinterpret_cast<LPARAM>(panel().scrollBar));
    EXPECT_EQ(rowName(0), "Macro 17");
    SendMessageA(panel().window, WM_VSCROLL, SB_BOTTOM, reinterpret_cast<LPARAM>(panel().scrollBar));
    EXPECT_EQ(rowName(kPanelRows - 1), "Macro 40");
    EXPECT_EQ(GetScrollPos(panel().scrollBar, SB_CTL), 40 - kPanelRows);
    // The wheel over the header scrolls back up.
    SendMessageA(host.mainWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, 100 * WHEEL_DELTA),
                 screenPoint(centreOnScreen(panel().header)));
    EXPECT_EQ(rowName(0), "Cutoff");

    // A slider in a scrolled row sets its own parameter.
    SendMessageA(panel().window, WM_VSCROLL, SB_LINEDOWN, reinterpret_cast<LPARAM>(panel().scrollBar));
    clickRightOfThumb(slider(0));
    EXPECT_EQ(setParameterLines(), std::vector<std::string>{"setParameter 1 0.6000"});
}

struct EditorCase {
    const char* what;
    bool hasEditorFlag;
    VstIntPtr editOpenAnswer;
    bool answersRect;
    ERect rect;
    bool panelExpected;
    bool editorWindowThere = false;  // a child of the main window when effEditOpen returns
};

// Only an editor that opens (or whose window appears) and gives a rectangle
// with an area is shown; in every other case the panel stands in for it, with no editor left open.
TEST_F(ParameterPanelTest, ThePanelStandsInForAMissingEditor)
{
    const EditorCase cases[] = {
        {"an editor", true, 1, true, {0, 0, 300, 400}, false},
        {"no editor flag", false, 1, true, {0, 0, 300, 400}, true},
        {"editor open fails", true, 0, true, {0, 0, 300, 400}, true},
        // Many plug-ins answer 0 with their editor open.
        {"editor open answers 0 with its window there", true, 0, true, {0, 0, 300, 400}, false, true},
        {"no rectangle", true, 1, false, {0, 0, 300, 400}, true},
        {"an empty rectangle", true, 1, true, {10, 10, 10, 400}, true},
    };
    for (const EditorCase& c : cases) {
        host.parameterPanel = ParameterPanel{};
        plugin.calls.clear();
        plugin.effect.flags = c.hasEditorFlag ? effFlagsHasEditor : 0;
        plugin.editOpenAnswer = c.editOpenAnswer;
        plugin.answersRect = c.answersRect;
        plugin.editorRect = c.rect;
        host.plugin = &plugin.effect;
        const HWND editorWindow =
            c.editorWindowThere
                ? CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 10, 10, host.mainWindow, nullptr, nullptr, nullptr)
                : nullptr;
        openEditorOrParameterPanel(host);
        if (editorWindow)
            DestroyWindow(editorWindow);
        EXPECT_EQ(parameterPanelOpen(host), c.panelExpected) << c.what;
        const bool editorLeftOpen = plugin.callsOf(effEditOpen).size() > plugin.callsOf(effEditClose).size();
        EXPECT_EQ(editorLeftOpen, !c.panelExpected) << c.what;
        if (c.panelExpected) {
            // The fake has no parameters and no parameter functions.
            EXPECT_NE(
                FindWindowExA(host.parameterPanel.window, nullptr, "Static", "This instrument has no parameters."),
                nullptr)
                << c.what;
            DestroyWindow(host.parameterPanel.window);
        }
    }
}

}  // namespace
