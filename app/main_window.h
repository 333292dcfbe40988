// The main window: its class, the "&File" menu, the message loop and the
// window procedure.
#pragma once

#include <windows.h>

#include "app/host_context.h"

constexpr char kMainWindowClass[] = "MainWClass";
constexpr UINT_PTR kShowTimerId = 1;
constexpr UINT kShowTimerPeriodMs = 20;

bool createMainWindow(HINSTANCE instance);
void attachMenuBar(HostContext& host);
// Runs until the quit message; returns its wParam.
WPARAM runMessageLoop(HostContext& host);
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT requestQuit(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
