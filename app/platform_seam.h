// The few platform calls that cannot be had under test (MIDI input devices,
// the save dialog, a message box a unit test must read, start-up's memory that
// a test must be able to refuse, a recording's file that a test makes as slow
// as a stalling disk): called through this table, which holds the real
// functions unless a test replaces them.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <commdlg.h>

#include "app/plugin_buffers.h"
#include "record/wave_output.h"

struct PlatformSeam {
    int(WINAPI* messageBox)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
    UINT(WINAPI* midiInGetNumDevs)();
    MMRESULT(WINAPI* midiInGetDevCaps)(UINT_PTR device, LPMIDIINCAPSA caps, UINT size);
    MMRESULT(WINAPI* midiInOpen)(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT(WINAPI* midiInStart)(HMIDIIN handle);
    MMRESULT(WINAPI* midiInReset)(HMIDIIN handle);
    MMRESULT(WINAPI* midiInClose)(HMIDIIN handle);
    BOOL(WINAPI* getSaveFileName)(LPOPENFILENAMEA dialog);
    DWORD(WINAPI* commDlgExtendedError)();
    ZeroedAllocator zeroedAllocate;
    WaveFileOpener openWaveFile;
};

extern PlatformSeam platform;
