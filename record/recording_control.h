// Recording control, the part that needs no window: the tap on the driver's
// thread, the writer thread that takes its blocks to the file and finishes
// it, the one hand-off that ends a recording, and the collection of the
// thread once it is done.
//
// The tap only interleaves a block and copies it into the recording FIFO;
// every file call (sample data, the crash-safe size updates, the final sizes
// and the close) happens on the writer thread, which polls the FIFO, so the
// driver's thread never waits for a disk and never makes a system call, and
// the main thread waits for it only where it gives itself a bound. Checked
// under Wine: std::thread (the posix thread model's winpthreads) and the
// stdio writes from that thread; a Windows machine must confirm that a
// stalled file write there stalls only the writer thread, as it does under
// Wine.
#pragma once

#include <cstdint>
#include <optional>

#include "record/record_mode.h"
#include "record/recording_writer_thread.h"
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
// off, when no thread could be had or the last take's thread has not been
// collected yet.
bool beginRecordingWrites(HostContext& host, RecordMode mode);

// Main thread: the one way a take's recording ends, whatever ends it; it
// never waits for the disk. Clears recordMode and waits until no tap is inside
// the hand-off (at most one tap's copy), so no more blocks enter; then tells
// the writer thread, which writes everything that did enter, finishes the
// file with its final sizes and closes it by itself. Harmless when no take
// runs.
void stopRecordingWrites(HostContext& host);

// Main thread: the writer thread has finished the take: joins it (at once)
// and gives the close's outcome. Nothing while it still writes. With no
// thread, closes a writer left open (a start that got no thread) and gives
// that outcome.
std::optional<WaveResult> collectRecordingWriter(HostContext& host);
// The same after waiting at most timeoutMs for the writer thread to finish.
std::optional<WaveResult> waitForRecordingWriter(HostContext& host, std::uint32_t timeoutMs);
// stopRecordingWrites, then waitForRecordingWriter.
std::optional<WaveResult> endRecordingWrites(HostContext& host, std::uint32_t timeoutMs);

// Main thread: a take's writer thread runs that has not been collected: a
// take is recorded, or its last blocks are still being written.
bool recordingWriterRuns(const RecordingWriterThread& writer);
// How long the writer thread has been inside one call of its output (a
// write, a size update, the close): a disk that does not answer. 0 between
// calls.
std::uint32_t recordingWriterStuckMs(const RecordingWriterThread& writer);

// Main thread: a block found the FIFO full, because the disk fell behind.
bool recordingFellBehind(const HostContext& host);

// The rate the file gets: that of the driver connection, or the asked rate
// while no connection has set one.
std::int32_t recordingSampleRate(const HostContext& host);
