// The real Lumbra.exe with the MIDI input ports of this machine, which has
// none: a stored port that cannot open is told of at start-up and stays
// stored; a click on a port that cannot open warns and stores nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <optional>
#include <string>
#include <vector>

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

}  // namespace
