/*
 * Fills the host record's buffer pointers with zeroed blocks from an allocator the caller may
 * replace, and gives the blocks back with std::free. A replacement must therefore return memory
 * that free accepts.
 */
#include "app/host_memory.h"

#include <cstring>

#include "app/host_context.h"

bool allocateRingSlots(HostContext& host, ZeroedAllocator allocate)
{
    host.ring.slots = static_cast<VstMidiEvent*>(allocate(kMidiRingSlots, sizeof(VstMidiEvent)));
    return host.ring.slots != nullptr;
}

// Also undoes a half-finished allocation, since free ignores null. Nulling the pointers lets
// releaseHostMemory call this again later.
void releaseRecordBuffers(HostContext& host)
{
    std::free(host.recordFloatBuffer);
    host.recordFloatBuffer = nullptr;
    std::free(host.record16Buffer);
    host.record16Buffer = nullptr;
    std::free(host.recordFifo.bytes);
    host.recordFifo.bytes = nullptr;
    host.recordFifo.capacity = 0;
}

bool allocateRecordBuffers(HostContext& host, ZeroedAllocator allocate)
{
    host.recordFloatBuffer = static_cast<float*>(allocate(kRecordFloatSamples, sizeof(float)));
    host.record16Buffer = static_cast<std::int16_t*>(allocate(kRecord16Samples, sizeof(std::int16_t)));
    host.recordFifo.bytes = static_cast<unsigned char*>(allocate(kRecordingFifoBytes, 1));
    // All three blocks are requested before this test. If only the FIFO's fails, the 524288-byte
    // float buffer and the 131072-byte sample buffer are freed below and capacity ends at 0.
    if (host.recordFloatBuffer && host.record16Buffer && host.recordFifo.bytes) {
        // Zeroed memory may come as pages the system maps only at their first
        // touch; touched here, no such fault meets the driver's thread.
        std::memset(host.recordFloatBuffer, 0, kRecordFloatSamples * sizeof(float));
        std::memset(host.record16Buffer, 0, kRecord16Samples * sizeof(std::int16_t));
        std::memset(host.recordFifo.bytes, 0, kRecordingFifoBytes);
        host.recordFifo.capacity = kRecordingFifoBytes;
        return true;
    }
    releaseRecordBuffers(host);
    return false;
}

void releaseHostMemory(HostContext& host)
{
    std::free(host.ring.slots);
    host.ring.slots = nullptr;
    freePluginBuffers(host.buffers);
    releaseRecordBuffers(host);
}
