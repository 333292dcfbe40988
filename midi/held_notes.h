// The notes and sustain pedals a port holds down, so that closing the port
// (an untick, its device gone) ends them: the instrument would never get
// their releases otherwise. One fixed record per port slot, written only by
// that port's callbacks, which follow one another, and read by the main
// thread once no callback of the port runs; atomic words, so no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "midi/paused_endings.h"

constexpr int kMidiNotes = 128;
constexpr int kNoteWords = kMidiNotes / 32;

struct MidiHeldNotes {
    std::atomic<std::uint32_t> notes[kMidiChannels][kNoteWords] = {};  // bit n % 32 of word n / 32: note n
    std::atomic<std::uint32_t> sustain{0};                             // bit c: the pedal down on channel c
};

// The port's callback, for a message it queued: a note on sets its bit, a
// note off clears it, the sustain pedal sets or clears its channel's bit.
void noteHeldChange(MidiHeldNotes& held, unsigned status, unsigned data1, unsigned data2);

// One message that ends what is held.
struct HeldEnding {
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

constexpr int kMostHeldEndings = kMidiChannels * kMidiNotes + kMidiChannels;

// Main thread, once no callback of the port runs: fills `out` with a note off
// for every held note, on its channel, then sustain up on every channel whose
// pedal is down, and forgets them. Returns how many.
int takeHeldEndings(MidiHeldNotes& held, HeldEnding (&out)[kMostHeldEndings]);
// Main thread, before a port opens into the slot: nothing is held on it yet.
void forgetHeldNotes(MidiHeldNotes& held);
