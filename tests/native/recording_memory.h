// The memory start-up gives a recording (the two interleave buffers and the
// FIFO), for tests that record without running start-up; a test may lower the
// FIFO's capacity to fill it quickly.
#pragma once

#include "app/host_context.h"
#include "app/host_memory.h"

struct RecordingMemory {
    explicit RecordingMemory(HostContext& host) : host(host) { allocated = allocateRecordBuffers(host); }
    ~RecordingMemory() { releaseRecordBuffers(host); }
    RecordingMemory(const RecordingMemory&) = delete;
    RecordingMemory& operator=(const RecordingMemory&) = delete;

    HostContext& host;
    bool allocated = false;
};
