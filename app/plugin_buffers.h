// The plug-in's sample buffers: 2 inputs and 18 outputs of 16384 frames,
// allocated once at start-up and never moved while the driver runs.
#pragma once

#include <cstddef>
#include <cstdlib>

// Zero-filled memory for count items of size bytes, or null (std::calloc's
// contract); tests pass one that fails.
using ZeroedAllocator = void* (*)(std::size_t count, std::size_t size);

constexpr int kPluginBufferFrames = 16384;  // largest block the plug-in is ever asked for
constexpr int kPluginInputCount = 2;
constexpr int kPluginOutputCount = 18;

struct PluginBuffers {
    float* inputs[kPluginInputCount] = {};    // zero-filled, never written by the host
    float* outputs[kPluginOutputCount] = {};  // outputs 0 and 1 carry the instrument
};

// One zeroed block sliced into the 20 buffers: input 0, input 1, output 0..17.
// False, with every pointer null, when the block cannot be had.
bool allocatePluginBuffers(PluginBuffers& buffers, ZeroedAllocator allocate = std::calloc);
void freePluginBuffers(PluginBuffers& buffers);
