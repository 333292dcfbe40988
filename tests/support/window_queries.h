// Looking at and driving the windows of another process, as a user's input
// would reach them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::string windowClassName(HWND window);
// The caption as the window manager holds it; readable across processes
// without a round trip through the other process.
std::string windowCaption(HWND window);
// The text a control holds right now (WM_GETTEXT, answered by the control's
// own process): an edit control's typed text is not its stored caption.
std::string controlText(HWND control);
RECT windowRect(HWND window);
SIZE clientSize(HWND window);

// Top-level windows of one class that belong to one process, hidden ones included.
std::vector<HWND> topLevelWindows(DWORD processId, const char* className);
// Direct children only, in z-order.
std::vector<HWND> childWindows(HWND parent);
// The first window of the class among all descendants, or null.
HWND findDescendant(HWND parent, const char* className);

// One key press as the keyboard driver would queue it, posted to window.
bool postKeyDown(HWND window, UINT virtualKey);
bool postKeyUp(HWND window, UINT virtualKey);
// Shift pressed or released on the keyboard, as GetAsyncKeyState reports it
// to every program (posted key messages leave it alone); returns once this
// process sees it and the other's main thread has had time to.
void holdShift(bool down);
// A menu command as the menu bar sends it.
bool postCommand(HWND window, WORD commandId);
