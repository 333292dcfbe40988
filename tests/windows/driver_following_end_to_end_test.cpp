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
#include "capture_driver/capture_file.h"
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
// This is matched as a whole line and logged once for a started stream, so its count is the number
// of starts, start-up's own included.
const std::string kDriverStart = "start -> 0 main";

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

// Whole lines are compared, so a line that merely begins with the text does not count.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// A line shorter than the start gives false and does not throw, as compare cuts the length off at
// the line's end.
bool startsWith(const std::string& line, const std::string& start) { return line.compare(0, start.size(), start) == 0; }

// Searches from the end, so a reopen's call is found and not start-up's. With no such line the
// result is empty, which makes the caller's comparison fail and print what it wanted.
std::string lastLineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (startsWith(*line, start))
            return *line;
    return {};
}

// Order and repeats are kept, so comparing the result with an expected list checks both how many
// boxes came and in what order.
std::vector<std::string> captions(const std::vector<MessageBoxSeen>& boxes)
{
    std::vector<std::string> seen;
    for (const MessageBoxSeen& box : boxes) seen.push_back(box.caption);
    return seen;
}

// The host wrote this output channel in some block of the segment: a
// channel it leaves keeps the driver's marker byte throughout.
bool writtenIn(const CaptureSegment& segment, std::int32_t channel)
{
    constexpr std::uint8_t kMarker = 0xA5;
    // A segment without blocks gives false as well. A check that a channel was left alone
    // therefore means something only beside one that another channel of the same segment was
    // written.
    for (std::size_t block = 0; block < segment.blockCount(); ++block)
        for (std::uint8_t byte : segment.channelBytes(block, channel))
            if (byte != kMarker)
                return true;
    return false;
}

// Runs the host against a driver steered by files in the host's folder. A test writes the driver's
// settings with configure(), launches the host with start(), and creates the trigger file with
// sendRequest() when the driver should act. What happened is then read from the driver's log, the
// instrument's log and the message boxes seen. The counts taken from these run from the host's
// start and not from the last step, so a second start means one reopen.
class DriverFollowing : public ::testing::Test {
protected:
    // Settings and environment must be in place before start(), as a running process does not see
    // a later change to the environment it was given. The stored rate equals the driver's
    // sample_rate in configure(), so the two agree when the stream first opens.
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
        // Each call replaces the whole file, so nothing carries over from an earlier configure().
        // The test's lines come last because some repeat a key, such as outputs = 8 after outputs
        // = 2, and count on the later value to win. The stream closes on return, so the file is
        // complete before the next step.
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 2\nrates = 44100 48000\nsample_rate = 48000\npreferred_buffer = 256\n"
                  "sample_type = Float32LSB\ncall_log = "
               << driverLog << "\nrequest_mark = " << run.exeFolder()
               << "request.mark\nrequest_trigger = " << triggerPath << "\nrequest_after = 1\n"
               << lines;
    }

    // A failed ASSERT here leaves just this function, not the test. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a null mainWindow.
    void start()
    {
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
    }

    // The temporary closes the file at the end of the statement. The trigger then stays in the
    // folder, so a test that wants the driver back in its first state must delete it.
    void sendRequest() { std::ofstream(triggerPath) << "now\n"; }

    std::size_t driverStarts() const { return countOf(readLogLines(driverLog), kDriverStart); }
    // The count is a total since the host's launch: 2 waits for the first reopen, not for two more
    // starts.
    bool waitForDriverStarts(std::size_t count) const
    {
        return waitForLogLine(driverLog, kDriverStart, kHostTimeoutMs, count);
    }

    std::size_t processCalls() const { return linesStartingWith(run.demoLogLines(), "process ").size(); }
    // The instrument renders `count` more blocks from now on.
    bool waitForMoreBlocks(std::size_t count) const
    {
        // The target is fixed before the wait, so blocks already logged do not count: with 300
        // logged and a count of 10, it waits for 310.
        const std::size_t target = processCalls() + count;
        return waitUntil([&] { return processCalls() >= target; }, kHostTimeoutMs);
    }

    std::size_t boxCount(const std::string& caption) const
    {
        return countOf(captions(run.watcher().messageBoxes()), caption);
    }
    // Boxes seen earlier stay in the count, so waiting for a second one with the same caption
    // needs a count of 2; with 1 it would return at once.
    bool waitForBox(const std::string& caption, std::size_t count = 1) const
    {
        return waitUntil([&] { return boxCount(caption) >= count; }, kHostTimeoutMs);
    }
    // The first box with the caption wins, so of two alike this gives the older text. It is empty
    // when there is none.
    std::string boxText(const std::string& caption) const
    {
        for (const MessageBoxSeen& box : run.watcher().messageBoxes())
            if (box.caption == caption)
                return box.text;
        return {};
    }

    void startRecording()
    {
        // The dialog's driver is set up before the command is posted, so that it is already there
        // when the dialog appears.
        SaveDialogDriver dialog(run.processId(), takePath);
        ASSERT_TRUE(postCommand(mainWindow, kCommandRecordFloat));
        ASSERT_TRUE(dialog.waitUntilAnswered(kHostTimeoutMs)) << "the save dialog never came";
        // Waits for the header and more than 16384 bytes of sound, so that whatever the test does
        // next falls into a take that is really being written.
        ASSERT_TRUE(
            waitUntil([&] { return fileBytes(takePath).size() > kFloatHeaderBytes + 2 * 8192; }, kHostTimeoutMs))
            << "the recording does not grow";
    }

    // Members are destroyed in reverse order, so the run goes first, then the driver's
    // registration, then the settings key. Keep run below the other two, or they would be taken
    // away while it still exists.
    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run{"Lumbra.dll"};
    std::string configPath, driverLog, triggerPath, takePath;
    HWND mainWindow = nullptr;
};

const char* const kNoMark = "request_mark =\n";  // a request at every open or stream

// ---- reopens the driver asks for -------------------------------------------

struct ReopenCase {
    const char* what;
    // These lines are appended to the common ones by configure().
    const char* request;
    bool fromPanel;  // the driver asks while the test has its control panel open
    int blockSize;   // the stream's after the reopen
    // Kept as text because it is pasted into the log lines the test expects.
    const char* rate;
    // The captions expected over the whole run, in order.
    std::vector<std::string> boxes;
};

// The common settings prefer 256 samples at 48000, so 512 in a case can come only from the request
// being followed. The last case turns this round: the size stays at 256 and the rate moves.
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

// gtest prints a parameter with this operator, so a failure names the case instead of dumping the
// struct's bytes.
std::ostream& operator<<(std::ostream& out, const ReopenCase& c) { return out << c.what; }

class DriverReopen : public DriverFollowing, public ::testing::WithParamInterface<ReopenCase> {};

// Lets the first stream play, makes the request, waits for the second start and quits. The checks
// on both logs come after the quit, when they hold the whole run.
TEST_P(DriverReopen, OneReopenTellsTheSuspendedInstrumentItsNewSizeAndRate)
{
    const ReopenCase& c = GetParam();
    configure(c.request);
    ASSERT_NO_FATAL_FAILURE(start());
    // The request has to meet a stream that is already playing, with start-up's own calls to the
    // instrument behind it.
    ASSERT_TRUE(waitForMoreBlocks(10));
    // The branches need no braces: gtest's assertion macros are written so that a following else
    // still belongs to the outer if.
    if (c.fromPanel)
        ASSERT_TRUE(postCommand(mainWindow, kCommandControlPanel));
    else
        sendRequest();
    ASSERT_TRUE(waitForDriverStarts(2)) << "no reopen";
    // The new stream plays a while: any further reopen would have come by then.
    ASSERT_TRUE(waitForMoreBlocks(20));
    run.quitCleanly(c.boxes);
    EXPECT_EQ(captions(run.watcher().messageBoxes()), c.boxes);
    // Three resets followed one by one would give four starts; start-up and a single reopen give
    // two.
    EXPECT_EQ(driverStarts(), 2u) << "one reopen for the whole burst";

    const std::string size = std::to_string(c.blockSize);
    const std::vector<std::string> driver = readLogLines(driverLog);
    EXPECT_EQ(lastLineStarting(driver, "createBuffers "),
              "createBuffers numChannels=4 bufferSize=" + size + " -> 0 main");
    EXPECT_EQ(lastLineStarting(driver, "setSampleRate "),
              std::string("setSampleRate sampleRate=") + c.rate + " -> 0 main");
    // A missing setting reads as 0 and fails the comparison.
    EXPECT_EQ(storedSettingDword("SampleRate").value_or(0), 48000u) << "the rate the user asked for stays stored";

    // After the open's own calls: suspended, told, resumed; never a block
    // while suspended, nor one larger than told.
    const std::vector<std::string> lines = run.demoLogLines();
    const std::vector<std::string> calls = dispatcherCalls(lines);
    // Opcode 12 with value 0 suspends, 10 passes the rate, 11 the block size, and 12 with value 1
    // resumes. The search wants the four side by side in the list of calls, so another dispatcher
    // call between them would fail it. For the first case the middle two carry 48000 and 512.
    const std::vector<std::string> reopen = {"dispatcher 12 0 0 0 0 main",
                                             std::string("dispatcher 10 0 0 0 ") + c.rate + " main",
                                             "dispatcher 11 0 " + size + " 0 0 main", "dispatcher 12 0 1 0 0 main"};
    EXPECT_NE(std::search(calls.begin(), calls.end(), reopen.begin(), reopen.end()), calls.end())
        << "the reopen's calls to the instrument";
    // Replays the log from its start, holding the last block size told and whether the instrument
    // is suspended. The starting values make a block that comes before any resume or size a
    // failure.
    long told = 0;
    bool suspended = true;
    for (const std::string& line : lines) {
        // The prefix is 16 characters long, so the value starts at index 16: "dispatcher 11 0 512
        // 0 0 main" gives 512, as atol stops at the space.
        if (startsWith(line, "dispatcher 11 0 "))
            told = std::atol(line.c_str() + 16);
        // The same index holds the value here, 0 for suspended and 1 for resumed.
        if (startsWith(line, "dispatcher 12 0 "))
            suspended = line[16] == '0';
        if (startsWith(line, "process ")) {
            // The number after the 8 characters of "process " is the block's size. It may be
            // smaller than the size told, but not larger.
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
    // Waits until the driver has logged its report of the rate. Without this the test could pass
    // because the request had not been made yet.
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
    // Also decides what the test expects: an empty list means that the take goes on across the
    // reopen, any box that it was finished there.
    std::vector<std::string> boxes;
};

// The take starts at 48000. The first case changes just the buffer size and keeps the rate; the
// next two move the driver to 44100.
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

// Starts a take, causes a reopen, and then checks either that the file still grows or that it was
// closed and named in a box. The finished file is checked in the same way for both.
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

    // The size is read after the second start and ten more blocks, so the growth waited for was
    // written by the new stream and not left over from the old one.
    if (c.boxes.empty()) {
        // The take goes on across the reopen and is finished at the quit.
        const std::size_t atReopen = fileBytes(takePath).size();
        ASSERT_TRUE(waitUntil([&] { return fileBytes(takePath).size() > atReopen + 2 * 8192; }, kHostTimeoutMs))
            << "the recording stopped at the reopen";
        run.quitCleanly();
    } else {
        ASSERT_TRUE(waitForBox("Recording Finished"));
        // Read after the box has come, when the take should be complete. Ten more blocks are then
        // rendered, and a take still being written would show in the size.
        const std::size_t finished = fileBytes(takePath).size();
        EXPECT_NE(boxText("Recording Finished").find(takePath), std::string::npos)
            << "the box names the file: " << boxText("Recording Finished");
        ASSERT_TRUE(waitForMoreBlocks(10));
        EXPECT_EQ(fileBytes(takePath).size(), finished) << "the take grew at the new rate";
        run.quitCleanly(c.boxes);
    }
    EXPECT_EQ(captions(run.watcher().messageBoxes()), c.boxes);
    // 48000 holds for every case: a take keeps the rate it began with, even where the stream went
    // on at 44100.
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
    // Checked before the quit, so it shows that the stop itself finished the take and not the
    // host's closing.
    expectFinishedTake(takePath, 48000);

    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    ASSERT_TRUE(waitForDriverStarts(2)) << "the pick did not reconnect";
    ASSERT_TRUE(waitForMoreBlocks(20)) << "no sound after the reconnect";
    run.quitCleanly({"Audio Interface Stopped"});
    EXPECT_EQ(captions(run.watcher().messageBoxes()), std::vector<std::string>{"Audio Interface Stopped"});
}

TEST_F(DriverFollowing, AStopWhileTheControlPanelStandsOpenTellsNothing)
{
    // The panel stays open for 2600 ms, longer than the watchdog's two seconds, so a watchdog that
    // went on counting meanwhile would show its box.
    configure("request = stop\ncontrol_panel_ms = 2600\n");
    ASSERT_NO_FATAL_FAILURE(start());
    sendRequest();
    // The callbacks must have stopped before the panel is asked for; the command follows at once,
    // well inside the two seconds.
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
    // A pause of 600 ms is well under the two-second limit.
    configure("request = stop\nrequest_pause_ms = 600\n");
    ASSERT_NO_FATAL_FAILURE(start());
    sendRequest();
    ASSERT_TRUE(waitForLogLine(driverLog, "callbacks stopped other", kHostTimeoutMs));
    ASSERT_TRUE(waitForLogLine(driverLog, "callbacks resumed other", kHostTimeoutMs));
    // Waits longer than the limit after the callbacks are back, so that a box or a reopen that
    // came late would still be caught.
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
    // A failed init never reaches the start, so the log holds no start line, and the pick below
    // makes the first.
    EXPECT_EQ(driverStarts(), 0u);

    // Drops fail_method, so the driver the pick creates can initialise.
    configure("");
    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    ASSERT_TRUE(waitForDriverStarts(1)) << "the pick did not connect it";
    ASSERT_TRUE(waitForMoreBlocks(20));
    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    // The extra blocks give a mistaken reopen time to show up as a second start.
    ASSERT_TRUE(waitForMoreBlocks(20));
    run.quitCleanly();
    EXPECT_EQ(driverStarts(), 1u) << "a pick of the driver that plays does nothing";
}

// ---- what follows a reopen -------------------------------------------------

struct StreamOutputs {
    std::size_t outputs;  // the driver offers
    // Channel numbers from 0, each the first of a pair. {8, 6, 0} means that eight outputs are
    // offered, 6 is written and 0 keeps its marker. With four outputs there is no 6, so the sound
    // moves to 0 and 2 is the one checked as untouched.
    std::int32_t playedOn, leftAlone;
};

struct HalvedCase {
    const char* what;
    bool halvedAtStartUp;  // the request was made before: the driver starts with four outputs
    // One entry for each start of the driver, in order; the test also takes the number of starts
    // to wait for from its size.
    std::vector<StreamOutputs> streams;
    std::vector<std::string> boxes;
};

const HalvedCase kHalvedCases[] = {
    {"a reset halves them", false, {{8, 6, 0}, {4, 0, 2}, {8, 6, 0}}, {"Outputs Not Offered"}},
    // The panel's reopen is the first after start-up, which announces its rate.
    {"they are halved at start-up", true, {{4, 0, 2}, {8, 6, 0}}, {"Outputs Not Offered", "SampleRate changed"}},
};

std::ostream& operator<<(std::ostream& out, const HalvedCase& c) { return out << c.what; }

class HalvedOutputs : public DriverFollowing, public ::testing::WithParamInterface<HalvedCase> {};

// Stores a pair that exists only with eight outputs, lets the driver offer four, then gives the
// eight back. What was written to each output is judged from the driver's capture file after the
// quit.
TEST_P(HalvedOutputs, PlayOnTheFirstPairUntilTheStoredOnesComeBack)
{
    const HalvedCase& c = GetParam();
    const std::string capturePath = run.exeFolder() + "capture.bin";
    const std::string markPath = run.exeFolder() + "request.mark";
    // As an interface whose clock moved to a higher rate: four of its eight outputs.
    configure("outputs = 8\nrequest = reset\nrequest_outputs = 4\ncapture_file = " + capturePath + "\n");
    if (c.halvedAtStartUp)
        std::ofstream(markPath) << "made\n";
    // The stored number counts from 0 and the name from 1, so 6 and "Out 7" are the same output.
    // That is why the box speaks of outputs 7 and 8.
    ASSERT_TRUE(storeSettingString("Last Output #", "6"));
    ASSERT_TRUE(storeSettingString("Last Output Name", "Out 7"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForMoreBlocks(10)) << "no sound";
    if (!c.halvedAtStartUp)
        sendRequest();
    ASSERT_TRUE(waitForBox("Outputs Not Offered"));
    EXPECT_NE(boxText("Outputs Not Offered").find("\"Out 7\" (outputs 7 and 8)"), std::string::npos)
        << boxText("Outputs Not Offered");
    ASSERT_TRUE(waitForMoreBlocks(10)) << "no sound on the first pair";
    // The fallback must not overwrite the stored number, as it is what takes the last stream back
    // to output 6.
    EXPECT_EQ(storedSettingString("Last Output #").value_or(""), "6") << "the stored pair was given up";

    // The driver offers all eight again; its control panel's reopen finds them.
    DeleteFileA(triggerPath.c_str());
    // The trigger goes before the mark: with the mark gone and the trigger still there, the
    // request could be made again. Where the outputs were halved at start-up there was no trigger,
    // and its deletion fails without harm.
    DeleteFileA(markPath.c_str());
    ASSERT_TRUE(postCommand(mainWindow, kCommandControlPanel));
    ASSERT_TRUE(waitForDriverStarts(c.streams.size()));
    ASSERT_TRUE(waitForMoreBlocks(10));
    run.quitCleanly(c.boxes);
    EXPECT_EQ(captions(run.watcher().messageBoxes()), c.boxes);

    CaptureFile capture;
    ASSERT_TRUE(capture.load(capturePath));
    // This has to be an ASSERT, as the loop below indexes the segments by the case's streams and
    // would run past the end of a shorter list.
    ASSERT_EQ(capture.segments.size(), c.streams.size()) << "one segment per start";
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stream " << i);
        const CaptureSegment& segment = capture.segments[i];
        EXPECT_EQ(segment.channels.size(), c.streams[i].outputs);
        EXPECT_TRUE(writtenIn(segment, c.streams[i].playedOn));
        EXPECT_FALSE(writtenIn(segment, c.streams[i].leftAlone));
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, HalvedOutputs, ::testing::ValuesIn(kHalvedCases));

TEST_F(DriverFollowing, AReopenThatFailsDuringATakeFinishesItTellsWhyAndAPickRetries)
{
    // The running driver must be created with settings that let it initialise. The failing ones
    // are written before the trigger, so that they are in place when the reopen creates the next
    // driver.
    configure("request = reset\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(startRecording());
    // The next driver object cannot initialise: the interface went off.
    configure("request = reset\nfail_method = init\n");
    sendRequest();
    ASSERT_TRUE(waitForBox("ASIO Driver Not Reopened"));
    const std::string text = boxText("ASIO Driver Not Reopened");
    EXPECT_NE(text.find("\"Capture ASIO\" could not be opened again: it could not be initialised (\"Capture ASIO: "
                        "init failed as configured\")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(takePath), std::string::npos) << text;
    expectFinishedTake(takePath, 48000);

    configure("");
    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    // The failed reopen logged no start, so the second one is the pick's.
    ASSERT_TRUE(waitForDriverStarts(2)) << "the pick did not retry";
    ASSERT_TRUE(waitForMoreBlocks(20)) << "no sound after the retry";
    run.quitCleanly({"ASIO Driver Not Reopened"});
    EXPECT_EQ(captions(run.watcher().messageBoxes()), std::vector<std::string>{"ASIO Driver Not Reopened"});
}

// The driver asks again from inside each createBuffers, so no trigger is sent and each reopen
// brings the next request. Without a limit the host would reopen without end.
TEST_F(DriverFollowing, ADriverThatAsksForAResetAtEveryOpenIsFollowedThreeTimesToldOnceAndAgainAfterAPick)
{
    configure(std::string("request = reset\nrequest_from = create_buffers\n") + kNoMark);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForBox("Driver Requests Not Followed"));
    EXPECT_EQ(driverStarts(), 4u) << "start-up's open and three reopens";
    // Its requests go on at every open, and the stream plays on.
    ASSERT_TRUE(waitForMoreBlocks(20));
    EXPECT_EQ(driverStarts(), 4u);
    EXPECT_EQ(boxCount("Driver Requests Not Followed"), 1u);

    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    // The first box is still counted, hence 2.
    ASSERT_TRUE(waitForBox("Driver Requests Not Followed", 2));
    // The pick begins a new count of three: 4 starts before it, its own open and three reopens
    // make 8. Were the old count kept, there would be just 5.
    EXPECT_EQ(driverStarts(), 8u) << "the pick's open and three reopens";
    ASSERT_TRUE(waitForMoreBlocks(10));
    run.quitCleanly({"Driver Requests Not Followed"});
}

TEST_F(DriverFollowing, ADriverInstalledWhileTheHostRunsIsListedWhenTheAsioMenuOpens)
{
    configure("");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForMoreBlocks(10));
    // Listed before the open driver, and impossible to create.
    const char* const kLateDriver = "A Late Driver";
    registry.registerDriver(kLateDriver, "{5A0E8C11-0D7B-4C58-9A3E-2B6F7C0D9E42}", kLateDriver, kExistingServerPath);

    // As Alt+A opens it, then Esc twice closes it.
    ASSERT_TRUE(PostMessageA(mainWindow, WM_SYSCOMMAND, SC_KEYMENU, 'a'));
    // "#32768" is the window class Windows gives to menus. The same check serves for the opening
    // and, negated, for the closing.
    const auto menuShown = [&] {
        for (HWND popup : topLevelWindows(run.processId(), "#32768"))
            if (IsWindowVisible(popup))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(menuShown, kHostTimeoutMs)) << "the ASIO menu did not open";
    // The first Esc closes the popup and the second leaves the menu bar, which keeps the keyboard
    // after the popup has gone.
    postKeyDown(mainWindow, VK_ESCAPE);
    postKeyDown(mainWindow, VK_ESCAPE);
    ASSERT_TRUE(waitUntil([&] { return !menuShown(); }, kHostTimeoutMs));
    ASSERT_TRUE(waitForMoreBlocks(10)) << "the open driver stopped";
    // One init line in the whole log means that listing the drivers afresh did not create the open
    // one a second time.
    EXPECT_EQ(countOf(readLogLines(driverLog), "init sysHandle=0x00000000 -> 1 main"), 1u)
        << "the open driver was created again";

    // F4 reopens the ticked driver, now second in the list.
    ASSERT_TRUE(postKeyDown(mainWindow, VK_F4));
    postKeyUp(mainWindow, VK_F4);
    ASSERT_TRUE(waitForDriverStarts(3)) << "the rate key did not reopen the open driver";
    ASSERT_TRUE(waitForMoreBlocks(10));
    ASSERT_TRUE(postCommand(mainWindow, kCommandFirstDriver));
    // The late driver cannot be created, so no start would ever show the pick. The stored name
    // does, and it also proves that the first item is no longer the capture driver.
    EXPECT_TRUE(waitUntil([&] { return storedSettingString("Last ASIO").value_or("") == kLateDriver; }, kHostTimeoutMs))
        << "the new driver is not the first item";
    run.quitCleanly({"SampleRate changed"});
}

}  // namespace
