/*
 * Turns a call log that may still be growing into lists of lines a test can compare. readLogLines
 * takes a fresh snapshot of the file on each call, and the filters below work on such a list
 * without going back to the file. waitForLogLine repeats the snapshot until the wanted line has
 * come often enough.
 */
#include "tests/support/demo_log.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace {

constexpr char kDispatcherPrefix[] = "dispatcher ";

// The demo appends while the test reads, so the file is shared every way.
std::string readWholeFile(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) content.append(chunk, got);
    CloseHandle(file);
    return content;
}

// Expects a line already known to start with the prefix. sizeof counts the closing zero, hence the
// minus one: 12 - 1 skips the 11 characters of the prefix, and atoi stops at the next space, so
// "dispatcher 14 0" gives 14.
int dispatcherOpcode(const std::string& line) { return std::atoi(line.c_str() + sizeof(kDispatcherPrefix) - 1); }

}  // namespace

std::vector<std::string> readLogLines(const std::string& path)
{
    std::string content = readWholeFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only a newline completes a line: "a\nb" yields "a" alone, and "b" comes with a later read
    // once its newline is there.
    for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool waitForLogLine(const std::string& path, const std::string& line, unsigned timeoutMs, std::size_t count)
{
    return waitUntil(
        [&] {
            std::vector<std::string> lines = readLogLines(path);
            // Counts from the top of the log at each poll, so lines written before the call count
            // too.
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        },
        timeoutMs);
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    std::vector<std::string> matching;
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0)
            matching.push_back(line);
    return matching;
}

std::vector<std::string> dispatcherCalls(const std::vector<std::string>& lines, const std::vector<int>& opcodesLeftOut)
{
    std::vector<std::string> calls;
    for (const std::string& line : lines) {
        if (line.rfind(kDispatcherPrefix, 0) != 0)
            continue;
        int opcode = dispatcherOpcode(line);
        if (std::find(opcodesLeftOut.begin(), opcodesLeftOut.end(), opcode) == opcodesLeftOut.end())
            calls.push_back(line);
    }
    return calls;
}

std::vector<std::string> driverMainThreadMethods(const std::vector<std::string>& lines)
{
    std::vector<std::string> methods;
    for (const std::string& line : lines) {
        const std::string method = line.substr(0, line.find(' '));
        // The size check comes first because size() - 5 would wrap around on a shorter line.
        // "start main" passes and gives the method "start".
        const bool onMainThread = line.size() >= 5 && line.compare(line.size() - 5, 5, " main") == 0;
        if (onMainThread && method != "QueryInterface" && method != "AddRef" && method != "Release" &&
            method != "asioMessage")
            methods.push_back(method);
    }
    return methods;
}
