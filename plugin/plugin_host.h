// Loading, opening and closing the instrument, the host callback it calls,
// and the window's editor, program and preset-command handlers.
#pragma once

#include <optional>

#include "interfaces/vst2.h"

struct HostContext;

// Loads "Lumbra.dll" from the executable's own folder, opens the plug-in,
// opens its editor in the main window (or, when it has none, the host's
// parameter panel) and sizes the window to it.
bool openPlugin(HostContext& host);

// True on the main thread. A plug-in may ask from inside its processing, on
// the driver's thread, which must do no window work. The thread id is read
// from the thread's own block, no call into the window manager; the main
// thread's was kept when it made the window (0 before, which no thread has).
bool onMainThread(const HostContext& host);

// The opening's last step: the editor in the main window, sized to it; or,
// when the plug-in has no editor to show, the parameter panel.
void openEditorOrParameterPanel(HostContext& host);
// Asks the product string and gives the window its caption.
void setPluginTitle(HostContext& host);
void closePlugin(HostContext& host);

VstIntPtr VST_CALL hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt);

// After the opening sequence: plug-ins take a new rate or block size when they
// are resumed, so each change comes between a suspend and a resume. The rate
// is sampleRate; no block size leaves the block size alone. Callers keep
// processingEnabled false meanwhile.
void changePluginStreamSettings(HostContext& host, std::optional<VstIntPtr> blockSize);

void idleEditor(HostContext& host);
// Main thread, at every timer tick: the size and idle requests the plug-in
// made off the main thread.
void carryOutPendingEditorRequests(HostContext& host);
// F1 and F2: close and open the editor, or hide and show the parameter panel.
void closeEditor(HostContext& host);
void openEditor(HostContext& host);
void stepProgramDown(HostContext& host);
void stepProgramUp(HostContext& host);
void forwardPresetCommand(HostContext& host, int commandId);

// Pixels the window frame adds around the editor, from the system metrics.
struct WindowFrame {
    int width;
    int height;
};
WindowFrame editorFrame();
