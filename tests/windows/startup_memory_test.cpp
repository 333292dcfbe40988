// Start-up with its memory refused: whichever allocation fails, the host
// shows its one box and ends, before it builds a menu, opens a driver or loads
// the plug-in, and leaves nothing allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/host_context.h"
#include "app/main_window.h"
#include "app/platform_seam.h"
#include "app/startup.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/settings_registry.h"

namespace {

// Start-up's allocations in their order: ring slots, the plug-in buffers'
// block, the float and the 16-bit interleave buffer, the recording FIFO.
constexpr int kStartUpAllocations = 5;

int allocationsBeforeFailure = 0;
void* failingCalloc(std::size_t count, std::size_t size)
{
    return allocationsBeforeFailure-- == 0 ? nullptr : std::calloc(count, size);
}

class StartUpMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHost = &hostContext();
        platform.zeroedAllocate = failingCalloc;
    }

    void TearDown() override
    {
        platform.zeroedAllocate = std::calloc;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        bindHostContext(*previousHost);
    }

    // Runs the host in a fresh process state whose allocation number refused
    // fails; that state afterwards.
    std::unique_ptr<HostContext> runRefusing(int refused, int& exitCode)
    {
        auto host = std::make_unique<HostContext>();
        bindHostContext(*host);
        MessageBoxRecorder::shown().clear();
        allocationsBeforeFailure = refused;
        exitCode = runHost(GetModuleHandleA(nullptr));
        return host;
    }

    // The window start-up made, which the process's exit would end.
    static void discardWindow(const HostContext& host)
    {
        if (IsWindow(host.mainWindow))
            DestroyWindow(host.mainWindow);
        UnregisterClassA(kMainWindowClass, GetModuleHandleA(nullptr));
    }

    ScopedSettingsKey settings;
    MessageBoxRecorder boxes;

private:
    HostContext* previousHost = nullptr;
};

}  // namespace

TEST_F(StartUpMemory, EachRefusedAllocationEndsTheStartWithTheBoxAndNothingElse)
{
    const char* const failing[kStartUpAllocations] = {"ring slots", "plug-in buffers", "float interleave buffer",
                                                      "16-bit interleave buffer", "recording FIFO"};
    for (int n = 0; n < kStartUpAllocations; ++n) {
        SCOPED_TRACE(failing[n]);
        int exitCode = -1;
        const std::unique_ptr<HostContext> host = runRefusing(n, exitCode);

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
        discardWindow(*host);
    }
}
