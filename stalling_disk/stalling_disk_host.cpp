// A test build of the host whose recordings go to a disk that stalls, through
// the platform seam. Everything else is the product.
//
// Without LUMBRA_DISK_HANG its disk stalls for 200 ms on every 16th write (of
// 8192 bytes: a stall about every 0.34 s of a float recording at 48000 Hz).
// LUMBRA_DISK_HANG = "<milliseconds> <trigger path>" makes a disk that answers
// at once until the trigger file appears, and then does not answer for that
// long: the next write hangs (the file is removed as it begins).
#include <windows.h>

#include <cstdio>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "app/startup.h"
#include "stalling_disk/stalling_wave_file.h"

namespace {

void configureStallingDisk()
{
    stallingDisk.stallEvery = 16;
    stallingDisk.stall = std::chrono::milliseconds(200);
    char plan[400];
    const DWORD length = GetEnvironmentVariableA("LUMBRA_DISK_HANG", plan, sizeof plan);
    int hangMs = 0;
    char trigger[MAX_PATH] = {};
    if (length == 0 || length >= sizeof plan || std::sscanf(plan, "%d %259[^\n]", &hangMs, trigger) != 2)
        return;
    stallingDisk.stallEvery = 0;
    stallingDisk.hang = std::chrono::milliseconds(hangMs);
    stallingDisk.hangTrigger = trigger;
}

}  // namespace

// The process's entry carries no pointer of ours: the host is the bound one.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    configureStallingDisk();
    platform.openWaveFile = openStallingWaveFile;
    return runHost(hostContext(), instance);
}
