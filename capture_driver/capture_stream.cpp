/*
 * Runs the host's buffer callback on a thread of its own, one block at a time: wait for the
 * deadline, fill a half, publish position and time, call the host, then capture and log. The order
 * is createSuspended(), resume(), stop(). The setup is copied before the thread exists and then
 * only read by it, while the stop flag, the event and the published position are what both sides
 * share. Captured data and most log lines are written between host callbacks, so file work does
 * not lengthen them.
 */
#include "capture_driver/capture_stream.h"

#include <mmsystem.h>
#include <process.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "capture_driver/capture_request.h"

namespace {

constexpr double kFallbackPacingRate = 44100.0;

void splitWords(std::uint64_t value, ASIOSamples& words)
{
    words.hi = std::uint32_t(value >> 32);
    words.lo = std::uint32_t(value);
}

}  // namespace

ASIOError CaptureStream::createSuspended(const StreamSetup& setup)
{
    stop();
    setup_ = setup;
    callbackCount_ = 0;
    for (ThreadCall& call : threadCalls_) call = ThreadCall();
    position_ = 0;
    systemTimeNs_ = 0;
    stopRequested_ = false;

    if (!setup_.captureFile.empty() && !capture_.open(setup_.captureFile, *setup_.buffers))
        writeLine("capture_file cannot be opened: %s main", setup_.captureFile.c_str());
    // Manual reset: once set it stays set, so every later wait also returns at once.
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    QueryPerformanceFrequency(&frequency_);
    // The pace is measured from here, not from resume(). With 480 frames at 48000 Hz, a resume 25
    // ms later runs blocks 0, 1 and 2, due at 0, 10 and 20 ms, without waiting.
    QueryPerformanceCounter(&startTicks_);
    // Suspended, so threadId_ is set before the thread can ask for it.
    // _beginthreadex: the thread uses the C runtime (stdio for the capture and the log).
    unsigned threadId = 0;
    if (stopEvent_ != nullptr)
        thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, threadMain, this, CREATE_SUSPENDED, &threadId));
    threadId_ = threadId;
    // With thread_ null, stop() returns early, so the event and the capture have to be released
    // here.
    if (thread_ == nullptr) {
        if (stopEvent_ != nullptr)
            CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
        capture_.close();
        return ASE_HWMalfunction;
    }
    if (setup_.realTime) {
        // Waits of a few milliseconds need a 1 ms timer to keep the pace.
        timeBeginPeriod(1);
        SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
    }
    return ASE_OK;
}

void CaptureStream::resume()
{
    if (thread_ != nullptr)
        ResumeThread(thread_);
}

void CaptureStream::stop()
{
    if (thread_ == nullptr)
        return;
    stopRequested_ = true;
    SetEvent(stopEvent_);
    // A host that stops from inside its callback only gets the request; the
    // thread is joined by the next stop from another thread.
    if (GetCurrentThreadId() == threadId_)
        return;
    ResumeThread(thread_);  // in case it was never resumed
    // The handles and the capture are in use by the thread until it ends, so they are closed only
    // after this wait.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stopEvent_);
    thread_ = nullptr;
    stopEvent_ = nullptr;
    if (setup_.realTime)
        timeEndPeriod(1);
    capture_.close();
}

bool CaptureStream::samplePosition(ASIOSamples& position, ASIOTimeStamp& time) const
{
    if (!running())
        return false;
    splitWords(position_.load(), position);
    splitWords(systemTimeNs_.load(), time);
    return true;
}

// Takes the first slot that is free or already holds this method, so slots fill from the front;
// once all are taken, further methods are not counted. The method pointer is kept, not copied, and
// must stay valid until the count lines are written. No lock is needed, since the same thread
// records and writes the slots.
void CaptureStream::noteCallbackThreadCall(const char* method, const char* line)
{
    for (ThreadCall& call : threadCalls_) {
        if (call.method != nullptr && std::strcmp(call.method, method) != 0)
            continue;
        call.method = method;
        if (++call.count == 1) {
            std::strncpy(call.firstLine, line, sizeof call.firstLine - 1);
            call.pending = true;
        }
        return;
    }
}

unsigned __stdcall CaptureStream::threadMain(void* self)
{
    static_cast<CaptureStream*>(self)->run();
    return 0;
}

void CaptureStream::run()
{
    const DriverBuffers& buffers = *setup_.buffers;
    // A local flag, so the request is made at most once per stream even if requestDue stays true.
    bool requestPending = setup_.requestArmed;
    for (long long block = 0; setup_.blockLimit == 0 || block < setup_.blockLimit; ++block) {
        if (!waitForBlock(block))
            break;
        int half = int(block & 1);
        // Blocks 0 and 1 cover both halves, so each is filled once even without refilling.
        if (setup_.refillOutputs || block < 2)
            buffers.fillOutputs(half, setup_.marker);
        // Published before the host is called, so a position query from inside the callback gets
        // this block's start: block 3 of 512 frames gives 1536.
        position_ = std::uint64_t(block) * std::uint64_t(buffers.frames());
        systemTimeNs_ = nowNs();
        callHost(half);
        // Everything below is the driver's own work, after the host has returned.
        if (++callbackCount_ == 1) {
            writeLine("%s doubleBufferIndex=%d directProcess=1 other",
                      setup_.useTimeInfo ? "bufferSwitchTimeInfo" : "bufferSwitch", half);
        }
        capture_.writeBlock(buffers, half);
        writePendingLines();
        if (requestPending && requestDue(setup_.request, block + 1)) {
            requestPending = false;
            if (!makeRequest())
                break;
        }
    }
    writeCountLines();
}

// Block 100 of 480 frames at 48000 Hz is due 1 second after the start, which is 10000000 ticks at
// a 10 MHz counter. Free-running streams only check the stop flag.
bool CaptureStream::waitForBlock(long long block)
{
    if (!setup_.realTime)
        return !stopRequested_;
    // Zero, negative, infinite and NaN rates would give no usable deadline, so they are paced at
    // the fallback.
    double rate = setup_.sampleRate > 0.0 && std::isfinite(setup_.sampleRate) ? setup_.sampleRate : kFallbackPacingRate;
    // Deadlines from the start, so a late block does not push back the rest.
    double secondsFromStart = double(block) * double(setup_.buffers->frames()) / rate;
    double deadline = double(startTicks_.QuadPart) + secondsFromStart * double(frequency_.QuadPart);
    for (;;) {
        if (stopRequested_)
            return false;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        double remainingTicks = deadline - double(now.QuadPart);
        if (remainingTicks <= 0.0)
            return true;
        // Rounded up, so 0.3 ms left waits 1 ms instead of spinning on zero-length waits.
        double milliseconds = std::ceil(remainingTicks * 1000.0 / double(frequency_.QuadPart));
        // Capped below INFINITE, which would never time out; the loop then measures again.
        DWORD wait = milliseconds >= double(INFINITE - 1) ? INFINITE - 1 : DWORD(milliseconds);
        if (WaitForSingleObject(stopEvent_, wait) == WAIT_OBJECT_0)
            return false;
    }
}

bool CaptureStream::makeRequest()
{
    const CaptureRequestConfig& request = setup_.request;
    const auto log = [this](const char* line) { writeLine("%s other", line); };
    if (request.restAtStop && request.kind != CaptureRequestKind::stop) {
        sendRequest(request, 1, setup_.callbacks, setup_.buffers->frames(), log);
        // One request goes out now and the rest once stop is signalled: with a count of 3, two are
        // sent while stop() is waiting to join. No more blocks follow.
        WaitForSingleObject(stopEvent_, INFINITE);
        sendRequest(request, request.count - 1, setup_.callbacks, setup_.buffers->frames(), log);
        return false;
    }
    sendRequest(request, request.count, setup_.callbacks, setup_.buffers->frames(), log);
    if (request.kind != CaptureRequestKind::stop)
        return true;
    writeLine("callbacks stopped other");
    // A pause of 0 holds the callbacks until the stream is stopped.
    const int pauseMs = request.pauseMs;
    if (WaitForSingleObject(stopEvent_, pauseMs == 0 ? INFINITE : DWORD(pauseMs)) == WAIT_OBJECT_0)
        return false;
    // The pace goes on from here; the blocks not called are not caught up.
    startTicks_.QuadPart += LONGLONG(pauseMs) * frequency_.QuadPart / 1000;
    writeLine("callbacks resumed other");
    return true;
}

void CaptureStream::callHost(int half)
{
    if (!setup_.useTimeInfo) {
        setup_.callbacks.bufferSwitch(half, ASIOTrue);
        return;
    }
    // Filled from the published values, so it agrees with samplePosition() during the same
    // callback. It lives on this stack and is gone once the host returns.
    ASIOTime time = {};
    time.timeInfo.speed = 1.0;
    time.timeInfo.sampleRate = setup_.sampleRate;
    splitWords(position_.load(), time.timeInfo.samplePosition);
    splitWords(systemTimeNs_.load(), time.timeInfo.systemTime);
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    setup_.callbacks.bufferSwitchTimeInfo(&time, half, ASIOTrue);
}

std::uint64_t CaptureStream::nowNs() const
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::uint64_t ticks = std::uint64_t(now.QuadPart);
    std::uint64_t frequency = std::uint64_t(frequency_.QuadPart);
    // Whole seconds and the remainder are scaled apart, because ticks times 1000000000 would
    // overflow 64 bits after about half an hour at 10 MHz. 25000003 ticks give 2000000000 +
    // 500000300 ns.
    return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

void CaptureStream::writePendingLines()
{
    for (ThreadCall& call : threadCalls_) {
        if (call.pending)
            writeLine("%s", call.firstLine);
        call.pending = false;
    }
}

void CaptureStream::writeCountLines()
{
    writeLine("callbacks %s count=%lld other", setup_.useTimeInfo ? "bufferSwitchTimeInfo" : "bufferSwitch",
              callbackCount_);
    for (const ThreadCall& call : threadCalls_) {
        if (call.method != nullptr)
            writeLine("calls %s count=%lld other", call.method, call.count);
    }
}

// Dropped when there is no open log; text beyond 319 characters is cut off.
void CaptureStream::writeLine(const char* format, ...)
{
    if (setup_.log == nullptr || !setup_.log->isOpen())
        return;
    char line[320];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    setup_.log->write(line);
}
