/*
 * Checks a host's buffer request, lays all channel halves out in one zeroed block and gives the
 * host the pointers. allocate() builds the new state in locals and moves it into the members last,
 * so a refusal leaves the object empty after the initial release(). The DriverBuffer entries point
 * into memory_ and are valid until release() or the next allocate(). isActive() and fillOutputs()
 * walk those entries.
 */
#include "capture_driver/driver_buffers.h"

#include <cstring>
#include <new>

#include "capture_driver/capture_file.h"

namespace {

// Beyond this a 32-bit process cannot hope to find the memory in one piece;
// the 64-bit build keeps the limit, so both builds refuse the same sizes.
constexpr std::uint64_t kMaxBufferBytes = std::uint64_t(1) << 30;

// A power of two shares no bit with its predecessor: 128 & 127 is 0, but 96 & 95 is 64.
bool isPowerOfTwo(AsioLong value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

bool isAcceptedBufferSize(AsioLong frames, const CaptureConfig& config)
{
    if (frames < config.minSize || frames > config.maxSize)
        return false;
    if (config.granularity < 0)
        return isPowerOfTwo(frames);
    if (config.granularity == 0)
        return true;
    // With minSize 64 and granularity 32, 160 passes (96 % 32 is 0) and 176 does not (remainder
    // 16).
    return (frames - config.minSize) % config.granularity == 0;
}

ASIOError DriverBuffers::allocate(ASIOBufferInfo* infos, AsioLong count, AsioLong frames, const CaptureConfig& config)
{
    release();
    // Checked before any info is read, so a wild count never walks past the host's array.
    if (infos == nullptr || count <= 0 || count > config.numInputs + config.numOutputs)
        return ASE_InvalidParameter;
    bool requested[2][kCaptureMaxChannels] = {};
    std::vector<DriverBuffer> buffers(count);
    std::uint64_t totalBytes = 0;
    for (AsioLong i = 0; i < count; ++i) {
        DriverBuffer& buffer = buffers[i];
        buffer.isInput = infos[i].isInput != ASIOFalse;
        buffer.channel = infos[i].channelNum;
        int available = buffer.isInput ? config.numInputs : config.numOutputs;
        // The range tests come first because the last one indexes requested[] with the channel;
        // that also needs the configured counts to stay within kCaptureMaxChannels.
        if (buffer.channel < 0 || buffer.channel >= available || requested[buffer.isInput][buffer.channel])
            return ASE_InvalidParameter;
        requested[buffer.isInput][buffer.channel] = true;
        const CaptureChannelConfig& channel =
            buffer.isInput ? config.inputs[buffer.channel] : config.outputs[buffer.channel];
        buffer.type = channel.type;
        buffer.bytesPerSample = captureBytesPerSample(channel.type);
        // Two halves per channel: 512 frames of 4 bytes add 4096. The sum is 64 bits wide so that
        // the limit is tested before the cast to size_t, which is narrower in a 32-bit build.
        totalBytes += 2 * std::uint64_t(frames) * buffer.bytesPerSample;
    }
    if (totalBytes > kMaxBufferBytes)
        return ASE_NoMemory;
    // Zeroed: inputs carry silence and are never written afterwards.
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[std::size_t(totalBytes)]());
    if (!memory)
        return ASE_NoMemory;

    // Halves follow each other in request order: two channels of 512 four-byte frames get offsets
    // 0 and 2048, then 4096 and 6144.
    std::uint8_t* next = memory.get();
    for (AsioLong i = 0; i < count; ++i) {
        std::size_t halfBytes = std::size_t(frames) * buffers[i].bytesPerSample;
        for (std::uint8_t*& half : buffers[i].halves) {
            half = next;
            next += halfBytes;
        }
        infos[i].buffers[0] = buffers[i].halves[0];
        infos[i].buffers[1] = buffers[i].halves[1];
    }
    memory_ = std::move(memory);
    buffers_ = std::move(buffers);
    frames_ = frames;
    return ASE_OK;
}

void DriverBuffers::release()
{
    buffers_.clear();
    memory_.reset();
    frames_ = 0;
}

bool DriverBuffers::isActive(bool isInput, AsioLong channel) const
{
    for (const DriverBuffer& buffer : buffers_) {
        if (buffer.isInput == isInput && buffer.channel == channel)
            return true;
    }
    return false;
}

void DriverBuffers::fillOutputs(int half, std::uint8_t marker) const
{
    for (const DriverBuffer& buffer : buffers_) {
        if (!buffer.isInput)
            std::memset(buffer.halves[half], marker, std::size_t(frames_) * buffer.bytesPerSample);
    }
}
