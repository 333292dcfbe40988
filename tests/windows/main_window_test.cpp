/*
 * Sends messages to a real main window and checks what the host did with them through three
 * things: the calls recorded by the fake plug-in, the window's own state, and the host's flags.
 * Most messages are sent directly, so their effects can be read as soon as the send returns; the
 * message-loop test posts its keys instead, because routing happens in the loop. Tests that run
 * several cases in one window clear the recorded calls or restore the flags between cases. The
 * last part needs no window and reads the icon group out of the built executable.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "audio/sample_type_report.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

namespace {

// The fake plug-in stands in for the instrument; the menu bar is attached.
class MainWindowTest : public MainWindowFixture {
protected:
    // The base set-up has to succeed first. If it fails fatally, the macro returns from here
    // before the menu bar is attached to the host.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        attachMenuBar(host);
        host.plugin = &plugin.effect;
    }

    // The low word of lParam is the repeat count, here 1. Bit 30 says the key was already down, so
    // an auto-repeat carries 0x40000001 and a first press carries 1.
    LRESULT keyDown(WPARAM key, bool autoRepeat = false)
    {
        return SendMessageA(host.mainWindow, WM_KEYDOWN, key, autoRepeat ? (1L << 30) | 1 : 1);
    }

    // Takes WM_QUIT off the queue as well as finding it, so a quit posted by one case can't
    // satisfy the next. The filter leaves other messages where they are.
    static bool quitPosted()
    {
        MSG message;
        return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
    }
};

TEST_F(MainWindowTest, WindowIsCreatedHiddenWithItsClassCaptionStyleAndPosition)
{
    WNDCLASSA windowClass = {};
    ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), kMainWindowClass, &windowClass));
    EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(windowClass.lpszMenuName, nullptr);

    char caption[32] = {};
    GetWindowTextA(host.mainWindow, caption, sizeof(caption));
    EXPECT_STREQ(caption, "zendry");
    EXPECT_FALSE(IsWindowVisible(host.mainWindow));

    LONG style = GetWindowLongA(host.mainWindow, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    // Windows adds WS_EX_WINDOWEDGE by itself to a window with a caption, so it is masked out
    // before the extended style is compared with zero.
    EXPECT_EQ(GetWindowLongA(host.mainWindow, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);

    RECT rect;
    GetWindowRect(host.mainWindow, &rect);
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 60);
}

// One expected row of the menu. For a separator only the null text matters; its id and greyed
// values are not compared.
struct FileMenuItem {
    const char* text;  // null for a separator
    UINT id;
    bool greyed;
};

TEST_F(MainWindowTest, FileMenuHasItsSevenEntriesWithTheBankItemsGreyed)
{
    HMENU menuBar = GetMenu(host.mainWindow);
    char text[64] = {};
    GetMenuStringA(menuBar, kMenuFile, text, sizeof(text), MF_BYPOSITION);
    EXPECT_STREQ(text, "&File");

    // The ids are written as numbers, so a renumbered menu fails here even if the command
    // constants move with it.
    const FileMenuItem expected[] = {
        {"&Load Bank (.fxb)", 30000, true},
        {"&Save Bank (.fxb)", 30001, true},
        {nullptr, 0, false},
        {"Loa&d Program (.fxp)", 30002, false},
        {"Sa&ve Program (.fxp)", 30003, false},
        {nullptr, 0, false},
        {"E&xit", 30004, false},
    };
    HMENU file = GetSubMenu(menuBar, kMenuFile);
    // Fatal, because the loop below pairs each position with one of the seven expected rows.
    ASSERT_EQ(GetMenuItemCount(file), 7);
    for (int position = 0; position < 7; ++position) {
        const FileMenuItem& item = expected[position];
        UINT state = GetMenuState(file, position, MF_BYPOSITION);
        if (item.text == nullptr) {
            EXPECT_TRUE(state & MF_SEPARATOR) << "position " << position;
            continue;
        }
        GetMenuStringA(file, position, text, sizeof(text), MF_BYPOSITION);
        EXPECT_STREQ(text, item.text) << "position " << position;
        EXPECT_EQ(GetMenuItemID(file, position), item.id) << "position " << position;
        EXPECT_EQ((state & MF_GRAYED) != 0, item.greyed) << "position " << position;
    }
}

TEST_F(MainWindowTest, EditorKeysSendEditorCallsOnEveryPressAutoRepeatsIncluded)
{
    keyDown(VK_F1);
    keyDown(VK_F1, true);
    keyDown(VK_F2);
    keyDown(VK_F2, true);
    // Calls are collected by opcode over all four presses, so two closes and two opens mean that
    // the auto-repeats counted like first presses.
    auto closes = plugin.callsOf(effEditClose);
    auto opens = plugin.callsOf(effEditOpen);
    ASSERT_EQ(closes.size(), 2u);
    ASSERT_EQ(opens.size(), 2u);
    for (const DispatcherCall& call : closes) EXPECT_EQ(call.ptr, host.mainWindow);
    for (const DispatcherCall& call : opens) EXPECT_EQ(call.ptr, host.mainWindow);
}

struct ProgramStep {
    WPARAM key;
    VstIntPtr current;
    VstIntPtr expectedNew;
};

TEST_F(MainWindowTest, ProgramKeysStepTheProgramWithinZeroTo768)
{
    // A step is one program, held within the limits: 5 becomes 4 with F11, -3 is pulled up to 0,
    // and 1000 comes down to 768 even though F12 steps upwards.
    const ProgramStep cases[] = {
        {VK_F11, 0, 0},
        {VK_F11, 1, 0},
        {VK_F11, 5, 4},
        {VK_F11, -3, 0},
        {VK_F12, 0, 1},
        {VK_F12, 767, 768},
        {VK_F12, 768, 768},
        {VK_F12, 1000, 768},
        // Answers at the ends of the plug-in's range must not wrap around.
        {VK_F11, std::numeric_limits<VstIntPtr>::min(), 0},
        {VK_F12, std::numeric_limits<VstIntPtr>::max(), 768},
    };
    for (const ProgramStep& c : cases) {
        for (bool autoRepeat : {false, true}) {
            SCOPED_TRACE(testing::Message() << (c.key == VK_F11 ? "F11" : "F12") << " at program " << c.current
                                            << (autoRepeat ? ", auto-repeated" : ", first press"));
            // Clearing makes entries 0 and 1 below belong to this key press alone.
            plugin.calls.clear();
            plugin.currentProgram = c.current;
            keyDown(c.key, autoRepeat);
            // Two calls are expected even where the program stays the same: F11 at program 0 still
            // sets program 0.
            ASSERT_EQ(plugin.calls.size(), 2u);
            EXPECT_EQ(plugin.calls[0].opcode, effGetProgram);
            EXPECT_EQ(plugin.calls[1].opcode, effSetProgram);
            EXPECT_EQ(plugin.calls[1].value, c.expectedNew);
        }
    }
}

TEST_F(MainWindowTest, PresetCommandsReachThePluginAsVendorSpecificWithTheCommandId)
{
    // The loop relies on the four command ids being consecutive. The messages go straight to the
    // window, so the greyed state of the bank items doesn't hold them back.
    for (int id = kCommandLoadBank; id <= kCommandSaveProgram; ++id) SendMessageA(host.mainWindow, WM_COMMAND, id, 0);
    auto calls = plugin.callsOf(effVendorSpecific);
    ASSERT_EQ(calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].index, kCommandLoadBank + i);
        EXPECT_EQ(calls[i].value, 0);
        EXPECT_EQ(calls[i].ptr, nullptr);
        EXPECT_EQ(calls[i].opt, 0.0f);
    }
}

TEST_F(MainWindowTest, PaintIdlesTheEditor)
{
    InvalidateRect(host.mainWindow, nullptr, FALSE);
    // The window is still hidden and Windows generates no paint for a hidden window, so the
    // message is sent by hand.
    SendMessageA(host.mainWindow, WM_PAINT, 0, 0);
    EXPECT_EQ(plugin.callsOf(effEditIdle).size(), 1u);
}

TEST_F(MainWindowTest, WindowIsShownOnTheFirstTimerTickOnly)
{
    SendMessageA(host.mainWindow, WM_TIMER, kShowTimerId, 0);
    EXPECT_TRUE(IsWindowVisible(host.mainWindow));
    EXPECT_TRUE(host.windowShown);
    // Hiding the window between the ticks tells a second show apart from a window that merely
    // stayed visible.
    ShowWindow(host.mainWindow, SW_HIDE);
    SendMessageA(host.mainWindow, WM_TIMER, kShowTimerId, 0);
    EXPECT_FALSE(IsWindowVisible(host.mainWindow)) << "a later tick showed the window again";
}

TEST_F(MainWindowTest, TheCloseBoxAndExitStopProcessingAndQuitButKeepTheWindow)
{
    const struct {
        UINT message;
        WPARAM wParam;
    } asks[] = {{WM_CLOSE, 0}, {WM_COMMAND, kCommandExit}};
    for (const auto& asked : asks) {
        SCOPED_TRACE(asked.message == WM_CLOSE ? "close box" : "E&xit");
        // The first case leaves these flags changed. Without the reset the second case would pass
        // even if its message did nothing.
        host.quitting = false;
        host.processingEnabled = true;
        SendMessageA(host.mainWindow, asked.message, asked.wParam, 0);
        EXPECT_TRUE(host.quitting);
        EXPECT_FALSE(host.processingEnabled);
        EXPECT_TRUE(quitPosted());
        // The default handling of WM_CLOSE destroys the window, so this holds only if the window
        // procedure deals with the message itself.
        EXPECT_TRUE(IsWindow(host.mainWindow));
    }
}

// Windows ends the session only once every program agreed.
TEST_F(MainWindowTest, TheEndOfTheSessionIsAgreedTo)
{
    EXPECT_EQ(SendMessageA(host.mainWindow, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
    EXPECT_FALSE(host.quitting) << "a session's end may still be cancelled";
}

TEST_F(MainWindowTest, TimerTellsOnceOfAChannelTheDriverThreadCouldNotWrite)
{
    MessageBoxRecorder boxes;
    ASIOChannelInfo& info = host.connection.channelInfos[3];
    info.channel = 1;
    info.type = ASIOSTInt24MSB;
    std::strcpy(info.name, "Out 2");
    // The 3 is the index into channelInfos, not the channel number 1 stored in that entry; the box
    // has to name "Out 2" from entry 3. The test thread makes the report here in place of the
    // driver thread.
    noteUnsupportedSampleType(host.sampleTypeReport, 3);

    for (int tick = 0; tick < 3; ++tick) SendMessageA(host.mainWindow, WM_TIMER, kShowTimerId, 0);

    const std::vector<ShownBox>& shownBoxes = MessageBoxRecorder::shown();
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].owner, nullptr);
    EXPECT_EQ(shownBoxes[0].caption, "Unsupported streaming model---");
    EXPECT_NE(shownBoxes[0].text.find("Out 2"), std::string::npos) << shownBoxes[0].text;
    EXPECT_NE(shownBoxes[0].text.find("ASIOSTInt24MSB"), std::string::npos) << shownBoxes[0].text;
}

struct KeyTarget {
    const char* className;
    bool reachesHost;
};

// Leaves every message to the default handling, so a key typed in the "EditorPane" child can reach
// the plug-in only through the host's message loop.
LRESULT CALLBACK plainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(MainWindowTest, MessageLoopSendsKeysToTheMainWindowExceptFromEditControls)
{
    WNDCLASSA childClass = {};
    childClass.lpfnWndProc = plainWindowProc;
    childClass.hInstance = GetModuleHandleA(nullptr);
    childClass.lpszClassName = "EditorPane";  // starts like "Edit" but is no edit control
    RegisterClassA(&childClass);

    const KeyTarget cases[] = {{"Edit", false}, {"EditorPane", true}, {"Static", true}, {"Button", true}};
    for (const KeyTarget& c : cases) {
        HWND child = CreateWindowExA(0, c.className, "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, host.mainWindow, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(child, nullptr) << c.className;
        plugin.calls.clear();
        // Posted rather than sent, because a sent message goes straight to the child's procedure
        // and would bypass the loop under test.
        PostMessageA(child, WM_KEYDOWN, VK_F12, 1);
        PostMessageA(child, WM_KEYUP, VK_F12, 0xC0000001);
        // WM_QUIT is delivered only after the posted messages, so both key messages are handled
        // before the loop ends.
        PostQuitMessage(0);
        EXPECT_EQ(runMessageLoop(host), 0u);
        // F12 asks the plug-in for its program once per press, so this count shows whether the key
        // arrived. The key-up must add nothing.
        EXPECT_EQ(plugin.callsOf(effGetProgram).size(), c.reachesHost ? 1u : 0u) << "key in a " << c.className;
        DestroyWindow(child);
    }
    // A class can't be unregistered while one of its windows exists, which is why each child is
    // destroyed inside the loop.
    UnregisterClassA("EditorPane", GetModuleHandleA(nullptr));
}

}  // namespace

namespace {

// The icon group "icon" of Lumbra.exe as a GRPICONDIR resource: a header and
// one 14-byte entry per image.
#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)
// With default packing the DWORD member would round the size up to 16, and every entry after the
// first would be read from the wrong offset.
static_assert(sizeof(IconGroupEntry) == 14);

TEST(LumbraExecutable, CarriesTheIconGroupWith48_32And16PixelsIn256AndTrueColour)
{
    HMODULE exe = LoadLibraryExA((binFolder() + "Lumbra.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC found = FindResourceA(exe, "icon", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(found, nullptr) << "no icon group named \"icon\"";
    // The pointer leads into the mapped module and dies with FreeLibrary, so the sizes are copied
    // into images before that call.
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(exe, found)));
    // The header is three WORDs with the count last, at offset 4. Entries start at offset 6, so
    // the second one is at 6 + 14 = 20.
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    std::vector<std::pair<int, int>> images;  // (pixels, bits per pixel)
    for (WORD i = 0; i < count; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, group + 6 + i * sizeof entry, sizeof entry);
        images.emplace_back(entry.width, entry.bitCount);
    }
    FreeLibrary(exe);
    // Vectors compare element by element, so the order of the images in the group is checked too.
    const std::vector<std::pair<int, int>> expected = {{48, 8}, {48, 32}, {32, 8}, {32, 32}, {16, 8}, {16, 32}};
    EXPECT_EQ(images, expected);
}

}  // namespace
