// The instrument's saved state in the published VST 2 file layouts, so that
// a player can load it in another host: an instrument that keeps its state
// in a chunk as an opaque-chunk bank ("CcnK" ... "FBCh"), one without as a
// regular program file of its current program ("CcnK" ... "FxCk"). Every
// number is big-endian, as the layouts are published. Both are written onto a
// narrow output, so that tests can check them against memory, and read from
// one buffer that holds the whole file: the views point into it, so a chunk
// is never copied on its way to the instrument.
#pragma once

#include <cstddef>
#include <cstdint>

// A 32-bit field as the layouts store it. Bytes, so that the records need no
// alignment and their fields are read the same on every machine.
struct BigEndian32 {
    std::uint8_t bytes[4];
};
static_assert(sizeof(BigEndian32) == 4 && alignof(BigEndian32) == 1);

std::uint32_t fromBigEndian(const BigEndian32& field);
BigEndian32 toBigEndian(std::uint32_t value);

#pragma pack(push, 1)
// Both layouts begin alike: the chunk id, then how many bytes follow the
// byteSize field itself, so that a reader can skip the whole record.
struct StateFileStart {
    char chunkMagic[4];  // "CcnK"
    BigEndian32 byteSize;
    char fxMagic[4];  // "FBCh" opaque-chunk bank, "FxCk" regular program
};

// The opaque-chunk bank: this header, then chunkSize bytes of the chunk.
struct OpaqueBankHeader {
    StateFileStart start;
    BigEndian32 version;  // 2: currentProgram holds the current program; 1 has no such field
    BigEndian32 fxID;     // the instrument's uniqueID
    BigEndian32 fxVersion;
    BigEndian32 numPrograms;
    BigEndian32 currentProgram;  // the first of the 128 reserved bytes of version 1
    std::uint8_t future[124];    // zero
    BigEndian32 chunkSize;
};

// The regular program file: this header, then numParams values, each a
// big-endian IEEE single.
struct ProgramFileHeader {
    StateFileStart start;
    BigEndian32 version;  // 1
    BigEndian32 fxID;
    BigEndian32 fxVersion;
    BigEndian32 numParams;
    char prgName[28];  // zero-padded, not always terminated
};
#pragma pack(pop)

static_assert(sizeof(StateFileStart) == 12);
static_assert(sizeof(OpaqueBankHeader) == 160);
static_assert(offsetof(OpaqueBankHeader, version) == 12 && offsetof(OpaqueBankHeader, fxID) == 16 &&
              offsetof(OpaqueBankHeader, fxVersion) == 20 && offsetof(OpaqueBankHeader, numPrograms) == 24 &&
              offsetof(OpaqueBankHeader, currentProgram) == 28 && offsetof(OpaqueBankHeader, future) == 32 &&
              offsetof(OpaqueBankHeader, chunkSize) == 156);
static_assert(sizeof(ProgramFileHeader) == 56);
static_assert(offsetof(ProgramFileHeader, version) == 12 && offsetof(ProgramFileHeader, fxID) == 16 &&
              offsetof(ProgramFileHeader, fxVersion) == 20 && offsetof(ProgramFileHeader, numParams) == 24 &&
              offsetof(ProgramFileHeader, prgName) == 28);

// The byteSize field counts from the end of its own 8 bytes.
constexpr std::size_t kStateFileSizeCountedFrom = 8;
// A chunk this large is neither saved nor read. Instruments with sampled
// content reach tens of MiB; the bound keeps one allocation within what a
// 32-bit process can be given.
constexpr std::uint32_t kMostStateChunkBytes = 256u << 20;
constexpr std::size_t kMostStateFileBytes = sizeof(OpaqueBankHeader) + kMostStateChunkBytes;
// A parameter count past this is taken for a broken instrument.
constexpr std::int32_t kMostStateParameters = 1 << 20;

// What the file names of the instrument it belongs to.
struct InstrumentIdentity {
    std::uint32_t uniqueID;
    std::uint32_t version;
    std::int32_t numPrograms;
    std::int32_t numParams;
};

// Where the bytes go: a file, a comparison with the file there, a digest.
struct StateOutput {
    void* context = nullptr;
    bool (*write)(void* context, const void* bytes, std::size_t count) = nullptr;
};

// The header, then the chunk straight from where it lies. currentProgram is
// stored in the version 2 field.
bool writeOpaqueBank(const StateOutput& output, const InstrumentIdentity& instrument, std::int32_t currentProgram,
                     const void* chunk, std::uint32_t chunkSize);
// values: the instrument's numParams values. The name is cut to 27 characters.
bool writeProgramFile(const StateOutput& output, const InstrumentIdentity& instrument, const char* programName,
                      const float* values);

// Why a file is not applied.
enum class StateFileResult : std::int32_t {
    ok = 0,
    truncated,        // shorter than its header or than its byteSize says
    notAStateFile,    // no "CcnK" at its start
    otherKind,        // a layout other than the one this instrument is saved in
    otherInstrument,  // fxID is not the instrument's uniqueID
    sizesDiffer,      // longer than its byteSize says, or the chunk's size and the file's disagree
    emptyChunk,       // a chunk of 0 bytes
    tooLarge,         // a chunk past kMostStateChunkBytes
    parameterCountDiffers,
};

// The result as the box names it.
const char* stateFileResultText(StateFileResult result);

struct OpaqueBankView {
    StateFileResult result;
    const std::uint8_t* chunk;  // inside the file's buffer
    std::uint32_t chunkSize;
    // The bank's current program, or -1 when it names none the instrument has
    // (a version 1 bank, a number out of range).
    std::int32_t currentProgram;
};

struct ProgramFileView {
    StateFileResult result;
    const BigEndian32* values;  // the instrument's numParams values, inside the file's buffer
};

OpaqueBankView readOpaqueBank(const std::uint8_t* file, std::size_t size, const InstrumentIdentity& instrument);
ProgramFileView readProgramFile(const std::uint8_t* file, std::size_t size, const InstrumentIdentity& instrument);
float programFileValue(const ProgramFileView& view, std::int32_t index);

// Size and FNV-1a of every byte written through digestOutput: tells whether
// the state changed since it was taken, without a copy of it.
struct StateDigest {
    std::uint64_t size = 0;
    std::uint64_t hash = 14695981039346656037ull;
};
bool operator==(const StateDigest& a, const StateDigest& b);
StateOutput digestOutput(StateDigest& digest);
