// The one way into the plug-in. Every call (the entry point, the dispatcher
// on any thread, the processing of a block) runs inside the fault trap; the
// first fault takes the plug-in out of play for the rest of the run, and from
// then on no call goes into it at all: its state may be broken (a lock held,
// its heap half written).
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/vst2.h"

struct HostContext;

// The call of the plug-in's that faulted or stopped answering.
struct PluginCallSite {
    enum Kind : std::uint8_t {
        entry,
        dispatcher,
        processReplacing,
        getParameter,
        setParameter,
        windowProcedure,  // one of its windows' (plugin_window_guard.h)
        timerProcedure,
    };
    Kind kind;
    VstInt32 opcode;  // the dispatcher's, or the window's message
};

struct PluginFault {
    std::uint32_t code;  // the exception code; 0 for a call that never returned
    std::uintptr_t address;
    PluginCallSite call;
};

enum class PluginPhase : std::int32_t {
    inPlay,
    faulting,  // a thread is writing `fault`
    faulted,
    hung,  // a block's processing has not returned for kPluginHangMs
};

// How long one block's processing may take before the plug-in counts as hung.
constexpr std::uint32_t kPluginHangMs = 2000;

// A steady millisecond count (it wraps after 49 days, as the tick count does).
std::uint32_t steadyClockMs();

struct PluginGuard {
    // Set once out of inPlay, by the first thread that faults or by the main
    // thread's watchdog; every thread reads it before each call.
    std::atomic<PluginPhase> phase{PluginPhase::inPlay};
    // Written by the thread that left inPlay, before phase becomes faulted or
    // hung; read after that.
    PluginFault fault = {};
    // Driver's thread: counts the blocks whose processing began, and says
    // which call of it runs (0 none, else 1 + PluginCallSite::Kind of the call:
    // effProcessEvents counts as the dispatcher). Read by the watchdog.
    std::atomic<std::uint32_t> processingBlocks{0};
    std::atomic<std::uint8_t> processingCall{0};

    // --- main thread only.
    bool lostAtStartUp = false;  // the fault came during the open sequence or the title step
    bool windowsSealed = false;  // its windows' procedures replaced, its editor hidden
    bool faultAnswered = false;  // recording finished, user told
    std::uint32_t watchedBlocks = 0;
    std::uint32_t watchedSinceMs = 0;  // mainThreadFreeMs when the watchdog last saw processing move on
    // The calls into the plug-in running on the main thread (more than one
    // when one of them pumps messages), when the outermost began, and how
    // long all those before it took, by clockMs (tests give their own).
    std::uint32_t (*clockMs)() = steadyClockMs;
    std::uint32_t mainThreadCalls = 0;
    std::uint32_t mainThreadCallBeganMs = 0;
    std::uint32_t mainThreadCallsTookMs = 0;
    // The stop decisions' own watch (driverThreadStuck), whatever the phase:
    // the block last found inside a call, and since when.
    bool stuckWatching = false;
    std::uint32_t stuckWatchBlocks = 0;
    std::uint32_t stuckWatchSinceMs = 0;
};

bool pluginInPlay(const HostContext& host);
bool pluginHung(const HostContext& host);

// How long the driver's thread may stay inside one call of the plug-in's,
// with no block finished, before it counts as stuck: 0.5 s, or three blocks
// when those are longer.
constexpr std::uint32_t kLeastStuckMs = 500;
// leastMs, or three of the connection's blocks when those take longer.
std::uint32_t atLeastThreeBlocksMs(const HostContext& host, std::uint32_t leastMs);

// Main thread, the one question before anything that would stop or release
// the driver (ASIOStop, ASIODisposeBuffers, its Release): a driver's stop
// waits for its thread, which waits for ever in a plug-in that hangs or that
// left its lock held when another of its calls faulted. True when the
// driver's thread is inside a plug-in call and has finished no block for the
// stuck time, whatever the guard's phase (in play, faulted or hung). A thread
// found inside a call for less is watched until it moves on or the time is
// up, so the answer is never a guess; a block found stuck answers at once.
bool driverThreadStuck(HostContext& host);

// Main thread: a millisecond clock that stands still while a call into the
// plug-in runs on the main thread. The watchdogs time the driver's thread by
// it: meanwhile that thread may rightly wait for the instrument (a program or
// state load that holds the lock its processing takes), however long the
// call lasts, and once the call is over the driver's thread gets its whole
// time again. A clock that restarted at every return instead would let the
// stream of short calls (the editor's messages, the panel's read-back) hide
// a real hang for ever. Not for a decision to stop the driver: while the
// main thread is inside the instrument, a stop may wait for a driver's
// thread that waits for the main thread.
std::uint32_t mainThreadFreeMs(const PluginGuard& guard);

// Main thread: runs function(argument) as the given call of the plug-in's:
// false, without running it, once the plug-in is out of play, and false when
// it faulted.
bool runGuardedCall(HostContext& host, PluginCallSite call, void (*function)(void*), void* argument);

// The same for a callable, for calls other than the two below (parameters...):
//     runGuarded(host, {PluginCallSite::dispatcher, effEditIdle}, [&] { ... });
template <class Body>
bool runGuarded(HostContext& host, PluginCallSite call, Body&& body)
{
    return runGuardedCall(
        host, call, [](void* argument) { (*static_cast<Body*>(argument))(); }, &body);
}

// The plug-in's dispatcher through the guard; 0 when the plug-in is out of
// play or the call faulted.
VstIntPtr dispatchToPlugin(HostContext& host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                           float opt = 0.0f);

// Driver's thread, once per block: effProcessEvents with the block's events,
// then processReplacing, inside one guard. False when the plug-in did not
// render this block (out of play, faulted now, or declared hung meanwhile).
bool processPluginBlock(HostContext& host, VstEvents* events, std::int32_t frames);

// Main thread, at every timer tick, with nowMs from mainThreadFreeMs: takes
// the plug-in out of play when a block's processing has not returned for
// kPluginHangMs. True when it did so now.
bool watchPluginProcessing(HostContext& host, std::uint32_t nowMs);
