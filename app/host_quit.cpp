// Checked under Wine: a message box's modal loop ends on WM_QUIT and posts
// it again; the save dialog's ends too but answers TRUE, as if a file was
// chosen; a menu's (TrackPopupMenu, the menu bar's) takes the WM_QUIT and
// goes on, and only the WH_MSGFILTER hook sees it. A Windows machine must
// confirm that its menus end on WM_QUIT as its documentation says (the hook
// then ends them a moment sooner) and that a WM_ENDSESSION sent while a box
// is open reaches the window procedure, as it does under Wine.
//
// What cannot be done in-process: when the main thread itself is the one
// left waiting (a call into the plug-in that blocks on the lock its
// processReplacing held when it faulted, or a driver call that never
// returns), no message reaches the window procedure again, and the quit,
// the session's end included, is left to Windows ending the process.
#include "app/host_quit.h"

#include <windows.h>

#include "app/host_context.h"
#include "app/startup.h"
#include "audio/asio_connection.h"
#include "plugin/plugin_guard.h"
#include "record/recording_menu.h"

namespace {

HHOOK quitFilter = nullptr;

LRESULT CALLBACK filterModalLoopMessage(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (code >= 0 && message != nullptr && message->message == WM_QUIT) {
        beginQuit(hostContext());  // the hook carries no pointer of ours
        if (code == MSGF_MENU)
            EndMenu();
    }
    return CallNextHookEx(quitFilter, code, wParam, lParam);
}

}  // namespace

void beginQuit(HostContext& host)
{
    if (host.quitting)
        return;
    host.quitting = true;
    host.processingEnabled = false;
    stopRecording(host);
    // The driver's panel is its own call on this stack: the driver is
    // stopped by the shut-down once the panel has returned.
    if (!host.controlPanelOpen && !driverThreadStuck(host))
        stopAsioConnection(host);
    PostQuitMessage(0);
}

bool quitHasBegun(HostContext& host)
{
    MSG message;
    if (!host.quitting && PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
        beginQuit(host);
    return host.quitting;
}

void watchModalLoopsForQuit()
{
    quitFilter = SetWindowsHookExA(WH_MSGFILTER, filterModalLoopMessage, nullptr, GetCurrentThreadId());
}

void endWithTheSession(HostContext& host)
{
    shutDownHost(host);
    endRun(host, 0);
    ExitProcess(0);
}
