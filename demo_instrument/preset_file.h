// VST 2 preset files in their parameter form: a program (.fxp, 'FxCk') or a
// bank of programs (.fxb, 'FxBk'), every number big-endian. Encoding and
// decoding only; the file I/O lives in preset_commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "demo_instrument/programs.h"

// .fxp: this header, then numParams big-endian 32-bit floats.
struct FxProgramHeader {
    char chunkMagic[4];         // "CcnK"
    std::uint8_t byteSize[4];   // bytes that follow this field
    char fxMagic[4];            // "FxCk"
    std::uint8_t version[4];    // 1
    std::uint8_t fxID[4];       // the plug-in's uniqueID
    std::uint8_t fxVersion[4];  // the plug-in's version
    std::uint8_t numParams[4];
    char prgName[28];  // zero-padded, not always terminated
};
static_assert(sizeof(FxProgramHeader) == 56);

// .fxb: this header, then numPrograms complete .fxp records.
struct FxBankHeader {
    char chunkMagic[4];        // "CcnK"
    std::uint8_t byteSize[4];  // bytes that follow this field
    char fxMagic[4];           // "FxBk"
    std::uint8_t version[4];   // 1 written; 2 (current program in the first 4 future bytes) also read
    std::uint8_t fxID[4];
    std::uint8_t fxVersion[4];
    std::uint8_t numPrograms[4];
    std::uint8_t future[128];  // zero
};
static_assert(sizeof(FxBankHeader) == 156);

constexpr std::size_t kFxProgramSize = sizeof(FxProgramHeader) + 4 * kParamCount;

std::vector<std::uint8_t> encodeProgramFile(const ProgramData& program);
std::vector<std::uint8_t> encodeBankFile(const ProgramData* programs, int count);

// Both decoders accept only files of this plug-in with every size and magic
// right and every value a number in 0..1; on any fault they return false or 0
// and leave the output alone.
bool decodeProgramFile(const std::uint8_t* data, std::size_t size, ProgramData& program);
// Returns the number of programs decoded (1..capacity), or 0.
int decodeBankFile(const std::uint8_t* data, std::size_t size, ProgramData* programs, int capacity);
