// The "&ASIO" and "&Outputs" menus, their commands and the sample-rate keys,
// and the reopens a driver asks for. A driver pick, the control panel, a rate
// key and a driver's reset or new rate take the connection down with
// processingEnabled cleared and open it again before it is set, so the
// driver's thread never runs the plug-in while it is reconfigured.
#include "app/audio_device_menus.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "app/command_ids.h"
#include "app/driver_boxes.h"
#include "app/host_context.h"
#include "app/host_quit.h"
#include "app/platform_seam.h"
#include "app/settings_store.h"
#include "app/stream_watchdog.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_host.h"
#include "record/recording_control.h"
#include "record/recording_menu.h"
#include "record/take_rate_change.h"

namespace {

constexpr int kMaxListedDrivers = 30;
constexpr int kStoredNameBytes = kSettingTextCapacity;  // "Last ASIO" holds a name cut to this
constexpr DWORD kRateSwitchPauseMs = 100;

HMENU menuBar(const HostContext& host) { return GetMenu(host.mainWindow); }

void moveCheckMark(HMENU popup, int from, int to)
{
    if (from != -1)
        CheckMenuItem(popup, static_cast<UINT>(from), MF_BYPOSITION | MF_UNCHECKED);
    CheckMenuItem(popup, static_cast<UINT>(to), MF_BYPOSITION | MF_CHECKED);
}

// An entry is the stored driver when its whole name is the stored text, or
// when its name cut as "Last ASIO" stores it is: a long name comes back cut.
bool isStoredDriver(const AsioDriverCatalog& drivers, int index, const char* storedName)
{
    if (std::strcmp(drivers.findEntry(index)->displayName, storedName) == 0)
        return true;
    char stored[kStoredNameBytes];
    return drivers.driverNameAt(index, stored, kStoredNameBytes) == CatalogResult::ok &&
           std::strcmp(stored, storedName) == 0;
}

void deleteOutputsMenu(HostContext& host) { DeleteMenu(menuBar(host), kMenuOutputs, MF_BYPOSITION); }

void playOnOutputs(HostContext& host, std::int32_t left)
{
    host.outputPair.left = left;
    host.outputPair.right = left + 1;
}

int rateForKey(unsigned virtualKey, bool shiftDown)
{
    if (virtualKey == VK_F3)
        return shiftDown ? 88200 : 44100;
    return shiftDown ? 96000 : 48000;
}

// Shift as the keyboard holds it now, not as the message was queued.
bool shiftHeld() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

// For an instrument that faulted while its block was stuck (another call's
// fault left its lock held). One in play is declared hung within moments,
// and the guard's box for that says the same.
void tellDriverThreadStuck(HostContext& host)
{
    if (host.pluginGuard.phase.load() != PluginPhase::faulted || std::exchange(host.driverStuckTold, true))
        return;
    platform.messageBox(host.mainWindow,
                        "The instrument stopped responding: the audio interface's thread has not come back from it.\n"
                        "The audio interface stays stopped until Lumbra quits.",
                        "Lumbra", MB_OK | MB_ICONERROR);
}

// Held while a command reconfigures the connection. The message boxes the
// open shows and the driver's panel run modal loops that dispatch whatever is
// queued for the window (a held rate key keeps repeating); a second
// reconfiguration from there would take the connection down under the
// first, so the commands wait in deferredDevice and are carried out, the
// latest of each kind, once the first is over. None starts once the quit has
// begun (what waits is dropped), nor while the driver's thread is stuck in
// the plug-in: the driver's stop would wait for it for ever.
class Reconfiguration {
public:
    explicit Reconfiguration(HostContext& host)
        : host_(host), refused_(host.quitting || host.reconfiguringAudio || driverThreadStuck(host))
    {
        if (!refused_)
            host.reconfiguringAudio = true;
        else if (!host.quitting && !host.reconfiguringAudio)
            tellDriverThreadStuck(host);
    }
    ~Reconfiguration()
    {
        if (refused_)
            return;
        host_.reconfiguringAudio = false;
        carryOutDeferredDeviceCommands(host_);
    }
    Reconfiguration(const Reconfiguration&) = delete;
    Reconfiguration& operator=(const Reconfiguration&) = delete;
    bool refused() const { return refused_; }

private:
    HostContext& host_;
    const bool refused_;
};

// Every reconfiguration takes the connection down here: the open that
// follows answers whatever the driver asked for until now. The signals are
// cleared only once the driver is closed, since its thread may still ask
// while the stop waits for it. False, with the driver left as it is, when
// the block under way never comes back from the plug-in.
bool takeConnectionDown(HostContext& host)
{
    host.processingEnabled = false;
    if (driverThreadStuck(host)) {
        tellDriverThreadStuck(host);
        return false;
    }
    closeAsioConnection(host);
    host.driverSignals.reopenRequested.store(false);
    host.driverSignals.reportedRate.store(0.0);
    return true;
}

// ... and brings processing back here. takeRate is the stream's rate before
// the teardown: a take that the new rate would spoil is finished first.
void resumeProcessing(HostContext& host, std::int32_t takeRate)
{
    const bool takeFinished = finishTakeAtOtherRate(host, takeRate);
    restartStreamWatch(host);
    host.processingEnabled = true;
    if (takeFinished)
        tellTakeFinishedAtOtherRate(host, takeRate);
}

// Everything after an open of the current driver: "&Outputs" checked
// against the chosen pair, a take that a failed open would leave recording
// nothing finished, processing back on, then what the user must hear of.
void finishReopen(HostContext& host, const AsioOpenOutcome& opened, std::int32_t takeRate)
{
    const bool pairGone = rebuildOutputsAfterOpen(host, opened);
    const bool failed = reopenFailureToTell(host, opened);
    const bool takeFinished = failed && stopRecording(host);
    resumeProcessing(host, takeRate);
    if (failed)
        tellReopenFailed(host, opened, takeFinished);
    else if (pairGone)
        tellChosenOutputsUnlisted(host);
}

// The current driver opened afresh: the control panel's return, a reset
// request, a rate the driver changed, a pick of the ticked driver. The
// chosen outputs and the settings stay.
void reopenCurrentDriver(HostContext& host)
{
    const std::int32_t takeRate = recordingSampleRate(host);
    if (!takeConnectionDown(host))
        return;
    const AsioOpenOutcome opened = openAsioConnectionAt(host, host.currentDriverIndex);
    if (quitHasBegun(host))
        return;
    finishReopen(host, opened, takeRate);
}

// Sound comes from the connection: it started and has not stopped since.
bool connectionPlays(const HostContext& host)
{
    return host.connection.state == AsioConnectionState::running && !streamStopped(host);
}

// An open that gave no sound greys "&Outputs" until a rebuild after an open
// that succeeds brings it back enabled.
void greyOutputsMenuWhenSilent(HostContext& host, const AsioOpenOutcome& opened)
{
    if (opened.result != AsioConnectionResult::ok)
        EnableMenuItem(menuBar(host), kMenuOutputs, MF_BYPOSITION | MF_GRAYED);
}

int listedDriverCount(const HostContext& host)
{
    const int count = host.catalog ? host.catalog->driverCount() : 0;
    return count < kMaxListedDrivers ? count : kMaxListedDrivers;
}

// The listed drivers, those of `checked` with the mark, then the separator and
// the control panel.
void fillAsioMenu(HMENU popup, const HostContext& host, const std::vector<bool>& checked)
{
    for (int i = 0; i < listedDriverCount(host); ++i) {
        const UINT mark = i < static_cast<int>(checked.size()) && checked[i] ? MF_CHECKED : MF_UNCHECKED;
        AppendMenuA(popup, MF_STRING | mark, kCommandFirstDriver + i, host.catalog->findEntry(i)->displayName);
    }
    AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(popup, MF_STRING, kCommandControlPanel, "&ASIO Control Panel...");
}

}  // namespace

void buildAsioMenu(HostContext& host)
{
    std::vector<bool> checked(static_cast<std::size_t>(listedDriverCount(host)), false);
    for (int i = 0; i < listedDriverCount(host); ++i) {
        if (isStoredDriver(*host.catalog, i, host.lastDriverName)) {
            host.currentDriverIndex = i;
            checked[i] = true;
        }
    }
    HMENU popup = CreatePopupMenu();
    fillAsioMenu(popup, host, checked);
    AppendMenuA(menuBar(host), MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&ASIO");
}

void refreshAsioMenu(HostContext& host)
{
    // Mid-reconfiguration the connection's entry must stay where it is.
    if (!host.catalog || host.reconfiguringAudio)
        return;
    HMENU popup = GetSubMenu(menuBar(host), kMenuAsio);
    std::vector<bool> wasChecked(static_cast<std::size_t>(listedDriverCount(host)), false);
    for (int i = 0; i < listedDriverCount(host); ++i)
        wasChecked[i] = (GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) != 0;

    const std::vector<int> movedTo = host.catalog->rescan();
    std::vector<bool> checked(static_cast<std::size_t>(host.catalog->driverCount()), false);
    for (std::size_t i = 0; i < wasChecked.size(); ++i)
        if (wasChecked[i] && movedTo[i] >= 0)
            checked[movedTo[i]] = true;
    // A pick posted for a position the menu never listed ticks no entry.
    const int current = host.currentDriverIndex;
    host.currentDriverIndex = current >= 0 && current < static_cast<int>(movedTo.size()) ? movedTo[current] : -1;

    while (GetMenuItemCount(popup) > 0) DeleteMenu(popup, 0, MF_BYPOSITION);
    fillAsioMenu(popup, host, checked);
}

const char* listedOutputName(const AsioConnection& connection, int k)
{
    int listed = 0;
    for (AsioLong j = 0; j < connection.numInputBuffers + connection.numOutputBuffers; ++j) {
        const ASIOChannelInfo& info = connection.channelInfos[j];
        if (info.isInput != ASIOFalse || info.name[0] == '\0')
            continue;
        if (listed++ == k)
            return info.name;
    }
    return nullptr;
}

void buildOutputsMenu(HostContext& host)
{
    HMENU popup = CreatePopupMenu();
    for (int k = 0; const char* name = listedOutputName(host.connection, k); ++k) {
        UINT flags = MF_STRING;
        if (k == host.outputPair.left)
            flags |= MF_CHECKED;
        AppendMenuA(popup, flags, kCommandFirstOutputPair + k, name);
        // The chosen pair's name, for the box should a later reopen lose it.
        if (k == host.outputChoice.left)
            std::snprintf(host.outputChoice.name, sizeof host.outputChoice.name, "%s", name);
    }
    InsertMenuA(menuBar(host), kMenuOutputs, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&Outputs");
    DrawMenuBar(host.mainWindow);
}

bool rebuildOutputsAfterOpen(HostContext& host, const AsioOpenOutcome& opened)
{
    OutputChoice& choice = host.outputChoice;
    bool gone = false;
    if (opened.result == AsioConnectionResult::ok) {
        const char* listed = choice.left >= 0 ? listedOutputName(host.connection, choice.left) : nullptr;
        // Told once, when it goes; a pair never chosen (a stored number below
        // 0) is nothing to tell of.
        gone = !listed && !choice.unlisted && choice.left >= 0;
        choice.unlisted = !listed;
        playOnOutputs(host, listed ? choice.left : 0);
    }
    deleteOutputsMenu(host);
    buildOutputsMenu(host);
    greyOutputsMenuWhenSilent(host, opened);
    return gone;
}

void selectOutputPair(HostContext& host, int k)
{
    // Dropped mid-reconfiguration: the "&Outputs" popup it was picked from is
    // rebuilt, and may be gone from position 2 meanwhile. The first pair,
    // played on for a chosen pair the driver does not list, picked becomes
    // the choice.
    const std::int32_t left = host.outputPair.left;
    if ((k == left && !host.outputChoice.unlisted) || host.reconfiguringAudio)
        return;
    HMENU popup = GetSubMenu(menuBar(host), kMenuOutputs);
    moveCheckMark(popup, left, k);

    char name[kSettingTextCapacity] = {};
    GetMenuStringA(popup, static_cast<UINT>(k), name, sizeof name, MF_BYPOSITION);
    SettingsStore::writeString(settingsKeyPath, "Last Output Name", name);
    char number[16];
    std::snprintf(number, sizeof number, "%d", k);
    SettingsStore::writeString(settingsKeyPath, "Last Output #", number);

    host.outputChoice = {k, {}, false};
    std::snprintf(host.outputChoice.name, sizeof host.outputChoice.name, "%s", name);
    playOnOutputs(host, k);
}

void selectDriver(HostContext& host, int i)
{
    if (host.reconfiguringAudio) {
        host.deferredDevice.driverIndex = i;
        return;
    }
    const Reconfiguration reconfiguration(host);
    if (reconfiguration.refused())
        return;
    // The ticked driver picked again connects it afresh when it gives no
    // sound (it failed to open, or its interface stopped) or when the host
    // stopped following its requests, keeping its outputs.
    const bool sameDriver = i == host.currentDriverIndex;
    if (sameDriver && connectionPlays(host) && !host.driverReopens.suspended)
        return;
    renewReopenBudget(host.driverReopens);
    if (sameDriver) {
        host.announceRateChange = false;  // no rate was picked
        reopenCurrentDriver(host);
        return;
    }
    moveCheckMark(GetSubMenu(menuBar(host), kMenuAsio), host.currentDriverIndex, i);
    const std::int32_t takeRate = recordingSampleRate(host);
    if (!takeConnectionDown(host))
        return;
    const AsioOpenOutcome opened = openAsioConnectionAt(host, i);
    if (quitHasBegun(host))
        return;
    char name[kStoredNameBytes] = {};
    if (host.catalog)
        host.catalog->driverNameAt(i, name, kStoredNameBytes);
    host.currentDriverIndex = i;
    SettingsStore::writeString(settingsKeyPath, "Last ASIO", name);

    // Another driver's channels: its first pair. "Last Output #" keeps the
    // pair stored before, for the next start.
    host.outputChoice = {};
    rebuildOutputsAfterOpen(host, opened);
    resumeProcessing(host, takeRate);
}

void openDriverControlPanel(HostContext& host)
{
    if (host.reconfiguringAudio) {
        host.deferredDevice.controlPanel = true;
        return;
    }
    const Reconfiguration reconfiguration(host);
    if (reconfiguration.refused())
        return;
    renewReopenBudget(host.driverReopens);
    openAsioControlPanel(host);
    if (quitHasBegun(host))
        return;

    // Whatever the user changed in the panel takes effect with a fresh open,
    // which also answers the requests the driver made meanwhile.
    reopenCurrentDriver(host);
}

// The user picked nothing here: no "SampleRate changed" box claims a rate
// was saved.
void followDriverRate(HostContext& host, double rate)
{
    const Reconfiguration reconfiguration(host);
    if (reconfiguration.refused())
        return;
    host.announceRateChange = false;
    host.sampleRate = static_cast<float>(rate);
    reopenCurrentDriver(host);
}

void reopenDriver(HostContext& host) { followDriverRate(host, host.sampleRate); }

void switchSampleRate(HostContext& host, unsigned virtualKey, bool autoRepeat)
{
    if (!host.reconfiguringAudio) {
        switchToSampleRate(host, rateForKey(virtualKey, shiftHeld()));
        return;
    }
    // A repeat of the key whose press is being carried out asks nothing new.
    if (!autoRepeat)
        host.deferredDevice.sampleRate = rateForKey(virtualKey, shiftHeld());
}

void switchToSampleRate(HostContext& host, int rate)
{
    const Reconfiguration reconfiguration(host);
    if (reconfiguration.refused())
        return;
    renewReopenBudget(host.driverReopens);
    const std::int32_t takeRate = recordingSampleRate(host);
    host.sampleRate = static_cast<float>(rate);
    const std::uint32_t stored = static_cast<std::uint32_t>(rate);
    SettingsStore::writeDword(settingsKeyPath, "SampleRate", &stored);

    if (!takeConnectionDown(host))
        return;
    host.announceRateChange = true;

    const AsioOpenOutcome opened = openAsioConnectionAt(host, host.currentDriverIndex);
    if (quitHasBegun(host))
        return;
    Sleep(kRateSwitchPauseMs);

    changePluginStreamSettings(host, std::nullopt);
    // The open has set this rate and started the driver already. The key sends
    // both once more, after the plug-in is told, as it always has: a driver
    // may rely on that second set and start, so they stay.
    repeatAsioRateAndStart(host);
    // The chosen outputs stay: an interface may list fewer at a higher rate,
    // and gives them back at a lower one.
    finishReopen(host, opened, takeRate);
}

void carryOutDeferredDeviceCommands(HostContext& host)
{
    const DeferredDeviceCommands asked = std::exchange(host.deferredDevice, {});
    if (host.quitting)
        return;
    if (asked.driverIndex >= 0)
        selectDriver(host, asked.driverIndex);
    if (asked.sampleRate != 0)
        switchToSampleRate(host, asked.sampleRate);
    if (asked.controlPanel)
        openDriverControlPanel(host);
}
