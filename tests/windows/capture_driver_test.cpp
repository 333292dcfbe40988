// The capture ASIO driver under Wine: registration, its default answers, the
// configuration, failure injection, the callback thread, the capture file and
// the call log.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_driver/capture_file.h"
#include "capture_driver/capture_identity.h"
#include "interfaces/asio.h"
#include "tests/support/demo_log.h"
#include "tests/support/test_support.h"

namespace {

// Exercises an ASIO driver DLL inside the test process, through its exported functions and the
// IASIO interface, and checks the return values, the captured bytes and the call log. A test puts
// settings in a temporary file named by an environment variable, creates and initialises a driver
// while that file exists, then makes buffers and starts the stream. From there the driver's thread
// calls the host callbacks, which record into the TestHost behind the global host pointer. The
// test thread polls its atomic counters, stops the stream and compares. The fixture sets and
// clears that pointer, so a stream has to end within its own test.
constexpr const char* kConfigVariable = "CAPTURE_ASIO_CONFIG";

std::string driverPath() { return binFolder() + "CaptureAsio.dll"; }

HMODULE driverModule()
{
    // The static local loads the DLL on the first call and nothing here frees it, so function
    // pointers and driver objects stay valid for the whole run. A failed load is kept as null too
    // and is not retried; SetUp turns that into a test failure.
    static HMODULE module = LoadLibraryA(driverPath().c_str());
    return module;
}

template <typename Function>
Function driverExport(const char* name)
{
    return exportedFunction<Function>(driverModule(), name);
}

// A COM object owns itself through its reference count, so the smart pointer gives back its one
// reference instead of deleting the object. Resetting a DriverPtr is therefore the last Release,
// unless a test took a further reference.
struct ReleaseDriver {
    void operator()(IASIO* driver) const { driver->Release(); }
};
using DriverPtr = std::unique_ptr<IASIO, ReleaseDriver>;

// Straight from the DLL's class factory, so no registration is needed.
DriverPtr createDriver()
{
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto getClassObject = driverExport<GetClassObject>("DllGetClassObject");
    if (getClassObject == nullptr)
        return nullptr;
    IClassFactory* factory = nullptr;
    // The identity constant has the project's own GUID type, so this cast relies on that type
    // having the same layout as the Windows CLSID.
    const CLSID& clsid = reinterpret_cast<const CLSID&>(kCaptureAsioClsid);
    if (getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    void* object = nullptr;
    // ASIO has no interface ID of its own: a driver's CLSID doubles as the IID, which is why clsid
    // is passed here. The result is not looked at; object starts as null, and a null object gives
    // an empty DriverPtr that callers test for.
    factory->CreateInstance(nullptr, clsid, &object);
    // The driver object holds its own reference, so the factory can go as soon as the object
    // exists.
    factory->Release();
    return DriverPtr(static_cast<IASIO*>(object));
}

// A file under the temp folder, deleted with the object.
class TempFile {
public:
    TempFile()
    {
        char path[MAX_PATH] = {};
        // With 0 as the unique number, Windows picks a free name and also creates an empty file
        // under it. A test that needs the file to be absent, as for a trigger or a mark, must
        // delete it first.
        GetTempFileNameA(tempFolder().c_str(), "cap", 0, path);
        path_ = path;
    }
    ~TempFile() { DeleteFileA(path_.c_str()); }
    // A copy would delete the same file a second time, or while the other object still uses it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // Replaces the earlier content. Binary mode keeps each newline a single byte, and the
    // temporary stream closes at the end of the statement, so the text is on disk before the
    // caller goes on.
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

    std::vector<std::string> lines() const { return readLogLines(path_); }

private:
    std::string path_;
};

// Points CAPTURE_ASIO_CONFIG at a file with `text` for the object's life.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& text)
    {
        file_.write(text);
        // The variable belongs to the process, which the DLL shares, so the driver sees it without
        // being told. It is set after the file is written, so it does not name a half-made
        // configuration.
        SetEnvironmentVariableA(kConfigVariable, file_.path().c_str());
    }
    // Clears the variable instead of restoring an earlier value, so two of these objects must not
    // overlap. The body runs before file_ is destroyed, so the variable is gone before the file
    // is.
    ~ConfigFile() { SetEnvironmentVariableA(kConfigVariable, nullptr); }

private:
    TempFile file_;
};

// Gives back null both when the object cannot be created and when init refuses, so callers need
// one check. A test that wants to see a refused init has to use createDriver, because here the
// object is released.
DriverPtr initialisedDriver()
{
    DriverPtr driver = createDriver();
    if (driver && driver->init(nullptr) != ASIOTrue)
        driver.reset();
    return driver;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// --- The host side of a stream: records what the driver's thread hands it. ---

constexpr int kMaxBlocks = 64;

// Shared between two threads: the driver's thread fills it in the callbacks while the test thread
// reads it. The counters are atomic; the per-block arrays are plain and rely on blocks being
// raised after a block's entries are written. The settings at the top are to be filled in before
// the stream starts.
struct TestHost {
    IASIO* driver = nullptr;
    ASIOBufferInfo* infos = nullptr;
    int infoCount = 0;
    AsioLong frames = 0;
    // Indexed by output channel number, like writeChannel, not by position in infos. With eight
    // entries, it allows for output channels 0 to 7.
    std::uint32_t bytesPerSample[8] = {};
    bool writeChannel[8] = {};       // output channels the host writes
    int writtenBlocks = kMaxBlocks;  // in its first blocks only
    AsioLong timeInfoAnswer = 1;     // answer to kAsioSupportsTimeInfo
    std::atomic<int> timeInfoQuestions{0};
    std::atomic<int> blocks{0};
    int indices[kMaxBlocks] = {};
    bool viaTimeInfo[kMaxBlocks] = {};
    std::uint64_t positions[kMaxBlocks] = {};
    std::uint64_t timeInfoPositions[kMaxBlocks] = {};
    std::uint32_t timeInfoFlags[kMaxBlocks] = {};
    // What the driver asked of the host, other than the time info question.
    DWORD mainThread = GetCurrentThreadId();
    // Selectors outside 0 to 15 are not counted, though they still update the other request
    // fields.
    std::atomic<int> requests[16] = {};  // by selector
    std::atomic<AsioLong> requestValue{-1};
    std::atomic<int> rateReports{0};
    std::atomic<double> reportedRate{0.0};
    std::atomic<int> blocksAtRequest{-1};
    std::atomic<bool> requestOnMainThread{false};

    // For tests that run several streams against one TestHost. Settings such as writeChannel, the
    // time info answer and the per-block arrays are left alone, so entries beyond the new block
    // count may be from an earlier stream.
    void forgetRequests()
    {
        blocks = 0;
        for (std::atomic<int>& count : requests) count = 0;
        requestValue = -1;
        rateReports = 0;
        reportedRate = 0.0;
        blocksAtRequest = -1;
        requestOnMainThread = false;
    }
};

// ASIO callbacks are plain functions with no context argument, so they find the record of the
// running test through this pointer.
TestHost* host = nullptr;

std::uint8_t patternByte(int block, int channel, std::size_t i)
{
    // Makes a byte that depends on block, channel and offset, so a swapped channel or a stale
    // block shows up in a comparison. The sum wraps at 256: block 1, channel 2, byte 3 gives 31 +
    // 14 + 3 = 48, and block 5, channel 2, byte 100 gives 269, stored as 13.
    return std::uint8_t(block * 31 + channel * 7 + int(i));
}

// ASIO splits a 64-bit count into two 32-bit halves. The high half is widened before the shift, or
// its bits would be lost: hi 1 and lo 5 give 4294967301.
std::uint64_t joinWords(const ASIOSamples& words) { return std::uint64_t(words.hi) << 32 | words.lo; }

// Both buffer switch callbacks end up here; a null time marks the one without time info. It
// records how the block arrived, asks the driver for its position and then writes the pattern into
// the chosen outputs.
void hostBlock(AsioLong index, const ASIOTime* time)
{
    int block = host->blocks;
    // Returns before counting, so blocks stops at 64 however long a stream runs. A test cannot
    // wait for more blocks than that.
    if (block >= kMaxBlocks)
        return;
    host->indices[block] = index;
    host->viaTimeInfo[block] = time != nullptr;
    if (time != nullptr) {
        host->timeInfoPositions[block] = joinWords(time->timeInfo.samplePosition);
        host->timeInfoFlags[block] = time->timeInfo.flags;
    }
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    // The driver is called back from inside its own callback, on its own thread. Tests that leave
    // host->driver null skip this, and their positions stay 0.
    if (host->driver != nullptr && host->driver->getSamplePosition(&position, &stamp) == ASE_OK)
        host->positions[block] = joinWords(position);
    for (int i = 0; i < host->infoCount; ++i) {
        const ASIOBufferInfo& info = host->infos[i];
        // Once block reaches writtenBlocks the host leaves its outputs alone, so what the capture
        // then shows is what the driver itself left in the buffers.
        if (info.isInput || !host->writeChannel[info.channelNum] || block >= host->writtenBlocks)
            continue;
        auto* bytes = static_cast<std::uint8_t*>(info.buffers[index]);
        // The buffer length is frames times the sample size of that channel: 64 frames of 4 bytes
        // make 256 bytes, 64 of 2 bytes make 128.
        for (std::size_t k = 0; k < std::size_t(host->frames) * host->bytesPerSample[info.channelNum]; ++k)
            bytes[k] = patternByte(block, info.channelNum, k);
    }
    // Has to stay last: a test that sees the new count reads this block's entries without further
    // locking.
    host->blocks = block + 1;
}

void hostBufferSwitch(AsioLong index, ASIOBool) { hostBlock(index, nullptr); }

ASIOTime* hostBufferSwitchTimeInfo(ASIOTime* time, AsioLong index, ASIOBool)
{
    hostBlock(index, time);
    // The recorded data was copied in hostBlock, so nothing is handed back to the driver through
    // the return value.
    return nullptr;
}

// Keeps the block count at the first request since the last reset, while the thread flag follows
// the latest one.
void noteRequest()
{
    int unset = -1;
    // The exchange succeeds only while the field still holds -1, so later requests of a burst do
    // not overwrite the first count. The expected value is a local because a failed exchange
    // writes the current value into it.
    host->blocksAtRequest.compare_exchange_strong(unset, host->blocks.load());
    host->requestOnMainThread = GetCurrentThreadId() == host->mainThread;
}

void hostSampleRateDidChange(ASIOSampleRate rate)
{
    // Comes before the counters below so that a test which waits for a count already finds the
    // block number and the thread filled in. hostAsioMessage keeps the same order.
    noteRequest();
    host->reportedRate = rate;
    ++host->rateReports;
}

AsioLong hostAsioMessage(AsioLong selector, AsioLong value, void*, double*)
{
    // Answered apart from the rest and without noteRequest, since the driver asks this while
    // setting up and it would otherwise take the place of the first real request in
    // blocksAtRequest.
    if (selector == kAsioSupportsTimeInfo) {
        ++host->timeInfoQuestions;
        return host->timeInfoAnswer;
    }
    noteRequest();
    if (selector >= 0 && selector < 16)
        ++host->requests[selector];
    host->requestValue = value;
    // Every other selector is answered with 1, including ones this host does not know.
    return 1;
}

ASIOCallbacks hostCallbacks = {hostBufferSwitch, hostSampleRateDidChange, hostAsioMessage, hostBufferSwitchTimeInfo};

// A liveness guard only: the blocks come as fast as the driver is configured.
bool waitForBlocks(int count)
{
    return waitUntil([count] { return host->blocks >= count; }, 20000);
}

// Output buffer infos for channels 0 .. count-1, after `inputs` input infos.
std::vector<ASIOBufferInfo> bufferInfos(int inputs, int outputs)
{
    // The buffer pointers start as null and createBuffers is expected to fill them. Inputs come
    // first, so bufferInfos(2, 8) gives ten entries with output 0 at position 2.
    std::vector<ASIOBufferInfo> infos;
    for (int i = 0; i < inputs; ++i) infos.push_back({ASIOTrue, i, {nullptr, nullptr}});
    for (int i = 0; i < outputs; ++i) infos.push_back({ASIOFalse, i, {nullptr, nullptr}});
    return infos;
}

// GoogleTest builds a new fixture for each test, so host_ starts from its initial values. Tests
// that loop over several streams have to reset the counters themselves.
class CaptureDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value inherited from the environment would change the defaults that several tests
        // compare against.
        SetEnvironmentVariableA(kConfigVariable, nullptr);
        ASSERT_NE(driverModule(), nullptr) << "cannot load " << driverPath();
        // Set after the assertion above: if the DLL does not load, SetUp returns early and the
        // test body is not run.
        host = &host_;
    }
    void TearDown() override { host = nullptr; }

    TestHost host_;
};

// --- Registration ---

std::string readString(HKEY root, const std::string& keyPath, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[512] = {};
    // Registry strings need not be stored with a terminator. Leaving out the last byte of the
    // zeroed buffer means data ends in a zero whatever was stored.
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return "<no value>";
    return type == REG_SZ ? std::string(data) : "<not REG_SZ>";
}

bool keyExists(HKEY root, const std::string& keyPath)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Writes to the real registry of the machine or Wine prefix, so it needs the rights for that and
// cleans up after itself. Registration is checked twice: by reading the entries, and by letting
// COM create the driver through them.
TEST_F(CaptureDriverTest, RegistrationWritesTheInstallerEntriesAndUnregistrationRemovesThem)
{
    using Entry = HRESULT(WINAPI*)();
    auto registerServer = driverExport<Entry>("DllRegisterServer");
    auto unregisterServer = driverExport<Entry>("DllUnregisterServer");
    auto canUnloadNow = driverExport<Entry>("DllCanUnloadNow");
    ASSERT_TRUE(registerServer && unregisterServer && canUnloadNow);
    const std::string driverKey = "software\\asio\\Capture ASIO";
    const std::string clsidKey = std::string("CLSID\\") + kCaptureAsioClsidText;
    // Remembered before registering, so that the last step removes the shared parent key only if
    // this test brought it into being.
    const bool asioKeyExisted = keyExists(HKEY_LOCAL_MACHINE, "software\\asio");

    ASSERT_EQ(registerServer(), S_OK);
    struct Value {
        HKEY root;
        std::string key;
        const char* name;
        std::string expected;
    };
    const Value values[] = {
        {HKEY_LOCAL_MACHINE, driverKey, "clsid", kCaptureAsioClsidText},
        {HKEY_LOCAL_MACHINE, driverKey, "description", "Capture ASIO"},
        {HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", nullptr, driverPath()},
        {HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
    };
    for (const Value& value : values) {
        std::string actual = readString(value.root, value.key, value.name);
        // Paths and GUID texts mean the same in either letter case, so the comparison ignores
        // case. The -1 lengths tell Windows that both strings are zero-terminated.
        EXPECT_EQ(
            CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, actual.c_str(), -1, value.expected.c_str(), -1),
            CSTR_EQUAL)
            << value.key << " " << (value.name ? value.name : "(default)") << ": expected " << value.expected
            << ", got " << actual;
    }

    // Created the way the host creates it: through the registration, asking for the CLSID as interface.
    CoInitialize(nullptr);
    const CLSID& clsid = reinterpret_cast<const CLSID&>(kCaptureAsioClsid);
    IASIO* driver = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&driver)), S_OK);
    if (driver != nullptr) {
        EXPECT_EQ(driver->init(nullptr), ASIOTrue);
        char name[32] = {};
        driver->getDriverName(name);
        EXPECT_STREQ(name, "Capture ASIO");
        // The DLL has to refuse unloading while an object lives, or COM could remove the code that
        // the object still runs. After the Release below, the answer has to change to S_OK.
        EXPECT_EQ(canUnloadNow(), S_FALSE) << "a driver object is alive";
        driver->Release();
    }
    EXPECT_EQ(canUnloadNow(), S_OK) << "every object released";
    CoUninitialize();

    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, driverKey));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey));
    // The second call finds no entries and must still report success, so an uninstall can be
    // repeated.
    EXPECT_EQ(unregisterServer(), S_OK) << "unregistering what is gone";
    if (!asioKeyExisted)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\asio");
}

TEST_F(CaptureDriverTest, AnswersForIUnknownAndItsOwnClsidOnly)
{
    DriverPtr driver = createDriver();
    ASSERT_TRUE(driver);
    struct Case {
        const char* name;
        AsioGuid iid;
        AsioLong expected;
    };
    const Case cases[] = {
        {"IUnknown", {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, S_OK},
        {"own CLSID", kCaptureAsioClsid, S_OK},
        {"IClassFactory", {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts as a pointer that is neither null nor the driver, so both outcomes need a real
        // write: success must store the driver's own address, and refusal must store null, as COM
        // requires.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(driver->QueryInterface(c.iid, &object), c.expected) << c.name;
        EXPECT_EQ(object, c.expected == S_OK ? static_cast<void*>(driver.get()) : nullptr) << c.name;
        // A successful QueryInterface adds a reference. Without this Release the object would
        // outlive its DriverPtr.
        if (c.expected == S_OK)
            driver->Release();
    }
}

// --- Default configuration ---

TEST_F(CaptureDriverTest, DefaultsDescribeATwoInEightOutInterface)
{
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "Capture ASIO");
    EXPECT_EQ(driver->getDriverVersion(), 1);

    AsioLong inputs = -1, outputs = -1;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 8);
    AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(minSize, 64);
    EXPECT_EQ(maxSize, 2048);
    EXPECT_EQ(preferred, 256);
    // In ASIO a granularity of -1 means that sizes go in powers of two, here 64, 128, 256 and so
    // on up to 2048.
    EXPECT_EQ(granularity, -1);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    AsioLong inputLatency = 0, outputLatency = 0;
    EXPECT_EQ(driver->getLatencies(&inputLatency, &outputLatency), ASE_OK);
    EXPECT_EQ(inputLatency, 256);
    EXPECT_EQ(outputLatency, 256);
    EXPECT_EQ(driver->outputReady(), ASE_OK);
    ASIOClockSource clocks[4] = {};
    // Goes in as the room in the array and comes back as the number of sources filled in, so 4
    // becomes 1.
    AsioLong clockCount = 4;
    EXPECT_EQ(driver->getClockSources(clocks, &clockCount), ASE_OK);
    EXPECT_EQ(clockCount, 1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_EQ(driver->future(1, nullptr), ASE_InvalidParameter);
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing) << "not started";
}

TEST_F(CaptureDriverTest, DefaultChannelInfos)
{
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    struct Case {
        ASIOBool isInput;
        AsioLong channel;
        ASIOError expected;
        const char* name;
    };
    const Case cases[] = {
        {ASIOTrue, 0, ASE_OK, "In 1"},
        {ASIOTrue, 1, ASE_OK, "In 2"},
        {ASIOFalse, 0, ASE_OK, "Out 1"},
        {ASIOFalse, 1, ASE_OK, "Out 2"},
        {ASIOFalse, 2, ASE_OK, "Out 3"},
        {ASIOFalse, 3, ASE_OK, "Out 4"},
        {ASIOFalse, 4, ASE_OK, "Out 5"},
        {ASIOFalse, 5, ASE_OK, "Out 6"},
        {ASIOFalse, 6, ASE_OK, "Out 7"},
        {ASIOFalse, 7, ASE_OK, "Out 8"},
        {ASIOTrue, 2, ASE_InvalidParameter, "?"},
        {ASIOFalse, 8, ASE_InvalidParameter, "?"},
        {ASIOFalse, -1, ASE_InvalidParameter, "?"},
    };
    for (const Case& c : cases) {
        ASIOChannelInfo info = {};
        info.channel = c.channel;
        info.isInput = c.isInput;
        // This value and the name below are ones the driver would not give. They prove that a
        // success overwrites them and that a refusal leaves the caller's name as it was.
        info.channelGroup = -7;
        std::strcpy(info.name, "?");
        EXPECT_EQ(driver->getChannelInfo(&info), c.expected) << "channel " << c.channel << " input " << c.isInput;
        EXPECT_STREQ(info.name, c.name) << "channel " << c.channel << " input " << c.isInput;
        if (c.expected == ASE_OK) {
            EXPECT_EQ(info.type, ASIOSTInt32LSB) << c.name;
            EXPECT_EQ(info.channelGroup, 0) << c.name;
            EXPECT_EQ(info.isActive, ASIOFalse) << c.name << ": no buffers yet";
        }
    }
}

TEST_F(CaptureDriverTest, DefaultSampleRates)
{
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    struct Case {
        double rate;
        ASIOError expected;  // of canSampleRate and setSampleRate
        double current;      // getSampleRate afterwards
    };
    // The rows depend on their order, since all use one driver. A refused rate must leave the last
    // accepted one in place, so the rows for 22050, 192000 and 0 expect the 96000 set just before
    // them.
    const Case cases[] = {
        {48000.0, ASE_OK, 48000.0},      {88200.0, ASE_OK, 88200.0},       {96000.0, ASE_OK, 96000.0},
        {22050.0, ASE_NoClock, 96000.0}, {192000.0, ASE_NoClock, 96000.0}, {0.0, ASE_NoClock, 96000.0},
        {44100.0, ASE_OK, 44100.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driver->canSampleRate(c.rate), c.expected) << c.rate;
        EXPECT_EQ(driver->setSampleRate(c.rate), c.expected) << c.rate;
        ASIOSampleRate current = 0;
        EXPECT_EQ(driver->getSampleRate(&current), ASE_OK);
        EXPECT_EQ(current, c.current) << "after setSampleRate(" << c.rate << ")";
    }
}

// --- Buffer sizes, by granularity ---

TEST_F(CaptureDriverTest, CreateBuffersAcceptsSizesOnTheGranularityGrid)
{
    struct Case {
        const char* config;
        AsioLong size;
        ASIOError expected;
    };
    // Empty text means the defaults, where 100 is in range but no power of two. With a step of 32
    // from 64, 96 is on the grid (64 + 32) and 100 is not. A granularity of 0 lets 100 through
    // again.
    const Case cases[] = {
        {"", 64, ASE_OK},
        {"", 256, ASE_OK},
        {"", 2048, ASE_OK},
        {"", 32, ASE_InvalidMode},
        {"", 4096, ASE_InvalidMode},
        {"", 100, ASE_InvalidMode},
        {"", 0, ASE_InvalidMode},
        {"", -64, ASE_InvalidMode},
        {"min_buffer = 64\nmax_buffer = 512\ngranularity = 32", 96, ASE_OK},
        {"min_buffer = 64\nmax_buffer = 512\ngranularity = 32", 100, ASE_InvalidMode},
        {"min_buffer = 64\nmax_buffer = 512\ngranularity = 0", 100, ASE_OK},
        {"max_buffer = 32768\npreferred_buffer = 32768", 32768, ASE_OK},
    };
    for (const Case& c : cases) {
        ConfigFile config(c.config);
        DriverPtr driver = initialisedDriver();
        ASSERT_TRUE(driver);
        std::vector<ASIOBufferInfo> infos = bufferInfos(0, 2);
        EXPECT_EQ(driver->createBuffers(infos.data(), 2, c.size, &hostCallbacks), c.expected)
            << "size " << c.size << " with config '" << c.config << "'";
        if (c.expected == ASE_OK) {
            // ASIO double-buffers: each channel needs two separate halves, which are used in turn,
            // so four pointers are checked for two channels.
            EXPECT_TRUE(infos[0].buffers[0] && infos[0].buffers[1] && infos[1].buffers[0] && infos[1].buffers[1]);
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        }
    }
}

TEST_F(CaptureDriverTest, CreateBuffersRefusesChannelsItDoesNotHave)
{
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    struct Case {
        const char* name;
        std::vector<ASIOBufferInfo> infos;
    };
    const Case cases[] = {
        {"output 8 of 8", {{ASIOFalse, 8, {}}}},
        {"input 2 of 2", {{ASIOTrue, 2, {}}}},
        {"negative channel", {{ASIOFalse, -1, {}}}},
        {"output 0 twice", {{ASIOFalse, 0, {}}, {ASIOFalse, 0, {}}}},
    };
    for (const Case& c : cases) {
        // createBuffers takes a pointer it may write through, so each case works on its own copy
        // of the constant table.
        std::vector<ASIOBufferInfo> infos = c.infos;
        EXPECT_EQ(driver->createBuffers(infos.data(), AsioLong(infos.size()), 256, &hostCallbacks),
                  ASE_InvalidParameter)
            << c.name;
    }
    std::vector<ASIOBufferInfo> infos = bufferInfos(0, 1);
    // The count says 11 while the vector holds one entry, and the driver has 2 + 8 = 10 channels.
    // The driver must refuse on the count alone, before it reads entries that are not there.
    EXPECT_EQ(driver->createBuffers(infos.data(), 11, 256, &hostCallbacks), ASE_InvalidParameter)
        << "more channels than the driver has";
    EXPECT_EQ(driver->createBuffers(infos.data(), 1, 256, nullptr), ASE_InvalidParameter) << "no callbacks";
}

// --- Life cycle ---

TEST_F(CaptureDriverTest, StopAndDisposeAreSafeInAnyState)
{
    // One block per 256 seconds: a stop that waited for the block would hang here.
    ConfigFile config("rates = 1\nsample_rate = 1");
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    host_.driver = driver.get();

    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
    // Unlike stop, which succeeds with nothing to stop, disposing without buffers is reported as
    // an invalid mode.
    EXPECT_EQ(driver->disposeBuffers(), ASE_InvalidMode) << "nothing to dispose";
    EXPECT_EQ(driver->disposeBuffers(), ASE_InvalidMode);
    EXPECT_EQ(driver->start(), ASE_InvalidMode) << "no buffers";

    std::vector<ASIOBufferInfo> infos = bufferInfos(2, 8);
    ASSERT_EQ(driver->createBuffers(infos.data(), 10, 256, &hostCallbacks), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK) << "created, never started";
    EXPECT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK) << "already running";
    EXPECT_EQ(driver->createBuffers(infos.data(), 10, 256, &hostCallbacks), ASE_InvalidMode) << "while running";
    // No stop comes before this call, so disposing must end the callbacks itself before it lets go
    // of the buffers they use.
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK) << "stops, then disposes";
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_InvalidMode);

    ASSERT_EQ(driver->createBuffers(infos.data(), 10, 256, &hostCallbacks), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK);
    driver.reset();  // the last Release stops and frees a running stream
    // Two streams ran, and at this rate neither has time for a second block, so two is the upper
    // bound.
    EXPECT_LE(host_.blocks, 2);
}

// --- Configuration ---

TEST_F(CaptureDriverTest, ConfigValuesAreTakenClampedOrIgnored)
{
    struct Case {
        const char* config;
        AsioLong inputs, outputs, minSize, maxSize, preferred, granularity;
        double rate;
    };
    // Numbers out of range go to the nearest limit: -5 inputs become 0, 1000 outputs become 64, a
    // granularity of -7 becomes -1. Text that is not wholly a number, such as 3x, leaves the
    // default of 8 outputs. The rate is not clamped: 0 and negative values are kept, while nan and
    // inf are ignored.
    const Case cases[] = {
        {"inputs = 0\noutputs = 64\nsample_rate = 48000", 0, 64, 64, 2048, 256, -1, 48000.0},
        {"inputs = -5\noutputs = 1000", 0, 64, 64, 2048, 256, -1, 44100.0},
        {"inputs = many\noutputs = 3x\nsample_rate = fast", 2, 8, 64, 2048, 256, -1, 44100.0},
        {"min_buffer = -3\nmax_buffer = 99999999\npreferred_buffer = 0\ngranularity = -7", 2, 8, 1, 1 << 20, 1, -1,
         44100.0},
        {"  # comment = 3\n; inputs = 9\nno equals sign\nunknown_key = 5\n  outputs   =   4  ", 2, 4, 64, 2048, 256, -1,
         44100.0},
        {"sample_rate = 0", 2, 8, 64, 2048, 256, -1, 0.0},
        {"sample_rate = -48000", 2, 8, 64, 2048, 256, -1, -48000.0},
        {"sample_rate = 44100.5", 2, 8, 64, 2048, 256, -1, 44100.5},
        {"sample_rate = 192000", 2, 8, 64, 2048, 256, -1, 192000.0},
        {"sample_rate = nan\nsample_rate = inf", 2, 8, 64, 2048, 256, -1, 44100.0},
    };
    for (const Case& c : cases) {
        ConfigFile config(c.config);
        DriverPtr driver = initialisedDriver();
        ASSERT_TRUE(driver) << c.config;
        AsioLong inputs = 0, outputs = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        ASIOSampleRate rate = 0;
        driver->getChannels(&inputs, &outputs);
        driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        driver->getSampleRate(&rate);
        // Compares the six numbers as one vector, so a failure prints them together.
        EXPECT_EQ(std::vector<AsioLong>({inputs, outputs, minSize, maxSize, preferred, granularity}),
                  std::vector<AsioLong>({c.inputs, c.outputs, c.minSize, c.maxSize, c.preferred, c.granularity}))
            << "inputs, outputs, min, max, preferred, granularity for config '" << c.config << "'";
        EXPECT_EQ(rate, c.rate) << c.config;
    }
}

TEST_F(CaptureDriverTest, MissingConfigFileGivesTheDefaults)
{
    SetEnvironmentVariableA(kConfigVariable, "C:\\no such folder\\capture.cfg");
    DriverPtr driver = initialisedDriver();
    SetEnvironmentVariableA(kConfigVariable, nullptr);
    ASSERT_TRUE(driver);
    AsioLong inputs = 0, outputs = 0;
    driver->getChannels(&inputs, &outputs);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 8);
}

TEST_F(CaptureDriverTest, ConfiguredChannelNamesAndTypes)
{
    // Covers an empty name, a name that is too long, types given as a name, a decimal and a
    // hexadecimal number (0x11 is 17), a channel that does not exist and an unknown type. The last
    // two must change nothing: output 1 keeps the Float32LSB set for all channels.
    ConfigFile config(
        "inputs = 1\noutputs = 4\nsample_type = Float32LSB\n"
        "output.0.name =\n"
        "output.1.name = A name far longer than the thirty-one characters ASIO has\n"
        "output.2.type = 99\noutput.3.type = 0x11\ninput.0.type = ASIOSTInt16LSB\ninput.0.name = Mic\n"
        "output.70.name = ignored\noutput.1.type = no such type\n");
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    struct Case {
        ASIOBool isInput;
        AsioLong channel;
        const char* name;
        ASIOSampleType type;
    };
    // The long name is cut to 31 characters because the ASIO name field has 32 bytes including the
    // terminator. Type 99 comes back as it was given, so a test can present a host with a format
    // it does not know.
    const Case cases[] = {
        {ASIOTrue, 0, "Mic", ASIOSTInt16LSB},
        {ASIOFalse, 0, "", ASIOSTFloat32LSB},
        {ASIOFalse, 1, "A name far longer than the thir", ASIOSTFloat32LSB},
        {ASIOFalse, 2, "Out 3", 99},
        {ASIOFalse, 3, "Out 4", ASIOSTInt24LSB},
    };
    for (const Case& c : cases) {
        ASIOChannelInfo info = {};
        info.channel = c.channel;
        info.isInput = c.isInput;
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, c.name) << "channel " << c.channel;
        EXPECT_EQ(info.type, c.type) << "channel " << c.channel;
    }
}

TEST_F(CaptureDriverTest, ConfiguredRatesOutputReadyAndControlPanel)
{
    // Commas and spaces both separate rates, and the word that is no number is skipped. The list
    // replaces the default one, which is why 44100 is refused below.
    ConfigFile config(
        "rates = 22050, abc 32000\nsample_rate = 32000\noutput_ready = not_present\n"
        "control_panel_ms = 50");
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->canSampleRate(22050.0), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(32000.0), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(44100.0), ASE_NoClock);
    EXPECT_EQ(driver->outputReady(), ASE_NotPresent);
    // A lower bound only, on the monotonic counter (GetTickCount is too coarse under Wine).
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    QueryPerformanceCounter(&after);
    // Ticks divided by ticks per second, in milliseconds: 500000 ticks at 10000000 per second are
    // 50 ms. The check below allows 5 ms less than configured for timer inaccuracy.
    double waitedMs = double(after.QuadPart - before.QuadPart) * 1000.0 / double(frequency.QuadPart);
    EXPECT_GE(waitedMs, 45.0) << "the panel stays open for the configured 50 ms";
}

// --- Failure injection ---

TEST_F(CaptureDriverTest, InjectedFailureReturnsTheConfiguredCode)
{
    using Call = std::function<ASIOError(IASIO&)>;
    std::vector<ASIOBufferInfo> infos = bufferInfos(0, 2);
    AsioLong a = 0, b = 0, c = 0, d = 0;
    ASIOSampleRate rate = 0;
    struct Case {
        const char* method;
        Call call;
    };
    // Each entry makes one call that succeeds on a healthy driver, so it can serve both as the
    // failing method and as a bystander. The start entry makes its own buffers and ignores that
    // result, because createBuffers may be the method set to fail.
    const Case cases[] = {
        {"getChannels", [&](IASIO& driver) { return driver.getChannels(&a, &b); }},
        {"getBufferSize", [&](IASIO& driver) { return driver.getBufferSize(&a, &b, &c, &d); }},
        {"getSampleRate", [&](IASIO& driver) { return driver.getSampleRate(&rate); }},
        {"setSampleRate", [&](IASIO& driver) { return driver.setSampleRate(44100.0); }},
        {"canSampleRate", [&](IASIO& driver) { return driver.canSampleRate(44100.0); }},
        {"createBuffers", [&](IASIO& driver) { return driver.createBuffers(infos.data(), 2, 256, &hostCallbacks); }},
        {"getChannelInfo",
         [&](IASIO& driver) {
             ASIOChannelInfo info = {};
             return driver.getChannelInfo(&info);
         }},
        {"getLatencies", [&](IASIO& driver) { return driver.getLatencies(&a, &b); }},
        {"start",
         [&](IASIO& driver) {
             driver.createBuffers(infos.data(), 2, 256, &hostCallbacks);
             return driver.start();
         }},
    };
    for (const Case& failing : cases) {
        ConfigFile config(std::string("fail_method = ") + failing.method + "\nfail_code = -4242\n");
        DriverPtr driver = initialisedDriver();
        ASSERT_TRUE(driver) << failing.method;
        // Tries every method against every configured failure, to show that the code comes from
        // the named method and does not leak into the others.
        for (const Case& other : cases) {
            // Both loops walk the same array, so equal addresses mean the same row.
            bool failed = &other == &failing;
            // start needs the buffers that a failing createBuffers did not make.
            bool withoutBuffers =
                std::string(failing.method) == "createBuffers" && std::string(other.method) == "start";
            ASIOError expected = failed ? -4242 : withoutBuffers ? ASE_InvalidMode : ASE_OK;
            EXPECT_EQ(other.call(*driver), expected) << other.method << " with " << failing.method << " failing";
            // Takes down what the call may have built, so the next method starts without buffers
            // or a running stream. The results are ignored because after most calls there is
            // nothing to dispose.
            driver->stop();
            driver->disposeBuffers();
        }
    }
}

TEST_F(CaptureDriverTest, InjectedInitFailureReportsItsErrorText)
{
    ConfigFile config("fail_method = init\ninit_error = The capture interface is switched off");
    // Uses createDriver because initialisedDriver would release the object on the failed init, and
    // its error text with it.
    DriverPtr driver = createDriver();
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    char message[124] = {};
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "The capture interface is switched off");
}

// --- The stream, the capture file and the call log ---

struct StreamCase {
    const char* name;
    const char* config;
    AsioLong hostAnswer;  // to kAsioSupportsTimeInfo
    bool expectTimeInfo;
    int expectedQuestions;
};

class CaptureStreamTest : public CaptureDriverTest {
protected:
    // An initialised driver streaming outputs 0 and 1 to this test's host
    // callbacks at the given block size; null when a step failed.
    DriverPtr startedDriver(AsioLong bufferSize)
    {
        // Leaves host_.driver and host_.infos unset. The tests that use this do not call
        // runStream, so their callbacks just count blocks and note requests, and write no samples.
        DriverPtr driver = initialisedDriver();
        std::vector<ASIOBufferInfo> infos = bufferInfos(0, 2);
        if (driver &&
            (driver->createBuffers(infos.data(), 2, bufferSize, &hostCallbacks) != ASE_OK || driver->start() != ASE_OK))
            driver.reset();
        return driver;
    }

    // Runs `blocks` blocks with 1 input and 4 outputs of 64 frames; the host writes outputs 0 and 2.
    void runStream(const std::string& extraConfig, int blocks)
    {
        // The block limit makes the driver end its callbacks after exactly the wanted number, so
        // block counts can be compared for equality even when the stream runs without pacing.
        ConfigFile config(
            "inputs = 1\noutputs = 4\noutput.1.type = Int16LSB\noutput.3.type = 99\nmarker = 0x5A\n"
            "preferred_buffer = 64\nblock_limit = " +
            std::to_string(blocks) + "\ncapture_file = " + capture_.path() + "\ncall_log = " + log_.path() + "\n" +
            extraConfig);
        DriverPtr driver = initialisedDriver();
        ASSERT_TRUE(driver);
        infos_ = bufferInfos(1, 4);
        // The host record has to be complete before start, because the driver's thread may call
        // back at once. The infos live in a member, as the callback reads the buffer pointers from
        // them.
        host_.driver = driver.get();
        host_.infos = infos_.data();
        host_.infoCount = int(infos_.size());
        host_.frames = 64;
        // Must agree with the types configured above: output 1 is Int16 and has 2 bytes. The
        // unknown type 99 on output 3 is treated as 4 bytes.
        const std::uint32_t sizes[4] = {4, 2, 4, 4};
        std::copy(sizes, sizes + 4, host_.bytesPerSample);
        host_.writeChannel[0] = host_.writeChannel[2] = true;
        AsioLong inputs = 0, outputs = 0;
        // The numbers are not used; the call is made so that it appears in the call log, where one
        // of the tests looks for it.
        driver->getChannels(&inputs, &outputs);
        ASSERT_EQ(driver->createBuffers(infos_.data(), 5, 64, &hostCallbacks), ASE_OK);
        ASIOChannelInfo info = {};
        // The zeroed isInput field makes this output 3, not an input.
        info.channel = 3;
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.isActive, ASIOTrue) << "output 3 has buffers";
        ASSERT_EQ(driver->start(), ASE_OK);
        EXPECT_TRUE(waitForBlocks(blocks)) << "got " << host_.blocks << " of " << blocks << " blocks";
        EXPECT_EQ(driver->stop(), ASE_OK);
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    }

    TempFile capture_;
    TempFile log_;
    std::vector<ASIOBufferInfo> infos_;
};

TEST_F(CaptureStreamTest, CaptureShowsHostWrittenBytesAndTheMarkerElsewhere)
{
    constexpr int kBlocks = 6;
    runStream("pacing = free\n", kBlocks);
    ASSERT_EQ(host_.blocks, kBlocks) << "the block limit ends the callbacks";
    for (int b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(host_.indices[b], b % 2) << "block " << b;
        // The position counts frames since the start, so block 5 must report 5 * 64 = 320.
        EXPECT_EQ(host_.positions[b], std::uint64_t(b) * 64) << "sample position in block " << b;
    }

    CaptureFile capture;
    ASSERT_TRUE(capture.load(capture_.path()));
    ASSERT_EQ(capture.segments.size(), 1u);
    const CaptureSegment& segment = capture.segments[0];
    EXPECT_EQ(segment.bufferSize, 64u);
    ASSERT_EQ(segment.channels.size(), 4u) << "outputs only";
    const CaptureChannel expectedChannels[] = {
        {0, ASIOSTInt32LSB, 4}, {1, ASIOSTInt16LSB, 2}, {2, ASIOSTInt32LSB, 4}, {3, 99, 4}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(segment.channels[c].number, expectedChannels[c].number);
        EXPECT_EQ(segment.channels[c].type, expectedChannels[c].type) << "channel " << c;
        EXPECT_EQ(segment.channels[c].bytesPerSample, expectedChannels[c].bytesPerSample) << "channel " << c;
    }
    ASSERT_EQ(segment.blockCount(), std::size_t(kBlocks));
    for (int b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(segment.doubleBufferIndices[b], std::uint32_t(b % 2)) << "block " << b;
        for (int c = 0; c < 4; ++c) {
            // Starts out as all marker bytes, the expected content of outputs 1 and 3, which the
            // host does not write. For outputs 0 and 2 the pattern of that very block replaces it,
            // so a leftover from an earlier block would fail too.
            std::vector<std::uint8_t> expected(64 * expectedChannels[c].bytesPerSample, 0x5A);
            if (host_.writeChannel[c]) {
                for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = patternByte(b, c, k);
            }
            EXPECT_EQ(segment.channelBytes(b, c), expected) << "block " << b << " channel " << c;
        }
    }
}

// A real interface keeps what the host wrote: a channel the host stops
// writing repeats its last two blocks, one from each half.
TEST_F(CaptureStreamTest, WithoutRefillTheBuffersKeepWhatTheHostLastWrote)
{
    constexpr int kBlocks = 6;
    // Set before runStream, as the callbacks read it from the first block on. Block 0 fills one
    // half and block 1 the other; the host writes nothing after that.
    host_.writtenBlocks = 2;
    runStream("pacing = free\nrefill = never\n", kBlocks);
    CaptureFile capture;
    ASSERT_TRUE(capture.load(capture_.path()));
    ASSERT_EQ(capture.segments.size(), 1u);
    const CaptureSegment& segment = capture.segments[0];
    ASSERT_EQ(segment.blockCount(), std::size_t(kBlocks));
    const std::uint32_t bytesPerSample[4] = {4, 2, 4, 4};
    for (int b = 0; b < kBlocks; ++b) {
        for (int c = 0; c < 4; ++c) {
            std::vector<std::uint8_t> expected(64 * bytesPerSample[c], 0x5A);
            if (host_.writeChannel[c]) {
                // Even blocks use half 0 and odd blocks half 1, so block 4 still shows the pattern
                // of block 0 and block 5 that of block 1.
                for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = patternByte(b % 2, c, k);
            }
            EXPECT_EQ(segment.channelBytes(b, c), expected) << "block " << b << " channel " << c;
        }
    }
}

TEST_F(CaptureStreamTest, CallLogHasEveryCallWithResultAndThread)
{
    runStream("pacing = free\n", 6);
    std::vector<std::string> lines = log_.lines();
    // The log may hold further lines between these. The time info question stands before
    // createBuffers because it is asked inside that call, whose own line carries the result.
    // Repeated callbacks are summed up in one line with a count, and the last word tells the
    // test's thread from the driver's.
    const char* expected[] = {
        "init sysHandle=0x00000000 -> 1 main",
        "getChannels -> 0 numInputChannels=1 numOutputChannels=4 main",
        "asioMessage selector=7 value=0 -> 1 main",
        "createBuffers numChannels=5 bufferSize=64 -> 0 main",
        "getChannelInfo channel=3 isInput=0 -> 0 main",
        "start -> 0 main",
        "bufferSwitchTimeInfo doubleBufferIndex=0 directProcess=1 other",
        "getSamplePosition -> 0 samplePosition=0 other",
        "callbacks bufferSwitchTimeInfo count=6 other",
        "calls getSamplePosition count=6 other",
        "stop -> 0 main",
        "disposeBuffers -> 0 main",
        "Release -> 0 main",
    };
    std::size_t previous = 0;
    for (const char* line : expected) {
        auto found = std::find(lines.begin(), lines.end(), line);
        ASSERT_NE(found, lines.end()) << "expected the line '" << line << "' in\n" << joinLines(lines);
        // Compares the place of the first match with that of the line before, so lines that are
        // present but in the wrong order fail as well.
        EXPECT_GE(std::size_t(found - lines.begin()), previous) << "'" << line << "' out of order in\n"
                                                                << joinLines(lines);
        previous = std::size_t(found - lines.begin());
    }
}

TEST_F(CaptureStreamTest, CallbackFollowsTheTimeInfoQuestion)
{
    const StreamCase cases[] = {
        {"asks, host answers 1, paced", "time_info = ask\npacing = realtime\n", 1, true, 1},
        {"asks, host answers 0", "time_info = ask\npacing = free\n", 0, false, 1},
        {"never asks", "time_info = never\npacing = free\n", 1, false, 0},
    };
    for (const StreamCase& c : cases) {
        // The record carries over between the cases. With the old count still in place,
        // waitForBlocks would return at once and the comparisons would see the previous stream.
        host_.blocks = 0;
        host_.timeInfoQuestions = 0;
        host_.timeInfoAnswer = c.hostAnswer;
        runStream(c.config, 4);
        EXPECT_EQ(host_.timeInfoQuestions, c.expectedQuestions) << c.name;
        ASSERT_EQ(host_.blocks, 4) << c.name;
        // Whatever the callback, the half must alternate from 0; the position and the flags are
        // checked only where time info was delivered.
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(host_.viaTimeInfo[b], c.expectTimeInfo) << c.name << ", block " << b;
            EXPECT_EQ(host_.indices[b], b % 2) << c.name << ", block " << b;
            if (c.expectTimeInfo) {
                EXPECT_EQ(host_.timeInfoPositions[b], std::uint64_t(b) * 64) << c.name << ", block " << b;
                EXPECT_EQ(host_.timeInfoFlags[b], kSystemTimeValid | kSamplePositionValid | kSampleRateValid) << c.name;
            }
        }
    }
    // The three runs above wrote to the same capture file, and loading it once at the end shows
    // that a start adds a segment instead of replacing the file.
    CaptureFile capture;
    ASSERT_TRUE(capture.load(capture_.path()));
    EXPECT_EQ(capture.segments.size(), 3u) << "one segment per start, appended";
}

// --- Requests the driver makes of its host ---

struct RequestCase {
    const char* what;
    const char* config;
    AsioLong selector;  // 0: a sampleRateDidChange
    AsioLong value;
    int count;
};

TEST_F(CaptureStreamTest, RequestIsSentFromTheCallbackThreadAfterItsBlocks)
{
    const RequestCase cases[] = {
        {"reset, twice in a row", "request = reset\nrequest_count = 2\n", kAsioResetRequest, 0, 2},
        {"buffer size change names the new size", "request = buffer_size\nrequest_buffer = 128\n",
         kAsioBufferSizeChange, 128, 1},
        {"buffer size change without a new size names the current one", "request = buffer_size\n",
         kAsioBufferSizeChange, 64, 1},
        {"resync", "request = resync\n", kAsioResyncRequest, 0, 1},
        {"rate change", "request = rate\nrequest_rate = 48000\n", 0, 0, 1},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.what);
        host_.forgetRequests();
        // Five more blocks follow the request, so one sent too early or too late gives a different
        // number than 3.
        runStream(std::string("pacing = free\nrequest_after = 3\n") + c.config, 8);
        // For the burst of two this is the count at its first request, as noteRequest does not
        // overwrite it.
        EXPECT_EQ(host_.blocksAtRequest, 3);
        EXPECT_FALSE(host_.requestOnMainThread);
        if (c.selector == 0) {
            EXPECT_EQ(host_.rateReports, c.count);
            EXPECT_EQ(host_.reportedRate, 48000.0);
        } else {
            EXPECT_EQ(host_.requests[c.selector], c.count);
            EXPECT_EQ(host_.requestValue, c.value);
        }
    }
}

TEST_F(CaptureStreamTest, RequestFromThePanelComesOnTheCallersThreadBeforeThePanelCloses)
{
    ConfigFile config("request = reset\nrequest_from = panel\nrequest_count = 3\npacing = free\nblock_limit = 4\n");
    DriverPtr driver = startedDriver(256);
    ASSERT_TRUE(driver);
    // Lets the stream use up its four blocks first, so a request wrongly sent from the callback
    // thread would already have been counted.
    ASSERT_TRUE(waitForBlocks(4));
    EXPECT_EQ(host_.requests[kAsioResetRequest], 0) << "not from the callback thread";
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    // No waiting is needed: the requests are made on this thread, inside controlPanel, so all
    // three are counted when it returns.
    EXPECT_EQ(host_.requests[kAsioResetRequest], 3);
    EXPECT_TRUE(host_.requestOnMainThread);
}

// As a driver that finds its settings changed while the host sets it up:
// without a mark file at every open, with one once.
TEST_F(CaptureStreamTest, RequestFromTheOpenComesOnTheHostsThreadFromItsStep)
{
    TempFile mark;
    for (const bool marked : {false, true}) {
        for (const char* from : {"create_buffers", "start"}) {
            SCOPED_TRACE(testing::Message() << from << (marked ? " with a mark" : ""));
            // TempFile has already created the file, and an earlier pass may have left one. Either
            // would look like a request that was already made.
            DeleteFileA(mark.path().c_str());
            host_.forgetRequests();
            ConfigFile config(std::string("request = reset\npacing = free\nblock_limit = 2\nrequest_from = ") + from +
                              (marked ? "\nrequest_mark = " + mark.path() : std::string()) + "\n");
            const bool fromCreateBuffers = std::string(from) == "create_buffers";
            for (int open = 1; open <= 2; ++open) {
                // Without a mark each open asks once. With one, the first open asks and the second
                // stays silent.
                const int asks = !marked || open == 1 ? 1 : 0;
                // Requests counted before this open. Without a mark the second open starts from 1;
                // with a mark open 1 has asks 1 and before 0, and open 2 has asks 0 and before 1,
                // so the total stays 1.
                const int before = marked ? 1 - asks : open - 1;
                DriverPtr driver = initialisedDriver();
                ASSERT_TRUE(driver);
                std::vector<ASIOBufferInfo> infos = bufferInfos(0, 2);
                ASSERT_EQ(driver->createBuffers(infos.data(), 2, 64, &hostCallbacks), ASE_OK);
                // Tells the two steps apart: a create_buffers request is counted by now, while a
                // start request must not be seen until the call below.
                EXPECT_EQ(host_.requests[kAsioResetRequest], before + (fromCreateBuffers ? asks : 0));
                ASSERT_EQ(driver->start(), ASE_OK);
                EXPECT_EQ(host_.requests[kAsioResetRequest], before + asks) << "open " << open;
                EXPECT_TRUE(host_.requestOnMainThread);
                EXPECT_EQ(driver->stop(), ASE_OK);
            }
        }
    }
}

TEST_F(CaptureStreamTest, TheRestOfABurstAtStopComesFromInsideTheHostsStop)
{
    ConfigFile config("request = reset\nrequest_count = 3\nrequest_rest = at_stop\nrequest_after = 2\npacing = free\n");
    DriverPtr driver = startedDriver(64);
    ASSERT_TRUE(driver);
    // Waits for the request and not for the block count, because the second block is counted
    // before the request that follows it is made.
    ASSERT_TRUE(waitUntil([&] { return host_.requests[kAsioResetRequest] == 1; }, 20000));
    // The thread waits for the stop: free-running, it would be far past 2.
    EXPECT_EQ(host_.blocks, 2);
    EXPECT_EQ(host_.requests[kAsioResetRequest], 1) << "the rest before the stop";
    EXPECT_EQ(driver->stop(), ASE_OK);
    // The two held requests come from the driver's thread while stop is still waiting for it, so
    // they are counted by the time stop returns and the thread flag stays false.
    EXPECT_EQ(host_.requests[kAsioResetRequest], 3) << "the rest by the time the stop returns";
    EXPECT_FALSE(host_.requestOnMainThread);
    EXPECT_EQ(host_.blocks, 2);
}

TEST_F(CaptureStreamTest, StopHoldsTheCallbacksForGoodOrForItsPause)
{
    // A pause of 0 holds the callbacks until the host stops the stream; 200 lets them go on by
    // themselves.
    for (int pauseMs : {0, 200}) {
        SCOPED_TRACE(pauseMs);
        host_.blocks = 0;
        // Both passes use the same log path, and a line left from the first would satisfy the wait
        // of the second too early.
        DeleteFileA(log_.path().c_str());
        ConfigFile config("request = stop\nrequest_after = 3\npacing = free\nrequest_pause_ms = " +
                          std::to_string(pauseMs) + "\ncall_log = " + log_.path() + "\n");
        DriverPtr driver = startedDriver(64);
        ASSERT_TRUE(driver);
        // A hold makes no call to the host, so the log is where the test can see that it has
        // begun.
        ASSERT_TRUE(waitForLogLine(log_.path(), "callbacks stopped other", 20000));
        // Free-running, a stream that went on would be far past 3 by now.
        Sleep(100);
        if (pauseMs == 0) {
            EXPECT_EQ(host_.blocks, 3);
        } else {
            EXPECT_TRUE(waitForLogLine(log_.path(), "callbacks resumed other", 20000));
            EXPECT_TRUE(waitForBlocks(10)) << "resumes after its pause";
        }
        EXPECT_EQ(driver->stop(), ASE_OK) << "a held stream still stops";
    }
}

TEST_F(CaptureStreamTest, TriggeredRequestWaitsForItsFile)
{
    TempFile trigger;
    // The file's existence is the trigger, and TempFile creates it, so it has to go before the
    // driver starts.
    DeleteFileA(trigger.path().c_str());
    ConfigFile config("request = resync\nrequest_after = 2\npacing = free\nrequest_trigger = " + trigger.path() + "\n");
    DriverPtr driver = startedDriver(64);
    ASSERT_TRUE(driver);
    // Goes far past the two blocks after which the request would otherwise be due, yet stays below
    // the 64 at which the counter ends.
    ASSERT_TRUE(waitForBlocks(50));
    EXPECT_EQ(host_.requests[kAsioResyncRequest], 0) << "sent before its file existed";
    trigger.write("now");
    EXPECT_TRUE(waitUntil([&] { return host_.requests[kAsioResyncRequest] == 1; }, 20000));
    EXPECT_GE(host_.blocksAtRequest, 50);
    EXPECT_EQ(driver->stop(), ASE_OK);
    // Read after the stop, when no callback can follow, so a request repeated for as long as the
    // file exists would show up here.
    EXPECT_EQ(host_.requests[kAsioResyncRequest], 1) << "sent once per stream";
}

TEST_F(CaptureStreamTest, MarkedRequestIsMadeOnceAndLaterObjectsStartAsItLeftThem)
{
    TempFile mark;
    // The first run must find no mark. Making the request leaves one behind, and the later drivers
    // go by it.
    DeleteFileA(mark.path().c_str());
    const std::string request =
        "pacing = free\nrequest = reset\nrequest_after = 2\nrequest_rate = 48000\n"
        "request_buffer = 128\nrequest_mark = " +
        mark.path() + "\n";
    runStream(request, 4);
    EXPECT_EQ(host_.requests[kAsioResetRequest], 1);
    // Resets the block count but not the request count, so the total staying at 1 shows that the
    // second run asked for nothing.
    host_.blocks = 0;
    runStream(request, 4);
    EXPECT_EQ(host_.requests[kAsioResetRequest], 1) << "the mark file holds it back";

    // A third driver, opened without a stream. The mark exists, so it should come up with the
    // values of the request: 48000 in place of the configured 44100, a preferred size of 128, and
    // 2 outputs in place of the default 8.
    ConfigFile config("sample_rate = 44100\n" + request + "request_outputs = 2\n");
    DriverPtr driver = initialisedDriver();
    ASSERT_TRUE(driver);
    AsioLong inputs = 0, outputs = 0;
    driver->getChannels(&inputs, &outputs);
    EXPECT_EQ(outputs, 2) << "its outputs as the request left them";
    AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    EXPECT_EQ(preferred, 128);
    double rate = 0.0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(driver->canSampleRate(44100.0), ASE_NoClock) << "its clock now runs at the request's rate only";
}

}  // namespace
