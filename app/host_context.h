// The one record of process-wide state. Field names are shared by every module.
//
// Three threads meet here: the main thread (start-up, the window, every
// command, shut-down), the ASIO driver's thread (the buffer switch, between
// ASIOStart and ASIOStop) and the MIDI-in threads (the MIDI-in callback of
// every open port). Each field says who writes it, on which thread, and who
// reads it off the main thread. A field shared across threads is atomic, or is
// written only while the thread that reads it cannot run.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/instrument_state_record.h"
#include "app/plugin_buffers.h"
#include "app/reopen_budget.h"
#include "audio/asio_connection_record.h"
#include "audio/leaving_channels.h"
#include "audio/sample_type_report.h"
#include "interfaces/asio.h"
#include "interfaces/vst2.h"
#include "midi/block_events.h"
#include "midi/keyboard_event_queue.h"
#include "midi/midi_event_ring.h"
#include "midi/midi_ports.h"
#include "midi/paused_endings.h"
#include "midi/stream_stall.h"
#include "plugin/parameter_panel_record.h"
#include "plugin/plugin_guard.h"
#include "record/record_mode.h"
#include "record/recording_fifo.h"
#include "record/recording_writer_thread.h"
#include "record/wave_writer.h"

// Win32 handle types as <windows.h> declares them under STRICT, so this header
// stays free of it and the portable core can include it.
struct HWND__;
struct HMIDIIN__;
struct HINSTANCE__;
class AsioDriverCatalog;

constexpr int kSettingTextCapacity = 64;
constexpr int kNoteKeyCount = 37;  // the computer keyboard's note keys

// Written by the main thread while the driver's thread reads it, so each half
// is atomic; a block may still see a new left with the old right.
struct OutputPair {
    std::atomic<std::int32_t> left{-1};
    std::atomic<std::int32_t> right{-1};
};

// An editor size a plug-in asked for off the main thread, carried out by the
// main thread's next timer tick. Both halves travel in one word.
struct alignas(8) EditorSizeRequest {
    std::int32_t width;  // window size in pixels, frame included
    std::int32_t height;
};
static_assert(std::atomic<EditorSizeRequest>::is_always_lock_free);
constexpr EditorSizeRequest kNoEditorSizeRequest = {-1, -1};

// The main thread's watch for a stream that stopped calling back (the
// timer's stream watchdog).
struct StreamWatch {
    std::uint32_t switchesSeen = 0;      // the driver's buffer switch count at its last change
    std::uint32_t unchangedSinceMs = 0;  // tick count of that change
    bool watching = false;               // a watched stream was seen at the last tick
    bool stopTold = false;               // the box was shown for this stop
};

// Device commands that came while a reconfiguration was inside a modal
// loop, carried out once it is over (the latest of each kind).
struct DeferredDeviceCommands {
    int driverIndex = -1;  // a driver pick's catalog entry
    int sampleRate = 0;    // a rate key's rate, Shift as it was held
    bool controlPanel = false;
};

// The output pair the player chose: the stored pair at start-up, an output
// pick, the first pair after a driver pick. A reopen whose driver does not
// list it plays on the first pair and keeps the choice, so that it comes back
// when the driver lists it again (driver_boxes.h).
struct OutputChoice {
    std::int32_t left = 0;  // its position in "&Outputs"
    char name[32] = {};     // its item's text when last listed; empty while it never was
    bool unlisted = false;  // the host plays on the first pair instead, and has said so
};

struct HostContext {
    // --- the plug-in: set once by start-up on the main thread, before
    // pluginReady and processingEnabled let the other threads call it.
    AEffect* plugin = nullptr;
    HINSTANCE__* pluginLibrary = nullptr;  // "Lumbra.dll", loaded until shut-down
    VstTimeInfo timeInfo = {};             // set once before the entry point runs; read by the plug-in on any thread
    // Whether the plug-in is still in play, and its first fault; every call
    // into it goes through this guard (plugin_guard.h says who writes what).
    PluginGuard pluginGuard;
    // Its saved state: the restore, the saves and the quarantine (main thread).
    InstrumentStateRecord instrumentState;

    // --- requests the plug-in makes from the driver's thread, stored for the
    // main thread (the plug-in's host callback writes, the timer takes them).
    std::atomic<EditorSizeRequest> pendingEditorSize{kNoEditorSizeRequest};
    std::atomic<bool> pendingEditorIdle{false};

    // --- the stream's rate. Main thread: start-up (from the settings), the
    // sample-rate keys and the connection's negotiation write sampleRate; the
    // connection writes sampleRateInt.
    float sampleRate = 48000.0f;
    std::int32_t sampleRateInt = 0;  // as of the last connection that got its rate set
    // Written by the connection (main thread) before ASIOStart and after
    // ASIOStop; read by the MIDI-in callback.
    std::atomic<StreamTiming> streamTiming{StreamTiming{0, 0.0f}};

    // --- the output pair: start-up and output picks (main thread) write, the
    // driver's thread reads once per block.
    OutputPair outputPair;

    // --- the audio device menus, main thread only.
    std::int32_t currentDriverIndex = -1;  // written by the "&ASIO" menu and driver picks
    bool controlPanelOpen = false;         // true only while the driver's control panel call runs
    // True while a driver pick, the control panel, a rate key or a driver's
    // request takes the connection down and up; device commands that a modal
    // loop inside dispatches meanwhile wait in deferredDevice for its end.
    bool reconfiguringAudio = false;
    DeferredDeviceCommands deferredDevice;
    // The quit has begun (host_quit.h): nothing opens the driver again.
    bool quitting = false;
    bool shutDown = false;  // the orderly shut-down ran
    // Left as it was at the quit: its thread is stuck in the plug-in.
    bool driverAbandoned = false;
    bool driverStuckTold = false;     // the box for a refused reconfiguration was shown
    bool announceRateChange = false;  // start-up and the rate keys set it, the connection clears it
    StreamWatch streamWatch;          // the timer's watch for a stream that stopped
    // Start-up, output and driver picks and every rebuild of "&Outputs" write it.
    OutputChoice outputChoice;
    // The timer's driver requests and the driver, panel and rate commands write it.
    ReopenBudget driverReopens;

    // --- start-up's reading of the settings, set once.
    char lastDriverName[kSettingTextCapacity] = {};
    char lastOutputText[kSettingTextCapacity] = {};

    // --- thread hand-offs. Main thread writes processingEnabled (start-up,
    // quit, every reconfiguration of the connection) and pluginReady (once, at
    // start-up); the driver's thread and the MIDI-in threads read them.
    std::atomic<bool> processingEnabled{false};
    std::atomic<bool> pluginReady{false};
    // Advanced by the drain on the driver's thread, read by the MIDI-in threads.
    std::atomic<std::int32_t> sampleCounter{0};

    // --- the window, main thread only.
    HWND__* mainWindow = nullptr;  // set once by createMainWindow
    // The thread that created mainWindow, set with it: the host callback
    // tells the main thread from the driver's by it, with no window call.
    std::uint32_t mainThreadId = 0;
    bool windowShown = false;       // the first timer tick sets it
    ParameterPanel parameterPanel;  // opened by the plug-in's opening when it has no editor

    // --- MIDI in, main thread only: the computer keyboard's transposition,
    // and the "&MIDI" menu's ports (start-up reads them from the settings;
    // the menu, device changes and shut-down open and close them).
    std::int32_t transpose = 0;
    // Bit i set while note key i has sent its note on and its key-up has not
    // come; heldKeyNotes[i] is the note that press sent.
    std::uint64_t heldNoteKeys = 0;
    std::uint8_t heldKeyNotes[kNoteKeyCount] = {};
    MidiPorts midiPorts;

    // --- recording. The recording commands (main thread) open the writer,
    // start the writer thread, then set recordMode; the stop clears recordMode
    // and hands the take to the writer thread, which writes the rest, finishes
    // and closes the file by itself; the main thread collects the thread once
    // it is done (the timer, a take's box, the quit). The driver's thread
    // reads recordMode and hands its blocks, through the two interleave
    // buffers, to the FIFO, which start-up allocates once.
    std::atomic<RecordMode> recordMode{RecordMode::off};
    // Set by the driver's thread for the length of each recording tap; the
    // main thread's stop waits while it is set before it hands the take over.
    std::atomic<bool> recordTapRunning{false};
    // From a take's start until its thread is collected (also while a stopped
    // take is still being written), the writer thread owns waveWriter and the
    // FIFO's consumer side: nothing else touches them, no new take opens the
    // writer or resets the FIFO, and shut-down frees neither while the thread
    // lives (a quit that gives up on a stuck thread ends the process instead).
    RecordingFifo recordFifo;            // the tap produces, the writer thread consumes
    RecordingWriterThread recordWriter;  // started and collected by the main thread
    // Main thread only, cleared at every start: the failed-write box, and the
    // box (or a take's box) that the disk is not answering, were shown for
    // this take.
    bool recordFailureTold = false;
    bool recordDiskSilenceTold = false;
    // The save dialog's last choice, main thread; it names the take until the
    // next start, which cannot come before the take's thread is collected.
    char lastWavePath[260] = {};
    float* recordFloatBuffer = nullptr;      // 131072 floats
    std::int16_t* record16Buffer = nullptr;  // 65536 samples
    WaveWriter waveWriter;  // opened by the main thread, then the writer thread's (above)

    // --- the audio device. The catalog is created once at start-up and
    // deleted at shut-down; it lists the drivers and holds their objects.
    // connection holds the loaded driver and how far it got; it is written
    // by its open and close on the main thread, while the driver is stopped;
    // the driver's thread reads it while it runs.
    AsioDriverCatalog* catalog = nullptr;
    AsioConnection connection = {};
    DriverSignals driverSignals;  // the driver's callbacks write, the main thread's timer takes

    // --- memory the real-time paths use, allocated once at start-up.
    MidiEventRing ring;  // MIDI-in threads produce, the driver's thread drains
    // The computer keyboard's messages while a stream runs: the main thread
    // pushes, the driver's thread takes them into its blocks; the main thread
    // takes what is left once no stream runs.
    KeyboardEventQueue keyboardQueue;
    BlockEvents blockEvents = {};     // driver's thread only: a block's keyboard and ring events together
    PausedEndings pausedEndings;      // driver's thread only: what ends a sound, kept while the plug-in did not run
    StreamStall streamStall;          // a started stream that stopped calling back (stream_stall.h says who writes)
    LeavingChannels leavingChannels;  // driver's thread only; the connection's open clears it
    PluginBuffers buffers;            // the plug-in writes them in processReplacing

    // Left by the driver's thread for the main thread: the first pair channel
    // of this connection whose sample type cannot be written.
    SampleTypeReport sampleTypeReport;
};

// A driver's stream is started and may run the plug-in: only then is the
// plug-in's processing on another thread than the main one.
bool streamRunning(const HostContext& host);

// The driver, MIDI and window callbacks carry no pointer of the host's, so
// they reach the process state through this binding. Tests bind their own.
HostContext& hostContext();
void bindHostContext(HostContext& context);
