// The MIDI-in callback's filter and time-stamping, and the drain that hands
// the queued messages to the buffer switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/host_context.h"
#include "midi/midi_event_ring.h"
#include "tests/support/scoped_host_binding.h"

namespace {

constexpr std::uint32_t kNoteOn = 0x7F4090;   // channel 1, key 64, velocity 127
constexpr std::uint32_t kNoteOff = 0x404080;  // channel 1, key 64

struct RingHost {
    std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
    ScopedHostBinding binding{*host};
    std::vector<VstMidiEvent> slots = std::vector<VstMidiEvent>(kMidiRingSlots);

    RingHost(float samplesPerMs = 48.0f, std::int32_t blockSize = 512)
    {
        host->ring.slots = slots.data();
        host->streamTiming = StreamTiming{blockSize, samplesPerMs};
        host->connection.preferredSize = blockSize;
        host->pluginReady = true;
    }

    void send(std::uint32_t shortMessage, std::uint32_t stampMs = 0, std::uint32_t code = kMidiInData, int port = 0)
    {
        midiInCallback(nullptr, code, static_cast<std::uintptr_t>(port), shortMessage, stampMs);
    }
    // Note on whose key and velocity carry a 14-bit sequence number.
    void sendNumbered(int number, std::uint32_t stampMs = 0)
    {
        send(0x90u | (static_cast<std::uint32_t>(number & 0x7F) << 8) | (static_cast<std::uint32_t>(number >> 7) << 16),
             stampMs);
    }
    // A drain followed at once by the end of the block.
    const MidiEventBlock& drainBlock()
    {
        drainMidiEvents(*host);
        releaseMidiEvents(host->ring);
        return host->ring.eventBlock;
    }
    std::int32_t clockOffset(int port = 0) const { return host->ring.portClocks[port].load().clockOffset; }
};

const VstMidiEvent& eventAt(const MidiEventBlock& block, int i)
{
    return *reinterpret_cast<const VstMidiEvent*>(block.events[i]);
}

std::array<int, 4> bytesOf(const VstMidiEvent& event)
{
    std::array<int, 4> bytes;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(event.midiData[i]);
    return bytes;
}

int numberOf(const VstMidiEvent& event)
{
    return (static_cast<unsigned char>(event.midiData[1]) & 0x7F) |
           ((static_cast<unsigned char>(event.midiData[2]) & 0x7F) << 7);
}

// --- time-stamping --------------------------------------------------------

enum class StepKind { message, drain, realign, reopen };

struct Step {
    StepKind kind;
    int port;
    std::uint32_t stampMs;
    std::int32_t expectedDelta;
};

Step message(std::uint32_t stampMs, std::int32_t expectedDelta, int port = 0)
{
    return {StepKind::message, port, stampMs, expectedDelta};
}
const Step kDrain{StepKind::drain, 0, 0, 0};
// A connection start, or the driver's resync after it lost samples: every port realigns.
const Step kRealign{StepKind::realign, 0, 0, 0};
Step reopen(int port) { return {StepKind::reopen, port, 0, 0}; }

// A port's clock offset at the end minus right after its first message.
struct OffsetShift {
    int port;
    std::int32_t shift;
};

struct StampCase {
    const char* behaviour;
    float samplesPerMs;
    std::int32_t blockSize;
    std::int32_t startCounter;
    std::vector<Step> steps;
    std::vector<OffsetShift> offsetShifts;
};

const StampCase kStampCases[] = {
    {"the first message after a start lands on frame 0", 48.0f, 512, 0, {message(12345, 0)}, {{0, 0}}},
    {"10 ms later at 48 kHz keeps its 480 frames", 48.0f, 512, 0, {message(1000, 0), message(1010, 480)}, {{0, 0}}},
    {"11 ms later is late: last frame, offset moved by the 16-frame excess",
     48.0f,
     512,
     0,
     {message(1000, 0), message(1011, 511)},
     {{0, 16}}},
    {"the same late stamp again lands on the last frame without a further move",
     48.0f,
     512,
     0,
     {message(1000, 0), message(1011, 511), message(1011, 511)},
     {{0, 16}}},
    {"44.1 kHz: the float below 44.1 makes 10 ms 440 frames",
     44.1f,
     512,
     0,
     {message(0, 0), message(10, 440)},
     {{0, 0}}},
    {"a message before the coming buffer goes on frame 0, offset moved back",
     48.0f,
     512,
     0,
     {message(1000, 0), kDrain, message(1005, 0)},
     {{0, 240 - 512}}},
    {"spacing survives sampleCounter wrapping past 2^31",
     48.0f,
     512,
     INT32_MAX - 100,
     {message(1000, 0), kDrain, message(1015, 720 - 512)},
     {{0, 0}}},
    {"spacing survives stamp frames wrapping past 2^32",
     48.0f,
     512,
     0,
     {message(89478485, 0), message(89478486, 48)},
     {{0, 0}}},
    {"a start or a resync realigns: a message that would be late lands on frame 0",
     48.0f,
     512,
     0,
     {message(1000, 0), kDrain, kRealign, message(9000, 0), message(9001, 48)},
     {{0, 8000 * 48 - 512}}},
    {"two ports opened seconds apart each align on their own first message",
     48.0f,
     512,
     0,
     {message(1000, 0, 0), message(50000, 0, 1), message(1002, 96, 0), message(50003, 144, 1), message(1004, 192, 0)},
     {{0, 0}, {1, 0}}},
    {"a late message moves its own port's offset and no other",
     48.0f,
     512,
     0,
     {message(1000, 0, 0), message(9000, 0, 1), message(9011, 511, 1), message(1010, 480, 0), message(9011, 511, 1)},
     {{0, 0}, {1, 16}}},
    {"three ports on three bases keep their spacing across a drain",
     48.0f,
     512,
     0,
     {message(1000, 0, 0), message(20000, 0, 1), message(123456, 0, 2), message(20004, 192, 1), kDrain,
      message(123467, 528 - 512, 2), message(1012, 576 - 512, 0), message(20015, 720 - 512, 1)},
     {{0, 0}, {1, 0}, {2, 0}}},
    {"a reopened port realigns alone: its stamps restart at 0, the others keep their timing",
     48.0f,
     512,
     0,
     {message(1000, 0, 0), message(7000, 0, 1), message(30, 0, 2), message(1005, 240, 0), reopen(1), message(2, 0, 1),
      message(1006, 288, 0), message(31, 48, 2), message(3, 48, 1)},
     {{0, 0}, {2, 0}}},
    {"a start or a resync realigns every port",
     48.0f,
     512,
     0,
     {message(1000, 0, 0), message(5000, 0, 1), kDrain, kRealign, message(80000, 0, 1), message(2000, 0, 0),
      message(80001, 48, 1), message(2002, 96, 0)},
     {}},
};

TEST(MidiTimeStamping, PlacesEachMessageAsItsStampItsPortsClockAndTheBufferSay)
{
    for (const StampCase& c : kStampCases) {
        SCOPED_TRACE(c.behaviour);
        RingHost ring(c.samplesPerMs, c.blockSize);
        ring.host->sampleCounter = c.startCounter;
        std::vector<std::int32_t> expected;
        std::int32_t offsetAfterFirst[kMidiPortSlots] = {};
        bool seen[kMidiPortSlots] = {};
        auto drainAndCompare = [&] {
            const MidiEventBlock& block = ring.drainBlock();
            ASSERT_EQ(block.numEvents, static_cast<VstInt32>(expected.size()));
            for (int i = 0; i < block.numEvents; ++i)
                EXPECT_EQ(eventAt(block, i).deltaFrames, expected[i]) << "message " << i << " of the block";
            expected.clear();
        };
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case StepKind::drain:
                drainAndCompare();
                break;
            case StepKind::realign:
                realignMidiClock(*ring.host);
                break;
            case StepKind::reopen:
                realignMidiPort(*ring.host, step.port);
                break;
            case StepKind::message:
                ring.send(kNoteOn, step.stampMs, kMidiInData, step.port);
                expected.push_back(step.expectedDelta);
                if (!seen[step.port])
                    offsetAfterFirst[step.port] = ring.clockOffset(step.port);
                seen[step.port] = true;
                break;
            }
        }
        drainAndCompare();
        for (const OffsetShift& shift : c.offsetShifts)
            EXPECT_EQ(ring.clockOffset(shift.port) - offsetAfterFirst[shift.port], shift.shift)
                << "port " << shift.port;
    }
}

// Three ports over 3000 blocks of 10 ms: one whose millisecond clock keeps
// time with the audio clock, one 0.1% fast, one 0.1% slow. The drifting ports
// absorb their drift in their own offsets; the steady port's messages keep
// their exact frames all the while.
TEST(MidiTimeStamping, EachPortAbsorbsItsOwnDrift)
{
    constexpr std::int32_t kBlock = 480;  // 10 ms at 48 kHz
    constexpr int kBlocks = 3000;
    RingHost ring(48.0f, kBlock);
    const std::uint32_t base[3] = {1000, 700000, 40};
    const double rate[3] = {1.0, 1.001, 0.999};
    auto stampOf = [&](int port, int block, int phaseMs) {
        return base[port] + static_cast<std::uint32_t>((10.0 * block + phaseMs) * rate[port]);
    };
    // How far a port's message lies beyond the frame its first message's
    // spacing gives it in block k.
    auto leadOf = [&](int port, int k) {
        return 48 * static_cast<std::int32_t>(stampOf(port, k, 1) - stampOf(port, 0, 1)) - kBlock * k;
    };
    std::int32_t firstOffset[3] = {};
    int steadyMisplaced = 0, fastMisplaced = 0, slowMisplaced = 0;
    for (int k = 0; k < kBlocks; ++k) {
        ring.send(kNoteOn, stampOf(0, k, 1), kMidiInData, 0);
        ring.send(kNoteOn, stampOf(1, k, 1), kMidiInData, 1);
        ring.send(kNoteOn, stampOf(2, k, 1), kMidiInData, 2);
        ring.send(kNoteOn, stampOf(0, k, 6), kMidiInData, 0);
        if (k == 0)
            for (int port = 0; port < 3; ++port) firstOffset[port] = ring.clockOffset(port);
        const MidiEventBlock& block = ring.drainBlock();
        ASSERT_EQ(block.numEvents, 4);
        steadyMisplaced += eventAt(block, 0).deltaFrames != 0 || eventAt(block, 3).deltaFrames != 240;
        // Until the fast port's lead reaches the block's end its messages keep
        // their place; from then on they stay on the last frame.
        fastMisplaced += eventAt(block, 1).deltaFrames != std::min(leadOf(1, k), kBlock - 1);
        slowMisplaced += eventAt(block, 2).deltaFrames != 0;
    }
    EXPECT_EQ(steadyMisplaced, 0);
    EXPECT_EQ(fastMisplaced, 0);
    EXPECT_EQ(slowMisplaced, 0);
    EXPECT_EQ(ring.clockOffset(0), firstOffset[0]) << "the steady port's offset moved";
    // 30 s of 0.1% drift is about 1440 frames, each absorbed by its own port.
    EXPECT_EQ(ring.clockOffset(1) - firstOffset[1], leadOf(1, kBlocks - 1) - kBlock);
    EXPECT_EQ(ring.clockOffset(2) - firstOffset[2], leadOf(2, kBlocks - 1));
    EXPECT_NEAR(leadOf(1, kBlocks - 1), 1440, 48);
    EXPECT_NEAR(leadOf(2, kBlocks - 1), -1440, 48);
}

// Every offset a block carries lies within that block, whatever the timing
// the message was stamped with.
struct BlockEdgeCase {
    const char* behaviour;
    std::int32_t stampBlockSize;  // as published when the message arrived (0: no stream yet)
    std::int32_t drainBlockSize;  // of the block that carries it
    std::vector<std::uint32_t> stampsMs;
    std::vector<std::int32_t> expectedDeltas;
};

const BlockEdgeCase kBlockEdgeCases[] = {
    {"no block size yet: every message on frame 0", 0, 512, {1000, 1010, 1500}, {0, 0, 0}},
    {"no block size yet, and none at the drain either", 0, 0, {1000, 1010}, {0, 0}},
    {"stamped for 512 frames, drained into a block of 64", 512, 64, {1000, 1005, 1010}, {0, 63, 63}},
    {"stamped for 512 frames, drained into a block of 1", 512, 1, {1000, 1010}, {0, 0}},
    {"stamped for 64 frames, drained into a block of 512", 64, 512, {1000, 1001}, {0, 48}},
};

TEST(MidiTimeStamping, EveryOffsetLiesWithinTheBlockThatCarriesIt)
{
    for (const BlockEdgeCase& c : kBlockEdgeCases) {
        SCOPED_TRACE(c.behaviour);
        RingHost ring(48.0f, c.stampBlockSize);
        // Note offs: without a stream only what ends a sound is queued.
        for (std::uint32_t stamp : c.stampsMs) ring.send(kNoteOff, stamp);
        ring.host->connection.preferredSize = c.drainBlockSize;
        const MidiEventBlock& block = ring.drainBlock();
        ASSERT_EQ(block.numEvents, static_cast<VstInt32>(c.expectedDeltas.size()));
        for (int i = 0; i < block.numEvents; ++i)
            EXPECT_EQ(eventAt(block, i).deltaFrames, c.expectedDeltas[i]) << "message " << i;
    }
}

TEST(MidiTimeStamping, WithoutABlockSizeTheClockOffsetStaysPut)
{
    RingHost ring(48.0f, 0);
    ring.send(kNoteOff, 1000);
    const std::int32_t aligned = ring.clockOffset();
    ring.send(kNoteOff, 5000);
    EXPECT_EQ(ring.clockOffset(), aligned) << "a message with no buffer to go in moved the clock";
}

// --- without a stream -----------------------------------------------------

// Between a stop and the next start (or with no driver at all) nothing plays:
// the ring keeps no backlog for the next stream's first block, only what ends
// a sound, so that no note is left hanging.
TEST(MidiWithoutAStream, OnlyWhatEndsASoundWaitsForTheNextStream)
{
    RingHost ring(48.0f, 0);
    for (int i = 0; i < 2 * kMidiRingCapacity; ++i) ring.send(kNoteOn, 1000 + i);
    ring.send(kNoteOff, 3000);
    ring.send(0x7F40B0, 3001);                           // sustain pedal down
    ring.send(0x0040B0, 3002);                           // sustain pedal up
    ring.send(0x007BB3, 3003);                           // all notes off, channel 4
    ring.send(0x7F3C91, 3004);                           // note on, channel 2
    ring.send(0x003C91, 3005);                           // note on with velocity 0: a note off
    ring.host->streamTiming = StreamTiming{512, 48.0f};  // a stream starts
    ring.host->connection.preferredSize = 512;
    realignMidiClock(*ring.host);
    const MidiEventBlock& block = ring.drainBlock();
    ASSERT_EQ(block.numEvents, 4);
    EXPECT_EQ(bytesOf(eventAt(block, 0)), (std::array<int, 4>{0x80, 0x40, 0x40, 0}));
    EXPECT_EQ(bytesOf(eventAt(block, 1)), (std::array<int, 4>{0xB0, 0x40, 0x00, 0}));
    EXPECT_EQ(bytesOf(eventAt(block, 2)), (std::array<int, 4>{0xB3, 0x7B, 0x00, 0}));
    EXPECT_EQ(bytesOf(eventAt(block, 3)), (std::array<int, 4>{0x91, 0x3C, 0x00, 0}));
    for (int i = 0; i < block.numEvents; ++i) EXPECT_EQ(eventAt(block, i).deltaFrames, 0) << "message " << i;
    EXPECT_EQ(ring.host->ring.droppedCount.load(), 0u) << "nothing backed up into a full ring";

    ring.send(kNoteOn, 9000);
    ring.send(kNoteOn, 9001);
    const MidiEventBlock& next = ring.drainBlock();
    ASSERT_EQ(next.numEvents, 2) << "the stream's messages are queued again";
    EXPECT_EQ(next.events[1] != nullptr ? eventAt(next, 1).deltaFrames : -1, 48) << "aligned on the stream's first";
}

// A stream torn down, or one that stopped calling back, leaves messages in the
// ring; the next stream's first block gets only their endings, at frame 0.
TEST(MidiWithoutAStream, WhatAGoneStreamLeftWaitingHandsOnOnlyItsEndings)
{
    RingHost ring;
    ring.send(kNoteOn, 1000);
    ring.drainBlock();
    for (int i = 0; i < 500; ++i) ring.send(kNoteOn, 1001 + i);
    ring.send(kNoteOff, 1600);
    ring.send(0x0040B0, 1601);  // sustain pedal up
    ring.send(kNoteOn, 1602);
    markMidiPause(*ring.host);
    realignMidiClock(*ring.host);
    ring.send(kNoteOn, 90000);  // the new stream's first message
    ring.send(kNoteOn, 90002);
    const MidiEventBlock& block = ring.drainBlock();
    ASSERT_EQ(block.numEvents, 4);
    EXPECT_EQ(bytesOf(eventAt(block, 0)), (std::array<int, 4>{0x80, 0x40, 0x40, 0}));
    EXPECT_EQ(bytesOf(eventAt(block, 1)), (std::array<int, 4>{0xB0, 0x40, 0x00, 0}));
    const std::int32_t deltas[4] = {eventAt(block, 0).deltaFrames, eventAt(block, 1).deltaFrames,
                                    eventAt(block, 2).deltaFrames, eventAt(block, 3).deltaFrames};
    EXPECT_EQ(std::vector<std::int32_t>(deltas, deltas + 4), (std::vector<std::int32_t>{0, 0, 0, 96}));

    ring.send(kNoteOn, 90005);
    EXPECT_EQ(ring.drainBlock().numEvents, 1) << "later blocks are as usual";
}

TEST(MidiWithoutAStream, NothingWaitingMarksNothing)
{
    RingHost ring;
    ring.send(kNoteOn, 1000);
    ring.drainBlock();
    markMidiPause(*ring.host);
    ring.send(kNoteOn, 2000);
    EXPECT_EQ(ring.drainBlock().numEvents, 1);
}

// --- filter ---------------------------------------------------------------

struct FilterCase {
    std::uint32_t code;
    std::uint32_t status;
    bool queued;
};

const FilterCase kFilterCases[] = {
    {kMidiInData, 0x00, false},    {kMidiInData, 0x7F, false},      // data bytes, running status
    {kMidiInData, 0x80, true},     {kMidiInData, 0x8F, true},       // note off
    {kMidiInData, 0x90, true},     {kMidiInData, 0x9F, true},       // note on
    {kMidiInData, 0xA0, false},    {kMidiInData, 0xAF, false},      // polyphonic key pressure
    {kMidiInData, 0xB0, true},     {kMidiInData, 0xC0, true},       // control change, program change
    {kMidiInData, 0xCF, true},     {kMidiInData, 0xD0, true},       // program change, channel pressure
    {kMidiInData, 0xE0, true},     {kMidiInData, 0xEF, true},       // pitch bend
    {kMidiInData, 0xF0, false},    {kMidiInData, 0xF2, false},      // system exclusive, song position
    {kMidiInData, 0xF8, false},    {kMidiInData, 0xFE, false},      // timing clock, active sensing
    {kMidiInData, 0xFF, false},                                     // reset
    {kMidiInMoreData, 0x90, true}, {kMidiInMoreData, 0xA0, false},  // MIM_MOREDATA alike
    {0x3C1, 0x90, false},          {0x3C2, 0x90, false},            // MIM_OPEN, MIM_CLOSE
    {0x3C4, 0x90, false},          {0x3C5, 0x90, false},            // MIM_LONGDATA, MIM_ERROR
};

TEST(MidiFilter, QueuesChannelMessagesOtherThanPolyphonicPressure)
{
    for (const FilterCase& c : kFilterCases) {
        RingHost ring;
        ring.send(0x4000u | c.status, 0, c.code);
        EXPECT_EQ(ring.drainBlock().numEvents, c.queued ? 1 : 0)
            << "code 0x" << std::hex << c.code << " status 0x" << c.status;
    }
}

TEST(MidiFilter, DropsAMessageFromAnInstanceThatNamesNoPortSlot)
{
    RingHost ring;
    ring.send(kNoteOn, 1000, kMidiInData, kMidiPortSlots);
    ring.send(kNoteOn, 1000, kMidiInData, kMidiPortSlots - 1);
    EXPECT_EQ(ring.drainBlock().numEvents, 1);
}

TEST(MidiFilter, DropsEverythingUntilThePluginIsReady)
{
    RingHost ring;
    ring.host->pluginReady = false;
    ring.send(kNoteOn, 1000);
    EXPECT_EQ(ring.drainBlock().numEvents, 0);
    EXPECT_EQ(ring.host->ring.portClocks[0].load().epoch, kMidiClockUnaligned)
        << "a dropped message must not align the clock";
}

// --- slots and drain ------------------------------------------------------

TEST(MidiSlot, CarriesTheThreeMessageBytesAndAZero)
{
    RingHost ring;
    ring.send(0xAB7F4091u);  // the top byte of the packed message is not MIDI
    ring.send(0x00002AC5u);  // program change: two bytes
    const MidiEventBlock& block = ring.drainBlock();
    ASSERT_EQ(block.numEvents, 2);
    EXPECT_EQ(eventAt(block, 0).type, kVstMidiType);
    EXPECT_EQ(bytesOf(eventAt(block, 0)), (std::array<int, 4>{0x91, 0x40, 0x7F, 0x00}));
    EXPECT_EQ(bytesOf(eventAt(block, 1)), (std::array<int, 4>{0xC5, 0x2A, 0x00, 0x00}));
}

TEST(MidiDrain, WithNothingWaitingHandsOnNoneAndStillAdvancesTheCounter)
{
    RingHost ring(48.0f, 256);
    ring.host->sampleCounter = INT32_MAX - 10;
    EXPECT_EQ(ring.drainBlock().numEvents, 0);
    EXPECT_EQ(ring.host->sampleCounter.load(), INT32_MIN + 245);
}

TEST(MidiDrain, HandsOnTheSlotsInOrderOfArrivalAndEachOnlyOnce)
{
    RingHost ring;
    for (int i = 0; i < 5; ++i) ring.sendNumbered(i);
    const MidiEventBlock& first = ring.drainBlock();
    ASSERT_EQ(first.numEvents, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(numberOf(eventAt(first, i)), i);
        EXPECT_EQ(first.events[i], reinterpret_cast<VstEvent*>(&ring.slots[i])) << "events point into the ring";
    }
    ring.sendNumbered(5);
    const MidiEventBlock& second = ring.drainBlock();
    ASSERT_EQ(second.numEvents, 1);
    EXPECT_EQ(numberOf(eventAt(second, 0)), 5);
}

// --- overflow -------------------------------------------------------------

struct OverflowCase {
    int queued;
    int handedOn;
    std::uint32_t dropped;
};

// When 999 wait, the newest message is refused and the waiting ones stay.
const OverflowCase kOverflowCases[] = {{998, 998, 0}, {999, 999, 0}, {1000, 999, 1}, {1001, 999, 2}, {2500, 999, 1501}};

TEST(MidiOverflow, KeepsTheOldestNineHundredNinetyNineAndCountsTheRest)
{
    for (const OverflowCase& c : kOverflowCases) {
        SCOPED_TRACE(testing::Message() << c.queued << " messages between two drains");
        RingHost ring;
        ring.drainBlock();  // start away from slot 0
        ring.sendNumbered(0);
        ring.drainBlock();
        for (int i = 0; i < c.queued; ++i) ring.sendNumbered(i);
        const MidiEventBlock& block = ring.drainBlock();
        ASSERT_EQ(block.numEvents, c.handedOn);
        for (int i = 0; i < block.numEvents; ++i) ASSERT_EQ(numberOf(eventAt(block, i)), i);
        EXPECT_EQ(ring.host->ring.droppedCount.load(), c.dropped);
        ring.sendNumbered(7);
        EXPECT_EQ(ring.drainBlock().numEvents, 1) << "the ring takes messages again after the drain";
    }
}

// The plug-in reads a block's slots until the block is over; messages that
// arrive meanwhile must not reuse them.
TEST(MidiOverflow, SlotsHandedOnAreNotReusedBeforeTheBlockIsOver)
{
    for (int inBlock : {1, 500, 999}) {
        SCOPED_TRACE(testing::Message() << inBlock << " messages in the block being processed");
        RingHost ring;
        for (int i = 0; i < inBlock; ++i) ring.sendNumbered(i);
        drainMidiEvents(*ring.host);
        const MidiEventBlock& block = ring.host->ring.eventBlock;
        ASSERT_EQ(block.numEvents, inBlock);

        for (int i = 0; i < kMidiRingCapacity; ++i) ring.sendNumbered(5000 + i);
        for (int i = 0; i < inBlock; ++i) ASSERT_EQ(numberOf(eventAt(block, i)), i) << "slot " << i << " was reused";
        EXPECT_EQ(ring.host->ring.droppedCount.load(), static_cast<std::uint32_t>(inBlock));

        releaseMidiEvents(ring.host->ring);
        const MidiEventBlock& next = ring.drainBlock();
        ASSERT_EQ(next.numEvents, kMidiRingCapacity - inBlock);
        for (int i = 0; i < next.numEvents; ++i) ASSERT_EQ(numberOf(eventAt(next, i)), 5000 + i);
    }
}

// --- a port that closes ----------------------------------------------------

// What a port held down is ended after everything it queued, on the block's
// last frame, so a note on of the same block cannot come after its release;
// a release the full ring refused still counts as held.
TEST(MidiPortClosing, EndsWhatThePortHeldAfterItsOwnMessages)
{
    RingHost ring;
    constexpr int kPort = 3;
    ring.send(0x7F3C90, 0, kMidiInData, kPort);   // note 60 on, channel 1
    ring.send(0x7F4392, 10, kMidiInData, kPort);  // note 67 on, channel 3
    ring.send(0x7F40B0, 20, kMidiInData, kPort);  // sustain down, channel 1
    ring.send(0x7F4590, 0, kMidiInData, 5);       // another port's note: not this one's to end
    endHeldMidiNotes(*ring.host, kPort);
    const MidiEventBlock& block = ring.drainBlock();
    ASSERT_EQ(block.numEvents, 7);
    EXPECT_EQ(bytesOf(eventAt(block, 4)), (std::array<int, 4>{0x80, 60, 64, 0}));
    EXPECT_EQ(bytesOf(eventAt(block, 5)), (std::array<int, 4>{0x82, 67, 64, 0}));
    EXPECT_EQ(bytesOf(eventAt(block, 6)), (std::array<int, 4>{0xB0, 64, 0, 0}));
    for (int i = 4; i < 7; ++i) EXPECT_EQ(eventAt(block, i).deltaFrames, 511) << i;
    endHeldMidiNotes(*ring.host, kPort);
    EXPECT_EQ(ring.drainBlock().numEvents, 0) << "ended once";

    ring.send(kNoteOn, 30, kMidiInData, kPort);
    for (int n = 0; n < kMidiRingCapacity - 1; ++n) ring.send(0x7F0190, 30, kMidiInData, 5);
    ring.send(kNoteOff, 30, kMidiInData, kPort);  // refused: the ring is full
    ring.drainBlock();
    endHeldMidiNotes(*ring.host, kPort);
    const MidiEventBlock& after = ring.drainBlock();
    ASSERT_EQ(after.numEvents, 1);
    EXPECT_EQ(bytesOf(eventAt(after, 0)), (std::array<int, 4>{0x80, 64, 64, 0}));
}

TEST(MidiPortClosing, ADriversCloseLeavesItsHandleForTheMainThreadAndQueuesNothing)
{
    RingHost ring;
    ring.host->pluginReady = false;  // noted even before the plug-in opens
    auto* const handle = reinterpret_cast<HMIDIIN__*>(std::uintptr_t{0x4321});
    midiInCallback(handle, kMidiInClose, 7, 0, 0);
    EXPECT_EQ(ring.host->ring.closedByDriver[7].load(), handle);
    midiInCallback(handle, kMidiInClose, kMidiPortSlots, 0, 0);  // no slot: nothing
    ring.host->pluginReady = true;
    EXPECT_EQ(ring.drainBlock().numEvents, 0);
}

}  // namespace
