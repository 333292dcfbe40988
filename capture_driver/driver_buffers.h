// The double buffers that createBuffers hands the host: one pair of halves
// per requested channel, all in one allocation made on the host's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture_driver/capture_config.h"
#include "interfaces/asio.h"

struct DriverBuffer {
    bool isInput = false;
    AsioLong channel = 0;
    ASIOSampleType type = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint8_t* halves[2] = {};
};

class DriverBuffers {
public:
    // Checks every request against the configured channels (in range, none
    // twice): ASE_InvalidParameter otherwise. All or nothing: ASE_NoMemory
    // leaves no buffers. On ASE_OK the infos' buffers pointers are filled.
    ASIOError allocate(ASIOBufferInfo* infos, AsioLong count, AsioLong frames, const CaptureConfig& config);
    void release();

    bool empty() const { return buffers_.empty(); }
    AsioLong frames() const { return frames_; }
    const std::vector<DriverBuffer>& buffers() const { return buffers_; }
    bool isActive(bool isInput, AsioLong channel) const;

    // Sets half `half` of every output buffer to `marker`, so bytes the host
    // leaves unwritten show as the marker in the capture.
    void fillOutputs(int half, std::uint8_t marker) const;

private:
    std::unique_ptr<std::uint8_t[]> memory_;
    std::vector<DriverBuffer> buffers_;
    AsioLong frames_ = 0;
};

// Whether createBuffers accepts `frames`: within [minSize, maxSize] and on the
// granularity's grid (-1 powers of two, 0 any size, n steps of n from minSize).
bool isAcceptedBufferSize(AsioLong frames, const CaptureConfig& config);
