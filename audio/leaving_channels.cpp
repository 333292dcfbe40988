#include "audio/leaving_channels.h"

#include <initializer_list>

namespace {

constexpr int kSilencedBlocks = 2;  // one for each half of the double buffer

void startLeaving(LeavingChannels& leaving, AsioLong channel)
{
    if (channel < 0)
        return;
    LeavingChannel* slot = nullptr;
    for (LeavingChannel& c : leaving.channels) {
        if (c.channel == channel) {
            slot = &c;
            break;
        }
        if (!slot && c.blocksDue == 0 && !c.thisBlock)
            slot = &c;
    }
    // More channels leaving at once than the slots hold: the oldest is done.
    if (!slot)
        slot = &leaving.channels[0];
    *slot = {channel, kSilencedBlocks, false};
}

}  // namespace

void startPairBlock(LeavingChannels& leaving, AsioLong left, AsioLong right)
{
    for (AsioLong last : {leaving.lastLeft, leaving.lastRight})
        if (last != left && last != right)
            startLeaving(leaving, last);
    leaving.lastLeft = left;
    leaving.lastRight = right;
    for (LeavingChannel& c : leaving.channels) {
        // Back in the pair: it is written with sound again.
        if (c.channel == left || c.channel == right)
            c.blocksDue = 0;
        c.thisBlock = c.blocksDue > 0;
        if (c.thisBlock)
            --c.blocksDue;
    }
}

bool silencedThisBlock(const LeavingChannels& leaving, AsioLong channel)
{
    for (const LeavingChannel& c : leaving.channels)
        if (c.thisBlock && c.channel == channel)
            return true;
    return false;
}
