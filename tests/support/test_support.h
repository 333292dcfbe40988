// Helpers for the Windows tests.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Folder of the running test binary (build/windows-<arch>/bin), with a trailing backslash.
std::string binFolder();

// The system's temporary folder, with a trailing backslash.
std::string tempFolder();
// A path in it that no other test process uses: <temp>lumbra_<name>_<process id>.
std::string processTempPath(const std::string& name);

// Polls condition every few milliseconds until it holds or timeoutMs has
// passed; returns its last answer.
bool waitUntil(const std::function<bool()>& condition, unsigned timeoutMs);

// A function that a loaded library exports, typed; null when it has none.
// Through void*: FARPROC and the typed pointer are unrelated function types.
template <class Function>
Function exportedFunction(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
