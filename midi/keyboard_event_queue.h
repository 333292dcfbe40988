// The computer keyboard's MIDI messages from the main thread to the driver's
// thread while a stream runs: one producer, one consumer, fixed storage, no
// lock. The plug-in is then only ever called from the driver's thread for
// its processing, so the keyboard cannot race its processReplacing.
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/vst2.h"

// Far more than a player can press between two blocks of the longest size,
// and room for a storm of posted keys (an auto-typer, a macro): 600 key
// messages while one 8192-frame block at 44.1 kHz (186 ms) plays.
constexpr int kKeyboardQueueSlots = 1024;

struct KeyboardEventQueue {
    VstMidiEvent slots[kKeyboardQueueSlots] = {};
    // Free-running counts; a slot is count % kKeyboardQueueSlots.
    std::atomic<std::uint32_t> writeCount{0};  // the producer's alone
    std::atomic<std::uint32_t> readCount{0};   // the consumer's alone
    std::uint32_t takenEnd = 0;                // consumer: end of the events taken into the current block
    // Consumer: the keys queued before this count waited through a pause
    // (a block that could not run the plug-in, a stream that stopped); of
    // them only those that end a sound are handed on.
    std::atomic<std::uint32_t> pausedEnd{0};
    std::atomic<std::uint32_t> droppedCount{0};  // messages refused by a full queue
};

// Producer. False, and counted, when the queue is full.
bool pushKeyboardEvent(KeyboardEventQueue& queue, const VstMidiEvent& event);

// Consumer: the keys waiting now count as the pause's.
void markKeyboardPause(KeyboardEventQueue& queue);

// Consumer: points `events` at every event waiting, oldest first (of the
// pause's only those that end a sound), and returns how many. They stay queued, untouched, until releaseKeyboardEvents;
// taking again without a release takes them again.
int takeKeyboardEvents(KeyboardEventQueue& queue, VstEvent** events);
// Consumer: the events taken last are done with; their slots may be reused.
void releaseKeyboardEvents(KeyboardEventQueue& queue);
