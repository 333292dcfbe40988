/*
 * Writes a stereo WAV file: a provisional header, then frames gathered in a fixed buffer and
 * flushed whenever it is full. While recording, the header can be rewritten with the sizes flushed
 * so far, so a take that breaks off stays readable up to there; close adds the remaining frames
 * and the final sizes. flushedBytes grows only when the output accepted a buffer, and it sets both
 * the next write offset and the sizes in the header.
 */
#include "record/wave_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatIeeeFloat = 3;

// The whole header for the open format, with the given sizes.
template <class Format>
std::uint32_t layHeader(unsigned char* out, const Format& format, std::uint32_t dataBytes, std::uint32_t factValue,
                        bool finished)
{
    // The struct's bytes become the file's bytes unchanged, so its layout must match the file
    // format exactly.
    WaveHeader<Format> header;
    std::memcpy(header.riffId, "RIFF", 4);
    // While recording, the RIFF size counts only what the data size counts.
    header.riffSize = (finished || dataBytes > 0) ? sizeof(header) - 8 + dataBytes : 0;
    std::memcpy(header.waveId, "WAVE", 4);
    std::memcpy(header.fmtId, "fmt ", 4);
    // Follows the template argument: the plain PCM format, or the longer one that ends in cbSize.
    header.fmtSize = sizeof(Format);
    header.format = format;
    std::memcpy(header.factId, "fact", 4);
    header.factSize = 4;
    header.factValue = factValue;
    std::memcpy(header.dataId, "data", 4);
    header.dataSize = dataBytes;
    std::memcpy(out, &header, sizeof(header));
    return sizeof(header);
}

}  // namespace

const char* waveResultText(WaveResult result)
{
    switch (result) {
    case WaveResult::ok:
        return "ok";
    case WaveResult::badArguments:
        return "badArguments";
    case WaveResult::cannotWrite:
        return "cannotWrite";
    }
    return "unknown WaveResult";
}

WaveResult WaveWriter::open(const char* path, std::int32_t sampleRate, std::uint16_t bitsPerSample,
                            std::uint16_t channels, WaveFileOpener openFile)
{
    // Checked before openFile, which would already empty an existing file. openOn checks again
    // because it can be called directly.
    if (!path || (bitsPerSample != 16 && bitsPerSample != 32) || channels != 2)
        return WaveResult::badArguments;
    const WaveOutput fileOutput = openFile(file, path);
    if (!fileOutput.context)
        return WaveResult::cannotWrite;
    return openOn(fileOutput, sampleRate, bitsPerSample, channels);
}

WaveResult WaveWriter::openOn(const WaveOutput& target, std::int32_t sampleRate, std::uint16_t bitsPerSample,
                              std::uint16_t channels)
{
    if ((bitsPerSample != 16 && bitsPerSample != 32) || channels != 2)
        return WaveResult::badArguments;
    WavePcmFormat& pcm = format.pcm;
    pcm.wFormatTag = bitsPerSample == 16 ? kWaveFormatPcm : kWaveFormatIeeeFloat;
    pcm.nChannels = channels;
    pcm.nSamplesPerSec = static_cast<std::uint32_t>(sampleRate);
    // Bytes per stereo frame: 2 * 16 / 8 = 4, or 2 * 32 / 8 = 8. At 48000 Hz the float format then
    // has 384000 bytes per second.
    pcm.nBlockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    pcm.wBitsPerSample = bitsPerSample;
    format.cbSize = 0;
    headerBytes = bitsPerSample == 16 ? sizeof(WavePcmHeader) : sizeof(WaveFloatHeader);
    // The RIFF size leaves out its own 8 bytes of id and size. The room is then cut to whole
    // frames: 4099 bytes with 8-byte frames would give 4096.
    const std::uint32_t roomAfterHeader = riffSizeLimit - (headerBytes - 8);
    dataLimit = roomAfterHeader - roomAfterHeader % pcm.nBlockAlign;

    output = target;
    // The counters and flags of an earlier take are cleared before the first write, so one writer
    // can serve several recordings.
    buffered = 0;
    sizesWritten = 0;
    flushedBytes.store(0, std::memory_order_relaxed);
    sizeLimitReached.store(false, std::memory_order_relaxed);
    writeFailed.store(false, std::memory_order_relaxed);
    unsigned char header[kLargestWaveHeader];
    // This first header goes through the data output at offset 0, so the samples follow it without
    // a gap.
    const std::uint32_t laid = layOpenHeader(header, 0, kUnfinishedFactValue);
    if (!output.writeData(output.context, 0, header, laid)) {
        // A file without its header is no WAV file: nothing is left behind.
        output.discard(output.context);
        output = {};
        return WaveResult::cannotWrite;
    }
    return WaveResult::ok;
}

std::uint32_t WaveWriter::layOpenHeader(unsigned char* out, std::uint32_t dataBytes, std::uint32_t factValue) const
{
    // The fact value alone marks the header as provisional or final; there is no separate flag.
    const bool finished = factValue != kUnfinishedFactValue;
    return format.pcm.wFormatTag == kWaveFormatPcm ? layHeader(out, format.pcm, dataBytes, factValue, finished)
                                                   : layHeader(out, format, dataBytes, factValue, finished);
}

bool WaveWriter::writeHeader(std::uint32_t dataBytes, std::uint32_t factValue)
{
    unsigned char header[kLargestWaveHeader];
    const std::uint32_t laid = layOpenHeader(header, dataBytes, factValue);
    return output.writeHeader(output.context, header, laid);
}

WaveResult WaveWriter::flushBuffer()
{
    const std::uint32_t flushed = flushedBytes.load(std::memory_order_relaxed);
    // The offset is widened to 64 bits before the sum, since header and data together come close
    // to the 32-bit limit.
    const bool written = output.writeData(output.context, headerBytes + std::uint64_t{flushed}, buffer, buffered);
    // A failed flush drops its whole buffer: it always ends on a frame, so
    // the next one continues the file in step.
    buffered = 0;
    if (!written) {
        writeFailed.store(true, std::memory_order_release);
        return WaveResult::cannotWrite;
    }
    // Adds the whole buffer size because buffered is already 0 here. That holds only for a full
    // buffer, so append calls this only when the buffer is full; close writes a partial one
    // itself.
    flushedBytes.store(flushed + static_cast<std::uint32_t>(sizeof(buffer)), std::memory_order_release);
    return WaveResult::ok;
}

WaveResult WaveWriter::append(const void* bytes, std::uint32_t count)
{
    if (!isOpen() || sizeLimitReached.load(std::memory_order_relaxed))
        return WaveResult::cannotWrite;
    // Bytes flushed plus bytes waiting. This never exceeds dataLimit, so the subtraction below
    // cannot wrap.
    const std::uint32_t held = flushedBytes.load(std::memory_order_relaxed) + buffered;
    if (count > dataLimit - held) {
        // Whole frames up to the limit, then nothing more: the main thread
        // finishes the file before its sizes would wrap.
        count = dataLimit - held;
        // With a limit of 4096, 4088 held and 16 offered, 8 bytes are still taken and the flag is
        // set. Every later call is refused at the top.
        sizeLimitReached.store(true, std::memory_order_release);
    }
    const auto* source = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const std::uint32_t room = static_cast<std::uint32_t>(sizeof(buffer)) - buffered;
        const std::uint32_t step = std::min(count, room);
        std::memcpy(buffer + buffered, source, step);
        buffered += step;
        source += step;
        count -= step;
        if (buffered == sizeof(buffer)) {
            // If the flush fails, the rest of this block is dropped as well, and the next append
            // starts with an empty buffer.
            const WaveResult flushed = flushBuffer();
            if (flushed != WaveResult::ok)
                return flushed;
        }
    }
    // The block that was cut at the limit reports cannotWrite too, although its first frames were
    // accepted.
    return sizeLimitReached.load(std::memory_order_relaxed) ? WaveResult::cannotWrite : WaveResult::ok;
}

// Two channels of 4 bytes make 8 bytes per frame. The caller must use the function that matches
// the bits given at opening.
WaveResult WaveWriter::writeFloatFrames(const float* frames, std::uint32_t count) { return append(frames, count * 8); }

WaveResult WaveWriter::writeInt16Frames(const std::int16_t* frames, std::uint32_t count)
{
    return append(frames, count * 4);
}

void WaveWriter::keepSizesUpToDate()
{
    if (!isOpen())
        return;
    // Counts only flushed data, so the header never promises bytes that are still in the buffer.
    const std::uint32_t flushed = flushedBytes.load(std::memory_order_acquire);
    if (flushed == sizesWritten)
        return;
    // sizesWritten moves only on success, so a failed header write is tried again on the next
    // call, even if no data came in between.
    if (writeHeader(flushed, kUnfinishedFactValue))
        sizesWritten = flushed;
}

// Must not overlap with append or keepSizesUpToDate, which use the same buffer and output. It
// carries on after a failure, so that the header gets its sizes and the streams are closed in any
// case.
WaveResult WaveWriter::close()
{
    if (!isOpen())
        return WaveResult::ok;
    bool complete = true;
    std::uint32_t flushed = flushedBytes.load(std::memory_order_acquire);
    if (buffered > 0) {
        // The last, partial buffer is counted only if it was written, so the final sizes leave out
        // lost frames.
        if (output.writeData(output.context, headerBytes + std::uint64_t{flushed}, buffer, buffered))
            flushed += buffered;
        else
            complete = false;
        buffered = 0;
    }
    // The fact value is the number of frames: 4096 bytes of 16-bit stereo give 4096 / 4 = 1024.
    if (!writeHeader(flushed, flushed / format.pcm.nBlockAlign))
        complete = false;
    if (!output.finish(output.context))
        complete = false;
    output = {};
    return complete ? WaveResult::ok : WaveResult::cannotWrite;
}
