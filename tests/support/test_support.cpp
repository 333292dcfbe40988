/*
 * Builds paths for the test process and offers a polling wait with a deadline.
 */
#include "tests/support/test_support.h"

#include <windows.h>

std::string binFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    // The + 1 keeps the separator: "C:\bin\t.exe" becomes "C:\bin\".
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string tempFolder()
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

std::string processTempPath(const std::string& name)
{
    return tempFolder() + "lumbra_" + name + "_" + std::to_string(GetCurrentProcessId());
}

bool waitUntil(const std::function<bool()>& condition, unsigned timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        // Asked once more after the deadline, so a condition that came true in between still
        // counts.
        if (GetTickCount64() >= deadline)
            return condition();
        Sleep(2);
    }
    return true;
}
