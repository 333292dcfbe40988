// The recording's writer thread, one per recording: started by the record
// command once the file is open, joined by the stop. It alone writes the
// file while the recording runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "record/record_mode.h"

struct RecordingWriterThread {
    std::thread thread;                      // main thread: started and joined
    std::atomic<bool> stopRequested{false};  // main thread sets it once no block can enter any more
};
