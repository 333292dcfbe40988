// The driver connection: its record, its open and its one close.
#pragma once

#include <cstdint>

#include "interfaces/asio.h"

struct HostContext;

constexpr int kMaxConnectionInputs = 20;
constexpr int kMaxConnectionOutputs = 20;
constexpr int kMaxConnectionBuffers = kMaxConnectionInputs + kMaxConnectionOutputs;

// How far the connection got. Each step of the open moves it on, a failure
// leaves it where the undone steps put it, and the close brings it back.
enum class AsioConnectionState : std::int32_t {
    closed,          // no driver loaded
    loaded,          // driver object created through the catalog
    initialised,     // ASIOInit succeeded
    buffersCreated,  // ASIOCreateBuffers succeeded
    running,         // ASIOStart succeeded
};

// Outcome of the open, and of the driver reads within it; the driver's own
// error code travels apart, in AsioOpenOutcome.
enum class AsioConnectionResult : std::int32_t {
    ok = 0,
    // readDriverStaticData's failing read, which also ends the open
    channelsUnread = -1,
    bufferSizeUnread = -2,
    sampleRateUnread = -3,
    fallbackRateRefused = -5,
    fallbackRateUnread = -6,
    // the open's failing step
    driverNotLoaded = -100,   // no catalog, no driver of that name, or COM creation failed
    initFailed,
    sampleRateNotSet,
    buffersNotCreated,        // also: no block size the plug-in buffers hold
    startFailed,
};

struct AsioOpenOutcome {
    AsioConnectionResult result;
    std::int32_t detail;      // the failing driver call's ASIOError, else 0
};

struct AsioConnection {
    AsioConnectionState state;
    ASIODriverInfo driverInfo;
    AsioLong numInputChannels;
    AsioLong numOutputChannels;
    AsioLong minSize;
    AsioLong maxSize;
    AsioLong preferredSize;   // the block size of every buffer switch
    AsioLong granularity;
    ASIOSampleRate driverSampleRate;
    bool postOutput;          // driver accepted outputReady at open
    AsioLong inputLatency;
    AsioLong outputLatency;
    AsioLong numInputBuffers;
    AsioLong numOutputBuffers;
    ASIOBufferInfo bufferInfos[kMaxConnectionBuffers];   // inputs first, then outputs
    ASIOChannelInfo channelInfos[kMaxConnectionBuffers]; // same index as bufferInfos
};

// Loads the named driver through the catalog, negotiates the rate, creates the
// buffers, starts the driver and tells an open plug-in the rate and block size.
// A failure leaves what the failing step left (connection.state says how far
// it got); the close takes it down.
AsioOpenOutcome openAsioConnection(const char* driverName);
// Stops a running stream, leaving its buffers for the close (the quit request).
void stopAsioConnection(HostContext& host);
// The inverse of the open, from whatever state it left: stop, dispose, exit.
void closeAsioConnection(HostContext& host);
AsioConnectionResult readDriverStaticData(AsioConnection& connection);
ASIOError createConnectionBuffers(AsioConnection& connection);
// The block size the buffers are created with: the driver's preferred size
// when the plug-in buffers hold it, else the largest size within them that the
// driver's minimum, maximum and granularity allow (-1: powers of two, 0: any
// size); 0 when there is none.
AsioLong connectionBlockSize(const AsioConnection& connection);

// Driver callbacks answered here; the buffer switch ones are in buffer_switch.h.
void sampleRateChangedHandler(ASIOSampleRate sRate);
AsioLong asioMessageHandler(AsioLong selector, AsioLong value, void* message, double* opt);
