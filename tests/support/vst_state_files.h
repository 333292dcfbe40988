// The published VST 2 opaque-chunk bank and regular program file layouts,
// read and written for the tests on their own: offsets counted from the
// public description, nothing taken from the host's records, so that a
// layout fault of the host cannot hide in both.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace published {

inline std::uint32_t big32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

inline void putBig32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void putTag(std::vector<std::uint8_t>& bytes, const char* tag)
{
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(tag[i]));
}

inline bool tagAt(const std::vector<std::uint8_t>& bytes, std::size_t at, const char* tag)
{
    return bytes.size() >= at + 4 && std::memcmp(&bytes[at], tag, 4) == 0;
}

struct Bank {
    std::string fault;  // empty for a well-formed file
    std::uint32_t version = 0, fxID = 0, fxVersion = 0, numPrograms = 0, currentProgram = 0;
    std::vector<std::uint8_t> chunk;
};

// What both layouts start with: the header's size, "CcnK" and the layout's
// tag, and a byteSize that counts the file after its first 8 bytes. The
// fault, or empty.
inline std::string headerFault(const std::vector<std::uint8_t>& file, std::size_t headerSize, const char* fxMagic,
                               const char* layout)
{
    if (file.size() < headerSize)
        return std::string("shorter than the ") + layout + " header";
    if (!tagAt(file, 0, "CcnK") || !tagAt(file, 8, fxMagic))
        return std::string("not CcnK ... ") + fxMagic;
    if (big32(file, 4) + 8 != file.size())
        return "byteSize " + std::to_string(big32(file, 4)) + " for " + std::to_string(file.size()) + " bytes";
    return "";
}

// "CcnK", byteSize, "FBCh", version, fxID, fxVersion, numPrograms, 128
// reserved bytes (version 2: the current program in the first 4), chunk
// size at 156, the chunk from 160.
inline Bank readBank(const std::vector<std::uint8_t>& file)
{
    Bank bank;
    bank.fault = headerFault(file, 160, "FBCh", "bank");
    if (bank.fault.empty() && big32(file, 156) + 160 != file.size())
        bank.fault = "chunk size " + std::to_string(big32(file, 156));
    if (!bank.fault.empty())
        return bank;
    bank.version = big32(file, 12);
    bank.fxID = big32(file, 16);
    bank.fxVersion = big32(file, 20);
    bank.numPrograms = big32(file, 24);
    bank.currentProgram = big32(file, 28);
    for (std::size_t at = 32; at < 156; ++at)
        if (file[at] != 0)
            bank.fault = "reserved byte " + std::to_string(at) + " is not zero";
    bank.chunk.assign(file.begin() + 160, file.end());
    return bank;
}

inline std::vector<std::uint8_t> bankBytes(std::uint32_t fxID, std::uint32_t fxVersion, std::uint32_t numPrograms,
                                           std::uint32_t currentProgram, const std::vector<std::uint8_t>& chunk)
{
    std::vector<std::uint8_t> file;
    putTag(file, "CcnK");
    putBig32(file, static_cast<std::uint32_t>(152 + chunk.size()));
    putTag(file, "FBCh");
    putBig32(file, 2);
    putBig32(file, fxID);
    putBig32(file, fxVersion);
    putBig32(file, numPrograms);
    putBig32(file, currentProgram);
    file.resize(156, 0);
    putBig32(file, static_cast<std::uint32_t>(chunk.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

struct Program {
    std::string fault;
    std::uint32_t version = 0, fxID = 0, fxVersion = 0;
    std::string name;
    std::vector<float> values;
};

// "CcnK", byteSize, "FxCk", version, fxID, fxVersion, numParams, a 28-byte
// name, then numParams big-endian floats from 56.
inline Program readProgram(const std::vector<std::uint8_t>& file)
{
    Program program;
    program.fault = headerFault(file, 56, "FxCk", "program");
    if (program.fault.empty() && 56 + 4 * std::uint64_t{big32(file, 24)} != file.size())
        program.fault = "numParams " + std::to_string(big32(file, 24));
    if (!program.fault.empty())
        return program;
    program.version = big32(file, 12);
    program.fxID = big32(file, 16);
    program.fxVersion = big32(file, 20);
    program.name.assign(reinterpret_cast<const char*>(&file[28]),
                        strnlen(reinterpret_cast<const char*>(&file[28]), 28));
    for (std::size_t at = 56; at < file.size(); at += 4) {
        const std::uint32_t bits = big32(file, at);
        float value;
        std::memcpy(&value, &bits, 4);
        program.values.push_back(value);
    }
    return program;
}

inline std::vector<std::uint8_t> programBytes(std::uint32_t fxID, std::uint32_t fxVersion, const char* name,
                                              const std::vector<float>& values)
{
    std::vector<std::uint8_t> file;
    putTag(file, "CcnK");
    putBig32(file, static_cast<std::uint32_t>(48 + 4 * values.size()));
    putTag(file, "FxCk");
    putBig32(file, 1);
    putBig32(file, fxID);
    putBig32(file, fxVersion);
    putBig32(file, static_cast<std::uint32_t>(values.size()));
    const std::size_t nameAt = file.size();
    file.resize(nameAt + 28, 0);
    std::memcpy(&file[nameAt], name, strnlen(name, 27));
    for (float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        putBig32(file, bits);
    }
    return file;
}

}  // namespace published
