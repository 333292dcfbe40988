// Start-up and shut-down of the host, in their fixed order.
#pragma once

#include <windows.h>

// Starts the host, runs the message loop, shuts down; the process exit code.
int runHost(HINSTANCE instance);
