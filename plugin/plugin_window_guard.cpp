// How: a thread CBT hook sees every window of the main thread as it is
// created, before its first message (WM_NCCREATE); one whose procedure lies
// in the instrument's module, or whose creator named the module as its
// instance, gets guardedWindowProcedure, with its own procedure kept in a
// table of the host's; a procedure the module sets into such a window later
// (its import slots of SetWindowLongPtr are the host's) takes that place
// instead of the guard's. Its import slots of SetTimer and KillTimer point at
// host functions too: a TIMERPROC the instrument hands over is kept in a
// table and the timer is made with runPluginTimer instead. Both run the
// instrument's procedure inside the guard; once the instrument is out of
// play they answer with the default procedure and call nothing of it.
//
// Why not in the message loop: the modal loops of boxes, menus and dialogs
// dispatch as well, and a check there (the loop's, before DispatchMessage)
// never sees their messages. Why not Wine's own catching: without the guard,
// the Wine of the tests caught each of the cases below in its dispatcher and
// went on, calling the broken instrument again (the fixture then ended the
// process with 77) and telling nobody; Windows either ends the process or,
// for a message sent from the kernel's callbacks, may swallow the fault as
// well, by its version and the process's width. The guard's handler lies
// below any of those on the stack, so it sees the fault first.
//
// Checked under Wine, i686 and x86_64, with the faulting fixture's editor
// (tests/windows/plugin_window_guard_test.cpp and the fault runs of
// plugin_fault_end_to_end_test.cpp): a fault in a posted message, WM_TIMER,
// WM_PAINT, a click and a TIMERPROC, in the host's loop, a message box's, a
// popup menu's and the save dialog's, each answered as a dispatcher call's
// fault; and a fault in the procedure the editor sets into its window once
// it is made. Not covered: a procedure set in the other character set than
// the window's (it goes in above the host's), a window made on another
// thread, calls made through GetProcAddress, a delay-loaded user32,
// SetCoalescableTimer. GetWindowLongPtr tells the guard's procedure, not
// the instrument's last one. A Windows machine must confirm that the hook's
// HCBT_CREATEWND comes before WM_NCCREATE for every window (dialogs
// included), that subclassing a window in its own character set keeps
// CallWindowProc's conversions as they were, and that the import slots hold
// user32's own addresses (no shim of the compatibility layer in between).
#include "plugin/plugin_window_guard.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "app/host_context.h"
#include "plugin/plugin_fault_response.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_host.h"

namespace {

HHOOK creationHook = nullptr;

// A window the guard holds: its own procedure, run below the guard's, and
// the character set it was taken in (it gets its messages, and hands them
// on, in that set). Main thread only, as the windows' procedures run there; a
// table of the host's, since a window property costs a server call under Wine.
struct GuardedWindow {
    HWND window;
    WNDPROC original;
    bool wide;
};

std::vector<GuardedWindow> guardedWindows;

GuardedWindow* guardedWindowOf(HWND window)
{
    for (GuardedWindow& guarded : guardedWindows) {
        if (guarded.window == window)
            return &guarded;
    }
    return nullptr;
}

void forgetWindow(GuardedWindow* guarded)
{
    *guarded = guardedWindows.back();
    guardedWindows.pop_back();
}

LRESULT defaultAnswer(bool unicode, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return unicode ? DefWindowProcW(window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK guardedWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HostContext& host = hostContext();
    GuardedWindow* guarded = guardedWindowOf(window);
    if (guarded == nullptr)
        return defaultAnswer(IsWindowUnicode(window) != FALSE, window, message, wParam, lParam);
    // Copied: the call may make windows of its own, and the table moves.
    const WNDPROC original = guarded->original;
    const bool unicode = guarded->wide;
    if (message == WM_NCDESTROY)
        forgetWindow(guarded);
    LRESULT result = 0;
    const bool returned = runGuarded(host, {PluginCallSite::windowProcedure, static_cast<VstInt32>(message)}, [&] {
        result = unicode ? CallWindowProcW(original, window, message, wParam, lParam)
                         : CallWindowProcA(original, window, message, wParam, lParam);
    });
    if (returned)
        return result;
    sealPluginWindows(host);
    return defaultAnswer(unicode, window, message, wParam, lParam);
}

// Read and set in the window's own character set, so its messages reach the
// original as they would have.
LONG_PTR procedureOf(HWND window)
{
    return IsWindowUnicode(window) ? GetWindowLongPtrW(window, GWLP_WNDPROC) : GetWindowLongPtrA(window, GWLP_WNDPROC);
}

const LONG_PTR guardedProcedure = reinterpret_cast<LONG_PTR>(guardedWindowProcedure);

// A window the guard does not hold yet.
void subclassWindow(HWND window)
{
    const bool unicode = IsWindowUnicode(window) != FALSE;
    guardedWindows.push_back({window, reinterpret_cast<WNDPROC>(procedureOf(window)), unicode});
    if (unicode)
        SetWindowLongPtrW(window, GWLP_WNDPROC, guardedProcedure);
    else
        SetWindowLongPtrA(window, GWLP_WNDPROC, guardedProcedure);
}

LRESULT CALLBACK watchWindowCreation(int code, WPARAM wParam, LPARAM lParam)
{
    const HostContext& host = hostContext();
    if (code == HCBT_CREATEWND && host.pluginLibrary != nullptr) {
        const auto window = reinterpret_cast<HWND>(wParam);
        // The instance is at the same place in both character sets' records.
        const HINSTANCE instance = reinterpret_cast<const CBT_CREATEWNDA*>(lParam)->lpcs->hInstance;
        // An entry left by a window that went without its last message.
        if (GuardedWindow* stale = guardedWindowOf(window))
            forgetWindow(stale);
        if (instance == host.pluginLibrary || inPluginImage(host, reinterpret_cast<const void*>(procedureOf(window))))
            subclassWindow(window);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// --- the instrument's timer procedures, main thread only.

struct PluginTimer {
    HWND window;
    UINT_PTR id;
    TIMERPROC procedure;
};

std::vector<PluginTimer> pluginTimers;

PluginTimer* findTimer(HWND window, UINT_PTR id)
{
    for (PluginTimer& timer : pluginTimers) {
        if (timer.window == window && timer.id == id)
            return &timer;
    }
    return nullptr;
}

void forgetTimer(HWND window, UINT_PTR id)
{
    if (PluginTimer* timer = findTimer(window, id)) {
        *timer = pluginTimers.back();
        pluginTimers.pop_back();
    }
}

void CALLBACK runPluginTimer(HWND window, UINT message, UINT_PTR id, DWORD time)
{
    HostContext& host = hostContext();
    const PluginTimer* timer = findTimer(window, id);
    if (timer == nullptr || !pluginInPlay(host)) {
        KillTimer(window, id);
        return;
    }
    const TIMERPROC procedure = timer->procedure;
    if (!runGuarded(host, {PluginCallSite::timerProcedure, 0}, [&] { procedure(window, message, id, time); }))
        sealPluginWindows(host);
}

UINT_PTR WINAPI setPluginTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure)
{
    if (!onMainThread(hostContext()))
        return SetTimer(window, id, elapseMs, procedure);
    if (procedure == nullptr) {
        forgetTimer(window, id);
        return SetTimer(window, id, elapseMs, nullptr);
    }
    const UINT_PTR made = SetTimer(window, id, elapseMs, runPluginTimer);
    if (made == 0)
        return 0;
    // A window's timer keeps the id asked for; a thread timer is told by the one made.
    const UINT_PTR key = window != nullptr ? id : made;
    if (PluginTimer* timer = findTimer(window, key)) {
        timer->procedure = procedure;
        return made;
    }
    // The timers of windows gone since (an editor closed and opened again).
    pluginTimers.erase(
        std::remove_if(pluginTimers.begin(), pluginTimers.end(),
                       [](const PluginTimer& timer) { return timer.window != nullptr && !IsWindow(timer.window); }),
        pluginTimers.end());
    pluginTimers.push_back({window, key, procedure});
    return made;
}

BOOL WINAPI killPluginTimer(HWND window, UINT_PTR id)
{
    if (onMainThread(hostContext()))
        forgetTimer(window, id);
    return KillTimer(window, id);
}

// --- procedures the instrument puts into windows after they were made.

// A procedure set in the character set the guard took the window in takes
// the original's place below the guard's, and the one it replaces is handed
// back for the new one to call on; one set in the other character set, or
// into a window the guard holds no procedure of, goes in as it would.
LONG_PTR placePluginProcedure(HWND window, LONG_PTR procedure, bool wide)
{
    const HostContext& host = hostContext();
    GuardedWindow* guarded = guardedWindowOf(window);
    if (guarded != nullptr && guarded->wide == wide && procedure != 0 && procedureOf(window) == guardedProcedure) {
        const auto replaced = reinterpret_cast<LONG_PTR>(guarded->original);
        guarded->original = reinterpret_cast<WNDPROC>(procedure);
        return replaced;
    }
    const LONG_PTR replaced =
        wide ? SetWindowLongPtrW(window, GWLP_WNDPROC, procedure) : SetWindowLongPtrA(window, GWLP_WNDPROC, procedure);
    // A window the guard holds already keeps it below the new procedure; one
    // of another thread's is not the guard's (its table is this thread's).
    if (guarded == nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() &&
        inPluginImage(host, reinterpret_cast<const void*>(procedure)))
        subclassWindow(window);
    return replaced;
}

// SetWindowLongPtr, which the 32-bit headers make SetWindowLong.
#if defined(_WIN64)
using WindowLong = LONG_PTR;
constexpr char kSetWindowLongA[] = "SetWindowLongPtrA";
constexpr char kSetWindowLongW[] = "SetWindowLongPtrW";
#else
using WindowLong = LONG;
constexpr char kSetWindowLongA[] = "SetWindowLongA";
constexpr char kSetWindowLongW[] = "SetWindowLongW";
#endif

WindowLong WINAPI setPluginWindowLongA(HWND window, int index, WindowLong value)
{
    if (index != GWLP_WNDPROC || !onMainThread(hostContext()))
        return SetWindowLongPtrA(window, index, value);
    return static_cast<WindowLong>(placePluginProcedure(window, value, false));
}

WindowLong WINAPI setPluginWindowLongW(HWND window, int index, WindowLong value)
{
    if (index != GWLP_WNDPROC || !onMainThread(hostContext()))
        return SetWindowLongPtrW(window, index, value);
    return static_cast<WindowLong>(placePluginProcedure(window, value, true));
}

// Every import slot of the module that holds `target` gets `replacement`.
void redirectImports(HMODULE module, const void* target, const void* replacement)
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || target == nullptr)
        return;
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk); slot->u1.Function != 0;
             ++slot) {
            if (slot->u1.Function != reinterpret_cast<ULONG_PTR>(target))
                continue;
            DWORD protection = 0;
            if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &protection))
                continue;
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
        }
    }
}

const void* user32Export(const char* name)
{
    return reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name));
}

}  // namespace

bool inPluginImage(const HostContext& host, const void* address)
{
    HMODULE module = nullptr;
    return host.pluginLibrary != nullptr && address != nullptr &&
           GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &module) &&
           module == host.pluginLibrary;
}

void guardPluginWindows(HostContext& host)
{
    if (host.pluginLibrary == nullptr)
        return;
    // One hook for the run: it asks the bound host which module is the instrument's.
    if (creationHook == nullptr)
        creationHook = SetWindowsHookExA(WH_CBT, watchWindowCreation, nullptr, GetCurrentThreadId());
    redirectImports(host.pluginLibrary, user32Export("SetTimer"), reinterpret_cast<const void*>(setPluginTimer));
    redirectImports(host.pluginLibrary, user32Export("KillTimer"), reinterpret_cast<const void*>(killPluginTimer));
    redirectImports(host.pluginLibrary, user32Export(kSetWindowLongA),
                    reinterpret_cast<const void*>(setPluginWindowLongA));
    redirectImports(host.pluginLibrary, user32Export(kSetWindowLongW),
                    reinterpret_cast<const void*>(setPluginWindowLongW));
}
