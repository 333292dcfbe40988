// The capture driver object: IASIO answered from its configuration, with
// failure injection, a call log and the callback thread of CaptureStream.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "capture_driver/call_log.h"
#include "capture_driver/capture_config.h"
#include "capture_driver/capture_stream.h"
#include "capture_driver/driver_buffers.h"
#include "interfaces/asio.h"

class CaptureDriver final : public IASIO {
public:
    CaptureDriver();
    ~CaptureDriver();
    CaptureDriver(const CaptureDriver&) = delete;
    CaptureDriver& operator=(const CaptureDriver&) = delete;

    AsioLong ASIO_COM_CALL QueryInterface(const AsioGuid& iid, void** object) override;
    std::uint32_t ASIO_COM_CALL AddRef() override;
    std::uint32_t ASIO_COM_CALL Release() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    AsioLong getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels) override;
    ASIOError getLatencies(AsioLong* inputLatency, AsioLong* outputLatency) override;
    ASIOError getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                            AsioLong* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, AsioLong* numSources) override;
    ASIOError setClockSource(AsioLong reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(AsioLong selector, void* opt) override;
    ASIOError outputReady() override;

private:
    bool failsHere(CaptureMethod method) const { return config_.failMethod == method; }
    bool acceptsRate(double rate) const;
    // Decides bufferSwitchTimeInfo or bufferSwitch; null when neither can be called.
    const char* chooseCallback(const ASIOCallbacks& callbacks);
    // The configured request, when it is sent from `source` and not made yet.
    void sendRequestFrom(CaptureRequestSource source);
    // One log line "method <text> main|other"; from the callback thread it is
    // kept until the host's callback has returned.
    void logCall(const char* method, const char* format, ...) __attribute__((format(gnu_printf, 3, 4)));

    std::atomic<long> references_{1};
    DWORD creatorThread_;
    CaptureConfig config_;
    bool initialised_ = false;
    bool refusedRate_ = false;  // canSampleRate has refused a rate
    std::string errorText_;
    double sampleRate_;
    CallLog log_;
    DriverBuffers buffers_;
    ASIOCallbacks callbacks_ = {};
    bool useTimeInfo_ = false;
    CaptureStream stream_;
};
