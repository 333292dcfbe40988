#include "app/host_memory.h"

#include "app/host_context.h"

bool allocateRingSlots(HostContext& host, ZeroedAllocator allocate)
{
    host.ring.slots = static_cast<VstMidiEvent*>(allocate(kMidiRingSlots, sizeof(VstMidiEvent)));
    return host.ring.slots != nullptr;
}

bool allocateRecordBuffers(HostContext& host, ZeroedAllocator allocate)
{
    host.recordFloatBuffer = static_cast<float*>(allocate(kRecordFloatSamples, sizeof(float)));
    host.record16Buffer = static_cast<std::int16_t*>(allocate(kRecord16Samples, sizeof(std::int16_t)));
    if (host.recordFloatBuffer && host.record16Buffer)
        return true;
    std::free(host.recordFloatBuffer);
    std::free(host.record16Buffer);
    host.recordFloatBuffer = nullptr;
    host.record16Buffer = nullptr;
    return false;
}

void releaseHostMemory(HostContext& host)
{
    std::free(host.ring.slots);
    host.ring.slots = nullptr;
    freePluginBuffers(host.buffers);
    std::free(host.recordFloatBuffer);
    host.recordFloatBuffer = nullptr;
    std::free(host.record16Buffer);
    host.record16Buffer = nullptr;
}
