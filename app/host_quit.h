// How the host quits, whoever asks and wherever it is asked: the close box
// and "E&xit", a WM_QUIT that reaches a nested modal loop (a box, the save
// dialog, a menu), and the end of the Windows session all end in the one
// orderly shut-down (startup.h) with exit code 0.
#pragma once

struct HostContext;

// Begins the quit at once, also from inside a box's or a menu's modal loop:
// processing off, the take stopped (shut-down waits for its file), the driver stopped (unless its thread
// is stuck in the plug-in, or its own control panel is on the stack), and
// the quit message posted, which ends the modal loops it reaches. From then
// on no reconfiguration, reopen request or timer opens the driver again, and
// the message loop ends. Once.
void beginQuit(HostContext& host);
// True once the quit has begun. A WM_QUIT that waits in the queue (a box's
// modal loop that ended on one posts it again) begins it here. Asked after
// every modal loop that a reconfiguration or a recording start goes on from.
bool quitHasBegun(HostContext& host);
// Start-up: a WM_QUIT that a menu's modal loop takes for itself (Wine's
// drops it) begins the quit and ends the menu.
void watchModalLoopsForQuit();
// WM_ENDSESSION with TRUE: the whole shut-down before it returns, then the
// process ends with 0, since Windows may end it at any moment after.
void endWithTheSession(HostContext& host);
