// A recording's file behind the one stalling output of the process, for the
// platform seam's openWaveFile: what a test sets in stallingDisk holds for
// every recording that follows.
#pragma once

#include "stalling_disk/stalling_wave_output.h"

inline StallingWaveOutput stallingDisk;

inline WaveOutput openStallingWaveFile(WaveFile& file, const char* path)
{
    stallingDisk.inner = openWaveFile(file, path);
    if (!stallingDisk.inner.context)
        return {};
    stallingDisk.dataWrites = 0;
    return stallingDisk.output();
}
