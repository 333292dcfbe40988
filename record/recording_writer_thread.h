// The recording's writer thread, one per take: started by the record command
// once the file is open. It alone writes the file from then on: the stop
// only hands it the end of the take, and the thread writes what is left,
// finishes the file with its final sizes and closes it by itself; the main
// thread collects it once it has. Until then the thread owns the writer and
// the FIFO's consumer side, so no new take and no shut-down may touch them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "record/wave_writer.h"

struct RecordingWriterThread {
    std::thread thread;                      // main thread: started, and joined once finished is set
    std::atomic<bool> stopRequested{false};  // main thread sets it once no block can enter any more
    // The writer thread's last stores: the outcome of the file's close, then
    // finished (release), after which it touches nothing of the host's.
    WaveResult result = WaveResult::ok;
    std::atomic<bool> finished{false};
    // Writer thread: the steady clock's count (nanoseconds) when the output
    // call it is in began, 0 between calls; the main thread reads it to tell
    // a disk that does not answer.
    std::atomic<std::int64_t> callSince{0};
};
