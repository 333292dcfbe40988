// Recording control, the part that needs no window: the tap on the driver's
// thread, the writer thread that takes its blocks to the file, and the one
// hand-off that ends a recording.
//
// The tap only interleaves a block and copies it into the recording FIFO;
// every file write (sample data, the crash-safe size updates) happens on the
// writer thread, which polls the FIFO, so the driver's thread never waits for
// a disk and never makes a system call. Checked under Wine: std::thread (the
// posix thread model's winpthreads) and the stdio writes from that thread; a
// Windows machine must confirm that a stalled file write there stalls only the
// writer thread, as it does under Wine.
#pragma once

#include <cstdint>

#include "record/record_mode.h"
#include "record/wave_writer.h"

struct HostContext;

// Driver's thread, once per block in which the plug-in ran: outputs 0 and 1 as
// rendered, before any limiting. Reads recordMode once and, while a recording
// runs, interleaves the block and hands it to the writer thread. A block that
// finds the FIFO full is dropped, and so is every later one.
void recordTap(HostContext& host, const float* left, const float* right, std::int32_t frames);

// One sample of a 16-bit recording: times 30000 in single precision, rounded
// to nearest with ties to even, held to the 16-bit range; NaN records as 0.
std::int16_t recordedInt16(float sample);

// Main thread, once the writer is open on the file: starts the writer thread,
// then sets recordMode to `mode`. False, with nothing started and recordMode
// off, when no thread could be had.
bool beginRecordingWrites(HostContext& host, RecordMode mode);

// Main thread: the one way a recording's writes end, whatever ends it. Clears
// recordMode and waits until no tap is inside the hand-off (at most one tap's
// copy), so no more blocks enter; lets the writer thread write everything that
// did enter and joins it; then finishes the file with its final sizes and
// closes it. Harmless when no recording runs.
WaveResult endRecordingWrites(HostContext& host);

// Main thread: a block found the FIFO full, because the disk fell behind.
bool recordingFellBehind(const HostContext& host);

// The rate the file gets: that of the driver connection, or the asked rate
// while no connection has set one.
std::int32_t recordingSampleRate(const HostContext& host);
