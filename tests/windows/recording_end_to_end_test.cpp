// The real Lumbra.exe records while the capture driver plays: started from the
// menu command with its save dialog answered by a watcher, finished at exit,
// and, when the host is killed, left with sizes that still read. The files are
// copied to bin\recordings\ for the readers check that runs after this test.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "capture_driver/capture_identity.h"
#include "tests/support/driver_registry.h"
#include "tests/support/host_run.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

constexpr unsigned kHostTimeoutMs = 15000;
constexpr WORD kRecord16Command = 5000;
constexpr WORD kRecordFloatCommand = 5001;
constexpr WORD kStopCommand = 5002;
constexpr int kRate = 48000;

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

std::string recordingsFolder() { return binFolder() + "recordings\\"; }

std::size_t fileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return data.nFileSizeLow;
}

class RecordingEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Whatever an earlier run left is not this run's to check; both
        // suites of this binary add to the folder.
        static bool cleared = false;
        if (std::exchange(cleared, true))
            return;
        CreateDirectoryA(recordingsFolder().c_str(), nullptr);
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((recordingsFolder() + "*.wav").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do DeleteFileA((recordingsFolder() + entry.cFileName).c_str());
            while (FindNextFileA(search, &entry));
            FindClose(search);
        }
    }

    void SetUp() override
    {
        registry.registerDriver(kCaptureAsioName, kCaptureAsioClsidText, kCaptureAsioName,
                                binFolder() + "CaptureAsio.dll");
        ASSERT_TRUE(storeSettingString("Last ASIO", kCaptureAsioName));
        ASSERT_TRUE(storeSettingDword("SampleRate", kRate));
        configPath = run.exeFolder() + "capture.cfg";
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 2\nrates = 48000\nsample_rate = 48000\npreferred_buffer = 1024\n"
                  "sample_type = Float32LSB\n";
        config.close();
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
    }

    // The record command as the menu sends it, the dialog answered with `path`.
    void startRecording(WORD command, const std::string& path)
    {
        SaveDialogDriver dialog(run.processId(), path);
        ASSERT_TRUE(postCommand(mainWindow, command));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        ASSERT_TRUE(waitUntil([&] { return fileSize(path) > 0; }, kHostTimeoutMs)) << "no file " << path;
    }

    void keep(const std::string& path, const std::string& name)
    {
        EXPECT_TRUE(CopyFileA(path.c_str(), (recordingsFolder() + name).c_str(), FALSE)) << name;
    }

    void expectNoBoxes()
    {
        const std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
        EXPECT_TRUE(boxes.empty()) << describeBoxes(boxes);
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run{"Lumbra.dll"};
    std::string configPath;
    HWND mainWindow = nullptr;
};

struct FormatCase {
    const char* kept;  // the name of its copy in the recordings folder
    WORD command;
    const char* typed;  // what the user types in the dialog
    std::uint32_t header;
    std::uint32_t blockAlign;
    std::uint16_t formatTag;
};

const FormatCase kFormats[] = {{"exit-16.wav", kRecord16Command, "take", 56, 4, 1},
                               {"exit-float.wav", kRecordFloatCommand, "take.wav", 58, 8, 3}};

class RecordingAtExit : public RecordingEndToEnd, public ::testing::WithParamInterface<FormatCase> {};

// A recording still running at exit is finished: sizes, fact value, rate. A
// name typed without extension gets ".wav" from the dialog.
TEST_P(RecordingAtExit, IsFinishedWithItsSizes)
{
    const FormatCase& c = GetParam();
    const std::string path = run.exeFolder() + "take.wav";
    SaveDialogDriver dialog(run.processId(), run.exeFolder() + c.typed);
    ASSERT_TRUE(postCommand(mainWindow, c.command));
    ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) > c.header + 4 * 8192; }, kHostTimeoutMs))
        << "the recording does not grow";
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    ASSERT_TRUE(run.waitForExit(kHostTimeoutMs).has_value()) << "Lumbra.exe did not end";
    expectNoBoxes();

    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), c.header + 4u * 8192);
    const std::uint32_t data = static_cast<std::uint32_t>(bytes.size()) - c.header;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, 20) & 0xFFFF, c.formatTag);
    EXPECT_EQ(u32At(bytes, 24), static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(u32At(bytes, c.header - 12), data / c.blockAlign) << "fact value";
    EXPECT_EQ(u32At(bytes, c.header - 4), data) << "data size";
    keep(path, c.kept);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, RecordingAtExit, ::testing::ValuesIn(kFormats));

// Stop finishes the file while the host goes on, and a second recording can
// follow. (Wine reads no other process's menus: the menu itself is checked
// in-process.)
TEST_F(RecordingEndToEnd, StopFinishesTheFileAndTheNextRecordingStarts)
{
    const std::string first = run.exeFolder() + "first.wav";
    const std::string second = run.exeFolder() + "second.wav";
    ASSERT_NO_FATAL_FAILURE(startRecording(kRecordFloatCommand, first));
    ASSERT_TRUE(waitUntil([&] { return fileSize(first) > 58 + 4 * 8192; }, kHostTimeoutMs));
    ASSERT_TRUE(postCommand(mainWindow, kStopCommand));
    ASSERT_TRUE(waitUntil([&] { return u32At(fileBytes(first), 46) != 0xFFFFFFFFu; }, kHostTimeoutMs))
        << "the stop did not finish the file";
    const std::vector<unsigned char> bytes = fileBytes(first);
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, 54), bytes.size() - 58);
    EXPECT_EQ(u32At(bytes, 46), (bytes.size() - 58) / 8);
    Sleep(200);
    EXPECT_EQ(fileBytes(first).size(), bytes.size()) << "the file grew after the stop";

    ASSERT_NO_FATAL_FAILURE(startRecording(kRecord16Command, second));
    ASSERT_TRUE(waitUntil([&] { return fileSize(second) > 56 + 2 * 8192; }, kHostTimeoutMs));
    ASSERT_TRUE(postCommand(mainWindow, kStopCommand));
    ASSERT_TRUE(waitUntil([&] { return u32At(fileBytes(second), 44) != 0xFFFFFFFFu; }, kHostTimeoutMs));
    expectNoBoxes();
    keep(second, "stopped-16.wav");
}

// A host killed while recording leaves the sizes of what reached the disk up
// to the last timer tick, and the fact value unfinished.
TEST_F(RecordingEndToEnd, AKilledHostLeavesAFileWithItsSizesKeptUp)
{
    const std::string path = run.exeFolder() + "killed.wav";
    ASSERT_NO_FATAL_FAILURE(startRecording(kRecordFloatCommand, path));
    const std::uint32_t secondOfBytes = kRate * 8;
    ASSERT_TRUE(waitUntil([&] { return fileSize(path) > 58 + 2 * secondOfBytes; }, kHostTimeoutMs));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.processId());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    WaitForSingleObject(process, kHostTimeoutMs);
    CloseHandle(process);

    const std::vector<unsigned char> bytes = fileBytes(path);
    const std::uint32_t onDisk = static_cast<std::uint32_t>(bytes.size()) - 58;
    const std::uint32_t counted = u32At(bytes, 54);
    EXPECT_EQ(u32At(bytes, 46), 0xFFFFFFFFu) << "frames are only counted at the stop";
    EXPECT_EQ(u32At(bytes, 4), 50 + counted);
    EXPECT_LE(counted, onDisk);
    EXPECT_EQ(counted % 8192, 0u) << "whole buffers";
    EXPECT_GE(counted + secondOfBytes, onDisk) << "the sizes lag the disk by more than a second";
    keep(path, "killed-float.wav");
}

}  // namespace
