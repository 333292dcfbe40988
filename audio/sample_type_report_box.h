// The message box that tells the user of an unwritable sample type.
#pragma once

struct HostContext;

// Main thread, from the window's timer: the message box, with no owner.
void showSampleTypeReport(HostContext& host);
