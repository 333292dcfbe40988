/*
 * Filters the events of missed blocks down to those that end a sound and hands these to the next
 * block that runs the plug-in. Keeping appends over several blocks; taking empties the store,
 * without a lock on either side.
 */
#include "midi/paused_endings.h"

#include "midi/midi_messages.h"

namespace {

// Where char is signed, 0x90 would widen to a negative value and match no kind without this cast.
unsigned byteOf(const VstMidiEvent& event, int i) { return static_cast<unsigned char>(event.midiData[i]); }

VstMidiEvent controlChange(unsigned channel, unsigned controller, unsigned value)
{
    VstMidiEvent event = {};
    event.type = kVstMidiType;
    event.midiData[0] = static_cast<char>(kControlChange | channel);
    event.midiData[1] = static_cast<char>(controller);
    event.midiData[2] = static_cast<char>(value);
    return event;
}

}  // namespace

bool endsASound(unsigned status, unsigned data1, unsigned data2)
{
    const unsigned kind = status & 0xF0;
    if (kind == kNoteOff)
        return true;
    if (kind == kNoteOn)
        return data2 == 0;
    // Pedal values 0 to 63 mean up, so 63 ends a sound and 64 does not.
    if (kind == kControlChange)
        return (data1 == kSustainPedal && data2 < 64) || data1 == kAllSoundOff || data1 == kAllNotesOff;
    return false;
}

bool endsASound(const VstMidiEvent& event) { return endsASound(byteOf(event, 0), byteOf(event, 1), byteOf(event, 2)); }

void keepPausedEndings(PausedEndings& kept, VstEvent* const* events, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto& event = *reinterpret_cast<const VstMidiEvent*>(events[i]);
        if (!endsASound(event))
            continue;
        // Further endings are dropped, which leaves the last 32 entries free for
        // takePausedEndings.
        if (kept.count == kPausedEndingSlots) {
            kept.overflowed = true;
            continue;
        }
        VstMidiEvent& copy = kept.events[kept.count++];
        copy = event;
        copy.deltaFrames = 0;
    }
}

int takePausedEndings(PausedEndings& kept, VstEvent** out)
{
    int count = kept.count;
    // Follows the kept endings: with 256 kept, 32 more make 288, so `out` needs room for
    // kPausedEndingsMost pointers.
    if (kept.overflowed)
        for (unsigned channel = 0; channel < kMidiChannels; ++channel) {
            kept.events[count++] = controlChange(channel, kSustainPedal, 0);
            kept.events[count++] = controlChange(channel, kAllNotesOff, 0);
        }
    for (int i = 0; i < count; ++i) out[i] = reinterpret_cast<VstEvent*>(&kept.events[i]);
    kept.count = 0;
    kept.overflowed = false;
    return count;
}
