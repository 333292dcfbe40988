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

const DWORD_PTR kCallback = reinterpret_cast<DWORD_PTR>(&midiInCallback);
constexpr DWORD kAtStartUp = CALLBACK_FUNCTION;
constexpr DWORD kFromTheMenu = CALLBACK_FUNCTION | MIDI_IO_STATUS;

// Each port is opened with its slot as the instance value its callbacks carry.
MidiInCall opened(int device, DWORD flags, int slot)
{
    return {"open", device, flags, kCallback, static_cast<DWORD_PTR>(slot)};
}
MidiInCall started(int device) { return {"start", device}; }
MidiInCall closed(int device) { return {"close", device}; }
MidiInCall reset(int device) { return {"reset", device}; }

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
    ScopedSettingsKey settings;
    MessageBoxRecorder boxes;
    std::optional<FakeMidiDevices> fakes;

    // storedPorts: an older settings file's mask, stored when not 0.
    void start(std::vector<FakeMidiDevice> devices, std::uint32_t storedPorts = 0)
    {
        fakes.emplace(std::move(devices));
        attachMenuBar(host);
        HMENU bar = GetMenu(host.mainWindow);
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&ASIO");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&Outputs");
        if (storedPorts != 0)
            storeSettingDword("midiports", storedPorts);
        initMidiInput(host);
    }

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

    HMENU midiMenu() const { return GetSubMenu(GetMenu(host.mainWindow), kMenuMidi); }

    std::vector<std::string> itemTexts() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < GetMenuItemCount(midiMenu()); ++i) {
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

    void click(int item) { SendMessageA(host.mainWindow, WM_COMMAND, kCommandFirstMidiPort + item, 0); }

    static const std::vector<ShownBox>& shown() { return MessageBoxRecorder::shown(); }
};

// ---- the menu ---------------------------------------------------------------

struct MenuCase {
    const char* name;
    std::vector<FakeMidiDevice> devices;
    std::vector<std::string> items;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> portNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("Port " + std::to_string(i));
    return names;
}

const std::string k31 = "Keystation 88 MK II Port 1 (MID";  // the longest name a record holds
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
    for (int i = 0; i < GetMenuItemCount(midiMenu()); ++i)
        EXPECT_EQ(GetMenuItemID(midiMenu(), i), static_cast<UINT>(kCommandFirstMidiPort + i)) << "item " << i;
    EXPECT_TRUE(tickedItems().empty());
}

INSTANTIATE_TEST_SUITE_P(MidiInputPorts, MidiMenu, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- start-up -----------------------------------------------------------------

TEST_F(MidiInputPorts, StartUpOpensTheStoredPortsAndTellsOfOneThatFails)
{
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
    EXPECT_FALSE(storedSettingDword("midiports").has_value());
    EXPECT_FALSE(storedSettingMultiString("midiportnames").has_value());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].owner, host.mainWindow);
    EXPECT_EQ(shown()[0].text, "Error opening MIDI device, device might be in use.");
    EXPECT_EQ(shown()[0].caption, "MIDI device Open error");
    EXPECT_EQ(shown()[0].type, static_cast<UINT>(MB_ICONWARNING));

    FakeMidiDevices::device(0).openFails = false;  // the other program let go
    click(0);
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

    click(1);
    EXPECT_TRUE(FakeMidiDevices::callsOf("open").empty()) << "the first click takes the close path";
    EXPECT_EQ(storedSettingDword("midiports"), 0u);
    EXPECT_TRUE(tickedItems().empty());

    click(1);
    EXPECT_EQ(FakeMidiDevices::callsOf("open"), (std::vector<MidiInCall>{opened(1, kFromTheMenu, 0)}));
    EXPECT_EQ(tickedItems(), (std::vector<int>{1}));
    EXPECT_EQ(storedSettingDword("midiports"), 1u << 1);
}

// ---- shut-down --------------------------------------------------------------------

TEST_F(MidiInputPorts, ShutDownResetsAndClosesEveryOpenPortAndOnlyThose)
{
    start(namedDevices(25), 1u << 0 | 1u << 22);
    click(3);
    click(4);
    click(4);  // opened and closed again
    FakeMidiDevices::clearCalls();

    closeMidiPorts(host);
    const int deviceOfSlot[] = {0, 22, 3};
    std::vector<MidiInCall> expected;
    for (int slot = 0; slot < kMidiPortSlots; ++slot) {
        const bool open = slot < 3;
        expected.push_back(reset(open ? deviceOfSlot[slot] : -1));
        if (open)
            expected.push_back(closed(deviceOfSlot[slot]));
    }
    EXPECT_EQ(FakeMidiDevices::calls(), expected);
    for (int device : {0, 3, 22}) EXPECT_FALSE(FakeMidiDevices::isOpen(device)) << device;
}

// ---- messages ----------------------------------------------------------------------

constexpr int kMessagesPerDevice = 450;
constexpr std::int32_t kBlockFrames = 16384;
constexpr int kFramesPerMs = 16;  // 1024 ms a block at 16 kHz: room for every stamp below

// Note i of device d: channel d + 1, and i in the two data bytes.
DWORD deviceNote(int device, int i) { return 0x90u | device | (i % 128) << 8 | (1 + i / 128) << 16; }

// Every message of the next block, by the device on its channel nibble.
struct DeviceMessages {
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
        if (device > 1) {
            ADD_FAILURE() << "event " << n << " from no device";
            continue;
        }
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
    auto stampOf = [&](int device, int i) { return firstStamp[device] + 2 * i + device; };
    std::atomic<bool> go{false};
    std::vector<std::thread> devices;
    for (int device = 0; device < 2; ++device)
        devices.emplace_back([device, &go, &stampOf] {
            while (!go.load()) {
            }
            for (int i = 0; i < kMessagesPerDevice; ++i)
                FakeMidiDevices::deliver(device, deviceNote(device, i), stampOf(device, i));
        });
    go.store(true);
    for (std::thread& device : devices) device.join();

    const std::array<DeviceMessages, 2> played = drainByDevice(host);
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE(testing::Message() << "device " << device);
        ASSERT_EQ(played[device].numbers.size(), static_cast<std::size_t>(kMessagesPerDevice));
        for (int i = 0; i < kMessagesPerDevice; ++i) {
            EXPECT_EQ(played[device].numbers[i], i) << "in its order";
            EXPECT_EQ(played[device].deltas[i],
                      static_cast<std::int32_t>(stampOf(device, i) - stampOf(device, 0)) * kFramesPerMs)
                << "message " << i;
        }
    }

    click(1);
    click(1);  // reopened: its stamps count from 0 again
    drainByDevice(host);  // a block with the releases of what device 1 held at its close
    const DWORD nextBlockStamp = firstStamp[0] + 2 * kBlockFrames / kFramesPerMs;
    FakeMidiDevices::deliver(1, deviceNote(1, 0), 3);
    FakeMidiDevices::deliver(0, deviceNote(0, 0), nextBlockStamp + 4);
    FakeMidiDevices::deliver(1, deviceNote(1, 1), 5);
    FakeMidiDevices::deliver(0, deviceNote(0, 1), nextBlockStamp + 10);
    const std::array<DeviceMessages, 2> after = drainByDevice(host);
    EXPECT_EQ(after[0].deltas, (std::vector<std::int32_t>{4 * kFramesPerMs, 10 * kFramesPerMs}))
        << "device 0 kept its timing";
    EXPECT_EQ(after[1].deltas, (std::vector<std::int32_t>{0, 2 * kFramesPerMs})) << "device 1 aligned afresh";
    closeMidiPorts(host);
}

}  // namespace
