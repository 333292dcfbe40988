// The driver's callback thread: between start() and stop() it hands the host
// one half of the double buffers per block, paced in real time or free-running,
// and captures what the host wrote.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "capture_driver/call_log.h"
#include "capture_driver/capture_config.h"
#include "capture_driver/capture_writer.h"
#include "capture_driver/driver_buffers.h"
#include "interfaces/asio.h"

struct StreamSetup {
    const DriverBuffers* buffers = nullptr;
    ASIOCallbacks callbacks = {};
    bool useTimeInfo = false;  // call bufferSwitchTimeInfo, else bufferSwitch
    double sampleRate = 44100.0;
    bool realTime = true;
    long long blockLimit = 0;  // 0: no limit
    std::uint8_t marker = 0xA5;
    bool refillOutputs = true;  // else only before each half's first block
    std::string captureFile;    // empty: no capture
    CallLog* log = nullptr;
    CaptureRequestConfig request;
    bool requestArmed = false;  // this stream makes the request from its thread
};

class CaptureStream {
public:
    CaptureStream() = default;
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    ~CaptureStream() { stop(); }

    // Main thread: opens the capture and makes the callback thread, not yet
    // running; ASE_HWMalfunction when it cannot be made.
    ASIOError createSuspended(const StreamSetup& setup);
    void resume();
    // Joins the thread and closes the capture; harmless when not running.
    void stop();
    bool running() const { return thread_ != nullptr; }
    bool isCallbackThread() const { return running() && GetCurrentThreadId() == threadId_; }

    // Frames handed to the host before the current block, and the block's
    // system time in nanoseconds. False when not running.
    bool samplePosition(ASIOSamples& position, ASIOTimeStamp& time) const;

    // A driver method called on the callback thread (from inside the host's
    // callback): counted, and its first line logged once the host has returned.
    void noteCallbackThreadCall(const char* method, const char* line);

private:
    struct ThreadCall {
        const char* method = nullptr;
        long long count = 0;
        bool pending = false;
        char firstLine[256] = {};
    };
    static constexpr int kMaxThreadCalls = 24;

    static unsigned __stdcall threadMain(void* self);
    void run();
    bool waitForBlock(long long block);
    // After the request's block: sends it, or for `stop` holds the callbacks.
    // False when the stream was stopped meanwhile.
    bool makeRequest();
    void callHost(int half);
    std::uint64_t nowNs() const;
    void writePendingLines();
    void writeCountLines();
    void writeLine(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

    StreamSetup setup_;
    CaptureWriter capture_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE stopEvent_ = nullptr;              // wakes a paced wait at once
    std::atomic<bool> stopRequested_{false};  // checked every block without a system call
    std::atomic<std::uint64_t> position_{0};
    std::atomic<std::uint64_t> systemTimeNs_{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the host may read positions on its audio thread");
    LARGE_INTEGER frequency_ = {};
    LARGE_INTEGER startTicks_ = {};
    long long callbackCount_ = 0;
    ThreadCall threadCalls_[kMaxThreadCalls];
};
