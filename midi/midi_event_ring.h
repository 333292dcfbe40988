// Time-stamped MIDI from the MIDI-in callbacks to the buffer switch, without
// locks: the producers claim a slot and time-stamp the message in one
// compare-exchange, the drain hands complete slots to the plug-in in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "interfaces/vst2.h"

struct HostContext;
struct HMIDIIN__;

constexpr int kMidiRingSlots = 1000;
// One slot always stays free, so that a full ring differs from an empty one.
constexpr int kMidiRingCapacity = kMidiRingSlots - 1;

// Message codes of the MIDI-in callback that carry a short message.
constexpr std::uint32_t kMidiInData = 0x3C3;      // MIM_DATA
constexpr std::uint32_t kMidiInMoreData = 0x3CC;  // MIM_MOREDATA

#if defined(_WIN32) && !defined(_WIN64)
#define MIDI_IN_CALLBACK __stdcall
#else
#define MIDI_IN_CALLBACK
#endif

// VstEvents with room for `Capacity` event pointers.
template <int Capacity>
struct VstEventBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[Capacity];
};

// A whole ring's worth of pointers.
using MidiEventBlock = VstEventBlock<kMidiRingSlots>;
static_assert(offsetof(MidiEventBlock, numEvents) == offsetof(VstEvents, numEvents) &&
              offsetof(MidiEventBlock, reserved) == offsetof(VstEvents, reserved) &&
              offsetof(MidiEventBlock, events) == offsetof(VstEvents, events));

// What the producers share, changed only as a whole: the slot of the next
// message and the clock offset its time-stamping moved. `laps` counts the
// wraps of writeIndex, so that a producer held up for a whole lap of the ring
// cannot commit a claim it tested against an older readIndex.
struct alignas(8) MidiRingClaim {
    std::int32_t clockOffset;  // message time in frames minus its stream position
    std::uint16_t writeIndex;  // 0..999
    std::uint16_t laps;
};
static_assert(std::atomic<MidiRingClaim>::is_always_lock_free);

// What the MIDI-in callback needs of the stream to time-stamp a message. The
// connection publishes both halves as one word, so a callback never pairs the
// block size of one connection with the rate of another.
struct alignas(8) StreamTiming {
    std::int32_t blockSize;  // frames of every buffer switch; 0 while no stream is set up
    float samplesPerMs;
};
static_assert(std::atomic<StreamTiming>::is_always_lock_free);

struct MidiEventRing {
    VstMidiEvent* slots = nullptr;  // kMidiRingSlots, allocated at start-up
    std::atomic<MidiRingClaim> claim{MidiRingClaim{0, 0, 0}};
    std::atomic<bool> complete[kMidiRingSlots] = {};  // set by the slot's producer, cleared by the drain
    // First slot the producers may not reuse: the plug-in reads the slots of
    // a block until the block is over, so this moves on only then.
    std::atomic<std::int32_t> readIndex{0};
    std::int32_t handedOnEnd = 0;                // readIndex once the current block is over
    std::atomic<std::uint32_t> droppedCount{0};  // messages refused by a full ring
    MidiEventBlock eventBlock = {};
};

// Registered with every MIDI input port. Queues channel messages other than
// polyphonic key pressure, time-stamped onto the coming buffer.
void MIDI_IN_CALLBACK midiInCallback(HMIDIIN__* handle, std::uint32_t message, std::uintptr_t instance,
                                     std::uintptr_t param1, std::uintptr_t param2);

// First step of every buffer switch: advances sampleCounter by the block size
// and fills eventBlock with the messages waiting, oldest first, each on a
// frame of this block.
void drainMidiEvents(HostContext& host);
// Last step of every buffer switch: the slots handed on may be reused.
void releaseMidiEvents(MidiEventRing& ring);
// The next message takes a fresh clock offset and lands on frame 0: after a
// start, and when the driver lost samples or its clock jumped. A single
// atomic store, so any thread may call it.
void realignMidiClock(HostContext& host);
