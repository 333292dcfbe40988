// The call log: one text line per driver call, appended to the file that
// `call_log` names. One writer at a time (Wine lets two threads appending to
// one file overwrite each other's lines); never written while a lock is held
// across a call into the host.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CallLog {
public:
    CallLog() = default;
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    ~CallLog() { close(); }

    // Appends to `path`; false when it cannot be opened (the log stays closed).
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    // Appends `line` and a newline, flushed, so a crash loses nothing logged.
    void write(const char* line);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};
