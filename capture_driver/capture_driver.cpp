/*
 * Implements an ASIO driver as a COM object whose answers, failures and timing come from a
 * CaptureConfig. init loads the settings, createBuffers chooses the host callback and allocates
 * the buffers, start hands both to the stream with its own thread, and disposeBuffers or the last
 * Release stops that stream before the buffers go. The stream holds pointers to the driver's
 * buffers and log, so both must outlive its thread. Methods work out a result, report it through
 * logCall and then return it; a configured failure is tested before the host's arguments.
 */
#include "capture_driver/capture_driver.h"

#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture_driver/capture_identity.h"
#include "capture_driver/capture_request.h"
#include "capture_driver/com_server.h"

namespace {

constexpr const char* kConfigVariable = "CAPTURE_ASIO_CONFIG";
// Both sizes include the terminating zero. The host's arrays must be at least this large, as the
// driver cannot check them.
constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorMessageBytes = 124;

// Cuts the text to fit and ends it with a zero: 40 characters into 32 bytes leave 31 and the zero.
// size must be at least 1, since size - 1 would wrap at 0.
void copyText(char* destination, const std::string& text, std::size_t size)
{
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// GetEnvironmentVariable, not getenv: the C runtime's copy of the environment
// does not see variables the host process set after it started.
std::string configPath()
{
    char path[MAX_PATH * 2] = {};
    // On success this is the length without the zero; when the buffer is too small it is the size
    // needed, which is not below sizeof path. The test below thus refuses a cut path as well as an
    // unset variable, and an empty path means default settings.
    DWORD length = GetEnvironmentVariableA(kConfigVariable, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path) : std::string();
}

// Widened before the shift, since shifting a 32-bit value by 32 is undefined. hi = 1 and lo = 5
// give 4294967301.
std::uint64_t joinWords(const ASIOSamples& words) { return std::uint64_t(words.hi) << 32 | words.lo; }

}  // namespace

// Members are initialised in the order of their declaration, so config_ has to be declared before
// sampleRate_. The thread noted here is the one logCall names "main".
CaptureDriver::CaptureDriver() : creatorThread_(GetCurrentThreadId()), sampleRate_(config_.sampleRate)
{
    comServerObjectCreated();
}

CaptureDriver::~CaptureDriver()
{
    // The order matters: the stream's thread uses the buffers and the log, so it ends first. The
    // last Release is logged before close, because logCall drops lines once the log is closed.
    stream_.stop();
    buffers_.release();
    logCall("Release", "-> 0");
    log_.close();
    comServerObjectDestroyed();
}

AsioLong ASIO_COM_CALL CaptureDriver::QueryInterface(const AsioGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    // ASIO hosts pass the driver's class id as the interface id, so that id is accepted beside
    // IUnknown, and both give the same pointer.
    bool known =
        std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0 || std::memcmp(&iid, &kCaptureAsioClsid, sizeof iid) == 0;
    *object = known ? this : nullptr;
    // The pointer handed out carries its own reference, which the caller has to release. Its
    // AddRef line comes before the QueryInterface line in the log.
    if (known)
        AddRef();
    HRESULT result = known ? S_OK : E_NOINTERFACE;
    logCall("QueryInterface", "iid=%08lX -> 0x%08lX", static_cast<unsigned long>(iid.data1),
            static_cast<unsigned long>(result));
    return result;
}

std::uint32_t ASIO_COM_CALL CaptureDriver::AddRef()
{
    long count = ++references_;
    logCall("AddRef", "-> %ld", count);
    return std::uint32_t(count);
}

std::uint32_t ASIO_COM_CALL CaptureDriver::Release()
{
    // Kept in a local because no member may be touched once the object has deleted itself.
    long count = --references_;
    if (count == 0) {
        delete this;  // the destructor logs the last Release
        return 0;
    }
    logCall("Release", "-> %ld", count);
    return std::uint32_t(count);
}

// A failed call leaves initialised_ false, so the next one reads the file again, and a corrected
// file can then succeed. After a success, later calls answer true without reading anything.
ASIOBool CaptureDriver::init(void* sysHandle)
{
    // The configuration is read once; it stays fixed while buffers exist.
    if (!initialised_ && buffers_.empty()) {
        config_ = loadCaptureConfig(configPath().c_str());
        // Has to come before the rate is copied, so that a rate it puts into the configuration is
        // the one the driver starts with.
        applyMadeRequest(config_);
        sampleRate_ = config_.sampleRate;
        if (config_.callLog.empty())
            log_.close();
        else
            log_.open(config_.callLog);
        initialised_ = !failsHere(CaptureMethod::init);
        errorText_ = initialised_ ? std::string() : config_.initError;
    }
    ASIOBool result = initialised_ ? ASIOTrue : ASIOFalse;
    logCall("init", "sysHandle=0x%08llX -> %ld",
            static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(sysHandle)), static_cast<long>(result));
    return result;
}

void CaptureDriver::getDriverName(char* name)
{
    if (name != nullptr)
        copyText(name, kCaptureAsioName, kDriverNameBytes);
    logCall("getDriverName", "-> %s", kCaptureAsioName);
}

AsioLong CaptureDriver::getDriverVersion()
{
    logCall("getDriverVersion", "-> %ld", static_cast<long>(kCaptureAsioVersion));
    return kCaptureAsioVersion;
}

// Gives the text left by the last init that read the settings: the configured error if it failed,
// empty if it succeeded.
void CaptureDriver::getErrorMessage(char* string)
{
    if (string != nullptr)
        copyText(string, errorText_, kErrorMessageBytes);
    logCall("getErrorMessage", "-> %s", errorText_.c_str());
}

// Needs buffers from createBuffers. With a stream already running it changes nothing and answers
// ASE_OK.
ASIOError CaptureDriver::start()
{
    ASIOError result = ASE_OK;
    if (failsHere(CaptureMethod::start)) {
        result = config_.failCode;
    } else if (buffers_.empty()) {
        result = ASE_InvalidMode;
    } else if (!stream_.running()) {
        // A snapshot of the current settings. The buffers and the log go in as pointers, which is
        // why the destructor and disposeBuffers stop the stream before they release anything.
        StreamSetup setup;
        setup.buffers = &buffers_;
        setup.callbacks = callbacks_;
        setup.useTimeInfo = useTimeInfo_;
        setup.sampleRate = sampleRate_;
        setup.realTime = config_.realTime;
        setup.blockLimit = config_.blockLimit;
        setup.marker = config_.marker;
        setup.refillOutputs = config_.refillOutputs;
        setup.captureFile = config_.captureFile;
        setup.log = &log_;
        setup.request = config_.request;
        // Armed only for requests that belong to the callback thread; those made at createBuffers,
        // start or the panel go through sendRequestFrom on the host's thread.
        setup.requestArmed = requestSentFrom(config_.request, CaptureRequestSource::callbackThread);
        result = stream_.createSuspended(setup);
        // Logged before the thread runs, so this line precedes the thread's own.
        logCall("start", "-> %ld", static_cast<long>(result));
        if (result == ASE_OK) {
            // The thread runs before the request goes out, so a request made at start reaches the
            // host with the stream already under way.
            stream_.resume();
            sendRequestFrom(CaptureRequestSource::start);
        }
        // Returns here because the start line is already logged; falling through would write it
        // twice.
        return result;
    }
    logCall("start", "-> %ld", static_cast<long>(result));
    return result;
}

ASIOError CaptureDriver::stop()
{
    stream_.stop();
    logCall("stop", "-> 0");
    return ASE_OK;
}

ASIOError CaptureDriver::getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels)
{
    ASIOError result = ASE_OK;
    if (failsHere(CaptureMethod::getChannels))
        result = config_.failCode;
    else if (numInputChannels == nullptr || numOutputChannels == nullptr)
        result = ASE_InvalidParameter;
    else {
        *numInputChannels = config_.numInputs;
        *numOutputChannels = config_.numOutputs;
    }
    // Logs the configured counts even when the call failed and the host received none.
    logCall("getChannels", "-> %ld numInputChannels=%d numOutputChannels=%d", static_cast<long>(result),
            config_.numInputs, config_.numOutputs);
    return result;
}

ASIOError CaptureDriver::getLatencies(AsioLong* inputLatency, AsioLong* outputLatency)
{
    ASIOError result = ASE_OK;
    // The real buffer length once buffers exist, until then the preferred size: with 256 preferred
    // and buffers of 512 frames the answer changes from 256 to 512. Input and output report the
    // same value.
    AsioLong latency = buffers_.empty() ? config_.preferredSize : buffers_.frames();
    if (failsHere(CaptureMethod::getLatencies))
        result = config_.failCode;
    else if (inputLatency == nullptr || outputLatency == nullptr)
        result = ASE_InvalidParameter;
    else
        *inputLatency = *outputLatency = latency;
    logCall("getLatencies", "-> %ld inputLatency=%ld outputLatency=%ld", static_cast<long>(result),
            static_cast<long>(latency), static_cast<long>(latency));
    return result;
}

ASIOError CaptureDriver::getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                                       AsioLong* granularity)
{
    ASIOError result = ASE_OK;
    // Nothing is written unless all four pointers are given, so the host never gets a partial
    // answer.
    if (failsHere(CaptureMethod::getBufferSize))
        result = config_.failCode;
    else if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
        result = ASE_InvalidParameter;
    else {
        *minSize = config_.minSize;
        *maxSize = config_.maxSize;
        *preferredSize = config_.preferredSize;
        *granularity = config_.granularity;
    }
    logCall("getBufferSize", "-> %ld minSize=%ld maxSize=%ld preferredSize=%ld granularity=%ld",
            static_cast<long>(result), static_cast<long>(config_.minSize), static_cast<long>(config_.maxSize),
            static_cast<long>(config_.preferredSize), static_cast<long>(config_.granularity));
    return result;
}

// Compares exactly, without tolerance: 44100.5 is refused when 44100 is listed, and an empty list
// refuses every rate.
bool CaptureDriver::acceptsRate(double rate) const
{
    for (double accepted : config_.acceptedRates) {
        if (accepted == rate)
            return true;
    }
    return false;
}

ASIOError CaptureDriver::canSampleRate(ASIOSampleRate sampleRate)
{
    ASIOError result = failsHere(CaptureMethod::canSampleRate) ? config_.failCode
                       : acceptsRate(sampleRate)               ? ASE_OK
                                                               : ASE_NoClock;
    // Configured failures count as refusals too. The mark is not cleared by a rate accepted later,
    // so getSampleRate keeps giving the configured substitute.
    if (result != ASE_OK)
        refusedRate_ = true;
    logCall("canSampleRate", "sampleRate=%.10g -> %ld", sampleRate, static_cast<long>(result));
    return result;
}

ASIOError CaptureDriver::getSampleRate(ASIOSampleRate* sampleRate)
{
    ASIOError result = ASE_OK;
    // Only the report changes; sampleRate_ keeps the real rate, which start uses. With
    // rate_after_refusal = 0 and a driver at 48000, the host reads 48000 until the first refusal
    // and 0 afterwards.
    const double reported = refusedRate_ && config_.rateAfterRefusal ? *config_.rateAfterRefusal : sampleRate_;
    if (failsHere(CaptureMethod::getSampleRate))
        result = config_.failCode;
    else if (sampleRate == nullptr)
        result = ASE_InvalidParameter;
    else
        *sampleRate = reported;
    logCall("getSampleRate", "-> %ld sampleRate=%.10g", static_cast<long>(result), reported);
    return result;
}

ASIOError CaptureDriver::setSampleRate(ASIOSampleRate sampleRate)
{
    ASIOError result = failsHere(CaptureMethod::setSampleRate) ? config_.failCode
                       : acceptsRate(sampleRate)               ? ASE_OK
                                                               : ASE_NoClock;
    // A running stream keeps the pace it started with until the next start.
    if (result == ASE_OK)
        sampleRate_ = sampleRate;
    logCall("setSampleRate", "sampleRate=%.10g -> %ld", sampleRate, static_cast<long>(result));
    return result;
}

ASIOError CaptureDriver::getClockSources(ASIOClockSource* clocks, AsioLong* numSources)
{
    ASIOError result = ASE_OK;
    // numSources comes in as the room in the host's array and goes out as the number filled, so
    // there must be room for the one source.
    if (clocks == nullptr || numSources == nullptr || *numSources < 1) {
        result = ASE_InvalidParameter;
    } else {
        // Index 0, tied to no channel or group (-1 each), and current. setClockSource therefore
        // accepts 0 and nothing else.
        clocks[0] = ASIOClockSource{0, -1, -1, ASIOTrue, {}};
        copyText(clocks[0].name, "Internal", sizeof clocks[0].name);
        *numSources = 1;
    }
    logCall("getClockSources", "-> %ld", static_cast<long>(result));
    return result;
}

ASIOError CaptureDriver::setClockSource(AsioLong reference)
{
    ASIOError result = reference == 0 ? ASE_OK : ASE_InvalidParameter;
    logCall("setClockSource", "reference=%ld -> %ld", static_cast<long>(reference), static_cast<long>(result));
    return result;
}

ASIOError CaptureDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    ASIOError result = ASE_OK;
    if (sPos == nullptr || tStamp == nullptr)
        result = ASE_InvalidParameter;
    else if (!stream_.samplePosition(*sPos, *tStamp))
        result = ASE_SPNotAdvancing;
    // The position is read only after success, since sPos may be null otherwise.
    logCall("getSamplePosition", "-> %ld samplePosition=%llu", static_cast<long>(result),
            result == ASE_OK ? static_cast<unsigned long long>(joinWords(*sPos)) : 0ull);
    return result;
}

// The host fills in channel and isInput; the other fields are the answer and are written only on
// success.
ASIOError CaptureDriver::getChannelInfo(ASIOChannelInfo* info)
{
    ASIOError result = ASE_OK;
    if (failsHere(CaptureMethod::getChannelInfo)) {
        result = config_.failCode;
    } else if (info == nullptr) {
        result = ASE_InvalidParameter;
    } else {
        bool isInput = info->isInput != ASIOFalse;
        int count = isInput ? config_.numInputs : config_.numOutputs;
        // Checked against the configured count, not the array size: with 8 outputs, channel 8 is
        // refused although its slot exists.
        if (info->channel < 0 || info->channel >= count) {
            result = ASE_InvalidParameter;
        } else {
            const CaptureChannelConfig& channel =
                isInput ? config_.inputs[info->channel] : config_.outputs[info->channel];
            info->isActive = buffers_.isActive(isInput, info->channel) ? ASIOTrue : ASIOFalse;
            info->channelGroup = 0;
            info->type = channel.type;
            copyText(info->name, channel.name, sizeof info->name);
        }
    }
    logCall("getChannelInfo", "channel=%ld isInput=%ld -> %ld", info ? static_cast<long>(info->channel) : -1L,
            info ? static_cast<long>(info->isInput) : -1L, static_cast<long>(result));
    return result;
}

// Sets useTimeInfo_ for the next start and gives the name of the callback to be used, or null when
// the host supplied none that fits. createBuffers looks only at whether it is null.
const char* CaptureDriver::chooseCallback(const ASIOCallbacks& callbacks)
{
    // Cleared first, so that an answer given for earlier buffers does not carry over to a host
    // that is not asked this time.
    useTimeInfo_ = false;
    if (config_.timeInfo == TimeInfoMode::ask && callbacks.asioMessage != nullptr) {
        AsioLong answer = callbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
        logCall("asioMessage", "selector=%d value=0 -> %ld", kAsioSupportsTimeInfo, static_cast<long>(answer));
        // Both are needed: a host that answers 1 but leaves bufferSwitchTimeInfo null falls back
        // to bufferSwitch.
        useTimeInfo_ = answer == 1 && callbacks.bufferSwitchTimeInfo != nullptr;
    }
    if (useTimeInfo_)
        return "bufferSwitchTimeInfo";
    return callbacks.bufferSwitch != nullptr ? "bufferSwitch" : nullptr;
}

ASIOError CaptureDriver::createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                                       ASIOCallbacks* callbacks)
{
    ASIOError result = ASE_OK;
    // The order of the tests matters. chooseCallback calls into the host, so it comes after the
    // mode, argument and size checks, and allocation comes last, so a refused call allocates
    // nothing.
    if (failsHere(CaptureMethod::createBuffers))
        result = config_.failCode;
    else if (stream_.running())
        result = ASE_InvalidMode;
    else if (bufferInfos == nullptr || numChannels <= 0 || callbacks == nullptr)
        result = ASE_InvalidParameter;
    else if (!isAcceptedBufferSize(bufferSize, config_))
        result = ASE_InvalidMode;
    else if (chooseCallback(*callbacks) == nullptr)
        result = ASE_InvalidParameter;
    else
        result = buffers_.allocate(bufferInfos, numChannels, bufferSize, config_);
    // The host's record may not outlive this call; the pointers are what counts.
    if (result == ASE_OK)
        callbacks_ = *callbacks;
    logCall("createBuffers", "numChannels=%ld bufferSize=%ld -> %ld", static_cast<long>(numChannels),
            static_cast<long>(bufferSize), static_cast<long>(result));
    // Sent last, because the request uses callbacks_ and the buffer length, and its log lines
    // should follow the createBuffers line.
    if (result == ASE_OK)
        sendRequestFrom(CaptureRequestSource::createBuffers);
    return result;
}

ASIOError CaptureDriver::disposeBuffers()
{
    ASIOError result = ASE_OK;
    // From inside the host's callback the buffers are still in use.
    if (stream_.isCallbackThread()) {
        result = ASE_InvalidMode;
    } else {
        // The stream must have stopped before release, as its thread works on these buffers.
        // Whether there were any is asked in between, since after the release the answer would be
        // lost.
        stream_.stop();
        result = buffers_.empty() ? ASE_InvalidMode : ASE_OK;
        buffers_.release();
    }
    logCall("disposeBuffers", "-> %ld", static_cast<long>(result));
    return result;
}

// Stands open as a modal panel does: the caller's thread keeps dispatching
// its messages until the panel closes. A quit message ends it early and is
// left for the caller's own loop.
ASIOError CaptureDriver::controlPanel()
{
    // A driver whose settings changed in its panel asks for the reset at once.
    sendRequestFrom(CaptureRequestSource::controlPanel);
    const DWORD openFor = DWORD(config_.controlPanelMs);
    const DWORD opened = GetTickCount();
    bool quitSeen = false;
    // The unsigned difference stays right when the tick count wraps: opened at 4294967000 and read
    // at 704 gives 1000 ms. With control_panel_ms at 0 the loop is skipped and only the request is
    // made.
    for (DWORD elapsed = 0; elapsed < openFor && !quitSeen; elapsed = GetTickCount() - opened) {
        // Wakes for a message or when the remaining time is over. The loop condition keeps elapsed
        // below openFor, so this difference cannot wrap.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, openFor - elapsed, QS_ALLINPUT);
        MSG message;
        // The queue is emptied before the next wait, because that wait wakes only for new input,
        // and messages left behind would sit until then.
        while (!quitSeen && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            quitSeen = message.message == WM_QUIT;
            if (quitSeen) {
                // PeekMessage has taken the quit message off the queue, so it is posted again with
                // the same exit code.
                PostQuitMessage(static_cast<int>(message.wParam));
            } else {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
    }
    logCall("controlPanel", "-> 0");
    return ASE_OK;
}

// No selector is supported, so a host that probes for an extension is told the parameter is
// invalid.
ASIOError CaptureDriver::future(AsioLong selector, void*)
{
    logCall("future", "selector=%ld -> %ld", static_cast<long>(selector), static_cast<long>(ASE_InvalidParameter));
    return ASE_InvalidParameter;
}

ASIOError CaptureDriver::outputReady()
{
    ASIOError result = config_.outputReady ? ASE_OK : ASE_NotPresent;
    logCall("outputReady", "-> %ld", static_cast<long>(result));
    return result;
}

// On the calling thread, logged as "panel ..." or "open ..." (createBuffers
// and start).
void CaptureDriver::sendRequestFrom(CaptureRequestSource source)
{
    const CaptureRequestConfig& request = config_.request;
    if (!requestSentFrom(request, source))
        return;
    const char* place = source == CaptureRequestSource::controlPanel ? "panel" : "open";
    // The line goes in as an argument to "%s", so a percent sign in it is not taken for a format.
    sendRequest(request, request.count, callbacks_, buffers_.frames(),
                [this, place](const char* line) { logCall(place, "%s", line); });
}

// Builds "method text thread", such as "start -> 0 main". The format must match its arguments, as
// in printf, and the method name must be far shorter than the line buffer.
void CaptureDriver::logCall(const char* method, const char* format, ...)
{
    if (!log_.isOpen())
        return;
    bool onCallbackThread = stream_.isCallbackThread();
    char line[320];
    int length = std::snprintf(line, sizeof line, "%s ", method);
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf gives the length the text would have needed, so length may pass 320 although the
    // line was cut to fit.
    length += std::vsnprintf(line + length, sizeof line - length, format, arguments);
    va_end(arguments);
    // Without this test the size left over would wrap for a cut line. Such a line goes out without
    // its thread word.
    if (length < int(sizeof line))
        std::snprintf(line + length, sizeof line - length, " %s",
                      GetCurrentThreadId() == creatorThread_ ? "main" : "other");
    // Calls the host makes from inside its callback go to the stream, not straight to the log.
    if (onCallbackThread)
        stream_.noteCallbackThreadCall(method, line);
    else
        log_.write(line);
}
