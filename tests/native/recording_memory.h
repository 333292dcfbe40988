// The memory start-up gives a recording (the two interleave buffers and the
// FIFO), for tests that record without running start-up; a test may lower the
// FIFO's capacity to fill it quickly. A take still running at the end is
// ended first, so its writer thread is not left with the freed FIFO.
#pragma once

#include <cstdint>

#include "app/host_context.h"
#include "app/host_memory.h"
#include "record/recording_control.h"

// How long a test gives the writer thread to finish a take on a disk that
// answers: far beyond what it needs on a loaded machine.
constexpr std::uint32_t kTestWriterWaitMs = 15000;

struct RecordingMemory {
    explicit RecordingMemory(HostContext& host) : host(host) { allocated = allocateRecordBuffers(host); }
    ~RecordingMemory()
    {
        endRecordingWrites(host, kTestWriterWaitMs);
        releaseRecordBuffers(host);
    }
    RecordingMemory(const RecordingMemory&) = delete;
    RecordingMemory& operator=(const RecordingMemory&) = delete;

    HostContext& host;
    bool allocated = false;
};
