// The buffer switch: the plug-in runs once per block on the drained events,
// outputs 0 and 1 reach the output pair converted bit-exact to each
// channel's sample type, and nothing else in the driver's buffers changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/buffer_switch.h"
#include "audio/sample_conversion.h"
#include "audio/sample_type_report.h"
#include "tests/native/block_rig.h"

namespace {

using Bytes = std::vector<int>;

// Widens each byte to int, so a failed comparison prints numbers instead of characters, and the
// driver marker compares as 165 whatever the signedness of char.
Bytes bytesOf(const unsigned char* data, int count) { return Bytes(data, data + count); }

// Builds a float from its exact bit pattern, which pins the rounding cases to one particular
// single-precision value. The copy through memcpy avoids reading an integer through a float
// pointer, which the language leaves undefined.
float floatOfBits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Whatever is neither Int16 nor packed Int24 falls through to 4, which holds for Int32, Float32
// and Int32LSB24. An 8-byte type would get 4 as well, so call it only for the five types that are
// converted.
int bytesPerSample(ASIOSampleType type) { return type == ASIOSTInt16LSB ? 2 : type == ASIOSTInt24LSB ? 3 : 4; }

// One input sample and the bytes it must leave in the driver buffer. The bytes stand in memory
// order, lowest first, and there must be exactly bytesPerSample(type) of them, because the
// comparison includes the length.
struct ConversionCase {
    const char* behaviour;
    ASIOSampleType type;
    float sample;
    Bytes stored;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Int16 and Int32 round to nearest with ties to even: 0.5 * 32767 = 16383.5 becomes 16384, bytes
// 00 40. The 24-bit types truncate toward zero: 0.5 * 8388607 = 4194303.5 becomes 4194303, bytes
// FF FF 3F. Precision matters too. Singles near 3.5 lie about 0.00000024 apart, so the Int16
// product 3.4999999967 turns into 3.5 and then 4, where a double would give 3. For Int32 it is the
// reverse: near 1074266495 singles lie 128 apart, so a single product would give 1074266496.
const ConversionCase kConversionCases[] = {
    {"half scale", ASIOSTInt16LSB, 0.5f, {0x00, 0x40}},
    {"negative half scale", ASIOSTInt16LSB, -0.5f, {0x00, 0xC0}},
    {"above 1 is limited", ASIOSTInt16LSB, 1.5f, {0xFF, 0x7F}},
    {"below -1 is limited to -32767", ASIOSTInt16LSB, -2.0f, {0x01, 0x80}},
    {"full scale", ASIOSTInt16LSB, 1.0f, {0xFF, 0x7F}},
    {"tie 2.5 goes to even 2", ASIOSTInt16LSB, floatOfBits(0x38a00140), {0x02, 0x00}},
    {"tie -2.5 goes to even -2", ASIOSTInt16LSB, floatOfBits(0xb8a00140), {0xFE, 0xFF}},
    {"product rounded to single first: 3.4999999967 is 3.5, so 4",
     ASIOSTInt16LSB,
     floatOfBits(0x38e001c0),
     {0x04, 0x00}},
    {"NaN is silence", ASIOSTInt16LSB, kNaN, {0x00, 0x00}},

    {"half scale truncated", ASIOSTInt24LSB, 0.5f, {0xFF, 0xFF, 0x3F}},
    {"negative half scale truncated toward zero", ASIOSTInt24LSB, -0.5f, {0x01, 0x00, 0xC0}},
    {"negative full scale", ASIOSTInt24LSB, -1.0f, {0x01, 0x00, 0x80}},
    {"above 1 is limited", ASIOSTInt24LSB, 1.5f, {0xFF, 0xFF, 0x7F}},
    {"product in double precision: 4196352.49 truncates to 4196352",
     ASIOSTInt24LSB,
     floatOfBits(0x3f001003),
     {0x00, 0x08, 0x40}},
    {"-infinity is limited", ASIOSTInt24LSB, -kInf, {0x01, 0x00, 0x80}},
    {"NaN is silence", ASIOSTInt24LSB, kNaN, {0x00, 0x00, 0x00}},

    {"tie 1073741823.5 goes to even", ASIOSTInt32LSB, 0.5f, {0x00, 0x00, 0x00, 0x40}},
    {"negative tie goes to even", ASIOSTInt32LSB, -0.5f, {0x00, 0x00, 0x00, 0xC0}},
    {"negative full scale is -2147483647", ASIOSTInt32LSB, -1.0f, {0x01, 0x00, 0x00, 0x80}},
    {"above 1 is limited", ASIOSTInt32LSB, 1.5f, {0xFF, 0xFF, 0xFF, 0x7F}},
    {"product in double precision: 1074266495.4 rounds to 1074266495",
     ASIOSTInt32LSB,
     floatOfBits(0x3f001003),
     {0x7F, 0x01, 0x08, 0x40}},
    {"NaN is silence", ASIOSTInt32LSB, kNaN, {0x00, 0x00, 0x00, 0x00}},

    {"1.5 is stored as 1.0", ASIOSTFloat32LSB, 1.5f, {0x00, 0x00, 0x80, 0x3F}},
    {"0.25 is not scaled", ASIOSTFloat32LSB, 0.25f, {0x00, 0x00, 0x80, 0x3E}},
    {"-2 is stored as -1.0", ASIOSTFloat32LSB, -2.0f, {0x00, 0x00, 0x80, 0xBF}},
    {"+infinity is stored as 1.0", ASIOSTFloat32LSB, kInf, {0x00, 0x00, 0x80, 0x3F}},
    {"NaN is silence", ASIOSTFloat32LSB, kNaN, {0x00, 0x00, 0x00, 0x00}},

    {"negative full scale, sign-extended", ASIOSTInt32LSB24, -1.0f, {0x01, 0x00, 0x80, 0xFF}},
    {"full scale", ASIOSTInt32LSB24, 1.0f, {0xFF, 0xFF, 0x7F, 0x00}},
    {"half scale truncated", ASIOSTInt32LSB24, 0.5f, {0xFF, 0xFF, 0x3F, 0x00}},
    {"negative half scale truncated toward zero", ASIOSTInt32LSB24, -0.5f, {0x01, 0x00, 0xC0, 0xFF}},
    {"below -1 is limited", ASIOSTInt32LSB24, -2.0f, {0x01, 0x00, 0x80, 0xFF}},
    {"NaN is silence", ASIOSTInt32LSB24, kNaN, {0x00, 0x00, 0x00, 0x00}},
};

// Each instruction set's conversion: SSE2 everywhere, AVX where this
// processor has it (the host then takes AVX, and every other processor SSE2).
std::vector<bool> avxChoicesHere()
{
    if (kProcessorHasAvx)
        return {false, true};
    return {false};
}

template <class Gate>
bool convertWith(bool avx, ASIOSampleType type, const float* source, void* destination, std::int32_t frames,
                 const Gate& gate)
{
    return avx ? convertSamplesAvx(type, source, destination, frames, gate)
               : convertSamplesSse2(type, source, destination, frames, gate);
}

const char* instructionSet(bool avx) { return avx ? "AVX" : "SSE2"; }

// Each case is one frame in the middle of a block, between two others, so a
// conversion that strays into its neighbours' bytes shows too.
TEST(BufferSwitchConversion, StoresEachSampleTypeBitExact)
{
    for (const ConversionCase& c : kConversionCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ": " << c.behaviour);
        // A new rig for each case starts with every driver byte at the marker, so no result can be
        // left over from the case before.
        BlockRig rig(3, {{0, c.type}, {1, c.type}});
        // The sample sits in frame 1 on the left but in frame 0 on the right, so swapped outputs
        // fail the comparison as well.
        rig.plugin.left = {0.0f, c.sample, 0.0f};
        rig.plugin.right = {c.sample, 0.0f, 0.0f};
        processBlock(nullptr, 0, ASIOFalse);
        const int width = bytesPerSample(c.type);
        // Zero is all zero bytes in each of these types, Float32 included, so one expected value
        // serves for the neighbouring frames.
        const Bytes zero(width, 0);
        const unsigned char* left = rig.half(rig.outputIndex(0), 0);
        const unsigned char* right = rig.half(rig.outputIndex(1), 0);
        EXPECT_EQ(bytesOf(left, width), zero);
        EXPECT_EQ(bytesOf(left + width, width), c.stored) << "output 0 into the left channel";
        EXPECT_EQ(bytesOf(left + 2 * width, width), zero);
        EXPECT_EQ(bytesOf(right, width), c.stored) << "output 1 into the right channel";
        // Each half has room for 4 bytes per frame, 12 here, whatever the type. Int16 fills 6 and
        // must leave 6 at the marker, Int24 fills 9 and leaves 3. For the 4-byte types both sides
        // are empty and the check passes trivially.
        EXPECT_EQ(bytesOf(right + 3 * width, 4 * 3 - 3 * width), Bytes(4 * 3 - 3 * width, kDriverMarker))
            << "bytes past the block";
    }
}

// A driver buffer half at a chosen distance from a 16-byte boundary, with
// marker bytes on both sides. Placed by hand: a 32-bit Windows heap aligns
// to 8 bytes only.
struct PlacedHalf {
    static constexpr int kGuardBytes = 16;
    std::vector<unsigned char> memory;
    unsigned char* start;
    int bytes;

    PlacedHalf(int offsetBytes, int halfBytes) : memory(16 + 2 * kGuardBytes + 16 + halfBytes, kDriverMarker)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(memory.data());
        start = memory.data() + (16 - address % 16) % 16 + kGuardBytes + offsetBytes;
        bytes = halfBytes;
    }
    Bytes before() const { return bytesOf(start - kGuardBytes, kGuardBytes); }
    Bytes written() const { return bytesOf(start, bytes); }
    Bytes after() const { return bytesOf(start + bytes, kGuardBytes); }
};

// Every table case in each lane of the three four-sample groups of an
// aligned block (two converted together, then one alone), the other samples 0.
TEST(BufferSwitchConversion, StoresEachSampleTypeBitExactInEveryLaneOfAGroup)
{
    const std::atomic<bool> enabled{true};
    for (bool avx : avxChoicesHere()) {
        for (const ConversionCase& c : kConversionCases) {
            const int width = bytesPerSample(c.type);
            for (int lane = 0; lane < 12; ++lane) {
                SCOPED_TRACE(testing::Message() << instructionSet(avx) << ", type " << c.type << ": " << c.behaviour
                                                << ", sample " << lane);
                std::vector<float> source(12, 0.0f);
                source[lane] = c.sample;
                PlacedHalf half(0, 12 * width);
                ASSERT_TRUE(convertWith(avx, c.type, source.data(), half.start, 12, ProcessingGate{&enabled}));
                Bytes expected(12 * width, 0);
                std::copy(c.stored.begin(), c.stored.end(), expected.begin() + lane * width);
                EXPECT_EQ(half.written(), expected);
            }
        }
    }
}

// The rules written out one sample at a time, apart from the code under test:
// limited to [-1, 1] with NaN as 0, the 16-bit product in single precision
// and the others in double, rounded to nearest even or truncated.
Bytes expectedBytes(ASIOSampleType type, float x)
{
    const float limited = std::isnan(x) ? 0.0f : std::min(std::max(x, -1.0f), 1.0f);
    std::uint32_t value;
    switch (type) {
    case ASIOSTInt16LSB:
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(limited * 32767.0f)));
        break;
    case ASIOSTInt32LSB:
        value = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(std::nearbyint(static_cast<double>(limited) * 2147483647.0)));
        break;
    case ASIOSTFloat32LSB:
        std::memcpy(&value, &limited, sizeof value);
        break;
    default:  // the two 24-bit types
        value =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(std::trunc(static_cast<double>(limited) * 8388607.0)));
        break;
    }
    Bytes bytes;
    for (int b = 0; b < bytesPerSample(type); ++b) bytes.push_back(static_cast<int>(value >> (8 * b) & 0xFF));
    return bytes;
}

// Random values (in range and as raw bits: NaNs, infinities, subnormals)
// and the table's edge values, at every length up to two groups and beyond
// (a lone group after the pairs of groups, a tail after either), with the
// half 0 to 3 samples past an aligned address (so up to three samples before
// the first group) and the source off its own alignment too.
TEST(BufferSwitchConversion, EveryLengthAndPlaceMatchesTheRulesSampleForSample)
{
    std::mt19937 random(2026);
    std::uniform_real_distribution<float> inRange(-1.25f, 1.25f);
    std::vector<float> values;
    for (const ConversionCase& c : kConversionCases) values.push_back(c.sample);
    for (int i = 0; i < 400; ++i) values.push_back(inRange(random));
    for (int i = 0; i < 200; ++i) values.push_back(floatOfBits(static_cast<std::uint32_t>(random())));
    const std::atomic<bool> enabled{true};
    std::size_t next = 0;
    const ASIOSampleType types[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB,
                                    ASIOSTInt32LSB24};
    for (bool avx : avxChoicesHere()) {
        for (ASIOSampleType type : types) {
            const int width = bytesPerSample(type);
            for (int frames : {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 19, 64, 67}) {
                for (int offset = 0; offset < 4; ++offset) {
                    for (int sourceOffset : {0, 1}) {
                        SCOPED_TRACE(testing::Message()
                                     << instructionSet(avx) << ", type " << type << ", " << frames << " frames, half "
                                     << offset << " samples past alignment, source offset " << sourceOffset);
                        std::vector<float> source(static_cast<std::size_t>(frames + sourceOffset));
                        Bytes expected;
                        for (int f = 0; f < frames; ++f) {
                            const float x = values[next++ % values.size()];
                            source[static_cast<std::size_t>(sourceOffset + f)] = x;
                            const Bytes sample = expectedBytes(type, x);
                            expected.insert(expected.end(), sample.begin(), sample.end());
                        }
                        PlacedHalf half(offset * width, frames * width);
                        ASSERT_TRUE(convertWith(avx, type, source.data() + sourceOffset, half.start, frames,
                                                ProcessingGate{&enabled}));
                        EXPECT_EQ(half.written(), expected);
                        EXPECT_EQ(half.before(), Bytes(PlacedHalf::kGuardBytes, kDriverMarker));
                        EXPECT_EQ(half.after(), Bytes(PlacedHalf::kGuardBytes, kDriverMarker));
                    }
                }
            }
        }
    }
}

// The two channels differ in both width and scale, so applying one channel's type to the other
// changes the bytes: -1.0 is 01 80 as Int16 but 01 00 00 80 as Int32.
TEST(BufferSwitchConversion, EachPairChannelUsesItsOwnType)
{
    BlockRig rig(1, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt32LSB}});
    rig.plugin.left = {0.5f};
    rig.plugin.right = {-1.0f};
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), 0), 2), (Bytes{0x00, 0x40}));
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), 0), 4), (Bytes{0x01, 0x00, 0x00, 0x80}));
}

// Index 1 must select the second pointer of each buffer and leave the first half at the marker.
TEST(BufferSwitchConversion, DoubleBufferIndexOneWritesTheSecondHalfOnly)
{
    BlockRig rig(4, {{0, ASIOSTInt32LSB}, {1, ASIOSTInt32LSB}});
    rig.plugin.left = {0.25f};
    rig.plugin.right = {0.25f};
    processBlock(nullptr, 1, ASIOFalse);
    for (int output : {0, 1}) {
        EXPECT_TRUE(rig.untouched(rig.outputIndex(output), 0)) << "first half of output " << output;
        // Offset 12 is the last of the four 4-byte samples, so this also shows that the block was
        // converted to its end. 0.25 * 2147483647 = 536870911.75 rounds to 536870912, which is
        // 0x20000000.
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(output), 1) + 12, 4), (Bytes{0x00, 0x00, 0x00, 0x20}));
    }
}

// The pair 1/2 lies in the middle of four outputs, so a write that is off by one buffer in either
// direction lands in a channel checked for the marker.
TEST(BufferSwitchChannels, OnlyThePairIsWrittenAndInputsAreNeverTouched)
{
    BlockRig rig(8, {{0, ASIOSTInt32LSB}, {1, ASIOSTInt32LSB}, {2, ASIOSTInt32LSB}, {3, ASIOSTInt32LSB}});
    rig.host->outputPair.left = 1;
    rig.host->outputPair.right = 2;
    rig.plugin.left = {0.5f};
    rig.plugin.right = {0.5f};
    processBlock(nullptr, 0, ASIOFalse);
    // Inputs take the first buffer indices, so 0 and 1 are the rig's two default inputs and the
    // outputs start at index 2.
    EXPECT_TRUE(rig.untouched(0, 0) && rig.untouched(1, 0)) << "inputs";
    EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0)) << "output 0";
    EXPECT_FALSE(rig.untouched(rig.outputIndex(1), 0)) << "output 1, the left of the pair";
    EXPECT_FALSE(rig.untouched(rig.outputIndex(2), 0)) << "output 2, the right of the pair";
    EXPECT_TRUE(rig.untouched(rig.outputIndex(3), 0)) << "output 3";
}

// --- sample types that are not converted -------------------------------------

struct UnconvertedCase {
    ASIOSampleType type;
    bool reported;
};

// The bare numbers name no ASIO sample type. Such a channel is left unwritten just like the named
// ones, but nothing may be noted for it.
const UnconvertedCase kUnconvertedCases[] = {
    {ASIOSTInt16MSB, true},
    {ASIOSTInt24MSB, true},
    {ASIOSTInt32MSB, true},
    {ASIOSTFloat32MSB, true},
    {ASIOSTFloat64MSB, true},
    {ASIOSTInt32MSB16, true},
    {ASIOSTInt32MSB18, true},
    {ASIOSTInt32MSB20, true},
    {ASIOSTInt32MSB24, true},
    {ASIOSTFloat64LSB, true},
    {ASIOSTInt32LSB16, true},
    {ASIOSTInt32LSB18, true},
    {ASIOSTInt32LSB20, true},
    {5, false},
    {7, false},
    {12, false},
    {15, false},
    {21, false},
    {23, false},
    {28, false},
    {-1, false},
};

// Only the left channel has the unconverted type. The right one is Int16, which shows that one
// such channel stops neither the rendering nor its partner.
TEST(BufferSwitchUnconverted, LeavesTheChannelUnwrittenAndReportsOnlyAsioTypes)
{
    for (const UnconvertedCase& c : kUnconvertedCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        BlockRig rig(4, {{0, c.type}, {1, ASIOSTInt16LSB}});
        rig.plugin.right = {0.5f};
        processBlock(nullptr, 0, ASIOFalse);
        EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0) && rig.untouched(rig.outputIndex(0), 1));
        EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1) << "the plug-in still renders the block";
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), 0), 2), (Bytes{0x00, 0x40})) << "the right channel plays";
        // The note holds the buffer index, not the channel number: with two inputs in front,
        // output 0 is noted as 2. For a number that is no ASIO type it must still hold kArmed.
        EXPECT_EQ(rig.host->sampleTypeReport.noted.load(), c.reported ? rig.outputIndex(0) : SampleTypeReport::kArmed);
    }
}

// Both channels of the pair have unconverted types, so two reports would be possible. The one that
// is kept must be that of the left channel, whose name the rig writes as channel + 1, hence "Out
// 3" for channel 2.
TEST(SampleTypeReport, TellsOncePerConnectionNamingTheFirstChannelAndItsType)
{
    BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}, {2, ASIOSTFloat64LSB}, {3, ASIOSTInt24MSB}});
    rig.host->outputPair.left = 2;
    rig.host->outputPair.right = 3;
    char text[256];
    EXPECT_FALSE(takeSampleTypeReport(*rig.host, text, sizeof text)) << "nothing before a block";
    // Three blocks over alternating halves (0, 1, 0) meet the same types again and again, yet they
    // leave a single report to take.
    for (int block = 0; block < 3; ++block) processBlock(nullptr, block & 1, ASIOFalse);
    ASSERT_TRUE(takeSampleTypeReport(*rig.host, text, sizeof text));
    const std::string message = text;
    EXPECT_NE(message.find("\"Out 3\""), std::string::npos) << message;
    EXPECT_NE(message.find("ASIOSTFloat64LSB"), std::string::npos) << message;

    // Taking the report must not arm it again. The unconverted channel is still in the pair, so
    // this block meets it once more and has to stay quiet.
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_FALSE(takeSampleTypeReport(*rig.host, text, sizeof text)) << "told once per connection";

    // Arming alone produces no report; a block has to meet the type again first, which is why one
    // runs before the next take.
    rearmSampleTypeReport(*rig.host);  // the next connection opens
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_TRUE(takeSampleTypeReport(*rig.host, text, sizeof text)) << "told again after a new open";
}

// --- the plug-in and the driver calls ----------------------------------------

TEST(BufferSwitchPlugin, HandsTheEventsOverBeforeEveryRenderingAlsoWhenThereAreNone)
{
    BlockRig rig(32, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    processBlock(nullptr, 0, ASIOFalse);
    // The message is packed with the status in the lowest byte: 0x7F3C90 is status 0x90, key 0x3C,
    // velocity 0x7F. Both messages arrive between the first and the second block, so only the
    // second block may receive them.
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 0);
    midiInCallback(nullptr, kMidiInData, 0, 0x003C80, 1);
    processBlock(nullptr, 1, ASIOFalse);
    processBlock(nullptr, 0, ASIOFalse);
    // Each block makes two calls in this order, the events and then the rendering. The event call
    // is made with a count of 0 as well, and the third block shows that events are not delivered
    // twice.
    const std::vector<std::pair<VstInt32, VstInt32>> expected = {{effProcessEvents, 0}, {kProcessReplacingCall, 32},
                                                                 {effProcessEvents, 2}, {kProcessReplacingCall, 32},
                                                                 {effProcessEvents, 0}, {kProcessReplacingCall, 32}};
    std::vector<std::pair<VstInt32, VstInt32>> made;
    for (int i = 0; i < rig.plugin.callCount; ++i)
        made.emplace_back(rig.plugin.calls[i].opcode, rig.plugin.calls[i].count);
    EXPECT_EQ(made, expected);
    EXPECT_EQ(rig.host->sampleCounter.load(), 3 * 32);
}

// The two switches that could affect the closing driver call, and how many calls three blocks must
// then make.
struct OutputReadyCase {
    bool postOutput;
    bool processing;
    int expectedCalls;
};

// Only postOutput decides. With processing off nothing is rendered, but the driver still waits for
// the signal, so the count stays at 3; without postOutput it is 0 even though the blocks play.
TEST(BufferSwitchDriver, CallsOutputReadyEveryBlockExactlyWhenTheDriverAcceptedIt)
{
    for (const OutputReadyCase& c :
         {OutputReadyCase{true, true, 3}, OutputReadyCase{true, false, 3}, OutputReadyCase{false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "postOutput " << c.postOutput << ", processing " << c.processing);
        BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
        rig.host->connection.postOutput = c.postOutput;
        rig.host->processingEnabled = c.processing;
        for (int block = 0; block < 3; ++block) processBlock(nullptr, block & 1, ASIOFalse);
        EXPECT_EQ(rig.driver.outputReadyCalls, c.expectedCalls);
    }
}

TEST(BufferSwitchDriver, BufferSwitchAsksThePositionIntoTheTimeRecordAndRunsTheBlock)
{
    // The position is extra information for the time record, so the block must run the same way
    // whether the driver delivers it or answers with an error.
    for (ASIOError answer : {ASE_OK, ASE_SPNotAdvancing}) {
        SCOPED_TRACE(testing::Message() << "getSamplePosition answers " << answer);
        BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
        rig.driver.samplePositionAnswer = answer;
        rig.plugin.left = {0.5f};
        bufferSwitch(1, ASIOTrue);
        EXPECT_EQ(rig.driver.samplePositionCalls, 1);
        // The driver keeps only the distance between the two pointers it was given. If that equals
        // the distance between the two fields of AsioTimeInfo, both answers went into one record
        // and no copy through separate variables took place.
        EXPECT_EQ(rig.driver.positionToStamp, static_cast<std::ptrdiff_t>(offsetof(AsioTimeInfo, systemTime)) -
                                                  static_cast<std::ptrdiff_t>(offsetof(AsioTimeInfo, samplePosition)));
        EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1) << "a failed position does not stop the block";
        EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0)) << "index 1 selects the second half";
        EXPECT_FALSE(rig.untouched(rig.outputIndex(0), 1));
        EXPECT_EQ(rig.driver.outputReadyCalls, 1);
    }
}

// Any other index would pick a pointer beside the buffer's two halves.
TEST(BufferSwitchDriver, AnIndexOtherThanZeroOrOneWritesNoDriverBuffer)
{
    // Covers the values next to the valid range and both ends of a 32-bit integer. The smallest is
    // written as a subtraction because the literal 0x80000000 is unsigned.
    for (AsioLong index : {2, 3, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
        SCOPED_TRACE(testing::Message() << "doubleBufferIndex " << index);
        // The third output lies outside the pair, so nothingWritten also covers a channel that the
        // block has no reason to touch.
        BlockRig rig(4, {{0, ASIOSTInt32LSB}, {1, ASIOSTInt32LSB}, {2, ASIOSTInt32LSB}});
        rig.plugin.left = {0.5f};
        rig.plugin.right = {0.5f};
        processBlock(nullptr, index, ASIOFalse);
        bufferSwitch(index, ASIOTrue);
        EXPECT_TRUE(rig.nothingWritten());
        // One call comes from processBlock and one from bufferSwitch; both paths must refuse the
        // index and still signal the driver.
        EXPECT_EQ(rig.driver.outputReadyCalls, 2) << "the blocks still end as usual";
        // A refused index must leave no state behind that silences later blocks.
        processBlock(nullptr, 0, ASIOFalse);
        EXPECT_FALSE(rig.untouched(rig.outputIndex(0), 0)) << "the next block with a good index plays";
        EXPECT_FALSE(rig.untouched(rig.outputIndex(1), 0));
    }
}

// A half the driver left null is skipped; every other half of the pair is
// written as usual.
TEST(BufferSwitchDriver, AHalfTheDriverLeftNullIsNeverWrittenThrough)
{
    struct NullHalf {
        int output;
        int half;
    };
    // All four combinations of channel and half are tried, since each has its own pointer that
    // must be tested before writing.
    for (const NullHalf& c : {NullHalf{0, 0}, NullHalf{0, 1}, NullHalf{1, 0}, NullHalf{1, 1}}) {
        SCOPED_TRACE(testing::Message() << "output " << c.output << ", half " << c.half << " null");
        BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
        rig.plugin.left = {0.5f};
        rig.plugin.right = {0.5f};
        // Only the pointer handed to the host is cleared. The rig still owns the memory behind it,
        // so untouched() can read the skipped half and find the marker.
        rig.host->connection.bufferInfos[rig.outputIndex(c.output)].buffers[c.half] = nullptr;
        processBlock(nullptr, 0, ASIOFalse);
        processBlock(nullptr, 1, ASIOFalse);
        for (int output : {0, 1}) {
            for (int half : {0, 1}) {
                const bool skipped = output == c.output && half == c.half;
                EXPECT_EQ(rig.untouched(rig.outputIndex(output), half), skipped)
                    << "output " << output << ", half " << half;
            }
        }
        // A missing half costs only that channel its sound; the plug-in still renders both blocks
        // and keeps its place in time.
        EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 2);
    }
}

// --- processingEnabled -------------------------------------------------------

TEST(BufferSwitchProcessing, ClearedBeforeTheBlockDrainsButRendersAndWritesNothing)
{
    BlockRig rig(16, {{0, ASIOSTInt32LSB}, {1, ASIOSTInt32LSB}});
    rig.host->processingEnabled = false;
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 0);
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(rig.plugin.callCount, 0);
    EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0) && rig.untouched(rig.outputIndex(1), 0));
    // The sample counter advances by the block size even while nothing is rendered.
    EXPECT_EQ(rig.host->sampleCounter.load(), 16);

    rig.host->processingEnabled = true;
    processBlock(nullptr, 0, ASIOFalse);
    // No call was made before this block, so calls[0] is its event call. A count of 1 would mean
    // that the note had waited in the ring and would now sound late.
    EXPECT_EQ(rig.plugin.calls[0].count, 0) << "the events drained while processing was off are gone";
}

// The flag is still set when the block starts and is cleared only once the plug-in has filled its
// outputs. The block must therefore look at it again before it converts, and then leave the
// buffers as they are instead of writing zeros.
TEST(BufferSwitchProcessing, ClearedWhileThePluginRendersLeavesBothChannelsAsTheyWere)
{
    BlockRig rig(16, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
    rig.plugin.left = {0.5f};
    // The hook is a plain function pointer, so the lambda cannot capture the rig. It reaches the
    // same host through hostContext(), which the rig has bound.
    rig.plugin.onProcessReplacing = [](RenderingPlugin&) { hostContext().processingEnabled = false; };
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1);
    EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0)) << "left";
    EXPECT_TRUE(rig.untouched(rig.outputIndex(1), 0)) << "right";
    EXPECT_EQ(rig.driver.outputReadyCalls, 1);
}

// After the plug-in's fault, every block writes each type's zero into the
// pair (never the stale half), calls nothing in the plug-in, and leaves the
// other channels and ASIOOutputReady as they were.
TEST(BufferSwitchFaultedPlugin, WritesSilenceIntoThePairOnlyAndStillSignalsOutputReady)
{
    const ASIOSampleType pairTypes[] = {ASIOSTInt24LSB, ASIOSTFloat32LSB};
    BlockRig rig(16, {{0, pairTypes[0]}, {1, pairTypes[1]}, {2, ASIOSTInt32LSB}});
    rig.plugin.left = {0.5f};
    rig.plugin.right = {0.5f};
    // Sets the phase directly instead of provoking a fault, so the test covers only what the block
    // does afterwards.
    rig.host->pluginGuard.phase = PluginPhase::faulted;
    processBlock(nullptr, 0, ASIOFalse);
    // The second block takes the other half. Silence in one half alone would leave old sound in
    // the other for the driver to repeat.
    processBlock(nullptr, 1, ASIOFalse);
    EXPECT_EQ(rig.plugin.callCount, 0);
    for (int channel : {0, 1}) {
        // The size in bytes depends on the type: 16 frames are 48 bytes of Int24 but 64 of
        // Float32.
        const int bytes = 16 * bytesPerSample(pairTypes[channel]);
        for (int halfIndex : {0, 1})
            EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(channel), halfIndex), bytes), Bytes(bytes, 0))
                << "channel " << channel << ", half " << halfIndex;
    }
    EXPECT_TRUE(rig.untouched(rig.outputIndex(2), 0) && rig.untouched(rig.outputIndex(2), 1));
    EXPECT_EQ(rig.driver.outputReadyCalls, 2);
}

// A plug-in taken out of play while it renders (declared hung meanwhile)
// leaves that block's output unplayed too.
TEST(BufferSwitchFaultedPlugin, ABlockDuringWhichThePluginLeftPlayIsSilent)
{
    BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    rig.plugin.left = {0.5f};
    rig.plugin.right = {0.5f};
    // The phase changes after the outputs already hold 0.5, so a block that checked it only before
    // the call would play them. Unlike a cleared processingEnabled, which leaves the half alone,
    // this must write zeros.
    rig.plugin.onProcessReplacing = [](RenderingPlugin&) { hostContext().pluginGuard.phase = PluginPhase::hung; };
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1);
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), 0), 64), Bytes(64, 0));
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), 0), 64), Bytes(64, 0));
}

// Stands for processingEnabled being cleared by the main thread after the
// given count of readings.
struct ClearedAfterReadings {
    int yes;
    mutable int asked = 0;
    bool operator()() const { return asked++ < yes; }
};

// Samples go one at a time up to the first address aligned for a group
// (`head` of them, placed by the half's offset), then four at a time, each
// group after its own four readings (two groups converted together, a last
// odd group alone), then one at a time again.
struct StopCase {
    const char* behaviour;
    int head;
    int frames;
    int yes;     // readings that said yes before the first no
    int stored;  // samples stored
};

const StopCase kStopCases[] = {
    {"cleared before the first sample", 0, 8, 0, 0},
    {"cleared at the first group's last reading: nothing of it", 0, 8, 3, 0},
    {"cleared in the middle of the second group: all of the first, nothing of the second", 0, 8, 6, 4},
    {"never cleared", 0, 8, 8, 8},
    {"cleared in the head: within one sample", 3, 11, 1, 1},
    {"cleared in the first group after the head: the head only", 3, 11, 5, 3},
    {"cleared in the tail: within one sample", 3, 10, 8, 8},
    {"cleared in the lone group after a pair: the pair only", 0, 12, 10, 8},
    {"cleared in the first group of the second pair: the first pair only", 0, 16, 8, 8},
    {"cleared in the last group of the second pair: the three before it", 0, 16, 15, 12},
};

TEST(SampleConversion, StoresNothingAfterTheGateSaidNoAndNothingOfAGroupItCut)
{
    const ASIOSampleType types[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB,
                                    ASIOSTInt32LSB24};
    for (bool avx : avxChoicesHere()) {
        for (ASIOSampleType type : types) {
            for (const StopCase& c : kStopCases) {
                SCOPED_TRACE(testing::Message() << instructionSet(avx) << ", type " << type << ": " << c.behaviour);
                const int width = bytesPerSample(type);
                const std::vector<float> source(static_cast<std::size_t>(c.frames), -1.0f);
                PlacedHalf half((4 - c.head) % 4 * width, c.frames * width);
                const ClearedAfterReadings gate{c.yes};
                EXPECT_TRUE(convertWith(avx, type, source.data(), half.start, c.frames, gate));
                const Bytes negativeFullScale = expectedBytes(type, -1.0f);
                Bytes expected;
                for (int f = 0; f < c.frames; ++f) {
                    const Bytes sample = f < c.stored ? negativeFullScale : Bytes(width, kDriverMarker);
                    expected.insert(expected.end(), sample.begin(), sample.end());
                }
                EXPECT_EQ(half.written(), expected);
                EXPECT_EQ(half.after(), Bytes(PlacedHalf::kGuardBytes, kDriverMarker));
            }
        }
    }
}

// The host's own gate reads its flag's byte four times for a group in one
// go: cleared, it stops a group, a lone group and the samples one at a time
// alike, and nothing reaches the half.
TEST(SampleConversion, TheHostsClearedFlagStoresNothingAtAnyPlace)
{
    const std::atomic<bool> cleared{false};
    const ASIOSampleType types[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB,
                                    ASIOSTInt32LSB24};
    for (bool avx : avxChoicesHere()) {
        for (ASIOSampleType type : types) {
            for (int head : {0, 3}) {
                for (int frames : {4, 8, 12}) {
                    SCOPED_TRACE(testing::Message() << instructionSet(avx) << ", type " << type << ", " << head
                                                    << " samples before the first group, " << frames << " frames");
                    const int width = bytesPerSample(type);
                    const std::vector<float> source(static_cast<std::size_t>(frames), 0.5f);
                    PlacedHalf half((4 - head) % 4 * width, frames * width);
                    EXPECT_TRUE(convertWith(avx, type, source.data(), half.start, frames, ProcessingGate{&cleared}));
                    EXPECT_EQ(half.written(), Bytes(frames * width, kDriverMarker));
                }
            }
        }
    }
}

// --- output pair edge cases ---------------------------------------------------

TEST(BufferSwitchPair, LeftNotAmongTheBuffersRunsNothingAndDropsTheEvents)
{
    BlockRig rig(8, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
    rig.host->outputPair.left = 2;  // two outputs were created
    rig.host->outputPair.right = 3;
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 0);
    processBlock(nullptr, 0, ASIOFalse);
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(rig.plugin.callCount, 0);
    EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0) && rig.untouched(rig.outputIndex(1), 0));
    rig.host->outputPair.left = 0;
    rig.host->outputPair.right = 1;
    processBlock(nullptr, 0, ASIOFalse);
    // The blocks above made no call, so calls[0] belongs to this one, and the count of 0 shows
    // that the note was dropped and not saved up.
    EXPECT_EQ(rig.plugin.calls[0].count, 0) << "events of blocks without the plug-in are gone";
}

// Unlike a missing left channel, a missing right one does not stop the plug-in; its output 1
// simply has nowhere to go.
TEST(BufferSwitchPair, RightNotAmongTheBuffersStillPlaysTheLeft)
{
    BlockRig rig(8, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
    rig.host->outputPair.left = 1;
    rig.host->outputPair.right = 2;
    rig.plugin.left = {0.5f};
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1);
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), 0), 2), (Bytes{0x00, 0x40}));
    EXPECT_TRUE(rig.untouched(rig.outputIndex(0), 0));
}

// A stored left of -1 puts only the right channel among the buffers: it gets
// silence, not output 1 of some earlier block.
TEST(BufferSwitchPair, RightWithoutLeftPlaysSilenceNotStaleOutput)
{
    BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
    rig.plugin.right = {0.5f};
    processBlock(nullptr, 0, ASIOFalse);  // leaves 0.5 in output 1
    rig.host->outputPair.left = -1;
    rig.host->outputPair.right = 0;
    // Uses the second half, which no block has written yet, so the zeros found there must come
    // from this block.
    processBlock(nullptr, 1, ASIOFalse);
    EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1) << "the plug-in runs only with its left channel";
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), 1), 8), Bytes(8, 0x00));
}

// The main thread stores the two halves of a pair one after the other, so a
// block may see the halves of two different pairs. Whichever it meets first,
// the right channel then plays silence, not output 1 on a wrong channel.
TEST(BufferSwitchPair, ATornPairPlaysSilenceOnTheRight)
{
    struct TornPair {
        const char* behaviour;
        AsioLong left;
        AsioLong right;
    };
    // In both mixtures the right channel is not left + 1. With the old pair 0/1 and the new pair
    // 2/3, the block sees 2/1 or 0/3, depending on which store it has already seen.
    for (const TornPair& c : {TornPair{"new left 2 with the old right 1, met first", 2, 1},
                              TornPair{"old left 0 with the new right 3", 0, 3}}) {
        SCOPED_TRACE(c.behaviour);
        BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}, {2, ASIOSTInt16LSB}, {3, ASIOSTInt16LSB}});
        rig.plugin.left = {0.25f};
        rig.plugin.right = {0.5f};
        rig.host->outputPair.left = c.left;
        rig.host->outputPair.right = c.right;
        processBlock(nullptr, 0, ASIOFalse);
        EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 1);
        // 0.25 * 32767 = 8191.75 rounds to 8192, which is 0x2000. The right output renders 0.5,
        // stored as 00 40, so a crossed channel could not pass as this value or as silence.
        const Bytes quarterScale = {0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20};
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(c.left), 0), 8), quarterScale) << "the left channel plays output 0";
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(c.right), 0), 8), Bytes(8, 0x00)) << "silence on the right";
    }
}

// A driver keeps playing what a buffer it is no longer handed holds: after an
// output pick each channel that left the pair gets its type's zero in the
// next two blocks, one for each half, and is then left alone like the
// channels that never were in the pair.
TEST(BufferSwitchPair, ChannelsThatLeaveThePairGetSilenceInBothHalvesThenAreLeftAlone)
{
    BlockRig rig(
        4, {{0, ASIOSTInt24LSB}, {1, ASIOSTFloat32LSB}, {2, ASIOSTInt16LSB}, {3, ASIOSTInt16LSB}, {4, ASIOSTInt32LSB}});
    rig.plugin.left = {0.5f};
    rig.plugin.right = {0.5f};
    // Fills both halves of the first pair with sound, so the zeros expected later have to replace
    // real samples.
    processBlock(nullptr, 0, ASIOFalse);
    processBlock(nullptr, 1, ASIOFalse);
    rig.host->outputPair.left = 2;
    rig.host->outputPair.right = 3;
    processBlock(nullptr, 0, ASIOFalse);
    processBlock(nullptr, 1, ASIOFalse);
    for (int half : {0, 1}) {
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), half), 4 * 3), Bytes(12, 0x00)) << "Int24 half " << half;
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), half), 4 * 4), Bytes(16, 0x00)) << "Float32 half " << half;
        EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(2), half), 2), (Bytes{0x00, 0x40})) << "the new pair plays";
        EXPECT_TRUE(rig.untouched(rig.outputIndex(4), half)) << "a channel never in the pair";
    }

    // Puts the marker back over the zeros; otherwise a channel that went on being silenced would
    // look the same as one left alone.
    for (int output : {0, 1})
        std::fill(rig.driverMemory[rig.outputIndex(output)].begin(), rig.driverMemory[rig.outputIndex(output)].end(),
                  kDriverMarker);
    processBlock(nullptr, 0, ASIOFalse);
    processBlock(nullptr, 1, ASIOFalse);
    for (int output : {0, 1})
        for (int half : {0, 1})
            EXPECT_TRUE(rig.untouched(rig.outputIndex(output), half)) << "output " << output << " half " << half;
}

// Picks in quick succession: every channel that leaves gets its two blocks;
// one that comes back into the pair plays the instrument again.
TEST(BufferSwitchPair, QuickPicksSilenceEveryChannelThatLeftAndNoneThatCameBack)
{
    BlockRig rig(4, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}, {2, ASIOSTInt16LSB}, {3, ASIOSTInt16LSB}});
    rig.plugin.left = {0.5f};
    rig.plugin.right = {0.5f};
    processBlock(nullptr, 0, ASIOFalse);  // pair 0/1
    // The channels overlap: 1 moves from right to left and stays in the pair, so only 0 is owed
    // silence.
    rig.host->outputPair.left = 1;
    rig.host->outputPair.right = 2;
    processBlock(nullptr, 1, ASIOFalse);  // 0 leaves; 1 stays in the pair
    rig.host->outputPair.left = 2;
    rig.host->outputPair.right = 3;
    // This block gives channel 0 its second silence, in half 0, and channel 1 its first. The picks
    // come faster than the two blocks each departure needs, so the silence owed has to be tracked
    // per channel.
    processBlock(nullptr, 0, ASIOFalse);  // 1 leaves
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), 1), 8), Bytes(8, 0x00));
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), 0), 8), Bytes(8, 0x00));
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), 0), 8), Bytes(8, 0x00));
    rig.host->outputPair.left = 0;
    rig.host->outputPair.right = 1;
    // Channel 1 has had only one of its two silent blocks when it returns. The one still owed must
    // be dropped, or it would wipe out the sound written to half 1 here.
    processBlock(nullptr, 1, ASIOFalse);  // both back, 2 and 3 leave
    const Bytes halfScale = {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40};
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(0), 1), 8), halfScale);
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(1), 1), 8), halfScale);
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(2), 1), 8), Bytes(8, 0x00));
    EXPECT_EQ(bytesOf(rig.half(rig.outputIndex(3), 1), 8), Bytes(8, 0x00));
}

// --- the ring seen from the block ---------------------------------------------

// The keys of a block's note messages, in order.
std::vector<int> keysOf(const VstEvents& events)
{
    std::vector<int> keys;
    // The list holds pointers to the general event type, so each is cast to a MIDI event before
    // its second data byte, the key, is read. That holds here because the tests queue short MIDI
    // messages only.
    for (int i = 0; i < events.numEvents; ++i)
        keys.push_back(reinterpret_cast<const VstMidiEvent*>(events.events[i])->midiData[1]);
    return keys;
}

// Messages arriving while the plug-in holds a block's events must not reuse
// their slots; they wait for the next block.
TEST(BufferSwitchEvents, MessagesArrivingDuringTheBlockLeaveItsEventsIntact)
{
    struct Seen {
        std::vector<int> atProcessEvents, atProcessReplacing;
        const VstEvents* events = nullptr;
    };
    BlockRig rig(64, {{0, ASIOSTInt16LSB}, {1, ASIOSTInt16LSB}});
    Seen seen;
    rig.plugin.testState = &seen;
    for (int key = 0; key < 100; ++key) midiInCallback(nullptr, kMidiInData, 0, 0x7F0090u | key << 8, 0);
    rig.plugin.onProcessEvents = [](RenderingPlugin& plugin, const VstEvents& events) {
        auto& state = *static_cast<Seen*>(plugin.testState);
        if (state.events)
            return;
        state.events = &events;
        state.atProcessEvents = keysOf(events);
        for (int n = 0; n < kMidiRingSlots; ++n) midiInCallback(nullptr, kMidiInData, 0, 0x7F7F90, 0);
    };
    // The plug-in may read the events it was handed until the block is over.
    rig.plugin.onProcessReplacing = [](RenderingPlugin& plugin) {
        auto& state = *static_cast<Seen*>(plugin.testState);
        if (state.events && state.atProcessReplacing.empty())
            state.atProcessReplacing = keysOf(*state.events);
    };
    processBlock(nullptr, 0, ASIOFalse);
    ASSERT_NE(seen.events, nullptr) << "the plug-in got no events";
    EXPECT_EQ(seen.atProcessEvents.size(), 100u);
    EXPECT_EQ(seen.atProcessReplacing, seen.atProcessEvents);
    processBlock(nullptr, 0, ASIOFalse);
    EXPECT_EQ(rig.plugin.calls[2].count, kMidiRingCapacity - 100) << "the messages that fitted, in the next block";
    EXPECT_EQ(rig.host->ring.droppedCount.load(),
              static_cast<std::uint32_t>(kMidiRingSlots - (kMidiRingCapacity - 100)));
}

}  // namespace
