// The one record of process-wide state. Field names are shared by every module.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/plugin_buffers.h"
#include "audio/asio_connection.h"
#include "audio/sample_type_report.h"
#include "interfaces/asio.h"
#include "interfaces/vst2.h"
#include "midi/midi_event_ring.h"
#include "record/wave_writer.h"

// Win32 handle types as <windows.h> declares them under STRICT, so this header
// stays free of it and the portable core can include it.
struct HWND__;
struct HMIDIIN__;
struct HINSTANCE__;
class AsioDriverCatalog;

constexpr int kSettingTextCapacity = 64;
constexpr int kMidiPortSlots = 32;

// Written by the main thread while the driver's thread reads it, so each half
// is atomic; a block may still see a new left with the old right.
struct OutputPair {
    std::atomic<std::int32_t> left{-1};
    std::atomic<std::int32_t> right{-1};
};

struct HostContext {
    AEffect* plugin = nullptr;
    HINSTANCE__* pluginLibrary = nullptr;  // "Lumbra.dll", loaded until shut-down
    float sampleRate = 48000.0f;
    std::int32_t sampleRateInt = 0;
    float samplesPerMs = 0.0f;
    OutputPair outputPair;
    std::int32_t currentDriverIndex = -1;
    char lastDriverName[kSettingTextCapacity] = {};
    char lastOutputText[kSettingTextCapacity] = {};
    std::atomic<bool> processingEnabled{false};
    bool asioRunning = false;
    std::atomic<bool> pluginReady{false};
    std::atomic<bool> clockAligned{false};
    bool windowShown = false;
    bool controlPanelOpen = false;
    bool announceRateChange = false;
    std::atomic<std::int32_t> recordMode{0};
    std::int32_t transpose = 0;
    std::uint32_t midiPortMask = 0;
    HMIDIIN__* midiInHandles[kMidiPortSlots] = {};
    std::atomic<std::int32_t> sampleCounter{0};  // advanced by the drain, read by the MIDI thread (relaxed)
    VstTimeInfo timeInfo = {};
    char lastWavePath[260] = {};
    HWND__* mainWindow = nullptr;
    AsioDriverCatalog* catalog = nullptr;
    IASIO* driver = nullptr;
    AsioConnection connection = {};
    MidiEventRing ring;
    PluginBuffers buffers;
    float* recordFloatBuffer = nullptr;        // 131072 floats
    std::int16_t* record16Buffer = nullptr;    // 65536 samples
    WaveWriter waveWriter;

    // Left by the driver's thread for the main thread: the first pair channel
    // of this connection whose sample type cannot be written.
    SampleTypeReport sampleTypeReport;
};

// The driver, MIDI and window callbacks carry no pointer of the host's, so
// they reach the process state through this binding. Tests bind their own.
HostContext& hostContext();
void bindHostContext(HostContext& context);
