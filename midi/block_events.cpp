#include "midi/block_events.h"

#include <algorithm>

#include "app/host_context.h"

VstEvents* eventsForBlock(HostContext& host)
{
    MidiEventBlock& ring = host.ring.eventBlock;
    BlockEvents& block = host.blockEvents;
    int first = takePausedEndings(host.pausedEndings, block.events);
    first += takeKeyboardEvents(host.keyboardQueue, block.events + first);
    if (first == 0)
        return reinterpret_cast<VstEvents*>(&ring);
    std::copy(ring.events, ring.events + ring.numEvents, block.events + first);
    block.numEvents = first + ring.numEvents;
    block.reserved = 0;
    return reinterpret_cast<VstEvents*>(&block);
}

void holdOverMissedEvents(HostContext& host)
{
    const MidiEventBlock& ring = host.ring.eventBlock;
    keepPausedEndings(host.pausedEndings, ring.events, ring.numEvents);
    if (!host.processingEnabled.load(std::memory_order_acquire)) {
        // A teardown: the main thread may take the keys now; they wait as the pause's.
        markKeyboardPause(host.keyboardQueue);
        return;
    }
    // The pair is not among the driver's channels: take the keys, or they
    // would fill the queue and refuse the releases to come.
    VstEvent** keys = host.blockEvents.events;
    keepPausedEndings(host.pausedEndings, keys, takeKeyboardEvents(host.keyboardQueue, keys));
}
