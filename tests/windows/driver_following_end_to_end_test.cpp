// The real Lumbra.exe following the capture driver: a reset, a new buffer
// size and a rate the driver asks for, a take across them, an interface that
// stops calling back, and a pick of the ticked driver that reconnects it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/finished_take.h"
#include "tests/support/host_run.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

constexpr std::uint32_t kUnfinished = 0xFFFFFFFFu;
// The watchdog's two seconds, and a margin for a loaded machine.
constexpr DWORD kPastTheStopLimitMs = 2600;
const std::string kDriverStart = "start -> 0 main";

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool startsWith(const std::string& line, const std::string& start) { return line.compare(0, start.size(), start) == 0; }

std::string lastLineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (startsWith(*line, start))
            return *line;
    return {};
}

std::vector<std::string> captions(const std::vector<MessageBoxSeen>& boxes)
{
    std::vector<std::string> seen;
    for (const MessageBoxSeen& box : boxes) seen.push_back(box.caption);
    return seen;
}

class DriverFollowing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerCaptureDriverAsLast(registry));
        ASSERT_TRUE(storeSettingDword("SampleRate", 48000));
        const std::string folder = run.exeFolder();
        configPath = folder + "capture.cfg";
        driverLog = folder + "driver.log";
        triggerPath = folder + "request.now";
        takePath = folder + "take.wav";
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
    }

    // The driver's settings: the request is made once (its mark file) and
    // when the test creates the trigger file.
    void configure(const std::string& lines)
    {
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 2\nrates = 44100 48000\nsample_rate = 48000\npreferred_buffer = 256\n"
                  "sample_type = Float32LSB\ncall_log = "
               << driverLog << "\nrequest_mark = " << run.exeFolder()
               << "request.mark\nrequest_trigger = " << triggerPath << "\nrequest_after = 1\n"
               << lines;
    }

    void start()
    {
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
    }

    void sendRequest() { std::ofstream(triggerPath) << "now\n"; }

    std::size_t driverStarts() const { return countOf(readLogLines(driverLog), kDriverStart); }
    bool waitForDriverStarts(std::size_t count) const
    {
        return waitForLogLine(driverLog, kDriverStart, kHostTimeoutMs, count);
    }

    std::size_t processCalls() const { return linesStartingWith(run.demoLogLines(), "process ").size(); }
    // The instrument renders `count` more blocks from now on.
    bool waitForMoreBlocks(std::size_t count) const
    {
        const std::size_t target = processCalls() + count;
        return waitUntil([&] { return processCalls() >= target; }, kHostTimeoutMs);
    }

    bool waitForBox(const std::string& caption) const
    {
        return waitUntil(
            [&] {
                const std::vector<std::string> seen = captions(run.watcher().messageBoxes());
                return std::find(seen.begin(), seen.end(), caption) != seen.end();
            },
            kHostTimeoutMs);
    }
    std::string boxText(const std::string& caption) const
    {
        for (const MessageBoxSeen& box : run.watcher().messageBoxes())
            if (box.caption == caption)
                return box.text;
        return {};
    }

    void startRecording()
    {
        SaveDialogDriver dialog(run.processId(), takePath);
        ASSERT_TRUE(postCommand(mainWindow, kCommandRecordFloat));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        ASSERT_TRUE(
            waitUntil([&] { return fileBytes(takePath).size() > kFloatHeaderBytes + 2 * 8192; }, kHostTimeoutMs))
            << "the recording does not grow";
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run{"Lumbra.dll"};
    std::string configPath, driverLog, triggerPath, takePath;
    HWND mainWindow = nullptr;
};

// ---- reopens the driver asks for -------------------------------------------

struct ReopenCase {
    const char* what;
    const char* request;
    bool fromPanel;  // the driver asks while the test has its control panel open
    int blockSize;   // the stream's after the reopen
    const char* rate;
    std::vector<std::string> boxes;
};

const ReopenCase kReopenCases[] = {
    {"three resets in a row, with a new preferred size",
     "request = reset\nrequest_count = 3\nrequest_buffer = 512\n",
     false,
     512,
     "48000",
     {}},
    // The later two come while the host's stop waits for the callback thread.
    {"three resets in a row, two of them during the host's stop",
     "request = reset\nrequest_count = 3\nrequest_rest = at_stop\nrequest_buffer = 512\n",
     false,
     512,
     "48000",
     {}},
    {"a buffer size change", "request = buffer_size\nrequest_buffer = 512\n", false, 512, "48000", {}},
    // The panel's own reopen answers them; it is the first after start-up,
    // which announces its rate.
    {"resets while the control panel stands open",
     "request = reset\nrequest_from = panel\nrequest_count = 3\nrequest_buffer = 512\ncontrol_panel_ms = 300\n",
     true,
     512,
     "48000",
     {"SampleRate changed"}},
    {"a rate the driver's clock changed", "request = rate\nrequest_rate = 44100\n", false, 256, "44100", {}},
};

std::ostream& operator<<(std::ostream& out, const ReopenCase& c) { return out << c.what; }

class DriverReopen : public DriverFollowing, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(DriverReopen, OneReopenTellsTheSuspendedInstrumentItsNewSizeAndRate)
{
    const ReopenCase& c = GetParam();
    configure(c.request);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForMoreBlocks(10));
    if (c.fromPanel)
        ASSERT_TRUE(postCommand(mainWindow, kCommandControlPanel));
    else
        sendRequest();
    ASSERT_TRUE(waitForDriverStarts(2)) << "no reopen";
    // The new stream plays a while: any further reopen would have come by then.
    ASSERT_TRUE(waitForMoreBlocks(20));
    run.quitCleanly(c.boxes);
    EXPECT_EQ(captions(run.watcher().messageBoxes()), c.boxes);
    EXPECT_EQ(driverStarts(), 2u) << "one reopen for the whole burst";

    const std::string size = std::to_string(c.blockSize);
    const std::vector<std::string> driver = readLogLines(driverLog);
    EXPECT_EQ(lastLineStarting(driver, "createBuffers "),
              "createBuffers numChannels=4 bufferSize=" + size + " -> 0 main");
    EXPECT_EQ(lastLineStarting(driver, "setSampleRate "),
              std::string("setSampleRate sampleRate=") + c.rate + " -> 0 main");
    EXPECT_EQ(storedSettingDword("SampleRate").value_or(0), 48000u) << "the rate the user asked for stays stored";

    // After the open's own calls: suspended, told, resumed; never a block
    // while suspended, nor one larger than told.
    const std::vector<std::string> lines = run.demoLogLines();
    const std::vector<std::string> calls = dispatcherCalls(lines);
    const std::vector<std::string> reopen = {"dispatcher 12 0 0 0 0 main",
                                             std::string("dispatcher 10 0 0 0 ") + c.rate + " main",
                                             "dispatcher 11 0 " + size + " 0 0 main", "dispatcher 12 0 1 0 0 main"};
    EXPECT_NE(std::search(calls.begin(), calls.end(), reopen.begin(), reopen.end()), calls.end())
        << "the reopen's calls to the instrument";
    long told = 0;
    bool suspended = true;
    for (const std::string& line : lines) {
        if (startsWith(line, "dispatcher 11 0 "))
            told = std::atol(line.c_str() + 16);
        if (startsWith(line, "dispatcher 12 0 "))
            suspended = line[16] == '0';
        if (startsWith(line, "process ")) {
            EXPECT_FALSE(suspended) << line;
            EXPECT_LE(std::atol(line.c_str() + 8), told) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, DriverReopen, ::testing::ValuesIn(kReopenCases));

TEST_F(DriverFollowing, ARateThatIsTheStreamsOwnChangesNothing)
{
    configure("request = rate\nrequest_rate = 48000\n");
    ASSERT_NO_FATAL_FAILURE(start());
    sendRequest();
    ASSERT_TRUE(waitForLogLine(driverLog, "sampleRateDidChange sampleRate=48000 other", kHostTimeoutMs));
    // Ten timer ticks, at least, and the stream plays on.
    Sleep(200);
    ASSERT_TRUE(waitForMoreBlocks(10));
    run.quitCleanly();
    EXPECT_EQ(driverStarts(), 1u);
}

// ---- a take across a reopen ------------------------------------------------

struct TakeCase {
    const char* what;
    const char* request;  // empty: F3 is pressed instead
    std::vector<std::string> boxes;
};

const TakeCase kTakeCases[] = {
    {"a reset at the same rate keeps it", "request = reset\nrequest_buffer = 512\n", {}},
    {"a rate the driver changed finishes it", "request = rate\nrequest_rate = 44100\n", {"Recording Finished"}},
    {"a reset after which the driver runs at another rate finishes it",
     "request = reset\nrequest_rate = 44100\n",
     {"Unsupported Samplerate", "Recording Finished"}},
    {"F3 finishes it", "", {"SampleRate changed", "Recording Finished"}},
};

std::ostream& operator<<(std::ostream& out, const TakeCase& c) { return out << c.what; }

class TakeAcrossReopen : public DriverFollowing, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(TakeAcrossReopen, GoesOnAtTheSameRateAndIsFinishedWithItsSizesAtAnother)
{
    const TakeCase& c = GetParam();
    configure(c.request);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(startRecording());
    if (*c.request == '\0')
        ASSERT_TRUE(postKeyDown(mainWindow, VK_F3));
    else
        sendRequest();
    ASSERT_TRUE(waitForDriverStarts(2)) << "no reopen";
    ASSERT_TRUE(waitForMoreBlocks(10));

    if (c.boxes.empty()) {
        // The take goes on across the reopen and is finished at the quit.
        const std::size_t atReopen = fileBytes(takePath).size();
        ASSERT_TRUE(waitUntil([&] { return fileBytes(takePath).size() > atReopen + 2 * 8192; }, kHostTimeoutMs))
            << "the recording stopped at the reopen";
        run.quitCleanly();
    } else {
        ASSERT_TRUE(waitForBox("Recording Finished"));
        const std::size_t finished = fileBytes(takePath).size();
        EXPECT_NE(boxText("Recording Finished").find(takePath), std::string::npos)
            << "the box names the file: " << boxText("Recording Finished");
        ASSERT_TRUE(waitForMoreBlocks(10));
        EXPECT_EQ(fileBytes(takePath).size(), finished) << "the take grew at the new rate";
        run.quitCleanly(c.boxes);
    }
    EXPECT_EQ(captions(run.watcher().messageBoxes()), c.boxes);
    expectFinishedTake(takePath, 48000);
}

INSTANTIATE_TEST_SUITE_P(Reopens, TakeAcrossReopen, ::testing::ValuesIn(kTakeCases));

// ---- an interface that stops -----------------------------------------------

TEST_F(DriverFollowing, AStoppedInterfaceIsToldOnceWithTheTakeFinishedAndAPickReconnectsIt)
{
    configure("request = stop\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(startRecording());
    sendRequest();
    ASSERT_TRUE(waitForBox("Audio Interface Stopped"));
    const std::string text = boxText("Audio Interface Stopped");
    EXPECT_NE(text.find(kCaptureAsioName), std::string::npos) << text;
    EXPECT_NE(text.find(takePath), std::string::npos) << text;
    expectFinishedTake(takePath, 48000);

    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    ASSERT_TRUE(waitForDriverStarts(2)) << "the pick did not reconnect";
    ASSERT_TRUE(waitForMoreBlocks(20)) << "no sound after the reconnect";
    run.quitCleanly({"Audio Interface Stopped"});
    EXPECT_EQ(captions(run.watcher().messageBoxes()), std::vector<std::string>{"Audio Interface Stopped"});
}

TEST_F(DriverFollowing, AStopWhileTheControlPanelStandsOpenTellsNothing)
{
    configure("request = stop\ncontrol_panel_ms = 2600\n");
    ASSERT_NO_FATAL_FAILURE(start());
    sendRequest();
    ASSERT_TRUE(waitForLogLine(driverLog, "callbacks stopped other", kHostTimeoutMs));
    ASSERT_TRUE(postCommand(mainWindow, kCommandControlPanel));
    // The panel's return opens the driver afresh, and it plays again.
    ASSERT_TRUE(waitForDriverStarts(2));
    ASSERT_TRUE(waitForMoreBlocks(20));
    run.quitCleanly({"SampleRate changed"});
    EXPECT_EQ(captions(run.watcher().messageBoxes()), std::vector<std::string>{"SampleRate changed"});
}

TEST_F(DriverFollowing, CallbacksThatComeBackWithinTwoSecondsTellNothing)
{
    configure("request = stop\nrequest_pause_ms = 600\n");
    ASSERT_NO_FATAL_FAILURE(start());
    sendRequest();
    ASSERT_TRUE(waitForLogLine(driverLog, "callbacks stopped other", kHostTimeoutMs));
    ASSERT_TRUE(waitForLogLine(driverLog, "callbacks resumed other", kHostTimeoutMs));
    Sleep(kPastTheStopLimitMs);
    run.quitCleanly();
    EXPECT_EQ(driverStarts(), 1u);
}

// ---- the ticked driver picked again ----------------------------------------

TEST_F(DriverFollowing, APickOfTheTickedDriverConnectsItWhenItGaveNoSoundAndOtherwiseDoesNothing)
{
    // The interface was off at start-up: the driver cannot initialise.
    configure("fail_method = init\n");
    ASSERT_NO_FATAL_FAILURE(start());
    // A driver that never started is no stopped interface.
    Sleep(kPastTheStopLimitMs);
    EXPECT_EQ(driverStarts(), 0u);

    configure("");
    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    ASSERT_TRUE(waitForDriverStarts(1)) << "the pick did not connect it";
    ASSERT_TRUE(waitForMoreBlocks(20));
    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    ASSERT_TRUE(waitForMoreBlocks(20));
    run.quitCleanly();
    EXPECT_EQ(driverStarts(), 1u) << "a pick of the driver that plays does nothing";
}

}  // namespace
