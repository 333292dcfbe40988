// The MIDI the plug-in missed while it did not run (no stream, a block without
// its output channel, a stream stopping before its next block) is not handed
// on late: only what ends a sound is kept for the next block that runs it, so
// no note it holds hangs and no note played meanwhile starts late.
#pragma once

#include "interfaces/vst2.h"

// Note off (also as note on with velocity 0), sustain pedal up, all sound
// off, all notes off.
bool endsASound(unsigned status, unsigned data1, unsigned data2);
bool endsASound(const VstMidiEvent& event);

constexpr int kPausedEndingSlots = 256;
constexpr int kMidiChannels = 16;
// At most what the next block gets from here: the endings kept, then, when
// more came than fit, sustain up and all notes off on every channel.
constexpr int kPausedEndingsMost = kPausedEndingSlots + 2 * kMidiChannels;

// Driver's thread only.
struct PausedEndings {
    VstMidiEvent events[kPausedEndingsMost] = {};
    int count = 0;            // endings kept since the plug-in last ran
    bool overflowed = false;  // more came than fit: every note is ended instead
};

// A block that did not run the plug-in: keeps the endings among its events.
void keepPausedEndings(PausedEndings& kept, VstEvent* const* events, int count);
// The next block that runs it: points `out` at what was kept, at frame 0, and
// returns how many; they stay untouched until a block that does not run the
// plug-in keeps endings again.
int takePausedEndings(PausedEndings& kept, VstEvent** out);
