/*
 * Tracks held notes and pedals as single bits, changed as a port's messages are queued, and later
 * turns the bits still set into messages that end them. Release writes pair with the acquire
 * exchanges that collect them.
 */
#include "midi/held_notes.h"

#include "midi/midi_messages.h"

namespace {

constexpr std::uint8_t kReleaseVelocity = 64;

}  // namespace

void noteHeldChange(MidiHeldNotes& held, unsigned status, unsigned data1, unsigned data2)
{
    const unsigned channel = status & 0x0F;
    const unsigned kind = status & 0xF0;
    if (kind == kNoteOn || kind == kNoteOff) {
        // Note 60 is bit 28 of word 1. A repeated note on leaves the bit set, so one note off
        // clears it.
        std::atomic<std::uint32_t>& word = held.notes[channel][(data1 & 0x7F) / 32];
        const std::uint32_t bit = std::uint32_t{1} << (data1 % 32);
        // In MIDI, a note on with velocity 0 is a release.
        if (kind == kNoteOn && data2 != 0)
            word.fetch_or(bit, std::memory_order_release);
        else
            word.fetch_and(~bit, std::memory_order_release);
    } else if (kind == kControlChange && data1 == kSustainPedal) {
        const std::uint32_t bit = std::uint32_t{1} << channel;
        // Pedal values from 64 up count as down, 0 to 63 as up.
        if (data2 >= 64)
            held.sustain.fetch_or(bit, std::memory_order_release);
        else
            held.sustain.fetch_and(~bit, std::memory_order_release);
    }
}

int takeHeldEndings(MidiHeldNotes& held, HeldEnding (&out)[kMostHeldEndings])
{
    int count = 0;
    for (int channel = 0; channel < kMidiChannels; ++channel)
        for (int w = 0; w < kNoteWords; ++w) {
            // Reads and clears in one step, so a second call finds nothing to end.
            std::uint32_t bits = held.notes[channel][w].exchange(0, std::memory_order_acquire);
            for (int b = 0; bits != 0; ++b, bits >>= 1)
                if (bits & 1)
                    out[count++] = {static_cast<std::uint8_t>(kNoteOff | channel),
                                    static_cast<std::uint8_t>(32 * w + b), kReleaseVelocity};
        }
    const std::uint32_t pedals = held.sustain.exchange(0, std::memory_order_acquire);
    for (int channel = 0; channel < kMidiChannels; ++channel)
        if (pedals & (std::uint32_t{1} << channel))
            out[count++] = {static_cast<std::uint8_t>(kControlChange | channel), kSustainPedal, 0};
    return count;
}

void forgetHeldNotes(MidiHeldNotes& held)
{
    // Discards leftovers without producing endings; openSlot does this before midiInOpen.
    for (auto& channel : held.notes)
        for (std::atomic<std::uint32_t>& word : channel) word.store(0, std::memory_order_relaxed);
    held.sustain.store(0, std::memory_order_relaxed);
}
