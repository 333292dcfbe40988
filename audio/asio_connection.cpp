// The driver connection: load, initialise, read what the driver offers, agree
// on a rate, create the buffers, start, tell the plug-in. Every step that
// fails ends the open at once and takes the connection down, by the close's
// own steps (unwindConnectionTo), to the state that step leaves:
//
//   failing step                         left at
//   load                                 closed (nothing was loaded)
//   ASIOInit, the static reads           closed (driver released)
//   rate set                             initialised
//   buffers, their channel infos, latencies
//                                        initialised, or buffersCreated once
//                                        ASIOCreateBuffers succeeded
//   ASIOStart                            initialised (buffers disposed)
//
// A driver left loaded keeps its control panel within reach; the next close
// takes down the rest.
#include "audio/asio_connection.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "app/host_context.h"
#include "app/host_quit.h"
#include "app/platform_seam.h"
#include "app/plugin_buffers.h"
#include "audio/asio_calls.h"
#include "audio/asio_driver_catalog.h"
#include "audio/buffer_switch.h"
#include "audio/sample_type_report.h"
#include "midi/midi_event_ring.h"
#include "midi/stream_stall.h"
#include "plugin/plugin_host.h"

namespace {

// Handed to the driver at every createBuffers and kept for the whole run,
// since the driver calls through it until its buffers are disposed.
ASIOCallbacks callbacks = {};

constexpr double kHighestDriverRate = 96000.0;
constexpr double kFallbackDriverRate = 44100.0;
constexpr UINT kRateMessageStyle = MB_TASKMODAL | MB_ICONINFORMATION;

// Cut toward zero. A driver can report any double, and a plain cast of NaN
// or of a value outside the int range is undefined, so those are pinned.
std::int32_t cutToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

void showRateMessage(const char* format, double rate, const char* caption)
{
    char text[160];
    std::snprintf(text, sizeof text, format, cutToInt(rate));
    platform.messageBox(nullptr, text, caption, kRateMessageStyle);
}

// Drivers may report a negative count; that asks for no buffers at all.
AsioLong buffersFor(AsioLong channels, AsioLong cap) { return std::clamp<AsioLong>(channels, 0, cap); }

AsioLong largestPowerOfTwoAtMost(AsioLong limit)
{
    AsioLong size = 1;
    while (size <= limit / 2) size *= 2;
    return size;
}

bool isUsableDriverRate(double rate) { return rate > 0.0 && rate <= kHighestDriverRate; }

// No block is coming: the MIDI-in callbacks place nothing into one.
void withdrawStreamTiming(HostContext& host)
{
    host.streamTiming.store({0, host.streamTiming.load().samplesPerMs}, std::memory_order_release);
}

// The open's steps undone in reverse, down to `target` (never up).
void unwindConnectionTo(HostContext& host, AsioConnectionState target)
{
    using State = AsioConnectionState;
    AsioConnection& connection = host.connection;
    if (connection.state == State::running && target < State::running) {
        ASIOStop();
        connection.state = State::buffersCreated;
    }
    if (connection.state == State::buffersCreated && target < State::buffersCreated) {
        withdrawStreamTiming(host);
        ASIODisposeBuffers();
        connection.state = State::initialised;
    }
    if (connection.state != State::closed && target == State::closed) {
        ASIOExit();
        connection.state = State::closed;
    }
}

AsioOpenOutcome failedAt(HostContext& host, AsioConnectionState leftAt, AsioConnectionResult result,
                         ASIOError driverError = ASE_OK)
{
    unwindConnectionTo(host, leftAt);
    return {result, driverError, 0};
}

// The refusal path: the driver's own rate, or the fallback when the driver
// names a rate the host cannot use either (NaN, 0, absurd).
double driverRateAfterRefusal(double requested)
{
    double driverRate = requested;
    ASIOGetSampleRate(&driverRate);  // on failure the host's rate stays the one asked for
    return isUsableDriverRate(driverRate) ? driverRate : kFallbackDriverRate;
}

void publishStreamTiming(HostContext& host, std::int32_t blockSize)
{
    const float samplesPerMs = static_cast<float>(static_cast<double>(host.sampleRate) * 0.001);
    host.streamTiming.store({blockSize, samplesPerMs}, std::memory_order_release);
}

}  // namespace

AsioLong connectionBlockSize(const AsioConnection& connection)
{
    const AsioLong preferred = connection.preferredSize;
    if (preferred >= 1 && preferred <= kPluginBufferFrames)
        return preferred;

    // The preferred size does not fit the plug-in buffers (or is no size at
    // all): take the largest size the driver allows within them.
    const std::int64_t lowest = std::max<AsioLong>(connection.minSize, 1);
    const std::int64_t limit = std::min<AsioLong>(connection.maxSize, kPluginBufferFrames);
    if (limit < lowest)
        return 0;
    if (connection.granularity == -1) {
        const AsioLong size = largestPowerOfTwoAtMost(static_cast<AsioLong>(limit));
        return size >= lowest ? size : 0;
    }
    // Sizes step by the granularity from the minimum; a granularity of 0 (or
    // any other meaningless value) lets every size between the bounds through.
    const std::int64_t step = connection.granularity > 0 ? connection.granularity : 1;
    const std::int64_t first = connection.minSize;
    const std::int64_t size = first + (limit - first) / step * step;
    return size >= lowest ? static_cast<AsioLong>(size) : 0;
}

AsioConnectionResult readDriverStaticData(AsioConnection& connection)
{
    using Result = AsioConnectionResult;
    if (ASIOGetChannels(&connection.numInputChannels, &connection.numOutputChannels) != ASE_OK)
        return Result::channelsUnread;
    if (ASIOGetBufferSize(&connection.minSize, &connection.maxSize, &connection.preferredSize,
                          &connection.granularity) != ASE_OK)
        return Result::bufferSizeUnread;
    if (ASIOGetSampleRate(&connection.driverSampleRate) != ASE_OK)
        return Result::sampleRateUnread;
    if (!isUsableDriverRate(connection.driverSampleRate)) {
        if (ASIOSetSampleRate(kFallbackDriverRate) != ASE_OK)
            return Result::fallbackRateRefused;
        if (ASIOGetSampleRate(&connection.driverSampleRate) != ASE_OK)
            return Result::fallbackRateUnread;
    }
    connection.postOutput = ASIOOutputReady() == ASE_OK;
    return Result::ok;
}

ASIOError createConnectionBuffers(AsioConnection& connection)
{
    const AsioLong blockSize = connectionBlockSize(connection);
    if (blockSize == 0)
        return ASE_InvalidParameter;
    connection.preferredSize = blockSize;

    connection.numInputBuffers = buffersFor(connection.numInputChannels, kMaxConnectionInputs);
    for (AsioLong i = 0; i < connection.numInputBuffers; ++i)
        connection.bufferInfos[i] = {ASIOTrue, i, {nullptr, nullptr}};
    connection.numOutputBuffers = buffersFor(connection.numOutputChannels, kMaxConnectionOutputs);
    for (AsioLong k = 0; k < connection.numOutputBuffers; ++k)
        connection.bufferInfos[connection.numInputBuffers + k] = {ASIOFalse, k, {nullptr, nullptr}};

    const AsioLong bufferCount = connection.numInputBuffers + connection.numOutputBuffers;
    ASIOError result = ASIOCreateBuffers(connection.bufferInfos, bufferCount, connection.preferredSize, &callbacks);
    if (result != ASE_OK)
        return result;
    // From here on a failure leaves buffers for the close to dispose.
    connection.state = AsioConnectionState::buffersCreated;

    for (AsioLong j = 0; j < bufferCount; ++j) {
        ASIOChannelInfo& info = connection.channelInfos[j];
        info.channel = connection.bufferInfos[j].channelNum;
        info.isInput = connection.bufferInfos[j].isInput;
        result = ASIOGetChannelInfo(&info);
        // The "&Outputs" menu shows the name as a C string; a driver that
        // fills all 32 bytes must not make it read past the record.
        info.name[sizeof info.name - 1] = '\0';
        if (result != ASE_OK)
            return result;
    }
    return ASIOGetLatencies(&connection.inputLatency, &connection.outputLatency);
}

const char* asioConnectionResultText(AsioConnectionResult result)
{
    using Result = AsioConnectionResult;
    switch (result) {
    case Result::ok:
        return "ok";
    case Result::channelsUnread:
        return "channelsUnread";
    case Result::bufferSizeUnread:
        return "bufferSizeUnread";
    case Result::sampleRateUnread:
        return "sampleRateUnread";
    case Result::fallbackRateRefused:
        return "fallbackRateRefused";
    case Result::fallbackRateUnread:
        return "fallbackRateUnread";
    case Result::driverNotLoaded:
        return "driverNotLoaded";
    case Result::initFailed:
        return "initFailed";
    case Result::sampleRateNotSet:
        return "sampleRateNotSet";
    case Result::buffersNotCreated:
        return "buffersNotCreated";
    case Result::startFailed:
        return "startFailed";
    case Result::quitBegun:
        return "quitBegun";
    }
    return "unknown AsioConnectionResult";
}

namespace {

int connectionEntryIndex(const HostContext& host, const char* driverName)
{
    return host.catalog ? host.catalog->entryIndexByName(driverName) : -1;
}

AsioOpenOutcome loadConnectionDriverAt(HostContext& host, int entryIndex)
{
    if (!host.catalog)
        return {AsioConnectionResult::driverNotLoaded, ASE_OK, 0};
    const DriverOpenResult loaded = host.catalog->loadDriverAt(entryIndex);
    if (loaded.result != CatalogResult::ok)
        return {AsioConnectionResult::driverNotLoaded, ASE_OK, loaded.comError};
    host.connection.driver = host.catalog->loadedDriver();
    host.connection.state = AsioConnectionState::loaded;
    return {AsioConnectionResult::ok, ASE_OK, 0};
}

}  // namespace

AsioOpenOutcome loadConnectionDriver(HostContext& host, const char* driverName)
{
    return loadConnectionDriverAt(host, connectionEntryIndex(host, driverName));
}

AsioOpenOutcome openAsioConnection(HostContext& host, const char* driverName)
{
    return openAsioConnectionAt(host, connectionEntryIndex(host, driverName));
}

AsioOpenOutcome openAsioConnectionAt(HostContext& host, int entryIndex)
{
    using Result = AsioConnectionResult;
    using State = AsioConnectionState;
    AsioConnection& connection = host.connection;
    if (const AsioOpenOutcome loaded = loadConnectionDriverAt(host, entryIndex); loaded.result != Result::ok)
        return loaded;

    if (const ASIOError init = ASIOInit(&connection.driverInfo); init != ASE_OK)
        return failedAt(host, State::closed, Result::initFailed, init);
    connection.state = State::initialised;
    if (const Result staticData = readDriverStaticData(connection); staticData != Result::ok)
        return failedAt(host, State::closed, staticData);

    double requested = host.sampleRate;
    if (ASIOCanSampleRate(requested) != ASE_OK) {
        requested = driverRateAfterRefusal(requested);
        showRateMessage("Current Samplerate is unsupported by selected ASIO hardware.\nSamplerate changed to %i Hz.",
                        requested, "Unsupported Samplerate");
        if (quitHasBegun(host))
            return {Result::quitBegun, ASE_OK, 0};
        host.announceRateChange = false;
        host.sampleRate = static_cast<float>(requested);
    }
    if (const ASIOError set = ASIOSetSampleRate(host.sampleRate); set != ASE_OK)
        return failedAt(host, State::initialised, Result::sampleRateNotSet, set);
    if (host.announceRateChange) {
        showRateMessage("SampleRate set to %i Hz.\nSettings were succesfully saved in Windows registry.",
                        host.sampleRate, "SampleRate changed");
        host.announceRateChange = false;
        if (quitHasBegun(host))
            return {Result::quitBegun, ASE_OK, 0};
    }

    host.sampleRateInt = cutToInt(host.sampleRate);
    callbacks = {bufferSwitch, sampleRateChangedHandler, asioMessageHandler, processBlock};

    if (const ASIOError created = createConnectionBuffers(connection); created != ASE_OK)
        return failedAt(host, State::buffersCreated, Result::buffersNotCreated, created);
    rearmSampleTypeReport(host);
    host.leavingChannels = {};  // channels of the buffers just disposed of
    // The driver's thread may enter the buffer switch before ASIOStart
    // returns: everything it reads is written above.
    publishStreamTiming(host, connection.preferredSize);
    // Every port takes a fresh clock offset on the new stream, what the old
    // one left waiting would come late, and its stall is over.
    realignMidiClock(host);
    markMidiPause(host);
    forgetStreamStall(host);
    if (const ASIOError started = ASIOStart(); started != ASE_OK)
        return failedAt(host, State::initialised, Result::startFailed, started);
    connection.state = State::running;

    changePluginStreamSettings(host, connection.preferredSize);
    return {Result::ok, ASE_OK, 0};
}

void stopAsioConnection(HostContext& host) { unwindConnectionTo(host, AsioConnectionState::buffersCreated); }

void closeAsioConnection(HostContext& host) { unwindConnectionTo(host, AsioConnectionState::closed); }

ASIOError openAsioControlPanel(HostContext& host)
{
    // The panel is the driver's own window; quitting waits until it is closed.
    host.controlPanelOpen = true;
    const ASIOError shown = ASIOControlPanel();
    host.controlPanelOpen = false;
    return shown;
}

void repeatAsioRateAndStart(HostContext& host)
{
    // A driver whose open failed is not started without its buffers.
    if (host.connection.state != AsioConnectionState::running)
        return;
    ASIOSetSampleRate(host.sampleRate);
    ASIOStart();
}

// The driver calls these on any thread, its buffer switch thread too, with no
// pointer of ours (so they reach the host through hostContext()): they only
// store what the main thread carries out, and return at once.
void sampleRateChangedHandler(ASIOSampleRate sRate)
{
    // A rate the host would not run at (0, NaN, absurd) is nothing to follow.
    if (isUsableDriverRate(sRate))
        hostContext().driverSignals.reportedRate.store(sRate, std::memory_order_release);
}

AsioLong asioMessageHandler(AsioLong selector, AsioLong value, void*, double*)
{
    switch (selector) {
    case kAsioSelectorSupported:
        switch (value) {
        case kAsioEngineVersion:
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
        case kAsioSupportsTimeInfo:
        case kAsioSupportsTimeCode:
        case kAsioMMCCommand:
            return 1;
        default:
            return 0;
        }
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
    case kAsioBufferSizeChange:
        // The reopen reads the driver's new preferred size.
        hostContext().driverSignals.reopenRequested.store(true, std::memory_order_release);
        return 1;
    case kAsioResyncRequest:
        realignMidiClock(hostContext());
        return 1;
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}
