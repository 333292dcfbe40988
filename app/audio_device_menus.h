// The "&ASIO" and "&Outputs" menus, their commands and the sample-rate keys.
#pragma once

#include "audio/asio_connection.h"

struct HostContext;

void buildAsioMenu(HostContext& host);
void buildOutputsMenu(HostContext& host);
// Start-up only: no sound from the stored driver greys "&Outputs" until a
// rebuild brings it back enabled.
void greyOutputsMenuWhenSilent(HostContext& host, const AsioOpenOutcome& opened);
// F3 and F4, Shift as physically held: 44100, 48000, 88200, 96000 Hz.
// Inside another reconfiguration the rate waits for its end; a key's
// auto-repeat there is dropped.
void switchSampleRate(HostContext& host, unsigned virtualKey, bool autoRepeat);
// The stream reopened at `rate`, which is stored as "SampleRate".
void switchToSampleRate(HostContext& host, int rate);
// The k-th listed output carries plug-in output 0, the next channel output 1.
void selectOutputPair(HostContext& host, int k);
// Catalog entry i becomes the driver, whether or not it opens.
void selectDriver(HostContext& host, int i);
void openDriverControlPanel(HostContext& host);
// A reconfiguration's end: the driver pick, rate key and control panel that
// came inside it, in that order; dropped once the quit has begun.
void carryOutDeferredDeviceCommands(HostContext& host);
// The driver asked for a reset or a new buffer size: it is opened afresh, as
// on the return from its control panel.
void reopenDriver(HostContext& host);
// The driver runs at another rate (its clock source changed it): the stream
// is opened again at that rate. "SampleRate" keeps the rate the user asked for.
void followDriverRate(HostContext& host, double rate);
