// The events the plug-in gets at the start of one block: the computer
// keyboard's first, all at frame 0, then the ports' from the ring, so the
// list stays in frame order.
#pragma once

#include "midi/keyboard_event_queue.h"
#include "midi/midi_event_ring.h"

struct HostContext;

using BlockEvents = VstEventBlock<kKeyboardQueueSlots + kMidiRingCapacity>;
static_assert(offsetof(BlockEvents, events) == offsetof(VstEvents, events));

// Driver's thread, right before effProcessEvents, after drainMidiEvents: the
// ring's block itself when no key is waiting, else both lists in one block.
// The keyboard's events count as handed on from here; releaseKeyboardEvents
// at the end of the buffer switch frees their slots.
VstEvents* eventsForBlock(HostContext& host);
