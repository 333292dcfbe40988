// The WAV writer's output onto memory, with writes that fail on request, so the
// layout and the failure paths are tested byte for byte without a disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "record/wave_output.h"

struct MemoryWaveOutput {
    std::vector<unsigned char> bytes;
    int dataWrites = 0;
    int failDataWrite = -1;  // the data write of this number (from 0) fails, writing half its bytes
    bool failAllDataWrites = false;
    bool finished = false;
    bool discarded = false;
    int writesAfterEnd = 0;  // writes that came after finish or discard

    WaveOutput output() { return {this, writeData, writeHeader, finish, discard}; }

    static bool writeData(void* context, std::uint64_t offset, const void* data, std::size_t count)
    {
        auto& self = *static_cast<MemoryWaveOutput*>(context);
        if (self.finished || self.discarded)
            ++self.writesAfterEnd;
        const int number = self.dataWrites++;
        if (self.failAllDataWrites || number == self.failDataWrite) {
            self.put(offset, data, count / 2);  // a short write leaves part of its bytes behind
            return false;
        }
        self.put(offset, data, count);
        return true;
    }

    static bool writeHeader(void* context, const void* data, std::size_t count)
    {
        auto& self = *static_cast<MemoryWaveOutput*>(context);
        if (self.finished || self.discarded)
            ++self.writesAfterEnd;
        self.put(0, data, count);
        return true;
    }

    static bool finish(void* context)
    {
        static_cast<MemoryWaveOutput*>(context)->finished = true;
        return true;
    }

    static void discard(void* context)
    {
        auto& self = *static_cast<MemoryWaveOutput*>(context);
        self.discarded = true;
        self.bytes.clear();
    }

    void put(std::uint64_t offset, const void* data, std::size_t count)
    {
        if (bytes.size() < offset + count)
            bytes.resize(offset + count);
        std::memcpy(bytes.data() + offset, data, count);
    }

    std::uint32_t u32At(std::size_t offset) const
    {
        std::uint32_t value = 0;
        for (int b = 3; b >= 0; --b) value = (value << 8) | bytes.at(offset + b);
        return value;
    }
    std::uint16_t u16At(std::size_t offset) const
    {
        return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
    }
};
