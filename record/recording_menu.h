// The "&Record WAV file" menu, the save dialog, the start and stop commands,
// and what the main thread does for a running recording on every timer tick.
#pragma once

struct HostContext;

// Menu-bar position 4: the popup with the two formats, or while recording the
// "&Stop Recording" item in its place.
void buildRecordMenu(HostContext& host);
void showStopRecordingItem(HostContext& host);
// True when a file was chosen; its full path is then in lastWavePath.
bool chooseWaveFile(HostContext& host);
// Commands 5000 (16-bit), 5001 (float) and 5002 (stop).
void handleRecordCommand(HostContext& host, int commandId);
// Main thread: ends a running take, whatever ends it (the stop command, the
// size limit, a disk that fell behind, a fault, a rate change): every block
// handed over so far is written, the file is finished with its sizes and
// closed (its path stays in lastWavePath), and the menu offers "&Record WAV
// file" again. False, with nothing changed, when no recording runs.
bool stopRecording(HostContext& host);
// Timer tick: tells the user once of a failed write, and finishes a recording
// that reached the largest WAV size or that the disk could not keep up with.
void serviceRecording(HostContext& host);
