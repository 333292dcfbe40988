// The "&Record WAV file" menu, the save dialog, the start and stop commands,
// and what the main thread does for a running recording on every timer tick.
#pragma once

#include "app/host_context.h"

// Menu-bar position 4: the popup with the two formats, or while recording the
// "&Stop Recording" item in its place.
void buildRecordMenu(HostContext& host);
void showStopRecordingItem(HostContext& host);
// True when a file was chosen; its full path is then in lastWavePath.
bool chooseWaveFile(HostContext& host);
// Commands 5000 (16-bit), 5001 (float) and 5002 (stop).
void handleRecordCommand(HostContext& host, int commandId);
// Finishes the running recording and puts the record popup back: the stop
// command's work, for every other stop of the main thread too.
void stopRecording(HostContext& host);
// Timer tick: keeps the file's sizes up to date, tells the user once of a
// failed write, and finishes a recording that reached the largest WAV size.
void serviceRecording(HostContext& host);
