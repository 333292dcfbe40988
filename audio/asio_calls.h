// The ASIO host call layer: every call to the loaded driver goes through
// these, and each answers ASE_NotPresent with defined outputs when the
// connection holds no driver (hostContext().connection.driver). ASIOExit
// releases the driver through the catalog and is declared with it.
#pragma once

#include "interfaces/asio.h"

ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels);
ASIOError ASIOGetLatencies(AsioLong* inputLatency, AsioLong* outputLatency);
ASIOError ASIOGetBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize, AsioLong* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSampleRate(ASIOSampleRate* sampleRate);
ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOControlPanel();
ASIOError ASIOOutputReady();
