// The real Lumbra.exe keeps the instrument's state across runs: a chunk
// instrument (fixture_chunks.dll) and a parameter-only one
// (fixture_no_editor.dll) come back as they were left, the files read back
// with the published layouts, files that do not fit are refused with a box,
// a state that crashes the instrument is set aside, the autosave survives a
// kill, and "/nostate" starts without the state.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/vst2.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/host_run.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/vst_state_files.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

// The names are passed to newRun as the instrument to load. "Lumbra.dll" in the demo's test is
// passed the same way, so each test picks its instrument by file name.
constexpr char kChunkPlugin[] = "fixture_chunks.dll";
constexpr char kPanelPlugin[] = "fixture_no_editor.dll";
constexpr std::uint32_t kChunkId = 0x4C6D436B;
constexpr std::uint32_t kPanelId = 0x4C6D506E;
// A state file is named by the instrument's id in eight hex digits, so kChunkId 0x4C6D436B gives
// 4C6D436B.fxb. The extension follows the layout: .fxb for a bank that holds a chunk, .fxp for a
// program of parameter values. A changed id needs its file name changed with it.
constexpr char kChunkFile[] = "4C6D436B.fxb";
constexpr char kPanelFile[] = "4C6D506E.fxp";
// Needed for the clean-up in TearDown: the demo's runs leave this file, though the demo's test
// looks at the call log and not at the file.
constexpr char kDemoFile[] = "4C6D446D.fxp";
constexpr char kBoxCaption[] = "Lumbra";
// The window class of the common controls' trackbar, used to pick the sliders out of the panel's
// other children.
constexpr char kSliderClass[] = "msctls_trackbar32";

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

// True for a folder as well as a file, which UnfitStateFile relies on when it checks stateFolder.
bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Binary mode keeps a 0x0A byte from becoming 0x0D 0x0A on Windows, which would shift the rest
    // of a prepared state file and make it unfit for another reason than the one under test.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fixture's chunk starts with its seed, so four bytes are enough to tell one state from
// another. A chunk shorter than that gives 0, the same as a chunk whose seed is 0.
std::uint32_t chunkSeed(const std::vector<std::uint8_t>& chunk)
{
    std::uint32_t seed = 0;
    if (chunk.size() >= 4)
        std::memcpy(&seed, chunk.data(), 4);
    return seed;
}

// Several runs of the host sharing one APPDATA, as the runs of one player do.
class InstrumentStateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing backslash matters: folder names are appended directly to appData, and
        // UnfitStateFile starts its search for further backslashes just after it.
        appData = processTempPath("state-appdata") + "\\";
        // A folder left by an earlier run that ended badly is accepted, so it does not fail the
        // set-up.
        ASSERT_TRUE(CreateDirectoryA(appData.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        // The path is put together but not created. The host makes the folders when it first
        // saves; a test that needs a file there before the first run must create them itself.
        stateFolder = appData + "Quovix software\\Zendry\\Lumbra\\State\\";
    }

    void TearDown() override
    {
        // The runs go before the files: a host still alive could hold a state file open or write a
        // new one during the clean-up.
        runs.clear();
        // Tries every state file under its own name and with each suffix the host may give it,
        // whichever test ran. DeleteFileA on a missing name just fails, and that result is
        // ignored. A new suffix in the host has to be added here, or the folders below stay
        // behind.
        for (const char* name : {kChunkFile, kPanelFile, kDemoFile})
            for (const char* suffix : {"", ".crashed", ".unreadable", ".restoring", ".saving"})
                DeleteFileA((stateFolder + name + suffix).c_str());
        // DeleteFileA does not remove a folder, so the blocker that stands in the temporary file's
        // place needs its own call.
        RemoveDirectoryA((stateFolder + kChunkFile + ".saving").c_str());  // the failed save's blocker
        // Deepest folder first, because RemoveDirectoryA takes away empty folders and no others.
        // The empty last entry stands for appData itself.
        for (const char* folder : {"Quovix software\\Zendry\\Lumbra\\State", "Quovix software\\Zendry\\Lumbra",
                                   "Quovix software\\Zendry", "Quovix software", ""})
            RemoveDirectoryA((appData + folder).c_str());
    }

    // A new run of the host with this test's APPDATA and the environment given.
    HostRun& newRun(const char* plugin, std::vector<std::pair<std::string, std::string>> environment = {},
                    const std::string& host = "Lumbra.exe")
    {
        // The vector holds pointers so that the returned reference stays good when a later newRun
        // makes the vector grow: tests keep using their first run after asking for a second.
        runs.push_back(std::make_unique<HostRun>(plugin, host));
        HostRun& run = *runs.back();
        run.setEnvironment("APPDATA", appData);
        for (const auto& variable : environment) run.setEnvironment(variable.first, variable.second);
        // The run is returned unstarted, so that the caller can still add arguments or the capture
        // driver's configuration, which have to be in place before start().
        return run;
    }

    HWND startAndShow(HostRun& run)
    {
        // Failures are EXPECTs because gtest's ASSERT macros need a function that returns void.
        // The caller therefore has to check the returned window for null before posting anything
        // to it.
        EXPECT_TRUE(run.start()) << run.failure();
        const HWND window = run.waitUntilShown(kHostTimeoutMs);
        EXPECT_NE(window, nullptr) << "not shown; " << describeBoxes(run.watcher().messageBoxes());
        return window;
    }

    // A run of the chunk instrument that leaves its state saved: the seed
    // and the program stepped up to as given.
    void leaveChunkState(const char* chunk, int programSteps)
    {
        // The variable's value is the chunk's size and then its seed: "5000 1234" makes the
        // fixture hold 5000 bytes with seed 1234.
        HostRun& run = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK", chunk}});
        const HWND window = startAndShow(run);
        ASSERT_NE(window, nullptr);
        // Each F12 steps one program on from program 0, so programSteps 2 leaves a bank whose
        // current program is 2.
        for (int i = 0; i < programSteps; ++i) ASSERT_TRUE(postKeyDown(window, VK_F12));
        ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
        // A failed ASSERT leaves this helper but not the test, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. Without that they would go on with no saved state to work from.
        ASSERT_TRUE(fileExists(chunkPath())) << "no state saved at the quit";
    }

    // The capture driver plays the run, so that blocks run while the
    // instrument is busy on the main thread.
    void playThroughTheCaptureDriver(HostRun& run)
    {
        // To be called between newRun and the start of the run: the driver has to be registered
        // and its configuration written by the time the host opens its stream.
        ASSERT_TRUE(registerCaptureDriverAsLast(registry));
        const std::string configPath = run.exeFolder() + "capture.cfg";
        std::ofstream config(configPath, std::ios::trunc);
        // Blocks of 256 frames at 48000 Hz come about every 5.3 ms, so a call that takes 3 s spans
        // more than 500 of them.
        config << "outputs = 2\nrates = 48000\nsample_rate = 48000\npreferred_buffer = 256\n"
                  "sample_type = Float32LSB\n";
        // Closed here so that the whole text is on disk before the host starts.
        config.close();
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
    }

    std::string chunkPath() const { return stateFolder + kChunkFile; }
    std::string panelPath() const { return stateFolder + kPanelFile; }

    std::string appData;
    std::string stateFolder;
    ScopedSettingsKey settings;
    DriverRegistry registry;
    // Declared last, so it is destroyed first: the runs are gone before the registry and settings
    // guards they depend on.
    std::vector<std::unique_ptr<HostRun>> runs;
};

TEST_F(InstrumentStateEndToEnd, AChunkInstrumentComesBackAsItWasLeft)
{
    // A chunk of 5000 bytes with seed 1234, and two steps to program 2. These numbers come back in
    // the bank below and again in the second run's log.
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("5000 1234", 2));

    const published::Bank bank = published::readBank(fileBytes(chunkPath()));
    ASSERT_EQ(bank.fault, "");
    EXPECT_EQ(bank.fxID, kChunkId);
    EXPECT_EQ(bank.fxVersion, 7u);
    EXPECT_EQ(bank.numPrograms, 4u);
    EXPECT_EQ(bank.version, 2u);
    EXPECT_EQ(bank.currentProgram, 2u);
    EXPECT_EQ(bank.chunk.size(), 5000u);
    EXPECT_EQ(chunkSeed(bank.chunk), 1234u);

    // No LUMBRA_FIXTURE_CHUNK this time, so a chunk of 5000 bytes with seed 1234 in this run can
    // come from nowhere but the file.
    HostRun& second = newRun(kChunkPlugin);
    ASSERT_NE(startAndShow(second), nullptr);
    ASSERT_NO_FATAL_FAILURE(second.quitCleanly());
    // Restored while suspended: before the resume, the chunk first.
    const std::vector<std::string> log = second.demoLogLines();
    // The chunk comes before the program, since a bank's chunk replaces the whole state, and both
    // come before mainsChanged 1, which starts the processing.
    const std::vector<std::string> expectedStart = {"setChunk 0 5000 1234", "program 2", "mainsChanged 1"};
    ASSERT_GE(log.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), expectedStart);
    // The restore succeeded, so the player has nothing to be told.
    EXPECT_TRUE(second.watcher().messageBoxes().empty());
    EXPECT_FALSE(fileExists(chunkPath() + ".restoring")) << "the orderly quit clears the restore's mark";
}

// Windows ends the process soon after WM_ENDSESSION returns: the state is
// saved before it does.
TEST_F(InstrumentStateEndToEnd, TheEndOfTheSessionSavesTheState)
{
    HostRun& run = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK", "64 31"}});
    const HWND window = startAndShow(run);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(postKeyDown(window, VK_F12));
    // The wait is needed because a sent message overtakes posted ones. Without it WM_ENDSESSION
    // could be handled while the F12 is still queued, and the bank would hold program 0.
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), "program 1", kHostTimeoutMs));
    DWORD_PTR ignored = 0;
    // wParam TRUE says the session really is ending. The result is not checked, as the process may
    // go away during the call; the timeout keeps a stuck host from blocking the test, and the wait
    // for the exit below decides.
    SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, kHostTimeoutMs, &ignored);
    ASSERT_TRUE(run.waitForExit(kHostTimeoutMs).has_value());
    const published::Bank bank = published::readBank(fileBytes(chunkPath()));
    ASSERT_EQ(bank.fault, "");
    EXPECT_EQ(chunkSeed(bank.chunk), 31u);
    EXPECT_EQ(bank.currentProgram, 1u);
}

TEST_F(InstrumentStateEndToEnd, A64MiBChunkComesBackWhole)
{
    // 67108864 is 64 * 1024 * 1024 bytes.
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("67108864 99", 0));
    WIN32_FILE_ATTRIBUTE_DATA saved = {};
    ASSERT_TRUE(GetFileAttributesExA(chunkPath().c_str(), GetFileExInfoStandard, &saved));
    // The bank layout puts 160 bytes in front of the chunk, its length field included, so the file
    // is 67109024 bytes long. That is far below 4 GiB, so the low half of the size is the whole
    // size.
    EXPECT_EQ(saved.nFileSizeLow, 160u + 67108864u);
    HostRun& second = newRun(kChunkPlugin);
    ASSERT_NE(startAndShow(second), nullptr);
    ASSERT_NO_FATAL_FAILURE(second.quitCleanly());
    // The fixture logs the size and seed it was handed, so the restore is checked without reading
    // 64 MiB back in the test.
    EXPECT_EQ(linesStartingWith(second.demoLogLines(), "setChunk"), std::vector<std::string>{"setChunk 0 67108864 99"});
}

TEST_F(InstrumentStateEndToEnd, AParameterInstrumentComesBackAsItWasLeft)
{
    HostRun& first = newRun(kPanelPlugin);
    const HWND window = startAndShow(first);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(postKeyDown(window, VK_F12));  // "Bright": Cutoff 0.75
    // The program has to be in place before the slider is touched: choosing it sets the
    // parameters, and Resonance's step must start from the values of "Bright".
    ASSERT_TRUE(waitForLogLine(first.demoLogPath(), "program 1", kHostTimeoutMs));
    const HWND panel = findDescendant(window, "LumbraParameterPanel");
    ASSERT_NE(panel, nullptr);
    std::vector<HWND> sliders;
    for (HWND child : childWindows(panel))
        if (windowClassName(child) == kSliderClass)
            sliders.push_back(child);
    // One slider for each of the instrument's five parameters, in parameter order, so sliders[1]
    // belongs to parameter 1, Resonance.
    ASSERT_EQ(sliders.size(), 5u);
    // A click right of Resonance's thumb: a page up, to 0.6.
    const SIZE size = clientSize(sliders[1]);
    // Nine tenths along the slider at half its height: a point on the channel beyond the thumb,
    // where a click moves by a page and does not drag.
    const LPARAM at = MAKELPARAM(size.cx * 9 / 10, size.cy / 2);
    PostMessageA(sliders[1], WM_LBUTTONDOWN, MK_LBUTTON, at);
    // The trackbar keeps the mouse captured from the button's press to its release, so the release
    // has to be posted too.
    PostMessageA(sliders[1], WM_LBUTTONUP, 0, at);
    ASSERT_TRUE(waitForLogLine(first.demoLogPath(), "setParameter 1 0.6000", kHostTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(first.quitCleanly());

    const published::Program program = published::readProgram(fileBytes(panelPath()));
    ASSERT_EQ(program.fault, "");
    EXPECT_EQ(program.fxID, kPanelId);
    EXPECT_EQ(program.fxVersion, 3u);
    EXPECT_EQ(program.version, 1u);
    EXPECT_EQ(program.name, "Bright");
    // Compared exactly: the file holds 32-bit floats, so the slider's 0.6 has to come back as the
    // very same value. The 0.6 also shows that the edited values are saved and not those "Bright"
    // starts with.
    EXPECT_EQ(program.values, (std::vector<float>{0.75f, 0.6f, 0.1f, 1.0f, 0.0f}));
    // A program file holds one program's name and values but not its number, so the host keeps the
    // number in the settings, under the same hex id as the file's name.
    EXPECT_EQ(storedSettingDword("State program 4C6D506E"), std::optional<DWORD>(1));

    HostRun& second = newRun(kPanelPlugin);
    const HWND again = startAndShow(second);
    ASSERT_NE(again, nullptr);
    const HWND restoredPanel = findDescendant(again, "LumbraParameterPanel");
    ASSERT_NE(restoredPanel, nullptr);
    const std::vector<HWND> children = childWindows(restoredPanel);
    // The panel's first child is the title; after it come three children for each parameter, the
    // slider second and the value's text third. Parameter 0 thus has its text at 3, and parameter
    // 1 its slider at 5 and its text at 6.
    ASSERT_GE(children.size(), 7u);
    // The title counts programs from 1, so program index 1 reads as "Program 2".
    EXPECT_EQ(windowCaption(children[0]), "Panel Fixture - Program 2: Bright");
    EXPECT_EQ(windowCaption(children[3]), "15005 Hz") << "Cutoff";
    // The slider's positions are thousandths of the parameter's range: 0.6 stands at 600.
    EXPECT_EQ(SendMessageA(children[5], TBM_GETPOS, 0, 0), 600) << "Resonance's slider";
    EXPECT_EQ(windowCaption(children[6]), "60 %");
    ASSERT_NO_FATAL_FAILURE(second.quitCleanly());
    // The program has to come first, since choosing it afterwards would put its own values over
    // the restored ones. The whole log is compared, so any further call to change a parameter
    // would fail the test.
    const std::vector<std::string> expected = {"program 1",
                                               "setParameter 0 0.7500",
                                               "setParameter 1 0.6000",
                                               "setParameter 2 0.1000",
                                               "setParameter 3 1.0000",
                                               "setParameter 4 0.0000"};
    EXPECT_EQ(second.demoLogLines(), expected);
}

// Builds the line the demo logs for one dispatcher call, so demoCall(effMainsChanged, 0, 1) gives
// "dispatcher 12 0 1 0 0 main". A pointer is logged as present or not, since its address differs
// from run to run. The last word demands that the call came on the main thread.
std::string demoCall(int opcode, int index = 0, int value = 0, bool ptr = false, const std::string& opt = "0")
{
    return "dispatcher " + std::to_string(opcode) + " " + std::to_string(index) + " " + std::to_string(value) + " " +
           (ptr ? "1" : "0") + " " + opt + " main";
}

// The demo logs every dispatcher call: the restore comes after the rate and
// the block size, before the resume and the editor; the save before the
// editor's close, and the close sequence stays as it was.
TEST_F(InstrumentStateEndToEnd, TheDemosProgramIsRestoredWhileSuspendedAndSavedBeforeTheCloseSequence)
{
    HostRun& first = newRun("Lumbra.dll");
    const HWND window = startAndShow(first);
    ASSERT_NE(window, nullptr);
    // Moves the demo off program 0, so that the second run's effSetProgram 1 can be told from a
    // default start.
    ASSERT_TRUE(postKeyDown(window, VK_F12));
    ASSERT_NO_FATAL_FAILURE(first.quitCleanly());

    HostRun& second = newRun("Lumbra.dll");
    ASSERT_NE(startAndShow(second), nullptr);
    ASSERT_NO_FATAL_FAILURE(second.quitCleanly());
    // effEditIdle is left out because the number of idle calls depends on how long the window was
    // open.
    const std::vector<std::string> calls = dispatcherCalls(second.demoLogLines(), {effEditIdle});
    // effSetProgram with 1 is the restore. effGetProgram and effGetProgramName just before
    // effEditClose are the save, made while the instrument is still open and running.
    const std::vector<std::string> expected = {demoCall(effOpen),
                                               demoCall(effSetSampleRate, 0, 0, false, "48000"),
                                               demoCall(effSetBlockSize, 0, 4096),
                                               demoCall(effSetProgram, 0, 1),
                                               demoCall(effMainsChanged, 0, 1),
                                               demoCall(effEditOpen, 0, 0, true),
                                               demoCall(effEditGetRect, 0, 0, true),
                                               demoCall(effGetProductString, 0, 0, true),
                                               demoCall(effGetProgram),
                                               demoCall(effGetProgramName, 0, 0, true),
                                               demoCall(effEditClose),
                                               demoCall(effMainsChanged, 0, 0),
                                               demoCall(effClose)};
    EXPECT_EQ(calls, expected);
}

// ---- Files that do not fit: not applied, one box, set aside ---------------

struct UnfitFileCase {
    const char* name;
    const char* plugin;
    const char* file;
    // Written as the state file before the run, and expected unchanged under the ".unreadable"
    // name after it.
    std::vector<std::uint8_t> bytes;
    const char* reason;  // as the box gives it
};

// gtest finds this by argument-dependent lookup and prints the case's name in a failure, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const UnfitFileCase& c, std::ostream* out) { *out << c.name; }

// The size must be at least 4, as the seed is copied over the first four filler bytes with no
// check.
std::vector<std::uint8_t> chunkOf(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> chunk(size, 0x5A);
    std::memcpy(chunk.data(), &seed, 4);
    return chunk;
}

// Drops the last byte, so the header still announces more data than the file holds. The input must
// not be empty: a size of 0 less 1 would wrap round to a huge one.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes)
{
    bytes.resize(bytes.size() - 1);
    return bytes;
}

// Each case breaks one rule and fits otherwise, so that the reason in the box can be tied to that
// rule. The last one, for example, has the right id and version but two values where the
// instrument has five parameters.
const UnfitFileCase kUnfitFileCases[] = {
    {"TruncatedBank", kChunkPlugin, kChunkFile, truncated(published::bankBytes(kChunkId, 7, 4, 1, chunkOf(100, 9))),
     "the file is cut short"},
    {"BankOfAnotherInstrument", kChunkPlugin, kChunkFile, published::bankBytes(kPanelId, 7, 4, 1, chunkOf(100, 9)),
     "it belongs to another instrument"},
    {"EmptyChunk", kChunkPlugin, kChunkFile, published::bankBytes(kChunkId, 7, 4, 1, {}), "it holds no data"},
    {"ProgramWithAnotherParameterCount", kPanelPlugin, kPanelFile,
     published::programBytes(kPanelId, 3, "Warm", {0.5f, 0.5f}), "its parameter count differs from the instrument's"},
};

// Takes over the fixture's private APPDATA, so each case starts with an empty state folder.
class UnfitStateFile : public InstrumentStateEndToEnd, public ::testing::WithParamInterface<UnfitFileCase> {};

TEST_P(UnfitStateFile, IsNotAppliedTellsOnceAndIsSetAside)
{
    const UnfitFileCase& c = GetParam();
    // CreateDirectoryA makes one level at a time, so the loop cuts the path at every backslash
    // after appData: first "Quovix software", then "Quovix software\Zendry", and so on down to
    // State, which the path's closing backslash brings in.
    for (std::size_t at = stateFolder.find('\\', appData.size()); at != std::string::npos;
         at = stateFolder.find('\\', at + 1))
        CreateDirectoryA(stateFolder.substr(0, at).c_str(), nullptr);
    ASSERT_TRUE(fileExists(stateFolder));
    const std::string path = stateFolder + c.file;
    writeFile(path, c.bytes);

    HostRun& run = newRun(c.plugin);
    ASSERT_NE(startAndShow(run), nullptr);
    // The box may come after the window is shown, so the quit has to wait for it; otherwise the
    // run could end before there is a box to count.
    ASSERT_TRUE(waitUntil([&] { return !run.watcher().messageBoxes().empty(); }, kHostTimeoutMs)) << "no box";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly({kBoxCaption}));
    const std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << describeBoxes(boxes);
    EXPECT_EQ(boxes[0].text, std::string("The instrument's saved state could not be read (") + c.reason +
                                 "), so the instrument starts with its defaults.\nThe file is kept as:\n" + path +
                                 ".unreadable");
    // The prefix "set" catches setChunk and setParameter alike, so the one check serves both kinds
    // of instrument.
    EXPECT_TRUE(linesStartingWith(run.demoLogLines(), "set").empty()) << "the file was applied";
    EXPECT_EQ(fileBytes(path + ".unreadable"), c.bytes);
    // The quit saved the defaults in its place.
    EXPECT_TRUE(fileExists(path));
}

// The case's name becomes the end of the test's name, as in ".../TruncatedBank". gtest wants these
// names unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(InstrumentStateEndToEnd, UnfitStateFile, ::testing::ValuesIn(kUnfitFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A state that crashes the instrument ----------------------------------

TEST_F(InstrumentStateEndToEnd, AFaultInTheRestoreSetsTheStateAsideAtOnceAndTheNextStartIsClean)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 77", 1));
    // Kept to show later that setting the state aside moves the very same bytes and alters
    // nothing.
    const std::vector<std::uint8_t> saved = fileBytes(chunkPath());

    // The fixture's trouble variable names the call and what goes wrong in it; here effSetChunk
    // faults as the host restores the state.
    HostRun& faulting = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK_TROUBLE", "setChunk fault"}});
    ASSERT_NE(startAndShow(faulting), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !faulting.watcher().messageBoxes().empty(); }, kHostTimeoutMs)) << "no box";
    const std::optional<DWORD> exitCode = faulting.quit();
    ASSERT_TRUE(exitCode.has_value());
    // The fixture ends the process with kFixtureTouchedExitCode when it is called after its fault,
    // so 0 also shows that the host left the instrument alone until the end.
    EXPECT_EQ(*exitCode, 0u) << (*exitCode == kFixtureTouchedExitCode ? "the instrument was called after its fault"
                                                                      : "");
    const std::vector<MessageBoxSeen> boxes = faulting.watcher().messageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << describeBoxes(boxes);
    // rfind with position 0 tests how the text starts. The comparison stops at "+0x" because the
    // offset that follows changes with each build of the fixture; the rest of the text is searched
    // for separately below.
    EXPECT_EQ(boxes[0].text.rfind("The instrument stopped working while it was being opened (exception C0000005 at "
                                  "Lumbra.dll+0x",
                                  0),
              0u)
        << boxes[0].text;
    const std::string setAside =
        " in effSetChunk).\nLumbra runs without it.\n\nThe instrument's saved state made it crash, so it was set "
        "aside and the instrument will start with its defaults.\nThe state is kept as:\n" +
        chunkPath() + ".crashed";
    EXPECT_NE(boxes[0].text.find(setAside), std::string::npos) << boxes[0].text;
    EXPECT_FALSE(fileExists(chunkPath())) << "nothing is saved for an instrument out of play";
    EXPECT_FALSE(fileExists(chunkPath() + ".restoring"));
    EXPECT_EQ(fileBytes(chunkPath() + ".crashed"), saved);

    HostRun& next = newRun(kChunkPlugin);
    ASSERT_NE(startAndShow(next), nullptr);
    ASSERT_NO_FATAL_FAILURE(next.quitCleanly());
    // The first fault has to be enough: the next start must neither find the state nor apply it
    // from the ".crashed" file, which also stays as it was.
    EXPECT_TRUE(linesStartingWith(next.demoLogLines(), "setChunk").empty()) << "the set-aside state was applied";
    EXPECT_EQ(fileBytes(chunkPath() + ".crashed"), saved);
}

TEST_F(InstrumentStateEndToEnd, ARunKilledDuringTheRestoreHasTheStateSetAsideAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 88", 0));
    const std::vector<std::uint8_t> saved = fileBytes(chunkPath());

    HostRun& stuck = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK_TROUBLE", "setChunk hang"}});
    // Started without waiting for the window, since the main thread hangs inside the restore.
    ASSERT_TRUE(stuck.start()) << stuck.failure();
    // This line is logged on entry to the call, so the mark looked for next must have been written
    // before the instrument got the state.
    ASSERT_TRUE(waitForLogLine(stuck.demoLogPath(), "setChunk entered", kHostTimeoutMs));
    EXPECT_TRUE(fileExists(chunkPath() + ".restoring")) << "no mark during the restore";
    // A kill leaves the host no chance to clear the mark, and the mark is how the next start knows
    // that the restore did not end.
    stuck.kill();

    HostRun& next = newRun(kChunkPlugin);
    ASSERT_NE(startAndShow(next), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !next.watcher().messageBoxes().empty(); }, kHostTimeoutMs)) << "no box";
    ASSERT_NO_FATAL_FAILURE(next.quitCleanly({kBoxCaption}));
    const std::vector<MessageBoxSeen> boxes = next.watcher().messageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << describeBoxes(boxes);
    EXPECT_EQ(boxes[0].text,
              "The instrument's saved state made it crash the last time Lumbra started, so it was set aside and the "
              "instrument starts with its defaults.\nThe state is kept as:\n" +
                  chunkPath() + ".crashed");
    EXPECT_TRUE(linesStartingWith(next.demoLogLines(), "setChunk").empty());
    EXPECT_EQ(fileBytes(chunkPath() + ".crashed"), saved);
    // The mark has to go with the state it accused, or the following start would blame the state
    // this run saved.
    EXPECT_FALSE(fileExists(chunkPath() + ".restoring"));
}

// Once the instrument has played 5 s after the restore, the state has proved
// itself: a crash after that is not the state's, and the next start restores it.
TEST_F(InstrumentStateEndToEnd, AStateThatPlayedAWhileIsRestoredAfterALaterKill)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 41", 0));
    HostRun& playing = newRun(kChunkPlugin);
    // The proof counts time played, so the run needs a driver that asks for blocks.
    ASSERT_NO_FATAL_FAILURE(playThroughTheCaptureDriver(playing));
    ASSERT_NE(startAndShow(playing), nullptr);
    // The window is up well before 5 s have been played, so the mark must still be there.
    EXPECT_TRUE(fileExists(chunkPath() + ".restoring"));
    ASSERT_TRUE(waitUntil([&] { return !fileExists(chunkPath() + ".restoring"); }, kHostTimeoutMs))
        << "the mark stays while the instrument plays";
    playing.kill();

    HostRun& next = newRun(kChunkPlugin);
    ASSERT_NE(startAndShow(next), nullptr);
    ASSERT_NO_FATAL_FAILURE(next.quitCleanly());
    // Had the kill been blamed on the state, there would be no setChunk line in this run.
    EXPECT_EQ(linesStartingWith(next.demoLogLines(), "setChunk"), std::vector<std::string>{"setChunk 0 64 41"});
}

// A save at the quit whose effGetChunk faults saves nothing: the last good
// file stays, and the quit ends as after any fault.
TEST_F(InstrumentStateEndToEnd, AFaultInTheSavesOwnCallKeepsTheLastFile)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 11", 1));
    const std::vector<std::uint8_t> saved = fileBytes(chunkPath());
    HostRun& run = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK_TROUBLE", "getChunk fault"}});
    const HWND window = startAndShow(run);
    ASSERT_NE(window, nullptr);
    // Steps from the restored program 1 to 2, so the state differs from the file and an unchanged
    // file afterwards means that nothing was written.
    ASSERT_TRUE(postKeyDown(window, VK_F12));
    const std::optional<DWORD> exitCode = run.quit();
    ASSERT_TRUE(exitCode.has_value()) << "the quit does not end";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_EQ(fileBytes(chunkPath()), saved);
    // A file left here would mean that the save had begun to write before it had the chunk.
    EXPECT_FALSE(fileExists(chunkPath() + ".saving"));
}

// The temporary file's place is taken, so the save cannot write: the old
// file stays whole and the player is not bothered at the quit.
TEST_F(InstrumentStateEndToEnd, AFailedSaveKeepsTheLastFileAndTellsNothing)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 12", 0));
    const std::vector<std::uint8_t> saved = fileBytes(chunkPath());
    // A folder of that name keeps the host from creating its temporary file, while the state file
    // itself can still be read and restored.
    ASSERT_TRUE(CreateDirectoryA((chunkPath() + ".saving").c_str(), nullptr));
    HostRun& run = newRun(kChunkPlugin);
    const HWND window = startAndShow(run);
    ASSERT_NE(window, nullptr);
    // Without a change the save could be skipped as needless, and the failing path would not be
    // reached.
    ASSERT_TRUE(postKeyDown(window, VK_F12));
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
    EXPECT_EQ(fileBytes(chunkPath()), saved);
}

// ---- Seconds-long calls are no hang ----------------------------------------

// The instrument holds the lock its processing takes for 3 s, showing its
// progress meanwhile (the host's timer ticks come), while the driver's
// blocks wait for it: neither the hang watchdog nor the stream's may take
// that for a stop.
struct SlowCallCase {
    const char* name;
    const char* trouble;
    const char* host;
    const char* logged;  // when the slow call has returned
};

void PrintTo(const SlowCallCase& c, std::ostream* out) { *out << c.name; }

// The seed 21 in the logged lines is the one leaveChunkState leaves in the test below. The
// autosave case needs the quick build, whose first save comes within the test's patience.
const SlowCallCase kSlowCallCases[] = {
    {"RestoreAtStartUp", "setChunk slow 3000", "Lumbra.exe", "setChunk 0 64 21"},
    {"Autosave", "getChunk slow 3000", "LumbraQuickAutosave.exe", "getChunk 64 21"},
};

class SlowStateCall : public InstrumentStateEndToEnd, public ::testing::WithParamInterface<SlowCallCase> {};

TEST_P(SlowStateCall, IsNoHang)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 21", 0));
    HostRun& run = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK_TROUBLE", GetParam().trouble}}, GetParam().host);
    ASSERT_NO_FATAL_FAILURE(playThroughTheCaptureDriver(run));
    ASSERT_NE(startAndShow(run), nullptr);
    // The fixture logs this line after its 3 s are over, so the whole slow call lies behind when
    // the boxes are checked.
    ASSERT_TRUE(waitForLogLine(run.demoLogPath(), GetParam().logged, kHostTimeoutMs));
    // A watchdog that counted the call would have declared it by now.
    Sleep(1000);
    EXPECT_TRUE(run.watcher().messageBoxes().empty()) << describeBoxes(run.watcher().messageBoxes());
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
}

INSTANTIATE_TEST_SUITE_P(InstrumentStateEndToEnd, SlowStateCall, ::testing::ValuesIn(kSlowCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The autosave ----------------------------------------------------------

// The test build saves every second instead of every minute.
TEST_F(InstrumentStateEndToEnd, AKillAfterAnAutosaveComesBackFromItAndAnUnchangedStateIsNotWrittenAgain)
{
    HostRun& first = newRun(kChunkPlugin, {{"LUMBRA_FIXTURE_CHUNK", "300 4321"}}, "LumbraQuickAutosave.exe");
    const HWND window = startAndShow(first);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(postKeyDown(window, VK_F12));
    // Asks for the program as well as the seed, because an autosave may have caught the state
    // before the F12. A file that is missing or does not read counts as not yet.
    ASSERT_TRUE(waitUntil(
        [&] {
            const published::Bank bank = published::readBank(fileBytes(chunkPath()));
            return bank.fault.empty() && bank.currentProgram == 1 && chunkSeed(bank.chunk) == 4321;
        },
        kHostTimeoutMs))
        << "no autosave";
    WIN32_FILE_ATTRIBUTE_DATA saved = {};
    ASSERT_TRUE(GetFileAttributesExA(chunkPath().c_str(), GetFileExInfoStandard, &saved));
    // Two more looks at the state, both finding it unchanged.
    const std::size_t looks = linesStartingWith(first.demoLogLines(), "getChunk").size();
    // Each look at the state calls effGetChunk once. Two more lines are asked for because the
    // second shows that the first look is finished, with any write it would have made.
    ASSERT_TRUE(waitUntil([&] { return linesStartingWith(first.demoLogLines(), "getChunk").size() >= looks + 2; },
                          kHostTimeoutMs));
    WIN32_FILE_ATTRIBUTE_DATA after = {};
    ASSERT_TRUE(GetFileAttributesExA(chunkPath().c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(CompareFileTime(&saved.ftLastWriteTime, &after.ftLastWriteTime), 0) << "the same state written again";
    // Killed and not quit, so no save at the quit can stand in for the autosave.
    first.kill();

    HostRun& second = newRun(kChunkPlugin);
    ASSERT_NE(startAndShow(second), nullptr);
    ASSERT_NO_FATAL_FAILURE(second.quitCleanly());
    const std::vector<std::string> log = second.demoLogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "setChunk 0 300 4321");
    EXPECT_EQ(log[1], "program 1");
}

// ---- "/nostate" ------------------------------------------------------------

TEST_F(InstrumentStateEndToEnd, NoStateStartsWithTheDefaultsAndKeepsTheFileUnlessSomethingChanged)
{
    ASSERT_NO_FATAL_FAILURE(leaveChunkState("64 55", 1));
    const std::vector<std::uint8_t> saved = fileBytes(chunkPath());

    HostRun& untouched = newRun(kChunkPlugin);
    untouched.setArguments("/nostate");
    ASSERT_NE(startAndShow(untouched), nullptr);
    ASSERT_NO_FATAL_FAILURE(untouched.quitCleanly());
    EXPECT_TRUE(linesStartingWith(untouched.demoLogLines(), "setChunk").empty());
    // The saved bank is at program 1 and this run stays at program 0 with the default chunk, so
    // any save would have changed the bytes.
    EXPECT_EQ(fileBytes(chunkPath()), saved) << "an unchanged start saved over the file";

    HostRun& changed = newRun(kChunkPlugin);
    // In capitals to show that the switch is taken in either case.
    changed.setArguments("/NOSTATE");
    const HWND window = startAndShow(changed);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(postKeyDown(window, VK_F12));
    ASSERT_TRUE(waitForLogLine(changed.demoLogPath(), "program 1", kHostTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(changed.quitCleanly());
    EXPECT_TRUE(linesStartingWith(changed.demoLogLines(), "setChunk").empty());
    const published::Bank bank = published::readBank(fileBytes(chunkPath()));
    ASSERT_EQ(bank.fault, "");
    // The old file's seed was 55. The seed is what tells the two states apart here, because the
    // old bank and this run both end at program 1.
    EXPECT_EQ(chunkSeed(bank.chunk), 0u) << "the state the run left is saved";
    EXPECT_EQ(bank.currentProgram, 1u);
}

}  // namespace
