// A test build of the host whose recordings go to a disk that stalls for
// 200 ms on every 16th write (of 8192 bytes: a stall about every 0.34 s of a
// float recording at 48000 Hz), through the platform seam. Everything else is
// the product.
#include <windows.h>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "app/startup.h"
#include "stalling_disk/stalling_wave_file.h"

// The process's entry carries no pointer of ours: the host is the bound one.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    stallingDisk.stallEvery = 16;
    stallingDisk.stall = std::chrono::milliseconds(200);
    platform.openWaveFile = openStallingWaveFile;
    return runHost(hostContext(), instance);
}
