// Telling the user once per connection that a pair channel has a sample type
// the host cannot write. The driver's thread only leaves a note; the main
// thread shows it, so the stream never waits for a message box.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "interfaces/asio.h"

struct HostContext;

constexpr const char* kSampleTypeReportCaption = "Unsupported streaming model---";

struct SampleTypeReport {
    static constexpr std::int32_t kArmed = -1;  // nothing noted yet in this connection
    static constexpr std::int32_t kTold = -2;   // the user was told; quiet until rearmed
    // kArmed, kTold, or the index into connection.channelInfos of the first
    // channel found unwritable.
    std::atomic<std::int32_t> noted{kArmed};
};

// The thirteen defined ASIO types that are not converted; other codes are not
// ASIO types at all and are not reported.
bool isReportedSampleType(ASIOSampleType type);
const char* sampleTypeName(ASIOSampleType type);

// Driver's thread: keeps the first channel of the connection, drops the rest.
void noteUnsupportedSampleType(SampleTypeReport& report, std::int32_t bufferIndex);
// Main thread: when a channel was noted and not yet told, writes the message
// into `text` and marks it told.
bool takeSampleTypeReport(HostContext& host, char* text, std::size_t capacity);
// The connection calls this at every open, so each connection tells once.
void rearmSampleTypeReport(HostContext& host);
