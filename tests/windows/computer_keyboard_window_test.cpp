// The computer keyboard through the main window: note keys reach it from any
// window of the editor except an edit control, and held notes end when the
// window loses the keyboard.
#include <gtest/gtest.h>

#include <vector>

#include "midi/computer_keyboard.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/midi_recording_plugin.h"

namespace {

// Drives the editor's main window with key and activation messages and checks the MIDI messages
// that reach a recording plugin. The fixture puts the recorder in the host, and each test clears
// the recorded calls before the step it measures, so the expected lists hold only what that step
// sent. Two tests send messages straight to the main window; the last posts keys to child windows
// and runs the real message loop.
Midi3 noteOn(int note) { return {0x90, note, 127}; }
Midi3 noteOff(int note) { return {0x80, note, 127}; }

class KeyboardWindow : public MainWindowFixture {
protected:
    MidiRecordingPlugin midiPlugin;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        attachMenuBar(host);
        host.plugin = &midiPlugin.effect;
    }

    // SendMessageA calls the window procedure directly and returns when it is done, so the
    // recorder can be read at once, but the message loop is bypassed. In keyUp, the top two bits
    // of 0xC0000001 mark a key that was down and is now released.
    void keyDown(WPARAM key) { SendMessageA(host.mainWindow, WM_KEYDOWN, key, 1); }
    void keyUp(WPARAM key) { SendMessageA(host.mainWindow, WM_KEYUP, key, 0xC0000001); }
};

LRESULT CALLBACK plainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A window of another thread's kind: owned by nobody, to take the activation.
HWND createOtherTopLevelWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = plainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OtherTopLevel";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "OtherTopLevel", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 100, 100, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
}

TEST_F(KeyboardWindow, LosingTheActivationEndsTheHeldNotesAndTheKeyUpsStillSendTheirs)
{
    ShowWindow(host.mainWindow, SW_SHOWNORMAL);
    SetActiveWindow(host.mainWindow);
    ASSERT_EQ(GetActiveWindow(), host.mainWindow);
    keyDown('Z');
    keyDown('M');
    // M is released before the switch, so Z is the only note still held and a single note-off is
    // expected.
    keyUp('M');
    midiPlugin.calls.clear();

    HWND other = createOtherTopLevelWindow();
    ASSERT_NE(other, nullptr);
    SetActiveWindow(other);
    ASSERT_EQ(GetActiveWindow(), other);
    EXPECT_EQ(midiPlugin.messages(), (std::vector<Midi3>{noteOff(60)}));

    SetActiveWindow(host.mainWindow);  // coming back starts nothing
    keyUp('Z');
    // The calls were not cleared in between: the first note-off came from losing the activation,
    // the second from this key-up.
    EXPECT_EQ(midiPlugin.messages(), (std::vector<Midi3>{noteOff(60), noteOff(60)}));
    DestroyWindow(other);
    UnregisterClassA("OtherTopLevel", GetModuleHandleA(nullptr));
}

TEST_F(KeyboardWindow, AnActivationEndsNothing)
{
    keyDown('Z');
    midiPlugin.calls.clear();
    SendMessageA(host.mainWindow, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageA(host.mainWindow, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_TRUE(midiPlugin.calls.empty());
    // Shows that Z was still held, so the empty list above was not for want of a note to end.
    SendMessageA(host.mainWindow, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(midiPlugin.messages(), (std::vector<Midi3>{noteOff(60)}));
}

struct KeyTarget {
    const char* className;
    bool plays;
};

TEST_F(KeyboardWindow, MessageLoopPlaysNoteKeysFromEveryEditorWindowButAnEditControl)
{
    const KeyTarget cases[] = {{"Edit", false}, {"Static", true}, {"Button", true}};
    for (const KeyTarget& c : cases) {
        HWND child = CreateWindowExA(0, c.className, "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, host.mainWindow, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(child, nullptr) << c.className;
        midiPlugin.calls.clear();
        PostMessageA(child, WM_KEYDOWN, 'Q', 1);
        PostMessageA(child, WM_KEYUP, 'Q', 0xC0000001);
        // WM_QUIT is retrieved only once the posted messages are used up, so the loop handles both
        // keys before it returns the exit code 0.
        PostQuitMessage(0);
        EXPECT_EQ(runMessageLoop(host), 0u);
        const std::vector<Midi3> played = {noteOn(77), noteOff(77)};
        EXPECT_EQ(midiPlugin.messages(), c.plays ? played : std::vector<Midi3>{}) << "key in a " << c.className;
        DestroyWindow(child);
    }
}

}  // namespace
