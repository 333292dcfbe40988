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
    // Given to the demo instrument as LUMBRA_DEMO_LOG.
    std::string demoLogPath() const { return exeFolder_ + "demo.log"; }
    std::vector<std::string> demoLogLines() const;

    // For the host's environment; call before start.
    void setEnvironment(const std::string& name, const std::string& value);
    // False, with failure() saying why, when the folder could not be made
    // or the process not started.
    bool start();
    const std::string& failure() const { return failure_; }

    // These three after a successful start.
    DWORD processId() const { return processId_; }
    const WindowWatcher& watcher() const { return *watcher_; }
    // The main window once it has been shown (so the message loop runs), or
    // null when it is not shown within timeoutMs.
    HWND waitUntilShown(unsigned timeoutMs) const;
    // The exit code, or nothing while the process still runs after timeoutMs.
    std::optional<DWORD> waitForExit(unsigned timeoutMs);

private:
    std::string environmentBlock() const;

    std::string rootFolder_;
    std::string exeFolder_;
    std::string workingFolder_;
    std::string failure_;
    std::vector<std::pair<std::string, std::string>> environment_;
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    std::unique_ptr<WindowWatcher> watcher_;
};

// Copies a file of the bin folder to destination; false when it is missing.
bool copyFromBinFolder(const std::string& fileName, const std::string& destination);
