// A WAV file has one rate: a take whose stream comes back at another rate
// after a reconfiguration is finished there, and the user is told so.
#pragma once

#include <cstdint>

struct HostContext;

// Main thread, after the reopen and before processingEnabled is set again, so
// that no block at the new rate reaches the file. takeRate is the rate the
// stream had before (recordingSampleRate then). True when a take was finished.
bool finishTakeAtOtherRate(HostContext& host, std::int32_t takeRate);
// The box that says why the take ended and where it is ("Recording
// Finished" once it is saved, "Recording Stopped" while it is still being
// written); once processing is back on, so the instrument plays while it
// stands and while the box waits its moment for the writer.
void tellTakeFinishedAtOtherRate(HostContext& host, std::int32_t takeRate);
