#include "app/startup.h"

#include <new>

#include "app/audio_device_menus.h"
#include "app/command_line.h"
#include "app/driver_boxes.h"
#include "app/host_context.h"
#include "app/host_memory.h"
#include "app/host_quit.h"
#include "app/instrument_state.h"
#include "app/main_window.h"
#include "app/platform_seam.h"
#include "app/settings_store.h"
#include "app/startup_rules.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "midi/midi_input_ports.h"
#include "plugin/plugin_fault_response.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_host.h"
#include "record/recording_control.h"
#include "record/recording_menu.h"

namespace {

// The one box start-up shows of its own: nothing can run without this memory.
void showOutOfMemory()
{
    platform.messageBox(nullptr, "Not enough memory to start Lumbra.", "Lumbra start-up error", MB_OK | MB_ICONERROR);
}

void readStoredSampleRate(HostContext& host)
{
    std::uint32_t stored = 48000;
    SettingsStore::readDword(settingsKeyPath, "SampleRate", &stored);
    host.sampleRate = startupSampleRate(stored);
}

void readStoredDriverAndOutputs(HostContext& host)
{
    SettingsStore::readString(settingsKeyPath, "Last ASIO", host.lastDriverName, kSettingTextCapacity);
    SettingsStore::readString(settingsKeyPath, "Last Output #", host.lastOutputText, kSettingTextCapacity);
    std::int32_t left = leadingInteger(host.lastOutputText);
    host.outputPair.left = left;
    host.outputChoice.left = left;
    // Its name, should the driver no longer list it: a box then names it.
    SettingsStore::readString(settingsKeyPath, "Last Output Name", host.outputChoice.name,
                              sizeof host.outputChoice.name);
    // Wraps instead of overflowing for an absurd stored number.
    host.outputPair.right = static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + 1u);
}

// Returns true when the plug-in opened and the host is ready to run.
bool startHost(HostContext& host, HINSTANCE instance)
{
    createMainWindow(host, instance);
    host.instrumentState.ignoreSaved = commandLineHasSwitch(GetCommandLineA(), "/nostate");
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    host.catalog = new (std::nothrow) AsioDriverCatalog();
    if (!host.catalog || !allocateRingSlots(host, platform.zeroedAllocate)) {
        showOutOfMemory();
        return false;
    }
    readStoredSampleRate(host);
    if (!allocatePluginBuffers(host.buffers, platform.zeroedAllocate) ||
        !allocateRecordBuffers(host, platform.zeroedAllocate)) {
        showOutOfMemory();
        return false;
    }
    attachMenuBar(host);
    readStoredDriverAndOutputs(host);
    buildAsioMenu(host);
    // The ticked entry, as every later reopen loads it; a stored driver the
    // menu does not list (past its 30) by its name.
    const AsioOpenOutcome opened = host.currentDriverIndex >= 0 ? openAsioConnectionAt(host, host.currentDriverIndex)
                                                                : openAsioConnection(host, host.lastDriverName);
    // A stored pair the driver does not list now plays on the first pair, as
    // after a reopen, and is told once the host runs.
    const bool storedPairGone = rebuildOutputsAfterOpen(host, opened);
    host.announceRateChange = true;
    initMidiInput(host);
    buildRecordMenu(host);
    if (!openPlugin(host))
        return false;
    SetTimer(host.mainWindow, kShowTimerId, kShowTimerPeriodMs, nullptr);
    watchModalLoopsForQuit();
    SetFocus(host.mainWindow);
    setPluginTitle(host);
    settlePluginLostAtStartUp(host);
    host.pluginReady = true;
    host.processingEnabled = true;
    if (storedPairGone)
        tellChosenOutputsUnlisted(host);
    return true;
}

}  // namespace

// Every quit ends here, whatever began it. A driver whose callback is stuck
// in the plug-in is left as it is: its stop and its release would wait for
// that thread, which may still write into the buffers if it ever returns;
// and the plug-in that thread is inside gets no more calls.
void shutDownHost(HostContext& host)
{
    if (host.shutDown)
        return;
    host.shutDown = true;
    beginQuit(host);
    host.driverAbandoned = host.controlPanelOpen || driverThreadStuck(host);
    if (!host.driverAbandoned) {
        closeAsioConnection(host);
        delete host.catalog;
        host.catalog = nullptr;
    }
    closeMidiPorts(host);
    // The same hand-off as every stop (a driver may still run a tap after its
    // stop returned), and a bounded wait for the writer thread; one stuck on a
    // disk that does not answer still owns the writer and the FIFO.
    const bool writerDone = finishRecordingForQuit(host);
    if (!host.driverAbandoned) {
        // The driver stopped, the editor still open: the close that follows
        // is the usual one. Not after a start-up that never got that far.
        if (host.pluginReady)
            saveInstrumentStateAtQuit(host);
        closePlugin(host);
        if (writerDone)
            releaseHostMemory(host);
    }
}

// Ended at once when the driver's thread or a take's writer thread is stuck:
// the driver library's detach code may wait for its thread, and the C
// run-time's own exit would flush every open stream first and wait for ever
// on the one the writer is stuck in; what reached the disk is a valid file
// already (the sizes the writer keeps). Checked under Wine: the process ends
// at once with exitCode while the writer sleeps inside its hung write, and
// the file keeps what reached it. A Windows machine must confirm it for a
// write that the system itself holds (a disk or share gone away): a driver
// that does not cancel the pending write can keep the ending process from
// going away.
void endRun(const HostContext& host, int exitCode)
{
    if (host.driverAbandoned || recordingWriterRuns(host.recordWriter))
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    endRunWithoutLostPlugin(host, exitCode);
}

int runHost(HostContext& host, HINSTANCE instance)
{
    if (!startHost(host, instance)) {
        shutDownHost(host);
        return 0;
    }
    runMessageLoop(host);
    shutDownHost(host);
    endRun(host, 0);
    return 0;
}
