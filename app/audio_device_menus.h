// The "&ASIO" and "&Outputs" menus, their commands and the sample-rate keys.
#pragma once

#include "app/host_context.h"

void buildAsioMenu(HostContext& host);
void buildOutputsMenu(HostContext& host);
// F3 and F4, Shift as physically held: 44100, 48000, 88200, 96000 Hz.
void switchSampleRate(HostContext& host, unsigned virtualKey);
// The k-th listed output carries plug-in output 0, the next channel output 1.
void selectOutputPair(HostContext& host, int k);
// Catalog entry i becomes the driver, whether or not it opens.
void selectDriver(HostContext& host, int i);
void openDriverControlPanel(HostContext& host);
