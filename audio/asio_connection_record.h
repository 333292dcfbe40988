// The record of the driver connection: what the open learnt and how far it
// got. Portable: the buffer switch reads it on the driver's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/asio.h"

constexpr int kMaxConnectionInputs = 20;
constexpr int kMaxConnectionOutputs = 20;
constexpr int kMaxConnectionBuffers = kMaxConnectionInputs + kMaxConnectionOutputs;

// How far the connection got. Each step of the open moves it on; a failure
// takes it back down to where the open leaves it, by the same steps as the
// close, which brings it back to closed.
enum class AsioConnectionState : std::int32_t {
    closed,          // no driver loaded
    loaded,          // driver object created through the catalog
    initialised,     // ASIOInit succeeded
    buffersCreated,  // ASIOCreateBuffers succeeded
    running,         // ASIOStart succeeded
};

// The one holder of the loaded driver: the call layer reaches the driver
// through `driver` alone, and `state` says how far it got. The catalog entry
// holds the object's reference; nothing else keeps a pointer to it.
struct AsioConnection {
    AsioConnectionState state;
    // Set by the open's load, cleared by the close's exit (and by a failed
    // ASIOInit, after which the driver takes no more calls). Main thread
    // only, while the driver is stopped; the driver's thread reads it.
    IASIO* driver;
    ASIODriverInfo driverInfo;
    AsioLong numInputChannels;
    AsioLong numOutputChannels;
    AsioLong minSize;
    AsioLong maxSize;
    AsioLong preferredSize;  // the block size of every buffer switch
    AsioLong granularity;
    ASIOSampleRate driverSampleRate;
    bool postOutput;  // driver accepted outputReady at open
    AsioLong inputLatency;
    AsioLong outputLatency;
    AsioLong numInputBuffers;
    AsioLong numOutputBuffers;
    ASIOBufferInfo bufferInfos[kMaxConnectionBuffers];    // inputs first, then outputs
    ASIOChannelInfo channelInfos[kMaxConnectionBuffers];  // same index as bufferInfos
};

// What the driver tells the host from its callbacks, on whatever thread it
// calls them: the callbacks only store, the main thread's timer acts.
struct DriverSignals {
    std::atomic<bool> reopenRequested{false};  // a reset or a new buffer size was asked for
    std::atomic<double> reportedRate{0.0};     // sampleRateDidChange's rate; 0 while none waits
    // Counted by every buffer switch, so the main thread sees a stream that stopped.
    std::atomic<std::uint32_t> bufferSwitches{0};
};
static_assert(std::atomic<double>::is_always_lock_free);
