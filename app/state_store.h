// Where the instrument's state lies and how it reaches the disk: one file per
// instrument, named by its uniqueID, so that another instrument placed as
// Lumbra.dll never gets it; replaced whole by a move, so that a crash or a
// full disk during a save leaves the old file, never half a new one; and the
// quarantine's mark and set-aside files beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugin/state_file_layout.h"

// "%APPDATA%\Quovix software\Zendry\Lumbra\State\<uniqueID as 8 hex
// digits><extension>"; empty when the process has no APPDATA.
std::wstring stateFilePath(std::uint32_t uniqueID, const wchar_t* extension);

// Writes the bytes onto a temporary file in the same folder (made when it is
// missing), flushes it to the disk and moves it over path. False, with any
// old file at path as it was and no temporary file left, when a step fails.
bool replaceStateFileVia(const std::wstring& path, bool (*write)(const StateOutput&, void*), void* context);
// True when the bytes are exactly those of the file at path.
bool stateFileHoldsVia(const std::wstring& path, bool (*write)(const StateOutput&, void*), void* context);

// The same for a callable: replaceStateFile(path, [&](const StateOutput& out) { return ...; }).
template <class Body>
bool replaceStateFile(const std::wstring& path, const Body& body)
{
    return replaceStateFileVia(
        path, [](const StateOutput& output, void* context) { return (*static_cast<const Body*>(context))(output); },
        const_cast<Body*>(&body));
}

template <class Body>
bool stateFileHolds(const std::wstring& path, const Body& body)
{
    return stateFileHoldsVia(
        path, [](const StateOutput& output, void* context) { return (*static_cast<const Body*>(context))(output); },
        const_cast<Body*>(&body));
}

// A whole state file in one buffer.
struct StateFileBytes {
    enum class Result { read, missing, tooLarge, unreadable };
    Result result = Result::missing;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};
StateFileBytes readStateFile(const std::wstring& path);

// The mark beside a file that is being restored: still there at the next
// start-up, it says that the last run died during the restore or just after.
bool putRestoreMark(const std::wstring& path);
void clearRestoreMark(const std::wstring& path);
bool restoreMarkFound(const std::wstring& path);

// Moves the file to path + suffix, over an older one of that name; gives the
// new path, or the old one when the move failed.
std::wstring setStateFileAside(const std::wstring& path, const wchar_t* suffix);
