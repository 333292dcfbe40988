#include "plugin/plugin_host.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "app/host_context.h"
#include "app/instrument_state.h"
#include "plugin/parameter_panel.h"
#include "plugin/plugin_fault_response.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_window_guard.h"

namespace {

constexpr char kProductString[] = "Cubase VST";
constexpr char kWindowTitle[] = "Quovix Lumbra";
// The host's four-letter identity answered to audioMasterCurrentId.
constexpr VstIntPtr kHostCurrentId = ('Q' << 24) | ('L' << 16) | ('M' << 8) | 'B';
constexpr VstIntPtr kHostVstVersion = 7;
constexpr VstIntPtr kHostVendorVersion = 5000;
constexpr int kPluginBlockSizeAtOpen = 4096;
// The program keys step within 0 ... 768, whatever the plug-in's program count.
constexpr VstIntPtr kHighestProgram = 768;

VstIntPtr dispatch(HostContext& host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt = 0.0f)
{
    const VstIntPtr result = dispatchToPlugin(host, opcode, index, value, ptr, opt);
    sealPluginWindows(host);
    return result;
}

// Full path of "Lumbra.dll" in the folder of the running executable, so that
// neither the current directory nor the search path can supply another one.
bool pluginLibraryPath(wchar_t* path, DWORD capacity)
{
    DWORD length = GetModuleFileNameW(nullptr, path, capacity);
    if (length == 0 || length >= capacity)
        return false;
    wchar_t* slash = wcsrchr(path, L'\\');
    wchar_t* forward = wcsrchr(path, L'/');
    if (forward > slash)
        slash = forward;
    const wchar_t name[] = L"Lumbra.dll";
    std::size_t folderLength = slash ? static_cast<std::size_t>(slash - path + 1) : 0;
    if (folderLength + sizeof(name) / sizeof(wchar_t) > capacity)
        return false;
    std::memcpy(path + folderLength, name, sizeof(name));
    return true;
}

HINSTANCE loadPluginLibrary()
{
    wchar_t path[MAX_PATH * 2];
    if (!pluginLibraryPath(path, MAX_PATH * 2))
        return nullptr;
    // The altered search path lets the instrument's own DLLs come from its folder.
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void showLoadError()
{
    MessageBoxA(
        nullptr,
        "Lumbra.dll file not found.\nPlease verify that both Lumbra.dll and Lumbra.exe files are in same folder.",
        "Lumbra.dll loading error", MB_OK | MB_ICONERROR);
}

void resizeMainWindow(HostContext& host, int width, int height)
{
    SetWindowPos(host.mainWindow, nullptr, 0, 0, width, height, SWP_NOMOVE);
}

// A window size from a plug-in's size and the frame: any sizes a plug-in
// hands over give a size without wrapping.
std::int32_t windowExtent(std::int64_t editor, std::int64_t frame)
{
    const std::int64_t sum = editor + frame;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

// The started connection's blocks when they are larger, so the plug-in is
// never asked for more frames than it was told.
VstIntPtr blockSizeAtOpen(const HostContext& host)
{
    const AsioConnection& connection = host.connection;
    if (connection.state == AsioConnectionState::running && connection.preferredSize > kPluginBlockSizeAtOpen)
        return connection.preferredSize;
    return kPluginBlockSizeAtOpen;
}

bool hasArea(const ERect* rect) { return rect != nullptr && rect->right > rect->left && rect->bottom > rect->top; }

// Opens the editor and sizes the window to it; false, with no editor left
// open, when the plug-in says it has none, its editor does not open (it
// answers 0 and makes no window) or it gives no rectangle.
bool openEditorInMainWindow(HostContext& host)
{
    if ((host.plugin->flags & effFlagsHasEditor) == 0)
        return false;
    const VstIntPtr opened = dispatch(host, effEditOpen, 0, 0, host.mainWindow);
    ERect* rect = nullptr;
    if (opened != 0 || GetWindow(host.mainWindow, GW_CHILD) != nullptr)
        dispatch(host, effEditGetRect, 0, 0, &rect);
    if (!hasArea(rect)) {
        dispatch(host, effEditClose, 0, 0, host.mainWindow);
        return false;
    }
    WindowFrame frame = editorFrame();
    resizeMainWindow(host, windowExtent(rect->right - rect->left, frame.width + 3),
                     windowExtent(rect->bottom - rect->top, frame.height));
    return true;
}

}  // namespace

bool onMainThread(const HostContext& host) { return GetCurrentThreadId() == host.mainThreadId; }

WindowFrame editorFrame()
{
    return {2 * GetSystemMetrics(SM_CXEDGE),
            GetSystemMetrics(SM_CYMENUSIZE) + GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYCAPTION) + 6};
}

bool openPlugin(HostContext& host)
{
    host.pluginLibrary = loadPluginLibrary();
    if (host.pluginLibrary == nullptr) {
        showLoadError();
        return false;
    }
    guardPluginWindows(host);
    host.timeInfo.tempo = 100.0;
    host.timeInfo.flags = kVstTransportPlaying;

    auto entry = reinterpret_cast<VstPluginEntry>(reinterpret_cast<void*>(GetProcAddress(host.pluginLibrary, "main")));
    if (entry == nullptr)
        return false;
    AEffect* effect = nullptr;
    // A fault in the entry point leaves the host running without the plug-in.
    if (!runGuarded(host, {PluginCallSite::entry, 0}, [&] { effect = entry(hostCallback); }))
        return true;
    host.plugin = effect;
    if (host.plugin == nullptr)
        return false;
    if (host.plugin->magic != kEffectMagic) {
        host.plugin = nullptr;
        return false;
    }

    // Rate and block size while still suspended: instruments prepare their
    // processing when they are resumed, and keep what they knew then.
    dispatch(host, effOpen, 0, 0, nullptr);
    dispatch(host, effSetSampleRate, 0, 0, nullptr, host.sampleRate);
    dispatch(host, effSetBlockSize, 0, blockSizeAtOpen(host), nullptr);
    restoreInstrumentState(host);
    dispatch(host, effMainsChanged, 0, 1, nullptr);
    openEditorOrParameterPanel(host);
    return true;
}

void openEditorOrParameterPanel(HostContext& host)
{
    // Without an editor the instrument still plays, with the host's own panel.
    if (!openEditorInMainWindow(host))
        openParameterPanel(host);
}

void changePluginStreamSettings(HostContext& host, std::optional<VstIntPtr> blockSize)
{
    if (host.plugin == nullptr)
        return;
    dispatch(host, effMainsChanged, 0, 0, nullptr);
    dispatch(host, effSetSampleRate, 0, 0, nullptr, host.sampleRate);
    if (blockSize)
        dispatch(host, effSetBlockSize, 0, *blockSize, nullptr);
    dispatch(host, effMainsChanged, 0, 1, nullptr);
}

void setPluginTitle(HostContext& host)
{
    char productString[kVstMaxProductStrLen] = {};
    dispatch(host, effGetProductString, 0, 0, productString);
    SetWindowTextA(host.mainWindow, kWindowTitle);
}

void closePlugin(HostContext& host)
{
    // A plug-in out of play gets no effClose, and its code stays mapped: a
    // thread or window procedure of its own may still run in it.
    if (!pluginInPlay(host))
        return;
    if (host.plugin != nullptr) {
        dispatch(host, effEditClose, 0, 0, nullptr);
        dispatch(host, effMainsChanged, 0, 0, nullptr);
        dispatch(host, effClose, 0, 0, nullptr);
    }
    if (host.pluginLibrary != nullptr && pluginInPlay(host))
        FreeLibrary(host.pluginLibrary);
}

VstIntPtr VST_CALL hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    HostContext& host = hostContext();  // the plug-in calls back with its own effect only
    switch (opcode) {
    case audioMasterVersion:
        return kHostVstVersion;
    case audioMasterCurrentId:
        return kHostCurrentId;
    case audioMasterIdle:
        if (effect == nullptr)
            return 0;
        if (onMainThread(host)) {
            runGuarded(host, {PluginCallSite::dispatcher, effEditIdle},
                       [&] { effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f); });
            sealPluginWindows(host);
        } else {
            host.pendingEditorIdle.store(true, std::memory_order_release);
        }
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&host.timeInfo);
    case audioMasterSizeWindow: {
        WindowFrame frame = editorFrame();
        const EditorSizeRequest size = {windowExtent(index, frame.width), windowExtent(value, frame.height)};
        if (onMainThread(host))
            resizeMainWindow(host, size.width, size.height);
        else
            host.pendingEditorSize.store(size, std::memory_order_release);
        return 0;
    }
    case audioMasterGetProductString:
        if (ptr != nullptr)
            std::memcpy(ptr, kProductString, sizeof(kProductString));
        return 0;
    case audioMasterGetVendorVersion:
        return kHostVendorVersion;
    case audioMasterVendorSpecific:
        return 1;
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    default:
        return 0;
    }
}

void carryOutPendingEditorRequests(HostContext& host)
{
    const EditorSizeRequest size = host.pendingEditorSize.exchange(kNoEditorSizeRequest, std::memory_order_acq_rel);
    if (size.width != kNoEditorSizeRequest.width || size.height != kNoEditorSizeRequest.height)
        resizeMainWindow(host, size.width, size.height);
    if (host.pendingEditorIdle.exchange(false, std::memory_order_acq_rel))
        idleEditor(host);
}

void idleEditor(HostContext& host)
{
    if (host.plugin != nullptr)
        dispatch(host, effEditIdle, 0, 0, nullptr);
}

void closeEditor(HostContext& host)
{
    if (parameterPanelOpen(host))
        hideParameterPanel(host);
    else if (host.plugin != nullptr)
        dispatch(host, effEditClose, 0, 0, host.mainWindow);
}

void openEditor(HostContext& host)
{
    if (parameterPanelOpen(host))
        showParameterPanel(host);
    else if (host.plugin != nullptr)
        dispatch(host, effEditOpen, 0, 0, host.mainWindow);
}

void stepProgramDown(HostContext& host)
{
    if (host.plugin == nullptr)
        return;
    // Compared before stepping, so no answer of the plug-in can wrap.
    const VstIntPtr current = dispatch(host, effGetProgram, 0, 0, nullptr);
    dispatch(host, effSetProgram, 0, current > 0 ? current - 1 : 0, nullptr);
}

void stepProgramUp(HostContext& host)
{
    if (host.plugin == nullptr)
        return;
    const VstIntPtr current = dispatch(host, effGetProgram, 0, 0, nullptr);
    dispatch(host, effSetProgram, 0, current < kHighestProgram ? current + 1 : kHighestProgram, nullptr);
}

void forwardPresetCommand(HostContext& host, int commandId)
{
    if (host.plugin != nullptr)
        dispatch(host, effVendorSpecific, commandId, 0, nullptr);
}
