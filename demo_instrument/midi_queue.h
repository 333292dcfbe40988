// Single-producer single-consumer queue of MIDI messages between a thread
// that calls effProcessEvents and the thread that runs processReplacing.
// Lock-free: each index is written by one side only and published with release.
#pragma once

#include <atomic>
#include <cstdint>

#include "demo_instrument/synth.h"

constexpr std::uint32_t kMidiQueueCapacity = 2048;  // a power of two; the host sends at most 1000 per block
static_assert((kMidiQueueCapacity & (kMidiQueueCapacity - 1)) == 0);

struct MidiQueue {
    MidiMessage slots[kMidiQueueCapacity];
    std::atomic<std::uint32_t> writeIndex{0};
    std::atomic<std::uint32_t> readIndex{0};
    std::atomic<bool> overflowed{false};  // a message was dropped since the consumer last looked
};

inline void pushMidi(MidiQueue& queue, const MidiMessage& message)
{
    const std::uint32_t write = queue.writeIndex.load(std::memory_order_relaxed);
    if (write - queue.readIndex.load(std::memory_order_acquire) == kMidiQueueCapacity) {
        queue.overflowed.store(true, std::memory_order_relaxed);
        return;
    }
    queue.slots[write % kMidiQueueCapacity] = message;
    queue.writeIndex.store(write + 1, std::memory_order_release);
}

inline bool popMidi(MidiQueue& queue, MidiMessage& message)
{
    const std::uint32_t read = queue.readIndex.load(std::memory_order_relaxed);
    if (read == queue.writeIndex.load(std::memory_order_acquire))
        return false;
    message = queue.slots[read % kMidiQueueCapacity];
    queue.readIndex.store(read + 1, std::memory_order_release);
    return true;
}
