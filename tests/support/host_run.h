// One run of the real Lumbra.exe, as a user starts it: copied with its
// instrument into a fresh folder of its own and started from another folder,
// so that only the executable's folder can supply "Lumbra.dll".
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/window_watcher.h"

// How long a run may take to show its window, to do what it is asked or to
// end: a broken host fails its test instead of holding up the whole run.
constexpr unsigned kHostTimeoutMs = 15000;

class HostRun {
public:
    // pluginFile: a file of the bin folder copied beside the exe as
    // "Lumbra.dll"; empty for a folder without one. hostFile: the build of
    // the host from the bin folder, copied as "Lumbra.exe".
    explicit HostRun(const std::string& pluginFile, const std::string& hostFile = "Lumbra.exe");
    // Ends the process if it still runs and deletes the run's folders.
    ~HostRun();
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    // Both with a trailing backslash.
    const std::string& exeFolder() const { return exeFolder_; }
    const std::string& workingFolder() const { return workingFolder_; }
    // The run's own APPDATA, where the host keeps the instrument's state,
    // unless setEnvironment gives another.
    std::string appDataFolder() const { return rootFolder_ + "appdata\\"; }
    // Given to the demo instrument as LUMBRA_DEMO_LOG.
    std::string demoLogPath() const { return exeFolder_ + "demo.log"; }
    std::vector<std::string> demoLogLines() const;

    // For the host's environment; call before start.
    void setEnvironment(const std::string& name, const std::string& value);
    // Appended to the command line after the program; call before start.
    void setArguments(const std::string& arguments) { arguments_ = arguments; }
    // False, with failure() saying why, when the folder could not be made
    // or the process not started.
    bool start();
    const std::string& failure() const { return failure_; }

    // These two only after a successful start.
    DWORD processId() const { return processId_; }
    const WindowWatcher& watcher() const { return *watcher_; }
    WindowWatcher& watcher() { return *watcher_; }
    // The main window once it has been shown (so the message loop runs), or
    // null when it is not shown within timeoutMs.
    HWND waitUntilShown(unsigned timeoutMs) const;
    // The exit code, or nothing while the process still runs after timeoutMs.
    std::optional<DWORD> waitForExit(unsigned timeoutMs);
    // Posts `message` to the main window (WM_CLOSE, as its close box does,
    // unless told) and waits kHostTimeoutMs for the exit: the exit code, or
    // nothing while the process still runs.
    std::optional<DWORD> quit(UINT message = WM_CLOSE, WPARAM wParam = 0);
    // Ends the process at once, as a crash or the task manager does.
    void kill();
    // quit(), then expects a clean end: exit code 0 and no message box but
    // those captioned as one of allowedCaptions. Fatal when it does not end.
    void quitCleanly(const std::vector<std::string>& allowedCaptions = {}, UINT message = WM_CLOSE, WPARAM wParam = 0);

private:
    std::string environmentBlock() const;

    std::string rootFolder_;
    std::string exeFolder_;
    std::string workingFolder_;
    std::string failure_;
    std::string arguments_;
    std::vector<std::pair<std::string, std::string>> environment_;
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    std::unique_ptr<WindowWatcher> watcher_;
};

// Copies a file of the bin folder to destination; false when it is missing.
bool copyFromBinFolder(const std::string& fileName, const std::string& destination);
