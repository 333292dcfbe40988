// A fixture instrument's long call, as an instrument busy for seconds makes
// it: with the thread's messages dispatched meanwhile (a progress bar), or
// not at all.
#pragma once

#include <windows.h>

inline void fixtureWorkFor(DWORD ms, bool pumping)
{
    const DWORD began = GetTickCount();
    while (GetTickCount() - began < ms) {
        MSG message;
        while (pumping && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // As a modal loop does: the quit is left for the loop it ends.
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(5);
    }
}
