// The message box that tells the user of an unwritable sample type.
#pragma once

#include "app/host_context.h"

// Main thread, from the window's timer: the message box, with no owner.
void showSampleTypeReport(HostContext& host);
