/*
 * Appends segments to one capture file: open() writes a header of 32-bit words describing the
 * output buffers, then each writeBlock() adds the half's number and the raw samples in the same
 * buffer order. Inputs are skipped in both, so the header's channel list tells how to split a
 * block. close() ends the segment, and open() calls it first.
 */
#include "capture_driver/capture_writer.h"

#include "capture_driver/capture_file.h"

namespace {

constexpr std::size_t kStreamBufferBytes = 1 << 20;

}  // namespace

bool CaptureWriter::open(const std::string& path, const DriverBuffers& buffers)
{
    close();
    file_ = std::fopen(path.c_str(), "ab");
    if (file_ == nullptr)
        return false;
    streamBuffer_.reset(new char[kStreamBufferBytes]);
    // The stream uses this memory until fclose, and setvbuf has to come before the first write.
    std::setvbuf(file_, streamBuffer_.get(), _IOFBF, kStreamBufferBytes);

    std::uint32_t outputCount = 0;
    for (const DriverBuffer& buffer : buffers.buffers()) outputCount += buffer.isInput ? 0 : 1;
    std::fwrite(kCaptureMagic, 1, sizeof kCaptureMagic, file_);
    writeWord(outputCount);
    writeWord(std::uint32_t(buffers.frames()));
    for (const DriverBuffer& buffer : buffers.buffers()) {
        if (buffer.isInput)
            continue;
        writeWord(std::uint32_t(buffer.channel));
        writeWord(std::uint32_t(buffer.type));
        writeWord(buffer.bytesPerSample);
    }
    return true;
}

void CaptureWriter::writeBlock(const DriverBuffers& buffers, int half)
{
    if (file_ == nullptr)
        return;
    writeWord(std::uint32_t(half));
    for (const DriverBuffer& buffer : buffers.buffers()) {
        if (!buffer.isInput)
            std::fwrite(buffer.halves[half], 1, std::size_t(buffers.frames()) * buffer.bytesPerSample, file_);
    }
}

void CaptureWriter::close()
{
    // fclose flushes out of streamBuffer_, so the buffer is freed only after it.
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    streamBuffer_.reset();
}

void CaptureWriter::writeWord(std::uint32_t word)
{
    // Low byte first whatever the machine's order: 512 (0x200) becomes 00 02 00 00.
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    std::fwrite(bytes, 1, sizeof bytes, file_);
}
