// Start-up with its memory refused: whichever allocation fails, the host
// shows its one box and ends, before it builds a menu, opens a driver or loads
// the plug-in, and leaves nothing allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/host_context.h"
#include "app/main_window.h"
#include "app/platform_seam.h"
#include "app/startup.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/settings_registry.h"

namespace {

// Passes the next allocationsBeforeRefusal allocations, refuses the one after
// and notes that the run came that far.
int allocationsBeforeRefusal = 0;
bool refusalMet = false;
void* refusingCalloc(std::size_t count, std::size_t size)
{
    if (allocationsBeforeRefusal-- != 0)
        return std::calloc(count, size);
    refusalMet = true;
    return nullptr;
}

class StartUpMemory : public ::testing::Test {
protected:
    void SetUp() override { platform.zeroedAllocate = refusingCalloc; }

    void TearDown() override
    {
        platform.zeroedAllocate = std::calloc;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }

    // Runs the host in `host`, the bound process state, with allocation number
    // `refused` refused; its exit code. A run that never meets the refusal
    // starts whole and ends at its message loop's first look, on a quit
    // request posted before it.
    int runRefusing(HostContext& host, int refused)
    {
        MessageBoxRecorder::shown().clear();
        allocationsBeforeRefusal = refused;
        refusalMet = false;
        PostQuitMessage(0);
        return runHost(host, GetModuleHandleA(nullptr));
    }

    // The window start-up made, which the process's exit would end, and the
    // quit request a run that ended before its loop left queued.
    static void discardWindow(const HostContext& host)
    {
        if (IsWindow(host.mainWindow))
            DestroyWindow(host.mainWindow);
        UnregisterClassA(kMainWindowClass, GetModuleHandleA(nullptr));
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    ScopedSettingsKey settings;
    MessageBoxRecorder boxes;
};

}  // namespace

// Refuses start-up's allocations one at a time, the first, then the second,
// and so on, until a run meets no refusal: whatever allocation start-up
// makes, in whatever order, each is refused once.
TEST_F(StartUpMemory, EachRefusedAllocationEndsTheStartWithTheBoxAndNothingElse)
{
    int refusedRuns = 0;
    for (int refused = 0;; ++refused) {
        SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
        const auto host = std::make_unique<HostContext>();
        const ScopedHostBinding binding(*host);
        const int exitCode = runRefusing(*host, refused);
        discardWindow(*host);
        if (!refusalMet)
            break;
        ++refusedRuns;

        EXPECT_EQ(exitCode, 0);
        ASSERT_EQ(MessageBoxRecorder::shown().size(), 1u);
        const ShownBox& box = MessageBoxRecorder::shown()[0];
        EXPECT_EQ(box.text, "Not enough memory to start Lumbra.");
        EXPECT_EQ(box.caption, "Lumbra start-up error");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        EXPECT_EQ(box.owner, nullptr);
        // Nothing after the allocations ran.
        EXPECT_EQ(GetMenu(host->mainWindow), nullptr) << "a menu bar was built";
        EXPECT_EQ(host->connection.state, AsioConnectionState::closed);
        EXPECT_EQ(host->pluginLibrary, nullptr) << "the plug-in was loaded";
        EXPECT_FALSE(host->processingEnabled);
        // Shut-down released what had been had.
        EXPECT_EQ(host->catalog, nullptr);
        EXPECT_EQ(host->ring.slots, nullptr);
        EXPECT_EQ(host->buffers.outputs[0], nullptr);
        EXPECT_EQ(host->recordFloatBuffer, nullptr);
        EXPECT_EQ(host->record16Buffer, nullptr);
        EXPECT_EQ(host->recordFifo.bytes, nullptr);
    }
    EXPECT_GT(refusedRuns, 0) << "start-up took no memory through the platform seam";
}
