/*
 * Carves one allocation into all the plug-in's buffers, so only inputs[0] holds an address that
 * can be freed.
 */
#include "app/plugin_buffers.h"

#include <cstdlib>

bool allocatePluginBuffers(PluginBuffers& buffers, ZeroedAllocator allocate)
{
    constexpr int count = kPluginInputCount + kPluginOutputCount;
    auto* block = static_cast<float*>(allocate(static_cast<std::size_t>(count) * kPluginBufferFrames, sizeof(float)));
    if (block == nullptr)
        return false;
    for (int i = 0; i < kPluginInputCount; ++i) buffers.inputs[i] = block + i * kPluginBufferFrames;
    // Outputs follow the inputs: outputs[0] starts at float (2 + 0) * 16384 = 32768.
    for (int i = 0; i < kPluginOutputCount; ++i)
        buffers.outputs[i] = block + (kPluginInputCount + i) * kPluginBufferFrames;
    return true;
}

void freePluginBuffers(PluginBuffers& buffers)
{
    std::free(buffers.inputs[0]);
    // Nulls the pointers, so a second call frees null, which does nothing.
    buffers = PluginBuffers{};
}
