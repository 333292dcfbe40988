// Checked under Wine with the capture driver's stop request: its thread
// simply stops calling, ASIOStop still ends it, and the reconnect's new driver
// object plays. A Windows machine must confirm what a real USB interface's
// driver does when it is unplugged: that it stops calling back rather than
// hanging in ASIOStop, and that a pick after plugging it in again opens it.
#include "app/stream_watchdog.h"

#include <windows.h>

#include <cstdio>

#include "app/driver_boxes.h"
#include "app/host_context.h"
#include "app/platform_seam.h"
#include "midi/stream_stall.h"
#include "plugin/plugin_guard.h"
#include "record/recording_menu.h"

namespace {

// Far beyond any driver's jitter, and soon enough that a player's notes do
// not pile up for a stream that may come back by itself.
constexpr std::uint32_t kStallLimitMs = 500;
constexpr std::uint32_t kStopLimitMs = 2000;

// Both limits hold several blocks at every rate and block size the host
// runs; only a block longer than that (a driver's own low rate) needs more.
std::uint32_t stopLimitMs(const HostContext& host) { return atLeastThreeBlocksMs(host, kStopLimitMs); }

// A stream whose block is stuck in the plug-in is told by the plug-in's own
// watchdog (plugin_guard.h), once.
bool watched(const HostContext& host)
{
    return host.connection.state == AsioConnectionState::running && host.processingEnabled.load() &&
           !host.reconfiguringAudio && !pluginHung(host);
}

void tellStreamStopped(HostContext& host)
{
    char driver[kSettingTextCapacity];
    tickedDriverName(host, driver);
    char recording[kTakeParagraphBytes];
    // Stopped before the box: the file is finished whatever the user does next.
    describeFinishedTake(host, stopRecording(host), recording);
    char text[1280];
    std::snprintf(text, sizeof text,
                  "The audio interface stopped: \"%s\" has not asked for sound for %u seconds.\n"
                  "Pick it in the \"ASIO\" menu again to reconnect it.%s",
                  driver, static_cast<unsigned>(stopLimitMs(host) / 1000), recording);
    platform.messageBox(host.mainWindow, text, "Audio Interface Stopped", MB_ICONWARNING);
}

}  // namespace

void watchStream(HostContext& host)
{
    StreamWatch& watch = host.streamWatch;
    // Time spent stopped on purpose, or reconfiguring, does not count.
    if (!watched(host)) {
        watch.watching = false;
        return;
    }
    const std::uint32_t switches = host.driverSignals.bufferSwitches.load(std::memory_order_relaxed);
    // A main-thread call into the instrument may hold the driver's thread
    // in its block: that time does not count.
    const std::uint32_t now = mainThreadFreeMs(host.pluginGuard);
    if (!watch.watching || switches != watch.switchesSeen) {
        watch = {switches, now, true, false};
        return;
    }
    const std::uint32_t stoodStillMs = now - watch.unchangedSinceMs;
    if (stoodStillMs >= atLeastThreeBlocksMs(host, kStallLimitMs))
        declareStreamStall(host, switches);
    if (watch.stopTold || stoodStillMs < stopLimitMs(host))
        return;
    // Set before the box: ticks dispatched inside it must not show another.
    watch.stopTold = true;
    // No reconnect to offer for a thread stuck in the plug-in: the guard's
    // box tells of the instrument, and a pick is refused with its own.
    if (!driverThreadStuck(host))
        tellStreamStopped(host);
}

void restartStreamWatch(HostContext& host) { host.streamWatch = {}; }

bool streamStopped(const HostContext& host) { return host.streamWatch.stopTold; }
