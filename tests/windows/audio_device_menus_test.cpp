// The "&ASIO" and "&Outputs" menus, the driver and output picks, the control
// panel and the sample-rate keys, in-process against the capture driver
// registered under several catalog names.
#include "app/audio_device_menus.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/command_ids.h"
#include "app/driver_requests.h"
#include "app/host_context.h"
#include "app/main_window.h"
#include "app/platform_seam.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "capture_driver/capture_file.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/fake_plugin.h"
#include "tests/support/host_run.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/result_printers.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"

namespace {

// A second catalog name for the same COM class and DLL as the capture driver. A switch between the
// two is a change of catalog entry, yet both sides write their calls to the one log the tests
// read.
constexpr const char* kSecondCapture = "Capture B";
// Listed, since its server file exists, but no COM class answers for it.
constexpr const char* kBrokenDriver = "Broken Driver";
constexpr const char* kBrokenClsid = "{5A0E8C11-0D7B-4C58-9A3E-2B6F7C0D9E41}";
// Upper limit in milliseconds for one wait in waitForBlocks, which the driver's thread has to
// satisfy.
constexpr unsigned kCallbackTimeoutMs = 5000;

// One row of a popup menu as Windows reports it. Rows are compared whole, so a right text with a
// wrong id or a stray check mark still fails a test.
struct MenuItem {
    std::string text;
    UINT id;
    bool checked;
    bool separator;
    bool operator==(const MenuItem& other) const
    {
        return text == other.text && id == other.id && checked == other.checked && separator == other.separator;
    }
};

// Lets a failed EXPECT_EQ on menu rows print them readably, for example "Out 1" 2000 checked, in
// place of raw bytes.
std::ostream& operator<<(std::ostream& out, const MenuItem& item)
{
    if (item.separator)
        return out << "(separator)";
    return out << '"' << item.text << "\" " << item.id << (item.checked ? " checked" : "");
}

MenuItem item(const std::string& text, UINT id, bool checked = false) { return {text, id, checked, false}; }
// The id 0 and empty text are what popupItems reads back for a separator row, so it can stand in
// an expected list and be compared like the others.
const MenuItem kSeparator = {"", 0, false, true};

// Reads the rows by position, because a separator has no id of its own to ask by. GetMenuItemCount
// gives -1 for an invalid handle, so a popup that is not there yields an empty list rather than a
// failure here.
std::vector<MenuItem> popupItems(HMENU popup)
{
    std::vector<MenuItem> items;
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
        char text[128] = {};
        GetMenuStringA(popup, i, text, sizeof text, MF_BYPOSITION);
        const UINT state = GetMenuState(popup, i, MF_BYPOSITION);
        items.push_back({text, GetMenuItemID(popup, i), (state & MF_CHECKED) != 0, (state & MF_SEPARATOR) != 0});
    }
    return items;
}

std::string barText(HMENU bar, int position)
{
    char text[64] = {};
    GetMenuStringA(bar, position, text, sizeof text, MF_BYPOSITION);
    return text;
}

// A plug-in for a live stream. The main thread's dispatcher calls are kept
// with whether processing was enabled at the time; the driver's thread
// counts blocks, and blocks it should never have been asked for.
struct StreamPlugin {
    AEffect effect = {};
    const HostContext* host = nullptr;
    // Taken when the fixture is constructed, which happens on the thread that runs the test.
    // dispatch compares against it to tell the host's main-thread calls from those of the driver's
    // thread.
    DWORD mainThread = GetCurrentThreadId();
    // Appended to only on the main thread, which is why a plain vector can be read by the tests
    // while the driver's thread is processing.
    std::vector<DispatcherCall> calls;
    // Runs parallel to calls: entry i tells whether processing was enabled during calls[i]. The
    // two have to be cleared together.
    std::vector<bool> processingAtCall;
    // This and the fields below are atomic because dispatch writes them on one thread while
    // process reads or counts on the driver's thread.
    std::atomic<bool> suspended{false};
    // Starts at 4096, the size a plug-in is told at its opening, since these tests set host.plugin
    // directly and do not go through that opening.
    std::atomic<VstIntPtr> blockSizeTold{4096};
    std::atomic<int> blocks{0};
    std::atomic<int> blocksWhileSuspended{0};
    std::atomic<int> oversizeBlocks{0};

    // Stores its own address in effect.object, from which the static callbacks find their way
    // back. The object therefore has to stay where it was built for as long as the host holds the
    // effect.
    explicit StreamPlugin(const HostContext& context) : host(&context)
    {
        effect.magic = kEffectMagic;
        effect.object = this;
        effect.dispatcher = dispatch;
        effect.processReplacing = process;
    }

    std::vector<DispatcherCall> callsOf(VstInt32 opcode) const { return callsWithOpcode(calls, opcode); }

    static VstIntPtr VST_CALL dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                       float opt)
    {
        auto* self = static_cast<StreamPlugin*>(effect->object);
        // Events are left out of the record, so that the expected lists of calls hold just the
        // changes of state, rate and block size.
        if (opcode == effProcessEvents)
            return 0;
        // The value 0 suspends and 1 resumes. The state is followed whichever thread makes the
        // call, before the thread check below decides whether the call is also recorded.
        if (opcode == effMainsChanged)
            self->suspended = value == 0;
        if (opcode == effSetBlockSize)
            self->blockSizeTold = value;
        // A call from another thread still updates the two states above but is not recorded, which
        // keeps both vectors confined to one thread.
        if (GetCurrentThreadId() == self->mainThread) {
            self->calls.push_back({opcode, index, value, ptr, opt});
            self->processingAtCall.push_back(self->host->processingEnabled.load());
        }
        return 0;
    }

    // Left +0.5, right -0.25: the capture shows where the instrument went.
    static void VST_CALL process(AEffect* effect, float**, float** outputs, VstInt32 frames)
    {
        auto* self = static_cast<StreamPlugin*>(effect->object);
        ++self->blocks;
        if (self->suspended)
            ++self->blocksWhileSuspended;
        // Compares with the latest announced size: a block of 8192 frames after an announcement of
        // 4096 counts as oversize, one of exactly 4096 does not.
        if (frames > self->blockSizeTold)
            ++self->oversizeBlocks;
        for (VstInt32 i = 0; i < frames; ++i) {
            outputs[0][i] = 0.5f;
            outputs[1][i] = -0.25f;
        }
    }
};

class DeviceMenusTest : public MainWindowFixture {
protected:
    // The order matters: the drivers are registered before the catalog scans for them, and the
    // configuration file and its environment variable are in place before a test opens the driver.
    // No driver is opened here; tests do that through startWith.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        const std::string driverFile = binFolder() + "CaptureAsio.dll";
        // The catalog lists in the registry's subkey order.
        registry.registerDriver("d1", kCaptureAsioClsidText, kCaptureAsioName, driverFile);
        registry.registerDriver("d2", kCaptureAsioClsidText, kSecondCapture, driverFile);
        registry.registerDriver("d3", kBrokenClsid, kBrokenDriver, kExistingServerPath);
        const std::string stem = processTempPath("menus");
        configPath = stem + ".cfg";
        logPath = stem + ".log";
        capturePath = stem + ".cap";
        configure("");
        // The driver is loaded into this process, so setting the variable here is enough for it to
        // find the file.
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", configPath.c_str());

        allocatePluginBuffers(host.buffers);
        // The host merely points into the fixture's vector and does not own it, so the vector must
        // not be resized while the host uses the ring.
        host.ring.slots = slots.data();
        host.catalog = new AsioDriverCatalog();
        attachMenuBar(host);
    }

    // Undoes SetUp from the running end: first the driver's thread is kept from the plug-in, then
    // the connection is closed, and only then do the catalog, whose entries hold the driver
    // objects, and the plug-in's buffers go.
    void TearDown() override
    {
        host.processingEnabled = false;
        closeAsioConnection(host);
        delete host.catalog;
        host.catalog = nullptr;
        freePluginBuffers(host.buffers);
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", nullptr);
        for (const std::string& path : {configPath, logPath, capturePath}) std::remove(path.c_str());
        MainWindowFixture::TearDown();
    }

    // The capture driver's settings for every instance; a fresh log.
    void configure(const std::string& lines)
    {
        // With the log gone, a count taken from driverMethods earlier no longer indexes it. Tests
        // that compare the calls after a "before" position take that position after their last
        // configure.
        std::remove(logPath.c_str());
        // Binary mode keeps each "\n" as a single byte. The extra lines passed in follow the two
        // fixed ones and bring their own line ends.
        std::ofstream file(configPath, std::ios::binary | std::ios::trunc);
        file << "call_log = " << logPath << "\ncapture_file = " << capturePath << "\n" << lines;
    }

    // Start-up's part in order: the stored driver, its menus, then the
    // plug-in and the flags that let the threads run it.
    void startWith(const char* storedDriver, const char* storedOutput = "")
    {
        // snprintf cuts a name that is longer than the host's array and still ends it with a zero.
        std::snprintf(host.lastDriverName, sizeof host.lastDriverName, "%s", storedDriver);
        // atoi turns the empty default into 0, so a start without a stored output plays on
        // channels 0 and 1. With "3" it is 3 and 4.
        host.outputPair.left = std::atoi(storedOutput);
        host.outputPair.right = host.outputPair.left + 1;
        host.outputChoice = {host.outputPair.left, {}, false};
        // Clears what the previous case of a table left behind, so that each start has its full
        // allowance of reopens asked for by the driver.
        host.driverReopens = {};
        buildAsioMenu(host);
        const AsioOpenOutcome opened = openAsioConnection(host, host.lastDriverName);
        rebuildOutputsAfterOpen(host, opened);
        // Set after the open, so the mark is left for the first reopen to use up and does not
        // depend on the start itself.
        host.announceRateChange = true;
        // The driver's thread may already be running at this point. The plug-in is therefore put
        // in place first, and processingEnabled comes last.
        host.plugin = &plugin.effect;
        host.pluginReady = true;
        host.processingEnabled = true;
    }

    // Takes down what startWith set up, so that a table's next case starts afresh.
    void undoStart()
    {
        host.processingEnabled = false;
        closeAsioConnection(host);
        // "&Outputs" goes first because it stands to the right: removing "&ASIO" before it would
        // shift it one position down and the second call would miss it. On a bar that has neither
        // menu yet, DeleteMenu simply fails, so this may also run before the first startWith.
        DeleteMenu(bar(), kMenuOutputs, MF_BYPOSITION);
        DeleteMenu(bar(), kMenuAsio, MF_BYPOSITION);
    }

    // The host's catalog as start-up scans it, after the registrations a test made.
    void rescanCatalog()
    {
        // The tests call this before they open anything, because the entries of the old catalog
        // hold the driver objects that a connection would be using.
        delete host.catalog;
        host.catalog = new AsioDriverCatalog();
    }

    HMENU bar() const { return GetMenu(host.mainWindow); }
    std::vector<MenuItem> asioItems() const { return popupItems(GetSubMenu(bar(), kMenuAsio)); }
    std::vector<MenuItem> outputItems() const { return popupItems(GetSubMenu(bar(), kMenuOutputs)); }
    // Reads the log file anew at each call and keeps the main thread's methods, so calls from the
    // driver's own thread do not disturb the expected order.
    std::vector<std::string> driverMethods() const { return driverMainThreadMethods(readLogLines(logPath)); }
    bool running() const { return host.connection.state == AsioConnectionState::running; }

    // SendMessage runs the window procedure before it returns. Whatever the command does at once,
    // reopening included, is finished when the next line of a test checks it.
    void command(int id) { SendMessageA(host.mainWindow, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    // As the menu bar tells the window before "&ASIO" shows.
    void openAsioMenu()
    {
        SendMessageA(host.mainWindow, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSubMenu(bar(), kMenuAsio)),
                     kMenuAsio);
    }
    // An lParam of 1 means a repeat count of one with bit 30 clear, that is, the key was up
    // before. The host sees a fresh press and not the repeat of a held key.
    void pressKey(UINT key) { SendMessageA(host.mainWindow, WM_KEYDOWN, key, 1); }

    bool outputsGreyed() const { return (GetMenuState(bar(), kMenuOutputs, MF_BYPOSITION) & MF_GRAYED) != 0; }
    // Counts the "start" calls since the last configure. A rate key accounts for two of them, one
    // in its reopen and one after setting the rate again.
    int driverStarts() const
    {
        const std::vector<std::string> methods = driverMethods();
        return static_cast<int>(std::count(methods.begin(), methods.end(), "start"));
    }
    // A timer tick's share: what the driver asked for, carried out.
    void tick() { carryOutDriverRequests(host); }

    // Counts from the blocks already played, not from zero: with 7 played and a count of 2 it
    // waits for 9. It thus proves that sound goes on now, not that there was some earlier.
    bool waitForBlocks(int count)
    {
        const int target = plugin.blocks + count;
        return waitUntil([&] { return plugin.blocks >= target; }, kCallbackTimeoutMs);
    }

    DriverRegistry registry;
    ScopedSettingsKey settings;
    MessageBoxRecorder boxes;
    // host belongs to the base fixture and so exists before this member takes its address.
    StreamPlugin plugin{host};
    std::vector<VstMidiEvent> slots = std::vector<VstMidiEvent>(kMidiRingSlots);
    std::string configPath, logPath, capturePath;
};

std::vector<ShownBox>& shownBoxes = MessageBoxRecorder::shown();

// Settings as the checks read them: "(none)" and 0xFFFFFFFF for a missing value.
std::string storedText(const char* valueName) { return storedSettingString(valueName).value_or("(none)"); }
DWORD storedNumber(const char* valueName) { return storedSettingDword(valueName).value_or(0xFFFFFFFF); }

// The teardown of a running connection and a full open, as the driver logs them.
const std::vector<std::string> kTeardown = {"stop", "disposeBuffers"};
// A refused rate has the driver's own rate read before it is set.
std::vector<std::string> fullOpen(int buffers, bool rateRefused = false)
{
    // The calls of one open up to the question whether the rate is offered. With the ten buffers
    // most tests expect, the complete list has 8 + 2 + 10 + 2 = 22 calls, and one more if the rate
    // is refused.
    std::vector<std::string> methods = {"init",          "getDriverName", "getDriverVersion", "getChannels",
                                        "getBufferSize", "getSampleRate", "outputReady",      "canSampleRate"};
    if (rateRefused)
        methods.push_back("getSampleRate");
    methods.insert(methods.end(), {"setSampleRate", "createBuffers"});
    // getChannelInfo is logged once for each buffer created, which is why the caller gives their
    // number.
    methods.insert(methods.end(), buffers, "getChannelInfo");
    methods.insert(methods.end(), {"getLatencies", "start"});
    return methods;
}

// Takes the first list by value and appends to that copy, so shared lists such as kTeardown stay
// as they are.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<ShownBox> boxesCaptioned(const std::string& caption)
{
    std::vector<ShownBox> boxes;
    for (const ShownBox& box : shownBoxes)
        if (box.caption == caption)
            boxes.push_back(box);
    return boxes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// ---- the menus as built -------------------------------------------------

TEST_F(DeviceMenusTest, MenuBarReadsFileAsioOutputsWithOutputsGreyedOnlyWhenStartUpGotNoSound)
{
    // An empty name stands for no stored driver. Both it and the driver that cannot be created
    // leave the start without sound.
    struct {
        const char* stored;
        bool greyed;
    } cases[] = {{kCaptureAsioName, false}, {"", true}, {kBrokenDriver, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Also runs ahead of the first case, where there is nothing to take down yet.
        undoStart();
        startWith(c.stored);
        ASSERT_EQ(GetMenuItemCount(bar()), 3);
        EXPECT_EQ(barText(bar(), kMenuFile), "&File");
        EXPECT_EQ(barText(bar(), kMenuAsio), "&ASIO");
        EXPECT_EQ(barText(bar(), kMenuOutputs), "&Outputs");
        EXPECT_EQ((GetMenuState(bar(), kMenuOutputs, MF_BYPOSITION) & MF_GRAYED) != 0, c.greyed);
    }
    // A later rebuild comes back enabled.
    command(kCommandFirstDriver);
    // The last case left the broken driver as the current one, so the command above is a real
    // change of driver and rebuilds the menu.
    EXPECT_EQ(GetMenuState(bar(), kMenuOutputs, MF_BYPOSITION) & MF_GRAYED, 0u);
}

struct AsioMenuCase {
    const char* what;
    std::vector<std::string> extraDrivers;  // registered after the three of the fixture
    std::string stored;                     // "Last ASIO"
    std::vector<int> checked;               // positions with the mark
    // Position of the current driver in the catalog, or -1 when the stored name matches none.
    int currentIndex;
};

TEST_F(DeviceMenusTest, AsioMenuListsTheDriversAndMarksTheStoredOne)
{
    const std::string longName = std::string(70, 'L');
    // 60 letters and three dots make 63 characters, which with the closing zero is a 64-byte
    // string. The 70-letter driver has to be found by this shortened form.
    const std::string longCut = std::string(60, 'L') + "...";  // as "Last ASIO" keeps it
    const AsioMenuCase cases[] = {
        {"the stored driver", {}, kSecondCapture, {1}, 1},
        {"nothing stored", {}, "", {}, -1},
        {"a name no driver has", {}, "Gone Driver", {}, -1},
        {"case matters", {}, "capture asio", {}, -1},
        {"two drivers of the stored name: both marked, the later one current",
         {kCaptureAsioName},
         kCaptureAsioName,
         {0, 3},
         3},
        {"a long name, stored cut, finds its driver", {longName}, longCut, {3}, 3},
    };
    const std::string driverFile = binFolder() + "CaptureAsio.dll";
    for (const AsioMenuCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one case, so that its extra drivers are gone before the next case scans. The
        // subkeys "e0" and on sort after "d1" to "d3", which puts the extra drivers at positions 3
        // and up.
        DriverRegistry extra;
        for (std::size_t i = 0; i < c.extraDrivers.size(); ++i)
            extra.registerDriver("e" + std::to_string(i), kCaptureAsioClsidText, c.extraDrivers[i], driverFile);
        rescanCatalog();
        DeleteMenu(bar(), kMenuAsio, MF_BYPOSITION);
        // Reset by hand, so that a case without a match shows -1 from its own build and not an
        // index left by the case before.
        host.currentDriverIndex = -1;
        std::snprintf(host.lastDriverName, sizeof host.lastDriverName, "%s", c.stored.c_str());
        buildAsioMenu(host);

        std::vector<MenuItem> expected = {item(kCaptureAsioName, 40000), item(kSecondCapture, 40001),
                                          item(kBrokenDriver, 40002)};
        for (std::size_t i = 0; i < c.extraDrivers.size(); ++i)
            expected.push_back(item(c.extraDrivers[i], 40003 + static_cast<UINT>(i)));
        // The list is first built unmarked and then ticked by position. For two drivers of one
        // name that is {0, 3}, although only 3 becomes the current index.
        for (int position : c.checked) expected[position].checked = true;
        expected.push_back(kSeparator);
        expected.push_back(item("&ASIO Control Panel...", 40030));
        EXPECT_EQ(asioItems(), expected);
        EXPECT_EQ(host.currentDriverIndex, c.currentIndex);
        EXPECT_EQ(barText(bar(), kMenuAsio), "&ASIO");
    }
}

// With the fixture's three there are 33 drivers registered. The menu stops at 30 because the ids
// run from 40000 to 40029 and the next one, 40030, is already the control panel's.
TEST_F(DeviceMenusTest, AsioMenuListsAtMostThirtyDrivers)
{
    DriverRegistry many;
    const std::string driverFile = binFolder() + "CaptureAsio.dll";
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%02d", i);
        many.registerDriver(name, kCaptureAsioClsidText, name, driverFile);
    }
    rescanCatalog();
    buildAsioMenu(host);
    const std::vector<MenuItem> items = asioItems();
    ASSERT_EQ(items.size(), 32u) << "30 drivers, the separator and the control panel";
    EXPECT_EQ(items[29].id, 40029u);
    EXPECT_TRUE(items[30].separator);
    EXPECT_EQ(items[31], item("&ASIO Control Panel...", 40030));
}

// Fills the connection's channel table by hand, one input and then four outputs, and builds the
// menu without opening a driver. The unnamed output is skipped and the ids run on without a gap,
// so "Out 3" gets 2001.
TEST_F(DeviceMenusTest, OutputsMenuListsNamedOutputsNumberedByPosition)
{
    struct Channel {
        bool isInput;
        const char* name;
    };
    const Channel channels[] = {{true, "In 1"}, {false, "Out 1"}, {false, ""}, {false, "Out 3"}, {false, "Out 4"}};
    AsioConnection& connection = host.connection;
    connection.numInputBuffers = 1;
    connection.numOutputBuffers = 4;
    for (int j = 0; j < 5; ++j) {
        connection.channelInfos[j].isInput = channels[j].isInput ? ASIOTrue : ASIOFalse;
        std::snprintf(connection.channelInfos[j].name, sizeof connection.channelInfos[j].name, "%s", channels[j].name);
    }
    // The ASIO menu has to stand on the bar first, so that "&Outputs" lands at the position the
    // checks use.
    buildAsioMenu(host);
    struct {
        std::int32_t left;
        // The mark goes by position in the menu: left 2 ticks the third row, "Out 4", since the
        // unnamed output takes up no row. Left 3 lies beyond the three rows and, like -1, ticks
        // none.
        std::vector<bool> marks;
    } cases[] = {
        {0, {true, false, false}}, {2, {false, false, true}}, {3, {false, false, false}}, {-1, {false, false, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "left " << c.left);
        DeleteMenu(bar(), kMenuOutputs, MF_BYPOSITION);
        host.outputPair.left = c.left;
        buildOutputsMenu(host);
        EXPECT_EQ(outputItems(),
                  (std::vector<MenuItem>{item("Out 1", 2000, c.marks[0]), item("Out 3", 2001, c.marks[1]),
                                         item("Out 4", 2002, c.marks[2])}));
        EXPECT_EQ(barText(bar(), kMenuOutputs), "&Outputs");
    }
}

// ---- picks --------------------------------------------------------------

TEST_F(DeviceMenusTest, DriverPickReopensInOrderAndIsRemembered)
{
    // Starts on outputs 3 and 4 so that the move back to the first pair after the pick can be
    // seen.
    startWith(kCaptureAsioName, "3");
    ASSERT_TRUE(running());
    ASSERT_TRUE(waitForBlocks(2));
    const std::size_t before = driverMethods().size();
    command(kCommandFirstDriver + 1);

    const std::vector<std::string> methods = driverMethods();
    // Everything logged after "before" must be one teardown followed by one complete open. A
    // second reopen or a missing dispose changes the list.
    EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.end()), joined(kTeardown, fullOpen(10)));
    EXPECT_TRUE(running());
    EXPECT_TRUE(host.processingEnabled);
    EXPECT_EQ(host.currentDriverIndex, 1);
    EXPECT_EQ(storedText("Last ASIO"), kSecondCapture);
    // startWith puts the pair into the host, not into the registry, so a value here could only
    // have been written by the pick.
    EXPECT_EQ(storedText("Last Output #"), "(none)") << "the pair stored before the pick stays for the next start";
    EXPECT_EQ(host.outputPair.left.load(), 0);
    EXPECT_EQ(host.outputPair.right.load(), 1);
    const std::vector<MenuItem> asio = asioItems();
    EXPECT_FALSE(asio[0].checked);
    EXPECT_TRUE(asio[1].checked);
    const std::vector<MenuItem> outputs = outputItems();
    ASSERT_EQ(outputs.size(), 8u);
    EXPECT_EQ(outputs[0], item("Out 1", 2000, true));
    EXPECT_EQ(barText(bar(), kMenuOutputs), "&Outputs");
    EXPECT_TRUE(waitForBlocks(2)) << "no sound after the pick";
}

// Both names come back cut to the same 63 bytes; each pick, and each reopen
// of the pick, holds its own entry's driver.
TEST_F(DeviceMenusTest, DriversWhoseNamesShareTheirFirstSixtyCharactersEachOpenTheirOwnEntry)
{
    DriverRegistry extra;
    const std::string driverFile = binFolder() + "CaptureAsio.dll";
    extra.registerDriver("e0", kCaptureAsioClsidText, std::string(60, 'L') + " first", driverFile);
    extra.registerDriver("e1", kCaptureAsioClsidText, std::string(60, 'L') + " second", driverFile);
    rescanCatalog();
    ASSERT_EQ(host.catalog->driverCount(), 5);
    startWith(kCaptureAsioName);
    // The entry that is open is the one whose driver pointer is set. The names cannot serve for
    // this check, because both are cut to the same text.
    const auto holds = [&](int entry) { return host.catalog->findEntry(entry)->driver != nullptr; };
    // Entries 0 to 2 are the fixture's, so the two long names are 3 and 4. Going 4, 3, 4 picks
    // each of them while the other is open; a lookup by the shortened name would land on the same
    // entry every time.
    for (int entry : {4, 3, 4}) {
        SCOPED_TRACE(entry);
        command(kCommandFirstDriver + entry);
        EXPECT_TRUE(running());
        EXPECT_TRUE(holds(entry));
        EXPECT_FALSE(holds(entry == 3 ? 4 : 3));
        pressKey(VK_F4);  // a rate key reopens the ticked entry
        EXPECT_TRUE(running());
        EXPECT_TRUE(holds(entry));
    }
}

TEST_F(DeviceMenusTest, PickingTheCurrentDriverDoesNothing)
{
    startWith(kCaptureAsioName);
    const std::size_t before = driverMethods().size();
    command(kCommandFirstDriver);
    EXPECT_EQ(driverMethods().size(), before);
    // The setting was not there before the start, so its absence shows that the pick was dropped
    // before anything was stored.
    EXPECT_EQ(storedText("Last ASIO"), "(none)");
    EXPECT_TRUE(host.processingEnabled);
    EXPECT_TRUE(asioItems()[0].checked);
}

TEST_F(DeviceMenusTest, ADriverThatCannotOpenStillTakesTheMarkAndTheSetting)
{
    startWith(kCaptureAsioName);
    // Entry 2 is the broken driver. The pick closes the working one before the new one fails,
    // which is why the sound is gone afterwards.
    command(kCommandFirstDriver + 2);
    EXPECT_FALSE(running());
    EXPECT_EQ(host.currentDriverIndex, 2);
    EXPECT_EQ(storedText("Last ASIO"), kBrokenDriver);
    EXPECT_TRUE(asioItems()[2].checked);
    EXPECT_FALSE(asioItems()[0].checked);
    EXPECT_TRUE(host.processingEnabled);
    EXPECT_EQ(outputItems().size(), 8u) << "the outputs of what the connection still holds";
    // A pick that fails like this brings up no box, in contrast to the failed control-panel
    // reopens tested further down.
    EXPECT_TRUE(shownBoxes.empty());

    command(kCommandFirstDriver);
    EXPECT_TRUE(running()) << "another pick brings the sound back";
}

TEST_F(DeviceMenusTest, OutputPickMovesTheInstrumentAndIsRemembered)
{
    startWith(kCaptureAsioName);
    command(kCommandFirstOutputPair + 4);
    EXPECT_EQ(storedText("Last Output Name"), "Out 5");
    EXPECT_EQ(storedText("Last Output #"), "4");
    EXPECT_EQ(host.outputPair.left.load(), 4);
    EXPECT_EQ(host.outputPair.right.load(), 5);
    const std::vector<MenuItem> outputs = outputItems();
    EXPECT_FALSE(outputs[0].checked);
    EXPECT_TRUE(outputs[4].checked);
    // Blocks that were already under way may still carry the old pair. Waiting for four more makes
    // sure that the last captured one was played after the pick.
    ASSERT_TRUE(waitForBlocks(4));

    host.processingEnabled = false;
    // The stream is stopped before the capture is loaded, so the file is not read while blocks are
    // still coming in.
    stopAsioConnection(host);
    CaptureFile capture;
    ASSERT_TRUE(capture.load(capturePath));
    const CaptureSegment& segment = capture.segments.back();
    const std::size_t last = segment.blockCount() - 1;
    // Reads the first four bytes of a channel in the last block as a little-endian integer. A
    // channel with less data gives 0, which fails the two EXPECT_EQ checks below instead of
    // reading past the end.
    auto firstSample = [&](int channel) {
        const std::vector<std::uint8_t> bytes = segment.channelBytes(last, channel);
        std::int32_t value = 0;
        if (bytes.size() >= 4)
            std::memcpy(&value, bytes.data(), 4);
        return value;
    };
    // Full scale is 2^31, so 0.5 becomes 2147483648 / 2 = 1073741824 and -0.25 becomes -536870912.
    // The different signs and sizes would also show swapped channels.
    EXPECT_EQ(firstSample(4), 1073741824) << "0.5 in Int32LSB on the new left channel";
    EXPECT_EQ(firstSample(5), -536870912) << "-0.25 on the new right channel";
    EXPECT_NE(firstSample(0), 1073741824) << "the old left channel no longer carries the instrument";

    // Removing the stored settings makes a write visible: had the repeated pick stored anything,
    // the value would be back.
    deleteSettingsKey();
    command(kCommandFirstOutputPair + 4);
    EXPECT_EQ(storedText("Last Output #"), "(none)") << "the same pick again writes nothing";
}

// ---- the control panel ---------------------------------------------------

TEST_F(DeviceMenusTest, ControlPanelReopensOnTheChosenOutputs)
{
    configure("control_panel_ms = 300\n");
    startWith(kCaptureAsioName, "2");
    const std::size_t before = driverMethods().size();
    command(kCommandControlPanel);

    EXPECT_FALSE(host.controlPanelOpen);
    const std::vector<std::string> methods = driverMethods();
    // The panel is called on the running driver. The teardown follows once it has returned, and
    // then comes a complete open with the settings the panel may have changed.
    EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.end()),
              joined(joined({"controlPanel"}, kTeardown), fullOpen(10)));
    EXPECT_TRUE(running());
    EXPECT_TRUE(host.processingEnabled);
    EXPECT_EQ(outputItems()[2], item("Out 3", 2002, true));
    EXPECT_EQ(host.outputPair.left.load(), 2);
    EXPECT_EQ(storedText("Last ASIO"), "(none)");
}

TEST_F(DeviceMenusTest, ControlPanelWithoutADriverOpensNothing)
{
    startWith("");
    command(kCommandControlPanel);
    EXPECT_TRUE(driverMethods().empty());
    EXPECT_FALSE(running());
    EXPECT_TRUE(host.processingEnabled);
    EXPECT_TRUE(shownBoxes.empty());
}

// ---- the sample-rate keys -----------------------------------------------

// Shift held on the keyboard for the life of the object.
class HeldShift {
public:
    // A WM_KEYDOWN message does not say whether Shift is down, so the state has to be set apart
    // from the message that pressKey sends.
    HeldShift() { holdShift(true); }
    ~HeldShift() { holdShift(false); }
    // Not copyable, since the copy's destructor would let go of Shift while the original still
    // counts on it.
    HeldShift(const HeldShift&) = delete;
    HeldShift& operator=(const HeldShift&) = delete;
};

struct RateKeyCase {
    UINT key;
    bool shift;
    const char* driverLines;
    // The rate that was asked for. It differs from the field below when the driver refuses it, as
    // with 96000 stored and 48000 in use.
    DWORD stored;  // "SampleRate"
    float rate;    // sampleRate afterwards
    std::vector<std::string> boxCaptions;
};

TEST_F(DeviceMenusTest, RateKeysReopenAtTheirRateAndRememberIt)
{
    const RateKeyCase cases[] = {
        {VK_F3, false, "", 44100, 44100.0f, {"SampleRate changed"}},
        {VK_F4, false, "", 48000, 48000.0f, {"SampleRate changed"}},
        {VK_F3, true, "", 88200, 88200.0f, {"SampleRate changed"}},
        {VK_F4, true, "", 96000, 96000.0f, {"SampleRate changed"}},
        // The driver's own rate is used; the setting keeps the rate asked for.
        {VK_F4, true, "rates = 44100 48000\nsample_rate = 48000\n", 96000, 48000.0f, {"Unsupported Samplerate"}},
    };
    for (const RateKeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.shift ? "Shift+" : "") << (c.key == VK_F3 ? "F3" : "F4") << " "
                                        << c.driverLines);
        configure(c.driverLines);
        startWith(kCaptureAsioName, "3");
        shownBoxes.clear();
        plugin.calls.clear();
        const std::size_t before = driverMethods().size();
        {
            // Shift is down just for this block. That is long enough because pressKey returns
            // after the host has handled the key.
            std::unique_ptr<HeldShift> shift = c.shift ? std::make_unique<HeldShift>() : nullptr;
            pressKey(c.key);
        }
        EXPECT_EQ(storedNumber("SampleRate"), c.stored);
        EXPECT_EQ(host.sampleRate, c.rate);
        ASSERT_EQ(shownBoxes.size(), c.boxCaptions.size());
        for (std::size_t i = 0; i < shownBoxes.size(); ++i) EXPECT_EQ(shownBoxes[i].caption, c.boxCaptions[i]);
        const std::vector<std::string> methods = driverMethods();
        // A rate key does a full reopen and then sets the rate and starts once more, hence the two
        // extra calls at the end. The extra getSampleRate is expected exactly where the rate in
        // use is not the one asked for.
        EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.end()),
                  joined(joined(kTeardown, fullOpen(10, c.rate != static_cast<float>(c.stored))),
                         {"setSampleRate", "start"}));
        EXPECT_TRUE(running());
        EXPECT_TRUE(host.processingEnabled);
        EXPECT_EQ(host.outputPair.left.load(), 3) << "the chosen outputs stay";
        // The plug-in hears the rate twice, once from the reopen and once from the key's own
        // change. The second call has to carry the rate that is really in use.
        ASSERT_EQ(plugin.callsOf(effSetSampleRate).size(), 2u);
        EXPECT_EQ(plugin.callsOf(effSetSampleRate)[1].opt, c.rate);
        EXPECT_EQ(outputItems().size(), 8u);
        EXPECT_TRUE(outputItems()[3].checked);
        EXPECT_TRUE(waitForBlocks(2)) << "no sound after the rate key";
        undoStart();
    }
}

TEST_F(DeviceMenusTest, OnlyTheFirstSuccessfulReopenAnnouncesTheRate)
{
    startWith(kCaptureAsioName);
    host.announceRateChange = true;  // as start-up leaves it
    command(kCommandFirstDriver + 1);
    command(kCommandControlPanel);
    // Two reopens but one box: the pick uses up the mark set above and the control panel's reopen
    // finds it cleared. The box comes although the rate is still 48000 Hz.
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].caption, "SampleRate changed");
    EXPECT_EQ(shownBoxes[0].text, "SampleRate set to 48000 Hz.\nSettings were succesfully saved in Windows registry.");
}

TEST_F(DeviceMenusTest, RateKeyWithoutADriverOpensNothingAndStillStoresTheRate)
{
    startWith("");
    pressKey(VK_F3);
    // The rate is stored even though nothing was opened, so that it holds for a later start with a
    // driver.
    EXPECT_EQ(storedNumber("SampleRate"), 44100u);
    EXPECT_TRUE(driverMethods().empty());
    EXPECT_TRUE(host.processingEnabled);
    EXPECT_EQ(barText(bar(), kMenuOutputs), "&Outputs");
    EXPECT_TRUE(shownBoxes.empty()) << "no driver is no failed reopen";
}

// ---- after every reopen ---------------------------------------------------

TEST_F(DeviceMenusTest, EveryReopenListsTheOutputsAfreshAndPlaysOnTheFirstPairWhileTheChosenOneIsGone)
{
    // Five ways to reopen, run through the same steps. Each is called three times per case: twice
    // while the driver offers four outputs and once after it offers eight again.
    const struct {
        const char* what;
        std::function<void()> reopen;
    } kinds[] = {
        {"the control panel", [&] { command(kCommandControlPanel); }},
        {"a reset request",
         [&] {
             // Raises the signal directly in place of the driver's callback. Nothing happens until
             // tick carries the request out on the main thread.
             host.driverSignals.reopenRequested = true;
             tick();
         }},
        {"a rate the driver changed",
         [&] {
             // Reports whichever of the two rates is not in use, because a report of the current
             // rate would give no reason to reopen. It has to work at each of the three calls.
             host.driverSignals.reportedRate = host.sampleRate == 44100.0f ? 48000.0 : 44100.0;
             tick();
         }},
        {"a rate key", [&] { pressKey(VK_F4); }},
        {"a pick of the ticked driver that gave no sound",
         [&] {
             // With the connection closed, a pick of the ticked driver opens it again. While it
             // runs, the same pick does nothing.
             closeAsioConnection(host);
             command(kCommandFirstDriver);
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        configure("");
        // Channels count from 0 and the box from 1: a left channel of 6 is "Out 7", and its pair
        // is told as outputs 7 and 8.
        startWith(kCaptureAsioName, "6");  // "Out 7" and "Out 8" of eight
        ASSERT_TRUE(waitForBlocks(2));
        shownBoxes.clear();

        // As an interface whose clock moved to a higher rate: half the outputs.
        configure("outputs = 4\n");
        kind.reopen();
        ASSERT_TRUE(running());
        const std::vector<ShownBox> told = boxesCaptioned("Outputs Not Offered");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(contains(told[0].text, "\"Capture ASIO\" no longer offers \"Out 7\" (outputs 7 and 8)"))
            << told[0].text;
        EXPECT_TRUE(contains(told[0].text, "plays on the first outputs, \"Out 1\",")) << told[0].text;
        // The pair in use falls back to 0 and 1 while the choice of 6 is kept apart from it. This
        // is what lets the third reopen return to "Out 7".
        EXPECT_EQ(host.outputPair.left.load(), 0);
        EXPECT_EQ(host.outputPair.right.load(), 1);
        EXPECT_EQ(outputItems(), (std::vector<MenuItem>{item("Out 1", 2000, true), item("Out 2", 2001),
                                                        item("Out 3", 2002), item("Out 4", 2003)}));
        EXPECT_FALSE(outputsGreyed());
        EXPECT_TRUE(waitForBlocks(2)) << "the instrument does not play on the first pair";
        EXPECT_EQ(storedText("Last Output #"), "(none)") << "the stored pair was overwritten";

        // The second reopen finds the chosen pair still gone, and the user has been told already,
        // so the number of boxes stays at one.
        kind.reopen();
        EXPECT_EQ(boxesCaptioned("Outputs Not Offered").size(), 1u) << "told again while still gone";

        configure("");
        kind.reopen();
        EXPECT_EQ(host.outputPair.left.load(), 6) << "the chosen pair is not back";
        EXPECT_EQ(outputItems().size(), 8u);
        EXPECT_EQ(outputItems()[6], item("Out 7", 2006, true));
        EXPECT_FALSE(outputItems()[0].checked);
        EXPECT_EQ(boxesCaptioned("Outputs Not Offered").size(), 1u);
        EXPECT_TRUE(waitForBlocks(2));
        undoStart();
    }
}

TEST_F(DeviceMenusTest, TheFirstPairPickedWhileTheChosenOneIsGoneBecomesTheChoice)
{
    startWith(kCaptureAsioName, "6");
    configure("outputs = 4\n");
    command(kCommandControlPanel);
    ASSERT_EQ(host.outputPair.left.load(), 0);

    // The first pair is already playing, yet this is no repeated pick, because the choice is still
    // the missing pair. It has to be stored and to replace that choice.
    command(kCommandFirstOutputPair);
    EXPECT_EQ(storedText("Last Output #"), "0");
    EXPECT_EQ(storedText("Last Output Name"), "Out 1");
    configure("");
    // All eight outputs are back at this point. Staying on the first pair shows that the earlier
    // choice was given up and not merely hidden.
    command(kCommandControlPanel);
    EXPECT_EQ(host.outputPair.left.load(), 0);
    EXPECT_TRUE(outputItems()[0].checked);
    EXPECT_EQ(boxesCaptioned("Outputs Not Offered").size(), 1u);
}

TEST_F(DeviceMenusTest, AFailedReopenIsToldWithItsCauseGreysTheOutputsAndAPickRetries)
{
    const struct {
        const char* failing;
        const char* cause;
    } cases[] = {
        {"init", "it could not be initialised (\"Capture ASIO: init failed as configured\")"},
        {"setSampleRate", "it refused the sample rate of 48000 Hz (ASIO error -999)"},
        {"createBuffers", "its buffers could not be created (ASIO error -999)"},
        {"start", "it could not be started (ASIO error -999)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        configure("");
        startWith(kCaptureAsioName);
        shownBoxes.clear();
        // The failure is configured after a clean start, so the start succeeds and the reopen by
        // the control panel is what fails.
        configure(std::string("fail_method = ") + c.failing + "\n");
        command(kCommandControlPanel);

        EXPECT_FALSE(running());
        EXPECT_TRUE(host.processingEnabled);
        const std::vector<ShownBox> told = boxesCaptioned("ASIO Driver Not Reopened");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(
            contains(told[0].text, std::string("\"Capture ASIO\" could not be opened again: ") + c.cause + ".\n"))
            << told[0].text;
        EXPECT_TRUE(outputsGreyed());

        configure("");
        // The ticked driver is picked again. It is tried anew because the connection is not
        // running, and a success adds no further box.
        command(kCommandFirstDriver);
        EXPECT_TRUE(running()) << "the pick did not retry";
        EXPECT_FALSE(outputsGreyed());
        EXPECT_EQ(boxesCaptioned("ASIO Driver Not Reopened").size(), 1u);
        EXPECT_TRUE(waitForBlocks(2));
        undoStart();
    }
}

TEST_F(DeviceMenusTest, ADriverThatAsksForAResetAtEveryOpenIsReopenedThreeTimesAndToldOnce)
{
    for (const char* from : {"create_buffers", "start"}) {
        SCOPED_TRACE(from);
        configure(std::string("request = reset\nrequest_from = ") + from + "\n");
        startWith(kCaptureAsioName);
        shownBoxes.clear();
        // Each open brings a new request, so without a bound every tick would reopen. Ten ticks
        // give three reopens, and the ticks after that leave the running driver alone.
        for (int i = 0; i < 10; ++i) tick();
        EXPECT_EQ(driverStarts(), 4) << "start-up's open and three reopens";
        std::vector<ShownBox> told = boxesCaptioned("Driver Requests Not Followed");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(contains(told[0].text,
                             "\"Capture ASIO\" asked to be opened again more than 3 times within 10 "
                             "seconds"))
            << told[0].text;
        EXPECT_TRUE(running());
        EXPECT_TRUE(waitForBlocks(2)) << "the last reopen does not play";

        // The ticked driver picked again follows it again, within the same bound.
        command(kCommandFirstDriver);
        for (int i = 0; i < 10; ++i) tick();
        // Four starts from before, one from the pick and three more reopens that it allows again
        // make eight.
        EXPECT_EQ(driverStarts(), 8);
        EXPECT_EQ(boxesCaptioned("Driver Requests Not Followed").size(), 2u);
        EXPECT_TRUE(running());
        undoStart();
    }
}

TEST_F(DeviceMenusTest, OpeningTheAsioMenuListsTheDriversInstalledNowAndTheOpenOneKeepsItsObject)
{
    startWith(kSecondCapture);
    ASSERT_TRUE(running());
    // Kept to show that a new scan while the driver is open carries the same object over into the
    // new list.
    IASIO* const object = host.connection.driver;
    DriverRegistry later;
    // "d0" sorts ahead of "d1", so the new driver takes position 0 and the open one moves from
    // position 1 to 2. Its id changes from 40001 to 40002 along with it.
    later.registerDriver("d0", kCaptureAsioClsidText, "Capture Early", binFolder() + "CaptureAsio.dll");
    registry.removeDriverKey("d3");
    const std::size_t before = driverMethods().size();

    openAsioMenu();
    EXPECT_EQ(asioItems(), (std::vector<MenuItem>{item("Capture Early", 40000), item(kCaptureAsioName, 40001),
                                                  item(kSecondCapture, 40002, true), kSeparator,
                                                  item("&ASIO Control Panel...", 40030)}));
    EXPECT_EQ(host.currentDriverIndex, 2);
    EXPECT_EQ(host.connection.driver, object);
    // An unchanged number of logged calls proves that listing the drivers again did not touch the
    // one that is playing.
    EXPECT_EQ(driverMethods().size(), before) << "the open driver was called, released or created again";
    EXPECT_TRUE(waitForBlocks(2));

    command(kCommandControlPanel);
    EXPECT_TRUE(running());
    // The reopen has to follow the moved index: entry 2 in the new list is the driver that was
    // entry 1 at the start.
    EXPECT_NE(host.catalog->findEntry(2)->driver, nullptr) << "the panel's reopen took another entry";
    command(kCommandFirstDriver);
    EXPECT_TRUE(running());
    EXPECT_EQ(storedText("Last ASIO"), "Capture Early");
    EXPECT_TRUE(asioItems()[0].checked);
    EXPECT_FALSE(asioItems()[2].checked);

    // A pick posted for a position the menu does not list ticks nothing there.
    command(kCommandFirstDriver + 20);
    openAsioMenu();
    // Position 20 has no driver, so the next scan finds nothing to tick. The five rows are three
    // drivers, the separator and the control panel.
    EXPECT_EQ(host.currentDriverIndex, -1);
    EXPECT_EQ(asioItems().size(), 5u);
}

// ---- commands that a modal loop dispatches mid-reconfiguration -----------

// Stands in for a message box whose modal loop dispatches what was queued for
// the main window while it is up: the first box that comes dispatches them.
HWND windowOfBoxLoop = nullptr;
// Messages waiting to be sent by the first box. BoxLoop fills the list and the box empties it.
std::vector<MSG> queuedForTheWindow;
MSG queued(UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG queuedMessage = {};
    queuedMessage.message = message;
    queuedMessage.wParam = wParam;
    queuedMessage.lParam = lParam;
    return queuedMessage;
}
int WINAPI boxThatDispatchesQueuedMessages(HWND, LPCSTR, LPCSTR caption, UINT)
{
    // The box is recorded before the messages go out, so boxes raised by those messages come after
    // it in the list.
    MessageBoxRecorder::shown().push_back({nullptr, caption ? caption : "", "", 0, GetCurrentThreadId()});
    // exchange empties the list before the first message is sent. If one of them brings up another
    // box, that box finds nothing left and the messages are not sent twice.
    for (const MSG& message : std::exchange(queuedForTheWindow, {}))
        SendMessageA(windowOfBoxLoop, message.message, message.wParam, message.lParam);
    return IDOK;
}

// The box's stand-in for the length of the object.
class BoxLoop {
public:
    // The current function is remembered before it is replaced, so the destructor can hand the
    // boxes back to the one that was in charge before.
    BoxLoop(HWND window, std::vector<MSG> messages) : previous_(platform.messageBox)
    {
        windowOfBoxLoop = window;
        queuedForTheWindow = std::move(messages);
        platform.messageBox = boxThatDispatchesQueuedMessages;
    }
    ~BoxLoop() { platform.messageBox = previous_; }
    BoxLoop(const BoxLoop&) = delete;
    BoxLoop& operator=(const BoxLoop&) = delete;

private:
    int(WINAPI* previous_)(HWND, LPCSTR, LPCSTR, UINT);
};

// One command that shows a box, the messages that arrive while the box is up, and the state
// expected once both have run their course.
struct InsideCase {
    const char* what;
    std::function<void()> first;  // the reconfiguration whose box dispatches
    std::vector<MSG> inside;
    std::vector<std::string> driverCalls;
    float rate;  // sampleRate afterwards
    int currentDriver;
};

TEST_F(DeviceMenusTest, DeviceCommandsInsideAReconfigurationsBoxWaitForItsEndOrAreDropped)
{
    const std::vector<std::string> reopen = joined(kTeardown, fullOpen(10));
    const std::vector<std::string> rateKey = joined(reopen, {"setSampleRate", "start"});
    // Bit 30 of the lParam is set, so the key was already down: this is the repeat of a held key.
    // The F3 message below has it clear and counts as a new press.
    const MSG rateKeyRepeat = queued(WM_KEYDOWN, VK_F4, 0x40000001);
    const MSG freshF3 = queued(WM_KEYDOWN, VK_F3, 1);
    const MSG firstDriver = queued(WM_COMMAND, kCommandFirstDriver, 0);
    const MSG outputPick = queued(WM_COMMAND, kCommandFirstOutputPair + 3, 0);
    const MSG controlPanel = queued(WM_COMMAND, kCommandControlPanel, 0);
    // In the expected calls, work that has to wait stands as a whole sequence after the first one,
    // never in the middle of it. Of the two driver picks in the third case just the later one
    // leaves a trace.
    const InsideCase cases[] = {
        {"a held rate key's repeat and an output pick: dropped",
         [&] { pressKey(VK_F3); },
         {rateKeyRepeat, outputPick},
         rateKey,
         44100.0f,
         0},
        {"a rate key inside a driver pick: after it",
         [&] { command(kCommandFirstDriver + 1); },
         {freshF3},
         joined(reopen, rateKey),
         44100.0f,
         1},
        {"a driver pick inside a rate key: after it, the latest",
         [&] { pressKey(VK_F3); },
         {firstDriver, queued(WM_COMMAND, kCommandFirstDriver + 1, 0)},
         joined(rateKey, reopen),
         44100.0f,
         1},
        {"the control panel inside a driver pick: after it",
         [&] { command(kCommandFirstDriver + 1); },
         {controlPanel},
         joined(joined(reopen, {"controlPanel"}), reopen),
         48000.0f,
         1},
    };
    for (const InsideCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave the rate at 44100, while each case here is written for a start at
        // 48000.
        host.sampleRate = 48000.0f;
        startWith(kCaptureAsioName);
        host.announceRateChange = true;  // the reopen shows "SampleRate changed"
        const std::size_t before = driverMethods().size();
        {
            const BoxLoop box(host.mainWindow, c.inside);
            c.first();
        }
        const std::vector<std::string> methods = driverMethods();
        EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.end()), c.driverCalls)
            << "another reconfiguration ran inside this one, or none after it";
        EXPECT_EQ(host.sampleRate, c.rate);
        EXPECT_EQ(host.currentDriverIndex, c.currentDriver);
        EXPECT_TRUE(running());
        EXPECT_TRUE(host.processingEnabled);
        EXPECT_FALSE(host.reconfiguringAudio);
        // Output 0 is where each case started. In the first case it shows that the pick of output
        // 3 was dropped and not kept for later.
        EXPECT_EQ(host.outputPair.left.load(), 0) << "the output pick inside went through";
        EXPECT_TRUE(waitForBlocks(2));

        shownBoxes.clear();
        undoStart();
    }
}

struct QuitInsideCase {
    const char* what;
    std::function<void()> reconfiguration;
    std::vector<std::string> driverCallsUpToTheQuit;
};

// A quit from inside a reconfiguration's modal loop begins at once and ends
// the reconfiguration there: the driver is not started again.
TEST_F(DeviceMenusTest, AQuitInsideAReconfigurationEndsItWhereItIs)
{
    // Up to the "SampleRate changed" box, which comes once the rate is set.
    std::vector<std::string> upToTheBox = kTeardown;
    const std::vector<std::string> open = fullOpen(10);
    // The first nine calls of an open end with setSampleRate. Together with stop and
    // disposeBuffers that makes eleven calls, and createBuffers must not follow.
    upToTheBox.insert(upToTheBox.end(), open.begin(), open.begin() + 9);
    const QuitInsideCase cases[] = {
        {"a driver pick's box", [&] { command(kCommandFirstDriver + 1); }, upToTheBox},
        {"a rate key's box", [&] { pressKey(VK_F3); }, upToTheBox},
        {"the control panel", [&] { command(kCommandControlPanel); }, {"controlPanel"}},
    };
    for (const QuitInsideCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Long enough for the panel's own loop to meet the posted close while the panel is still
        // up.
        configure("control_panel_ms = 5000\n");
        startWith(kCaptureAsioName);
        host.announceRateChange = true;
        const std::size_t before = driverMethods().size();
        {
            // The box's stand-in sends the close; the panel's own loop
            // dispatches the posted one.
            const BoxLoop box(host.mainWindow, {queued(WM_CLOSE, 0, 0)});
            PostMessageA(host.mainWindow, WM_CLOSE, 0, 0);
            c.reconfiguration();
        }

        const std::vector<std::string> methods = driverMethods();
        EXPECT_EQ(std::vector<std::string>(methods.begin() + before, methods.end()), c.driverCallsUpToTheQuit);
        EXPECT_TRUE(host.quitting);
        EXPECT_FALSE(host.processingEnabled);
        EXPECT_FALSE(host.reconfiguringAudio);
        MSG message;
        // Takes the quit message out of the queue as well as checking for it, so that it does not
        // end a later message loop on this thread.
        EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no quit message";

        // The next case's host and window.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        host.quitting = false;
        shownBoxes.clear();
        undoStart();
        // A window class cannot be unregistered while a window of it exists, so a window that
        // survived the quit goes first. After that createMainWindow can start from nothing.
        if (IsWindow(host.mainWindow))
            DestroyWindow(host.mainWindow);
        UnregisterClassA(kMainWindowClass, GetModuleHandleA(nullptr));
        ASSERT_TRUE(createMainWindow(host, GetModuleHandleA(nullptr)));
        attachMenuBar(host);
    }
}

// Requests made before the quit (a driver's reset and rate, commands still
// queued for the window) reach the window procedure after it has begun.
TEST_F(DeviceMenusTest, NothingOpensTheDriverOnceTheQuitHasBegun)
{
    startWith(kCaptureAsioName);
    SendMessageA(host.mainWindow, WM_COMMAND, kCommandExit, 0);
    const std::size_t afterTheQuit = driverMethods().size();
    // The quit stops the driver, and the count taken above must then stay the same through
    // everything that follows.
    EXPECT_EQ(driverMethods().back(), "stop");
    host.driverSignals.reopenRequested = true;
    host.driverSignals.reportedRate = 44100.0;
    // Sends several ticks, since the raised signals would be carried out by a tick and not by the
    // act of raising them.
    for (int tick = 0; tick < 3; ++tick) SendMessageA(host.mainWindow, WM_TIMER, kShowTimerId, 0);
    command(kCommandFirstDriver + 1);
    command(kCommandControlPanel);
    pressKey(VK_F3);
    EXPECT_EQ(driverMethods().size(), afterTheQuit);
    MSG message;
    // Removes the quit message, which would otherwise stay in this thread's queue after the test.
    EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// ---- the plug-in across a reopen ----------------------------------------

// Every change of rate or block size after the plug-in's opening comes while
// it is suspended and the driver's thread does not run it.
TEST_F(DeviceMenusTest, ThePluginIsSuspendedAroundEveryChangeAndNeverProcessesMeanwhile)
{
    // Opcode and, for effMainsChanged, its value (1 resumes).
    using Call = std::pair<VstInt32, VstIntPtr>;
    // The order around a change of connection: suspend, tell the rate, tell the block size,
    // resume. For the calls in between the value is written as 0, because the comparison below
    // leaves their real values out.
    const std::vector<Call> connectionChange = {
        {effMainsChanged, 0}, {effSetSampleRate, 0}, {effSetBlockSize, 0}, {effMainsChanged, 1}};
    const std::vector<Call> rateKeyChange = {{effMainsChanged, 0}, {effSetSampleRate, 0}, {effMainsChanged, 1}};
    struct {
        const char* what;
        std::function<void()> reopen;
        std::vector<Call> expected;
    } cases[] = {
        {"driver pick", [&] { command(kCommandFirstDriver + 1); }, connectionChange},
        {"control panel", [&] { command(kCommandControlPanel); }, connectionChange},
        {"rate key", [&] { pressKey(VK_F3); },
         [&] {
             std::vector<Call> both = connectionChange;
             both.insert(both.end(), rateKeyChange.begin(), rateKeyChange.end());
             return both;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWith(kCaptureAsioName);
        ASSERT_TRUE(waitForBlocks(2));
        // Both records are cleared together to keep their positions matched, and after the start,
        // so that just the reopen is judged.
        plugin.calls.clear();
        plugin.processingAtCall.clear();
        c.reopen();

        std::vector<Call> calls;
        for (const DispatcherCall& call : plugin.calls)
            calls.push_back({call.opcode, call.opcode == effMainsChanged ? call.value : 0});
        EXPECT_EQ(calls, c.expected);
        // Checks each call and not just the first, since processing that came back too early would
        // show up in the later ones.
        for (std::size_t i = 0; i < plugin.processingAtCall.size(); ++i)
            EXPECT_FALSE(plugin.processingAtCall[i]) << "call " << i << " while processing was enabled";
        EXPECT_TRUE(waitForBlocks(2)) << "no sound after the reopen";
        EXPECT_EQ(plugin.blocksWhileSuspended, 0);
        EXPECT_EQ(plugin.oversizeBlocks, 0);
        undoStart();
    }
}

// ---- the real Lumbra.exe -------------------------------------------------

namespace {

// The demo's log of one run, read for what the plug-in was told and asked.
struct PluginStreamLog {
    int blocks = 0;
    int oversizeBlocks = 0;  // more frames than the last effSetBlockSize said
    int blocksWhileSuspended = 0;
    std::vector<long> blockSizesTold;
};

// Replays the log in order and judges each block by what had been said up to that line. For
// example, "process 8192 other" after an announced 4096 counts as oversize. Before any
// announcement the size is 0, so an early block counts as oversize too.
PluginStreamLog readPluginStream(const std::vector<std::string>& lines)
{
    PluginStreamLog log;
    long told = 0;
    bool suspended = false;
    for (const std::string& line : lines) {
        int opcode = 0, index = 0;
        long value = 0, frames = 0;
        // All three numbers must be read for the line to count as a dispatcher call. "dispatcher
        // 10 0 0 0 44100 main" gives opcode 10, index 0 and value 0, and the rest is ignored.
        if (std::sscanf(line.c_str(), "dispatcher %d %d %ld", &opcode, &index, &value) == 3) {
            if (opcode == effSetBlockSize)
                log.blockSizesTold.push_back(told = value);
            if (opcode == effMainsChanged)
                suspended = value == 0;
        } else if (std::sscanf(line.c_str(), "process %ld", &frames) == 1) {
            ++log.blocks;
            log.oversizeBlocks += frames > told;
            log.blocksWhileSuspended += suspended;
        }
    }
    return log;
}

}  // namespace

// Runs the real host as a program of its own and steers it by posted messages. Unlike the tests
// above it cannot look into the host's state, so it goes by the stored settings and by the log the
// demo plug-in writes.
class LumbraDeviceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string driverFile = binFolder() + "CaptureAsio.dll";
        registry.registerDriver("d1", kCaptureAsioClsidText, kCaptureAsioName, driverFile);
        registry.registerDriver("d2", kCaptureAsioClsidText, kSecondCapture, driverFile);
        configPath = processTempPath("commands") + ".cfg";
        // Buffers above the 4096 frames the plug-in is told at open.
        std::ofstream(configPath, std::ios::trunc) << "max_buffer = 16384\npreferred_buffer = 8192\n";
        // Set before a test starts the host, because a new process gets its environment when it is
        // created.
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", configPath.c_str());
    }

    void TearDown() override
    {
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", nullptr);
        std::remove(configPath.c_str());
    }

    // Runs the host until `commands` are done and it has quit; the demo's log.
    std::vector<std::string> runHost(const std::function<void(HWND)>& commands)
    {
        HostRun run("Lumbra.dll");
        EXPECT_TRUE(run.start()) << run.failure();
        const HWND window = run.waitUntilShown(kHostTimeoutMs);
        EXPECT_NE(window, nullptr) << "main window not shown";
        // EXPECT_NE records the failure but does not leave the function, and an ASSERT cannot be
        // used in one that returns a value. The explicit return keeps the commands from being
        // posted to no window.
        if (!window)
            return {};
        // A block of 8192 frames is the size preferred in the configuration, so this line shows
        // that the driver is open and playing before the commands begin.
        EXPECT_TRUE(waitForLogLine(run.demoLogPath(), "process 8192 other", kHostTimeoutMs)) << "no sound";
        commands(window);
        run.quitCleanly({"SampleRate changed"});
        return run.demoLogLines();
    }

    DriverRegistry registry;
    // Lasts for the whole test, so the second run of the host starts from the settings that the
    // first one stored.
    ScopedSettingsKey settings;
    std::string configPath;
};

TEST_F(LumbraDeviceCommands, ObeysTheMenusAndKeysAndComesBackToThemAtTheNextStart)
{
    ASSERT_TRUE(storeSettingString("Last ASIO", kCaptureAsioName));
    const std::vector<std::string> first = runHost([](HWND window) {
        postCommand(window, kCommandFirstDriver + 1);
        // Posted commands return at once, so each step waits for the setting it leaves before the
        // next is sent. An output pick that arrived during the reopen could be dropped.
        EXPECT_TRUE(waitUntil([] { return storedText("Last ASIO") == kSecondCapture; }, kHostTimeoutMs));
        postCommand(window, kCommandFirstOutputPair + 3);
        EXPECT_TRUE(waitUntil([] { return storedText("Last Output #") == "3"; }, kHostTimeoutMs));
        postKeyDown(window, VK_F3);
        postKeyUp(window, VK_F3);
        EXPECT_TRUE(waitUntil([] { return storedNumber("SampleRate") == 44100; }, kHostTimeoutMs));
    });
    EXPECT_EQ(storedText("Last Output Name"), "Out 4");

    const PluginStreamLog stream = readPluginStream(first);
    // Stops the test here if no block size was announced, since the next line reads the first
    // entry.
    ASSERT_FALSE(stream.blockSizesTold.empty());
    EXPECT_EQ(stream.blockSizesTold[0], 8192) << "the plug-in was told fewer frames than the driver's blocks";
    EXPECT_GT(stream.blocks, 0);
    EXPECT_EQ(stream.oversizeBlocks, 0);
    EXPECT_EQ(stream.blocksWhileSuspended, 0);

    // No commands this time: the host is started and ended, so the rate it uses can come only from
    // what was stored.
    const std::vector<std::string> second = runHost([](HWND) {});
    // The opcode is effSetSampleRate, called on the main thread with 44100, the rate that F3 chose
    // in the first run.
    EXPECT_NE(std::find(second.begin(), second.end(), "dispatcher 10 0 0 0 44100 main"), second.end())
        << "the next start does not come back to the rate";
    EXPECT_EQ(readPluginStream(second).oversizeBlocks, 0);
}
