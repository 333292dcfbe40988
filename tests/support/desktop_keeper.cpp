// Keeps the Wine desktop of a test run alive: a process with a hidden window
// that waits until the run's wineserver ends it. Without it the desktop
// process goes whenever the last window closes, and the next test that opens
// a window starts it again with that test's output pipe inherited, so the
// test's runner waits for the desktop's idle exit, about 15 s, after every
// such test.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "LumbraDesktopKeeper";
    RegisterClassA(&windowClass);
    CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
