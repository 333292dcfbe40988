// The MIDI input ports through stand-in devices: the "&MIDI" menu, the ports
// opened from the stored names or an older mask at start-up, a click that
// opens or closes one with its tick and the stored ports, both failure boxes,
// devices plugged in, unplugged and renamed while the host runs, the notes a
// closed port held ended, the shut-down that resets and closes, and messages
// of two devices at once on their frames.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <dbt.h>

#include "app/command_ids.h"
#include "midi/midi_event_ring.h"
#include "midi/midi_input_ports.h"
#include "tests/support/fake_midi_devices.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/settings_registry.h"

namespace {

// The callback address in the form midiInOpen takes it, so a recorded open can be compared with an
// expected one as a whole.
const DWORD_PTR kCallback = reinterpret_cast<DWORD_PTR>(&midiInCallback);
// The flags tell the two ways of opening apart in the recorded calls: MIDI_IO_STATUS is expected
// only on an open that comes from a menu click.
constexpr DWORD kAtStartUp = CALLBACK_FUNCTION;
constexpr DWORD kFromTheMenu = CALLBACK_FUNCTION | MIDI_IO_STATUS;

// Each port is opened with its slot as the instance value its callbacks carry.
MidiInCall opened(int device, DWORD flags, int slot)
{
    return {"open", device, flags, kCallback, static_cast<DWORD_PTR>(slot)};
}
MidiInCall started(int device) { return {"start", device}; }
MidiInCall closed(int device) { return {"close", device}; }
// A device of -1 stands for a slot with no device open; the shut-down test expects such resets.
MidiInCall reset(int device) { return {"reset", device}; }

// The number in each name equals the device id, because the ids follow the order of the list.
std::vector<FakeMidiDevice> namedDevices(int count)
{
    std::vector<FakeMidiDevice> devices;
    for (int i = 0; i < count; ++i) devices.push_back({"Port " + std::to_string(i)});
    return devices;
}

// The menu bar as start-up builds it: "&File", stand-ins for "&ASIO" and
// "&Outputs", then the "&MIDI" popup from initMidiInput.
class MidiInputPorts : public MainWindowFixture {
protected:
    // Declared before the other members, so it is constructed first and destroyed last.
    ScopedSettingsKey settings;
    MessageBoxRecorder boxes;
    // Empty until start() runs, since each test brings its own device list.
    std::optional<FakeMidiDevices> fakes;

    // storedPorts: an older settings file's mask, stored when not 0.
    void start(std::vector<FakeMidiDevice> devices, std::uint32_t storedPorts = 0)
    {
        // The fakes must be in place before initMidiInput, which lists the devices and opens the
        // stored ports.
        fakes.emplace(std::move(devices));
        attachMenuBar(host);
        HMENU bar = GetMenu(host.mainWindow);
        // Together with "&File" these two popups fill positions 0 to 2, so the MIDI popup lands at
        // position 3, where kMenuMidi looks for it.
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&ASIO");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&Outputs");
        if (storedPorts != 0)
            storeSettingDword("midiports", storedPorts);
        initMidiInput(host);
    }

    // The ports are closed while the fake devices still exist, and both are gone before the base
    // class cleans up. Some tests have already closed the ports themselves, so closeMidiPorts has
    // to bear a second call.
    void TearDown() override
    {
        closeMidiPorts(host);
        fakes.reset();
        MainWindowFixture::TearDown();
    }

    std::vector<std::string> greyedTexts() const
    {
        std::vector<std::string> greyed;
        for (int i = 0; i < GetMenuItemCount(midiMenu()); ++i)
            if (GetMenuState(midiMenu(), i, MF_BYPOSITION) & MF_GRAYED)
                greyed.push_back(itemTexts()[i]);
        return greyed;
    }

    std::vector<std::string> tickedTexts() const
    {
        std::vector<std::string> ticked;
        for (int item : tickedItems()) ticked.push_back(itemTexts()[item]);
        return ticked;
    }

    void deviceChange() { SendMessageA(host.mainWindow, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); }

    // Looked up afresh on each call, so a popup that was replaced after a device change is still
    // found.
    HMENU midiMenu() const { return GetSubMenu(GetMenu(host.mainWindow), kMenuMidi); }

    std::vector<std::string> itemTexts() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < GetMenuItemCount(midiMenu()); ++i) {
            // The longest text fits: a name of 31 characters, the 16 of " (not connected)" and the
            // terminator make 48 bytes.
            char text[64] = {};
            GetMenuStringA(midiMenu(), i, text, sizeof text, MF_BYPOSITION);
            texts.push_back(text);
        }
        return texts;
    }

    std::vector<int> tickedItems() const
    {
        std::vector<int> ticked;
        for (int i = 0; i < GetMenuItemCount(midiMenu()); ++i)
            if (GetMenuState(midiMenu(), i, MF_BYPOSITION) & MF_CHECKED)
                ticked.push_back(i);
        return ticked;
    }

    // Takes a menu position, which for a connected device is also its device id. The send returns
    // after the click has been handled, so calls, ticks and settings can be checked at once.
    void click(int item) { SendMessageA(host.mainWindow, WM_COMMAND, kCommandFirstMidiPort + item, 0); }

    static const std::vector<ShownBox>& shown() { return MessageBoxRecorder::shown(); }
};

// ---- the menu ---------------------------------------------------------------

struct MenuCase {
    const char* name;
    std::vector<FakeMidiDevice> devices;
    std::vector<std::string> items;
};

// Makes GoogleTest print the case name in its messages instead of the raw bytes of the struct.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> portNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("Port " + std::to_string(i));
    return names;
}

// Exactly 31 characters, which with the terminator fill the 32 of the capabilities record. It must
// be defined before kMenuCases, which copies it during initialisation in the order of definition.
const std::string k31 = "Keystation 88 MK II Port 1 (MID";  // the longest name a record holds
// In the third row the query for device 1 fails, so its name is made from the id: "MIDI In 1". In
// the fourth the second name has 32 characters and loses its final X, which leaves two equal
// items.
const MenuCase kMenuCases[] = {
    {"NoDeviceLeavesTheMenuEmpty", {}, {}},
    {"EachDeviceByItsProductName", {{"Keystation 88"}, {"LoopBe Internal"}}, {"Keystation 88", "LoopBe Internal"}},
    {"CapabilitiesThatFailGiveTheDeviceId", {{"A"}, {"B", true}, {"C"}}, {"A", "MIDI In 1", "C"}},
    {"ANameFillingTheRecordKeeps31Characters", {{k31}, {k31 + "X"}}, {k31, k31}},
    {"OnlyTheFirstTwentyAreListed", namedDevices(25), portNames(20)},
};

class MidiMenu : public MidiInputPorts, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MidiMenu, ListsTheInputDevicesAtPositionThree)
{
    start(GetParam().devices);
    HMENU bar = GetMenu(host.mainWindow);
    ASSERT_EQ(GetMenuItemCount(bar), 4);
    char text[16] = {};
    GetMenuStringA(bar, kMenuMidi, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&MIDI");
    ASSERT_NE(midiMenu(), nullptr) << "\"&MIDI\" is a popup";
    EXPECT_EQ(itemTexts(), GetParam().items);
    // A click is turned back into a device by subtracting the first id, so the command ids must
    // follow the positions without a gap.
    for (int i = 0; i < GetMenuItemCount(midiMenu()); ++i)
        EXPECT_EQ(GetMenuItemID(midiMenu(), i), static_cast<UINT>(kCommandFirstMidiPort + i)) << "item " << i;
    EXPECT_TRUE(tickedItems().empty());
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(MidiInputPorts, MidiMenu, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- start-up -----------------------------------------------------------------

TEST_F(MidiInputPorts, StartUpOpensTheStoredPortsAndTellsOfOneThatFails)
{
    // Ids 0 to 30 exist, one for every bit of the mask but the top one. Device 2 is there but
    // refuses to open.
    std::vector<FakeMidiDevice> devices = namedDevices(31);
    devices[2].openFails = true;
    const std::uint32_t stored = 1u << 0 | 1u << 2 | 1u << 5 | 1u << 22 | 1u << 30 | 1u << 31;
    start(devices, stored);

    // Each into a slot of its own, in order.
    const std::vector<MidiInCall> expected = {opened(0, kAtStartUp, 0),
                                              started(0),
                                              opened(2, kAtStartUp, 1),
                                              opened(5, kAtStartUp, 2),
                                              started(5),
                                              opened(22, kAtStartUp, 3),
                                              started(22),
                                              opened(30, kAtStartUp, 4),
                                              started(30)};
    EXPECT_EQ(FakeMidiDevices::calls(), expected) << "bit 31 is never tried";
    // Of the five devices tried, 2 failed, while 22 and 30 are open but lie beyond the twenty
    // listed items, so only 0 and 5 can show a tick.
    EXPECT_EQ(tickedItems(), (std::vector<int>{0, 5}));
    EXPECT_EQ(storedSettingDword("midiports"), stored) << "start-up writes nothing";
    EXPECT_FALSE(storedSettingMultiString("midiportnames").has_value());

    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].owner, host.mainWindow);
    EXPECT_EQ(shown()[0].text, "Error opening MIDI device.");
    EXPECT_EQ(shown()[0].caption, "midiInOpen()");
    EXPECT_EQ(shown()[0].type, static_cast<UINT>(MB_OK));
}

// ---- clicks ---------------------------------------------------------------------

TEST_F(MidiInputPorts, AClickOpensThePortTicksItAndStoresTheMaskAndTheNextClosesIt)
{
    start(namedDevices(3));
    click(1);
    EXPECT_EQ(FakeMidiDevices::calls(), (std::vector<MidiInCall>{opened(1, kFromTheMenu, 0), started(1)}));
    EXPECT_EQ(tickedItems(), (std::vector<int>{1}));
    EXPECT_EQ(storedSettingDword("midiports"), 1u << 1);
    // The number before the name counts devices of the same name, so "1 Port 1" is the first
    // device called "Port 1". The mask stored beside it goes by device id: bit 1, the value 2.
    EXPECT_EQ(storedSettingMultiString("midiportnames"), (std::vector<std::string>{"1 Port 1"}));

    click(2);
    EXPECT_EQ(tickedItems(), (std::vector<int>{1, 2}));
    EXPECT_EQ(storedSettingDword("midiports"), (1u << 1 | 1u << 2));
    EXPECT_EQ(storedSettingMultiString("midiportnames"), (std::vector<std::string>{"1 Port 1", "1 Port 2"}));

    FakeMidiDevices::clearCalls();
    click(1);
    EXPECT_EQ(FakeMidiDevices::calls(), (std::vector<MidiInCall>{closed(1)})) << "closed without a stop or reset";
    EXPECT_FALSE(FakeMidiDevices::isOpen(1));
    EXPECT_EQ(tickedItems(), (std::vector<int>{2}));
    EXPECT_EQ(storedSettingDword("midiports"), 1u << 2);
    EXPECT_EQ(storedSettingMultiString("midiportnames"), (std::vector<std::string>{"1 Port 2"}));
    click(2);
    // An empty list is a stored value and differs from a missing one, which is what the optional
    // returned here can tell.
    EXPECT_EQ(storedSettingMultiString("midiportnames"), (std::vector<std::string>{})) << "none ticked, still by name";
    EXPECT_EQ(storedSettingDword("midiports"), 0u);
    EXPECT_TRUE(shown().empty());
}

TEST_F(MidiInputPorts, APortThatIsInUseWarnsAndChangesNothingUntilTheNextTry)
{
    std::vector<FakeMidiDevice> devices = namedDevices(2);
    devices[0].openFails = true;
    start(devices);
    click(0);
    EXPECT_TRUE(tickedItems().empty());
    // A failed click must leave both settings absent, not store a zero or an empty list.
    EXPECT_FALSE(storedSettingDword("midiports").has_value());
    EXPECT_FALSE(storedSettingMultiString("midiportnames").has_value());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].owner, host.mainWindow);
    EXPECT_EQ(shown()[0].text, "Error opening MIDI device, device might be in use.");
    EXPECT_EQ(shown()[0].caption, "MIDI device Open error");
    EXPECT_EQ(shown()[0].type, static_cast<UINT>(MB_ICONWARNING));

    FakeMidiDevices::device(0).openFails = false;  // the other program let go
    click(0);
    // Both tries carry slot 0, so a failed open from the menu gives its slot back.
    EXPECT_EQ(FakeMidiDevices::callsOf("open"),
              (std::vector<MidiInCall>{opened(0, kFromTheMenu, 0), opened(0, kFromTheMenu, 0)}));
    EXPECT_EQ(tickedItems(), (std::vector<int>{0}));
    EXPECT_EQ(storedSettingDword("midiports"), 1u);
}

TEST_F(MidiInputPorts, APortThatFailedAtStartUpIsClosedByTheFirstClickAndOpenedByTheSecond)
{
    std::vector<FakeMidiDevice> devices = namedDevices(2);
    devices[1].openFails = true;
    start(devices, 1u << 1);
    EXPECT_TRUE(tickedItems().empty());
    FakeMidiDevices::device(1).openFails = false;
    FakeMidiDevices::clearCalls();

    // The port failed at start-up but still counts as wanted, without a tick. The first click
    // therefore withdraws the wish and clears bit 1 of the mask.
    click(1);
    EXPECT_TRUE(FakeMidiDevices::callsOf("open").empty()) << "the first click takes the close path";
    EXPECT_EQ(storedSettingDword("midiports"), 0u);
    EXPECT_TRUE(tickedItems().empty());

    click(1);
    // Slot 0 again: the close path has released the slot that the failed start-up open was
    // holding.
    EXPECT_EQ(FakeMidiDevices::callsOf("open"), (std::vector<MidiInCall>{opened(1, kFromTheMenu, 0)}));
    EXPECT_EQ(tickedItems(), (std::vector<int>{1}));
    EXPECT_EQ(storedSettingDword("midiports"), 1u << 1);
}

// ---- devices that come and go ------------------------------------------------

// The ring as a running stream's, so that the ports' messages and endings queue.
struct PlayingRing {
    explicit PlayingRing(HostContext& host) : host(host)
    {
        // The slots vector is built by its member initialiser before this body runs, so data()
        // already points to the full buffer. The ring only borrows it.
        host.ring.slots = slots.data();
        host.connection.preferredSize = 512;
        // The block length in frames and the frames per millisecond; 48 corresponds to 48 kHz. The
        // length matches preferredSize above.
        host.streamTiming = StreamTiming{512, 48.0f};
        host.pluginReady = true;
    }
    // The next block's messages as status, data1, data2.
    std::vector<std::array<int, 3>> drain()
    {
        drainMidiEvents(host);
        releaseMidiEvents(host.ring);
        std::vector<std::array<int, 3>> messages;
        const MidiEventBlock& block = host.ring.eventBlock;
        for (int n = 0; n < block.numEvents; ++n) {
            const auto& event = *reinterpret_cast<const VstMidiEvent*>(block.events[n]);
            // The mask undoes sign extension: where char is signed, a status byte of 0x90 would
            // otherwise read as -112.
            messages.push_back({event.midiData[0] & 0xFF, event.midiData[1] & 0xFF, event.midiData[2] & 0xFF});
        }
        return messages;
    }
    HostContext& host;
    std::vector<VstMidiEvent> slots = std::vector<VstMidiEvent>(kMidiRingSlots);
};

// What a port must send when it goes while note 60 and the pedal are held on channel 1: first the
// note-off with velocity 64, then controller 64 back to 0.
const std::vector<std::array<int, 3>> kHeldEndings = {{0x80, 60, 64}, {0xB0, 64, 0}};

// The event after the change that makes the host look at its devices again. With none, the start
// itself is what is tested.
enum class Follow { none, deviceChange, menuOpening, timer };

struct DeviceChangeCase {
    const char* name;
    std::vector<FakeMidiDevice> devices;
    std::vector<std::string> storedNames;
    int heldOn;  // the device id that holds note 60 and the pedal down before the change, or -1
    // A plain function pointer, so the lambdas in the table can capture nothing. They work through
    // the static functions of the fakes and through hostContext().
    void (*change)();
    Follow follow;
    std::vector<std::string> items;
    std::vector<std::string> ticked;
    std::vector<std::string> greyed;
    bool endsTheHeld;  // the held notes are ended
    int closes;        // midiInClose calls the change brought
};

void PrintTo(const DeviceChangeCase& c, std::ostream* out) { *out << c.name; }

// Models a device whose driver doesn't close the port when it is unplugged and whose close call
// hangs when the host makes it.
FakeMidiDevice silentlyGoneWithADeadDriver(const std::string& name)
{
    FakeMidiDevice device{name};
    device.closesOnUnplug = false;
    device.closeHangs = true;
    return device;
}

// A stored port without its device stays in the menu: it moves behind the connected ones, keeps
// its tick and is greyed. Ports are matched by name and not by id, so unplugging X moves K from id
// 1 to 0 without a close, while renaming K to K2 makes the stored K count as missing.
const DeviceChangeCase kDeviceChangeCases[] = {
    {"TheNextStartWithOneDeviceFewer",
     {{"A"}, {"C"}},
     {"1 A", "1 B", "1 C"},
     -1,
     [] {},
     Follow::none,
     {"A", "C", "B (not connected)"},
     {"A", "C", "B (not connected)"},
     {"B (not connected)"},
     false,
     0},
    {"TwoOfOneNameByTheirNumber", {{"K"}, {"K"}}, {"2 K"}, -1, [] {}, Follow::none, {"K", "K"}, {"K"}, {}, false, 0},
    {"APortPluggedInIsTickedByNameAndOpened",
     {{"A"}},
     {"1 K"},
     -1,
     [] { FakeMidiDevices::plugIn({"K"}, 0); },
     Follow::deviceChange,
     {"K", "A"},
     {"K"},
     {},
     false,
     0},
    {"TheMenuOpeningFollowsTheDevicesToo",
     {{"A"}},
     {"1 K"},
     -1,
     [] { FakeMidiDevices::plugIn({"K"}); },
     Follow::menuOpening,
     {"A", "K"},
     {"K"},
     {},
     false,
     0},
    {"UnpluggedWithItsDriversCloseAtTheNextTick",
     {{"A"}, {"K"}},
     {"1 K"},
     1,
     [] { FakeMidiDevices::unplug(1); },
     Follow::timer,
     {"A", "K (not connected)"},
     {"K (not connected)"},
     {"K (not connected)"},
     true,
     1},
    {"UnpluggedWithoutAWordAndADeadDriverAtTheDeviceChange",
     {{"A"}, silentlyGoneWithADeadDriver("K")},
     {"1 K"},
     1,
     [] { FakeMidiDevices::unplug(1); },
     Follow::deviceChange,
     {"A", "K (not connected)"},
     {"K (not connected)"},
     {"K (not connected)"},
     true,
     1},
    {"PluggedInAgainIsOpenedByItself",
     {{"K"}},
     {"1 K"},
     0,
     [] {
         FakeMidiDevices::unplug(0);
         // The host is told of the removal before K returns, so it sees the list without K once.
         // The second notice, sent by the test after this function, then brings the port back.
         SendMessageA(hostContext().mainWindow, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
         FakeMidiDevices::plugIn({"K"});
     },
     Follow::deviceChange,
     {"K"},
     {"K"},
     {},
     true,
     1},
    {"ARenamedDeviceIsAnotherOne",
     {{"K"}},
     {"1 K"},
     0,
     [] { FakeMidiDevices::rename(0, "K2"); },
     Follow::deviceChange,
     {"K2", "K (not connected)"},
     {"K (not connected)"},
     {"K (not connected)"},
     true,
     1},
    {"ADeviceBeforeItUnpluggedLeavesItOpen",
     {{"X"}, {"K"}},
     {"1 K"},
     1,
     [] { FakeMidiDevices::unplug(0); },
     Follow::deviceChange,
     {"K"},
     {"K"},
     {},
     false,
     0},
};

class MidiDeviceChanges : public MidiInputPorts, public ::testing::WithParamInterface<DeviceChangeCase> {};

TEST_P(MidiDeviceChanges, TheMenuAndThePortsFollowTheDevicesThereAre)
{
    const DeviceChangeCase& c = GetParam();
    PlayingRing ring(host);
    // Both settings must be written before start(), which reads them while it opens the ports.
    ASSERT_TRUE(storeSettingMultiString("midiportnames", c.storedNames));
    ASSERT_TRUE(storeSettingDword("midiports", 0xFFFF)) << "the names win over an older mask";
    start(c.devices);
    if (c.heldOn >= 0) {
        // The status is in the lowest byte: 0x7F3C90 is a note-on for channel 1, note 0x3C = 60,
        // velocity 127. In the next message 0x40 is controller 64, the pedal.
        FakeMidiDevices::deliver(c.heldOn, 0x7F3C90, 0);  // note 60 on
        FakeMidiDevices::deliver(c.heldOn, 0x7F40B0, 1);  // sustain down
        // Removes the two messages just delivered, so the drain after the change holds only what
        // the change itself brought.
        ring.drain();
    }
    // Forgets the calls made at start-up, so the closes counted below belong to the change.
    FakeMidiDevices::clearCalls();
    c.change();
    if (c.follow == Follow::deviceChange)
        deviceChange();
    else if (c.follow == Follow::menuOpening)
        SendMessageA(host.mainWindow, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(midiMenu()), kMenuMidi);
    else if (c.follow == Follow::timer)
        watchMidiPorts(host);

    EXPECT_EQ(itemTexts(), c.items);
    EXPECT_EQ(tickedTexts(), c.ticked);
    EXPECT_EQ(greyedTexts(), c.greyed);
    const std::vector<std::array<int, 3>> next = ring.drain();
    const std::vector<std::array<int, 3>> none;
    EXPECT_EQ(next, c.endsTheHeld ? kHeldEndings : none);
    // A close may be made after the change has been handled, so it is waited for first. The exact
    // count that follows rules out extra ones.
    EXPECT_TRUE(FakeMidiDevices::waitForCalls("close", c.closes));
    EXPECT_EQ(FakeMidiDevices::callsOf("close").size(), static_cast<std::size_t>(c.closes));
    EXPECT_TRUE(shown().empty()) << "no box: " << (shown().empty() ? "" : shown()[0].text);

    // What is ticked and listed plays; the stored ports stay as the player ticked them.
    for (int device = 0; device < static_cast<int>(c.items.size()); ++device) {
        // Connected devices come first in the menu in the order of their ids, so the item index
        // serves as the device id. Items without a device are skipped, as there is nothing to
        // deliver from.
        if (c.items[device].find("(not connected)") != std::string::npos)
            continue;
        const bool ticked = (GetMenuState(midiMenu(), device, MF_BYPOSITION) & MF_CHECKED) != 0;
        EXPECT_EQ(FakeMidiDevices::isOpen(device), ticked) << c.items[device];
        if (ticked) {
            FakeMidiDevices::deliver(device, 0x7F4590, 5);
            // Exactly one message must come through: a second would mean that the device was open
            // in two slots, and none that the tick was wrong.
            EXPECT_EQ(ring.drain(), (std::vector<std::array<int, 3>>{{0x90, 0x45, 0x7F}})) << c.items[device];
        }
    }
    EXPECT_EQ(storedSettingMultiString("midiportnames"), c.storedNames);
}

INSTANTIATE_TEST_SUITE_P(MidiInputPorts, MidiDeviceChanges, ::testing::ValuesIn(kDeviceChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only what is still down may be ended. Note 64 and the pedal share the data byte 0x40, so they
// must be tracked apart, and each by channel. Note 64 was released by a note-on with velocity 0
// and the channel 1 pedal by value 0, which leaves note 60 and the pedal on channel 4: 0x83 and
// 0xB3.
TEST_F(MidiInputPorts, UntickingAPortEndsItsHeldNotesAndPedalOnTheirChannels)
{
    PlayingRing ring(host);
    start(namedDevices(2));
    click(1);
    FakeMidiDevices::deliver(1, 0x7F3C93, 0);  // note 60 on, channel 4
    FakeMidiDevices::deliver(1, 0x7F4093, 1);  // note 64 on
    FakeMidiDevices::deliver(1, 0x004093, 2);  // and off again
    FakeMidiDevices::deliver(1, 0x7F40B3, 3);  // sustain down, channel 4
    FakeMidiDevices::deliver(1, 0x7F40B0, 4);  // and on channel 1
    FakeMidiDevices::deliver(1, 0x0040B0, 5);  // up again
    EXPECT_EQ(ring.drain().size(), 6u);
    click(1);
    EXPECT_EQ(ring.drain(), (std::vector<std::array<int, 3>>{{0x83, 60, 64}, {0xB3, 64, 0}}));
    EXPECT_TRUE(ring.drain().empty()) << "ended once";
}

// ---- shut-down --------------------------------------------------------------------

TEST_F(MidiInputPorts, ShutDownResetsAndClosesEveryOpenPortAndOnlyThose)
{
    // The stored devices 0 and 22 take slots 0 and 1, and the click on 3 takes slot 2. Device 4
    // uses slot 3 for a moment and frees it again.
    start(namedDevices(25), 1u << 0 | 1u << 22);
    click(3);
    click(4);
    click(4);  // opened and closed again
    EXPECT_NE(host.midiPorts.deviceNotification, nullptr) << "device changes were asked for";
    FakeMidiDevices::clearCalls();

    closeMidiPorts(host);
    const int deviceOfSlot[] = {0, 22, 3};
    std::vector<MidiInCall> expected;
    for (int slot = 0; slot < kMidiPortSlots; ++slot) {
        const bool open = slot < 3;
        // A reset is expected for every slot, with -1 where none is open, but a close only for the
        // three open ones, right after their reset.
        expected.push_back(reset(open ? deviceOfSlot[slot] : -1));
        if (open)
            expected.push_back(closed(deviceOfSlot[slot]));
    }
    EXPECT_EQ(FakeMidiDevices::calls(), expected);
    for (int device : {0, 3, 22}) EXPECT_FALSE(FakeMidiDevices::isOpen(device)) << device;
    EXPECT_EQ(host.midiPorts.deviceNotification, nullptr);
}

// Its driver closed it when its device went, and no rebuild came before the
// quit: a dead driver's reset could hang, so it is left to the process's end.
TEST_F(MidiInputPorts, ShutDownLeavesAPortItsDriverClosedAlone)
{
    std::vector<FakeMidiDevice> devices = namedDevices(2);
    devices[1].closeHangs = true;
    start(devices);
    click(0);
    click(1);
    // This device's driver closes the port as it is unplugged, before the host has looked at the
    // device list again.
    FakeMidiDevices::unplug(1);
    FakeMidiDevices::clearCalls();
    closeMidiPorts(host);
    EXPECT_EQ(FakeMidiDevices::callsOf("close"), (std::vector<MidiInCall>{closed(0)}));
    // The slot of device 1 is the one left out; the empty slots are still reset.
    EXPECT_EQ(FakeMidiDevices::callsOf("reset").size(), static_cast<std::size_t>(kMidiPortSlots - 1));
}

// ---- messages ----------------------------------------------------------------------

constexpr int kMessagesPerDevice = 450;
// The last of the 450 notes comes 2 * 449 = 898 ms after the first, at frame 14368, so each
// device's notes fit into one block.
constexpr std::int32_t kBlockFrames = 16384;
constexpr int kFramesPerMs = 16;  // 1024 ms a block at 16 kHz: room for every stamp below

// Note i of device d: channel d + 1, and i in the two data bytes.
DWORD deviceNote(int device, int i) { return 0x90u | device | (i % 128) << 8 | (1 + i / 128) << 16; }

// Every message of the next block, by the device on its channel nibble.
struct DeviceMessages {
    // The two vectors run in parallel: entry n of each describes the same message.
    std::vector<int> numbers;
    std::vector<std::int32_t> deltas;
};

std::array<DeviceMessages, 2> drainByDevice(HostContext& host)
{
    drainMidiEvents(host);
    releaseMidiEvents(host.ring);
    std::array<DeviceMessages, 2> byDevice;
    const MidiEventBlock& block = host.ring.eventBlock;
    for (int n = 0; n < block.numEvents; ++n) {
        const auto& event = *reinterpret_cast<const VstMidiEvent*>(block.events[n]);
        const int device = event.midiData[0] & 0x0F;
        // The array has two entries, so a message with another channel is reported and skipped
        // instead of indexing past the end.
        if (device > 1) {
            ADD_FAILURE() << "event " << n << " from no device";
            continue;
        }
        // Reverses deviceNote: note 300 is sent as data bytes 44 and 3, and 44 + 128 * 2 is 300
        // again. The second byte starts at 1 because a note-on with velocity 0 would count as a
        // note-off.
        byDevice[device].numbers.push_back(event.midiData[1] + 128 * (event.midiData[2] - 1));
        byDevice[device].deltas.push_back(event.deltaFrames);
    }
    return byDevice;
}

// Device 0 is opened at start-up and has counted 5 s when it first plays;
// device 1 is opened later from the menu, so its stamps count from then. Both
// then play at once from their own threads, interleaved in time: every note
// lands on its frame counted from its own device's first note. Reopening
// device 1 restarts its stamps and realigns it alone.
TEST_F(MidiInputPorts, TwoDevicesOpenedAtDifferentMomentsEachKeepTheirOwnTiming)
{
    std::vector<VstMidiEvent> slots(kMidiRingSlots);
    host.ring.slots = slots.data();
    host.connection.preferredSize = kBlockFrames;
    host.streamTiming = StreamTiming{kBlockFrames, static_cast<float>(kFramesPerMs)};
    host.pluginReady = true;
    start(namedDevices(2), 1u << 0);
    click(1);
    ASSERT_TRUE(FakeMidiDevices::isOpen(0) && FakeMidiDevices::isOpen(1));

    const DWORD firstStamp[2] = {5000, 7};
    // Device 0 stamps 5000, 5002 and so on, device 1 stamps 8, 10 and so on. Each device plays
    // every 2 ms, and the added device number shifts device 1 by one.
    auto stampOf = [&](int device, int i) { return firstStamp[device] + 2 * i + device; };
    std::atomic<bool> go{false};
    std::vector<std::thread> devices;
    for (int device = 0; device < 2; ++device)
        devices.emplace_back([device, &go, &stampOf] {
            // Both threads wait here until the flag is set, so that neither has finished before
            // the other has started.
            while (!go.load()) {
            }
            for (int i = 0; i < kMessagesPerDevice; ++i)
                FakeMidiDevices::deliver(device, deviceNote(device, i), stampOf(device, i));
        });
    go.store(true);
    // All deliveries are over before the ring is drained, so one block must hold every message.
    for (std::thread& device : devices) device.join();

    const std::array<DeviceMessages, 2> played = drainByDevice(host);
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE(testing::Message() << "device " << device);
        ASSERT_EQ(played[device].numbers.size(), static_cast<std::size_t>(kMessagesPerDevice));
        for (int i = 0; i < kMessagesPerDevice; ++i) {
            EXPECT_EQ(played[device].numbers[i], i) << "in its order";
            // Frames count from the device's own first stamp: for device 0, note 3 is stamped
            // 5006, which is 6 ms after 5000 and so frame 96.
            EXPECT_EQ(played[device].deltas[i],
                      static_cast<std::int32_t>(stampOf(device, i) - stampOf(device, 0)) * kFramesPerMs)
                << "message " << i;
        }
    }

    click(1);
    click(1);             // reopened: its stamps count from 0 again
    drainByDevice(host);  // a block with the releases of what device 1 held at its close
    // Two blocks have been drained, each 16384 / 16 = 1024 ms long, so the third begins 2048 ms
    // after device 0's first note, at stamp 7048. A stamp 4 ms later must land on frame 64.
    const DWORD nextBlockStamp = firstStamp[0] + 2 * kBlockFrames / kFramesPerMs;
    FakeMidiDevices::deliver(1, deviceNote(1, 0), 3);
    FakeMidiDevices::deliver(0, deviceNote(0, 0), nextBlockStamp + 4);
    FakeMidiDevices::deliver(1, deviceNote(1, 1), 5);
    FakeMidiDevices::deliver(0, deviceNote(0, 1), nextBlockStamp + 10);
    const std::array<DeviceMessages, 2> after = drainByDevice(host);
    EXPECT_EQ(after[0].deltas, (std::vector<std::int32_t>{4 * kFramesPerMs, 10 * kFramesPerMs}))
        << "device 0 kept its timing";
    // The first stamp after reopening, 3, becomes frame 0 of this block, and stamp 5 lies 2 ms
    // later at frame 32.
    EXPECT_EQ(after[1].deltas, (std::vector<std::int32_t>{0, 2 * kFramesPerMs})) << "device 1 aligned afresh";
    // Closed here, while the local slots still exist, because closing a port queues endings for
    // its held notes into that buffer.
    closeMidiPorts(host);
}

}  // namespace
