// A test build of the host that saves the instrument's changed state every
// second instead of every minute, so that a test of the autosave needs no
// minute of waiting. Everything else is the product.
#include <windows.h>

#include "app/host_context.h"
#include "app/startup.h"

constexpr std::uint32_t kQuickAutosaveIntervalMs = 1000;

// The process's entry carries no pointer of ours: the host is the bound one.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    hostContext().instrumentState.autosaveIntervalMs = kQuickAutosaveIntervalMs;
    return runHost(hostContext(), instance);
}
