#include "midi/computer_keyboard.h"

#include <algorithm>

#include "app/host_context.h"
#include "midi/keyboard_event_queue.h"
#include "midi/midi_messages.h"
#include "midi/midi_event_ring.h"
#include "midi/paused_endings.h"
#include "midi/stream_stall.h"
#include "plugin/plugin_guard.h"

namespace {

// Windows virtual-key codes of the keys that are not a letter or a digit.
constexpr unsigned kKeyEscape = 0x1B;
constexpr unsigned kKeySpace = 0x20;
constexpr unsigned kKeyLeft = 0x25;
constexpr unsigned kKeyUp = 0x26;
constexpr unsigned kKeyRight = 0x27;
constexpr unsigned kKeyDown = 0x28;
constexpr unsigned kKeyF5 = 0x74;
constexpr unsigned kKeyF6 = 0x75;
constexpr unsigned kKeyF7 = 0x76;
constexpr unsigned kKeyF8 = 0x77;
constexpr unsigned kKeySemicolon = 0xBA;  // VK_OEM_1
constexpr unsigned kKeyComma = 0xBC;
constexpr unsigned kKeyMinus = 0xBD;
constexpr unsigned kKeyPeriod = 0xBE;
constexpr unsigned kKeySlash = 0xBF;         // VK_OEM_2
constexpr unsigned kKeyOpenBracket = 0xDB;   // VK_OEM_4
constexpr unsigned kKeyCloseBracket = 0xDD;  // VK_OEM_6

constexpr long kKeyWasDown = 1L << 30;

constexpr std::uint8_t kKeyVelocity = 127;

struct NoteKey {
    unsigned virtualKey;
    std::int32_t baseNote;
};

// A US layout: the bottom letter row and the home row from 60, the top letter
// row and the digit row from 77; white keys on the letter rows.
constexpr NoteKey kNoteKeys[] = {
    {'Z', 60},
    {'S', 61},
    {'X', 62},
    {'D', 63},
    {'C', 64},
    {'V', 65},
    {'G', 66},
    {'B', 67},
    {'H', 68},
    {'N', 69},
    {'J', 70},
    {'M', 71},
    {kKeyComma, 72},
    {'L', 73},
    {kKeyPeriod, 74},
    {kKeySemicolon, 75},
    {kKeySlash, 76},
    {'Q', 77},
    {'2', 78},
    {'W', 79},
    {'3', 80},
    {'E', 81},
    {'4', 82},
    {'R', 83},
    {'T', 84},
    {'6', 85},
    {'Y', 86},
    {'7', 87},
    {'U', 88},
    {'I', 89},
    {'9', 90},
    {'O', 91},
    {'0', 92},
    {'P', 93},
    {kKeyMinus, 94},
    {kKeyOpenBracket, 95},
    {kKeyCloseBracket, 96},
};
static_assert(sizeof kNoteKeys / sizeof kNoteKeys[0] == kNoteKeyCount);
static_assert(kNoteKeyCount <= 64, "held note keys are one bit each of a 64-bit mask");

struct ShortMessage {
    std::uint8_t status;  // 0: no message
    std::uint8_t data1;
    std::uint8_t data2;
};

struct ControlKey {
    unsigned virtualKey;
    ShortMessage down;
    ShortMessage up;
};

constexpr ShortMessage kNoMessage = {0, 0, 0};
constexpr ShortMessage kAllNotesOffMessage = {kControlChange, kAllNotesOff, 0};
constexpr ShortMessage kBendToCentre = {kPitchBend, 0, 64};

constexpr ControlKey kControlKeys[] = {
    {kKeyEscape, kAllNotesOffMessage, kNoMessage},
    {kKeySpace, {kChannelPressure, 127, 0}, {kChannelPressure, 0, 0}},
    {kKeyLeft, {kPitchBend, 0, 0}, kBendToCentre},
    {kKeyRight, {kPitchBend, 127, 127}, kBendToCentre},
    {kKeyUp, {kControlChange, 1, 127}, {kControlChange, 1, 0}},
    {kKeyDown, {kControlChange, 2, 127}, {kControlChange, 2, 0}},
};

struct TransposeKey {
    unsigned virtualKey;
    std::int32_t step;
};

constexpr TransposeKey kTransposeKeys[] = {{kKeyF5, -12}, {kKeyF6, -1}, {kKeyF7, 1}, {kKeyF8, 12}};

int noteKeyIndex(unsigned virtualKey)
{
    for (int i = 0; i < kNoteKeyCount; ++i)
        if (kNoteKeys[i].virtualKey == virtualKey)
            return i;
    return -1;
}

const ControlKey* controlKey(unsigned virtualKey)
{
    for (const ControlKey& key : kControlKeys)
        if (key.virtualKey == virtualKey)
            return &key;
    return nullptr;
}

const TransposeKey* transposeKey(unsigned virtualKey)
{
    for (const TransposeKey& key : kTransposeKeys)
        if (key.virtualKey == virtualKey)
            return &key;
    return nullptr;
}

void send(HostContext& host, const ShortMessage& message)
{
    if (message.status != 0)
        sendMidiToPlugin(host, message.status, message.data1, message.data2);
}

std::uint8_t midiDataByte(std::int32_t value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 127)); }

std::uint64_t keyBit(int index) { return std::uint64_t{1} << index; }

VstMidiEvent keyboardEvent(std::uint8_t status, std::int32_t data1, std::uint8_t data2)
{
    VstMidiEvent event = {};
    event.type = kVstMidiType;
    event.deltaFrames = 0;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(midiDataByte(data1));
    event.midiData[2] = static_cast<char>(data2);
    event.midiData[3] = 0;
    return event;
}

// No stream runs, so no other thread is inside the plug-in. Of the events
// queued for a stream that stopped before its next block, those that end a
// sound go first, in the same call; a note they would start is a late one.
void sendAtOnce(HostContext& host, VstMidiEvent event)
{
    VstEventBlock<kKeyboardQueueSlots + 1> block = {};  // the waiting events and this one
    markKeyboardPause(host.keyboardQueue);
    const int waiting = takeKeyboardEvents(host.keyboardQueue, block.events);
    block.events[waiting] = reinterpret_cast<VstEvent*>(&event);
    block.numEvents = waiting + 1;
    dispatchToPlugin(host, effProcessEvents, 0, 0, &block);
    releaseKeyboardEvents(host.keyboardQueue);
}

// A stream that stands still takes only what ends a sound, as the ports do,
// so that the queue keeps room for the releases to come.
void queueForStream(HostContext& host, const VstMidiEvent& event)
{
    const bool stalled = streamStalled(host);
    if (stalled && !endsASound(event))
        return;
    // An ending refused by a full queue may belong to a sounding note: the
    // next block ends every note instead.
    if (!pushKeyboardEvent(host.keyboardQueue, event) && endsASound(event))
        noteRefusedEnding(host);
}

}  // namespace

void sendMidiToPlugin(HostContext& host, std::uint8_t status, std::int32_t data1, std::uint8_t data2)
{
    const VstMidiEvent event = keyboardEvent(status, data1, data2);
    if (streamRunning(host))
        queueForStream(host, event);
    else
        sendAtOnce(host, event);
}

void midiKeyDown(HostContext& host, unsigned virtualKey, long keyData)
{
    if (keyData & kKeyWasDown)
        return;
    if (const int index = noteKeyIndex(virtualKey); index >= 0) {
        const std::uint8_t note = midiDataByte(host.transpose + kNoteKeys[index].baseNote);
        sendMidiToPlugin(host, kNoteOn, note, kKeyVelocity);
        host.heldNoteKeys |= keyBit(index);
        host.heldKeyNotes[index] = note;
    } else if (const ControlKey* control = controlKey(virtualKey)) {
        send(host, control->down);
    }
}

void midiKeyUp(HostContext& host, unsigned virtualKey)
{
    if (const int index = noteKeyIndex(virtualKey); index >= 0) {
        // The note its press started, whatever the transposition did since: an
        // instrument that ignores all notes off would hold it otherwise. A
        // key-up whose press came before the window lost the keyboard ends
        // the note the key plays now.
        const bool held = (host.heldNoteKeys & keyBit(index)) != 0;
        const std::int32_t note = held ? host.heldKeyNotes[index] : host.transpose + kNoteKeys[index].baseNote;
        sendMidiToPlugin(host, kNoteOff, note, kKeyVelocity);
        host.heldNoteKeys &= ~keyBit(index);
    } else if (const TransposeKey* transposition = transposeKey(virtualKey)) {
        host.transpose = std::clamp(host.transpose + transposition->step, kLowestTranspose, kHighestTranspose);
        send(host, kAllNotesOffMessage);
    } else if (const ControlKey* control = controlKey(virtualKey)) {
        send(host, control->up);
    }
}

void releaseHeldNoteKeys(HostContext& host)
{
    for (int index = 0; index < kNoteKeyCount; ++index) {
        if (host.heldNoteKeys & keyBit(index))
            sendMidiToPlugin(host, kNoteOff, host.heldKeyNotes[index], kKeyVelocity);
    }
    host.heldNoteKeys = 0;
}
