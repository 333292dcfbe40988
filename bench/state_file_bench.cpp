// The instrument's state on its way to the disk and back, for chunks of
// 1 KiB, 1 MiB and 64 MiB: the host's save (a temporary file written from
// the instrument's own buffer, flushed, moved over the old one) and restore
// (the file read into one buffer and checked in place) against one
// WriteFile or ReadFile of the same bytes, in alternating rounds of the same
// run. Exits with 1 when a restore gives other bytes than were saved or
// hands on a copy instead of the one buffer.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/state_store.h"
#include "plugin/state_file_layout.h"

namespace {

constexpr InstrumentIdentity kInstrument = {0x4C6D436Bu, 1, 16, 0};

struct SizeCase {
    const char* name;
    std::size_t bytes;
    int rounds;
};

constexpr SizeCase kSizes[] = {{"1 KiB", 1u << 10, 200}, {"1 MiB", 1u << 20, 40}, {"64 MiB", 64u << 20, 6}};

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One WriteFile of the whole file, as the plainest save could be; flushed
// too when asked, as the host's save is.
double plainWrite(const std::wstring& path, const std::vector<std::uint8_t>& file, bool flush)
{
    const double began = nowMs();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    if (flush)
        FlushFileBuffers(handle);
    CloseHandle(handle);
    return nowMs() - began;
}

// One ReadFile of the whole file into a buffer of its size.
double plainRead(const std::wstring& path, std::size_t size)
{
    const double began = nowMs();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    DWORD read = 0;
    ReadFile(handle, buffer.get(), static_cast<DWORD>(size), &read, nullptr);
    CloseHandle(handle);
    return nowMs() - began;
}

// A save that failed leaves the last round's file, of the same bytes, so it
// would pass the restore's check: it makes the run unfaithful here.
double hostSave(const std::wstring& path, const std::vector<std::uint8_t>& chunk, bool& faithful)
{
    const double began = nowMs();
    const bool saved = replaceStateFile(path, [&](const StateOutput& output) {
        return writeOpaqueBank(output, kInstrument, 3, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    });
    const double took = nowMs() - began;
    faithful = faithful && saved;
    return took;
}

// The restore's own steps: the file into one buffer, the bank checked in it.
double hostRestore(const std::wstring& path, const std::vector<std::uint8_t>& chunk, bool& faithful)
{
    const double began = nowMs();
    const StateFileBytes file = readStateFile(path);
    const OpaqueBankView bank = readOpaqueBank(file.bytes.get(), file.size, kInstrument);
    const double took = nowMs() - began;
    faithful = faithful && bank.result == StateFileResult::ok && bank.chunk == file.bytes.get() + 160 &&
               bank.chunkSize == chunk.size() && std::memcmp(bank.chunk, chunk.data(), chunk.size()) == 0;
    return took;
}

}  // namespace

int main()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::wstring folder = wide(std::string(temp) + "lumbra-state-bench-" + std::to_string(GetCurrentProcessId()));
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring statePath = folder + L"\\4C6D436B.fxb";
    const std::wstring plainPath = folder + L"\\plain.fxb";
    bool faithful = true;
    std::printf("%-7s %12s %12s %12s %7s %7s | %12s %12s %7s\n", "chunk", "save ms", "write ms", "+flush ms", "ratio",
                "flushed", "restore ms", "read ms", "ratio");
    for (const SizeCase& size : kSizes) {
        std::vector<std::uint8_t> chunk(size.bytes);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
        std::vector<std::uint8_t> file(sizeof(OpaqueBankHeader) + chunk.size());
        std::memcpy(file.data() + sizeof(OpaqueBankHeader), chunk.data(), chunk.size());
        std::vector<double> save, write, flushed, restore, read;
        for (int round = 0; round < size.rounds; ++round) {
            save.push_back(hostSave(statePath, chunk, faithful));
            write.push_back(plainWrite(plainPath, file, false));
            flushed.push_back(plainWrite(plainPath, file, true));
            restore.push_back(hostRestore(statePath, chunk, faithful));
            read.push_back(plainRead(plainPath, file.size()));
        }
        const double saveMs = median(save), writeMs = median(write), flushedMs = median(flushed);
        const double restoreMs = median(restore), readMs = median(read);
        std::printf("%-7s %12.3f %12.3f %12.3f %6.2fx %6.2fx | %12.3f %12.3f %6.2fx\n", size.name, saveMs, writeMs,
                    flushedMs, saveMs / writeMs, saveMs / flushedMs, restoreMs, readMs, restoreMs / readMs);
    }
    DeleteFileW(statePath.c_str());
    DeleteFileW(plainPath.c_str());
    RemoveDirectoryW(folder.c_str());
    if (!faithful) {
        std::printf("a restore gave other bytes than were saved, or not from its one buffer\n");
        return 1;
    }
    std::printf("every restore handed on the chunk in place, from the one buffer the file was read into\n");
    return 0;
}
