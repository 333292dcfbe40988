// The "&Record WAV file" menu, the save dialog, the start and stop commands,
// what the main thread does for a take on every timer tick, and the words
// the boxes use for a take that a stop ended.
#pragma once

#include <cstddef>

struct HostContext;

// Menu-bar position 4: the popup with the two formats; while recording the
// "&Stop Recording" item in its place; while a stopped take is still being
// written, the greyed item "Writing take...".
void buildRecordMenu(HostContext& host);
void showStopRecordingItem(HostContext& host);
// True when a file was chosen; its full path is then in lastWavePath.
bool chooseWaveFile(HostContext& host);
// Commands 5000 (16-bit), 5001 (float) and 5002 (stop). A start while the
// last take is still being written waits 500 ms at most for it, and does
// nothing if it is still being written then (its item is greyed).
void handleRecordCommand(HostContext& host, int commandId);
// Main thread: ends a running take, whatever ends it (the stop command, the
// size limit, a disk that fell behind, a fault, a rate change, the driver's
// stop), without waiting for the disk: no block enters after it returns, the
// writer thread writes the rest, finishes the file (its path stays in
// lastWavePath) and closes it, and the menu says "Writing take..." until the
// timer has collected the thread; then it offers "&Record WAV file" again.
// False, with nothing changed, when no recording runs.
bool stopRecording(HostContext& host);
// Timer tick: collects a stopped take's writer thread once it is done and
// gives the menu back; says once when the disk has not answered for 5 s;
// tells the user once of a failed write, and finishes a recording that
// reached the largest WAV size or that the disk could not keep up with.
void serviceRecording(HostContext& host);

// For the box that says why a take ended, once stopRecording has handed it
// over and the sound is back on: where the take is, as sentences naming its
// file. It waits at most 500 ms for the writer, so that a disk that answers
// has finished the take and the text says it is saved; otherwise the text
// says it is still being written, or, once the disk has not answered for
// 5 s, that (and the timer then does not say it again). True when saved.
bool describeStoppedTake(HostContext& host, char* text, std::size_t size);
// For a box after a take was stopped: the paragraph that says where it is
// (saved, or still being written: describeStoppedTake); empty when none was.
constexpr std::size_t kTakeParagraphBytes = 900;
void describeFinishedTake(HostContext& host, bool takeFinished, char (&text)[kTakeParagraphBytes]);

// Quit: ends a take and waits at most 10 s for its writer thread to finish
// the file. False when the disk still has not answered: the thread then
// still writes into the writer and the FIFO, so nothing may free them, and
// the run must end through endRun, which terminates the process then.
bool finishRecordingForQuit(HostContext& host);
