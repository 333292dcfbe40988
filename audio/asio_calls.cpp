// The call layer over the connection's driver. ASIOExit lives with the
// catalog, since releasing the driver is the catalog's job.
//
// ASIOGetSamplePosition and ASIOOutputReady run on the driver's thread: they
// must stay a pointer test and a forward.
#include "audio/asio_calls.h"

#include <cstring>

#include "app/host_context.h"

namespace {

// The ASIO host functions carry no host pointer, and the buffer switch calls
// two of them on the driver's thread.
IASIO* loadedDriver() { return hostContext().connection.driver; }

// The + 1 takes the terminator along; the destination must have room for the whole text.
void copyText(char* destination, const char* text) { std::memcpy(destination, text, std::strlen(text) + 1); }

}  // namespace

// Writes the no-driver name and version first, so both are defined on the early return, then
// replaces them with the driver's own once its init succeeds.
ASIOError ASIOInit(ASIODriverInfo* info)
{
    info->driverVersion = 0;
    copyText(info->name, "No ASIO Driver");
    IASIO* driver = loadedDriver();
    if (!driver)
        return ASE_NotPresent;
    // init answers with a boolean, not an ASIOError: zero means failure.
    if (!driver->init(info->sysRef)) {
        driver->getErrorMessage(info->errorMessage);
        // The catalog entry still holds the object; the connection's close
        // releases it.
        hostContext().connection.driver = nullptr;
        return ASE_NotPresent;
    }
    // Clears away any message left in the record by an earlier failed init.
    copyText(info->errorMessage, "No ASIO Driver Error");
    driver->getDriverName(info->name);
    info->driverVersion = driver->getDriverVersion();
    return ASE_OK;
}

// The driver may call back before start returns, so buffers and all that the callbacks read must
// be ready beforehand.
ASIOError ASIOStart()
{
    IASIO* driver = loadedDriver();
    return driver ? driver->start() : ASE_NotPresent;
}

// Ends the callbacks but keeps the buffers; unwindConnectionTo calls this before it disposes of
// them.
ASIOError ASIOStop()
{
    IASIO* driver = loadedDriver();
    return driver ? driver->stop() : ASE_NotPresent;
}

// The counts are zeroed only when there is no driver; otherwise they are what the driver wrote,
// and the caller must check the result.
ASIOError ASIOGetChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels)
{
    IASIO* driver = loadedDriver();
    if (driver)
        return driver->getChannels(numInputChannels, numOutputChannels);
    *numInputChannels = 0;
    *numOutputChannels = 0;
    return ASE_NotPresent;
}

ASIOError ASIOGetLatencies(AsioLong* inputLatency, AsioLong* outputLatency)
{
    IASIO* driver = loadedDriver();
    if (driver)
        return driver->getLatencies(inputLatency, outputLatency);
    *inputLatency = 0;
    *outputLatency = 0;
    return ASE_NotPresent;
}

// With no driver all four sizes are 0, from which connectionBlockSize would get limit 0 below
// lowest 1 and answer 0, meaning no usable block.
ASIOError ASIOGetBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize, AsioLong* granularity)
{
    IASIO* driver = loadedDriver();
    if (driver)
        return driver->getBufferSize(minSize, maxSize, preferredSize, granularity);
    *minSize = 0;
    *maxSize = 0;
    *preferredSize = 0;
    *granularity = 0;
    return ASE_NotPresent;
}

// The open treats any answer but ASE_OK as a refusal of the rate, a missing driver included.
ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate)
{
    IASIO* driver = loadedDriver();
    return driver ? driver->canSampleRate(sampleRate) : ASE_NotPresent;
}

// Without a driver the caller's value stays untouched. driverRateAfterRefusal relies on this: it
// passes in the requested rate and keeps it when the read fails.
ASIOError ASIOGetSampleRate(ASIOSampleRate* sampleRate)
{
    IASIO* driver = loadedDriver();
    return driver ? driver->getSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate)
{
    IASIO* driver = loadedDriver();
    return driver ? driver->setSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOGetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    IASIO* driver = loadedDriver();
    return driver ? driver->getSamplePosition(sPos, tStamp) : ASE_NotPresent;
}

// channel and isInput are inputs the caller sets first, to say which channel is meant. Without a
// driver they stay as set, and only the group, type and name get placeholders.
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info)
{
    IASIO* driver = loadedDriver();
    if (driver)
        return driver->getChannelInfo(info);
    info->channelGroup = -1;
    info->type = ASIOSTInt16MSB;
    copyText(info->name, "None");
    return ASE_NotPresent;
}

// The driver keeps using the callbacks until its buffers are disposed, so the caller's struct must
// live that long.
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks)
{
    IASIO* driver = loadedDriver();
    if (driver)
        return driver->createBuffers(bufferInfos, numChannels, bufferSize, callbacks);
    // Clears both halves of each double buffer, so no stale pointer from an earlier stream
    // remains.
    for (AsioLong i = 0; i < numChannels; ++i) {
        bufferInfos[i].buffers[0] = nullptr;
        bufferInfos[i].buffers[1] = nullptr;
    }
    return ASE_NotPresent;
}

// Must follow ASIOStop on a running stream, since the driver's thread still uses the buffers until
// then.
ASIOError ASIODisposeBuffers()
{
    IASIO* driver = loadedDriver();
    return driver ? driver->disposeBuffers() : ASE_NotPresent;
}

ASIOError ASIOControlPanel()
{
    IASIO* driver = loadedDriver();
    return driver ? driver->controlPanel() : ASE_NotPresent;
}

// Also serves as a probe: readDriverStaticData calls it once before any buffers exist and sets
// postOutput only on ASE_OK, so a missing driver counts as one without this call.
ASIOError ASIOOutputReady()
{
    IASIO* driver = loadedDriver();
    return driver ? driver->outputReady() : ASE_NotPresent;
}
