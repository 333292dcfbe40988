// The plug-in's sample buffers: 2 inputs and 18 outputs of 16384 frames,
// allocated once at start-up and never moved while the driver runs.
#pragma once

constexpr int kPluginBufferFrames = 16384;  // largest block the plug-in is ever asked for
constexpr int kPluginInputCount = 2;
constexpr int kPluginOutputCount = 18;

struct PluginBuffers {
    float* inputs[kPluginInputCount] = {};    // zero-filled, never written by the host
    float* outputs[kPluginOutputCount] = {};  // outputs 0 and 1 carry the instrument
};

// One zeroed block sliced into the 20 buffers: input 0, input 1, output 0..17.
void allocatePluginBuffers(PluginBuffers& buffers);
void freePluginBuffers(PluginBuffers& buffers);
