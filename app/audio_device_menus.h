// The "&ASIO" and "&Outputs" menus, their commands and the sample-rate keys.
#pragma once

#include "audio/asio_connection.h"

struct HostContext;

void buildAsioMenu(HostContext& host);
// "&ASIO" as it opens (WM_INITMENUPOPUP): the catalog read again, so that
// drivers installed or removed meanwhile show; the open driver keeps its
// object, its mark and currentDriverIndex follow its entry.
// Checked under Wine: the menu opened from the keyboard (SC_KEYMENU) sends
// the message before the popup shows, and a driver registered by another
// process meanwhile is listed, in subkey order. A Windows machine must
// confirm it with a real installer, whose 32-bit drivers a 32-bit host finds
// under Wow6432Node. Measured under Wine: about 11 ms per driver with 605 COM
// classes registered (the catalog looks for each driver's class among all of
// them); a Windows machine with many more must confirm that the menu still
// opens without a noticeable pause.
void refreshAsioMenu(HostContext& host);
void buildOutputsMenu(HostContext& host);
// The channel name of the k-th output "&Outputs" lists (outputs with an empty
// name are not listed), or null when it lists fewer.
const char* listedOutputName(const AsioConnection& connection, int k);
// "&Outputs" built afresh from the driver's channels after an open, start-up's
// included (greyed when it failed). An open that succeeded plays on the
// chosen pair when the driver lists it, else on the first pair, keeping the
// choice: true when the chosen pair has just gone unlisted, which is told once.
bool rebuildOutputsAfterOpen(HostContext& host, const AsioOpenOutcome& opened);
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
