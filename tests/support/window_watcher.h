// Watches the top-level windows of one process from a thread of its own: reads
// and dismisses its message boxes, and notes how its main window first appeared.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MessageBoxSeen {
    std::string caption;
    std::string text;
    bool hasOwner = false;
};

// The host's main window ("MainWClass") as the watcher saw it.
struct MainWindowSeen {
    HWND window = nullptr;  // null while it has not been found
    bool everVisible = false;
    std::string captionWhenFirstVisible;
    RECT rectWhenFirstVisible = {};
};

class WindowWatcher {
public:
    explicit WindowWatcher(DWORD processId);
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Every box seen so far, in order; each was answered with OK, but those
    // left open.
    std::vector<MessageBoxSeen> messageBoxes() const;
    // From now on the boxes of this caption are noted and left open.
    void leaveBoxesOpen(const std::string& caption);
    MainWindowSeen mainWindow() const;
    void stop();

private:
    void watch();
    void dismissNewMessageBoxes();
    void noteMainWindow();

    const DWORD processId_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<MessageBoxSeen> boxes_;
    std::vector<HWND> answered_;
    std::string leaveOpen_;  // guarded by mutex_
    MainWindowSeen main_;
    std::thread thread_;
};

// One "[caption] \"text\"" line per box, or "no message box", for failure messages.
std::string describeBoxes(const std::vector<MessageBoxSeen>& boxes);
