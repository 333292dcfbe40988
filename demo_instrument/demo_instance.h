// One instance of the demo instrument: everything its AEffect stands for.
//
// Threads: the host's main thread (the one that called the entry point) makes
// most dispatcher calls and runs the editor; one thread at a time runs the
// processing (effProcessEvents and processReplacing), concurrently with it.
// They meet only through atomics and the two MIDI queues; no lock is taken.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "demo_instrument/editor_layout.h"
#include "demo_instrument/midi_queue.h"
#include "demo_instrument/programs.h"
#include "demo_instrument/synth.h"
#include "interfaces/vst2.h"

// Main thread only.
struct EditorState {
    HWND window = nullptr;
    HWND nameField = nullptr;  // class "Edit": renames the current program
    HWND parent = nullptr;     // the host's window; also owns the preset dialogs
    HFONT titleFont = nullptr;
    HFONT textFont = nullptr;
    // What the editor shows, so that it redraws only on a change.
    int shownProgram = -1;
    unsigned shownEditCount = 0;
    std::uint32_t shownNotes[4] = {};
    int mouseNote = -1;  // note played with the mouse, -1 for none
    bool settingNameField = false;
};

struct DemoInstance {
    AEffect effect = {};  // effect.object points back here
    AudioMasterCallback host = nullptr;
    DWORD mainThread = 0;
    bool holdsLog = false;
    ERect editorRect = {0, 0, kEditorHeight, kEditorWidth};

    ProgramBank bank;
    std::atomic<float> sampleRate{44100.0f};
    std::atomic<bool> resetRequested{false};       // resume: the next block starts from silence
    MidiQueue mainThreadMidi;                      // effProcessEvents on the main thread (computer keyboard, editor)
    MidiQueue otherThreadMidi;                     // effProcessEvents on any other thread (the driver's)
    std::atomic<std::uint32_t> heldNotes[4] = {};  // published by the processing thread for the editor
    // Processing calls (effProcessEvents, processReplacing) inside right now,
    // on the main thread and on any other; the test log reports an overlap.
    std::atomic<int> processingCallsInside[2] = {};

    EditorState editor;

    // Processing thread only.
    SynthState synth;
    MidiMessage blockMidi[2 * kMidiQueueCapacity];
    float scratch[kMaxBlockFrames];  // stands in for a missing output buffer
};

inline bool onMainThread(const DemoInstance& instance) { return GetCurrentThreadId() == instance.mainThread; }
