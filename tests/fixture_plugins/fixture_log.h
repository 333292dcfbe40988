// What the fixture instruments read from the environment and the call log
// they append to: one line per call, when LUMBRA_DEMO_LOG names a file. From
// the main thread only, since Wine lets two threads appending to one file
// overwrite each other.
#pragma once

#include <windows.h>

#include <cstdio>

// Read from the process environment, so an in-process test can set it.
inline bool fixtureEnvironmentText(const char* name, char* text, DWORD capacity)
{
    const DWORD length = GetEnvironmentVariableA(name, text, capacity);
    return length > 0 && length < capacity;
}

inline void fixtureLogLine(const char* line)
{
    char path[MAX_PATH];
    if (!fixtureEnvironmentText("LUMBRA_DEMO_LOG", path, sizeof(path)))
        return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", line);
        std::fclose(log);
    }
}
