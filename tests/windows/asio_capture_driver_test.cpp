// The catalog and the call layer against the real capture driver, registered
// as an installer would and created through CoCreateInstance: every call goes
// through the driver interface's real slots and calling conventions, and the
// driver's call log shows what arrived.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/host_context.h"
#include "audio/asio_calls.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "capture_driver/capture_identity.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/test_support.h"

namespace {

// The main test configures this same number as preferred_buffer, so it is also what the driver is
// expected to report.
constexpr AsioLong kBlockFrames = 128;
// Must agree with block_limit in the main test's configuration. It also sizes the arrays below.
constexpr int kBlockLimit = 40;

// What the driver's thread saw in the test's callbacks; written only there
// until ASIOStop has joined it.
struct CallbackRecord {
    // Counts finished blocks. It is raised with release order after a block's entries are written,
    // so a reader that loads it with acquire order sees those entries.
    std::atomic<int> blocks{0};
    std::atomic<int> plainSwitches{0};
    ASIOError positionResults[kBlockLimit];
    std::uint32_t positions[kBlockLimit];
    ASIOError outputReadyResults[kBlockLimit];
};
// ASIO callbacks carry no user pointer, so they reach the running test's record through this
// global. SetUp points it at the fixture's member and TearDown clears it after the driver has been
// shut down.
CallbackRecord* record = nullptr;

// Runs on the driver's thread and calls back into the ASIO functions from there, as a real host
// does in its buffer switch. Blocks beyond the limit are still counted but not recorded, which
// keeps the index inside the arrays.
void onBlock()
{
    int block = record->blocks.load(std::memory_order_relaxed);
    if (block < kBlockLimit) {
        ASIOSamples position = {};
        ASIOTimeStamp stamp = {};
        record->positionResults[block] = ASIOGetSamplePosition(&position, &stamp);
        record->positions[block] = position.lo;
        record->outputReadyResults[block] = ASIOOutputReady();
    }
    // Stored last: the waiting test takes the new count as proof that this block's results are in
    // place.
    record->blocks.store(block + 1, std::memory_order_release);
}

// Counted separately so that a test can tell which of the two switch callbacks the driver chose.
void countingBufferSwitch(AsioLong, ASIOBool)
{
    record->plainSwitches.fetch_add(1, std::memory_order_relaxed);
    onBlock();
}

ASIOTime* countingTimeInfoSwitch(ASIOTime* params, AsioLong, ASIOBool)
{
    onBlock();
    return params;
}

void ignoreRateChange(ASIOSampleRate) {}

// Answers 1 to the time info question, which makes the driver use bufferSwitchTimeInfo, and 0 to
// every other selector.
AsioLong answerTimeInfoOnly(AsioLong selector, AsioLong, void*, double*)
{
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}

// Comparing only the start lets a log line carry more text after the part a test cares about. A
// line shorter than start never matches.
bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& line : lines)
        if (line.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

int countLinesStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    int count = 0;
    for (const std::string& line : lines)
        if (line.compare(0, start.size(), start) == 0)
            ++count;
    return count;
}

// Uses EXPECT, so a wrong code is reported and the caller still gets a structure to check, zeroed
// apart from what was asked and what the call filled in.
ASIOChannelInfo channelInfo(AsioLong channel, ASIOBool isInput, ASIOError expected)
{
    ASIOChannelInfo info = {};
    info.channel = channel;
    info.isInput = isInput;
    EXPECT_EQ(ASIOGetChannelInfo(&info), expected) << "channel " << channel << " isInput " << isInput;
    return info;
}

using RegisterFunction = HRESULT(STDAPICALLTYPE*)();

// Registers the capture driver for one test and undoes it afterwards. A test first writes the
// configuration, then loads the driver, then calls ASIOInit; the driver reads the file at init, so
// a later change would not reach it.
class CaptureDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A leftover registration would make the catalog list more than one driver and break the
        // count checks in the tests.
        ASSERT_EQ(registeredDriverKeyCount(), 0) << "a registration leaked from an earlier test";
        record = &callbacksSeen;
        library = LoadLibraryA((binFolder() + "CaptureAsio.dll").c_str());
        ASSERT_NE(library, nullptr) << "CaptureAsio.dll beside the test";
        auto registerServer = exportedFunction<RegisterFunction>(library, "DllRegisterServer");
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        // Removes an old log at the same path, whose lines would otherwise be counted as this
        // test's.
        std::remove(logPath.c_str());
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", configPath.c_str());
    }

    void TearDown() override
    {
        // The order matters: the driver is shut down and the catalog lets go of its object while
        // the DLL is still loaded, because releasing the object runs code in that DLL. Only then
        // is the server unregistered and the library freed.
        ASIOExit();
        dropCatalog();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the library may be null
        // here.
        if (library) {
            auto unregisterServer = exportedFunction<RegisterFunction>(library, "DllUnregisterServer");
            if (unregisterServer)
                unregisterServer();
            FreeLibrary(library);
        }
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", nullptr);
        std::remove(configPath.c_str());
        std::remove(logPath.c_str());
        record = nullptr;
    }

    // The configuration the driver reads at init; the call log always on.
    void configure(const std::string& lines)
    {
        // Truncates, so each call replaces the whole configuration. The lines passed in must end
        // with a newline, or call_log would run into the last of them; an empty string is fine.
        std::ofstream file(configPath, std::ios::trunc);
        file << lines << "call_log = " << logPath << "\n";
    }

    // A failing ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void loadCaptureDriver()
    {
        catalog = std::make_unique<AsioDriverCatalog>();
        host->catalog = catalog.get();
        // The one entry is the registration that SetUp made.
        ASSERT_EQ(catalog->driverCount(), 1);
        ASSERT_EQ(loadConnectionDriver(*host, kCaptureAsioName).result, AsioConnectionResult::ok);
        ASSERT_NE(host->connection.driver, nullptr);
    }

    // The host holds a plain pointer to the catalog, so it must be cleared along with it. A second
    // call does nothing more, which lets TearDown repeat what a test has already done.
    void dropCatalog()
    {
        catalog.reset();
        host->catalog = nullptr;
    }

    std::vector<std::string> callLog() { return readLogLines(logPath); }

    std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
    // Declared after host, so it is destroyed first and the earlier host is bound again before
    // this one goes away.
    ScopedHostBinding binding{*host};
    DriverRegistry registry;  // removes "software\asio" again if the test made it
    std::unique_ptr<AsioDriverCatalog> catalog;
    HMODULE library = nullptr;
    CallbackRecord callbacksSeen;
    // The process id in the path keeps test processes running at the same time from sharing a
    // configuration or a log.
    const std::string configPath = processTempPath("catalog_capture") + ".cfg";
    const std::string logPath = processTempPath("catalog_capture") + ".log";
};

TEST_F(CaptureDriverTest, TheInstallersRegistrationIsListedWithItsClsid)
{
    // Listing is all this test needs, so it writes no configuration and loads no driver.
    AsioDriverCatalog drivers;
    ASSERT_EQ(drivers.driverCount(), 1);
    const AsioDriverEntry* entry = drivers.findEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->displayName, kCaptureAsioName);
    EXPECT_EQ(std::memcmp(&entry->clsid, &kCaptureAsioClsid, sizeof entry->clsid), 0);
}

TEST_F(CaptureDriverTest, EveryCallReachesTheDriverAndItsAnswersComeBack)
{
    // The two channel counts differ, and so do the buffer sizes, so swapped output arguments would
    // show. Output 1 overrides the general sample type, which shows that the type is answered per
    // channel.
    configure(
        "inputs = 2\n"
        "outputs = 4\n"
        "input.0.name = Mic L\n"
        "output.1.name = Main R\n"
        "output.1.type = Int16LSB\n"
        "sample_type = Float32LSB\n"
        "rates = 44100, 48000\n"
        "sample_rate = 48000\n"
        "min_buffer = 64\n"
        "max_buffer = 1024\n"
        "preferred_buffer = 128\n"
        "granularity = -1\n"
        "pacing = free\n"
        "block_limit = 40\n");
    ASSERT_NO_FATAL_FAILURE(loadCaptureDriver());

    ASIODriverInfo info = {};
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_STREQ(info.name, "Capture ASIO");
    EXPECT_EQ(info.driverVersion, kCaptureAsioVersion);
    EXPECT_STREQ(info.errorMessage, "No ASIO Driver Error");

    AsioLong inputs = 0, outputs = 0;
    EXPECT_EQ(ASIOGetChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 4);

    AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(minSize, 64);
    EXPECT_EQ(maxSize, 1024);
    EXPECT_EQ(preferred, kBlockFrames);
    EXPECT_EQ(granularity, -1);

    EXPECT_EQ(ASIOCanSampleRate(48000.0), ASE_OK);
    // 96000 is not in the configured rates, and neither is 22050 below; both must come back as
    // ASE_NoClock, which the log shows as -995.
    EXPECT_EQ(ASIOCanSampleRate(96000.0), ASE_NoClock);
    ASIOSampleRate rate = 0.0;
    EXPECT_EQ(ASIOGetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(ASIOSetSampleRate(22050.0), ASE_NoClock);
    EXPECT_EQ(ASIOSetSampleRate(44100.0), ASE_OK);
    // Read again after one refused and one accepted change: only 44100 may have taken effect.
    EXPECT_EQ(ASIOGetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);

    ASIOChannelInfo output1 = channelInfo(1, ASIOFalse, ASE_OK);
    EXPECT_STREQ(output1.name, "Main R");
    EXPECT_EQ(output1.type, ASIOSTInt16LSB);
    EXPECT_EQ(output1.channelGroup, 0);
    // No buffers exist yet. The same channel is asked again after ASIOCreateBuffers and must then
    // be active.
    EXPECT_EQ(output1.isActive, ASIOFalse);
    ASIOChannelInfo input0 = channelInfo(0, ASIOTrue, ASE_OK);
    EXPECT_STREQ(input0.name, "Mic L");
    EXPECT_EQ(input0.type, ASIOSTFloat32LSB);
    // Four outputs are numbered 0 to 3, so 4 is the first number out of range.
    channelInfo(4, ASIOFalse, ASE_InvalidParameter);

    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    EXPECT_EQ(ASIOGetSamplePosition(&position, &stamp), ASE_SPNotAdvancing) << "not started yet";

    // One input and two of the four outputs; both directions count their channels from 0.
    ASIOBufferInfo buffers[3] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    ASIOCallbacks callbacks = {countingBufferSwitch, ignoreRateChange, answerTimeInfoOnly, countingTimeInfoSwitch};
    ASSERT_EQ(ASIOCreateBuffers(buffers, 3, kBlockFrames, &callbacks), ASE_OK);
    // Each channel needs two separate halves, one to be played or recorded while the host works on
    // the other.
    for (const ASIOBufferInfo& buffer : buffers) {
        EXPECT_NE(buffer.buffers[0], nullptr);
        EXPECT_NE(buffer.buffers[1], nullptr);
        EXPECT_NE(buffer.buffers[0], buffer.buffers[1]);
    }
    EXPECT_EQ(channelInfo(1, ASIOFalse, ASE_OK).isActive, ASIOTrue);

    AsioLong inputLatency = 0, outputLatency = 0;
    EXPECT_EQ(ASIOGetLatencies(&inputLatency, &outputLatency), ASE_OK);
    EXPECT_EQ(inputLatency, kBlockFrames);
    EXPECT_EQ(outputLatency, kBlockFrames);
    EXPECT_EQ(ASIOOutputReady(), ASE_OK);

    ASSERT_EQ(ASIOStart(), ASE_OK);
    // The driver stops calling back after its block limit; the wait is bounded
    // only so that a broken driver cannot hang the run.
    waitUntil([&] { return callbacksSeen.blocks.load(std::memory_order_acquire) >= kBlockLimit; }, 10000);
    // The driver's thread has ended when this returns, so the arrays can be read below without
    // further synchronisation.
    EXPECT_EQ(ASIOStop(), ASE_OK);
    // Must be an ASSERT: with fewer blocks, the loop below would read entries that were never
    // written.
    ASSERT_EQ(callbacksSeen.blocks.load(), kBlockLimit);
    EXPECT_EQ(callbacksSeen.plainSwitches.load(), 0) << "the time-info answer chose bufferSwitchTimeInfo";
    for (int block = 0; block < kBlockLimit; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        EXPECT_EQ(callbacksSeen.positionResults[block], ASE_OK);
        // The position advances by one block per callback, starting from zero: block 1 is at 128
        // and block 39 at 39 * 128 = 4992.
        EXPECT_EQ(callbacksSeen.positions[block], static_cast<std::uint32_t>(block * kBlockFrames));
        EXPECT_EQ(callbacksSeen.outputReadyResults[block], ASE_OK);
    }

    EXPECT_EQ(ASIODisposeBuffers(), ASE_OK);
    EXPECT_EQ(ASIODisposeBuffers(), ASE_InvalidMode) << "nothing left to dispose";
    EXPECT_EQ(ASIOControlPanel(), ASE_OK);
    EXPECT_EQ(ASIOExit(), ASE_OK);
    // ASIOExit also detaches the driver from the host's connection, not only from the driver's
    // side.
    EXPECT_EQ(host->connection.driver, nullptr);

    // The arguments as the driver received them, floating point included.
    std::vector<std::string> log = callLog();
    // Most lines end in 0 for ASE_OK, but init answers with a boolean, so its success is 1.
    for (const char* line :
         {"init sysHandle=0x00000000 -> 1", "canSampleRate sampleRate=48000 -> 0",
          "canSampleRate sampleRate=96000 -> -995", "setSampleRate sampleRate=22050 -> -995",
          "setSampleRate sampleRate=44100 -> 0", "getChannelInfo channel=1 isInput=0 -> 0",
          "getChannelInfo channel=0 isInput=1 -> 0", "createBuffers numChannels=3 bufferSize=128 -> 0", "start -> 0",
          "stop -> 0", "controlPanel -> 0", "Release -> 0"})
        EXPECT_TRUE(hasLineStartingWith(log, line)) << "call log lacks \"" << line << "\"";
    // A second release would mean that both the connection and the catalog had let go of the same
    // reference.
    EXPECT_EQ(countLinesStartingWith(log, "Release"), 1);
}

TEST_F(CaptureDriverTest, OutputReadyAnswersWhatTheDriverSupports)
{
    configure("output_ready = not_present\n");
    ASSERT_NO_FATAL_FAILURE(loadCaptureDriver());
    ASIODriverInfo info = {};
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_EQ(ASIOOutputReady(), ASE_NotPresent);
    // -1000 is ASE_NotPresent as the driver returned it, so the answer checked above was not made
    // up on the host's side.
    EXPECT_TRUE(hasLineStartingWith(callLog(), "outputReady -> -1000"));
}

TEST_F(CaptureDriverTest, AFailedInitReportsTheDriversTextAndLeavesTheObjectWithItsEntry)
{
    configure("fail_method = init\ninit_error = Capture ASIO: no device\n");
    ASSERT_NO_FATAL_FAILURE(loadCaptureDriver());
    // Kept now because the failed ASIOInit clears connection.driver; it is compared with the
    // catalog's entry afterwards.
    IASIO* object = host->connection.driver;
    ASIODriverInfo info = {};
    // A value other than zero, so that the 0 expected below proves ASIOInit wrote the field.
    info.driverVersion = 5;

    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_STREQ(info.name, "No ASIO Driver");
    EXPECT_EQ(info.driverVersion, 0);
    EXPECT_STREQ(info.errorMessage, "Capture ASIO: no device");
    EXPECT_EQ(host->connection.driver, nullptr);
    // The failed init takes the driver from the connection but does not release it; the catalog
    // entry still holds the object.
    EXPECT_EQ(catalog->findEntry(0)->driver, object);
    EXPECT_EQ(countLinesStartingWith(callLog(), "Release"), 0);

    // Now the catalog gives the object up: the number of Release lines goes from 0 to 1, and the
    // count returned is 0, so no reference is left.
    catalog->unloadCurrentDriver();
    EXPECT_EQ(catalog->findEntry(0)->driver, nullptr);
    std::vector<std::string> log = callLog();
    EXPECT_EQ(countLinesStartingWith(log, "Release"), 1);
    EXPECT_TRUE(hasLineStartingWith(log, "Release -> 0"));
}

TEST_F(CaptureDriverTest, DestroyingTheCatalogReleasesTheDriverOnce)
{
    configure("");
    ASSERT_NO_FATAL_FAILURE(loadCaptureDriver());
    ASIODriverInfo info = {};
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    // Clears the pointer without releasing anything, so the release seen in the log can only come
    // from the catalog. It also keeps ASIOExit in TearDown from reaching an object that is already
    // gone.
    host->connection.driver = nullptr;  // shut-down has called ASIOExit before in the host
    dropCatalog();
    std::vector<std::string> log = callLog();
    EXPECT_EQ(countLinesStartingWith(log, "Release"), 1);
    EXPECT_TRUE(hasLineStartingWith(log, "Release -> 0")) << "the object was freed";
}

// A driver's own failure code comes back unchanged through each function.
struct FailingCall {
    // Goes into the configuration as fail_method, so it must be spelled the way the driver names
    // the method.
    const char* method;
    ASIOError (*call)();
};

// The lambdas capture nothing, so they convert to plain function pointers. Each makes one call
// with just enough arguments to reach the driver.
const FailingCall failingCalls[] = {
    {"getChannels",
     [] {
         // Left unset on purpose: the call is made to fail, and only its return code is looked at.
         AsioLong inputs, outputs;
         return ASIOGetChannels(&inputs, &outputs);
     }},
    {"getBufferSize",
     [] {
         AsioLong minSize, maxSize, preferred, granularity;
         return ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity);
     }},
    {"getSampleRate",
     [] {
         ASIOSampleRate rate;
         return ASIOGetSampleRate(&rate);
     }},
    {"setSampleRate", [] { return ASIOSetSampleRate(48000.0); }},
    {"canSampleRate", [] { return ASIOCanSampleRate(48000.0); }},
    {"getChannelInfo",
     [] {
         ASIOChannelInfo info = {};
         return ASIOGetChannelInfo(&info);
     }},
    {"getLatencies",
     [] {
         AsioLong input, output;
         return ASIOGetLatencies(&input, &output);
     }},
    {"createBuffers",
     [] {
         // Static, so the callback table outlives this lambda in case the driver keeps a pointer
         // to it.
         static ASIOCallbacks callbacks = {countingBufferSwitch, ignoreRateChange, answerTimeInfoOnly,
                                           countingTimeInfoSwitch};
         ASIOBufferInfo buffers[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
         return ASIOCreateBuffers(buffers, 2, kBlockFrames, &callbacks);
     }},
    {"start", [] { return ASIOStart(); }},
};

TEST_F(CaptureDriverTest, EachFunctionReturnsTheDriversOwnFailureCode)
{
    // Every row goes through a full load and unload, because the driver reads which method should
    // fail only at init.
    for (const FailingCall& row : failingCalls) {
        SCOPED_TRACE(row.method);
        // -12345 is not one of the ASIO error codes, so it can only have come from the driver's
        // configuration.
        configure(std::string("fail_method = ") + row.method + "\nfail_code = -12345\n");
        ASSERT_NO_FATAL_FAILURE(loadCaptureDriver());
        ASIODriverInfo info = {};
        ASSERT_EQ(ASIOInit(&info), ASE_OK);
        // getLatencies and start are called here with no buffers created; the configured code is
        // expected all the same.
        EXPECT_EQ(row.call(), -12345);
        // Result ignored: most rows have no buffers to dispose.
        ASIODisposeBuffers();
        ASIOExit();
        // The next row's loadCaptureDriver builds a fresh catalog, and with it a new driver object
        // that reads the new file.
        dropCatalog();
    }
}

}  // namespace
