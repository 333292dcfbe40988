// The demo instrument's event intake and block rendering.
#pragma once

#include "demo_instrument/demo_instance.h"

// effProcessEvents: queues the MIDI events for the next block, each at its
// deltaFrames; other event types are skipped. Any thread.
void queueMidiEvents(DemoInstance& instance, const VstEvents* events);
// Queues one message on the queue of the calling thread.
void queueMidi(DemoInstance& instance, const MidiMessage& message);

// Applies the queued events at their frames while rendering `frames` frames
// (at most kMaxBlockFrames) into left and right, replacing or adding to what
// they hold.
void processBlock(DemoInstance& instance, float* left, float* right, int frames, bool replace);
