// The instrument's side of its saved state: what it is asked for a save and
// told for a restore, every call through the guard, like every other call.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/state_file_layout.h"

struct AEffect;
struct HostContext;

InstrumentIdentity instrumentIdentity(const AEffect& plugin);
// An instrument with effFlagsProgramChunks keeps its state in a chunk of its own.
bool keepsStateInChunks(const AEffect& plugin);

// The instrument's state as it is now. A chunk stays where the instrument
// keeps it, valid until the instrument's next call.
struct InstrumentSnapshot {
    InstrumentIdentity instrument = {};
    bool chunked = false;
    const void* chunk = nullptr;
    std::uint32_t chunkSize = 0;
    std::int32_t program = 0;
    char programName[28] = {};
    std::vector<float> values;  // a program file's parameters
};

// Its current program, then its bank chunk (effGetChunk, index 0) or every
// parameter's value. False when a call faulted, or the instrument gave no
// chunk to keep, or one past kMostStateChunkBytes.
bool takeInstrumentSnapshot(HostContext& host, InstrumentSnapshot& snapshot);
// The snapshot in its layout. The chunk is read from the instrument's memory
// inside the guard, as part of its effGetChunk: a pointer it gave that does
// not hold what it said is its fault.
bool writeInstrumentSnapshot(HostContext& host, const InstrumentSnapshot& snapshot, const StateOutput& output);

// effSetChunk (isPreset 0) with the bank's chunk, then effSetProgram when the
// bank names a current program. False when a call faulted.
bool applyOpaqueBank(HostContext& host, const OpaqueBankView& bank);
// effSetProgram when program is not -1, then setParameter for every value.
// False when a call faulted.
bool applyProgramFile(HostContext& host, const ProgramFileView& file, std::int32_t program);
