#include "app/startup.h"

#include <cstdlib>

#include "app/audio_device_menus.h"
#include "app/command_ids.h"
#include "app/main_window.h"
#include "app/settings_store.h"
#include "app/startup_rules.h"
#include "audio/asio_calls.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "midi/midi_event_ring.h"
#include "midi/midi_input_ports.h"
#include "plugin/plugin_host.h"
#include "record/recording_menu.h"

namespace {

constexpr std::size_t kRecordFloatSamples = 131072;
constexpr std::size_t kRecord16Samples = 65536;

void allocateRingSlots(HostContext& host)
{
    host.ring.slots = static_cast<VstMidiEvent*>(std::calloc(kMidiRingSlots, sizeof(VstMidiEvent)));
}

void allocateRecordBuffers(HostContext& host)
{
    host.recordFloatBuffer = static_cast<float*>(std::calloc(kRecordFloatSamples, sizeof(float)));
    host.record16Buffer = static_cast<std::int16_t*>(std::calloc(kRecord16Samples, sizeof(std::int16_t)));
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
    // Wraps instead of overflowing for an absurd stored number.
    host.outputPair.right = static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + 1u);
}

void greyOutputsMenuWhenSilent(HostContext& host)
{
    if (!host.asioRunning)
        EnableMenuItem(GetMenu(host.mainWindow), kMenuOutputs, MF_BYPOSITION | MF_GRAYED);
}

void releaseStartupMemory(HostContext& host)
{
    std::free(host.ring.slots);
    host.ring.slots = nullptr;
    freePluginBuffers(host.buffers);
    std::free(host.recordFloatBuffer);
    host.recordFloatBuffer = nullptr;
    std::free(host.record16Buffer);
    host.record16Buffer = nullptr;
}

// Returns true when the plug-in opened and the host is ready to run.
bool startHost(HostContext& host, HINSTANCE instance)
{
    createMainWindow(instance);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    host.catalog = new AsioDriverCatalog();
    allocateRingSlots(host);
    readStoredSampleRate(host);
    allocatePluginBuffers(host.buffers);
    allocateRecordBuffers(host);
    attachMenuBar(host);
    readStoredDriverAndOutputs(host);
    buildAsioMenu(host);
    openAsioConnection(host.lastDriverName);
    buildOutputsMenu(host);
    greyOutputsMenuWhenSilent(host);
    host.announceRateChange = true;
    SettingsStore::readDword(settingsKeyPath, "midiports", &host.midiPortMask);
    initMidiInput(host);
    buildRecordMenu(host);
    if (!openPlugin(host))
        return false;
    SetTimer(host.mainWindow, kShowTimerId, kShowTimerPeriodMs, nullptr);
    SetFocus(host.mainWindow);
    setPluginTitle(host);
    host.pluginReady = true;
    host.processingEnabled = true;
    return true;
}

void shutDownHost(HostContext& host, bool loopRan)
{
    if (!loopRan)
        ASIOStop();
    ASIODisposeBuffers();
    ASIOExit();
    delete host.catalog;
    host.catalog = nullptr;
    closeMidiPorts(host);
    if (host.recordMode != 0)
        host.waveWriter.close();
    closePlugin(host);
    releaseStartupMemory(host);
}

}  // namespace

int runHost(HINSTANCE instance)
{
    HostContext& host = hostContext();
    if (!startHost(host, instance)) {
        shutDownHost(host, false);
        return 0;
    }
    WPARAM exitCode = runMessageLoop(host);
    shutDownHost(host, true);
    return static_cast<int>(exitCode);
}
