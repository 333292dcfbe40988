// A driver keeps playing what the host last wrote into an output buffer that
// it no longer writes: a channel that leaves the output pair would loop its
// last two blocks until the driver is reopened. So the driver's thread writes
// the sample type's zero into it in the next two blocks, one for each half of
// its double buffer, and then leaves it alone like every other channel.
#pragma once

#include "interfaces/asio.h"

// Two output picks within two blocks leave four channels sounding at most.
constexpr int kLeavingChannelSlots = 4;

struct LeavingChannel {
    AsioLong channel = -1;
    int blocksDue = 0;       // blocks still to silence it after this one
    bool thisBlock = false;  // silenced in the block under way
};

// Driver's thread only; the connection's open clears it for the new buffers.
struct LeavingChannels {
    AsioLong lastLeft = -1;  // the pair the last block that could write had
    AsioLong lastRight = -1;
    LeavingChannel channels[kLeavingChannelSlots];
};

// Start of a block that may write the driver's buffers, with the pair it read.
void startPairBlock(LeavingChannels& leaving, AsioLong left, AsioLong right);
// Whether `channel`, outside this block's pair, gets silence in this block.
bool silencedThisBlock(const LeavingChannels& leaving, AsioLong channel);
