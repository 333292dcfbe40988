// A started stream whose driver stops calling back (an interface unplugged, a
// driver that hangs for a while) and later comes back by itself, with no
// reopen. While it is stalled the MIDI producers queue only what ends a
// sound, as with no stream: a note played into the silence must not start
// late, and the ring and the keyboard queue must not fill and refuse the
// note-offs to come. The first block after it hands on only the endings of
// what waited.
#pragma once

#include <atomic>
#include <cstdint>

struct HostContext;

// The buffer switch count at which the main thread found the stream stalled.
// Changed only as a whole.
struct alignas(8) StallMark {
    std::uint32_t switches;
    std::uint32_t declared;  // 0: no stall declared
};
static_assert(std::atomic<StallMark>::is_always_lock_free);

struct StreamStall {
    // The timer's stream watch declares, the driver's thread ends it; the
    // MIDI producers read it.
    std::atomic<StallMark> mark{StallMark{0, 0}};
    // A producer could not queue a message that ends a sound (a full ring or
    // keyboard queue): the next block that runs the plug-in ends every note
    // instead. Set by the producers, taken by the driver's thread.
    std::atomic<bool> endingRefused{false};
};

// Main thread: the stream has made no buffer switch since the count
// `switches` for longer than a stall lasts.
void declareStreamStall(HostContext& host, std::uint32_t switches);
// Any thread: a stall is declared and the driver has not called back since.
bool streamStalled(const HostContext& host);
// Main thread, before a stream starts: a new stream is not stalled.
void forgetStreamStall(HostContext& host);
// Any producer, when it refuses an ending.
void noteRefusedEnding(HostContext& host);

// Driver's thread, first step of every buffer switch: counts it; the first
// one after a declared stall takes everything still waiting as the pause's
// and aligns every port afresh, since the stream's position stood still.
void countBufferSwitch(HostContext& host);
