// Where the WAV writer's bytes go: a narrow output, so that the layout can be
// tested against memory, and its adapter onto a file.
#pragma once

#include <cstdint>
#include <cstdio>

// Every write names its offset. Sample data, the header's size updates and
// the final header come from the recording's writer thread (the first header
// from the main thread at open); an output keeps the two kinds apart so that
// neither moves the other's position.
struct WaveOutput {
    void* context = nullptr;
    bool (*writeData)(void* context, std::uint64_t offset, const void* bytes, std::size_t count) = nullptr;
    bool (*writeHeader)(void* context, const void* bytes, std::size_t count) = nullptr;
    // Ends the output; false when bytes written before did not reach it.
    bool (*finish)(void* context) = nullptr;
    // Ends the output and removes what was written (a file that never got its header).
    void (*discard)(void* context) = nullptr;
};

// A file through two unbuffered stdio streams on the same path: one for the
// sample data, one for the header, each used by one thread at a time.
struct WaveFile {
    std::FILE* data = nullptr;
    std::FILE* header = nullptr;
    std::uint64_t dataPosition = 0;  // where the data stream stands; a short write leaves it unknown
    bool positionKnown = false;
    char path[260] = {};
};

// Creates or empties the file and returns the output onto it, or an output
// with a null context when the file cannot be created or the path is too long.
WaveOutput openWaveFile(WaveFile& file, const char* path);
using WaveFileOpener = WaveOutput (*)(WaveFile& file, const char* path);
