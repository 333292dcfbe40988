// The driver connection against the capture driver, configured per test, and
// the two driver callbacks answered by the connection.
#include "audio/asio_connection.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "audio/asio_calls.h"
#include "audio/asio_driver_catalog.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
#include "tests/support/fake_plugin.h"
#include "tests/support/host_run.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/result_printers.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"

namespace {

// ---- asioMessageHandler ---------------------------------------------------

struct MessageCase {
    AsioLong selector;
    AsioLong value;
    // Exact return value, compared with EXPECT_EQ, so a handler that answers with another nonzero
    // number than the table's fails.
    AsioLong expected;
};

// In the first group `value` is the selector being asked about. Declaring a selector is separate
// from its answer: kAsioSupportsTimeCode and kAsioMMCCommand are declared with 1, yet asked
// directly they return 0. kAsioSelectorSupported does not declare itself. The rows with selector
// 0, -1 and 100000 show that an unknown selector gets 0 even when `value` names a known one.
const MessageCase kMessageCases[] = {
    // kAsioSelectorSupported: which selectors the host declares it answers.
    {kAsioSelectorSupported, -1, 0},
    {kAsioSelectorSupported, 0, 0},
    {kAsioSelectorSupported, kAsioSelectorSupported, 0},
    {kAsioSelectorSupported, kAsioEngineVersion, 1},
    {kAsioSelectorSupported, kAsioResetRequest, 1},
    {kAsioSelectorSupported, kAsioBufferSizeChange, 1},
    {kAsioSelectorSupported, kAsioResyncRequest, 1},
    {kAsioSelectorSupported, kAsioLatenciesChanged, 1},
    {kAsioSelectorSupported, kAsioSupportsTimeInfo, 1},
    {kAsioSelectorSupported, kAsioSupportsTimeCode, 1},
    {kAsioSelectorSupported, kAsioMMCCommand, 1},
    {kAsioSelectorSupported, kAsioSupportsInputMonitor, 0},
    {kAsioSelectorSupported, 11, 0},
    {kAsioSelectorSupported, kAsioOverload, 0},
    // The selectors' own answers; value is ignored for all of them.
    {kAsioEngineVersion, 0, 2},
    {kAsioEngineVersion, 77, 2},
    {kAsioResetRequest, 0, 1},
    {kAsioBufferSizeChange, 512, 1},
    {kAsioResyncRequest, 0, 1},
    {kAsioLatenciesChanged, 0, 1},
    {kAsioSupportsTimeInfo, 0, 1},
    {kAsioSupportsTimeCode, 0, 0},
    {kAsioMMCCommand, 0, 0},
    {kAsioMMCCommand, kAsioEngineVersion, 0},
    {kAsioSupportsInputMonitor, 1, 0},
    {kAsioOverload, 0, 0},
    {0, kAsioEngineVersion, 0},
    {-1, kAsioEngineVersion, 0},
    {100000, 0, 0},
};

TEST(AsioMessageHandler, AnswersEverySelectorFromItsTable)
{
    // The handler has the driver's callback signature, with no parameter for the host, so a
    // HostContext has to be bound before it is called.
    HostContext host;
    ScopedHostBinding binding(host);
    // message and opt are never looked at: addresses that would fault if read.
    void* message = reinterpret_cast<void*>(static_cast<std::uintptr_t>(8));
    double* opt = reinterpret_cast<double*>(static_cast<std::uintptr_t>(16));
    for (const MessageCase& c : kMessageCases) {
        EXPECT_EQ(c.expected, asioMessageHandler(c.selector, c.value, message, opt))
            << "selector " << c.selector << ", value " << c.value;
    }
}

// What each driver message leaves for the main thread, or does at once.
struct RequestCase {
    const char* what;
    AsioLong selector;
    AsioLong value;
    // Expected state of host.driverSignals.reopenRequested after the one message.
    bool reopenRequested;
    bool realigned;  // every MIDI port aligns afresh
};

// Each case gets its own host, so a flag raised by one message cannot carry over and make the next
// row pass or fail. The last row asks whether a reset is supported and must not be taken for a
// reset itself: the selector decides, not the value.
TEST(AsioMessageHandler, RequestsAreOnlyNotedForTheMainThreadAndAResyncRealignsTheMidiClock)
{
    const RequestCase cases[] = {
        {"a reset asks for a reopen", kAsioResetRequest, 0, true, false},
        {"a new buffer size asks for a reopen", kAsioBufferSizeChange, 512, true, false},
        {"a resync realigns the MIDI time-stamping", kAsioResyncRequest, 0, false, true},
        {"a latency change asks for nothing", kAsioLatenciesChanged, 0, false, false},
        {"a question asks for nothing", kAsioSelectorSupported, kAsioResetRequest, false, false},
    };
    for (const RequestCase& c : cases) {
        HostContext host;
        ScopedHostBinding binding(host);
        // Taken before the message because the test looks for a change of the epoch, not for a
        // certain number.
        const std::uint32_t alignmentRound = host.ring.alignEpoch;
        asioMessageHandler(c.selector, c.value, nullptr, nullptr);
        EXPECT_EQ(host.driverSignals.reopenRequested.load(), c.reopenRequested) << c.what;
        EXPECT_EQ(host.ring.alignEpoch.load() != alignmentRound, c.realigned) << c.what;
        // 0.0 means that no rate was noted; none of these messages may touch the field, which
        // belongs to sampleRateChangedHandler.
        EXPECT_EQ(host.driverSignals.reportedRate.load(), 0.0) << c.what;
    }
}

// A finite rate above 0 and up to 96000 is noted with its fraction intact, as 22050.5 shows. The
// rest leaves the field at 0.0, its "nothing noted" value.
TEST(SampleRateChangedHandler, NotesARateTheHostCanRunAtAndIgnoresTheRest)
{
    const struct {
        double reported;
        // What reportedRate holds afterwards. NaN compares unequal to everything, itself included,
        // so the handler has to reject it explicitly or by a comparison that fails for NaN.
        double noted;
    } cases[] = {
        {44100.0, 44100.0}, {96000.0, 96000.0}, {22050.5, 22050.5}, {0.0, 0.0},
        {-48000.0, 0.0},    {NAN, 0.0},         {INFINITY, 0.0},    {192000.0, 0.0},
    };
    for (const auto& c : cases) {
        HostContext host;
        ScopedHostBinding binding(host);
        sampleRateChangedHandler(c.reported);
        EXPECT_EQ(host.driverSignals.reportedRate.load(), c.noted) << "reported " << c.reported;
        // A new rate is passed on through reportedRate alone; it must not raise the reopen request
        // as well.
        EXPECT_FALSE(host.driverSignals.reopenRequested.load()) << "reported " << c.reported;
    }
}

// ---- connectionBlockSize ----------------------------------------------------

struct BlockSizeCase {
    const char* what;
    // A granularity of -1 admits powers of two, a positive one admits steps counted from minSize,
    // and 0 or another negative number admits any size between the bounds.
    AsioLong minSize, maxSize, preferredSize, granularity;
    // 0 means that no usable size exists, which makes the open fail before it creates buffers.
    AsioLong expected;
};

// The limit is 16384, the plug-in buffers' size. Steps of 100 from 64 reach 64 + 163 * 100 =
// 16364, since the next, 16464, is too large. Steps of 7 from -100 reach -100 + 2354 * 7 = 16378,
// the next being 16385. Powers of two between 3000 and 12000 are 4096 and 8192, so 8192 wins. In
// the extreme row, 16384 - INT32_MIN does not fit in 32 bits, so the distance from the minimum
// needs a wider type.
const BlockSizeCase kBlockSizeCases[] = {
    {"preferred within the plug-in buffers is kept", 64, 2048, 512, -1, 512},
    {"preferred of exactly 16384 is kept", 64, 65536, 16384, -1, 16384},
    {"oversize, powers of two", 64, 65536, 32768, -1, 16384},
    {"oversize, powers of two below a maximum", 3000, 12000, 32768, -1, 8192},
    {"oversize, no power of two between the bounds", 10000, 15000, 32768, -1, 0},
    {"oversize, minimum above the plug-in buffers", 20000, 40000, 32768, -1, 0},
    {"oversize, steps of 100 from 64", 64, 65536, 32768, 100, 16364},
    {"oversize, steps of 7 from a negative minimum", -100, 30000, 40000, 7, 16378},
    {"oversize, single step lands above the limit", 16000, 40000, 32000, 1000, 16000},
    {"oversize, first step already above the limit", 17000, 40000, 32000, 1, 0},
    {"oversize, granularity 0 takes any size", 256, 65536, 32768, 0, 16384},
    {"oversize, granularity 0 below a maximum", 256, 9000, 32768, 0, 9000},
    {"fixed oversize size", 32768, 32768, 32768, 0, 0},
    {"meaningless granularity takes any size", 128, 65536, 65536, -7, 16384},
    {"no preferred size", 64, 4096, 0, -1, 4096},
    {"negative preferred size, no bounds", 0, 0, -5, 0, 0},
    {"maximum below minimum", 4096, 1024, 20000, -1, 0},
    {"extreme bounds", INT32_MIN, INT32_MAX, INT32_MAX, 1, 16384},
};

TEST(ConnectionBlockSize, StaysWithinThePluginBuffers)
{
    for (const BlockSizeCase& c : kBlockSizeCases) {
        // Zero-initialised, so the result depends on nothing but the four fields set below.
        AsioConnection connection = {};
        connection.minSize = c.minSize;
        connection.maxSize = c.maxSize;
        connection.preferredSize = c.preferredSize;
        connection.granularity = c.granularity;
        EXPECT_EQ(c.expected, connectionBlockSize(connection)) << c.what;
    }
}

// ---- createConnectionBuffers with counts no driver should report ---------

struct ChannelCountCase {
    AsioLong inputs, outputs;
    // Expected counts after clamping each side by itself to 0..20, for example 25 to 20 and -5 to
    // 0.
    AsioLong inputBuffers, outputBuffers;
};

TEST(CreateConnectionBuffers, KeepsAnyReportedCountWithinTheArrays)
{
    // Both orders of the extreme counts appear, so neither side may rely on the other being
    // sensible. Clamping has to come before the counts are used as loop bounds or array indexes.
    const ChannelCountCase cases[] = {
        {-5, 3, 0, 3},
        {25, -1, 20, 0},
        {INT32_MIN, INT32_MAX, 0, 20},
        {INT32_MAX, INT32_MIN, 20, 0},
    };
    HostContext host;  // no driver: the call layer answers ASE_NotPresent
    ScopedHostBinding binding(host);
    for (const ChannelCountCase& c : cases) {
        // The same connection serves every case, so each call must overwrite the counts and buffer
        // entries that the case before left there.
        AsioConnection& connection = host.connection;
        connection.numInputChannels = c.inputs;
        connection.numOutputChannels = c.outputs;
        // A size that fits the plug-in buffers, so the block size gives no reason to fail and the
        // error is the call layer's own.
        connection.preferredSize = 256;
        const std::string what = std::to_string(c.inputs) + " in / " + std::to_string(c.outputs) + " out";
        EXPECT_EQ(ASE_NotPresent, createConnectionBuffers(connection)) << what;
        EXPECT_EQ(c.inputBuffers, connection.numInputBuffers) << what;
        EXPECT_EQ(c.outputBuffers, connection.numOutputBuffers) << what;
        // The entries are filled in before the driver is asked, so they can be checked although
        // the call failed. Inputs come first and the channel numbers start again at 0 for the
        // outputs: with 0 inputs and 3 outputs, indexes 0 to 2 are output channels 0 to 2.
        for (AsioLong j = 0; j < c.inputBuffers + c.outputBuffers; ++j) {
            const bool isInput = j < c.inputBuffers;
            EXPECT_EQ(isInput ? ASIOTrue : ASIOFalse, connection.bufferInfos[j].isInput) << what << ", index " << j;
            EXPECT_EQ(isInput ? j : j - c.inputBuffers, connection.bufferInfos[j].channelNum)
                << what << ", index " << j;
        }
    }
}

// ---- the connection against the capture driver --------------------------

std::vector<ShownBox>& shownBoxes = MessageBoxRecorder::shown();

// The two parts of a message box that differ between cases; the owner and the style are the same
// for all and are checked in expectBoxes.
struct ExpectedBox {
    std::string caption;
    std::string text;
};

// Takes the rate as an integer because the message shows whole hertz: a driver at 44099.75 Hz is
// reported as 44099.
ExpectedBox unsupportedBox(int rate)
{
    return {"Unsupported Samplerate",
            "Current Samplerate is unsupported by selected ASIO hardware.\nSamplerate changed to " +
                std::to_string(rate) + " Hz."};
}

ExpectedBox changedBox(int rate)
{
    return {"SampleRate changed",
            "SampleRate set to " + std::to_string(rate) + " Hz.\nSettings were succesfully saved in Windows registry."};
}

// Compares number, order and content of the boxes recorded since shownBoxes was last cleared, so a
// table has to clear it before each open.
void expectBoxes(const std::vector<ExpectedBox>& expected, const std::string& what)
{
    // Keeps the loop from indexing past the recorded boxes. A fatal assertion leaves just this
    // helper; the calling test goes on with its remaining checks.
    ASSERT_EQ(expected.size(), shownBoxes.size()) << what << ": message boxes shown";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].caption, shownBoxes[i].caption) << what << ", box " << i;
        EXPECT_EQ(expected[i].text, shownBoxes[i].text) << what << ", box " << i;
        EXPECT_EQ(nullptr, shownBoxes[i].owner) << what << ", box " << i;
        // The cast gives both sides the same unsigned type, so the comparison raises no signedness
        // warning.
        EXPECT_EQ(UINT(MB_TASKMODAL | MB_ICONINFORMATION), shownBoxes[i].type) << what << ", box " << i;
    }
}

// How long the driver's thread may take to call back, so that a broken one
// fails the test instead of hanging the run.
constexpr unsigned kCallbackTimeoutMs = 5000;

using DllEntry = HRESULT(STDAPICALLTYPE*)();

// The ASIO methods a full open calls, in order, with `buffers` buffers.
std::vector<std::string> openSequence(int buffers)
{
    // Holds for a driver whose own rate is usable. One that reports a rate out of range gets an
    // extra setSampleRate and getSampleRate right after the first getSampleRate, so this list does
    // not fit it.
    std::vector<std::string> methods = {"init",          "getDriverName", "getDriverVersion", "getChannels",
                                        "getBufferSize", "getSampleRate", "outputReady",      "canSampleRate",
                                        "setSampleRate", "createBuffers"};
    // One call per created buffer, inputs and outputs together: one input and two outputs give
    // three.
    methods.insert(methods.end(), buffers, "getChannelInfo");
    methods.insert(methods.end(), {"getLatencies", "start"});
    return methods;
}

// The capture driver is loaded and registered once for the suite, while each test gets its own
// host, catalog, configuration and log. A test writes the driver's configuration, opens through
// the host, then compares the host's state with the calls the driver logged. A table of cases must
// close, configure and open in that order.
class AsioConnectionTest : public ::testing::Test {
protected:
    // Null until the DLL has loaded; SetUp and TearDownTestSuite both test it.
    static HMODULE driverLibrary;
    static bool asioKeyExisted;  // unregistering leaves "software\asio" behind

    static void SetUpTestSuite()
    {
        HKEY asioKey = nullptr;
        // Has to be found out before DllRegisterServer runs, because the registration creates the
        // key and the answer would then be true every time.
        asioKeyExisted = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\asio", 0, KEY_READ, &asioKey) == ERROR_SUCCESS;
        if (asioKey)
            RegCloseKey(asioKey);
        driverLibrary = LoadLibraryA((binFolder() + "CaptureAsio.dll").c_str());
        ASSERT_NE(nullptr, driverLibrary) << "CaptureAsio.dll beside the test";
        auto registerServer = exportedFunction<DllEntry>(driverLibrary, "DllRegisterServer");
        ASSERT_NE(nullptr, registerServer);
        // The host finds the driver by name through its registration, so without this each open of
        // it would end in driverNotLoaded.
        ASSERT_EQ(S_OK, registerServer());
    }

    static void TearDownTestSuite()
    {
        // Reached also when SetUpTestSuite gave up at the load, in which case nothing was
        // registered.
        if (!driverLibrary)
            return;
        // Unregister before FreeLibrary: the function's code lies in the DLL, and its address is
        // invalid once the library is unloaded.
        auto unregisterServer = exportedFunction<DllEntry>(driverLibrary, "DllUnregisterServer");
        if (unregisterServer)
            unregisterServer();
        FreeLibrary(driverLibrary);
        driverLibrary = nullptr;
        if (!asioKeyExisted)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\asio");  // fails while it holds drivers
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // driver that is not there.
        ASSERT_NE(nullptr, driverLibrary);
        allocatePluginBuffers(host.buffers);
        // In place before any open, so that message boxes are recorded and do not wait for a user.
        boxRecorder = std::make_unique<MessageBoxRecorder>();
        // The name comes from the process, so test processes running side by side do not share a
        // configuration or a log.
        const std::string stem = processTempPath("connection");
        configPath = stem + ".cfg";
        logPath = stem + ".log";
        // Needs both paths set. It also gives tests that never call configure themselves a valid
        // file with the driver's defaults.
        configure("");
        // The driver learns its configuration path from the environment, so this has to precede
        // the first open. A child process started later inherits it too.
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", configPath.c_str());
        // The host holds a plain pointer; TearDown deletes the catalog, and NoCatalogLoadsNothing
        // does so early.
        host.catalog = new AsioDriverCatalog();
    }

    void TearDown() override
    {
        // First, while the catalog the driver was loaded through and the buffers its thread may be
        // using still exist. Deleting either before the stream has stopped would leave the
        // driver's thread or the release with freed memory.
        closeConnection();
        delete host.catalog;
        host.catalog = nullptr;
        freePluginBuffers(host.buffers);
        boxRecorder.reset();
        // A null value removes the variable, so nothing started later finds the path of a deleted
        // file.
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", nullptr);
        std::remove(configPath.c_str());
        // After the close, because the driver writes its last lines, the release among them, while
        // closing.
        std::remove(logPath.c_str());
    }

    // So a table can open once per case.
    void closeConnection() { closeAsioConnection(host); }

    bool running() const { return host.connection.state == AsioConnectionState::running; }
    // streamTiming is loaded as a whole, so one call gives a consistent snapshot; a closed
    // connection has no valid rate to read here.
    float samplesPerMs() const { return host.streamTiming.load().samplesPerMs; }

    // Every driver logs its calls to a fresh log; `lines` adds to the defaults.
    void configure(const std::string& lines)
    {
        // Call this after closeConnection and before the next open. With a driver still open, its
        // closing lines would land in the new log and be counted for the next case.
        std::remove(logPath.c_str());
        // Binary mode keeps the line ends as plain "\n", and truncation drops the lines of the
        // case before. The stream's destructor flushes the file on return, before a driver can
        // read it.
        std::ofstream file(configPath, std::ios::binary | std::ios::trunc);
        file << "call_log = " << logPath << "\n" << lines;
    }

    // The driver's calls in the order made, each as its log line.
    std::vector<std::string> loggedLines() const { return readLogLines(logPath); }

    // The main thread's ASIO calls (IUnknown and callback-thread lines left out).
    std::vector<std::string> loggedMethods() const { return driverMainThreadMethods(loggedLines()); }

    int loggedCount(const std::string& method) const
    {
        int count = 0;
        // Adds 1 for each equal name, the comparison's bool being converted to int. Names are
        // compared whole, so "start" does not match a longer method name.
        for (const std::string& name : loggedMethods()) count += name == method;
        return count;
    }

    // Matches a prefix because a log line goes on with arguments and result. A caller that ends on
    // a number should include the character after it, or "numChannels=2" would also match 20.
    bool loggedLineStarting(const std::string& start) const
    {
        for (const std::string& line : loggedLines())
            if (line.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }

    // Loaded through the catalog and not released.
    bool driverLoaded() const
    {
        // Asks both sides, the connection's pointer and the catalog's current driver, since a
        // release that cleared one of them alone would be an error worth seeing.
        char name[64] = {};
        return host.connection.driver != nullptr && host.catalog->currentDriverName(name) &&
               std::string(name) == kCaptureAsioName;
    }

    void attachPlugin()
    {
        // Calls made before the plug-in is attached do not belong to the open under test.
        plugin.calls.clear();
        // The host borrows the fake's effect and does not own it; the fixture keeps it alive until
        // after TearDown has closed the connection.
        host.plugin = &plugin.effect;
    }

    // The driver's callback thread writes its first callback to the log.
    bool waitForCallbackLine(const std::string& start) const
    {
        // Polls the log file because the callback runs on the driver's own thread at a time the
        // test cannot know. Returns false once the timeout has passed.
        return waitUntil([&] { return loggedLineStarting(start); }, kCallbackTimeoutMs);
    }

    HostContext host;
    // Declared after host, which it refers to: members are destroyed in reverse order, so the
    // binding goes before the host does.
    ScopedHostBinding binding{host};
    FakePlugin plugin;
    std::string configPath;
    std::string logPath;

private:
    // A pointer and not a plain member, so that SetUp and TearDown decide when recording begins
    // and ends.
    std::unique_ptr<MessageBoxRecorder> boxRecorder;
};

HMODULE AsioConnectionTest::driverLibrary = nullptr;
bool AsioConnectionTest::asioKeyExisted = false;

}  // namespace

// The host asks for 48000 while the driver stands at 44100, so a rate that was merely copied from
// the driver would show. One input and two outputs of differing types make a wrong buffer index
// visible as well.
TEST_F(AsioConnectionTest, FullOpenStartsTheDriverAndFillsTheConnection)
{
    configure(
        "inputs = 1\noutputs = 2\nsample_rate = 44100\nrates = 44100 48000\n"
        "min_buffer = 64\nmax_buffer = 2048\npreferred_buffer = 256\noutput.1.type = Float32LSB\n");
    // Differs from the driver's rate but is on its list of accepted ones, so the negotiation
    // succeeds without a message.
    host.sampleRate = 48000.0f;
    const std::uint32_t alignmentRound = host.ring.alignEpoch;
    openAsioConnection(host, kCaptureAsioName);

    EXPECT_EQ(openSequence(3), loggedMethods());
    // The 0 after the arrow is the driver's return value, ASE_OK.
    EXPECT_TRUE(loggedLineStarting("setSampleRate sampleRate=48000 -> 0"));
    EXPECT_TRUE(loggedLineStarting("createBuffers numChannels=3 bufferSize=256 -> 0"));
    EXPECT_TRUE(running());
    EXPECT_NE(host.ring.alignEpoch.load(), alignmentRound) << "every MIDI port aligns afresh on the new stream";
    EXPECT_TRUE(driverLoaded());
    EXPECT_TRUE(shownBoxes.empty());
    EXPECT_EQ(48000.0f, host.sampleRate);
    EXPECT_EQ(48000, host.sampleRateInt);
    // 48000 samples per second divided by 1000.
    EXPECT_EQ(48.0f, samplesPerMs());
    EXPECT_EQ(256, host.streamTiming.load().blockSize);
    const AsioConnection& c = host.connection;
    EXPECT_STREQ(kCaptureAsioName, c.driverInfo.name);
    EXPECT_EQ(1, c.numInputChannels);
    EXPECT_EQ(2, c.numOutputChannels);
    EXPECT_EQ(64, c.minSize);
    EXPECT_EQ(2048, c.maxSize);
    EXPECT_EQ(256, c.preferredSize);
    // The configuration sets no granularity, so this is the driver's default: powers of two.
    EXPECT_EQ(-1, c.granularity);
    EXPECT_EQ(44100.0, c.driverSampleRate) << "the driver's rate before the negotiation";
    EXPECT_EQ(256, c.inputLatency);
    EXPECT_EQ(256, c.outputLatency);
    // Both pointers matter, as ASIO plays one half of each buffer while the other is being filled.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(nullptr, c.bufferInfos[i].buffers[0]) << "buffer " << i;
        EXPECT_NE(nullptr, c.bufferInfos[i].buffers[1]) << "buffer " << i;
    }
    EXPECT_STREQ("In 1", c.channelInfos[0].name);
    // Index 2 is the second output: one input comes first, then output channels 0 and 1. Names
    // count from 1, so channel 1 is "Out 2"; the configuration counts from 0, so "output.1.type"
    // sets this same channel.
    EXPECT_STREQ("Out 2", c.channelInfos[2].name);
    EXPECT_EQ(ASIOSTFloat32LSB, c.channelInfos[2].type);
    EXPECT_EQ(ASIOSTInt32LSB, c.channelInfos[1].type);
}

struct RateCase {
    const char* what;
    const char* driverLines;
    float hostRate;
    bool announce;
    // In the order shown; empty means that the open must stay silent.
    std::vector<ExpectedBox> boxes;
    float rate;  // HostContext.sampleRate afterwards
    std::int32_t rateInt;
    // Compared exactly, so the host's float arithmetic must give the same value as this literal.
    float samplesPerMs;
    double driverSampleRate;  // as the static data read it
};

// An accepted rate becomes the stream's rate; a refused one makes the host take the driver's rate
// and say so. Either way the open succeeds and the announcement flag is used up.
TEST_F(AsioConnectionTest, NegotiatesTheRate)
{
    // Traced for "refused, driver at 48000": 88200 is not on the driver's list, so the host takes
    // 48000 and shows the unsupported box. The requested announcement adds no second box. In the
    // fractional row 44099.75 is kept as the float rate, cut to 44099 as the integer and divided
    // to 44.09975 per millisecond. Usable driver rates lie above 0 and up to 96000; one outside,
    // such as 96000.5, is replaced by 44100 before the host's rate is tried, and driverSampleRate
    // then holds 44100.
    const RateCase cases[] = {
        {"accepted, nothing announced",
         "sample_rate = 44100\nrates = 44100 48000\n",
         48000.0f,
         false,
         {},
         48000.0f,
         48000,
         48.0f,
         44100.0},
        {"accepted and announced",
         "sample_rate = 44100\nrates = 44100 48000\n",
         48000.0f,
         true,
         {changedBox(48000)},
         48000.0f,
         48000,
         48.0f,
         44100.0},
        {"refused, driver at 48000",
         "sample_rate = 48000\nrates = 48000\n",
         88200.0f,
         true,
         {unsupportedBox(48000)},
         48000.0f,
         48000,
         48.0f,
         48000.0},
        // A rate a float holds exactly, so the driver accepts it back.
        {"refused, fractional driver rate",
         "sample_rate = 44099.75\nrates = 44099.75\n",
         88200.0f,
         false,
         {unsupportedBox(44099)},
         44099.75f,
         44099,
         44.09975f,
         44099.75},
        {"driver cannot answer canSampleRate",
         "sample_rate = 44100\nrates = 44100 48000\nfail_method = canSampleRate\n",
         48000.0f,
         false,
         {unsupportedBox(44100)},
         44100.0f,
         44100,
         44.1f,
         44100.0},
        {"driver at 0 Hz gets 44100 first",
         "sample_rate = 0\nrates = 44100 48000\n",
         48000.0f,
         false,
         {},
         48000.0f,
         48000,
         48.0f,
         44100.0},
        {"driver at 0 Hz, then refused",
         "sample_rate = 0\nrates = 44100\n",
         88200.0f,
         false,
         {unsupportedBox(44100)},
         44100.0f,
         44100,
         44.1f,
         44100.0},
        {"negative driver rate",
         "sample_rate = -48000\nrates = 44100 48000\n",
         48000.0f,
         false,
         {},
         48000.0f,
         48000,
         48.0f,
         44100.0},
        {"driver just above 96000",
         "sample_rate = 96000.5\nrates = 44100 48000\n",
         48000.0f,
         false,
         {},
         48000.0f,
         48000,
         48.0f,
         44100.0},
        {"driver at 192000",
         "sample_rate = 192000\nrates = 44100 48000\n",
         48000.0f,
         false,
         {},
         48000.0f,
         48000,
         48.0f,
         44100.0},
        // 44100 is not accepted here: setting it would fail the open.
        {"driver at exactly 96000",
         "sample_rate = 96000\nrates = 96000 48000\n",
         48000.0f,
         false,
         {},
         48000.0f,
         48000,
         48.0f,
         96000.0},
        // A driver that names a rate the host cannot use after refusing one
        // is treated like one that reports it at the first read: 44100.
        {"refused, then NaN",
         "sample_rate = 48000\nrates = 44100 48000\nrate_after_refusal = nan\n",
         88200.0f,
         false,
         {unsupportedBox(44100)},
         44100.0f,
         44100,
         44.1f,
         48000.0},
        {"refused, then infinity",
         "sample_rate = 48000\nrates = 44100 48000\nrate_after_refusal = inf\n",
         88200.0f,
         false,
         {unsupportedBox(44100)},
         44100.0f,
         44100,
         44.1f,
         48000.0},
        {"refused, then 0",
         "sample_rate = 48000\nrates = 44100 48000\nrate_after_refusal = 0\n",
         88200.0f,
         false,
         {unsupportedBox(44100)},
         44100.0f,
         44100,
         44.1f,
         48000.0},
        {"refused, then 1e300",
         "sample_rate = 48000\nrates = 44100 48000\nrate_after_refusal = 1e300\n",
         88200.0f,
         false,
         {unsupportedBox(44100)},
         44100.0f,
         44100,
         44.1f,
         48000.0},
    };
    for (const RateCase& c : cases) {
        // Ends the stream of the previous case, so its last calls go to the old log and the driver
        // reads its new configuration at the next open.
        closeConnection();
        shownBoxes.clear();
        configure(c.driverLines);
        host.sampleRate = c.hostRate;
        host.announceRateChange = c.announce;
        openAsioConnection(host, kCaptureAsioName);

        expectBoxes(c.boxes, c.what);
        EXPECT_TRUE(running()) << c.what;
        // Cleared whether or not it was set, and also when the unsupported box took the
        // announcement's place.
        EXPECT_FALSE(host.announceRateChange) << c.what;
        EXPECT_EQ(c.rate, host.sampleRate) << c.what;
        EXPECT_EQ(c.rateInt, host.sampleRateInt) << c.what;
        EXPECT_EQ(c.samplesPerMs, samplesPerMs()) << c.what;
        EXPECT_EQ(c.driverSampleRate, host.connection.driverSampleRate) << c.what;
    }
}

TEST_F(AsioConnectionTest, DriverRateOutOfRangeIsSetTo44100BeforeTheHostRateIsTried)
{
    configure("sample_rate = 0\nrates = 44100 48000\n");
    host.sampleRate = 48000.0f;
    openAsioConnection(host, kCaptureAsioName);
    // The second getSampleRate reads back what the driver made of 44100; only after that does the
    // host try its own 48000 with canSampleRate and setSampleRate.
    const std::vector<std::string> expected = {"init",          "getDriverName", "getDriverVersion", "getChannels",
                                               "getBufferSize", "getSampleRate", "setSampleRate",    "getSampleRate",
                                               "outputReady",   "canSampleRate", "setSampleRate"};
    std::vector<std::string> methods = loggedMethods();
    // Cuts the log to the part of interest. The minimum keeps resize from growing a short log with
    // empty strings, so the comparison shows exactly the calls that were made.
    methods.resize(std::min(methods.size(), expected.size()));
    EXPECT_EQ(expected, methods);
    EXPECT_TRUE(loggedLineStarting("setSampleRate sampleRate=44100 -> 0"));
}

struct BufferLayoutCase {
    int inputs;
    int outputs;
    AsioLong inputBuffers;
    AsioLong outputBuffers;
};

TEST_F(AsioConnectionTest, CreatesInputsThenOutputsUpToTwentyEach)
{
    // The first row exceeds the limit on both sides and gives 40 buffers, the most the connection
    // holds. The next two leave one side empty, and the last meets the limit exactly.
    const BufferLayoutCase cases[] = {
        {24, 32, 20, 20},
        {0, 8, 0, 8},
        {2, 0, 2, 0},
        {20, 20, 20, 20},
    };
    for (const BufferLayoutCase& c : cases) {
        closeConnection();
        // Output 3 gets a type of its own in each case that has it. With no outputs the line has
        // no channel to apply to.
        configure("inputs = " + std::to_string(c.inputs) + "\noutputs = " + std::to_string(c.outputs) +
                  "\noutput.3.type = Int16LSB\n");
        openAsioConnection(host, kCaptureAsioName);
        const std::string what = std::to_string(c.inputs) + " in / " + std::to_string(c.outputs) + " out";
        const AsioConnection& connection = host.connection;
        // Fatal, because the loop below uses these counts to index the buffer and channel arrays.
        ASSERT_EQ(c.inputBuffers, connection.numInputBuffers) << what;
        ASSERT_EQ(c.outputBuffers, connection.numOutputBuffers) << what;
        EXPECT_TRUE(running()) << what;
        const AsioLong total = c.inputBuffers + c.outputBuffers;
        // The trailing space ends the number, so an expected 2 cannot match a logged 20.
        EXPECT_TRUE(loggedLineStarting("createBuffers numChannels=" + std::to_string(total) + " ")) << what;
        EXPECT_EQ(total, loggedCount("getChannelInfo")) << what;
        for (AsioLong j = 0; j < total; ++j) {
            const bool isInput = j < c.inputBuffers;
            // For 24 inputs and 32 outputs, 20 of each are created, so index 23 is output channel
            // 3, named "Out 4", the one with the Int16LSB type.
            const AsioLong channel = isInput ? j : j - c.inputBuffers;
            const std::string name = (isInput ? "In " : "Out ") + std::to_string(channel + 1);
            const ASIOBufferInfo& buffer = connection.bufferInfos[j];
            const ASIOChannelInfo& info = connection.channelInfos[j];
            EXPECT_EQ(isInput ? ASIOTrue : ASIOFalse, buffer.isInput) << what << ", index " << j;
            EXPECT_EQ(channel, buffer.channelNum) << what << ", index " << j;
            EXPECT_NE(nullptr, buffer.buffers[0]) << what << ", index " << j;
            EXPECT_NE(nullptr, buffer.buffers[1]) << what << ", index " << j;
            EXPECT_EQ(buffer.isInput, info.isInput) << what << ", index " << j;
            EXPECT_EQ(channel, info.channel) << what << ", index " << j;
            EXPECT_EQ(name, info.name) << what << ", index " << j;
            EXPECT_EQ(!isInput && channel == 3 ? ASIOSTInt16LSB : ASIOSTInt32LSB, info.type) << what << ", index " << j;
        }
    }
}

// What the open leaves when one of its steps fails.
struct FailureOutcome {
    AsioConnectionResult result;
    // Carries the driver's error where the open passes one on. The failed static reads leave
    // ASE_OK here, since the result itself names the read.
    ASIOError driverError;
    AsioConnectionState state;
    bool loaded;        // driver object still loaded through the catalog afterwards
    int createBuffers;  // createBuffers calls
    // Counted right after the open, so it shows what the open disposed of by itself, not what a
    // later close does.
    int disposeBuffers;
    bool rateAnnounced;  // the open got as far as the "SampleRate changed" message
};

// The outcome is a base class so that openFailures can copy a whole table entry into the case; in
// the braces the base comes first, then the two strings.
struct FailureCase : FailureOutcome {
    std::string what;
    std::string driverLines;
};

// Every step of the open that can fail it, failed in turn, and a failure that
// takes two refusals.
std::vector<FailureCase> openFailures()
{
    using R = AsioConnectionResult;
    using S = AsioConnectionState;
    // The name and the version have no error to give, outputReady's answer
    // only says whether the driver wants the call, and a refused rate makes
    // the open fall back to the driver's own: none of them fails the open.
    const std::set<std::string> notFailing = {"getDriverName", "getDriverVersion", "outputReady", "canSampleRate"};
    // Failures up to the static reads release the driver and end closed. From setSampleRate on,
    // the driver stays loaded and the state tells a later close what is left to undo. Reads that
    // fail after createBuffers leave the buffers in place, state buffersCreated, while a failed
    // start disposes of them itself and goes back to initialised. The rate message comes once
    // setSampleRate has succeeded, hence true from createBuffers onwards.
    const std::map<std::string, FailureOutcome> outcomes = {
        {"init", {R::initFailed, ASE_NotPresent, S::closed, false, 0, 0, false}},
        {"getChannels", {R::channelsUnread, ASE_OK, S::closed, false, 0, 0, false}},
        {"getBufferSize", {R::bufferSizeUnread, ASE_OK, S::closed, false, 0, 0, false}},
        {"getSampleRate", {R::sampleRateUnread, ASE_OK, S::closed, false, 0, 0, false}},
        {"setSampleRate", {R::sampleRateNotSet, ASE_HWMalfunction, S::initialised, true, 0, 0, false}},
        {"createBuffers", {R::buffersNotCreated, ASE_HWMalfunction, S::initialised, true, 1, 0, true}},
        {"getChannelInfo", {R::buffersNotCreated, ASE_HWMalfunction, S::buffersCreated, true, 1, 0, true}},
        {"getLatencies", {R::buffersNotCreated, ASE_HWMalfunction, S::buffersCreated, true, 1, 0, true}},
        {"start", {R::startFailed, ASE_HWMalfunction, S::initialised, true, 1, 1, true}},
    };
    std::vector<FailureCase> cases;
    // One buffer is enough: with more, getChannelInfo would appear several times and give
    // duplicate cases.
    for (const std::string& step : openSequence(1)) {
        if (notFailing.count(step) != 0)
            continue;
        const auto outcome = outcomes.find(step);
        // A step added to openSequence without an outcome here is reported and skipped, so the
        // remaining cases still run.
        if (outcome == outcomes.end()) {
            ADD_FAILURE() << "no outcome written for a failing " << step;
            continue;
        }
        cases.push_back({outcome->second, step, "fail_method = " + step + "\n"});
    }
    // The opposite check: an outcome whose key matches no step of the sequence would otherwise be
    // left out unnoticed.
    EXPECT_EQ(outcomes.size(), cases.size()) << "an outcome for a step the open does not make";
    // At 0 Hz the host sets 44100 during the static reads, and fail_method refuses that call. The
    // failure therefore belongs to the reads, which release the driver, unlike a refused
    // setSampleRate later in the open.
    cases.push_back({{R::fallbackRateRefused, ASE_OK, S::closed, false, 0, 0, false},
                     "setting 44100 on a driver at 0 Hz",
                     "sample_rate = 0\nfail_method = setSampleRate\n"});
    return cases;
}

TEST_F(AsioConnectionTest, EachFailingStepLeavesItsState)
{
    const std::vector<FailureCase> cases = openFailures();
    attachPlugin();
    for (const FailureCase& c : cases) {
        closeConnection();
        shownBoxes.clear();
        plugin.calls.clear();
        // The case's lines come last, so "sample_rate = 0" has to override the 48000 written
        // before it.
        configure(std::string("sample_rate = 48000\nrates = 44100 48000\n") + c.driverLines);
        // On the accepted list but different from the driver's 48000, so each open that gets far
        // enough really sets a rate and announces 44100.
        host.sampleRate = 44100.0f;
        host.announceRateChange = true;
        const std::uint32_t alignmentRound = host.ring.alignEpoch;
        const AsioOpenOutcome outcome = openAsioConnection(host, kCaptureAsioName);

        EXPECT_EQ(c.result, outcome.result) << c.what;
        EXPECT_EQ(c.driverError, outcome.detail) << c.what;
        EXPECT_EQ(c.state, host.connection.state) << c.what;
        EXPECT_EQ(c.loaded, driverLoaded()) << c.what;
        EXPECT_EQ(c.loaded, host.connection.driver != nullptr) << c.what;
        EXPECT_EQ(c.createBuffers, loggedCount("createBuffers")) << c.what;
        EXPECT_EQ(c.disposeBuffers, loggedCount("disposeBuffers")) << c.what;
        // stop belongs to a running stream, and none of these opens reached one, not even the one
        // whose start failed.
        EXPECT_EQ(0, loggedCount("stop")) << c.what;
        EXPECT_FALSE(running()) << c.what;
        // The epoch moves just before start is called, so a failed start has already moved it
        // while each earlier failure leaves it alone.
        EXPECT_EQ(host.ring.alignEpoch.load() != alignmentRound, c.result == AsioConnectionResult::startFailed)
            << c.what << ": the MIDI ports realign only for a stream about to start";
        EXPECT_TRUE(plugin.calls.empty()) << c.what << ": the plug-in was told about a connection that did not start";
        expectBoxes(c.rateAnnounced ? std::vector<ExpectedBox>{changedBox(44100)} : std::vector<ExpectedBox>{}, c.what);
        // Without the message the flag stays set, so the next open that succeeds can still
        // announce the rate.
        EXPECT_EQ(!c.rateAnnounced, host.announceRateChange) << c.what;
        if (!c.loaded) {
            ASSERT_FALSE(loggedLines().empty()) << c.what;
            // loggedLines keeps the IUnknown lines that loggedMethods leaves out. Release being
            // last shows that nothing was called on the object afterwards.
            EXPECT_EQ("Release", loggedLines().back().substr(0, 7)) << c.what << ": driver object released";
        }
    }
}

struct CloseCase {
    const char* what;
    const char* driverLines;
    std::vector<std::string> closeCalls;  // driver methods the close makes, before the object's Release
};

// The close goes by the state the open left and undoes just the steps still in force, in reverse
// order. A step the open has already undone, such as the buffers after a failed start, must not be
// undone twice.
TEST_F(AsioConnectionTest, CloseUndoesExactlyWhatTheOpenGotTo)
{
    const CloseCase cases[] = {
        {"running", "", {"stop", "disposeBuffers"}},
        {"buffers created, a read after them failed", "fail_method = getLatencies\n", {"disposeBuffers"}},
        {"start failed, buffers disposed", "fail_method = start\n", {}},
        {"initialised, rate not set", "fail_method = setSampleRate\n", {}},
        {"released by the open itself", "fail_method = getChannels\n", {}},
    };
    for (const CloseCase& c : cases) {
        closeConnection();
        configure(c.driverLines);
        openAsioConnection(host, kCaptureAsioName);
        // The close appends to the same log, so this count marks where its calls begin.
        const std::size_t openCalls = loggedMethods().size();

        closeConnection();
        const std::vector<std::string> methods = loggedMethods();
        EXPECT_EQ(c.closeCalls, std::vector<std::string>(methods.begin() + openCalls, methods.end())) << c.what;
        EXPECT_EQ(AsioConnectionState::closed, host.connection.state) << c.what;
        EXPECT_EQ(nullptr, host.connection.driver) << c.what;
        EXPECT_FALSE(driverLoaded()) << c.what;
        // The timing must be cleared along with the stream, since other threads can read it after
        // the driver is gone.
        EXPECT_EQ(0, host.streamTiming.load().blockSize) << c.what << ": the MIDI callback still sees a block";
        ASSERT_FALSE(loggedLines().empty()) << c.what;
        EXPECT_EQ("Release", loggedLines().back().substr(0, 7)) << c.what << ": driver object released";
    }
}

// Stopping moves the state from running to buffersCreated. The second stop then finds nothing to
// do, and the close goes on from there with disposeBuffers alone.
TEST_F(AsioConnectionTest, CloseAfterTheQuitsStopDoesNotStopAgain)
{
    openAsioConnection(host, kCaptureAsioName);
    ASSERT_TRUE(running());
    stopAsioConnection(host);
    EXPECT_EQ(AsioConnectionState::buffersCreated, host.connection.state);
    stopAsioConnection(host);
    closeConnection();
    EXPECT_EQ(1, loggedCount("stop"));
    EXPECT_EQ(1, loggedCount("disposeBuffers"));
    EXPECT_EQ(AsioConnectionState::closed, host.connection.state);
}

// The log does not exist at this point, as SetUp removed it and no driver has been loaded to write
// one; a missing log reads as no lines.
TEST_F(AsioConnectionTest, CloseWithNothingOpenCallsNoDriver)
{
    closeConnection();
    closeConnection();
    EXPECT_TRUE(loggedLines().empty());
    EXPECT_EQ(AsioConnectionState::closed, host.connection.state);
}

TEST_F(AsioConnectionTest, NoDriverOfThatNameLoadsNothing)
{
    // An empty name, an unregistered one and an all-lowercase one: each fails at the load, before
    // a driver object exists.
    for (const char* name : {"", "No Such Driver", "capture asio"}) {
        shownBoxes.clear();
        // Set again for each name so that the check below shows the failed load did not consume
        // it.
        host.announceRateChange = true;
        EXPECT_EQ(AsioConnectionResult::driverNotLoaded, openAsioConnection(host, name).result) << '"' << name << '"';
        EXPECT_EQ(AsioConnectionState::closed, host.connection.state) << '"' << name << '"';
        EXPECT_EQ(nullptr, host.connection.driver) << '"' << name << '"';
        EXPECT_FALSE(running()) << '"' << name << '"';
        EXPECT_TRUE(shownBoxes.empty()) << '"' << name << '"';
        EXPECT_TRUE(host.announceRateChange) << '"' << name << '"';
        EXPECT_TRUE(loggedLines().empty()) << '"' << name << '"';
    }
}

TEST_F(AsioConnectionTest, NoCatalogLoadsNothing)
{
    delete host.catalog;
    // Set to null after the delete so that TearDown's own delete does nothing. Its closeConnection
    // then also runs without a catalog and has to cope with that.
    host.catalog = nullptr;
    EXPECT_EQ(AsioConnectionResult::driverNotLoaded, openAsioConnection(host, kCaptureAsioName).result);
    EXPECT_EQ(nullptr, host.connection.driver);
    EXPECT_FALSE(running());
}

struct StaticDataCase {
    const char* driverLines;
    AsioConnectionResult expected;
};

TEST_F(AsioConnectionTest, ReadDriverStaticDataNamesTheFailingRead)
{
    using R = AsioConnectionResult;
    // In the last row the driver reports 200000, which is out of range, so the host sets 44100;
    // the driver takes nothing but 48000 and refuses. The row before it reaches the same result
    // through fail_method.
    const StaticDataCase cases[] = {
        {"", R::ok},
        {"fail_method = getChannels\n", R::channelsUnread},
        {"fail_method = getBufferSize\n", R::bufferSizeUnread},
        {"fail_method = getSampleRate\n", R::sampleRateUnread},
        {"sample_rate = 0\nfail_method = setSampleRate\n", R::fallbackRateRefused},
        {"sample_rate = 200000\nrates = 48000\n", R::fallbackRateRefused},
    };
    for (const StaticDataCase& c : cases) {
        closeConnection();
        configure(c.driverLines);
        // Loading and initialising are done by hand here, because readDriverStaticData calls a
        // driver that must already be initialised.
        ASSERT_EQ(AsioConnectionResult::ok, loadConnectionDriver(host, kCaptureAsioName).result);
        ASSERT_EQ(ASE_OK, ASIOInit(&host.connection.driverInfo)) << c.driverLines;
        host.connection.state = AsioConnectionState::initialised;  // as the open would leave it
        EXPECT_EQ(c.expected, readDriverStaticData(host.connection)) << c.driverLines;
    }
}

TEST_F(AsioConnectionTest, PostOutputFollowsTheOutputReadyAnswer)
{
    // Goes back to true at the end, so a value that can be cleared but not set again would be
    // noticed.
    for (bool ready : {true, false, true}) {
        closeConnection();
        configure(ready ? "output_ready = ok\n" : "output_ready = not_present\n");
        // Starts from the opposite of the expected answer, so the check passes only if the open
        // writes the field.
        host.connection.postOutput = !ready;
        openAsioConnection(host, kCaptureAsioName);
        EXPECT_TRUE(running());
        EXPECT_EQ(ready, host.connection.postOutput)
            << "driver answers outputReady with " << (ready ? "ASE_OK" : "ASE_NotPresent");
    }
}

// Plug-ins apply a new rate and block size when resumed, so the open plug-in
// is suspended around them.
TEST_F(AsioConnectionTest, TellsAnOpenPluginTheRateAndBlockSizeAfterStartingWhileSuspended)
{
    configure("rates = 44100 48000 88200\npreferred_buffer = 512\n");
    attachPlugin();
    // On the driver's list, so it is accepted, and unequal to the usual 44100 or 48000, so a
    // default passed to the plug-in would show.
    host.sampleRate = 88200.0f;
    openAsioConnection(host, kCaptureAsioName);
    ASSERT_TRUE(running());
    // Fatal because calls 0 to 3 are indexed below. The order is suspend, rate, block size,
    // resume.
    ASSERT_EQ(4u, plugin.calls.size());
    EXPECT_EQ(effMainsChanged, plugin.calls[0].opcode);
    EXPECT_EQ(0, plugin.calls[0].value);
    EXPECT_EQ(effMainsChanged, plugin.calls[3].opcode);
    EXPECT_EQ(1, plugin.calls[3].value);
    const DispatcherCall& rate = plugin.calls[1];
    EXPECT_EQ(effSetSampleRate, rate.opcode);
    EXPECT_EQ(0, rate.index);
    EXPECT_EQ(0, rate.value);
    EXPECT_EQ(nullptr, rate.ptr);
    // The rate travels in the float argument, whereas effSetBlockSize uses the integer value; the
    // unused arguments have to stay zero or null.
    EXPECT_EQ(88200.0f, rate.opt);
    const DispatcherCall& block = plugin.calls[2];
    EXPECT_EQ(effSetBlockSize, block.opcode);
    EXPECT_EQ(0, block.index);
    EXPECT_EQ(512, block.value);
    EXPECT_EQ(nullptr, block.ptr);
    EXPECT_EQ(0.0f, block.opt);
}

TEST_F(AsioConnectionTest, RegistersTheFourCallbacks)
{
    // With "ask" the driver queries time info and, told yes, calls bufferSwitchTimeInfo. With
    // "never" it does not ask and uses plain bufferSwitch. Two opens are therefore needed to reach
    // both callbacks.
    struct {
        const char* timeInfo;
        const char* firstCallback;
    } cases[] = {{"ask", "bufferSwitchTimeInfo "}, {"never", "bufferSwitch "}};
    for (const auto& c : cases) {
        closeConnection();
        configure(std::string("time_info = ") + c.timeInfo + "\n");
        openAsioConnection(host, kCaptureAsioName);
        ASSERT_TRUE(running());
        if (std::string(c.timeInfo) == "ask") {
            EXPECT_TRUE(loggedLineStarting("asioMessage selector=7 value=0 -> 1")) << "the driver asked for time info";
        }
        // The space at the end of the name keeps "bufferSwitch " from matching a
        // bufferSwitchTimeInfo line.
        EXPECT_TRUE(waitForCallbackLine(c.firstCallback)) << "the driver's thread called " << c.firstCallback;
    }
}

struct OversizeCase {
    const char* what;
    const char* driverLines;
    AsioLong blockSize;  // 0: no size fits, the open fails at the buffers
};

TEST_F(AsioConnectionTest, BlockSizeNeverExceedsThePluginBuffers)
{
    // From 100 in steps of 1000 the largest size within 16384 is 100 + 16 * 1000 = 16100, as 17100
    // is too large. In the last row the minimum of 20000 already exceeds the limit. The rows
    // without a granularity use the default, powers of two.
    const OversizeCase cases[] = {
        {"largest power of two within", "min_buffer = 64\nmax_buffer = 65536\npreferred_buffer = 32768\n", 16384},
        {"largest step within", "min_buffer = 100\nmax_buffer = 65536\npreferred_buffer = 40000\ngranularity = 1000\n",
         16100},
        {"no size within", "min_buffer = 20000\nmax_buffer = 40000\npreferred_buffer = 32768\n", 0},
    };
    attachPlugin();
    for (const OversizeCase& c : cases) {
        closeConnection();
        shownBoxes.clear();
        plugin.calls.clear();
        configure(c.driverLines);
        openAsioConnection(host, kCaptureAsioName);
        EXPECT_TRUE(shownBoxes.empty()) << c.what;
        EXPECT_TRUE(driverLoaded()) << c.what;
        // The open gives up before createBuffers, so the driver stays loaded, no buffers are
        // requested and the plug-in hears nothing.
        if (c.blockSize == 0) {
            EXPECT_EQ(0, loggedCount("createBuffers")) << c.what;
            EXPECT_FALSE(running()) << c.what;
            EXPECT_TRUE(plugin.calls.empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(running()) << c.what;
        // The driver preferred a larger size; the open replaces it with the chosen one, so later
        // readers of preferredSize see the real block size.
        EXPECT_EQ(c.blockSize, host.connection.preferredSize) << c.what;
        EXPECT_TRUE(
            loggedLineStarting("createBuffers numChannels=10 bufferSize=" + std::to_string(c.blockSize) + " -> 0"))
            << c.what;
        // Exactly one message, and fatal because the next line reads its first entry.
        ASSERT_EQ(1u, plugin.callsOf(effSetBlockSize).size()) << c.what;
        EXPECT_EQ(c.blockSize, plugin.callsOf(effSetBlockSize)[0].value) << c.what;
    }
}

// Lumbra.exe started with the stored driver name: it opens the capture
// driver, whose thread plays, and closes it in order when the window closes.
TEST_F(AsioConnectionTest, LumbraOpensTheStoredDriverAtStartUp)
{
    ScopedSettingsKey settings;
    // Stored before the start, since the host reads the name while it starts up.
    ASSERT_TRUE(storeSettingString("Last ASIO", kCaptureAsioName));
    // The host inherits CAPTURE_ASIO_CONFIG, so its driver logs to logPath.
    HostRun run("Lumbra.dll");
    ASSERT_TRUE(run.start()) << run.failure();
    const HWND mainWindow = run.waitUntilShown(kHostTimeoutMs);
    ASSERT_NE(mainWindow, nullptr) << "main window not shown within " << kHostTimeoutMs << " ms";
    // Waiting here makes sure the stream has run before the window closes; otherwise the count
    // checked at the end could still be 0.
    EXPECT_TRUE(waitForCallbackLine("bufferSwitchTimeInfo ")) << "the driver's thread never called the host";
    // quitCleanly reports its failures through fatal assertions of its own; this wrapper ends the
    // test on one, so the log of a host that did not close is not judged.
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());

    std::vector<std::string> expected = openSequence(10);  // 2 inputs, 8 outputs
    expected.insert(expected.end(), {"stop", "disposeBuffers"});
    // Covers the whole session: the exact equality shows that the host opened the driver once, and
    // that it stopped the stream before disposing of the buffers.
    EXPECT_EQ(expected, loggedMethods());
    EXPECT_TRUE(loggedLineStarting("callbacks bufferSwitchTimeInfo count=")) << "the callback thread's count line";
    // The trailing space limits the match to a count of exactly zero.
    EXPECT_FALSE(loggedLineStarting("callbacks bufferSwitchTimeInfo count=0 ")) << "the callback thread ran no block";
}
