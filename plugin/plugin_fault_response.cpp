// Under Wine the plug-in's windows are sealed by replacing their window
// procedures (SetWindowLongPtr) and hiding the editor: checked with the
// faulting fixture, whose editor procedure ends the process when it is
// called after the fault. A modal loop that runs while the plug-in faults
// (the save dialog, a box, the driver's panel) dispatches without the
// message loop's check: there the guarded window and timer procedures
// (plugin_window_guard.h) answer by default until the sealing. Windows must
// confirm the same for windows of other character sets (the procedure is
// read and set in the window's own).
#include "plugin/plugin_fault_response.h"

#include <cstdio>
#include <cstring>

#include "app/host_context.h"
#include "app/instrument_state.h"
#include "app/platform_seam.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_window_guard.h"
#include "record/recording_menu.h"

namespace {

// Client size in pixels of the main window left without an instrument. settlePluginLostAtStartUp
// adds the window frame to it.
constexpr int kPlainClientWidth = 400;
constexpr int kPlainClientHeight = 200;

// A window whose procedure is the plug-in's gets the default one.
BOOL CALLBACK sealWindow(HWND window, LPARAM context)
{
    // The enumeration functions finish before they return, so the address sealPluginWindows passes
    // as LPARAM stays valid for every callback.
    const auto& host = *reinterpret_cast<const HostContext*>(context);
    // Read with the other character set's function, the procedure may come back as a handle
    // instead of a code address, and the test against the plug-in's image would then miss it.
    if (IsWindowUnicode(window)) {
        if (inPluginImage(host, reinterpret_cast<void*>(GetWindowLongPtrW(window, GWLP_WNDPROC))))
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    } else if (inPluginImage(host, reinterpret_cast<void*>(GetWindowLongPtrA(window, GWLP_WNDPROC)))) {
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    }
    // FALSE would end the enumeration and leave the remaining windows unsealed.
    return TRUE;
}

// EnumThreadWindows hands over no child windows, so each one's children are enumerated here.
// EnumChildWindows descends to grandchildren by itself, which is why sealWindow needs no
// recursion.
BOOL CALLBACK sealWindowTree(HWND window, LPARAM context)
{
    sealWindow(window, context);
    EnumChildWindows(window, sealWindow, context);
    return TRUE;
}

BOOL CALLBACK hideWindow(HWND window, LPARAM)
{
    ShowWindow(window, SW_HIDE);
    return TRUE;
}

// Answers nullptr for an opcode not listed, and describeCall then prints the number instead.
const char* opcodeName(VstInt32 opcode)
{
    switch (opcode) {
    case effOpen:
        return "effOpen";
    case effClose:
        return "effClose";
    case effSetProgram:
        return "effSetProgram";
    case effGetProgram:
        return "effGetProgram";
    case effGetProgramName:
        return "effGetProgramName";
    case effGetParamLabel:
        return "effGetParamLabel";
    case effGetParamDisplay:
        return "effGetParamDisplay";
    case effGetParamName:
        return "effGetParamName";
    case effGetEffectName:
        return "effGetEffectName";
    case effSetSampleRate:
        return "effSetSampleRate";
    case effSetBlockSize:
        return "effSetBlockSize";
    case effMainsChanged:
        return "effMainsChanged";
    case effEditGetRect:
        return "effEditGetRect";
    case effEditOpen:
        return "effEditOpen";
    case effEditClose:
        return "effEditClose";
    case effEditIdle:
        return "effEditIdle";
    case effGetChunk:
        return "effGetChunk";
    case effSetChunk:
        return "effSetChunk";
    case effProcessEvents:
        return "effProcessEvents";
    case effGetProductString:
        return "effGetProductString";
    case effVendorSpecific:
        return "effVendorSpecific";
    default:
        return nullptr;
    }
}

const char* messageName(VstInt32 message)
{
    switch (message) {
    case WM_PAINT:
        return "WM_PAINT";
    case WM_TIMER:
        return "WM_TIMER";
    case WM_MOUSEMOVE:
        return "WM_MOUSEMOVE";
    case WM_LBUTTONDOWN:
        return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP:
        return "WM_LBUTTONUP";
    case WM_RBUTTONDOWN:
        return "WM_RBUTTONDOWN";
    case WM_MOUSEWHEEL:
        return "WM_MOUSEWHEEL";
    case WM_KEYDOWN:
        return "WM_KEYDOWN";
    case WM_CREATE:
        return "WM_CREATE";
    case WM_DESTROY:
        return "WM_DESTROY";
    default:
        return nullptr;
    }
}

// Writes the call as words that fit inside describeTrouble's sentences. A window message 0x0113
// becomes "its window's WM_TIMER", while the unlisted 0x0400 becomes "its window's message
// 0x0400".
void describeCall(const PluginCallSite& call, char* text, std::size_t capacity)
{
    if (call.kind == PluginCallSite::timerProcedure) {
        std::snprintf(text, capacity, "its timer procedure");
        return;
    }
    // The opcode field holds a window message for this kind, so it must be handled before
    // opcodeName could read the same number as a dispatcher opcode.
    if (call.kind == PluginCallSite::windowProcedure) {
        const char* name = messageName(call.opcode);
        if (name != nullptr)
            std::snprintf(text, capacity, "its window's %s", name);
        else
            std::snprintf(text, capacity, "its window's message 0x%04X", static_cast<unsigned>(call.opcode));
        return;
    }
    // Kinds with a fixed function carry no useful opcode; the last branch is left for the
    // dispatcher.
    const char* name = call.kind == PluginCallSite::entry              ? "main"
                       : call.kind == PluginCallSite::processReplacing ? "processReplacing"
                       : call.kind == PluginCallSite::getParameter     ? "getParameter"
                       : call.kind == PluginCallSite::setParameter     ? "setParameter"
                                                                       : opcodeName(call.opcode);
    if (name != nullptr)
        std::snprintf(text, capacity, "%s", name);
    else
        std::snprintf(text, capacity, "dispatcher opcode %d", static_cast<int>(call.opcode));
}

// "Lumbra.dll+0x1A2B", or the bare address outside every module.
void describeAddress(std::uintptr_t address, char* text, std::size_t capacity)
{
    HMODULE module = nullptr;
    char path[MAX_PATH] = {};
    // The first flag makes the lookup take any address inside a module instead of a name. The
    // second leaves the module's reference count alone, so nothing has to be released afterwards.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, path, sizeof(path)) != 0) {
        const char* name = std::strrchr(path, '\\');
        name = name != nullptr ? name + 1 : path;
        // A module's handle is its load address, so the difference is an offset that stays the
        // same wherever the library was loaded: 0x180001A2B in a module at 0x180000000 gives
        // +0x1A2B.
        std::snprintf(text, capacity, "%s+0x%llX", name,
                      static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
    } else {
        std::snprintf(text, capacity, "0x%llX", static_cast<unsigned long long>(address));
    }
}

// Needs the phase to be faulted or hung already, because the fault record is complete only then.
void describeTrouble(const HostContext& host, char* text, std::size_t capacity)
{
    const PluginFault& fault = host.pluginGuard.fault;
    char call[64];
    describeCall(fault.call, call, sizeof(call));
    // A hang is recorded with code 0 and address 0, so this text names only the call and the
    // limit, 2000 / 1000 = 2 seconds, and returns before an address is described.
    if (pluginHung(host)) {
        std::snprintf(text, capacity,
                      "The instrument stopped responding (%s has not returned for %u seconds) and has been turned "
                      "off.\nThe audio interface stays stopped until Lumbra quits.",
                      call, static_cast<unsigned>(kPluginHangMs / 1000));
        return;
    }
    // Room for a file name plus "+0x", up to 16 hexadecimal digits and the terminator, 20
    // characters in all.
    char address[MAX_PATH + 32];
    describeAddress(fault.address, address, sizeof(address));
    if (host.pluginGuard.lostAtStartUp)
        std::snprintf(text, capacity,
                      "The instrument stopped working while it was being opened (exception %08lX at %s in %s).\n"
                      "Lumbra runs without it.",
                      static_cast<unsigned long>(fault.code), address, call);
    else
        std::snprintf(text, capacity,
                      "The instrument stopped working and has been turned off (exception %08lX at %s in %s).",
                      static_cast<unsigned long>(fault.code), address, call);
}

}  // namespace

void sealPluginWindows(HostContext& host)
{
    if (pluginInPlay(host) || host.pluginGuard.windowsSealed)
        return;
    // Set before the enumeration, so a call that arrives while windows are being sealed or hidden
    // returns at once.
    host.pluginGuard.windowsSealed = true;
    // Sealing comes before hiding because ShowWindow sends messages to the windows, and these must
    // already meet the default procedures. Only windows of the calling thread are found.
    EnumThreadWindows(GetCurrentThreadId(), sealWindowTree, reinterpret_cast<LPARAM>(&host));
    // The main window's children show the instrument: its editor, or the
    // host's parameter panel for it.
    EnumChildWindows(host.mainWindow, hideWindow, 0);
}

bool messageMayRun(HostContext& host, const MSG& message)
{
    if (pluginInPlay(host))
        return true;
    sealPluginWindows(host);
    // DispatchMessage calls the procedure in a WM_TIMER's lParam directly, without the window's
    // own procedure, so sealing the window cannot stop it and the message itself has to be held
    // back.
    return !(message.message == WM_TIMER && inPluginImage(host, reinterpret_cast<void*>(message.lParam)));
}

void settlePluginLostAtStartUp(HostContext& host)
{
    if (pluginInPlay(host))
        return;
    // Selects the start-up wording when watchPlugin later describes the fault.
    host.pluginGuard.lostAtStartUp = true;
    const WindowFrame frame = editorFrame();
    // SetWindowPos takes the outer size, so the frame is added just as openEditorInMainWindow does
    // for an editor. SWP_NOMOVE makes the two zero coordinates ignored.
    SetWindowPos(host.mainWindow, nullptr, 0, 0, kPlainClientWidth + frame.width + 3, kPlainClientHeight + frame.height,
                 SWP_NOMOVE);
}

void watchPlugin(HostContext& host)
{
    // Runs first, so a hang declared on this tick is also answered on it.
    watchPluginProcessing(host, mainThreadFreeMs(host.pluginGuard));
    const PluginPhase phase = host.pluginGuard.phase.load(std::memory_order_acquire);
    // In the faulting phase another thread is still writing the fault record; that tick is passed
    // over and a later one answers.
    if (host.pluginGuard.faultAnswered || (phase != PluginPhase::faulted && phase != PluginPhase::hung))
        return;
    // Set before the box: the ticks its modal loop dispatches find it answered.
    host.pluginGuard.faultAnswered = true;
    // The box below runs its own modal loop, which does not ask messageMayRun, so the windows are
    // sealed before it opens.
    sealPluginWindows(host);
    host.pluginReady = false;
    // One buffer of 4 * 260 + 1024 = 2064 bytes holds the trouble, the note on the state and the
    // paragraph on the recording, in that order.
    char text[4 * MAX_PATH + 1024];
    describeTrouble(host, text, sizeof(text));
    appendStateSetAsideByFault(host, text, sizeof(text));
    char recording[kTakeParagraphBytes];
    // The recording is stopped before the box opens, so it does not wait for the user to close the
    // box, and the result can be told in the same text.
    describeFinishedTake(host, stopRecording(host), recording);
    const std::size_t length = std::strlen(text);
    // Appends at the terminator with only the remaining space as the limit, so a text that is too
    // long is cut short and still terminated.
    std::snprintf(text + length, sizeof(text) - length, "%s", recording);
    platform.messageBox(host.mainWindow, text, "Lumbra", MB_OK | MB_ICONERROR);
}

void endRunWithoutLostPlugin(const HostContext& host, int exitCode)
{
    // closePlugin leaves a lost plug-in's library mapped, so an ordinary exit would still call its
    // detach code. TerminateProcess skips that and keeps the exit code. With the plug-in in play,
    // control simply returns to the caller.
    if (!pluginInPlay(host))
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}
