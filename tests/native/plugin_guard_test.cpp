// The guard around the plug-in: the first fault takes it out of play and no
// call reaches it afterwards; the watchdog declares it hung only when one
// block's processing stays inside it for the whole hang time. (The portable
// trap takes C++ exceptions; the Windows trap's faults are tested under Wine.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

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

// The clock a test moves by hand, for the calls' own time.
std::uint32_t g_testNowMs = 0;
std::uint32_t testClockMs() { return g_testNowMs; }

// A main-thread call that keeps the instrument busy for three hang times
// while the driver's thread waits inside one block (for the instrument's
// lock): whether the timer ticks inside it (a call that pumps messages) or
// only after it, nothing is declared, and from its return the driver's thread
// has the whole hang time again; stuck that long with the main thread free,
// it is hung.
TEST(PluginWatchdog, AMainThreadCallIsNoHangOfTheDriversThread)
{
    const std::uint8_t replacing = 1 + PluginCallSite::processReplacing;
    for (const bool ticksInside : {false, true}) {
        SCOPED_TRACE(ticksInside ? "ticks inside the call" : "no tick inside the call");
        HostContext host;
        PluginGuard& guard = host.pluginGuard;
        guard.clockMs = testClockMs;
        g_testNowMs = 0xFFFFF000u;  // the clock wraps inside the call
        guard.processingBlocks = 5;
        guard.processingCall = replacing;
        auto tick = [&] { return watchPluginProcessing(host, mainThreadFreeMs(guard)); };
        EXPECT_FALSE(tick());
        g_testNowMs += 500;
        const bool returned = runGuarded(host, {PluginCallSite::dispatcher, effSetProgram}, [&] {
            for (std::uint32_t elapsed = 0; elapsed < 3 * kPluginHangMs; elapsed += 20) {
                g_testNowMs += 20;
                if (ticksInside) {
                    EXPECT_FALSE(tick()) << elapsed << " ms into the call";
                }
            }
        });
        EXPECT_TRUE(returned);
        g_testNowMs += 20;
        EXPECT_FALSE(tick()) << "the first tick after the call";
        g_testNowMs += kPluginHangMs - 520 - 1;
        EXPECT_FALSE(tick());
        EXPECT_TRUE(pluginInPlay(host));
        g_testNowMs += 1;
        EXPECT_TRUE(tick()) << "stuck for the hang time with the main thread free";
    }
}

// Short calls as often as the editor's messages come do not hold the clock
// back beyond their own time: a block stuck meanwhile is still found hung.
TEST(PluginWatchdog, ShortMainThreadCallsDoNotHideAHang)
{
    HostContext host;
    PluginGuard& guard = host.pluginGuard;
    guard.clockMs = testClockMs;
    g_testNowMs = 1000;
    guard.processingBlocks = 7;
    guard.processingCall = 1 + PluginCallSite::processReplacing;
    bool hung = false;
    std::uint32_t ticks = 0;
    for (; !hung && ticks < 1000; ++ticks) {
        runGuarded(host, {PluginCallSite::dispatcher, effEditIdle}, [&] { g_testNowMs += 2; });
        g_testNowMs += 18;
        hung = watchPluginProcessing(host, mainThreadFreeMs(guard));
    }
    EXPECT_TRUE(hung);
    EXPECT_LE(ticks * 18, kPluginHangMs + 100) << "declared after " << ticks << " ticks";
}

// A call that faults counts as returned: the clock runs on after it.
TEST(PluginWatchdog, TheClockRunsOnAfterACallThatFaulted)
{
    HostContext host;
    PluginGuard& guard = host.pluginGuard;
    guard.clockMs = testClockMs;
    g_testNowMs = 0;
    const std::uint32_t before = mainThreadFreeMs(guard);
    runGuarded(host, {PluginCallSite::dispatcher, effSetChunk}, [&] {
        g_testNowMs += 700;
        throw 1;
    });
    g_testNowMs += 300;
    EXPECT_EQ(mainThreadFreeMs(guard) - before, 300u);
}

// ---- the stop decisions' question ---------------------------------------

// Holds the driver's thread inside processReplacing until `release` is set,
// as a plug-in does that waits for a lock it will never get.
std::atomic<bool> release{false};
void waitForTheRelease(RenderingPlugin&)
{
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A driver's thread that runs blocks one after another until released (a
// stream), or only one, which the plug-in's hook may hold inside.
class DriverThread {
public:
    DriverThread(BlockRig& rig, bool stream)
        : thread_([&rig, stream] {
              do {
                  processPluginBlock(*rig.host, eventsForBlock(*rig.host), 16);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              } while (stream && !release.load());
          })
    {
    }
    ~DriverThread()
    {
        release = true;
        thread_.join();
    }
    DriverThread(const DriverThread&) = delete;
    DriverThread& operator=(const DriverThread&) = delete;

private:
    std::thread thread_;
};

void waitUntilInside(const HostContext& host)
{
    while (host.pluginGuard.processingCall.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct StuckCase {
    const char* name;
    PluginPhase phase;  // the guard's phase once the thread is inside
};

TEST(DriverThreadStuck, AThreadHeldInsideTheInstrumentIsStuckWhateverTheGuardSays)
{
    const StuckCase cases[] = {
        {"in play: the first moments of a hang", PluginPhase::inPlay},
        {"faulted: another call's fault left the instrument's lock held", PluginPhase::faulted},
        {"hung", PluginPhase::hung},
    };
    for (const StuckCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
        HostContext& host = *rig.host;
        release = false;
        rig.plugin.onProcessReplacing = waitForTheRelease;
        DriverThread driver(rig, false);
        waitUntilInside(host);
        host.pluginGuard.phase = c.phase;
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(driverThreadStuck(host));
        // Its clock counts whole milliseconds.
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kLeastStuckMs - 2))
            << "stuck before the thread had its time";
        EXPECT_TRUE(driverThreadStuck(host)) << "the same block asked again";
        release = true;
        while (host.pluginGuard.processingCall.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(driverThreadStuck(host)) << "the block returned";
    }
}

TEST(DriverThreadStuck, AThreadThatMovesOnOrReturnsInTimeIsNot)
{
    {
        SCOPED_TRACE("a stream's blocks one after another");
        BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
        // Each block spends most of its time inside the instrument.
        rig.plugin.onProcessReplacing = [](RenderingPlugin&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        };
        release = false;
        DriverThread driver(rig, true);
        waitUntilInside(*rig.host);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(driverThreadStuck(*rig.host));
    }
    {
        SCOPED_TRACE("no thread inside");
        BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
        EXPECT_FALSE(driverThreadStuck(*rig.host));
    }
    {
        // Three blocks of 32768 frames at 48 kHz: a thread held 0.6 s is
        // inside one block, no longer than a block's own time.
        SCOPED_TRACE("one long block");
        BlockRig rig(16, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
        rig.host->connection.preferredSize = 32768;
        release = false;
        rig.plugin.onProcessReplacing = waitForTheRelease;
        DriverThread driver(rig, false);
        waitUntilInside(*rig.host);
        std::thread releaser([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            release = true;
        });
        EXPECT_FALSE(driverThreadStuck(*rig.host));
        releaser.join();
    }
}

}  // namespace
