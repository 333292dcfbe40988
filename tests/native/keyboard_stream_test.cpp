// The computer keyboard while a stream runs: its messages wait for the driver's
// thread and reach the plug-in in the effProcessEvents of the next block that
// runs it, at frame 0, in key order, ahead of the ports' events; none is lost
// or doubled when the stream stops and the keys go to the plug-in at once again.
// Across a pause of the plug-in (no output channel, a teardown) what ends a
// sound reaches it at the resume and nothing else does: no note hangs, none
// starts late, nothing backs up.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "audio/buffer_switch.h"
#include "midi/computer_keyboard.h"
#include "midi/stream_stall.h"
#include "tests/native/block_rig.h"

namespace {

struct Received {
    int status;
    int data1;
    int deltaFrames;
    bool operator==(const Received& other) const
    {
        return status == other.status && data1 == other.data1 && deltaFrames == other.deltaFrames;
    }
};

void PrintTo(const Received& r, std::ostream* out)
{
    *out << "{0x" << std::hex << r.status << std::dec << " " << r.data1 << " @" << r.deltaFrames << "}";
}

// Every effProcessEvents call's events, one list per call.
std::vector<std::vector<Received>> receivedCalls;

void recordEvents(RenderingPlugin&, const VstEvents& events)
{
    std::vector<Received> call;
    for (int i = 0; i < events.numEvents; ++i) {
        const auto& event = *reinterpret_cast<const VstMidiEvent*>(events.events[i]);
        call.push_back({static_cast<unsigned char>(event.midiData[0]), static_cast<unsigned char>(event.midiData[1]),
                        event.deltaFrames});
    }
    receivedCalls.push_back(call);
}

constexpr long kFirstPress = 1;

// A running stream of 512-frame blocks at 48 kHz on the pair {0, 1}.
struct RunningStream : BlockRig {
    RunningStream() : BlockRig(512, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}})
    {
        receivedCalls.clear();
        plugin.onProcessEvents = recordEvents;
        host->connection.state = AsioConnectionState::running;
    }
    void press(unsigned key) { midiKeyDown(*host, key, kFirstPress); }
    void release(unsigned key) { midiKeyUp(*host, key); }
    void block() { processBlock(nullptr, 0, ASIOFalse); }
    // What the main thread's stream watch does once no block came for long.
    void stall() { declareStreamStall(*host, host->driverSignals.bufferSwitches.load()); }
};

TEST(KeyboardWhileStreaming, KeysWaitForTheNextBlockAndComeFirstAtFrameZeroInKeyOrder)
{
    RunningStream stream;
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3090, 1000);  // aligns: frame 0
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3290, 1005);  // 5 ms on: frame 240
    stream.press('Z');
    stream.press('X');
    stream.release('Z');
    EXPECT_EQ(stream.plugin.callCount, 0) << "no call into the plug-in from the key handler";

    stream.block();
    const std::vector<std::vector<Received>> expected = {
        {{0x90, 60, 0}, {0x90, 62, 0}, {0x80, 60, 0}, {0x90, 0x30, 0}, {0x90, 0x32, 240}}};
    EXPECT_EQ(receivedCalls, expected);
    ASSERT_EQ(stream.plugin.callCount, 2);
    EXPECT_EQ(stream.plugin.calls[1].opcode, kProcessReplacingCall) << "the events come before the block renders";

    stream.block();
    ASSERT_EQ(receivedCalls.size(), 2u);
    EXPECT_TRUE(receivedCalls[1].empty()) << "handed on once only";
}

// The pair's left channel is not among the driver's: the plug-in does not
// run, yet keys and ports keep coming. The resume hands on their releases and
// sustain pedal up, in order, and none of the notes played meanwhile.
TEST(KeyboardAcrossAPause, ABlockWithoutTheOutputChannelKeepsOnlyTheEndingsForTheResume)
{
    RunningStream stream;
    stream.press('Z');
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4090, 1000);  // port: note 64 on
    midiInCallback(nullptr, kMidiInData, 0, 0x7F40B0, 1001);  // sustain pedal down
    stream.block();

    stream.host->outputPair.left = 6;  // no such channel
    stream.host->outputPair.right = 7;
    stream.release('Z');
    stream.press('X');
    midiInCallback(nullptr, kMidiInData, 0, 0x404080, 1010);  // note 64 off
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4390, 1011);  // note 67 on
    stream.block();
    midiInCallback(nullptr, kMidiInData, 0, 0x0040B0, 1020);  // sustain pedal up
    // Far more keys than the queue holds, over the blocks of the pause.
    constexpr int kPresses = 200;
    for (int n = 0; n < kPresses; ++n) {
        stream.press('C');
        stream.release('C');
        if (n % 50 == 0)
            stream.block();
    }
    stream.block();
    EXPECT_EQ(receivedCalls.size(), 1u) << "the plug-in ran during the pause";
    EXPECT_EQ(stream.host->keyboardQueue.droppedCount.load(), 0u) << "keys backed up during the pause";

    stream.host->outputPair.left = 0;
    stream.host->outputPair.right = 1;
    stream.block();
    ASSERT_EQ(receivedCalls.size(), 2u);
    const std::vector<Received>& resume = receivedCalls[1];
    ASSERT_EQ(resume.size(), static_cast<std::size_t>(3 + kPresses));
    EXPECT_EQ(resume[0], (Received{0x80, 64, 0})) << "the port's release, drained first";
    EXPECT_EQ(resume[1], (Received{0x80, 60, 0})) << "the key's release";
    EXPECT_EQ(resume[2], (Received{0xB0, 64, 0})) << "sustain pedal up";
    for (std::size_t i = 3; i < resume.size(); ++i) EXPECT_EQ(resume[i], (Received{0x80, 64, 0})) << i;

    stream.block();
    EXPECT_TRUE(receivedCalls[2].empty()) << "handed on once only";
}

// More endings than the pause keeps: every note on every channel is ended at
// the resume instead, sustain pedal up first.
TEST(KeyboardAcrossAPause, MoreEndingsThanKeptEndEveryNoteAtTheResume)
{
    RunningStream stream;
    stream.host->outputPair.left = 6;
    stream.host->outputPair.right = 7;
    for (int n = 0; n < kPausedEndingSlots + 5; ++n) {
        midiInCallback(nullptr, kMidiInData, 0, 0x400080u | (n % 128) << 8, 1000);
        if (n % 100 == 0)
            stream.block();
    }
    stream.block();
    stream.host->outputPair.left = 0;
    stream.host->outputPair.right = 1;
    stream.block();
    ASSERT_EQ(receivedCalls.size(), 1u);
    const std::vector<Received>& resume = receivedCalls[0];
    ASSERT_EQ(resume.size(), static_cast<std::size_t>(kPausedEndingSlots + 2 * kMidiChannels));
    for (int n = 0; n < kPausedEndingSlots; ++n) EXPECT_EQ(resume[n], (Received{0x80, n % 128, 0})) << n;
    for (int channel = 0; channel < kMidiChannels; ++channel) {
        EXPECT_EQ(resume[kPausedEndingSlots + 2 * channel], (Received{0xB0 | channel, 64, 0}));
        EXPECT_EQ(resume[kPausedEndingSlots + 2 * channel + 1], (Received{0xB0 | channel, 123, 0}));
    }
}

// A teardown (rate key, driver pick, control panel) clears processing while
// keys are still queued: the driver's thread may run one more block without
// the plug-in, the next key goes to the plug-in at once, and of the queued
// ones only the releases go in the same call ahead of it: a queued press
// would sound late, after the reopen.
TEST(KeyboardAcrossAPause, AStreamStoppingWithKeysQueuedHandsOnTheirReleasesOnly)
{
    RunningStream stream;
    stream.press('Z');
    stream.press('C');
    stream.release('X');
    stream.host->processingEnabled = false;
    stream.block();
    EXPECT_TRUE(receivedCalls.empty());

    stream.release('Z');
    const std::vector<std::vector<Received>> atOnce = {{{0x80, 62, 0}, {0x80, 60, 0}}};
    EXPECT_EQ(receivedCalls, atOnce);

    stream.host->processingEnabled = true;  // reopened
    stream.block();
    stream.release('C');
    stream.block();
    const std::vector<std::vector<Received>> expected = {{{0x80, 62, 0}, {0x80, 60, 0}}, {}, {{0x80, 64, 0}}};
    EXPECT_EQ(receivedCalls, expected);
}

TEST(KeyboardAcrossAPause, KeysQueuedWhenTheStreamStoppedStartNoLateNoteAfterItsRestart)
{
    RunningStream stream;
    stream.press('Z');
    stream.release('X');
    stream.host->processingEnabled = false;
    stream.block();
    stream.host->processingEnabled = true;
    stream.block();
    stream.press('C');
    stream.block();
    const std::vector<std::vector<Received>> expected = {{{0x80, 62, 0}}, {{0x90, 64, 0}}};
    EXPECT_EQ(receivedCalls, expected);
}

// The ports' messages of a block that finds processing cleared: their
// endings reach the plug-in at its next block.
TEST(KeyboardAcrossAPause, PortReleasesDrainedDuringATeardownReachThePluginAtTheResume)
{
    RunningStream stream;
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4090, 1000);
    stream.block();
    midiInCallback(nullptr, kMidiInData, 0, 0x404080, 1005);
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4390, 1006);
    stream.host->processingEnabled = false;
    stream.block();
    stream.host->processingEnabled = true;
    stream.block();
    const std::vector<std::vector<Received>> expected = {{{0x90, 64, 0}}, {{0x80, 64, 0}}};
    EXPECT_EQ(receivedCalls, expected);
}

TEST(KeyboardWhileStreaming, ADeactivationWhileStreamingEndsTheHeldNotesInTheNextBlock)
{
    RunningStream stream;
    stream.press('Z');
    stream.block();
    stream.press('Q');
    releaseHeldNoteKeys(*stream.host);
    EXPECT_EQ(receivedCalls.size(), 1u) << "nothing from the main thread";
    stream.block();
    const std::vector<std::vector<Received>> expected = {{{0x90, 60, 0}},
                                                         {{0x90, 77, 0}, {0x80, 60, 0}, {0x80, 77, 0}}};
    EXPECT_EQ(receivedCalls, expected);
}

// A queue that no block empties (a driver that stopped calling back, before
// the stall is declared) refuses what does not fit and counts it; what it
// holds still arrives in order.
TEST(KeyboardWhileStreaming, AFullQueueRefusesAndCountsTheRest)
{
    RunningStream stream;
    const int presses = kKeyboardQueueSlots + 10;
    for (int n = 0; n < presses; ++n) stream.press(n % 2 ? 'X' : 'Z');
    EXPECT_EQ(stream.host->keyboardQueue.droppedCount.load(), 10u);
    stream.block();
    ASSERT_EQ(receivedCalls.size(), 1u);
    ASSERT_EQ(receivedCalls[0].size(), static_cast<std::size_t>(kKeyboardQueueSlots));
    for (int n = 0; n < kKeyboardQueueSlots; ++n) EXPECT_EQ(receivedCalls[0][n].data1, n % 2 ? 62 : 60) << n;
    stream.press('C');
    stream.block();
    EXPECT_EQ(receivedCalls.back(), (std::vector<Received>{{0x90, 64, 0}})) << "room again after the block";
}

// Keys pressed while the plug-in holds a block's events must not reuse their
// slots before the block is over.
TEST(KeyboardWhileStreaming, KeysPressedDuringTheBlockLeaveItsEventsIntact)
{
    RunningStream stream;
    for (int n = 0; n < kKeyboardQueueSlots - 1; ++n) stream.press('Z');
    stream.plugin.testState = stream.host.get();
    stream.plugin.onProcessEvents = [](RenderingPlugin& plugin, const VstEvents& events) {
        recordEvents(plugin, events);
        auto& host = *static_cast<HostContext*>(plugin.testState);
        if (receivedCalls.size() == 1)
            for (int n = 0; n < kKeyboardQueueSlots; ++n) midiKeyDown(host, 'X', kFirstPress);
    };
    stream.plugin.onProcessReplacing = [](RenderingPlugin& plugin) {
        if (receivedCalls.size() != 1)
            return;
        // What the block's list points at when the plug-in renders.
        const auto& host = *static_cast<HostContext*>(plugin.testState);
        const BlockEvents& block = host.blockEvents;
        int changed = 0;
        for (int i = 0; i < block.numEvents; ++i)
            changed += reinterpret_cast<const VstMidiEvent*>(block.events[i])->midiData[1] != 60;
        EXPECT_EQ(changed, 0) << "slots rewritten while the plug-in held them";
    };
    stream.block();
    ASSERT_EQ(receivedCalls[0].size(), static_cast<std::size_t>(kKeyboardQueueSlots - 1));
    EXPECT_EQ(stream.host->keyboardQueue.droppedCount.load(), static_cast<std::uint32_t>(kKeyboardQueueSlots - 1))
        << "only the one free slot took a key during the block";
    stream.block();
    EXPECT_EQ(receivedCalls[1], (std::vector<Received>{{0x90, 62, 0}}));
}

// The keyboard's and the ports' events together fill one list in a block.
TEST(KeyboardWhileStreaming, AFullQueueAndAFullRingGoInOneBlock)
{
    RunningStream stream;
    for (int n = 0; n < kKeyboardQueueSlots; ++n) stream.press('Z');
    for (int n = 0; n < kMidiRingCapacity; ++n) midiInCallback(nullptr, kMidiInData, 0, 0x7F3090, 0);
    stream.block();
    ASSERT_EQ(receivedCalls.size(), 1u);
    ASSERT_EQ(receivedCalls[0].size(), static_cast<std::size_t>(kKeyboardQueueSlots + kMidiRingCapacity));
    EXPECT_EQ(receivedCalls[0].front().data1, 60);
    EXPECT_EQ(receivedCalls[0][kKeyboardQueueSlots - 1].data1, 60);
    EXPECT_EQ(receivedCalls[0][kKeyboardQueueSlots].data1, 0x30);
    EXPECT_EQ(receivedCalls[0].back().data1, 0x30);
}

// ---- a driver that stops calling back and comes back by itself ------------

// While the stream stands still, keys and ports keep coming: the notes played
// into the silence are dropped, so nothing fills up and refuses the releases;
// the first block after it hands on the releases, and only those, at frame 0,
// and every port aligns afresh, since the stream's position stood still.
TEST(MidiAcrossAStall, TheFirstBlockAfterItGetsTheReleasesOnlyAndThePortsAlignAfresh)
{
    RunningStream stream;
    HostContext& host = *stream.host;
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4090, 1000);  // note 64 on
    stream.press('Z');
    stream.block();
    // Queued before the stall is declared, for a block that does not come.
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4390, 1010);  // note 67 on
    stream.press('C');

    stream.stall();
    ASSERT_TRUE(streamStalled(host));
    for (int n = 0; n < 3 * kMidiRingSlots; ++n)
        midiInCallback(nullptr, kMidiInData, 0, 0x7F0090u | (n % 60) << 8, 1500 + n / 10);
    constexpr int kKeyPresses = 100;
    for (int n = 0; n < kKeyPresses; ++n) {
        stream.press('X');
        stream.release('X');
    }
    midiInCallback(nullptr, kMidiInData, 0, 0x404080, 1800);  // note 64 off
    midiInCallback(nullptr, kMidiInData, 0, 0x0040B0, 1801);  // sustain pedal up
    stream.release('Z');
    EXPECT_EQ(host.ring.droppedCount.load(), 0u) << "the ring filled during the stall";
    EXPECT_EQ(host.keyboardQueue.droppedCount.load(), 0u) << "the keyboard queue filled during the stall";
    ASSERT_EQ(receivedCalls.size(), 1u);

    stream.block();
    EXPECT_FALSE(streamStalled(host));
    std::vector<Received> expected(kKeyPresses, Received{0x80, 62, 0});
    expected.push_back({0x80, 60, 0});
    expected.push_back({0x80, 64, 0});
    expected.push_back({0xB0, 64, 0});
    ASSERT_EQ(receivedCalls.size(), 2u);
    EXPECT_EQ(receivedCalls[1], expected);

    midiInCallback(nullptr, kMidiInData, 0, 0x7F4190, 9000);  // aligns: frame 0, not the block's end
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4290, 9005);  // 5 ms on: frame 240
    stream.press('V');
    stream.block();
    const std::vector<Received> after = {{0x90, 65, 0}, {0x90, 65, 0}, {0x90, 66, 240}};
    EXPECT_EQ(receivedCalls.back(), after) << "the stream plays as before";
}

// More releases than fit (during a stall, with no stream, or a storm of keys
// between two blocks): the ones refused could belong to notes that sound, so
// the first block that runs the plug-in ends every note on every channel.
enum class WhileRefused { stalled, noStream, streaming };

struct RefusedEndingCase {
    const char* name;
    WhileRefused when;
    int portReleases;
    int keyReleases;
};

void PrintTo(const RefusedEndingCase& c, std::ostream* out) { *out << c.name; }

class MidiEndingsRefused : public ::testing::TestWithParam<RefusedEndingCase> {};

TEST_P(MidiEndingsRefused, EndEveryNoteAtTheNextBlockThatRunsThePlugin)
{
    const RefusedEndingCase& c = GetParam();
    RunningStream stream;
    HostContext& host = *stream.host;
    stream.press('Z');
    stream.block();
    const StreamTiming timing = host.streamTiming.load();
    if (c.when == WhileRefused::stalled)
        stream.stall();
    else if (c.when == WhileRefused::noStream)
        host.streamTiming = StreamTiming{0, timing.samplesPerMs};
    for (int n = 0; n < c.portReleases; ++n) midiInCallback(nullptr, kMidiInData, 0, 0x400080u | (n % 128) << 8, n);
    for (int n = 0; n < c.keyReleases; ++n) stream.release('Z');
    ASSERT_GT(host.ring.droppedCount.load() + host.keyboardQueue.droppedCount.load(), 0u) << "nothing was refused";
    host.streamTiming = timing;

    stream.block();
    ASSERT_EQ(receivedCalls.size(), 2u);
    const std::vector<Received>& resume = receivedCalls[1];
    ASSERT_GE(resume.size(), static_cast<std::size_t>(2 * kMidiChannels));
    for (int channel = 0; channel < kMidiChannels; ++channel) {
        EXPECT_EQ(resume[2 * channel], (Received{0xB0 | channel, 64, 0}));
        EXPECT_EQ(resume[2 * channel + 1], (Received{0xB0 | channel, 123, 0}));
    }
    stream.block();
    EXPECT_TRUE(receivedCalls[2].empty()) << "every note is ended once";
}

const RefusedEndingCase kRefusedEndingCases[] = {
    {"PortsDuringAStall", WhileRefused::stalled, kMidiRingSlots + 10, 0},
    {"KeysDuringAStall", WhileRefused::stalled, 0, kKeyboardQueueSlots + 10},
    {"PortsWithNoStream", WhileRefused::noStream, kMidiRingSlots + 10, 0},
    {"PortsWhileStreaming", WhileRefused::streaming, kMidiRingSlots + 10, 0},
    {"KeysWhileStreaming", WhileRefused::streaming, 0, kKeyboardQueueSlots + 10},
};
INSTANTIATE_TEST_SUITE_P(Cases, MidiEndingsRefused, ::testing::ValuesIn(kRefusedEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The main thread may find the count unchanged just before the driver's
// next block: a stall declared at a count the driver has passed stops no
// note, and the block after it marks nothing.
TEST(MidiAcrossAStall, AStallDeclaredJustBeforeABlockCameStopsNoNote)
{
    RunningStream stream;
    HostContext& host = *stream.host;
    const std::uint32_t seen = host.driverSignals.bufferSwitches.load();
    stream.block();
    declareStreamStall(host, seen);
    EXPECT_FALSE(streamStalled(host));
    stream.press('Z');
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4090, 1000);
    stream.block();
    stream.press('X');
    stream.block();
    const std::vector<std::vector<Received>> expected = {{}, {{0x90, 60, 0}, {0x90, 64, 0}}, {{0x90, 62, 0}}};
    EXPECT_EQ(receivedCalls, expected);
}

}  // namespace
