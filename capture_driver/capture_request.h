// The request the driver makes of its host (the `request...` keys): sent from
// the callback thread or from the control panel, once per stream or, with a
// mark file, once for good.
#pragma once

#include <functional>

#include "capture_driver/capture_config.h"
#include "interfaces/asio.h"

// A request with a mark file that exists was made before.
bool requestAlreadyMade(const CaptureRequestConfig& request);
// Callback thread, after `callbacks` callbacks of its stream: the request is due.
bool requestDue(const CaptureRequestConfig& request, long long callbacks);
// A driver object created after the request starts as the request left it:
// at the request's rate, the only one it then accepts, with its preferred
// size and its output channels.
void applyMadeRequest(CaptureConfig& config);

// The request is sent from this place of the driver now.
bool requestSentFrom(const CaptureRequestConfig& request, CaptureRequestSource source);

// Creates the mark file, then calls the host `count` times (not for `stop`,
// which is the callback thread's own). One log line per call, without the
// thread's name.
void sendRequest(const CaptureRequestConfig& request, int count, const ASIOCallbacks& callbacks, AsioLong bufferSize,
                 const std::function<void(const char*)>& log);
