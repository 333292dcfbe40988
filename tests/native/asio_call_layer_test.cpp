// The call layer: every function forwards its own arguments to the one
// loaded driver and hands back the driver's result; with no driver each
// answers ASE_NotPresent with its fixed outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/host_context.h"
#include "audio/asio_calls.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/scoped_host_binding.h"

namespace {

// Each test gets a fresh host bound for its duration. The ASIO functions take no host or driver
// argument, so a test chooses its path through host->connection.driver: set to the fake for
// forwarding, left as it starts for the no-driver answers.
class AsioCallLayer : public ::testing::Test {
protected:
    std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
    // Must stay declared after host: members are built in order and destroyed in reverse, so the
    // binding refers to a live host throughout.
    ScopedHostBinding binding{*host};
    FakeAsioDriver fake;
};

// Arguments and outputs of one forwarded call, checked after it returned.
struct ForwardCase {
    // The name as the fake records it in calls, so it has to match the fake's spelling, not the
    // ASIO function's.
    const char* method;
    // Receives the fake so that a row can compare the arguments it recorded. The result is
    // returned rather than checked here, because the test varies it.
    std::function<ASIOError(FakeAsioDriver&)> call;  // makes the call, checks what came back
};

// Each row makes the call with its own arguments and checks that they reached
// the driver and that the driver's outputs reached the caller.
std::vector<ForwardCase> forwardCases()
{
    return {
        {"start", [](FakeAsioDriver&) { return ASIOStart(); }},
        {"stop", [](FakeAsioDriver&) { return ASIOStop(); }},
        {"getChannels",
         [](FakeAsioDriver&) {
             // The sentinel -5 differs from both expected counts, so an output left unwritten
             // fails, and 6 against 8 shows a swapped pair.
             AsioLong inputs = -5, outputs = -5;
             ASIOError result = ASIOGetChannels(&inputs, &outputs);
             EXPECT_EQ(inputs, 6);
             EXPECT_EQ(outputs, 8);
             return result;
         }},
        {"getLatencies",
         [](FakeAsioDriver&) {
             AsioLong input = -5, output = -5;
             ASIOError result = ASIOGetLatencies(&input, &output);
             EXPECT_EQ(input, 64);
             EXPECT_EQ(output, 128);
             return result;
         }},
        {"getBufferSize",
         [](FakeAsioDriver&) {
             // Four different expected values, none of them 0, reveal both an unwritten output and
             // any two passed in the wrong order.
             AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
             ASIOError result = ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity);
             EXPECT_EQ(minSize, 32);
             EXPECT_EQ(maxSize, 2048);
             EXPECT_EQ(preferred, 256);
             EXPECT_EQ(granularity, -1);
             return result;
         }},
        {"canSampleRate",
         [](FakeAsioDriver& fake) {
             // The fraction would be lost if the rate passed through an integer. Halves are exact
             // in a double, so plain equality is enough.
             ASIOError result = ASIOCanSampleRate(88200.5);
             EXPECT_EQ(fake.rateArgument, 88200.5);
             return result;
         }},
        {"getSampleRate",
         [](FakeAsioDriver&) {
             ASIOSampleRate rate = 0.0;
             ASIOError result = ASIOGetSampleRate(&rate);
             EXPECT_EQ(rate, 44100.0);
             return result;
         }},
        {"setSampleRate",
         [](FakeAsioDriver& fake) {
             // A different rate from the canSampleRate row: the fake is shared by all rows and
             // rateArgument is not reset between them, so a leftover 88200.5 cannot pass here.
             ASIOError result = ASIOSetSampleRate(96000.25);
             EXPECT_EQ(fake.rateArgument, 96000.25);
             return result;
         }},
        {"getSamplePosition",
         [](FakeAsioDriver&) {
             // The values 1 to 4 run across both structs, so swapped halves show as well as
             // swapped structs.
             ASIOSamples position = {};
             ASIOTimeStamp stamp = {};
             ASIOError result = ASIOGetSamplePosition(&position, &stamp);
             EXPECT_EQ(position.hi, 1u);
             EXPECT_EQ(position.lo, 2u);
             EXPECT_EQ(stamp.hi, 3u);
             EXPECT_EQ(stamp.lo, 4u);
             return result;
         }},
        {"getChannelInfo",
         [](FakeAsioDriver& fake) {
             ASIOChannelInfo info = {};
             // The struct carries input as well as output: channel 3 goes in and must survive,
             // while type and name come back. Comparing addresses also requires that the driver
             // gets the caller's own struct, not a copy.
             info.channel = 3;
             ASIOError result = ASIOGetChannelInfo(&info);
             EXPECT_EQ(fake.channelInfoArgument, &info);
             EXPECT_EQ(info.channel, 3);
             EXPECT_EQ(info.type, ASIOSTInt32LSB);
             EXPECT_STREQ(info.name, "Out 3");
             return result;
         }},
        {"createBuffers",
         [](FakeAsioDriver& fake) {
             // The info array and the callbacks must arrive as the caller's own pointers. The
             // count 4 and size 512 differ, so exchanging them would be noticed.
             ASIOBufferInfo infos[4] = {};
             ASIOCallbacks callbacks = {};
             ASIOError result = ASIOCreateBuffers(infos, 4, 512, &callbacks);
             EXPECT_EQ(fake.bufferInfosArgument, infos);
             EXPECT_EQ(fake.numChannelsArgument, 4);
             EXPECT_EQ(fake.bufferSizeArgument, 512);
             EXPECT_EQ(fake.callbacksArgument, &callbacks);
             return result;
         }},
        {"disposeBuffers", [](FakeAsioDriver&) { return ASIODisposeBuffers(); }},
        {"controlPanel", [](FakeAsioDriver&) { return ASIOControlPanel(); }},
        {"outputReady", [](FakeAsioDriver&) { return ASIOOutputReady(); }},
    };
}

TEST_F(AsioCallLayer, EachFunctionMakesExactlyItsOwnDriverCallAndReturnsTheDriversResult)
{
    host->connection.driver = &fake;
    // A success and two errors. The last lies one above ASE_NotPresent, so a layer that turned
    // driver errors into its own no-driver answer would fail. The rows check their outputs under
    // all three answers, so outputs must reach the caller even when the driver reports an error.
    for (ASIOError answer : {ASE_OK, ASE_InvalidMode, ASE_NotPresent + 1}) {
        for (const ForwardCase& row : forwardCases()) {
            SCOPED_TRACE(std::string(row.method) + " answering " + std::to_string(answer));
            // Without this the list would still hold the previous row's call and the comparison
            // below would fail.
            fake.calls.clear();
            fake.answer = answer;
            EXPECT_EQ(row.call(fake), answer);
            // Comparing the whole list also catches a repeated call or an additional query to the
            // driver.
            EXPECT_EQ(fake.calls, std::vector<std::string>{row.method});
            EXPECT_EQ(host->connection.driver, &fake) << "only ASIOInit and ASIOExit may drop the driver";
        }
    }
}

TEST_F(AsioCallLayer, InitSuccessFillsTheDriversNameVersionAndNoErrorText)
{
    host->connection.driver = &fake;
    ASIODriverInfo info = {};
    // Stale text and version 99 prove that success overwrites these fields instead of leaving what
    // the caller had.
    std::strcpy(info.errorMessage, "stale");
    info.driverVersion = 99;

    EXPECT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"init", "getDriverName", "getDriverVersion"}));
    EXPECT_EQ(fake.initHandle, nullptr) << "sysRef is left null by the host";
    EXPECT_STREQ(info.name, "Fake Driver");
    EXPECT_EQ(info.driverVersion, 7);
    EXPECT_STREQ(info.errorMessage, "No ASIO Driver Error");
    EXPECT_EQ(host->connection.driver, &fake);
}

TEST_F(AsioCallLayer, InitFailureKeepsTheDriversErrorTextAndDropsTheDriver)
{
    host->connection.driver = &fake;
    // The driver's init answers with a boolean, not an ASIOError; the layer has to turn this false
    // into ASE_NotPresent.
    fake.initAnswer = ASIOFalse;
    ASIODriverInfo info = {};
    std::strcpy(info.name, "stale");
    info.driverVersion = 99;

    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    // Not released here: the catalog entry still owns the object.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"init", "getErrorMessage"}));
    EXPECT_STREQ(info.errorMessage, "init refused");
    // The driver's name is not asked for after a refusal, as the call list shows; the fixed name
    // and version 0 replace the stale values.
    EXPECT_STREQ(info.name, "No ASIO Driver");
    EXPECT_EQ(info.driverVersion, 0);
    // With the pointer gone, later calls take the no-driver path instead of reaching a driver that
    // refused to start.
    EXPECT_EQ(host->connection.driver, nullptr);
}

// Differs from a refused init in one output: there is no driver to supply an error text, so
// errorMessage stays as the caller left it.
TEST_F(AsioCallLayer, InitWithoutDriverNamesNoDriver)
{
    ASIODriverInfo info = {};
    std::strcpy(info.name, "stale");
    std::strcpy(info.errorMessage, "untouched");
    info.driverVersion = 99;

    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_STREQ(info.name, "No ASIO Driver");
    EXPECT_EQ(info.driverVersion, 0);
    EXPECT_STREQ(info.errorMessage, "untouched");
}

// With no driver: the result is ASE_NotPresent and the outputs are the fixed
// ones; outputs the call must not touch keep their sentinel.
struct NoDriverCase {
    // Used just to label a failure; no fake exists to compare a method name with.
    const char* function;
    std::function<ASIOError()> call;  // checks the outputs itself
};

std::vector<NoDriverCase> noDriverCases()
{
    return {
        {"ASIOStart", [] { return ASIOStart(); }},
        {"ASIOStop", [] { return ASIOStop(); }},
        {"ASIOCanSampleRate", [] { return ASIOCanSampleRate(44100.0); }},
        {"ASIOSetSampleRate", [] { return ASIOSetSampleRate(44100.0); }},
        {"ASIODisposeBuffers", [] { return ASIODisposeBuffers(); }},
        {"ASIOControlPanel", [] { return ASIOControlPanel(); }},
        {"ASIOOutputReady", [] { return ASIOOutputReady(); }},
        {"ASIOGetChannels",
         [] {
             // Starts at 5 because the expected answer is 0: a zero start would hide an output
             // that was never written.
             AsioLong inputs = 5, outputs = 5;
             ASIOError result = ASIOGetChannels(&inputs, &outputs);
             EXPECT_EQ(inputs, 0);
             EXPECT_EQ(outputs, 0);
             return result;
         }},
        {"ASIOGetLatencies",
         [] {
             AsioLong input = 5, output = 5;
             ASIOError result = ASIOGetLatencies(&input, &output);
             EXPECT_EQ(input, 0);
             EXPECT_EQ(output, 0);
             return result;
         }},
        {"ASIOGetBufferSize",
         [] {
             AsioLong minSize = 5, maxSize = 5, preferred = 5, granularity = 5;
             ASIOError result = ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity);
             EXPECT_EQ(minSize, 0);
             EXPECT_EQ(maxSize, 0);
             EXPECT_EQ(preferred, 0);
             EXPECT_EQ(granularity, 0);
             return result;
         }},
        {"ASIOGetSampleRate",
         [] {
             // Unlike the counts and sizes, the rate is not zeroed, so the caller's value must
             // come back unchanged.
             ASIOSampleRate rate = 12345.0;
             ASIOError result = ASIOGetSampleRate(&rate);
             EXPECT_EQ(rate, 12345.0);
             return result;
         }},
        {"ASIOGetSamplePosition",
         [] {
             ASIOSamples position = {7, 8};
             ASIOTimeStamp stamp = {9, 10};
             ASIOError result = ASIOGetSamplePosition(&position, &stamp);
             EXPECT_EQ(position.hi, 7u);
             EXPECT_EQ(position.lo, 8u);
             EXPECT_EQ(stamp.hi, 9u);
             EXPECT_EQ(stamp.lo, 10u);
             return result;
         }},
        {"ASIOGetChannelInfo",
         [] {
             // A mixed case: channel, isInput and isActive keep the caller's values, while group,
             // type and name are replaced. Each replaced field starts with something other than
             // its fixed answer, so a skipped write shows.
             ASIOChannelInfo info = {};
             info.channel = 4;
             info.isInput = ASIOTrue;
             info.isActive = 77;
             info.channelGroup = 3;
             info.type = ASIOSTFloat32LSB;
             std::strcpy(info.name, "Analog Out 12 with a long name");
             ASIOError result = ASIOGetChannelInfo(&info);
             EXPECT_EQ(info.channel, 4);
             EXPECT_EQ(info.isInput, ASIOTrue);
             EXPECT_EQ(info.isActive, 77);
             EXPECT_EQ(info.channelGroup, -1);
             EXPECT_EQ(info.type, ASIOSTInt16MSB);
             EXPECT_STREQ(info.name, "None");
             return result;
         }},
    };
}

// ASIOCreateBuffers is not among these rows; what it clears depends on the count, so it has the
// test below.
TEST_F(AsioCallLayer, WithoutDriverEveryFunctionAnswersNotPresentWithItsFixedOutputs)
{
    for (const NoDriverCase& row : noDriverCases()) {
        SCOPED_TRACE(row.function);
        EXPECT_EQ(row.call(), ASE_NotPresent);
    }
}

// Only the first numChannels infos are cleared; none for a count of 0 or less.
TEST_F(AsioCallLayer, CreateBuffersWithoutDriverClearsOnlyTheCountedInfos)
{
    struct Row {
        AsioLong numChannels;
        int clearedInfos;
    };
    // A count of 5 covers the whole array, and -2 checks that a negative count clears nothing
    // rather than being taken as a huge unsigned one.
    for (Row row : {Row{3, 3}, Row{5, 5}, Row{0, 0}, Row{-2, 0}}) {
        SCOPED_TRACE("numChannels " + std::to_string(row.numChannels));
        int marker = 0;
        ASIOBufferInfo infos[5];
        // Refilled for each row, so pointers cleared by one count cannot satisfy the next. The
        // address of marker serves as a recognisable non-null value.
        for (ASIOBufferInfo& info : infos) info = {ASIOFalse, 9, {&marker, &marker}};
        ASIOCallbacks callbacks = {};

        EXPECT_EQ(ASIOCreateBuffers(infos, row.numChannels, 256, &callbacks), ASE_NotPresent);
        for (int i = 0; i < 5; ++i) {
            // For a count of 3, infos 0 to 2 must hold null and infos 3 and 4 still point to
            // marker.
            void* expected = i < row.clearedInfos ? nullptr : &marker;
            EXPECT_EQ(infos[i].buffers[0], expected) << "info " << i;
            EXPECT_EQ(infos[i].buffers[1], expected) << "info " << i;
            // Expected for cleared infos too: clearing touches the two buffer pointers and leaves
            // the channel number alone.
            EXPECT_EQ(infos[i].channelNum, 9) << "info " << i;
        }
    }
}

}  // namespace
