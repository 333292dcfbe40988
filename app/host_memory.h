// The memory the real-time paths use, allocated once at start-up before any
// driver or port can run, and released at shut-down after both have stopped.
// Each allocation either succeeds whole or leaves its pointers null.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "app/plugin_buffers.h"

struct HostContext;

constexpr std::size_t kRecordFloatSamples = 131072;
constexpr std::size_t kRecord16Samples = 65536;

bool allocateRingSlots(HostContext& host, ZeroedAllocator allocate = std::calloc);
// The two interleave buffers and the recording FIFO.
bool allocateRecordBuffers(HostContext& host, ZeroedAllocator allocate = std::calloc);
void releaseRecordBuffers(HostContext& host);
// Frees everything above and the plug-in buffers; null pointers are skipped.
void releaseHostMemory(HostContext& host);
