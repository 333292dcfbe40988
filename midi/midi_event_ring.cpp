#include "midi/midi_event_ring.h"

#include "app/host_context.h"
#include "midi/held_notes.h"
#include "midi/paused_endings.h"
#include "midi/stream_stall.h"

namespace {

// Stream arithmetic wraps modulo 2^32 and compares signed.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

int nextSlot(int slot) { return slot + 1 == kMidiRingSlots ? 0 : slot + 1; }

// Note off, note on, control change, program change, channel pressure, pitch
// bend. Polyphonic key pressure and all system messages are dropped.
bool isQueuedStatus(std::uint32_t status)
{
    return (status >= 0x80 && status <= 0x9F) || (status >= 0xB0 && status <= 0xEF);
}

// The stamp in frames, multiplied in double precision and truncated, taken
// modulo 2^32.
std::int32_t framesAtStamp(std::uint32_t stampMs, float samplesPerMs)
{
    const double frames = static_cast<double>(stampMs) * static_cast<double>(samplesPerMs);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(frames)));
}

struct Placement {
    std::int32_t deltaFrames;
    std::int32_t clockOffset;
};

// A message beyond the coming buffer goes on its last frame, one before it on
// frame 0; either moves the clock offset by exactly the excess, which absorbs
// drift between the millisecond clock and the audio clock. Without a block
// size there is no buffer to place it in: frame 0, clock untouched.
Placement placeInBuffer(std::int32_t stampFrames, std::int32_t streamPosition, std::int32_t clockOffset,
                        std::int32_t blockSize)
{
    if (blockSize <= 0)
        return {0, clockOffset};
    const std::int32_t d = wrapSub(wrapSub(stampFrames, streamPosition), clockOffset);
    if (d >= blockSize)
        return {blockSize - 1, wrapAdd(clockOffset, wrapSub(d, blockSize))};
    if (d < 0)
        return {0, wrapAdd(clockOffset, d)};
    return {d, clockOffset};
}

void writeSlot(VstMidiEvent& slot, std::uint32_t shortMessage, std::int32_t deltaFrames)
{
    slot.type = kVstMidiType;
    slot.deltaFrames = deltaFrames;
    slot.midiData[0] = static_cast<char>(shortMessage & 0xFF);
    slot.midiData[1] = static_cast<char>((shortMessage >> 8) & 0xFF);
    slot.midiData[2] = static_cast<char>((shortMessage >> 16) & 0xFF);
    slot.midiData[3] = 0;
}

// The message's frame in the coming buffer by its port's clock, which it may
// align or nudge. One port's callbacks follow one another, but the clock is
// still changed only by a compare-exchange, so a realignment from another
// thread is never lost under it.
std::int32_t stampOnPortClock(std::atomic<MidiPortClock>& clock, const std::atomic<std::uint32_t>& alignEpoch,
                              std::int32_t stampFrames, std::int32_t streamPosition, std::int32_t blockSize)
{
    MidiPortClock seen = clock.load(std::memory_order_relaxed);
    Placement placement;
    MidiPortClock next;
    do {
        const std::uint32_t epoch = alignEpoch.load(std::memory_order_acquire);
        // A clock of an older round aligns on this message, which so gets frame 0.
        const std::int32_t clockOffset = seen.epoch == epoch ? seen.clockOffset : wrapSub(stampFrames, streamPosition);
        placement = placeInBuffer(stampFrames, streamPosition, clockOffset, blockSize);
        next = {placement.clockOffset, epoch};
    } while (!clock.compare_exchange_weak(seen, next, std::memory_order_relaxed, std::memory_order_relaxed));
    return placement.deltaFrames;
}

// Two ports (and the main thread's endings of a closed port) may call this
// at the same time: the slot is claimed by one compare-exchange, so no caller
// ever waits for another. False, and counted, when the ring is full; a
// refused ending ends every note at the next block instead.
bool queueInRing(HostContext& host, std::uint32_t shortMessage, std::int32_t deltaFrames)
{
    MidiEventRing& ring = host.ring;
    MidiRingClaim seen = ring.claim.load(std::memory_order_relaxed);
    MidiRingClaim next;
    do {
        const int following = nextSlot(static_cast<int>(seen.writeIndex));
        // Acquire: the plug-in's reads of the slots given back are over before one is rewritten.
        if (following == ring.readIndex.load(std::memory_order_acquire)) {
            ring.droppedCount.fetch_add(1, std::memory_order_relaxed);
            if (endsASound(shortMessage & 0xFF, (shortMessage >> 8) & 0xFF, (shortMessage >> 16) & 0xFF))
                noteRefusedEnding(host);
            return false;
        }
        next = {static_cast<std::uint32_t>(following), following == 0 ? seen.laps + 1 : seen.laps};
    } while (!ring.claim.compare_exchange_weak(seen, next, std::memory_order_relaxed, std::memory_order_relaxed));

    writeSlot(ring.slots[seen.writeIndex], shortMessage, deltaFrames);
    ring.complete[seen.writeIndex].store(true, std::memory_order_release);
    return true;
}

void queueMidiMessage(HostContext& host, int port, std::uint32_t shortMessage, std::uint32_t stampMs)
{
    MidiEventRing& ring = host.ring;
    const StreamTiming timing = host.streamTiming.load(std::memory_order_acquire);
    // No stream, or one that stands still: nothing plays it now, and a note
    // played meanwhile must not start late when the stream goes on. What ends
    // a sound still waits for it, so that no note is left hanging.
    const bool endingsOnly = timing.blockSize <= 0 || streamStalled(host);
    if (endingsOnly && !endsASound(shortMessage & 0xFF, (shortMessage >> 8) & 0xFF, (shortMessage >> 16) & 0xFF))
        return;
    const std::int32_t streamPosition = host.sampleCounter.load(std::memory_order_relaxed);
    // A refused message still keeps its port's clock where its time-stamping
    // put it; the messages already waiting stay.
    const std::int32_t deltaFrames =
        stampOnPortClock(ring.portClocks[port], ring.alignEpoch, framesAtStamp(stampMs, timing.samplesPerMs),
                         streamPosition, endingsOnly ? 0 : timing.blockSize);

    if (!queueInRing(host, shortMessage, deltaFrames))
        return;
    // Only what the instrument may get: a refused release stays held, so
    // that closing the port sends it.
    noteHeldChange(ring.portHeld[port], shortMessage & 0xFF, (shortMessage >> 8) & 0xFF, (shortMessage >> 16) & 0xFF);
}

}  // namespace

void MIDI_IN_CALLBACK midiInCallback(HMIDIIN__* handle, std::uint32_t message, std::uintptr_t instance,
                                     std::uintptr_t param1, std::uintptr_t param2)
{
    HostContext& host = hostContext();  // the ports are opened with no pointer of ours
    // The driver closed the port (its device went): the main thread's timer
    // takes it from here; nothing else may be done on this thread.
    if (message == kMidiInClose) {
        if (instance < kMidiPortSlots)
            host.ring.closedByDriver[instance].store(handle, std::memory_order_release);
        return;
    }
    if (!host.pluginReady.load(std::memory_order_acquire))
        return;
    if (message != kMidiInData && message != kMidiInMoreData)
        return;
    const auto shortMessage = static_cast<std::uint32_t>(param1);
    // Every port is opened with its slot as the instance value.
    if (!isQueuedStatus(shortMessage & 0xFF) || instance >= kMidiPortSlots)
        return;
    queueMidiMessage(host, static_cast<int>(instance), shortMessage, static_cast<std::uint32_t>(param2));
}

void realignMidiClock(HostContext& host)
{
    std::atomic<std::uint32_t>& alignEpoch = host.ring.alignEpoch;
    std::uint32_t epoch = alignEpoch.load(std::memory_order_relaxed);
    std::uint32_t next;
    do {
        next = epoch + 1 == kMidiClockUnaligned ? epoch + 2 : epoch + 1;
    } while (!alignEpoch.compare_exchange_weak(epoch, next, std::memory_order_release, std::memory_order_relaxed));
}

void realignMidiPort(HostContext& host, int slot)
{
    host.ring.portClocks[slot].store({0, kMidiClockUnaligned}, std::memory_order_relaxed);
}

void drainMidiEvents(HostContext& host)
{
    MidiEventRing& ring = host.ring;
    MidiEventBlock& block = ring.eventBlock;
    // A slot claimed but not yet complete ends the drain; it and the slots
    // after it go with the next block, so the order of arrival holds.
    const std::int32_t blockSize = host.connection.preferredSize;
    int slot = ring.readIndex.load(std::memory_order_relaxed);
    std::int32_t count = 0;
    while (count < kMidiRingCapacity && ring.complete[slot].load(std::memory_order_acquire)) {
        ring.complete[slot].store(false, std::memory_order_relaxed);
        VstMidiEvent& event = ring.slots[slot];
        if (slot == ring.pausedEnd)
            ring.pausedEnd = -1;
        slot = nextSlot(slot);
        if (ring.pausedEnd >= 0) {
            // Left by a gone or stalled stream: only what ends a sound, at once.
            if (!endsASound(event))
                continue;
            event.deltaFrames = 0;
        } else if (event.deltaFrames >= blockSize) {
            // Stamped against the timing of an earlier connection, a message
            // may lie beyond this block: it goes on the block's last frame.
            event.deltaFrames = blockSize > 0 ? blockSize - 1 : 0;
        }
        block.events[count++] = reinterpret_cast<VstEvent*>(&event);
    }
    block.numEvents = count;
    block.reserved = 0;
    ring.handedOnEnd = slot;
    host.sampleCounter.store(wrapAdd(host.sampleCounter.load(std::memory_order_relaxed), blockSize),
                             std::memory_order_relaxed);
}

void markMidiPause(HostContext& host)
{
    MidiEventRing& ring = host.ring;
    const auto write = static_cast<std::int32_t>(ring.claim.load(std::memory_order_acquire).writeIndex);
    ring.pausedEnd = write == ring.readIndex.load(std::memory_order_relaxed) ? -1 : write;
}

void releaseMidiEvents(MidiEventRing& ring) { ring.readIndex.store(ring.handedOnEnd, std::memory_order_release); }

void endHeldMidiNotes(HostContext& host, int port)
{
    HeldEnding endings[kMostHeldEndings];
    const int count = takeHeldEndings(host.ring.portHeld[port], endings);
    // After every message the port queued, so on the block's last frame: a
    // release before a note on of the same block would leave it sounding.
    const std::int32_t blockSize = host.streamTiming.load(std::memory_order_acquire).blockSize;
    const std::int32_t lastFrame = blockSize > 0 ? blockSize - 1 : 0;
    for (int i = 0; i < count; ++i) {
        const HeldEnding& ending = endings[i];
        if (!queueInRing(host, ending.status | ending.data1 << 8 | ending.data2 << 16, lastFrame))
            return;  // every note ends at the next block instead
    }
}
