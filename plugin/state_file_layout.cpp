/*
 * Turns instrument state into the big-endian bytes of VST bank and program files, and checks such
 * files on the way back. The writers build a zeroed header and push it, then the data, through a
 * StateOutput callback, so the same code can fill a file or feed a digest. The readers share
 * readHeader, then check their own layout's counts and sizes. They copy no data: the view they
 * return points into the caller's file buffer, which must outlive it.
 */
#include "plugin/state_file_layout.h"

#include <algorithm>
#include <cstring>

namespace {

// Four bytes without a terminating zero, so these are copied and compared by length, not as
// strings.
constexpr char kChunkMagic[4] = {'C', 'c', 'n', 'K'};
constexpr char kOpaqueBankMagic[4] = {'F', 'B', 'C', 'h'};
constexpr char kProgramMagic[4] = {'F', 'x', 'C', 'k'};
constexpr std::uint32_t kOpaqueBankVersion = 2;
constexpr std::uint32_t kProgramFileVersion = 1;
// Values converted at a time on their way out: a small frame on the stack.
constexpr std::size_t kValuesPerWrite = 256;

// recordSize is the whole file, header included. The stored size leaves out the first
// kStateFileSizeCountedFrom bytes, which readHeader adds back.
StateFileStart makeStart(const char* fxMagic, std::size_t recordSize)
{
    StateFileStart start = {};
    std::memcpy(start.chunkMagic, kChunkMagic, 4);
    start.byteSize = toBigEndian(static_cast<std::uint32_t>(recordSize - kStateFileSizeCountedFrom));
    std::memcpy(start.fxMagic, fxMagic, 4);
    return start;
}

// The header of either layout, copied out of the file, and the checks both
// share, in the order that names the likeliest cause: a file cut short, then
// a file of something else.
template <class Header>
StateFileResult readHeader(const std::uint8_t* file, std::size_t size, const char* fxMagic,
                           const InstrumentIdentity& instrument, Header& header)
{
    if (size < sizeof header.start)
        return StateFileResult::truncated;
    std::memcpy(&header.start, file, sizeof header.start);
    if (std::memcmp(header.start.chunkMagic, kChunkMagic, 4) != 0)
        return StateFileResult::notAStateFile;
    if (std::memcmp(header.start.fxMagic, fxMagic, 4) != 0)
        return StateFileResult::otherKind;
    // Summed in 64 bits: a stored size near 2^32 would wrap to a small number in 32 and pass for a
    // short record.
    const std::uint64_t declared = std::uint64_t{fromBigEndian(header.start.byteSize)} + kStateFileSizeCountedFrom;
    // The first test also keeps the full header copy below inside the buffer. With 120 bytes
    // declared, a file of 100 is truncated and one of 130 has sizes that differ.
    if (size < sizeof header || size < declared)
        return StateFileResult::truncated;
    if (size > declared)
        return StateFileResult::sizesDiffer;
    std::memcpy(&header, file, sizeof header);
    if (fromBigEndian(header.fxID) != instrument.uniqueID)
        return StateFileResult::otherInstrument;
    return StateFileResult::ok;
}

std::uint32_t floatBits(float value)
{
    // Copies the bit pattern, not the number: 1.0f gives 0x3F800000, written as 3F 80 00 00.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool digestBytes(void* context, const void* bytes, std::size_t count)
{
    auto& digest = *static_cast<StateDigest*>(context);
    const auto* byte = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t hash = digest.hash;
    // The hash carries over from call to call, so the digest depends on the bytes and their order,
    // not on how the writer splits them into calls.
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ byte[i]) * 1099511628211ull;
    digest.hash = hash;
    digest.size += count;
    return true;
}

}  // namespace

std::uint32_t fromBigEndian(const BigEndian32& field)
{
    const std::uint8_t* b = field.bytes;
    // Widened before the shift, since a first byte of 0x80 or more would reach the sign bit of an
    // int. The bytes 00 00 01 02 give 258.
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

BigEndian32 toBigEndian(std::uint32_t value)
{
    return {{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

bool writeOpaqueBank(const StateOutput& output, const InstrumentIdentity& instrument, std::int32_t currentProgram,
                     const void* chunk, std::uint32_t chunkSize)
{
    OpaqueBankHeader header = {};
    header.start = makeStart(kOpaqueBankMagic, sizeof header + chunkSize);
    header.version = toBigEndian(kOpaqueBankVersion);
    header.fxID = toBigEndian(instrument.uniqueID);
    header.fxVersion = toBigEndian(instrument.version);
    header.numPrograms = toBigEndian(static_cast<std::uint32_t>(instrument.numPrograms));
    // A negative program goes out as a number of 2^31 or more; readOpaqueBank finds it past the
    // program count and reports -1.
    header.currentProgram = toBigEndian(static_cast<std::uint32_t>(currentProgram));
    header.chunkSize = toBigEndian(chunkSize);
    // The chunk goes out straight from the caller's memory, and only once the header was written.
    return output.write(output.context, &header, sizeof header) && output.write(output.context, chunk, chunkSize);
}

bool writeProgramFile(const StateOutput& output, const InstrumentIdentity& instrument, const char* programName,
                      const float* values)
{
    // A negative count would turn into a huge size_t; it is written as a file with no parameters.
    const std::size_t count = static_cast<std::size_t>(std::max(instrument.numParams, 0));
    ProgramFileHeader header = {};
    header.start = makeStart(kProgramMagic, sizeof header + 4 * count);
    header.version = toBigEndian(kProgramFileVersion);
    header.fxID = toBigEndian(instrument.uniqueID);
    header.fxVersion = toBigEndian(instrument.version);
    header.numParams = toBigEndian(static_cast<std::uint32_t>(count));
    // A longer name is cut, and the last byte stays zero from the header's initialiser.
    std::strncpy(header.prgName, programName, sizeof header.prgName - 1);
    if (!output.write(output.context, &header, sizeof header))
        return false;
    BigEndian32 fields[kValuesPerWrite];
    // 600 parameters go out as 256, 256 and 88. With none, the header is the whole file.
    for (std::size_t first = 0; first < count; first += kValuesPerWrite) {
        const std::size_t n = std::min(kValuesPerWrite, count - first);
        for (std::size_t i = 0; i < n; ++i) fields[i] = toBigEndian(floatBits(values[first + i]));
        if (!output.write(output.context, fields, n * sizeof fields[0]))
            return false;
    }
    return true;
}

const char* stateFileResultText(StateFileResult result)
{
    // With no default label, a compiler can warn of a result that has no text here; the last
    // return answers a value outside the enumeration.
    switch (result) {
    case StateFileResult::ok:
        return "ok";
    case StateFileResult::truncated:
        return "the file is cut short";
    case StateFileResult::notAStateFile:
        return "it is no VST bank or program file";
    case StateFileResult::otherKind:
        return "it is another kind of VST file than this instrument's state";
    case StateFileResult::otherInstrument:
        return "it belongs to another instrument";
    case StateFileResult::sizesDiffer:
        return "its sizes do not agree";
    case StateFileResult::emptyChunk:
        return "it holds no data";
    case StateFileResult::tooLarge:
        return "it is too large";
    case StateFileResult::parameterCountDiffers:
        return "its parameter count differs from the instrument's";
    }
    return "unknown";
}

OpaqueBankView readOpaqueBank(const std::uint8_t* file, std::size_t size, const InstrumentIdentity& instrument)
{
    OpaqueBankView view = {StateFileResult::truncated, nullptr, 0, -1};
    OpaqueBankHeader header = {};
    view.result = readHeader(file, size, kOpaqueBankMagic, instrument, header);
    if (view.result != StateFileResult::ok)
        return view;
    const std::uint32_t chunkSize = fromBigEndian(header.chunkSize);
    // The subtraction cannot wrap, as readHeader accepted only files that hold a full header. This
    // test comes first, so a chunk size of 0 with bytes after the header counts as differing
    // sizes, not as empty.
    if (chunkSize != size - sizeof header)
        view.result = StateFileResult::sizesDiffer;
    else if (chunkSize == 0)
        view.result = StateFileResult::emptyChunk;
    else if (chunkSize > kMostStateChunkBytes)
        view.result = StateFileResult::tooLarge;
    if (view.result != StateFileResult::ok)
        return view;
    view.chunk = file + sizeof header;
    view.chunkSize = chunkSize;
    const std::uint32_t program = fromBigEndian(header.currentProgram);
    // An unusable program number does not fail the bank: currentProgram stays -1 and the chunk is
    // still handed over. With 16 programs, 15 is taken and 16 is not. Files below version 2 have
    // the field ignored.
    if (fromBigEndian(header.version) >= kOpaqueBankVersion &&
        program < static_cast<std::uint32_t>(std::max(instrument.numPrograms, 0)))
        view.currentProgram = static_cast<std::int32_t>(program);
    return view;
}

ProgramFileView readProgramFile(const std::uint8_t* file, std::size_t size, const InstrumentIdentity& instrument)
{
    ProgramFileView view = {StateFileResult::truncated, nullptr};
    ProgramFileHeader header = {};
    view.result = readHeader(file, size, kProgramMagic, instrument, header);
    if (view.result != StateFileResult::ok)
        return view;
    const std::uint32_t count = fromBigEndian(header.numParams);
    // The counts must match exactly, because values are told apart only by their position.
    if (count != static_cast<std::uint32_t>(instrument.numParams))
        view.result = StateFileResult::parameterCountDiffers;
    else if (size != sizeof header + 4 * std::uint64_t{count})  // no wrap in a 32-bit size_t
        view.result = StateFileResult::sizesDiffer;
    else
        view.values = reinterpret_cast<const BigEndian32*>(file + sizeof header);
    return view;
}

// The index is not checked here: it must lie from 0 to below the parameter count readProgramFile
// matched, on a view whose result is ok. Otherwise values is null.
float programFileValue(const ProgramFileView& view, std::int32_t index)
{
    const std::uint32_t bits = fromBigEndian(view.values[index]);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool operator==(const StateDigest& a, const StateDigest& b) { return a.size == b.size && a.hash == b.hash; }

// The output keeps a pointer to the digest, which must outlive it. Bytes add to what the digest
// already holds, so two digests compare fairly only from equal starts.
StateOutput digestOutput(StateDigest& digest) { return {&digest, digestBytes}; }
