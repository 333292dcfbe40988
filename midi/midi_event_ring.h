// Time-stamped MIDI from the MIDI-in callback to the buffer switch.
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/vst2.h"

constexpr int kMidiRingSlots = 1000;

// VstEvents with room for a whole ring's worth of pointers.
struct MidiEventBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kMidiRingSlots];
};

struct MidiEventRing {
    VstMidiEvent* slots = nullptr;           // kMidiRingSlots, allocated at start-up
    std::atomic<std::int32_t> writeIndex{0}; // next slot the producer fills
    std::atomic<std::int32_t> readIndex{0};  // first slot not yet handed on
    MidiEventBlock eventBlock = {};
};
