#include "app/platform_seam.h"

PlatformSeam platform = {
    MessageBoxA, midiInGetNumDevs, midiInGetDevCapsA, midiInOpen,           midiInStart,
    midiInReset, midiInClose,      GetSaveFileNameA,  CommDlgExtendedError,
};
