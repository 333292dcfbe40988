// The computer keyboard as a MIDI source while no stream runs: every key of
// the tables, the auto-repeat rule, transposition with its limits, the note
// off taken at the release, and the release of held keys when the window
// loses the keyboard.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/host_context.h"
#include "midi/computer_keyboard.h"
#include "tests/support/midi_recording_plugin.h"
#include "tests/support/scoped_host_binding.h"

namespace {

// The key data has the layout of a Windows key-down message: the low word is the repeat count, so
// 1 is a single press of a key that was up before.
constexpr long kFirstPress = 1;
// Bit 30 says the key was already down before this message, which is what tells a repeat from a
// first press.
constexpr long kAutoRepeat = (1L << 30) | 1;

constexpr unsigned kEscape = 0x1B, kSpace = 0x20, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
constexpr unsigned kF5 = 0x74, kF6 = 0x75, kF7 = 0x76, kF8 = 0x77, kF11 = 0x7A, kF12 = 0x7B;

// Controller 123 on channel 1. Esc sends it on the press, the transposition keys on their release.
const Midi3 kAllNotesOff = {0xB0, 123, 0};
Midi3 noteOn(int note) { return {0x90, note, 127}; }
// A release is expected as status 0x80 with velocity 127, not as a note on with velocity 0.
Midi3 noteOff(int note) { return {0x80, note, 127}; }

// Each test gets a new fixture, so transposition and held keys start afresh. The host is declared
// before the binding that refers to it, so it is also destroyed after it.
class ComputerKeyboard : public ::testing::Test {
protected:
    std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
    ScopedHostBinding binding{*host};
    MidiRecordingPlugin plugin;

    // No stream is set running, so a key handler calls the plug-in before it returns and sent()
    // can be read right after it.
    void SetUp() override { host->plugin = &plugin.effect; }

    void press(unsigned key, long keyData = kFirstPress) { midiKeyDown(*host, key, keyData); }
    void release(unsigned key) { midiKeyUp(*host, key); }
    void tap(unsigned key)
    {
        press(key);
        release(key);
    }
    std::vector<Midi3> sent() const { return plugin.messages(); }
};

struct NoteKeyCase {
    unsigned virtualKey;
    // The note at transposition 0.
    int baseNote;
};

// The table as a US keyboard shows it, with the codes Windows gives the keys.
const NoteKeyCase kNoteKeys[] = {
    {0x5A, 60}, {0x53, 61}, {0x58, 62}, {0x44, 63}, {0x43, 64}, {0x56, 65}, {0x47, 66}, {0x42, 67},
    {0x48, 68}, {0x4E, 69}, {0x4A, 70}, {0x4D, 71}, {0xBC, 72}, {0x4C, 73}, {0xBE, 74}, {0xBA, 75},
    {0xBF, 76}, {0x51, 77}, {0x32, 78}, {0x57, 79}, {0x33, 80}, {0x45, 81}, {0x34, 82}, {0x52, 83},
    {0x54, 84}, {0x36, 85}, {0x59, 86}, {0x37, 87}, {0x55, 88}, {0x49, 89}, {0x39, 90}, {0x4F, 91},
    {0x30, 92}, {0x50, 93}, {0xBD, 94}, {0xDB, 95}, {0xDD, 96},
};

TEST_F(ComputerKeyboard, EachNoteKeyPlaysItsNoteOnPressAndRelease)
{
    for (const NoteKeyCase& key : kNoteKeys) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << key.virtualKey);
        // The recording grows over the whole test, so it is emptied before each key to compare
        // that key's messages alone.
        plugin.calls.clear();
        tap(key.virtualKey);
        EXPECT_EQ(sent(), (std::vector<Midi3>{noteOn(key.baseNote), noteOff(key.baseNote)}));
    }
}

TEST_F(ComputerKeyboard, KeysOutsideTheTablesPlayNothing)
{
    // A, F, K, 1, 5, 8, =, and the program keys, which the window handles.
    for (unsigned key : {0x41u, 0x46u, 0x4Bu, 0x31u, 0x35u, 0x38u, 0xBBu, kF11, kF12}) {
        tap(key);
        // This repeat follows a release, so a key outside the tables is tried with both kinds of
        // key down.
        press(key, kAutoRepeat);
    }
    EXPECT_TRUE(plugin.calls.empty());
    EXPECT_EQ(host->transpose, 0);
}

// An empty list means that this half of the keystroke must send nothing.
struct ControlKeyCase {
    const char* name;
    unsigned virtualKey;
    std::vector<Midi3> onPress;
    std::vector<Midi3> onRelease;
};

// Pitch bend sends its low seven bits first: {0, 64} is 64 * 128 = 8192, the centre, and {127,
// 127} is 16383, the top.
const ControlKeyCase kControlKeys[] = {
    {"Esc", kEscape, {kAllNotesOff}, {}},
    {"Space", kSpace, {{0xD0, 127, 0}}, {{0xD0, 0, 0}}},
    {"Left", kLeft, {{0xE0, 0, 0}}, {{0xE0, 0, 64}}},
    {"Right", kRight, {{0xE0, 127, 127}}, {{0xE0, 0, 64}}},
    {"Up", kUp, {{0xB0, 1, 127}}, {{0xB0, 1, 0}}},
    {"Down", kDown, {{0xB0, 2, 127}}, {{0xB0, 2, 0}}},
    {"F5", kF5, {}, {kAllNotesOff}},
    {"F6", kF6, {}, {kAllNotesOff}},
    {"F7", kF7, {}, {kAllNotesOff}},
    {"F8", kF8, {}, {kAllNotesOff}},
};

TEST_F(ComputerKeyboard, EachControlKeySendsItsMessagesOnPressAndRelease)
{
    // The host is shared by all cases. F5 to F8 also move the transposition by -12, -1, +1 and
    // +12, which no message expected here depends on.
    for (const ControlKeyCase& key : kControlKeys) {
        SCOPED_TRACE(key.name);
        plugin.calls.clear();
        press(key.virtualKey);
        EXPECT_EQ(sent(), key.onPress);
        plugin.calls.clear();
        release(key.virtualKey);
        EXPECT_EQ(sent(), key.onRelease);
    }
}

TEST_F(ComputerKeyboard, AnAutoRepeatedKeyDownSendsNothing)
{
    // None of these keys had a first press, so a repeat on its own must not start a note either.
    for (const NoteKeyCase& key : kNoteKeys) press(key.virtualKey, kAutoRepeat);
    for (const ControlKeyCase& key : kControlKeys) press(key.virtualKey, kAutoRepeat);
    EXPECT_TRUE(plugin.calls.empty());

    // Holding a key: one note on, repeats, one note off.
    press('Z');
    press('Z', kAutoRepeat);
    press('Z', kAutoRepeat);
    release('Z');
    EXPECT_EQ(sent(), (std::vector<Midi3>{noteOn(60), noteOff(60)}));
}

struct TransposeCase {
    const char* name;
    int from;
    // Keys tapped one after the other, starting from the transposition in "from".
    std::vector<unsigned> releases;
    int to;
};

// A step that would pass a limit is cut short, not refused: 30 + 12 = 42 becomes 36.
const TransposeCase kTransposeCases[] = {
    {"F5 an octave down", 0, {kF5}, -12},
    {"F6 a semitone down", 0, {kF6}, -1},
    {"F7 a semitone up", 0, {kF7}, 1},
    {"F8 an octave up", 0, {kF8}, 12},
    {"F8 three times reaches +36", 0, {kF8, kF8, kF8}, 36},
    {"a fourth F8 stays at +36", 0, {kF8, kF8, kF8, kF8}, 36},
    {"F8 from +30 stops at +36", 30, {kF8}, 36},
    {"F7 at +36 stays", 36, {kF7}, 36},
    {"F5 four times stops at -36", 0, {kF5, kF5, kF5, kF5}, -36},
    {"F6 at -36 stays", -36, {kF6}, -36},
    {"F5 from -30 stops at -36", -30, {kF5}, -36},
    {"F6 then F7 comes back", 5, {kF6, kF7}, 5},
};

TEST_F(ComputerKeyboard, TranspositionKeysStepOnReleaseWithinPlusMinus36AndSilenceEachTime)
{
    for (const TransposeCase& c : kTransposeCases) {
        SCOPED_TRACE(c.name);
        host->transpose = c.from;
        plugin.calls.clear();
        for (unsigned key : c.releases) {
            const int before = host->transpose;
            press(key);
            EXPECT_EQ(host->transpose, before) << "a transposition key acts on its release only";
            release(key);
        }
        EXPECT_EQ(host->transpose, c.to);
        // One all notes off is due for each release, even where the limit leaves the transposition
        // unchanged: the fourth F8 still sends its own.
        EXPECT_EQ(sent(), std::vector<Midi3>(c.releases.size(), kAllNotesOff));
    }
}

struct TransposedNoteCase {
    int transpose;
    unsigned virtualKey;
    int note;
};

TEST_F(ComputerKeyboard, TransposedNotesAreLimitedTo127)
{
    // O gives 91 + 36 = 127, which just fits, while P gives 93 + 36 = 129 and is cut to 127. The
    // low end needs no limit, since the lowest note is 60 - 36 = 24.
    const TransposedNoteCase cases[] = {
        {36, '0', 127}, {36, 'P', 127}, {36, 0xBD, 127}, {36, 0xDB, 127}, {36, 0xDD, 127},
        {36, 'O', 127}, {36, '9', 126}, {-36, 'Z', 24},  {-36, 0xDD, 60}, {-1, 'Z', 59},
    };
    for (const TransposedNoteCase& c : cases) {
        // The stream stays in hex until told otherwise, so std::dec is needed before the signed
        // transposition.
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << c.virtualKey << std::dec << " at " << c.transpose);
        host->transpose = c.transpose;
        plugin.calls.clear();
        tap(c.virtualKey);
        EXPECT_EQ(sent(), (std::vector<Midi3>{noteOn(c.note), noteOff(c.note)}));
    }
}

// An instrument that ignores all notes off would hold the note of the press
// if the release ended the note of the new transposition.
TEST_F(ComputerKeyboard, AKeyUpEndsTheNoteItsPressStartedWhateverTheTranspositionKeysDid)
{
    for (unsigned key : {kF5, kF6, kF7, kF8}) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << key);
        host->transpose = 0;
        plugin.calls.clear();
        press('Z');
        tap(key);
        release('Z');
        EXPECT_EQ(sent(), (std::vector<Midi3>{noteOn(60), kAllNotesOff, noteOff(60)}));
    }
    // The loop's last pass left the transposition at +12, so Q starts 77 + 12 = 89. The taps then
    // move it to +24, +36 and back to +24, where a note worked out at the release would be 101.
    plugin.calls.clear();
    press('Q');
    tap(kF8);
    tap(kF8);
    tap(kF5);
    release('Q');
    EXPECT_EQ(sent().back(), noteOff(77 + 12)) << "the note of its press, at the transposition then";
}

TEST_F(ComputerKeyboard, EveryMessageIsOneEventOnChannelOneAtFrameZeroWithTheRestClear)
{
    // Three kinds of message: a note on, a pitch bend, and the all notes off that F8 sends on a
    // release even without a press.
    press('Z');
    press(kLeft);
    release(kF8);
    ASSERT_EQ(plugin.calls.size(), 3u);
    for (const ProcessEventsCall& call : plugin.calls) {
        EXPECT_EQ(call.index, 0);
        EXPECT_EQ(call.value, 0);
        EXPECT_EQ(call.opt, 0.0f);
        EXPECT_EQ(call.numEvents, 1);
        EXPECT_EQ(call.reserved, 0);
        // This must stop the test on failure, because the next line reads the first event.
        ASSERT_EQ(call.events.size(), 1u);
        const VstMidiEvent& event = call.events[0];
        EXPECT_EQ(event.type, kVstMidiType);
        EXPECT_EQ(event.deltaFrames, 0);
        // The low four bits of the status byte hold the channel, counted from 0.
        EXPECT_EQ(MidiRecordingPlugin::byte(event, 0) & 0x0F, 0) << "channel 1";
        EXPECT_EQ(event.midiData[3], 0);
        EXPECT_EQ(event.byteSize, 0);
        EXPECT_EQ(event.flags, 0);
        EXPECT_EQ(event.noteLength, 0);
        EXPECT_EQ(event.noteOffset, 0);
        EXPECT_EQ(event.detune, 0);
        EXPECT_EQ(event.noteOffVelocity, 0);
    }
}

// ---- losing the keyboard ----------------------------------------------------

TEST_F(ComputerKeyboard, LosingTheKeyboardEndsEveryHeldNoteAsItWasPlayed)
{
    press('Z');
    press('Q');
    tap('X');  // released before: no second note off
    tap(kF5);  // the held notes keep the notes their presses sent
    plugin.calls.clear();

    releaseHeldNoteKeys(*host);
    EXPECT_EQ(sent(), (std::vector<Midi3>{noteOff(60), noteOff(77)}));

    plugin.calls.clear();
    releaseHeldNoteKeys(*host);
    EXPECT_TRUE(plugin.calls.empty()) << "a second loss has nothing left to end";

    // The key-ups that come later still send their ordinary note offs.
    release('Z');
    release('Q');
    // The held notes were forgotten at the loss, so these key-ups use the transposition of now,
    // -12 after F5: 60 - 12 = 48 and 77 - 12 = 65.
    EXPECT_EQ(sent(), (std::vector<Midi3>{noteOff(48), noteOff(65)}));
}

TEST_F(ComputerKeyboard, LosingTheKeyboardEndsALimitedNoteAtTheNoteItSent)
{
    // Key 0xDD has base note 96, and 96 + 36 = 132 is sent as 127, so the ending has to name 127
    // too.
    host->transpose = 36;
    press(0xDD);
    press('Z', kAutoRepeat);  // a repeat starts nothing, so there is nothing to end
    plugin.calls.clear();
    releaseHeldNoteKeys(*host);
    EXPECT_EQ(sent(), (std::vector<Midi3>{noteOff(127)}));
}

}  // namespace
