// The recorded blocks on their way from the tap (driver's thread, the one
// producer) to the recording's writer thread (the one consumer): fixed
// storage allocated once at start-up, no lock, no wait, no system call on
// either side. A slow disk then only fills it; the live sound never waits.
#pragma once

#include <atomic>
#include <cstdint>

// At least 4 s of stereo float at the largest rate the rate keys ask for
// (96000 Hz, Shift+F4): 4 MiB, 5.4 s of float at 96000 Hz, 10.9 s at 48000,
// twice that for 16-bit. A power of two, so the counts wrap cleanly.
constexpr std::uint32_t kLargestAskedRate = 96000;
constexpr std::uint32_t kRecordingFifoBytes = 4u << 20;
static_assert(kRecordingFifoBytes >= 4 * kLargestAskedRate * 2 * sizeof(float));
static_assert((kRecordingFifoBytes & (kRecordingFifoBytes - 1)) == 0);

struct RecordingFifo {
    unsigned char* bytes = nullptr;  // capacity bytes, set once at start-up
    std::uint32_t capacity = 0;      // a power of two, a multiple of the 8-byte float frame
    // Free-running byte counts; a byte lies at count % capacity. Each is
    // stored by one side only and published after the bytes it counts.
    std::atomic<std::uint32_t> written{0};  // the producer's
    std::atomic<std::uint32_t> taken{0};    // the consumer's
    // Set by the producer when a block did not fit; every later block is
    // refused too, so what did enter stays one gapless take.
    std::atomic<bool> overflowed{false};
};

// Main thread, while neither side runs: empty, as at the start of a recording.
void resetRecordingFifo(RecordingFifo& fifo);

// Producer: appends count bytes whole, or nothing when they do not fit (or an
// earlier block did not); false then.
bool pushRecordingBytes(RecordingFifo& fifo, const void* bytes, std::uint32_t count);

// Consumer: the oldest waiting bytes that lie in one piece (all of them, or
// those up to the end of the storage); count 0 when none wait. They stay
// until released.
struct RecordingBytes {
    const unsigned char* bytes;
    std::uint32_t count;
};
RecordingBytes peekRecordingBytes(const RecordingFifo& fifo);
void releaseRecordingBytes(RecordingFifo& fifo, std::uint32_t count);
