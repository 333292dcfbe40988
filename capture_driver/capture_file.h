// The capture file: what the host wrote into the driver's output buffers,
// block by block. Header-only and portable, so tests on either side can read it.
//
// Layout, all integers 32-bit little-endian:
//   file    := segment*                      one segment per start() of the driver
//   segment := header block*
//   header  := "CAPT" channelCount bufferSize channel[channelCount]
//   channel := channelNumber sampleType bytesPerSample   (output channels in createBuffers order)
//   block   := doubleBufferIndex data[channel 0] ... data[channel n-1]
//   data    := bufferSize * bytesPerSample raw bytes, the half the host was handed
// A block's first word is 0 or 1, never "CAPT", so a new segment is recognised.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interfaces/asio.h"

constexpr char kCaptureMagic[4] = {'C', 'A', 'P', 'T'};

// Bytes per sample of an ASIO sample type; codes ASIO does not define count as 4.
constexpr std::uint32_t captureBytesPerSample(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return 8;
    default:
        return 4;
    }
}

struct CaptureChannel {
    std::int32_t number = 0;
    std::int32_t type = 0;
    std::uint32_t bytesPerSample = 0;
};

struct CaptureSegment {
    std::uint32_t bufferSize = 0;
    std::vector<CaptureChannel> channels;
    std::vector<std::uint32_t> doubleBufferIndices;  // one per block
    std::vector<std::vector<std::uint8_t>> blocks;   // each block's data, channels back to back

    std::size_t blockCount() const { return blocks.size(); }

    // The bytes of ASIO output channel `channelNumber` in block `block`; empty
    // when the segment has no such block or channel.
    std::vector<std::uint8_t> channelBytes(std::size_t block, std::int32_t channelNumber) const
    {
        if (block >= blocks.size())
            return {};
        std::size_t offset = 0;
        for (const CaptureChannel& channel : channels) {
            std::size_t size = std::size_t(bufferSize) * channel.bytesPerSample;
            if (channel.number == channelNumber)
                return std::vector<std::uint8_t>(blocks[block].begin() + offset, blocks[block].begin() + offset + size);
            offset += size;
        }
        return {};
    }
};

class CaptureFile {
public:
    // Reads the whole file; false when it cannot be opened or does not start
    // with a segment header. A block cut short at the end is left out.
    bool load(const std::string& path)
    {
        segments.clear();
        std::vector<std::uint8_t> bytes;
        if (!readAll(path, bytes))
            return false;
        std::size_t position = 0;
        while (position < bytes.size()) {
            if (!isMagicAt(bytes, position)) {
                if (segments.empty() || !readBlock(bytes, position, segments.back()))
                    break;
                continue;
            }
            CaptureSegment segment;
            if (!readHeader(bytes, position, segment))
                break;
            segments.push_back(std::move(segment));
        }
        return !segments.empty();
    }

    std::vector<CaptureSegment> segments;

private:
    static bool readAll(const std::string& path, std::vector<std::uint8_t>& bytes)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return false;
        std::uint8_t chunk[65536];
        std::size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + count);
        std::fclose(file);
        return true;
    }

    static bool isMagicAt(const std::vector<std::uint8_t>& bytes, std::size_t position)
    {
        if (bytes.size() - position < 4)
            return false;
        for (int i = 0; i < 4; ++i) {
            if (bytes[position + i] != static_cast<std::uint8_t>(kCaptureMagic[i]))
                return false;
        }
        return true;
    }

    static bool readWord(const std::vector<std::uint8_t>& bytes, std::size_t& position, std::uint32_t& word)
    {
        if (bytes.size() - position < 4)
            return false;
        word = std::uint32_t(bytes[position]) | std::uint32_t(bytes[position + 1]) << 8 |
               std::uint32_t(bytes[position + 2]) << 16 | std::uint32_t(bytes[position + 3]) << 24;
        position += 4;
        return true;
    }

    static bool readHeader(const std::vector<std::uint8_t>& bytes, std::size_t& position, CaptureSegment& segment)
    {
        position += 4;
        std::uint32_t channelCount = 0;
        if (!readWord(bytes, position, channelCount) || !readWord(bytes, position, segment.bufferSize))
            return false;
        for (std::uint32_t i = 0; i < channelCount; ++i) {
            std::uint32_t number = 0, type = 0, size = 0;
            if (!readWord(bytes, position, number) || !readWord(bytes, position, type) ||
                !readWord(bytes, position, size))
                return false;
            segment.channels.push_back({std::int32_t(number), std::int32_t(type), size});
        }
        return true;
    }

    static bool readBlock(const std::vector<std::uint8_t>& bytes, std::size_t& position, CaptureSegment& segment)
    {
        std::size_t dataSize = 0;
        for (const CaptureChannel& channel : segment.channels)
            dataSize += std::size_t(segment.bufferSize) * channel.bytesPerSample;
        std::uint32_t index = 0;
        if (!readWord(bytes, position, index) || bytes.size() - position < dataSize)
            return false;
        segment.doubleBufferIndices.push_back(index);
        segment.blocks.emplace_back(bytes.begin() + position, bytes.begin() + position + dataSize);
        position += dataSize;
        return true;
    }
};
