// The guard around the plug-in: the first fault takes it out of play and no
// call reaches it afterwards; the watchdog declares it hung only when one
// block's processing stays inside it for the whole hang time. (The portable
// trap takes C++ exceptions; the Windows trap's faults are tested under Wine.)
#include <gtest/gtest.h>

#include <stdexcept>

#include "midi/block_events.h"
#include "plugin/plugin_guard.h"
#include "tests/native/block_rig.h"

namespace {

void throwFromThePlugin(RenderingPlugin&) { throw std::runtime_error("instrument"); }

TEST(PluginGuard, AFaultInProcessingTakesThePluginOutOfPlayAndNothingReachesItAfterwards)
{
    BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    HostContext& host = *rig.host;
    // A good block first, so the later refusals are known to come from the fault and not from the
    // rig.
    EXPECT_TRUE(processPluginBlock(host, eventsForBlock(host), 16));
    rig.plugin.onProcessReplacing = throwFromThePlugin;
    EXPECT_FALSE(processPluginBlock(host, eventsForBlock(host), 16));
    EXPECT_EQ(host.pluginGuard.phase.load(), PluginPhase::faulted);
    EXPECT_EQ(host.pluginGuard.fault.call.kind, PluginCallSite::processReplacing);
    EXPECT_EQ(host.pluginGuard.fault.code, 0xE06D7363u);
    // Read after the fault, so it includes the call that threw; the three ways in tried below must
    // leave it unchanged.
    const int callsAtFault = rig.plugin.callCount;

    EXPECT_FALSE(processPluginBlock(host, eventsForBlock(host), 16));
    EXPECT_EQ(dispatchToPlugin(host, effGetProgram, 0, 0, nullptr), 0);
    bool ran = false;
    EXPECT_FALSE(runGuarded(host, {PluginCallSite::dispatcher, effEditIdle}, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(rig.plugin.callCount, callsAtFault);
    // The watchdog takes a nonzero mark for a call still running, so the mark must be cleared on
    // the throwing path too.
    EXPECT_EQ(host.pluginGuard.processingCall.load(), 0) << "no call is left marked as running";
}

TEST(PluginGuard, AFaultInTheEventHandOffNamesEffProcessEvents)
{
    BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    // No event is queued, so the test relies on the hand-off being made for an empty block as
    // well. It comes before rendering, and a fault in it must keep processReplacing from running
    // in the same block.
    rig.plugin.onProcessEvents = [](RenderingPlugin& plugin, const VstEvents&) { throwFromThePlugin(plugin); };
    EXPECT_FALSE(processPluginBlock(*rig.host, eventsForBlock(*rig.host), 16));
    const PluginCallSite call = rig.host->pluginGuard.fault.call;
    EXPECT_EQ(call.kind, PluginCallSite::dispatcher);
    EXPECT_EQ(call.opcode, effProcessEvents);
    EXPECT_EQ(rig.plugin.callsOf(kProcessReplacingCall), 0);
}

TEST(PluginGuard, OnlyTheFirstFaultIsKept)
{
    BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    HostContext& host = *rig.host;
    // The thrown values are plain ints, so the guard has to catch more than std::exception. Once
    // the first has taken the plug-in out of play, the second body is not run and the stored call
    // stays effEditOpen.
    EXPECT_FALSE(runGuarded(host, {PluginCallSite::dispatcher, effEditOpen}, [] { throw 1; }));
    EXPECT_FALSE(runGuarded(host, {PluginCallSite::entry, 0}, [] { throw 2; }));
    EXPECT_EQ(host.pluginGuard.fault.call.kind, PluginCallSite::dispatcher);
    EXPECT_EQ(host.pluginGuard.fault.call.opcode, effEditOpen);
}

// One timer tick of the watchdog: the driver's thread is inside the given
// call of block `blocks` (0: outside) at time `nowMs`.
struct WatchStep {
    std::uint32_t nowMs;
    std::uint32_t blocks;
    std::uint8_t inside;
    bool declaresHung;
};

struct WatchCase {
    const char* name;
    std::vector<WatchStep> steps;
};

TEST(PluginWatchdog, DeclaresHungOnlyWhenOneBlockStaysInsideThePluginForTheHangTime)
{
    // The mark is the call kind plus one, which keeps zero free for "outside".
    const std::uint8_t replacing = 1 + PluginCallSite::processReplacing;
    // The hang time runs from the first tick that sees a block inside: seen at 3000, it is not
    // hung at 4999 but is at 5000. A new block number restarts it, so slow blocks do not add up.
    // Unsigned subtraction carries it over the wrap: 0x6D0 - 0xFFFFFF00 is 0x7D0, or 2000 ms.
    const WatchCase cases[] = {
        {"stuck", {{0, 5, replacing, false}, {1000, 5, replacing, false}, {2000, 5, replacing, true}}},
        {"slow blocks that return",
         {{0, 5, replacing, false},
          {1500, 6, replacing, false},
          {3000, 7, replacing, false},
          {4500, 8, replacing, false}}},
        {"stream stopped between blocks", {{0, 5, 0, false}, {5000, 5, 0, false}}},
        {"stuck after a pause",
         {{0, 5, 0, false}, {3000, 6, replacing, false}, {4999, 6, replacing, false}, {5000, 6, replacing, true}}},
        {"tick count wraps",
         {{0xFFFFFF00u, 2, replacing, false}, {0x00000600u, 2, replacing, false}, {0x000006D0u, 2, replacing, true}}},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostContext host;
        for (const WatchStep& step : c.steps) {
            host.pluginGuard.processingBlocks = step.blocks;
            host.pluginGuard.processingCall = step.inside;
            EXPECT_EQ(watchPluginProcessing(host, step.nowMs), step.declaresHung) << "at " << step.nowMs << " ms";
        }
    }
}

TEST(PluginWatchdog, AHungPluginIsOutOfPlayWithTheCallItIsStuckIn)
{
    HostContext host;
    host.pluginGuard.processingBlocks = 1;
    host.pluginGuard.processingCall = 1 + PluginCallSite::dispatcher;
    // This tick only starts the timing, and the next one measures from it.
    watchPluginProcessing(host, 100);
    EXPECT_TRUE(watchPluginProcessing(host, 100 + kPluginHangMs));
    EXPECT_TRUE(pluginHung(host));
    EXPECT_FALSE(pluginInPlay(host));
    // The mark holds a kind but no opcode; a dispatcher call made during block processing is
    // reported as effProcessEvents.
    EXPECT_EQ(host.pluginGuard.fault.call.opcode, effProcessEvents);
    EXPECT_FALSE(watchPluginProcessing(host, 100 + 2 * kPluginHangMs)) << "declared once";
}

}  // namespace
