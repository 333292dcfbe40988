// The main window: its class, the "&File" menu, the message loop and the
// window procedure.
#pragma once

#include <windows.h>

struct HostContext;

constexpr char kMainWindowClass[] = "MainWClass";
constexpr UINT_PTR kShowTimerId = 1;
constexpr UINT kShowTimerPeriodMs = 20;

// The main window, hidden; the calling thread becomes the host's main thread.
bool createMainWindow(HostContext& host, HINSTANCE instance);
void attachMenuBar(HostContext& host);
// Runs until the quit message, or until the quit has begun: the quit
// message's wParam, or 0.
WPARAM runMessageLoop(HostContext& host);
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
