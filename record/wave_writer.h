// The one WAV file writer: stereo, 16-bit PCM or 32-bit IEEE float. Opened
// on the main thread, appended to and closed on the recording's writer thread
// (closed on the main thread only when no writer thread could be had).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "record/wave_output.h"

// Outcome of every writer call, with the numbers the writer has always
// returned.
enum class WaveResult : int {
    ok = 0,
    badArguments = 1,  // no path, or not 16/32 bits in 2 channels; nothing created
    cannotWrite = 0xE104,
};

// The result's name, for boxes and test output.
const char* waveResultText(WaveResult result);

// The file layout, little-endian, no padding. Both formats carry a fact chunk;
// the float format's fmt chunk is two bytes longer (cbSize, always 0).
#pragma pack(push, 1)
struct WavePcmFormat {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
};

struct WaveFloatFormat {
    WavePcmFormat pcm;
    std::uint16_t cbSize;
};

template <class Format>
struct WaveHeader {
    char riffId[4];          // "RIFF"
    std::uint32_t riffSize;  // file length - 8
    char waveId[4];          // "WAVE"
    char fmtId[4];           // "fmt "
    std::uint32_t fmtSize;   // sizeof(Format)
    Format format;
    char factId[4];           // "fact"
    std::uint32_t factSize;   // 4
    std::uint32_t factValue;  // frames; all bits set until the file is finished
    char dataId[4];           // "data"
    std::uint32_t dataSize;   // sample bytes
};
#pragma pack(pop)

using WavePcmHeader = WaveHeader<WavePcmFormat>;
using WaveFloatHeader = WaveHeader<WaveFloatFormat>;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header is written as it lies in memory");
static_assert(sizeof(WavePcmFormat) == 16 && sizeof(WaveFloatFormat) == 18);
static_assert(sizeof(WavePcmHeader) == 56 && sizeof(WaveFloatHeader) == 58);
static_assert(offsetof(WavePcmHeader, riffSize) == 4 && offsetof(WavePcmHeader, fmtSize) == 16 &&
              offsetof(WavePcmHeader, format) == 20 && offsetof(WavePcmHeader, factId) == 36 &&
              offsetof(WavePcmHeader, factValue) == 44 && offsetof(WavePcmHeader, dataSize) == 52);
static_assert(offsetof(WaveFloatHeader, format) == 20 && offsetof(WaveFloatHeader, factId) == 38 &&
              offsetof(WaveFloatHeader, factValue) == 46 && offsetof(WaveFloatHeader, dataSize) == 54);

constexpr std::uint32_t kUnfinishedFactValue = 0xFFFFFFFFu;
constexpr std::size_t kWaveBufferBytes = 8192;
constexpr std::size_t kLargestWaveHeader = sizeof(WaveFloatHeader);

struct WaveWriter {
    // Creates the file (or empties an existing one) and writes the header with
    // provisional sizes. A failure after the file was created removes it.
    // openFile makes the output onto the file (a test build's may stall).
    WaveResult open(const char* path, std::int32_t sampleRate, std::uint16_t bitsPerSample, std::uint16_t channels,
                    WaveFileOpener openFile = openWaveFile);
    // The same layout onto any output; open uses the file output.
    WaveResult openOn(const WaveOutput& output, std::int32_t sampleRate, std::uint16_t bitsPerSample,
                      std::uint16_t channels);
    // Writer thread. Each matches the open format; the writer does not check it.
    WaveResult writeFloatFrames(const float* frames, std::uint32_t count);
    WaveResult writeInt16Frames(const std::int16_t* frames, std::uint32_t count);
    // Writes the buffered bytes and the final sizes, closes the file.
    WaveResult close();

    // Writer thread, between its writes. Puts the sizes of the bytes that
    // reached the file into the header, so a recording cut off by a crash
    // still reads; the fact value stays unfinished.
    void keepSizesUpToDate();
    // Writer thread notes, main thread reads.
    bool reachedSizeLimit() const { return sizeLimitReached.load(std::memory_order_acquire); }
    bool hadWriteFailure() const { return writeFailed.load(std::memory_order_acquire); }
    bool isOpen() const { return output.context != nullptr; }

    // The RIFF size must not wrap: writes stop at the last whole frame below
    // this. Tests lower it to reach it quickly.
    std::uint32_t riffSizeLimit = 0xFFFFFFFFu;

private:
    WaveResult append(const void* bytes, std::uint32_t count);
    WaveResult flushBuffer();
    // The header of the open format with these sizes; its length.
    std::uint32_t layOpenHeader(unsigned char* out, std::uint32_t dataBytes, std::uint32_t factValue) const;
    bool writeHeader(std::uint32_t dataBytes, std::uint32_t factValue);

    WaveOutput output = {};
    WaveFile file;
    WaveFloatFormat format = {};
    std::uint32_t headerBytes = 0;
    std::uint32_t dataLimit = 0;  // sample bytes the file may hold, from riffSizeLimit at open
    // The writer thread while open; the main thread at open.
    std::uint32_t sizesWritten = 0;  // the data size the header holds now
    unsigned char buffer[kWaveBufferBytes] = {};
    std::uint32_t buffered = 0;
    std::atomic<std::uint32_t> flushedBytes{0};  // sample bytes in the file
    std::atomic<bool> sizeLimitReached{false};
    std::atomic<bool> writeFailed{false};
};
