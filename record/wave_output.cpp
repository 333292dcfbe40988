/*
 * Puts sample data and header updates into one file through two streams, so rewriting the header
 * leaves the data position alone. openWaveFile returns the functions together with a pointer to
 * the WaveFile, which must therefore stay in place until finish or discard has ended the output.
 */
#include "record/wave_output.h"

#include <cstring>

namespace {

bool seekStream(std::FILE* stream, std::uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool writeFileData(void* context, std::uint64_t offset, const void* bytes, std::size_t count)
{
    WaveFile& file = *static_cast<WaveFile*>(context);
    // Only after a failed write: seeking back keeps the frames aligned when
    // a later write gets through.
    if (!file.positionKnown || file.dataPosition != offset) {
        if (!seekStream(file.data, offset))
            return false;
        file.dataPosition = offset;
        file.positionKnown = true;
    }
    const std::size_t written = std::fwrite(bytes, 1, count, file.data);
    file.dataPosition += written;
    if (written == count)
        return true;
    std::clearerr(file.data);
    // A short write may have moved the stream by some bytes, so the next write must seek whatever
    // its offset is.
    file.positionKnown = false;
    return false;
}

bool writeFileHeader(void* context, const void* bytes, std::size_t count)
{
    WaveFile& file = *static_cast<WaveFile*>(context);
    if (!seekStream(file.header, 0))
        return false;
    const bool written = std::fwrite(bytes, 1, count, file.header) == count;
    std::clearerr(file.header);
    return written;
}

// Both streams are closed even if the first close fails. The cleared pointers make a repeated call
// harmless.
bool closeStreams(WaveFile& file)
{
    bool closed = true;
    if (file.header && std::fclose(file.header) != 0)
        closed = false;
    if (file.data && std::fclose(file.data) != 0)
        closed = false;
    file.header = nullptr;
    file.data = nullptr;
    return closed;
}

bool finishFile(void* context) { return closeStreams(*static_cast<WaveFile*>(context)); }

void discardFile(void* context)
{
    WaveFile& file = *static_cast<WaveFile*>(context);
    // Closed first, since Windows does not normally remove a file that is still open.
    closeStreams(file);
    std::remove(file.path);
}

}  // namespace

WaveOutput openWaveFile(WaveFile& file, const char* path)
{
    // The previous output must have ended by now: this overwrites its stream pointers without
    // closing them.
    file = WaveFile{};
    // Tested before fopen, so a path that is too long creates or empties nothing. The longest
    // accepted is 259 characters plus the zero.
    if (std::strlen(path) >= sizeof(file.path))
        return {};
    std::strcpy(file.path, path);
    file.data = std::fopen(path, "wb");
    if (!file.data)
        return {};
    // "r+b" needs an existing file and keeps its contents, so the "wb" stream has to come first.
    file.header = std::fopen(path, "r+b");
    if (!file.header) {
        discardFile(&file);
        return {};
    }
    // The writer buffers itself; a stream buffer would only copy twice and
    // delay what the header sizes count as written.
    std::setvbuf(file.data, nullptr, _IONBF, 0);
    std::setvbuf(file.header, nullptr, _IONBF, 0);
    file.positionKnown = true;
    return {&file, writeFileData, writeFileHeader, finishFile, discardFile};
}
