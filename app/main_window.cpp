/*
 * Creates the host's main window and its File menu, pumps the main thread's messages and turns
 * them into calls to the audio, MIDI, plug-in and recording code. The loop readdresses most keys
 * to the main window, whose procedure maps them to host actions or notes, while timer ticks drive
 * the periodic work. All of it shares the one host context, whose quitting flag ends the loop and
 * mutes commands, key presses and ticks still arriving from nested modal loops. createMainWindow
 * must succeed first, since the menu bar and the timer's work use the handle it stores.
 */
#include "app/main_window.h"

#include <cstring>

#include "app/audio_device_menus.h"
#include "app/command_ids.h"
#include "app/driver_requests.h"
#include "app/host_quit.h"
#include "app/host_context.h"
#include "app/instrument_state.h"
#include "app/stream_watchdog.h"
#include "audio/asio_connection.h"
#include "audio/sample_type_report_box.h"
#include "midi/computer_keyboard.h"
#include "midi/midi_input_ports.h"
#include "plugin/parameter_panel.h"
#include "plugin/plugin_fault_response.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_host.h"
#include "record/recording_menu.h"

namespace {

bool isEditControl(HWND window)
{
    // Room for nine characters and the terminator: a longer class name is cut, but still has more
    // than four characters, so it can't pass for "Edit".
    char className[10] = {};
    if (GetClassNameA(window, className, sizeof(className)) == 0)
        return false;
    return std::strcmp(className, "Edit") == 0;
}

void handleTimer(HostContext& host)
{
    // The window is created without WS_VISIBLE and appears on the first tick. The flag is set
    // before serviceInstrumentState runs below, so a pending notice can be told on this same tick.
    if (!host.windowShown) {
        ShowWindow(host.mainWindow, SW_SHOWNORMAL);
        UpdateWindow(host.mainWindow);
        host.windowShown = true;
    }
    // The driver's thread only leaves notes and requests; they are done here.
    watchPlugin(host);
    showSampleTypeReport(host);
    carryOutPendingEditorRequests(host);
    serviceRecording(host);
    readBackParameterPanel(host);
    carryOutDriverRequests(host);
    watchStream(host);
    watchMidiPorts(host);
    // This may open a message box, whose modal loop dispatches further ticks: handleTimer can be
    // entered again from here.
    serviceInstrumentState(host);
}

void handleCommand(HostContext& host, int id)
{
    // Both ends of each range belong to it, and subtracting the first id gives an index from 0.
    // The first match wins, so the ranges must not overlap; an id outside them all does nothing.
    if (id >= kCommandFirstOutputPair && id <= kCommandLastOutputPair)
        selectOutputPair(host, id - kCommandFirstOutputPair);
    else if (id >= kCommandRecord16 && id <= kCommandStopRecording)
        handleRecordCommand(host, id);
    else if (id >= kCommandLoadBank && id <= kCommandSaveProgram)
        forwardPresetCommand(host, id);
    else if (id >= kCommandFirstDriver && id <= kCommandLastDriver)
        selectDriver(host, id - kCommandFirstDriver);
    else if (id == kCommandControlPanel)
        openDriverControlPanel(host);
    else if (id >= kCommandFirstMidiPort && id <= kCommandLastMidiPort)
        toggleMidiPort(host, id - kCommandFirstMidiPort);
}

void handleKeyDown(HostContext& host, WPARAM key, LPARAM flags)
{
    // F1 to F4 return and never reach midiKeyDown; F11 and F12 break and are passed on to it like
    // other keys.
    switch (key) {
    case VK_F1:
        closeEditor(host);
        return;
    case VK_F2:
        openEditor(host);
        return;
    case VK_F3:
    case VK_F4:
        // Bit 30 is set when the key was already down, which tells auto-repeat from a fresh press.
        switchSampleRate(host, static_cast<unsigned>(key), (flags & (1L << 30)) != 0);
        return;
    case VK_F11:
        stepProgramDown(host);
        refreshParameterPanel(host);
        break;
    case VK_F12:
        stepProgramUp(host);
        refreshParameterPanel(host);
        break;
    default:
        break;
    }
    midiKeyDown(host, static_cast<unsigned>(key), static_cast<long>(flags));
}

// A menu about to open shows the devices there are now: each menu's own
// handler, by its popup.
void handleMenuOpening(HostContext& host, HMENU popup)
{
    // Popups are told apart by handle. GetSubMenu gives null for a position without a popup, so
    // such a position matches nothing.
    const HMENU bar = GetMenu(host.mainWindow);
    if (popup == GetSubMenu(bar, kMenuAsio))
        refreshAsioMenu(host);
    else if (popup == GetSubMenu(bar, kMenuMidi))
        followMidiDevices(host);
}

// Keys held while another window takes the keyboard never send their key-up here.
void handleActivate(HostContext& host, WPARAM state)
{
    // The high word tells whether the window is minimised, so only the low word is compared.
    if (LOWORD(state) == WA_INACTIVE)
        releaseHeldNoteKeys(host);
}

HMENU buildFileMenu()
{
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, kCommandLoadBank, "&Load Bank (.fxb)");
    AppendMenuA(file, MF_STRING, kCommandSaveBank, "&Save Bank (.fxb)");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING, kCommandLoadProgram, "Loa&d Program (.fxp)");
    AppendMenuA(file, MF_STRING, kCommandSaveProgram, "Sa&ve Program (.fxp)");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING, kCommandExit, "E&xit");
    // By position, 0 and 1 being the two bank entries: an entry inserted above them would shift
    // the greying.
    EnableMenuItem(file, 0, MF_BYPOSITION | MF_GRAYED);
    EnableMenuItem(file, 1, MF_BYPOSITION | MF_GRAYED);
    return file;
}

}  // namespace

bool createMainWindow(HostContext& host, HINSTANCE instance)
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, "icon");
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kMainWindowClass;
    if (RegisterClassA(&windowClass) == 0)
        return false;

    // Messages sent during creation reach mainWindowProc before this assignment, so it must hand
    // its own window argument to DefWindowProcA, not host.mainWindow.
    host.mainWindow = CreateWindowExA(0, kMainWindowClass, "zendry",
                                      WS_OVERLAPPED | WS_CLIPCHILDREN | WS_SYSMENU | WS_CAPTION | WS_MINIMIZEBOX, 100,
                                      60, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (host.mainWindow == nullptr)
        return false;
    // Windows delivers a window's messages to the thread that created it, so runMessageLoop must
    // run on this one.
    host.mainThreadId = GetCurrentThreadId();
    return true;
}

void attachMenuBar(HostContext& host)
{
    HMENU menuBar = CreateMenu();
    AppendMenuA(menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(buildFileMenu()), "&File");
    SetMenu(host.mainWindow, menuBar);
}

WPARAM runMessageLoop(HostContext& host)
{
    MSG message = {};
    // A quit begun inside a menu's modal loop may have lost its WM_QUIT there.
    while (!host.quitting && GetMessageA(&message, nullptr, 0, 0) > 0) {
        // A refused message is dropped here, neither translated nor dispatched.
        if (!messageMayRun(host, message))
            continue;
        // Keys typed anywhere in the editor play the instrument, except in
        // its edit controls, which keep their keys.
        if ((message.message == WM_KEYDOWN || message.message == WM_KEYUP) && !isEditControl(message.hwnd))
            message.hwnd = host.mainWindow;
        // Comes after the readdressing, so the character message it posts goes to the main window
        // too.
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // When the quitting flag ended the loop, the last message is often an ordinary one whose
    // wParam is no exit code, hence 0. The zeroed start covers a quit begun before the loop.
    return message.message == WM_QUIT ? message.wParam : 0;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HostContext& host = hostContext();  // the window procedure carries no pointer of ours
    // What modal loops still dispatch while the quit winds them down.
    if (host.quitting && (message == WM_COMMAND || message == WM_KEYDOWN || message == WM_TIMER))
        return 0;
    // Cases that break go on to DefWindowProcA; those that return have given the whole answer.
    switch (message) {
    case WM_PAINT:
        // The default handling that follows validates the window; returning here instead would
        // bring WM_PAINT back endlessly.
        idleEditor(host);
        break;
    case WM_CLOSE:
        // The window stays until the process ends: destroying it would send
        // the editor its WM_DESTROY before effEditClose, and to an
        // instrument whose block is stuck, which may never answer.
        beginQuit(host);
        return 0;
    case WM_QUERYENDSESSION:
        // Only agrees: the session's end can still be cancelled, so nothing is shut down until
        // WM_ENDSESSION.
        return TRUE;
    case WM_ENDSESSION:
        // FALSE means the session goes on, and so does the host.
        if (wParam)
            endWithTheSession(host);
        return 0;
    case WM_NCLBUTTONDOWN:
        SetFocus(host.mainWindow);
        break;
    case WM_KEYDOWN:
        handleKeyDown(host, wParam, lParam);
        break;
    case WM_KEYUP:
        midiKeyUp(host, static_cast<unsigned>(wParam));
        break;
    case WM_ACTIVATE:
        handleActivate(host, wParam);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == kCommandExit)
            beginQuit(host);
        else
            handleCommand(host, LOWORD(wParam));
        break;
    case WM_TIMER:
        handleTimer(host);
        break;
    case WM_INITMENUPOPUP:
        handleMenuOpening(host, reinterpret_cast<HMENU>(wParam));
        break;
    case WM_DEVICECHANGE:
        midiDevicesChanged(host, wParam);
        return TRUE;
    case WM_MOUSEWHEEL:
        routeWheelToParameterPanel(host, wParam, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
