/*
 * Runs calls into the plug-in under a fault trap and keeps one atomic phase that decides whether
 * another call may start. Main-thread calls pass through runGuardedCall and the driver's blocks
 * through processPluginBlock; both test the phase first and report a trapped fault to
 * takeOutOfPlay. While a block runs, the driver's thread publishes a block count and a mark for
 * the current call. The main thread compares successive readings of these in
 * watchPluginProcessing, which can declare a hang, and in driverThreadStuck, which only answers
 * and leaves the phase alone.
 */
#include "plugin/plugin_guard.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/host_context.h"
#include "plugin/fault_trap.h"

namespace {

// Only the first fault is kept: another thread's at the same time, or a
// hang declared meanwhile, finds the phase taken.
void takeOutOfPlay(PluginGuard& guard, const PluginFault& fault, PluginPhase phase)
{
    // Moving to faulting first refuses new calls at once and reserves the record for this thread.
    // The release store after it makes the full record visible to whoever then reads faulted or
    // hung.
    PluginPhase expected = PluginPhase::inPlay;
    if (!guard.phase.compare_exchange_strong(expected, PluginPhase::faulting, std::memory_order_acq_rel))
        return;
    guard.fault = fault;
    guard.phase.store(phase, std::memory_order_release);
}

struct DispatchCall {
    AEffect* plugin;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
    VstIntPtr result;
};

void runDispatch(void* argument)
{
    auto& call = *static_cast<DispatchCall*>(argument);
    call.result = call.plugin->dispatcher(call.plugin, call.opcode, call.index, call.value, call.ptr, call.opt);
}

struct BlockCall {
    HostContext* host;
    VstEvents* events;
    std::int32_t frames;
};

// Adding 1 keeps 0 free for "no call": the dispatcher, kind 1, is marked 2 and processReplacing,
// kind 2, is marked 3.
constexpr std::uint8_t kInProcessEvents = 1 + PluginCallSite::dispatcher;
constexpr std::uint8_t kInProcessReplacing = 1 + PluginCallSite::processReplacing;

void runBlock(void* argument)
{
    auto& call = *static_cast<BlockCall*>(argument);
    HostContext& host = *call.host;
    AEffect* plugin = host.plugin;
    std::atomic<std::uint8_t>& inside = host.pluginGuard.processingCall;
    // Marked before each call and not cleared here, because after a fault processPluginBlock still
    // needs the mark to name the call.
    inside.store(kInProcessEvents, std::memory_order_relaxed);
    plugin->dispatcher(plugin, effProcessEvents, 0, 0, call.events, 0.0f);
    inside.store(kInProcessReplacing, std::memory_order_relaxed);
    plugin->processReplacing(plugin, host.buffers.inputs, host.buffers.outputs, call.frames);
}

PluginCallSite processingCallOf(std::uint8_t inside)
{
    if (inside == kInProcessEvents)
        return {PluginCallSite::dispatcher, effProcessEvents};
    return {PluginCallSite::processReplacing, 0};
}

}  // namespace

bool pluginInPlay(const HostContext& host)
{
    return host.pluginGuard.phase.load(std::memory_order_acquire) == PluginPhase::inPlay;
}

bool pluginHung(const HostContext& host)
{
    return host.pluginGuard.phase.load(std::memory_order_acquire) == PluginPhase::hung;
}

std::uint32_t steadyClockMs()
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    // Only the low 32 bits are kept. Unsigned differences stay right across the wrap: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

std::uint32_t mainThreadFreeMs(const PluginGuard& guard)
{
    const std::uint32_t now = guard.clockMs();
    // With now 10000, 300 ms spent in earlier calls and a call running since 9400, the result is
    // 10000 - 300 - 600 = 9100, and it stays 9100 until that call ends.
    const std::uint32_t runningMs = guard.mainThreadCalls > 0 ? now - guard.mainThreadCallBeganMs : 0;
    return now - guard.mainThreadCallsTookMs - runningMs;
}

bool runGuardedCall(HostContext& host, PluginCallSite call, void (*function)(void*), void* argument)
{
    PluginGuard& guard = host.pluginGuard;
    if (!pluginInPlay(host))
        return false;
    // Only the outermost call is timed; a nested one lies within its time and would be counted
    // twice.
    if (guard.mainThreadCalls++ == 0)
        guard.mainThreadCallBeganMs = guard.clockMs();
    TrappedFault fault = {};
    const bool returned = callTrappingFaults(function, argument, fault);
    // Done after a fault as well as a return, otherwise the free clock would stand still from then
    // on.
    if (--guard.mainThreadCalls == 0)
        guard.mainThreadCallsTookMs += guard.clockMs() - guard.mainThreadCallBeganMs;
    if (returned)
        return true;
    takeOutOfPlay(guard, {fault.code, fault.address, call}, PluginPhase::faulted);
    return false;
}

VstIntPtr dispatchToPlugin(HostContext& host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    DispatchCall call = {host.plugin, opcode, index, value, ptr, opt, 0};
    if (!runGuardedCall(host, {PluginCallSite::dispatcher, opcode}, runDispatch, &call))
        return 0;
    return call.result;
}

bool processPluginBlock(HostContext& host, VstEvents* events, std::int32_t frames)
{
    PluginGuard& guard = host.pluginGuard;
    if (!pluginInPlay(host))
        return false;
    // This thread is the counter's only writer.
    guard.processingBlocks.store(guard.processingBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    BlockCall call = {&host, events, frames};
    TrappedFault fault = {};
    const bool returned = callTrappingFaults(runBlock, &call, fault);
    // Read before it is cleared, since it tells which of the two calls faulted.
    const std::uint8_t inside = guard.processingCall.load(std::memory_order_relaxed);
    guard.processingCall.store(0, std::memory_order_relaxed);
    if (!returned) {
        takeOutOfPlay(guard, {fault.code, fault.address, processingCallOf(inside)}, PluginPhase::faulted);
        return false;
    }
    // The main thread may have declared a hang while this block ran, so a late return does not
    // count as rendered.
    return pluginInPlay(host);
}

bool watchPluginProcessing(HostContext& host, std::uint32_t nowMs)
{
    PluginGuard& guard = host.pluginGuard;
    const std::uint8_t inside = guard.processingCall.load(std::memory_order_relaxed);
    const std::uint32_t blocks = guard.processingBlocks.load(std::memory_order_relaxed);
    // Being outside a call, a new block or a plug-in out of play each restart the time, so only
    // one unbroken block can reach the limit.
    if (inside == 0 || blocks != guard.watchedBlocks || !pluginInPlay(host)) {
        guard.watchedBlocks = blocks;
        guard.watchedSinceMs = nowMs;
        return false;
    }
    if (nowMs - guard.watchedSinceMs < kPluginHangMs)
        return false;
    takeOutOfPlay(guard, {0, 0, processingCallOf(inside)}, PluginPhase::hung);
    // Another thread's fault may have taken the phase first, and then this was not a hang.
    return pluginHung(host);
}

std::uint32_t atLeastThreeBlocksMs(const HostContext& host, std::uint32_t leastMs)
{
    // Without a rate and a block size there is no block length to compute.
    if (host.sampleRate <= 0.0f || host.connection.preferredSize <= 0)
        return leastMs;
    // 8192 frames at 44100 Hz last about 185.8 ms, so three give 557 ms and exceed a least of 500;
    // 512 frames give only 34, and 500 stands.
    const double blockMs = host.connection.preferredSize * 1000.0 / host.sampleRate;
    return std::max<std::uint32_t>(leastMs, static_cast<std::uint32_t>(3 * blockMs));
}

bool driverThreadStuck(HostContext& host)
{
    PluginGuard& guard = host.pluginGuard;
    const std::uint32_t limitMs = atLeastThreeBlocksMs(host, kLeastStuckMs);
    for (;;) {
        const std::uint8_t inside = guard.processingCall.load(std::memory_order_relaxed);
        const std::uint32_t blocks = guard.processingBlocks.load(std::memory_order_relaxed);
        const std::uint32_t nowMs = steadyClockMs();
        if (inside == 0) {
            guard.stuckWatching = false;
            return false;
        }
        if (!guard.stuckWatching || blocks != guard.stuckWatchBlocks) {
            // A block that began since the last look: a thread that moves on
            // answers within one block, a stuck one within the limit.
            guard.stuckWatching = true;
            guard.stuckWatchBlocks = blocks;
            guard.stuckWatchSinceMs = nowMs;
        } else if (nowMs - guard.stuckWatchSinceMs >= limitMs) {
            // The watch is left as it is, so the next call finds the same block past its limit and
            // answers without waiting.
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
