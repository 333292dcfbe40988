#include "midi/stream_stall.h"

#include "app/host_context.h"
#include "midi/keyboard_event_queue.h"
#include "midi/midi_event_ring.h"

namespace {

constexpr StallMark kNoStall = {0, 0};

}  // namespace

void declareStreamStall(HostContext& host, std::uint32_t switches)
{
    host.streamStall.mark.store({switches, 1}, std::memory_order_release);
}

// A mark whose count the driver has passed is one it came back from: a
// producer never waits for the driver's thread to clear it.
bool streamStalled(const HostContext& host)
{
    const StallMark mark = host.streamStall.mark.load(std::memory_order_acquire);
    return mark.declared != 0 &&
           mark.switches == host.driverSignals.bufferSwitches.load(std::memory_order_acquire);
}

void forgetStreamStall(HostContext& host) { host.streamStall.mark.store(kNoStall, std::memory_order_relaxed); }

void noteRefusedEnding(HostContext& host) { host.streamStall.endingRefused.store(true, std::memory_order_relaxed); }

void countBufferSwitch(HostContext& host)
{
    std::atomic<std::uint32_t>& switches = host.driverSignals.bufferSwitches;
    const std::uint32_t count = switches.load(std::memory_order_relaxed);  // this thread is its one writer
    StallMark mark = host.streamStall.mark.load(std::memory_order_acquire);
    if (mark.declared != 0) {
        // Marked while the producers still see the stall, so everything
        // queued before the mark is the pause's and nothing after it is.
        if (mark.switches == count) {
            markMidiPause(host);
            markKeyboardPause(host.keyboardQueue);
            realignMidiClock(host);
        }
        // Failing only when the main thread declared again meanwhile: that
        // one stands.
        host.streamStall.mark.compare_exchange_strong(mark, kNoStall, std::memory_order_relaxed);
    }
    // Release: a producer that sees the new count no longer takes the stream
    // for stalled, and its messages come after the marks above.
    switches.store(count + 1, std::memory_order_release);
    // Taken by every block, so an ending refused at any moment ends every
    // note at the next block that runs the plug-in.
    if (host.streamStall.endingRefused.load(std::memory_order_relaxed) &&
        host.streamStall.endingRefused.exchange(false, std::memory_order_relaxed))
        host.pausedEndings.overflowed = true;
}
