// Runs on the driver's thread at every buffer switch: nothing here allocates,
// locks, waits or shows a window.
#include "audio/buffer_switch.h"

#include "app/host_context.h"
#include "audio/asio_calls.h"
#include "audio/leaving_channels.h"
#include "audio/sample_conversion.h"
#include "audio/sample_type_report.h"
#include "midi/block_events.h"
#include "midi/keyboard_event_queue.h"
#include "midi/midi_event_ring.h"
#include "midi/stream_stall.h"
#include "plugin/plugin_guard.h"
#include "record/recording_control.h"

namespace {

// What a pair channel gets in a block in which the plug-in did not render,
// and a channel that left the pair.
const float kSilence[kPluginBufferFrames] = {};

// False when the plug-in did not render this block (out of play, or it
// faulted in it): its outputs then hold a half-written or an old block, which
// neither the pair nor the recording may get.
bool renderBlock(HostContext& host, std::int32_t blockSize)
{
    if (!processPluginBlock(host, eventsForBlock(host), blockSize))
        return false;
    recordTap(host, host.buffers.outputs[0], host.buffers.outputs[1], blockSize);
    return true;
}

// The half this buffer switch fills, or null: an index other than 0 or 1
// would pick a pointer beside the two, and a driver may leave a half null.
void* driverHalf(const ASIOBufferInfo& buffer, AsioLong doubleBufferIndex)
{
    if (doubleBufferIndex != 0 && doubleBufferIndex != 1)
        return nullptr;
    return buffer.buffers[doubleBufferIndex];
}

void writeChannel(HostContext& host, int bufferIndex, const float* source, std::int32_t blockSize,
                  AsioLong doubleBufferIndex, const ProcessingGate& gate)
{
    const AsioConnection& connection = host.connection;
    const ASIOSampleType type = connection.channelInfos[bufferIndex].type;
    void* destination = driverHalf(connection.bufferInfos[bufferIndex], doubleBufferIndex);
    if (!destination)
        return;
    if (!convertSamples(type, source, destination, blockSize, gate) && isReportedSampleType(type))
        noteUnsupportedSampleType(host.sampleTypeReport, bufferIndex);
}

// The main thread stores left and right = left + 1 one after the other; a
// block that reads them in between sees the halves of two different pairs.
bool isWholePair(AsioLong left, AsioLong right)
{
    return static_cast<std::uint32_t>(right) == static_cast<std::uint32_t>(left) + 1u;
}

// Fills the pair's two channels, and silences those that just left it.
// Output buffers come in ascending channel order, so the left channel
// normally renders the block before the right one takes output 1 of it.
// True when the plug-in rendered the block.
bool writeOutputPair(HostContext& host, AsioLong doubleBufferIndex)
{
    const AsioConnection& connection = host.connection;
    const std::int32_t blockSize = connection.preferredSize;
    // One pair for the whole block: an output pick shows from the next block on.
    const AsioLong left = host.outputPair.left.load(std::memory_order_relaxed);
    const AsioLong right = host.outputPair.right.load(std::memory_order_relaxed);
    const ProcessingGate gate{&host.processingEnabled};
    if (gate())
        startPairBlock(host.leavingChannels, left, right);
    bool rendered = false;
    for (int i = 0; i < connection.numInputBuffers + connection.numOutputBuffers; ++i) {
        const ASIOBufferInfo& buffer = connection.bufferInfos[i];
        if (buffer.isInput == ASIOTrue)
            continue;
        const AsioLong channel = buffer.channelNum;
        if (channel != left && channel != right) {
            if (silencedThisBlock(host.leavingChannels, channel))
                writeChannel(host, i, kSilence, blockSize, doubleBufferIndex, gate);
            continue;
        }
        if (!gate())
            return rendered;
        const float* source;
        if (channel == left) {
            rendered = renderBlock(host, blockSize);
            source = rendered ? host.buffers.outputs[0] : kSilence;
        } else {
            // Output 1 of an earlier block would be stale sound, and output 1
            // on a channel that is not the left one's neighbour a wrong one.
            source = rendered && isWholePair(left, right) ? host.buffers.outputs[1] : kSilence;
        }
        writeChannel(host, i, source, blockSize, doubleBufferIndex, gate);
    }
    return rendered;
}

}  // namespace

void bufferSwitch(AsioLong doubleBufferIndex, ASIOBool directProcess)
{
    ASIOTime time = {};
    if (ASIOGetSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime) == ASE_OK)
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    processBlock(&time, doubleBufferIndex, directProcess);
}

ASIOTime* processBlock(ASIOTime*, AsioLong doubleBufferIndex, ASIOBool)
{
    HostContext& host = hostContext();  // the driver's callbacks carry no pointer of ours
    countBufferSwitch(host);
    drainMidiEvents(host);
    if (!writeOutputPair(host, doubleBufferIndex))
        holdOverMissedEvents(host);
    releaseMidiEvents(host.ring);
    releaseKeyboardEvents(host.keyboardQueue);
    if (host.connection.postOutput)
        ASIOOutputReady();
    return nullptr;
}
