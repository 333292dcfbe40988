#include "app/plugin_buffers.h"

#include <cstdlib>

void allocatePluginBuffers(PluginBuffers& buffers)
{
    constexpr int count = kPluginInputCount + kPluginOutputCount;
    auto* block = static_cast<float*>(std::calloc(static_cast<std::size_t>(count) * kPluginBufferFrames, sizeof(float)));
    if (block == nullptr)
        return;
    for (int i = 0; i < kPluginInputCount; ++i)
        buffers.inputs[i] = block + i * kPluginBufferFrames;
    for (int i = 0; i < kPluginOutputCount; ++i)
        buffers.outputs[i] = block + (kPluginInputCount + i) * kPluginBufferFrames;
}

void freePluginBuffers(PluginBuffers& buffers)
{
    std::free(buffers.inputs[0]);
    buffers = PluginBuffers{};
}
