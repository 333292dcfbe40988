// The "&ASIO" and "&Outputs" menus, their commands and the sample-rate keys.
#pragma once

#include "app/host_context.h"
#include "audio/asio_connection.h"

void buildAsioMenu(HostContext& host);
void buildOutputsMenu(HostContext& host);
// Start-up only: no sound from the stored driver greys "&Outputs" until a
// rebuild brings it back enabled.
void greyOutputsMenuWhenSilent(HostContext& host, const AsioOpenOutcome& opened);
// F3 and F4, Shift as physically held: 44100, 48000, 88200, 96000 Hz.
void switchSampleRate(HostContext& host, unsigned virtualKey);
// The k-th listed output carries plug-in output 0, the next channel output 1.
void selectOutputPair(HostContext& host, int k);
// Catalog entry i becomes the driver, whether or not it opens.
void selectDriver(HostContext& host, int i);
void openDriverControlPanel(HostContext& host);
