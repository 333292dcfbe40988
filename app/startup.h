// Start-up and shut-down of the host, in their fixed order.
#pragma once

#include <windows.h>

struct HostContext;

// Starts the host, runs the message loop, shuts down; the process exit code.
// The callbacks reach the same host through the binding, so it is the bound one.
int runHost(HostContext& host, HINSTANCE instance);
// The one orderly shut-down every quit ends in (host_quit.h): the take
// finished, MIDI ports closed, the driver stopped and released and the
// plug-in closed, unless the driver's thread is stuck in the plug-in; then
// both are left as they are. Once.
void shutDownHost(HostContext& host);
// After the shut-down: a run that left its driver or lost its plug-in ends
// the process here with exitCode, so no detach code of theirs runs; else it
// returns.
void endRun(const HostContext& host, int exitCode);
