// The open driver connection and the operations that open it.
#pragma once

#include "interfaces/asio.h"

constexpr int kMaxConnectionInputs = 20;
constexpr int kMaxConnectionOutputs = 20;
constexpr int kMaxConnectionBuffers = kMaxConnectionInputs + kMaxConnectionOutputs;

struct AsioConnection {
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
void openAsioConnection(const char* driverName);
AsioLong readDriverStaticData(AsioConnection& connection);
ASIOError createConnectionBuffers(AsioConnection& connection);
// The block size the buffers are created with: the driver's preferred size
// when the plug-in buffers hold it, else the largest size within them that the
// driver's minimum, maximum and granularity allow (-1: powers of two, 0: any
// size); 0 when there is none.
AsioLong connectionBlockSize(const AsioConnection& connection);

// Driver callbacks answered here; the buffer switch ones are in buffer_switch.h.
void sampleRateChangedHandler(ASIOSampleRate sRate);
AsioLong asioMessageHandler(AsioLong selector, AsioLong value, void* message, double* opt);
