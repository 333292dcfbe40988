// The capture driver's behaviour, read from the `key = value` file named by
// CAPTURE_ASIO_CONFIG (keys: README.md). Portable: no Win32 here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interfaces/asio.h"

constexpr int kCaptureMaxChannels = 64;         // per direction
constexpr int kCaptureMaxBufferSize = 1 << 20;  // frames; keeps buffer memory within 32-bit reach
constexpr int kCaptureMaxPanelMs = 600000;
constexpr int kCaptureMaxRates = 32;

// The IASIO methods whose failure can be injected.
enum class CaptureMethod {
    none,
    init,
    getChannels,
    getBufferSize,
    getSampleRate,
    setSampleRate,
    canSampleRate,
    createBuffers,
    getChannelInfo,
    getLatencies,
    start,
};

enum class TimeInfoMode {
    ask,    // asks the host kAsioSupportsTimeInfo at createBuffers
    never,  // never asks, so always calls bufferSwitch
};

// A request the driver makes of its host, as a driver does when its own
// settings, its clock or its hardware change under a running stream.
enum class CaptureRequestKind {
    none,
    reset,             // asioMessage kAsioResetRequest
    bufferSizeChange,  // asioMessage kAsioBufferSizeChange, value = the new preferred size
    resync,            // asioMessage kAsioResyncRequest
    rateChange,        // sampleRateDidChange(rate)
    stop,              // the callbacks stop, as when the interface is unplugged
};

enum class CaptureRequestSource {
    callbackThread,  // after `afterBlocks` callbacks of a stream, between two of them
    controlPanel,    // from inside controlPanel, on the thread that called it
    // From inside the driver's own open, on the host's thread, once the host's
    // callbacks are known: a driver that finds its settings changed as the
    // host sets it up.
    createBuffers,  // at the end of a createBuffers that succeeded
    start,          // at the end of a start that succeeded
};

struct CaptureRequestConfig {
    CaptureRequestKind kind = CaptureRequestKind::none;
    CaptureRequestSource source = CaptureRequestSource::callbackThread;
    long long afterBlocks = 10;
    int count = 1;               // sent this many times in a row
    int pauseMs = 0;             // stop: 0 for good, else the callbacks resume after this long
    double rate = 0.0;           // what the driver runs at once the request is made; 0: unchanged
    AsioLong preferredSize = 0;  // the preferred size once the request is made; 0: unchanged
    int outputs = -1;            // the output channels once the request is made; -1: unchanged
    // Callback thread: the first one is sent, the rest from inside the host's
    // stop, while it waits for this thread (the thread then ends).
    bool restAtStop = false;
    // Empty: every stream makes the request. Else it is made once: the file
    // is created as it is sent, and while the file exists no stream sends it
    // and every driver object starts as after it (rate, preferred size and
    // output channels).
    std::string markFile;
    // Non-empty: the callback thread sends it at the first block boundary,
    // from `afterBlocks` on, at which this file exists (a test's trigger).
    std::string triggerFile;
};

struct CaptureChannelConfig {
    std::string name;  // at most 31 characters (ASIOChannelInfo name)
    ASIOSampleType type = ASIOSTInt32LSB;
};

struct CaptureConfig {
    int numInputs = 2;
    int numOutputs = 8;
    CaptureChannelConfig inputs[kCaptureMaxChannels];
    CaptureChannelConfig outputs[kCaptureMaxChannels];

    std::vector<double> acceptedRates{44100.0, 48000.0, 88200.0, 96000.0};
    double sampleRate = 44100.0;
    // What getSampleRate reports once canSampleRate has refused a rate, in
    // place of the real one; NaN and infinities allowed. Unset: the real rate.
    std::optional<double> rateAfterRefusal;

    AsioLong minSize = 64;
    AsioLong maxSize = 2048;
    AsioLong preferredSize = 256;
    AsioLong granularity = -1;  // -1: powers of two; 0: any size; n: steps of n from minSize

    bool outputReady = true;  // outputReady answers ASE_OK, else ASE_NotPresent
    TimeInfoMode timeInfo = TimeInfoMode::ask;

    CaptureMethod failMethod = CaptureMethod::none;
    ASIOError failCode = ASE_HWMalfunction;
    std::string initError = "Capture ASIO: init failed as configured";  // at most 123 characters

    bool realTime = true;      // else free-running, as fast as the host returns
    long long blockLimit = 0;  // callbacks before the stream goes quiet; 0 = no limit
    int controlPanelMs = 0;
    unsigned char marker = 0xA5;
    // Else each half gets the marker only before its first block and then
    // keeps what the host wrote, as a real interface's buffers do.
    bool refillOutputs = true;

    CaptureRequestConfig request;

    std::string captureFile;  // empty: no capture
    std::string callLog;      // empty: no call log

    CaptureConfig();
};

// Reads `key = value` lines; bad values are clamped or ignored, unknown keys ignored.
CaptureConfig parseCaptureConfig(const std::string& text);

// The file's settings, or the defaults when `path` is null, empty or unreadable.
CaptureConfig loadCaptureConfig(const char* path);
