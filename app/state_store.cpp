// Checked under Wine: the move replaces the old file whole at every save,
// and a save whose temporary file cannot be made leaves the old file as it
// was (the end-to-end tests). A save killed halfway can leave only the
// temporary file, which no start reads and the next save replaces. A
// Windows machine must confirm that the move with MOVEFILE_WRITE_THROUGH is
// on the disk when it returns, and that a virus scanner holding the new
// file open for a moment only fails the move (the old file then stays).
#include "app/state_store.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace {

constexpr const wchar_t* kStateFolders[] = {L"\\Quovix software", L"\\Zendry", L"\\Lumbra", L"\\State"};
constexpr wchar_t kSavingSuffix[] = L".saving";
constexpr wchar_t kRestoringSuffix[] = L".restoring";
// The comparison reads the file in pieces of this size.
constexpr DWORD kComparedPerRead = 1 << 16;

// The file's folder and those above it, made where they are missing (a
// drive's root or a share's name refuses, and is there); false when the
// folder is not there after all.
bool makeFolderOf(const std::wstring& path)
{
    for (std::size_t at = path.find(L'\\', 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    const DWORD folder = GetFileAttributesW(path.substr(0, path.find_last_of(L'\\')).c_str());
    return folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct FileOutput {
    HANDLE file;
};

bool writeToFile(void* context, const void* bytes, std::size_t count)
{
    const HANDLE file = static_cast<FileOutput*>(context)->file;
    const auto* byte = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, byte, piece, &written, nullptr) || written != piece)
            return false;
        byte += piece;
        count -= piece;
    }
    return true;
}

// Compares what is written with the file's next bytes.
struct ComparingOutput {
    HANDLE file;
    std::vector<std::uint8_t> piece;
};

bool compareWithFile(void* context, const void* bytes, std::size_t count)
{
    auto& output = *static_cast<ComparingOutput*>(context);
    const auto* byte = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, kComparedPerRead));
        DWORD read = 0;
        if (!ReadFile(output.file, output.piece.data(), want, &read, nullptr) || read != want ||
            std::memcmp(output.piece.data(), byte, want) != 0)
            return false;
        byte += want;
        count -= want;
    }
    return true;
}

HANDLE openForReading(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

}  // namespace

std::wstring stateFilePath(std::uint32_t uniqueID, const wchar_t* extension)
{
    wchar_t appData[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::wstring path = appData;
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    for (const wchar_t* name : kStateFolders) path += name;
    wchar_t name[16];
    std::swprintf(name, 16, L"\\%08X", static_cast<unsigned>(uniqueID));
    return path + name + extension;
}

bool replaceStateFileVia(const std::wstring& path, bool (*write)(const StateOutput&, void*), void* context)
{
    if (path.find(L'\\') == std::wstring::npos || !makeFolderOf(path))
        return false;
    const std::wstring saving = path + kSavingSuffix;
    // Not shared: a second host saving the same instrument fails instead of
    // mixing its bytes in.
    FileOutput output = {
        CreateFileW(saving.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (output.file == INVALID_HANDLE_VALUE)
        return false;
    const bool written = write({&output, writeToFile}, context) && FlushFileBuffers(output.file);
    CloseHandle(output.file);
    if (written && MoveFileExW(saving.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(saving.c_str());
    return false;
}

bool stateFileHoldsVia(const std::wstring& path, bool (*write)(const StateOutput&, void*), void* context)
{
    ComparingOutput output = {openForReading(path), {}};
    if (output.file == INVALID_HANDLE_VALUE)
        return false;
    output.piece.resize(kComparedPerRead);
    LARGE_INTEGER size = {};
    bool same = GetFileSizeEx(output.file, &size) && write({&output, compareWithFile}, context);
    LARGE_INTEGER position = {};
    same = same && SetFilePointerEx(output.file, {}, &position, FILE_CURRENT) && position.QuadPart == size.QuadPart;
    CloseHandle(output.file);
    return same;
}

StateFileBytes readStateFile(const std::wstring& path)
{
    StateFileBytes file;
    const HANDLE handle = openForReading(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        file.result = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? StateFileBytes::Result::missing
                          : StateFileBytes::Result::unreadable;
        return file;
    }
    LARGE_INTEGER size = {};
    file.result = StateFileBytes::Result::unreadable;
    if (!GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        return file;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > kMostStateFileBytes) {
        file.result = StateFileBytes::Result::tooLarge;
        CloseHandle(handle);
        return file;
    }
    file.size = static_cast<std::size_t>(size.QuadPart);
    // One byte at least, so that an empty file still has a buffer to point into.
    file.bytes.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(file.size, 1)]);
    DWORD read = 0;
    if (file.bytes && ReadFile(handle, file.bytes.get(), static_cast<DWORD>(file.size), &read, nullptr) &&
        read == file.size)
        file.result = StateFileBytes::Result::read;
    CloseHandle(handle);
    return file;
}

bool putRestoreMark(const std::wstring& path)
{
    const HANDLE mark = CreateFileW((path + kRestoringSuffix).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(mark);
    return true;
}

void clearRestoreMark(const std::wstring& path) { DeleteFileW((path + kRestoringSuffix).c_str()); }

bool restoreMarkFound(const std::wstring& path)
{
    return GetFileAttributesW((path + kRestoringSuffix).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring setStateFileAside(const std::wstring& path, const wchar_t* suffix)
{
    const std::wstring aside = path + suffix;
    if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return aside;
    return path;
}
