// The instrument's windows and timer procedures, reached only through the
// guard. Not only the host's message loop dispatches to them: so do the modal
// loops of message boxes, menus, the save dialog and the driver's panel, which
// the host does not own. So the guard sits in the windows themselves: every
// window the main thread creates whose procedure lies in the instrument's
// module (or that the module creates as its own, as its dialogs) gets a host
// procedure that runs the original inside the guard; the module's imports of
// SetWindowLongPtr put a procedure it sets later below the host's, and those
// of SetTimer and KillTimer go to host functions that run its TIMERPROCs
// inside the guard. A fault there is answered as any other call's.
#pragma once

struct HostContext;

// Main thread, right after the instrument's library is loaded and before its
// entry point runs. Once.
void guardPluginWindows(HostContext& host);

// Whether an address lies in the instrument's module.
bool inPluginImage(const HostContext& host, const void* address);
