/*
 * Appends lines to one file under mutex_, and drops them while no file is open.
 */
#include "capture_driver/call_log.h"

bool CallLog::open(const std::string& path)
{
    // Called before the lock is taken, since close locks the same non-recursive mutex_.
    close();
    std::lock_guard<std::mutex> guard(mutex_);
    file_ = std::fopen(path.c_str(), "ab");
    return file_ != nullptr;
}

void CallLog::close()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
}

void CallLog::write(const char* line)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ == nullptr)
        return;
    std::fputs(line, file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}
