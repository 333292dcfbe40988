// Time-stamped MIDI from the MIDI-in callbacks to the buffer switch, without
// locks: a producer time-stamps the message on its port's clock and claims a
// slot, each by one compare-exchange; the drain hands complete slots to the
// plug-in in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "interfaces/vst2.h"
#include "midi/held_notes.h"

struct HostContext;
struct HMIDIIN__;

constexpr int kMidiRingSlots = 1000;
// One slot always stays free, so that a full ring differs from an empty one.
constexpr int kMidiRingCapacity = kMidiRingSlots - 1;

// Message codes of the MIDI-in callback that carry a short message.
constexpr std::uint32_t kMidiInData = 0x3C3;      // MIM_DATA
constexpr std::uint32_t kMidiInMoreData = 0x3CC;  // MIM_MOREDATA
// The driver closed the port: on a midiInClose, or when its device went.
constexpr std::uint32_t kMidiInClose = 0x3C2;  // MIM_CLOSE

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

// The slot of the next message. `laps` counts the wraps of writeIndex, so
// that a producer held up for a whole lap of the ring cannot commit a claim it
// tested against an older readIndex.
struct alignas(8) MidiRingClaim {
    std::uint32_t writeIndex;  // 0..999
    std::uint32_t laps;
};
static_assert(std::atomic<MidiRingClaim>::is_always_lock_free);

// One MIDI-in device slot per port; a port's callbacks carry its slot as the
// instance value given at its open.
constexpr int kMidiPortSlots = 32;

// Each port stamps in milliseconds since its own midiInStart, so each keeps
// its own alignment to the stream: the difference between a message's time in
// frames and its place in the stream. It belongs to the alignment round
// `epoch`; a clock of an older round, or of none, takes a fresh offset from its
// port's next message. Changed only as a whole.
struct alignas(8) MidiPortClock {
    std::int32_t clockOffset;
    std::uint32_t epoch;  // kMidiClockUnaligned: no message aligned it yet
};
static_assert(std::atomic<MidiPortClock>::is_always_lock_free);
constexpr std::uint32_t kMidiClockUnaligned = 0;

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
    std::atomic<MidiRingClaim> claim{MidiRingClaim{0, 0}};
    std::atomic<MidiPortClock> portClocks[kMidiPortSlots] = {};
    // The current alignment round: every connection start begins a new one.
    std::atomic<std::uint32_t> alignEpoch{kMidiClockUnaligned + 1};
    std::atomic<bool> complete[kMidiRingSlots] = {};  // set by the slot's producer, cleared by the drain
    // First slot the producers may not reuse: the plug-in reads the slots of
    // a block until the block is over, so this moves on only then.
    std::atomic<std::int32_t> readIndex{0};
    std::int32_t handedOnEnd = 0;  // readIndex once the current block is over
    // The slot where the messages a gone or stalled stream left waiting end,
    // or -1. Set by markMidiPause, cleared by the drain.
    std::int32_t pausedEnd = -1;
    std::atomic<std::uint32_t> droppedCount{0};  // messages refused by a full ring
    MidiEventBlock eventBlock = {};
    // What each port's callbacks leave for the main thread: the notes it
    // holds down, and the handle its driver closed (MIM_CLOSE), or null.
    MidiHeldNotes portHeld[kMidiPortSlots];
    std::atomic<HMIDIIN__*> closedByDriver[kMidiPortSlots] = {};
};

// Registered with every MIDI input port, with the port's slot as its instance
// value. Queues channel messages other than polyphonic key pressure,
// time-stamped onto the coming buffer by their port's own clock, and notes
// what the port holds down and a close by its driver.
void MIDI_IN_CALLBACK midiInCallback(HMIDIIN__* handle, std::uint32_t message, std::uintptr_t instance,
                                     std::uintptr_t param1, std::uintptr_t param2);

// Main thread, once no callback of the port of `slot` runs (closed, or its
// driver said so): queues a release of every note it holds down and sustain
// up on every channel whose pedal it holds, after its own messages.
void endHeldMidiNotes(HostContext& host, int slot);

// Every port aligns afresh: its next message takes a fresh clock offset and
// lands on frame 0. After a start, and when the driver lost samples or its
// clock jumped. One atomic compare-exchange, so any thread may call it.
void realignMidiClock(HostContext& host);
// Main thread, before the port of `slot` opens: that port alone aligns afresh,
// since its stamps start again at 0; the other ports keep their timing.
void realignMidiPort(HostContext& host, int slot);

// The messages still waiting were queued for a stream that is gone (torn
// down) or stood still (stalled), so the next drains hand on only those that
// end a sound, at frame 0. The main thread before a stream starts, or the
// driver's thread in the first block after a stall.
void markMidiPause(HostContext& host);

// First step of every buffer switch: advances sampleCounter by the block size
// and fills eventBlock with the messages waiting, oldest first, each on a
// frame of this block.
void drainMidiEvents(HostContext& host);
// Last step of every buffer switch: the slots handed on may be reused.
void releaseMidiEvents(MidiEventRing& ring);
