/*
 * Turns the configured request into calls on the host's ASIOCallbacks. Nothing is remembered in
 * memory here: a mark file on disk is the record that a request was made, so it outlives the
 * driver object and the process. sendRequest writes that mark, requestSentFrom checks it to
 * prevent a second send, and applyMadeRequest checks it to change the configuration.
 */
#include "capture_driver/capture_request.h"

#include <windows.h>

#include <cstdio>

namespace {

// Kinds without a selector give 0, on which sendRequest returns without calling the host.
AsioLong messageSelector(CaptureRequestKind kind)
{
    switch (kind) {
    case CaptureRequestKind::reset:
        return kAsioResetRequest;
    case CaptureRequestKind::bufferSizeChange:
        return kAsioBufferSizeChange;
    case CaptureRequestKind::resync:
        return kAsioResyncRequest;
    default:
        return 0;
    }
}

void createMarkFile(const std::string& path)
{
    // Only the file's existence counts. If it cannot be created, the request still goes out but is
    // not remembered.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

}  // namespace

bool requestAlreadyMade(const CaptureRequestConfig& request)
{
    return !request.markFile.empty() && GetFileAttributesA(request.markFile.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool requestDue(const CaptureRequestConfig& request, long long callbacks)
{
    // Equality holds for one count only: with afterBlocks 100 it is true at 100 and false at 101,
    // so a caller that skips a count misses it.
    if (request.triggerFile.empty())
        return callbacks == request.afterBlocks;
    // Stays true while the trigger file exists; the count is tested first, which spares earlier
    // callbacks the file lookup.
    return callbacks >= request.afterBlocks &&
           GetFileAttributesA(request.triggerFile.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void applyMadeRequest(CaptureConfig& config)
{
    const CaptureRequestConfig& request = config.request;
    if (!requestAlreadyMade(request))
        return;
    if (request.rate > 0.0) {
        config.sampleRate = request.rate;
        config.acceptedRates = {request.rate};
    }
    if (request.preferredSize > 0)
        config.preferredSize = request.preferredSize;
    // Zero is a real value here and leaves no outputs; a negative number keeps the configured
    // count.
    if (request.outputs >= 0)
        config.numOutputs = request.outputs;
}

bool requestSentFrom(const CaptureRequestConfig& request, CaptureRequestSource source)
{
    return request.kind != CaptureRequestKind::none && request.source == source && !requestAlreadyMade(request);
}

void sendRequest(const CaptureRequestConfig& request, int count, const ASIOCallbacks& callbacks, AsioLong bufferSize,
                 const std::function<void(const char*)>& log)
{
    // The mark comes before the calls, so a driver object the host creates in response already
    // finds it.
    if (!request.markFile.empty())
        createMarkFile(request.markFile);
    char line[160];
    for (int i = 0; i < count; ++i) {
        if (request.kind == CaptureRequestKind::rateChange) {
            if (callbacks.sampleRateDidChange == nullptr)
                return;
            callbacks.sampleRateDidChange(request.rate);
            std::snprintf(line, sizeof line, "sampleRateDidChange sampleRate=%.10g", request.rate);
        } else {
            // With preferredSize 0 and bufferSize 512, a size change sends 512.
            const AsioLong selector = messageSelector(request.kind);
            if (selector == 0 || callbacks.asioMessage == nullptr)
                return;
            // A buffer size change names the new size; the others carry nothing.
            const AsioLong value = selector == kAsioBufferSizeChange
                                       ? (request.preferredSize > 0 ? request.preferredSize : bufferSize)
                                       : 0;
            const AsioLong answer = callbacks.asioMessage(selector, value, nullptr, nullptr);
            std::snprintf(line, sizeof line, "asioMessage selector=%ld value=%ld -> %ld", static_cast<long>(selector),
                          static_cast<long>(value), static_cast<long>(answer));
        }
        log(line);
    }
}
