// The events the plug-in gets at the start of one block: the endings it
// missed while it did not run and the computer keyboard's first, all at
// frame 0, then the ports' from the ring, so the list stays in frame order.
#pragma once

#include "midi/keyboard_event_queue.h"
#include "midi/midi_event_ring.h"
#include "midi/paused_endings.h"

struct HostContext;

using BlockEvents = VstEventBlock<kPausedEndingsMost + kKeyboardQueueSlots + kMidiRingCapacity>;
static_assert(offsetof(BlockEvents, events) == offsetof(VstEvents, events));

// Driver's thread, right before effProcessEvents, after drainMidiEvents: the
// ring's block itself when nothing else is waiting, else all in one block.
// The keyboard's events count as handed on from here; releaseKeyboardEvents
// at the end of the buffer switch frees their slots.
VstEvents* eventsForBlock(HostContext& host);
// Driver's thread, in a block that did not run the plug-in: what ends a
// sound among the block's events waits for the next block that runs it; the
// rest is dropped, so nothing backs up meanwhile and no note starts late.
void holdOverMissedEvents(HostContext& host);
