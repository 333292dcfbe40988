#include "plugin/plugin_host.h"

#include <windows.h>

#include <cstring>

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
    return host.plugin->dispatcher(host.plugin, opcode, index, value, ptr, opt);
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
    MessageBoxA(nullptr,
                "Lumbra.dll file not found.\nPlease verify that both Lumbra.dll and Lumbra.exe files are in same folder.",
                "Lumbra.dll loading error", MB_OK | MB_ICONERROR);
}

// Resizes without moving. A request from another thread (a plug-in asking
// from inside its processing) must not wait for the main thread.
void resizeMainWindow(HostContext& host, int width, int height)
{
    HWND window = host.mainWindow;
    UINT flags = SWP_NOMOVE;
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        flags |= SWP_ASYNCWINDOWPOS;
    SetWindowPos(window, nullptr, 0, 0, width, height, flags);
}

}  // namespace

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
    host.timeInfo.tempo = 100.0;
    host.timeInfo.flags = kVstTransportPlaying;

    auto entry = reinterpret_cast<VstPluginEntry>(
        reinterpret_cast<void*>(GetProcAddress(host.pluginLibrary, "main")));
    if (entry == nullptr)
        return false;
    host.plugin = entry(hostCallback);
    if (host.plugin == nullptr)
        return false;
    if (host.plugin->magic != kEffectMagic) {
        host.plugin = nullptr;
        return false;
    }

    dispatch(host, effOpen, 0, 0, nullptr);
    dispatch(host, effMainsChanged, 0, 1, nullptr);
    dispatch(host, effSetSampleRate, 0, 0, nullptr, host.sampleRate);
    dispatch(host, effSetBlockSize, 0, kPluginBlockSizeAtOpen, nullptr);
    dispatch(host, effEditOpen, 0, 0, host.mainWindow);
    ERect* rect = nullptr;
    dispatch(host, effEditGetRect, 0, 0, &rect);
    if (rect != nullptr) {
        WindowFrame frame = editorFrame();
        resizeMainWindow(host, (rect->right - rect->left) + frame.width + 3, (rect->bottom - rect->top) + frame.height);
    }
    return true;
}

void setPluginTitle(HostContext& host)
{
    char productString[kVstMaxProductStrLen] = {};
    dispatch(host, effGetProductString, 0, 0, productString);
    SetWindowTextA(host.mainWindow, kWindowTitle);
}

void closePlugin(HostContext& host)
{
    if (host.plugin != nullptr) {
        dispatch(host, effEditClose, 0, 0, nullptr);
        dispatch(host, effMainsChanged, 0, 0, nullptr);
        dispatch(host, effClose, 0, 0, nullptr);
    }
    if (host.pluginLibrary != nullptr)
        FreeLibrary(host.pluginLibrary);
}

VstIntPtr VST_CALL hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    HostContext& host = hostContext();
    switch (opcode) {
    case audioMasterVersion:
        return kHostVstVersion;
    case audioMasterCurrentId:
        return kHostCurrentId;
    case audioMasterIdle:
        if (effect != nullptr)
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&host.timeInfo);
    case audioMasterSizeWindow: {
        WindowFrame frame = editorFrame();
        resizeMainWindow(host, index + frame.width, static_cast<int>(value) + frame.height);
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

void idleEditor(HostContext& host)
{
    if (host.plugin != nullptr)
        dispatch(host, effEditIdle, 0, 0, nullptr);
}

void closeEditor(HostContext& host)
{
    if (host.plugin != nullptr)
        dispatch(host, effEditClose, 0, 0, host.mainWindow);
}

void openEditor(HostContext& host)
{
    if (host.plugin != nullptr)
        dispatch(host, effEditOpen, 0, 0, host.mainWindow);
}

void stepProgramDown(HostContext& host)
{
    if (host.plugin == nullptr)
        return;
    VstIntPtr program = dispatch(host, effGetProgram, 0, 0, nullptr) - 1;
    dispatch(host, effSetProgram, 0, program >= 0 ? program : 0, nullptr);
}

void stepProgramUp(HostContext& host)
{
    if (host.plugin == nullptr)
        return;
    VstIntPtr program = dispatch(host, effGetProgram, 0, 0, nullptr) + 1;
    dispatch(host, effSetProgram, 0, program <= kHighestProgram ? program : kHighestProgram, nullptr);
}

void forwardPresetCommand(HostContext& host, int commandId)
{
    if (host.plugin != nullptr)
        dispatch(host, effVendorSpecific, commandId, 0, nullptr);
}
