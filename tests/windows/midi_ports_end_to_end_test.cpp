// The real Lumbra.exe with the MIDI input ports of this machine, which has
// none: a stored port that cannot open is told of at start-up and stays
// stored; a click on a port that cannot open warns and stores nothing. Then
// the host's test build LumbraFakeMidi.exe, whose devices a test plugs in,
// unplugs and plays from here, with the capture driver's stream running: a
// keyboard plugged in, unplugged with a note held and plugged in again, an
// untick with a note and the pedal held, and the next start with one device
// fewer.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_midi_host/fake_midi_control.h"
#include "tests/support/demo_log.h"
#include "tests/support/driver_registry.h"
#include "tests/support/host_run.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"
#include "tests/support/wine_windows.h"

namespace {

// The command id of the first item in the MIDI menu, written out as a number because this test
// does not include command_ids.h.
constexpr WORD kFirstPortCommand = 50000;

::testing::Environment* const unmanagedWindows = ::testing::AddGlobalTestEnvironment(new UnmanagedWineWindows);

class MidiPortsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a real device present an open could succeed and no box would appear, so the tests
        // are skipped there.
        if (midiInGetNumDevs() != 0)
            GTEST_SKIP() << "this machine has MIDI input devices";
    }

    // A failed assertion in here only ends this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE
    // so that the test stops too.
    void startHost()
    {
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
    }

    // Declared before the run and therefore destroyed after it, so the settings key outlives the
    // host process object.
    ScopedSettingsKey settings;
    HostRun run{"Lumbra.dll"};
    HWND mainWindow = nullptr;
};

TEST_F(MidiPortsEndToEnd, AStoredPortThatCannotOpenIsToldOfAtStartUpAndStaysStored)
{
    ASSERT_TRUE(storeSettingDword("midiports", 1u << 0 | 1u << 3));
    ASSERT_NO_FATAL_FAILURE(startHost());
    // The boxes are counted after the program has ended, when no further one can appear.
    ASSERT_TRUE(run.quit().has_value()) << "Lumbra.exe did not end";

    const std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
    ASSERT_EQ(boxes.size(), 2u) << "one box per stored port";
    for (const MessageBoxSeen& box : boxes) {
        EXPECT_EQ(box.caption, "midiInOpen()");
        EXPECT_EQ(box.text, "Error opening MIDI device.");
        EXPECT_TRUE(box.hasOwner) << "owned by the main window";
    }
    // Read after the exit, so this also covers anything the shut-down might have written.
    EXPECT_EQ(storedSettingDword("midiports"), (1u << 0 | 1u << 3));
}

TEST_F(MidiPortsEndToEnd, AClickOnAPortThatCannotOpenWarnsAndStoresNothing)
{
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(postCommand(mainWindow, kFirstPortCommand));
    // The command is only posted. Without waiting for the warning, the quit request could overtake
    // it.
    EXPECT_TRUE(waitUntil([&] { return !run.watcher().messageBoxes().empty(); }, kHostTimeoutMs)) << "no warning";
    ASSERT_TRUE(run.quit().has_value()) << "Lumbra.exe did not end";

    const std::vector<MessageBoxSeen> boxes = run.watcher().messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "MIDI device Open error");
    EXPECT_EQ(boxes[0].text, "Error opening MIDI device, device might be in use.");
    EXPECT_TRUE(boxes[0].hasOwner);
    EXPECT_FALSE(storedSettingDword("midiports").has_value());
}

// ---- devices that come and go, in the host's test build ---------------------

constexpr int kBlockSize = 512;

class PluggedMidiEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerCaptureDriverAsLast(registry));
        const std::string stem = processTempPath("plugged-midi");
        configPath = stem + ".cfg";
        menuPath = stem + ".menu";
        std::ofstream config(configPath, std::ios::trunc);
        config << "outputs = 2\nrates = 48000\nsample_rate = 48000\npreferred_buffer = " << kBlockSize
               << "\nsample_type = Int32LSB\n";
    }

    void TearDown() override
    {
        std::remove(configPath.c_str());
        std::remove(menuPath.c_str());
    }

    // The host with these devices and the stream running.
    void startWith(const std::string& devices)
    {
        run.setEnvironment("CAPTURE_ASIO_CONFIG", configPath);
        run.setEnvironment("LUMBRA_DEMO_LOG_DETAIL", "1");
        run.setEnvironment(kFakeMidiDevicesVariable, devices);
        ASSERT_TRUE(run.start()) << run.failure();
        mainWindow = run.waitUntilShown(kHostTimeoutMs);
        ASSERT_NE(mainWindow, nullptr) << "main window not shown";
        const std::vector<HWND> controls = topLevelWindows(run.processId(), kFakeMidiControlClass);
        ASSERT_EQ(controls.size(), 1u);
        control = controls[0];
        ASSERT_TRUE(
            waitForLogLine(run.demoLogPath(), "process " + std::to_string(kBlockSize) + " other", kHostTimeoutMs, 3))
            << "the driver's thread never rendered";
    }

    // Carried out when it returns; a host that does not answer fails it.
    bool command(const std::string& text)
    {
        COPYDATASTRUCT data = {0, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                   kHostTimeoutMs, &result) != 0 &&
               result == 1;
    }

    std::vector<std::string> menu()
    {
        std::vector<std::string> items;
        if (!command("menu " + menuPath))
            return {"(no answer)"};
        std::ifstream file(menuPath);
        for (std::string line; std::getline(file, line);) items.push_back(line);
        return items;
    }

    // Polls: a device change reaches the host as a posted message.
    bool menuBecomes(const std::vector<std::string>& items)
    {
        return waitUntil([&] { return menu() == items; }, kHostTimeoutMs);
    }

    // A MIDI message the instrument got from the driver's thread, by its bytes.
    bool played(const std::string& bytes)
    {
        return waitUntil(
            [&] {
                for (const std::string& line : linesStartingWith(run.demoLogLines(), "midi " + bytes + " "))
                    if (line.size() > 6 && line.compare(line.size() - 6, 6, " other") == 0)
                        return true;
                return false;
            },
            kHostTimeoutMs);
    }

    ScopedSettingsKey settings;
    DriverRegistry registry;
    HostRun run{"Lumbra.dll", "LumbraFakeMidi.exe"};
    std::string configPath;
    std::string menuPath;
    HWND mainWindow = nullptr;
    HWND control = nullptr;
};

const char kKeystation[] = "Keystation 88 [ticked]";
const char kKeystationGone[] = "Keystation 88 (not connected) [ticked] [greyed]";

TEST_F(PluggedMidiEndToEnd, AKeyboardPluggedInUnpluggedWithANoteHeldAndPluggedInAgain)
{
    ASSERT_TRUE(storeSettingMultiString("midiportnames", {"1 Launchkey", "1 Keystation 88"}));
    ASSERT_NO_FATAL_FAILURE(startWith("Launchkey"));
    EXPECT_EQ(menu(), (std::vector<std::string>{"Launchkey [ticked]", kKeystationGone}));

    // Its driver dies with it: no word of the unplug, and a close that never returns.
    ASSERT_TRUE(command("plug-dead Keystation 88"));
    ASSERT_TRUE(menuBecomes({"Launchkey [ticked]", kKeystation})) << "plugged in: ticked by its name";
    ASSERT_TRUE(command("play Keystation 88 7F3C90"));
    ASSERT_TRUE(played("144 60 127")) << "it plays";

    ASSERT_TRUE(command("unplug Keystation 88"));
    EXPECT_TRUE(menuBecomes({"Launchkey [ticked]", kKeystationGone})) << "unplugged: greyed, still ticked";
    EXPECT_TRUE(played("128 60 64")) << "the note held on it ended";

    ASSERT_TRUE(command("plug Keystation 88"));
    ASSERT_TRUE(menuBecomes({"Launchkey [ticked]", kKeystation})) << "plugged in again: opened by itself";
    ASSERT_TRUE(command("play Keystation 88 7F3E90"));
    EXPECT_TRUE(played("144 62 127")) << "it plays again";

    // The player unticks the other with a note and the pedal held on it.
    ASSERT_TRUE(command("play Launchkey 7F4091"));
    ASSERT_TRUE(command("play Launchkey 7F40B1"));
    ASSERT_TRUE(played("177 64 127"));
    ASSERT_TRUE(postCommand(mainWindow, kFirstPortCommand));
    EXPECT_TRUE(played("129 64 64")) << "the note on its channel";
    EXPECT_TRUE(played("177 64 0")) << "the pedal up";
    EXPECT_TRUE(menuBecomes({"Launchkey", kKeystation}));

    ASSERT_NO_FATAL_FAILURE(run.quitCleanly()) << "the dead driver's close holds up nothing";
    EXPECT_EQ(storedSettingMultiString("midiportnames"), (std::vector<std::string>{"1 Keystation 88"}));
    EXPECT_EQ(storedSettingDword("midiports"), 1u << 1) << "for older readers, by the device id it has now";
}

TEST_F(PluggedMidiEndToEnd, TheNextStartWithOneDeviceFewerTicksThePortsByTheirNames)
{
    ASSERT_TRUE(storeSettingMultiString("midiportnames", {"1 Alpha", "1 Beta", "1 Gamma"}));
    ASSERT_TRUE(storeSettingDword("midiports", 0x7));
    ASSERT_NO_FATAL_FAILURE(startWith("Alpha;Gamma"));
    EXPECT_EQ(menu(),
              (std::vector<std::string>{"Alpha [ticked]", "Gamma [ticked]", "Beta (not connected) [ticked] [greyed]"}));
    ASSERT_TRUE(command("play Gamma 7F3090"));
    EXPECT_TRUE(played("144 48 127"));
    ASSERT_TRUE(command("open-menu"));
    EXPECT_EQ(menu(),
              (std::vector<std::string>{"Alpha [ticked]", "Gamma [ticked]", "Beta (not connected) [ticked] [greyed]"}))
        << "opening the menu reads the same devices";
    ASSERT_NO_FATAL_FAILURE(run.quitCleanly());
}

}  // namespace
