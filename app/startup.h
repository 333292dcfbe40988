// Start-up and shut-down of the host, in their fixed order.
#pragma once

#include <windows.h>

struct HostContext;

// Starts the host, runs the message loop, shuts down; the process exit code.
// The callbacks reach the same host through the binding, so it is the bound one.
int runHost(HostContext& host, HINSTANCE instance);
