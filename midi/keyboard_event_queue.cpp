/*
 * Carries keyboard events through a ring without locking: the producer fills a slot, then
 * publishes it through writeCount, while the consumer takes pointers into the slots and later
 * frees them through readCount. Between take and release the slots stay readable in place. A pause
 * mark makes the take filter out older events.
 */
#include "midi/keyboard_event_queue.h"

#include <cstdint>

#include "midi/paused_endings.h"

namespace {

// The slot count divides 2^32, so the order survives the wrap: count 4294967295 gives slot 255,
// count 0 slot 0.
std::uint32_t slotOf(std::uint32_t count) { return count % kKeyboardQueueSlots; }

}  // namespace

bool pushKeyboardEvent(KeyboardEventQueue& queue, const VstMidiEvent& event)
{
    const std::uint32_t write = queue.writeCount.load(std::memory_order_relaxed);
    // Acquire: the consumer's reads of a released slot are over before it is rewritten.
    if (write - queue.readCount.load(std::memory_order_acquire) == kKeyboardQueueSlots) {
        queue.droppedCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    queue.slots[slotOf(write)] = event;
    // Release: the slot's contents are visible before the count that announces them.
    queue.writeCount.store(write + 1, std::memory_order_release);
    return true;
}

void markKeyboardPause(KeyboardEventQueue& queue)
{
    queue.pausedEnd.store(queue.writeCount.load(std::memory_order_acquire), std::memory_order_relaxed);
}

int takeKeyboardEvents(KeyboardEventQueue& queue, VstEvent** events)
{
    const std::uint32_t read = queue.readCount.load(std::memory_order_relaxed);
    const std::uint32_t write = queue.writeCount.load(std::memory_order_acquire);
    const std::uint32_t pausedEnd = queue.pausedEnd.load(std::memory_order_relaxed);
    int count = 0;
    for (std::uint32_t n = read; n != write; ++n) {
        VstMidiEvent& event = queue.slots[slotOf(n)];
        // The counts run free, so "before" is a signed distance.
        if (static_cast<std::int32_t>(pausedEnd - n) > 0 && !endsASound(event))
            continue;
        events[count++] = reinterpret_cast<VstEvent*>(&event);
    }
    // Skipped events count as taken too: with read 5, pausedEnd 7 and write 8, events 5 and 6 are
    // filtered, yet the release frees all three slots.
    queue.takenEnd = write;
    return count;
}

void releaseKeyboardEvents(KeyboardEventQueue& queue)
{
    // Uses takenEnd, not writeCount, since events pushed after the take have not been handed on
    // yet.
    queue.readCount.store(queue.takenEnd, std::memory_order_release);
}
