// Writes the capture file (layout: capture_file.h). Opened on the host's main
// thread at start(); blocks are written by the driver's own callback thread
// after the host's callback has returned, through a large stdio buffer, so a
// block normally costs a memory copy and the disk is reached only now and then.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "capture_driver/driver_buffers.h"

class CaptureWriter {
public:
    CaptureWriter() = default;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    ~CaptureWriter() { close(); }

    // Appends a segment header for the output buffers; false when the file
    // cannot be opened (nothing is captured then).
    bool open(const std::string& path, const DriverBuffers& buffers);
    // Appends half `half` of every output buffer, raw.
    void writeBlock(const DriverBuffers& buffers, int half);
    // Flushes and closes; everything written so far is on disk afterwards.
    void close();
    bool isOpen() const { return file_ != nullptr; }

private:
    void writeWord(std::uint32_t word);

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> streamBuffer_;
};
