/*
 * Carries bytes from one producer thread to one consumer thread through a ring, using two running
 * counters that become storage offsets only when a byte is addressed. A push copies first and then
 * publishes written; a peek loads written before it hands out a pointer, and a release returns the
 * space through taken. An overflow stays set until the next reset.
 */
#include "record/recording_fifo.h"

#include <algorithm>
#include <cstring>

void resetRecordingFifo(RecordingFifo& fifo)
{
    fifo.written.store(0, std::memory_order_relaxed);
    fifo.taken.store(0, std::memory_order_relaxed);
    fifo.overflowed.store(false, std::memory_order_relaxed);
}

bool pushRecordingBytes(RecordingFifo& fifo, const void* bytes, std::uint32_t count)
{
    if (fifo.overflowed.load(std::memory_order_relaxed))
        return false;
    if (count == 0)
        return true;
    // Unsigned subtraction stays right after a counter wraps: written 4 and taken 4294967292 give
    // 8 waiting bytes.
    const std::uint32_t written = fifo.written.load(std::memory_order_relaxed);
    // Acquire: the consumer has finished reading the bytes it released.
    const std::uint32_t waiting = written - fifo.taken.load(std::memory_order_acquire);
    if (count > fifo.capacity - waiting) {
        fifo.overflowed.store(true, std::memory_order_release);
        return false;
    }
    // With capacity 16, written 14 and count 4, start is 14 and first is 2: two bytes go to the
    // end, two to the front.
    const std::uint32_t start = written & (fifo.capacity - 1);
    const std::uint32_t first = std::min(count, fifo.capacity - start);
    const auto* source = static_cast<const unsigned char*>(bytes);
    std::memcpy(fifo.bytes + start, source, first);
    std::memcpy(fifo.bytes, source + first, count - first);
    fifo.written.store(written + count, std::memory_order_release);
    return true;
}

RecordingBytes peekRecordingBytes(const RecordingFifo& fifo)
{
    const std::uint32_t taken = fifo.taken.load(std::memory_order_relaxed);
    const std::uint32_t waiting = fifo.written.load(std::memory_order_acquire) - taken;
    const std::uint32_t start = taken & (fifo.capacity - 1);
    return {fifo.bytes + start, std::min(waiting, fifo.capacity - start)};
}

void releaseRecordingBytes(RecordingFifo& fifo, std::uint32_t count)
{
    fifo.taken.store(fifo.taken.load(std::memory_order_relaxed) + count, std::memory_order_release);
}
