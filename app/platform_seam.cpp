/*
 * Fills the call table with the real functions, matched to PlatformSeam's members by position.
 */
#include "app/platform_seam.h"

#include <cstdlib>

PlatformSeam platform = {
    MessageBoxA, midiInGetNumDevs, midiInGetDevCapsA,    midiInOpen,  midiInStart,  midiInReset,
    midiInClose, GetSaveFileNameA, CommDlgExtendedError, std::calloc, openWaveFile,
};
