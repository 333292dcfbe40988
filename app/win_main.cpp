#include <windows.h>

#include "app/host_context.h"
#include "app/startup.h"

// The process's entry carries no pointer of ours: the host is the bound one.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return runHost(hostContext(), instance); }
