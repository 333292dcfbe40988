/*
 * Runs the host as a separate process in a throwaway folder tree and judges how it ends. The
 * constructor builds the tree, copies the binaries and records the first obstacle in failure_,
 * which start() checks before it launches anything. start() merges the collected variables into
 * the inherited environment and attaches a WindowWatcher, whose findings the waiting and quitting
 * methods then read. The process handle stays open until the destructor, so the exit code can
 * still be read after the process has ended. The destructor ends the process first and only then
 * deletes the tree.
 */
#include "tests/support/host_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/demo_log.h"
#include "tests/support/test_support.h"

namespace {

constexpr unsigned kFolderRemovalTimeoutMs = 3000;
constexpr DWORD kTerminationTimeoutMs = 5000;
// Inherited variables of this prefix are left out, so a run sees only its own.
constexpr char kOwnVariablePrefix[] = "LUMBRA_";

// CreateDirectoryA fails on a folder that already exists, so one left behind by an earlier process
// with the same id is passed over and the next number tried. Process 1234 starts with
// "lumbra-run-1234-1\". Empty after 100 failures.
std::string makeRootFolder()
{
    static unsigned runNumber = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string folder = tempFolder() + "lumbra-run-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++runNumber) + "\\";
        if (CreateDirectoryA(folder.c_str(), nullptr))
            return folder;
    }
    return {};
}

// `folder` must end in a backslash, because names are appended to it directly. Failed deletions
// are not reported; the caller checks whether the folder is gone.
void deleteFolderTree(const std::string& folder)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            // Following these two entries would recurse into the same folder or climb into its
            // parent.
            if (name == "." || name == "..")
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                deleteFolderTree(folder + name + "\\");
            } else {
                // DeleteFileA refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesA((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA((folder + name).c_str());
            }
        } while (FindNextFileA(search, &entry));
        // An open search handle can keep the folder from being removed, so it is closed before
        // RemoveDirectoryA.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

bool folderExists(const std::string& folder) { return GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Windows treats variable names without regard to case, so "Path" and "PATH" are one variable.
bool sameName(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool copyFromBinFolder(const std::string& fileName, const std::string& destination)
{
    return CopyFileA((binFolder() + fileName).c_str(), destination.c_str(), FALSE) != 0;
}

HostRun::HostRun(const std::string& pluginFile, const std::string& hostFile)
{
    rootFolder_ = makeRootFolder();
    if (rootFolder_.empty()) {
        failure_ = "cannot create a folder under the temp path";
        return;
    }
    exeFolder_ = rootFolder_ + "host\\";
    workingFolder_ = rootFolder_ + "elsewhere\\";
    CreateDirectoryA(exeFolder_.c_str(), nullptr);
    CreateDirectoryA(workingFolder_.c_str(), nullptr);
    CreateDirectoryA(appDataFolder().c_str(), nullptr);
    // The instrument's state of one run never reaches another's start.
    setEnvironment("APPDATA", appDataFolder());
    if (!copyFromBinFolder(hostFile, exeFolder_ + "Lumbra.exe"))
        failure_ = "cannot copy " + binFolder() + hostFile;
    else if (!pluginFile.empty() && !copyFromBinFolder(pluginFile, exeFolder_ + "Lumbra.dll"))
        failure_ = "cannot copy " + binFolder() + pluginFile;
    setEnvironment("LUMBRA_DEMO_LOG", demoLogPath());
}

HostRun::~HostRun()
{
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 1);
            // TerminateProcess only starts the ending; the wait gives the process time to let go
            // of its files.
            WaitForSingleObject(process_, kTerminationTimeoutMs);
        }
        CloseHandle(process_);
    }
    if (watcher_)
        watcher_->stop();
    // With an empty root the deletion would search "*", the test's own current folder.
    if (rootFolder_.empty())
        return;
    // The loader may hold the files a moment after the process has ended.
    waitUntil(
        [this] {
            deleteFolderTree(rootFolder_);
            return !folderExists(rootFolder_);
        },
        kFolderRemovalTimeoutMs);
}

std::vector<std::string> HostRun::demoLogLines() const { return readLogLines(demoLogPath()); }

void HostRun::setEnvironment(const std::string& name, const std::string& value)
{
    // Replacing an earlier entry keeps each name once, so environmentBlock writes no duplicates.
    for (auto& variable : environment_) {
        if (sameName(variable.first, name)) {
            variable.second = value;
            return;
        }
    }
    environment_.emplace_back(name, value);
}

// Builds the layout CreateProcessA expects: each "name=value" ends in a null and one more null
// closes the block, as in "A=1\0B=2\0\0".
std::string HostRun::environmentBlock() const
{
    std::string block;
    char* inherited = GetEnvironmentStringsA();
    for (const char* entry = inherited; *entry != '\0'; entry += std::strlen(entry) + 1) {
        std::string text = entry;
        // The search starts at index 1 because Windows keeps per-drive folders in entries such as
        // "=C:=C:\work". There it finds the '=' at index 3 and the name is "=C:"; from index 0 the
        // name would be empty.
        std::string name = text.substr(0, text.find('=', 1));
        if (_strnicmp(name.c_str(), kOwnVariablePrefix, sizeof(kOwnVariablePrefix) - 1) == 0)
            continue;
        bool replaced = false;
        for (const auto& variable : environment_) replaced = replaced || sameName(variable.first, name);
        if (!replaced)
            block += text + '\0';
    }
    FreeEnvironmentStringsA(inherited);
    for (const auto& variable : environment_) block += variable.first + '=' + variable.second + '\0';
    return block + '\0';
}

bool HostRun::start()
{
    if (!failure_.empty())
        return false;
    std::string exePath = exeFolder_ + "Lumbra.exe";
    // Quoted, since a temp path with spaces would otherwise split into several arguments.
    std::string commandLine = "\"" + exePath + "\"";
    if (!arguments_.empty())
        commandLine += " " + arguments_;
    std::string environment = environmentBlock();
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    // Suspended until the watcher runs, so no window of the host escapes it.
    if (!CreateProcessA(exePath.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, &environment[0],
                        workingFolder_.c_str(), &startup, &started)) {
        failure_ = "CreateProcess failed with error " + std::to_string(GetLastError());
        return false;
    }
    process_ = started.hProcess;
    processId_ = started.dwProcessId;
    watcher_ = std::make_unique<WindowWatcher>(processId_);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return true;
}

HWND HostRun::waitUntilShown(unsigned timeoutMs) const
{
    if (!watcher_)
        return nullptr;
    waitUntil([this] { return watcher_->mainWindow().everVisible; }, timeoutMs);
    // Read again whatever the wait returned, so a window shown just at the timeout still counts.
    MainWindowSeen seen = watcher_->mainWindow();
    return seen.everVisible ? seen.window : nullptr;
}

std::optional<DWORD> HostRun::waitForExit(unsigned timeoutMs)
{
    if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD exitCode = 0;
    GetExitCodeProcess(process_, &exitCode);
    // The destructor stops the watcher once more, so stop() has to bear repeated calls.
    watcher_->stop();
    return exitCode;
}

void HostRun::kill()
{
    if (process_ == nullptr)
        return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, kTerminationTimeoutMs);
    watcher_->stop();
}

std::optional<DWORD> HostRun::quit(UINT message, WPARAM wParam)
{
    if (!watcher_)
        return std::nullopt;
    // Posted rather than sent, so a host that hangs cannot block the test here; the timeout below
    // then applies. Wait for the main window first, as the message needs its handle.
    PostMessageA(watcher_->mainWindow().window, message, wParam, 0);
    return waitForExit(kHostTimeoutMs);
}

void HostRun::quitCleanly(const std::vector<std::string>& allowedCaptions, UINT message, WPARAM wParam)
{
    ASSERT_TRUE(watcher_ != nullptr) << "Lumbra.exe was not started: " << failure_;
    const std::optional<DWORD> exitCode = quit(message, wParam);
    // Fatal, because the next check dereferences the exit code. It leaves only this function, so
    // the calling test runs on unless it checks for the failure.
    ASSERT_TRUE(exitCode.has_value()) << "Lumbra.exe still runs " << kHostTimeoutMs
                                      << " ms after the quit request; boxes seen: "
                                      << describeBoxes(watcher_->messageBoxes());
    EXPECT_EQ(*exitCode, 0u) << "Lumbra.exe's exit code";
    std::vector<MessageBoxSeen> unexpected = watcher_->messageBoxes();
    unexpected.erase(std::remove_if(unexpected.begin(), unexpected.end(),
                                    [&](const MessageBoxSeen& box) {
                                        return std::find(allowedCaptions.begin(), allowedCaptions.end(), box.caption) !=
                                               allowedCaptions.end();
                                    }),
                     unexpected.end());
    EXPECT_TRUE(unexpected.empty()) << "unexpected boxes: " << describeBoxes(unexpected);
}
