#include "midi/block_events.h"

#include <algorithm>

#include "app/host_context.h"

VstEvents* eventsForBlock(HostContext& host)
{
    MidiEventBlock& ring = host.ring.eventBlock;
    BlockEvents& block = host.blockEvents;
    const int keyboard = takeKeyboardEvents(host.keyboardQueue, block.events);
    if (keyboard == 0)
        return reinterpret_cast<VstEvents*>(&ring);
    std::copy(ring.events, ring.events + ring.numEvents, block.events + keyboard);
    block.numEvents = keyboard + ring.numEvents;
    block.reserved = 0;
    return reinterpret_cast<VstEvents*>(&block);
}
