// The ticked MIDI ports by name: the stored form read and written, and each
// ticked port matched to the device it stands for in a list that changed
// (devices gone, come, moved, two of one name), and the notes and pedals a
// port holds, ended when it closes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "midi/held_notes.h"
#include "midi/midi_port_names.h"

namespace {

// Each name goes through snprintf into the record's fixed text array, so one that is too long is
// cut and still ends in a zero byte.
std::vector<MidiDeviceName> deviceList(const std::vector<std::string>& names)
{
    std::vector<MidiDeviceName> devices(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        std::snprintf(devices[i].text, sizeof devices[i].text, "%s", names[i].c_str());
    return devices;
}

// The ordinal counts from 0 among devices of the same name: the second "USB MIDI" is key("USB
// MIDI", 1).
MidiPortKey key(const std::string& name, int ordinal)
{
    MidiPortKey k = {};
    std::snprintf(k.name, sizeof k.name, "%s", name.c_str());
    k.ordinal = ordinal;
    return k;
}

// The form has zero bytes inside it, so the string is built from the returned size; building it
// from the pointer alone would stop after the first entry.
std::string stored(const std::vector<MidiPortKey>& keys)
{
    char out[kMidiPortNamesBytes];
    const int size = formatMidiPortNames(keys.data(), static_cast<int>(keys.size()), out, sizeof out);
    return std::string(out, static_cast<std::size_t>(size));
}

// Each key comes back as "ordinal:name", so one string comparison checks both parts and the order
// of the entries.
std::vector<std::string> parsed(const std::string& data)
{
    MidiPortKey keys[kMidiDevicesListed];
    const int count = parseMidiPortNames(data.data(), static_cast<int>(data.size()), keys, kMidiDevicesListed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::to_string(keys[i].ordinal) + ":" + keys[i].name);
    return out;
}

TEST(MidiPortNames, TheStoredFormNumbersEachNameAmongItsDevicesAndReadsBack)
{
    const std::string form = stored({key("Keystation 88", 0), key("USB MIDI", 1), key("Port 1 (MID)", 0)});
    // The file form counts from 1, so ordinal 0 is written as "1 ". The zero bytes are spelled
    // \000 because an octal escape takes up to three digits: "\02" would swallow the 2 that begins
    // the next entry. The 43 bytes are the entries' 15 + 10 + 14 characters, a zero after each,
    // and the literal's own final zero, which is the empty entry that closes the list.
    EXPECT_EQ(form, std::string("1 Keystation 88\0002 USB MIDI\0001 Port 1 (MID)\000", 43));
    EXPECT_EQ(parsed(form), (std::vector<std::string>{"0:Keystation 88", "1:USB MIDI", "0:Port 1 (MID)"}));
    EXPECT_EQ(stored({}), std::string("\0", 1)) << "none ticked is an empty list, not a missing one";
    EXPECT_TRUE(parsed(stored({})).empty());
    // 31 characters is the longest name that reads back; the next test has one of 32 left out.
    // Ordinal 11 is stored as 12, so this also covers a number of two digits.
    const std::string longest(31, 'N');
    EXPECT_EQ(parsed(stored({key(longest, 11)})), (std::vector<std::string>{"11:" + longest}));
}

TEST(MidiPortNames, EntriesNotOfTheFormAreLeftOutAndTheRestRead)
{
    std::string bytes;
    // In turn: no number, a number below 1, no space after the number, a space before it, no name,
    // a name of 32 characters, and one good entry.
    for (const std::string& entry :
         {std::string("Keystation"), std::string("0 Zero"), std::string("1X"), std::string(" 1 Lead"),
          std::string("2 "), "1 " + std::string(32, 'L'), std::string("1 Good")})
        bytes += entry + '\0';
    // The last entry already has its zero, so this extra one makes an empty entry. Reading stops
    // there, and the well-formed entry behind it must not appear.
    bytes += std::string("\0", 1) + "1 After the end" + '\0';
    EXPECT_EQ(parsed(bytes), (std::vector<std::string>{"0:Good"}));
    EXPECT_EQ(parsed(std::string("1 Cut off", 9)), (std::vector<std::string>{"0:Cut off"}))
        << "data without its terminator (a value written by hand)";
}

struct MatchCase {
    const char* name;
    std::vector<std::string> devices;
    std::vector<MidiPortMatch> ports;
    // An index into devices, or -1 for a port with no device.
    std::vector<int> devicesAfter;  // per port
    // Matching may rewrite a port's ordinal, so it is checked as well as the device.
    std::vector<int> ordinalsAfter;
};

void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

// The device starts at -2, which is neither an index nor the -1 of an unmatched port, so a port
// the matching never wrote to fails the comparison.
MidiPortMatch port(const std::string& name, int ordinal, bool open) { return {key(name, ordinal), open, -2}; }

// In OpenPortsClaimBeforeClosedOnes the closed port names the one K exactly, yet the open port
// with ordinal 1 gets device 0 and becomes ordinal 0. The closed port gets -1 and keeps its own 0.
const MatchCase kMatchCases[] = {
    {"EachByItsName", {"A", "B", "C"}, {port("C", 0, false), port("A", 0, true)}, {2, 0}, {0, 0}},
    {"AGoneDeviceLeavesItsPortNotConnected", {"A", "C"}, {port("B", 0, true), port("C", 0, false)}, {-1, 1}, {0, 0}},
    {"TwoOfOneNameByTheirNumber", {"K", "X", "K"}, {port("K", 1, false), port("K", 0, false)}, {2, 0}, {1, 0}},
    {"OnlyTheSecondOfTwoWanted", {"K", "K"}, {port("K", 1, false)}, {1}, {1}},
    {"AClosedPortWantsOnlyItsOwnNumber", {"K"}, {port("K", 1, false)}, {-1}, {1}},
    // The first of two went: the open second holds the one left, whose number it takes.
    {"AnOpenPortKeepsTheDeviceOfItsNameLeft", {"K"}, {port("K", 1, true)}, {0}, {0}},
    {"OpenPortsClaimBeforeClosedOnes", {"K"}, {port("K", 0, false), port("K", 1, true)}, {-1, 0}, {0, 0}},
    {"ARenamedDeviceIsAnotherOne", {"New name"}, {port("Old name", 0, true)}, {-1}, {0}},
};

class MidiPortMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MidiPortMatching, GivesEachTickedPortItsDeviceInTheListNow)
{
    const MatchCase& c = GetParam();
    const std::vector<MidiDeviceName> devices = deviceList(c.devices);
    // Matching writes its results into the array it is given, and the test parameter is const, so
    // it works on a copy.
    std::vector<MidiPortMatch> ports = c.ports;
    matchMidiPorts(devices.data(), static_cast<int>(devices.size()), ports.data(), static_cast<int>(ports.size()));
    std::vector<int> devicesAfter, ordinalsAfter;
    for (const MidiPortMatch& p : ports) {
        devicesAfter.push_back(p.device);
        ordinalsAfter.push_back(p.key.ordinal);
    }
    EXPECT_EQ(devicesAfter, c.devicesAfter);
    EXPECT_EQ(ordinalsAfter, c.ordinalsAfter);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, MidiPortMatching, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MidiPortNames, ADevicesKeyCountsTheEarlierDevicesOfItsName)
{
    // Index 3 has a K before it at 0 and 2, and the X does not count, so its ordinal is 2. Ordinal
    // 3 would need a fourth K.
    const std::vector<MidiDeviceName> devices = deviceList({"K", "X", "K", "K"});
    EXPECT_EQ(midiPortKeyOf(devices.data(), 3).ordinal, 2);
    EXPECT_STREQ(midiPortKeyOf(devices.data(), 3).name, "K");
    EXPECT_EQ(findMidiDevice(devices.data(), 4, key("K", 2)), 3);
    EXPECT_EQ(findMidiDevice(devices.data(), 4, key("K", 3)), -1);
}

// ---- the notes a port holds ---------------------------------------------------

struct Ending {
    int status, data1, data2;
    bool operator==(const Ending& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
};
void PrintTo(const Ending& e, std::ostream* out) { *out << e.status << " " << e.data1 << " " << e.data2; }

// Taking the endings also empties held, so a second call returns none. The static buffer is
// overwritten by each call, which is why the endings are copied out.
std::vector<Ending> endingsOf(MidiHeldNotes& held)
{
    static HeldEnding out[kMostHeldEndings];
    const int count = takeHeldEndings(held, out);
    std::vector<Ending> endings;
    for (int i = 0; i < count; ++i) endings.push_back({out[i].status, out[i].data1, out[i].data2});
    return endings;
}

// Endings come in order of channel and note, not of arrival: note 0 is pressed after note 60 but
// ended before it. Pedals follow all the notes, so channel 1's pedal comes after channel 4's note.
TEST(HeldNotes, ClosingEndsTheNotesStillDownOnTheirChannelsThenTheirPedals)
{
    MidiHeldNotes held;
    noteHeldChange(held, 0x90, 60, 100);
    noteHeldChange(held, 0x90, 64, 100);
    noteHeldChange(held, 0x80, 64, 0);   // released
    noteHeldChange(held, 0x93, 127, 1);  // channel 4
    noteHeldChange(held, 0x93, 31, 1);
    noteHeldChange(held, 0x93, 31, 0);  // note on with velocity 0 releases
    noteHeldChange(held, 0x90, 0, 90);
    noteHeldChange(held, 0xB0, 64, 127);  // sustain down on channel 1
    noteHeldChange(held, 0xB5, 64, 64);
    // A value of 63 counts as pedal up, so channel 6 adds no ending.
    noteHeldChange(held, 0xB5, 64, 63);  // and up again on channel 6
    noteHeldChange(held, 0xBF, 64, 100);
    noteHeldChange(held, 0xB0, 1, 127);  // other controllers hold nothing
    noteHeldChange(held, 0xE0, 0, 0);
    EXPECT_EQ(endingsOf(held),
              (std::vector<Ending>{{0x80, 0, 64}, {0x80, 60, 64}, {0x83, 127, 64}, {0xB0, 64, 0}, {0xBF, 64, 0}}));
    EXPECT_TRUE(endingsOf(held).empty()) << "ended once";
}

// Fills the buffer exactly: one ending for each note and one for each pedal on every channel.
TEST(HeldNotes, EveryNoteOnEveryChannelWithEveryPedalFits)
{
    MidiHeldNotes held;
    for (unsigned channel = 0; channel < kMidiChannels; ++channel) {
        for (unsigned note = 0; note < kMidiNotes; ++note) noteHeldChange(held, 0x90 | channel, note, 1);
        noteHeldChange(held, 0xB0 | channel, 64, 127);
    }
    const std::vector<Ending> endings = endingsOf(held);
    ASSERT_EQ(endings.size(), static_cast<std::size_t>(kMostHeldEndings));
    // Skipping the first channel's notes lands on note 5 of the second channel, which shows that
    // no pedal ending comes between the channels' notes.
    EXPECT_EQ(endings[kMidiNotes + 5], (Ending{0x81, 5, 64}));
    EXPECT_EQ(endings.back(), (Ending{0xBF, 64, 0}));
    // Taking the endings has already emptied held, so the note pressed next is what the second
    // forget has to drop without an ending.
    forgetHeldNotes(held);
    noteHeldChange(held, 0x90, 60, 100);
    forgetHeldNotes(held);
    EXPECT_TRUE(endingsOf(held).empty()) << "a port opened afresh holds nothing";
}

}  // namespace
