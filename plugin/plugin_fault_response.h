// What the main thread does once the plug-in is out of play: no message
// reaches its code again, a running recording is finished, the user is told
// once, and the run ends without its library's own clean-up.
#pragma once

#include <windows.h>

struct HostContext;

// Main thread, right after a call that may have faulted: a plug-in out of
// play has its window procedures replaced by the default ones and its editor
// hidden, before any further message (the rest of a paint, the editor's own
// paint that follows) can reach them. Once.
void sealPluginWindows(HostContext& host);

// Message loop, before each message: seals the plug-in's windows the first
// time it finds the plug-in out of play. False for a message that would run
// the plug-in's code: a timer callback of its own that the guard did not
// wrap (under Windows its WM_TIMER carries the procedure; under Wine a
// handle, which never matches).
bool messageMayRun(HostContext& host, const MSG& message);

// Start-up, after the open sequence and the title step: a plug-in lost in
// them leaves the window at a plain size, with nothing in it.
void settlePluginLostAtStartUp(HostContext& host);

// Timer tick: the hang watchdog; then, once the plug-in is out of play, the
// one answer: windows sealed, MIDI no longer queued, the recording finished,
// the box.
void watchPlugin(HostContext& host);

// The end of a run, after shut-down: a run that lost its plug-in ends the
// process here, so the library's detach code (static destructors over a
// broken heap, waits for its stuck thread) never runs.
void endRunWithoutLostPlugin(const HostContext& host, int exitCode);
