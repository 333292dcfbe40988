/*
 * Converts programs to and from big-endian preset bytes in memory. One record writer and one
 * record reader serve both the single-program file and the bank, which is a header followed by
 * records laid end to end. Headers are built and parsed as byte-array structs copied with memcpy,
 * so neither host byte order nor buffer alignment matters. Decoding fills local copies first and
 * assigns the caller's output only after the last check has passed.
 */
#include "demo_instrument/preset_file.h"

#include <cmath>
#include <cstring>

namespace {

// Both headers count their size from just after the byteSize field.
constexpr std::size_t kSizeCountedFrom = 8;

void putU32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t getU32(const std::uint8_t* in)
{
    // Each byte is widened before shifting, since a plain uint8_t would promote to signed int and
    // a high first byte would land in the sign bit.
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3];
}

// memcpy moves the bit pattern without breaking aliasing rules; 0.5f gives 0x3F000000, stored as
// 3F 00 00 00.
std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The magic fields carry no terminator, so exactly four bytes are compared.
bool hasMagic(const char* field, const char* magic) { return std::memcmp(field, magic, 4) == 0; }

// The fields the program and the bank header share, in the same places.
template <typename Header>
void fillCommonFields(Header& header, const char* fxMagic, std::size_t totalSize)
{
    std::memcpy(header.chunkMagic, "CcnK", 4);
    // A 96-byte program record stores 88 here, and a bank of 16 programs, 1692 bytes long, stores
    // 1684.
    putU32(header.byteSize, static_cast<std::uint32_t>(totalSize - kSizeCountedFrom));
    std::memcpy(header.fxMagic, fxMagic, 4);
    putU32(header.version, 1);
    putU32(header.fxID, kDemoUniqueId);
    putU32(header.fxVersion, kDemoVersion);
}

// fxVersion is not compared, so a file written under another plug-in version number is still read.
template <typename Header>
bool isOurs(const Header& header, const char* fxMagic)
{
    return hasMagic(header.chunkMagic, "CcnK") && hasMagic(header.fxMagic, fxMagic) &&
           getU32(header.fxID) == static_cast<std::uint32_t>(kDemoUniqueId);
}

void writeProgramRecord(std::uint8_t* out, const ProgramData& program)
{
    FxProgramHeader header = {};
    fillCommonFields(header, "FxCk", kFxProgramSize);
    putU32(header.numParams, kParamCount);
    // The zeroed header and the limit of 27 characters leave at least one zero byte at the end of
    // the name.
    std::strncpy(header.prgName, program.name, sizeof header.prgName - 1);
    std::memcpy(out, &header, sizeof header);
    for (int i = 0; i < kParamCount; ++i) putU32(out + sizeof header + 4 * i, floatBits(program.params[i]));
}

// One program record of exactly kFxProgramSize bytes at `in` (the caller checked the length).
bool readProgramRecord(const std::uint8_t* in, ProgramData& program)
{
    FxProgramHeader header;
    std::memcpy(&header, in, sizeof header);
    // The size must match exactly, because inside a bank the next record is found by a fixed
    // stride and not by this field.
    if (!isOurs(header, "FxCk") || getU32(header.byteSize) != kFxProgramSize - kSizeCountedFrom ||
        getU32(header.version) != 1 || getU32(header.numParams) != kParamCount)
        return false;
    ProgramData decoded = {};
    for (int i = 0; i < kParamCount; ++i) {
        const float value = bitsFloat(getU32(in + sizeof header + 4 * i));
        if (!(value >= 0.0f && value <= 1.0f))  // also refuses NaN
            return false;
        decoded.params[i] = value;
    }
    // Copies 23 of the 28 name bytes; the last byte of decoded.name stays zero, so an unterminated
    // name in the file still ends properly.
    std::memcpy(decoded.name, header.prgName, sizeof decoded.name - 1);
    program = decoded;
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodeProgramFile(const ProgramData& program)
{
    std::vector<std::uint8_t> file(kFxProgramSize);
    writeProgramRecord(file.data(), program);
    return file;
}

// `programs` must hold at least `count` entries.
std::vector<std::uint8_t> encodeBankFile(const ProgramData* programs, int count)
{
    std::vector<std::uint8_t> file(sizeof(FxBankHeader) + count * kFxProgramSize);
    FxBankHeader header = {};
    fillCommonFields(header, "FxBk", file.size());
    putU32(header.numPrograms, count);
    std::memcpy(file.data(), &header, sizeof header);
    for (int i = 0; i < count; ++i) writeProgramRecord(file.data() + sizeof header + i * kFxProgramSize, programs[i]);
    return file;
}

// Bytes after the first record are ignored, though the record's own size field must still be
// exact.
bool decodeProgramFile(const std::uint8_t* data, std::size_t size, ProgramData& program)
{
    return data != nullptr && size >= kFxProgramSize && readProgramRecord(data, program);
}

int decodeBankFile(const std::uint8_t* data, std::size_t size, ProgramData* programs, int capacity)
{
    if (data == nullptr || size < sizeof(FxBankHeader) || capacity > kProgramCount)
        return 0;
    FxBankHeader header;
    std::memcpy(&header, data, sizeof header);
    const std::uint32_t version = getU32(header.version);
    const std::uint32_t count = getU32(header.numPrograms);
    if (!isOurs(header, "FxBk") || (version != 1 && version != 2) || count < 1 ||
        count > static_cast<std::uint32_t>(capacity))
        return 0;
    // The declared size must cover every program and lie within the file.
    const std::size_t needed = sizeof header + count * kFxProgramSize;
    // For two programs `needed` is 156 + 2 * 96 = 348, so byteSize must be at least 340. Extra
    // bytes after the records are accepted, whether or not the declared size includes them.
    const std::size_t declared = std::size_t{getU32(header.byteSize)} + kSizeCountedFrom;
    if (declared < needed || declared > size)
        return 0;
    // Records are collected here so that a bad one late in the bank cannot leave the caller with
    // half a bank.
    ProgramData decoded[kProgramCount];
    for (std::uint32_t i = 0; i < count; ++i)
        if (!readProgramRecord(data + sizeof header + i * kFxProgramSize, decoded[i]))
            return 0;
    // Entries of `programs` from `count` onward keep their contents.
    std::memcpy(programs, decoded, count * sizeof decoded[0]);
    return static_cast<int>(count);
}
