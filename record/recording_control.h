// Recording control, the part that needs no window: the tap on the driver's
// thread and the hand-off that ends a recording's writes.
#pragma once

#include <cstdint>

#include "app/host_context.h"

// Driver's thread, once per block in which the plug-in ran: outputs 0 and 1 as
// rendered, before any limiting. Reads recordMode once and, while it is 1 or
// 2, interleaves the block and appends it to the WAV file.
void recordTap(HostContext& host, const float* left, const float* right, std::int32_t frames);

// One sample of a 16-bit recording: times 30000 in single precision, rounded
// to nearest with ties to even, held to the 16-bit range; NaN records as 0.
std::int16_t recordedInt16(float sample);

// Main thread: clears recordMode, waits until no tap is inside the writer,
// then closes the file. The wait lasts at most one tap's write, and not at
// all when no buffer switch runs.
WaveResult endRecordingWrites(HostContext& host);

// The rate the file gets: that of the driver connection, or the asked rate
// while no connection has set one.
std::int32_t recordingSampleRate(const HostContext& host);
