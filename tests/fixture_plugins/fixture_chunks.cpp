// An instrument that keeps its state in a chunk (effFlagsProgramChunks), for
// the host's saved-state tests. Its state is one number, the seed, and the
// chunk it gives is derived from it: the seed in the first 4 bytes, then
// bytes that follow from it, so a chunk handed back whole and unchanged is
// told from any other.
//
//   LUMBRA_FIXTURE_CHUNK          "<size> <seed>": the chunk's size in bytes (at
//                                 least 4) and the seed it starts with; "1024 0"
//                                 unless set.
//   LUMBRA_FIXTURE_CHUNK_TROUBLE  "<getChunk|setChunk> <fault|hang|slow> [ms]":
//                                 that call faults (an access violation), never
//                                 returns, or the first time takes ms milliseconds
//                                 while it holds the lock its processing takes and
//                                 shows its progress (messages are dispatched
//                                 meanwhile), as an instrument that loads samples
//                                 does; a block that waited for it then takes a
//                                 while longer.
//
// When LUMBRA_DEMO_LOG names a file it appends, from the main thread only:
// "getChunk <size> <seed>", "setChunk <index> <size> <seed, or bad>" (and
// "<call> entered" first when it hangs), "program <n>" and "mainsChanged
// <n>". Any call after its fault ends the process with kFixtureTouchedExitCode.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interfaces/vst2.h"
#include "tests/fixture_plugins/fixture_log.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/fixture_plugins/fixture_slow_work.h"

namespace {

constexpr VstInt32 kChunksUniqueId = 0x4C6D436B;  // "LmCk"
constexpr VstInt32 kChunksVersion = 7;
constexpr VstInt32 kProgramCount = 4;
constexpr DWORD kCatchUpMs = 200;

enum class Trouble { none, fault, hang, slow };

struct TroublePlan {
    VstInt32 opcode = -1;
    Trouble trouble = Trouble::none;
    DWORD ms = 0;
};

AEffect g_effect = {};
std::uint32_t g_seed = 0;
std::size_t g_size = 1024;
VstIntPtr g_program = 0;
std::vector<std::uint8_t> g_chunk;
TroublePlan g_plan;
std::atomic<bool> g_faulted{false};
CRITICAL_SECTION g_lock;

std::uint8_t byteFor(std::uint32_t seed, std::size_t at)
{
    return static_cast<std::uint8_t>((seed * 2654435761u + static_cast<std::uint32_t>(at) * 40503u) >> 11);
}

void buildChunk()
{
    g_chunk.resize(g_size);
    std::memcpy(g_chunk.data(), &g_seed, 4);
    for (std::size_t at = 4; at < g_size; ++at) g_chunk[at] = byteFor(g_seed, at);
}

// The seed of a chunk this instrument made, or false for any other bytes.
bool seedOf(const std::uint8_t* chunk, std::size_t size, std::uint32_t& seed)
{
    if (chunk == nullptr || size < 4)
        return false;
    std::memcpy(&seed, chunk, 4);
    for (std::size_t at = 4; at < size; ++at)
        if (chunk[at] != byteFor(seed, at))
            return false;
    return true;
}

void readSettings()
{
    char text[64];
    unsigned long size = 1024, seed = 0;
    if (fixtureEnvironmentText("LUMBRA_FIXTURE_CHUNK", text, sizeof(text)))
        std::sscanf(text, "%lu %lu", &size, &seed);
    g_size = size < 4 ? 4 : size;
    g_seed = static_cast<std::uint32_t>(seed);
    g_plan = {};
    char call[16] = {}, kind[16] = {};
    unsigned long ms = 0;
    if (!fixtureEnvironmentText("LUMBRA_FIXTURE_CHUNK_TROUBLE", text, sizeof(text)) ||
        std::sscanf(text, "%15s %15s %lu", call, kind, &ms) < 2)
        return;
    g_plan.opcode = std::strcmp(call, "getChunk") == 0 ? effGetChunk : effSetChunk;
    g_plan.trouble = std::strcmp(kind, "fault") == 0  ? Trouble::fault
                     : std::strcmp(kind, "hang") == 0 ? Trouble::hang
                                                      : Trouble::slow;
    g_plan.ms = ms;
}

// Every call passes here first: after the fault no call may come.
void enter(VstInt32 opcode)
{
    if (g_faulted.load())
        ExitProcess(kFixtureTouchedExitCode);
    if (opcode != g_plan.opcode)
        return;
    switch (g_plan.trouble) {
    case Trouble::none:
        return;
    case Trouble::fault: {
        g_faulted = true;
        volatile std::uintptr_t nowhere = 16;
        *reinterpret_cast<volatile int*>(nowhere) = 1;
        return;
    }
    case Trouble::hang:
        fixtureLogLine(g_plan.opcode == effGetChunk ? "getChunk entered" : "setChunk entered");
        for (;;) Sleep(1000);
    case Trouble::slow:
        EnterCriticalSection(&g_lock);
        fixtureWorkFor(g_plan.ms, true);  // its windows kept painted: the host's timer ticks come
        LeaveCriticalSection(&g_lock);
        g_plan.trouble = Trouble::none;
        return;
    }
}

VstIntPtr getChunk(void* ptr)
{
    buildChunk();
    *static_cast<void**>(ptr) = g_chunk.data();
    char line[64];
    std::snprintf(line, sizeof line, "getChunk %u %u", static_cast<unsigned>(g_size), static_cast<unsigned>(g_seed));
    fixtureLogLine(line);
    return static_cast<VstIntPtr>(g_chunk.size());
}

VstIntPtr setChunk(VstInt32 index, VstIntPtr size, const void* ptr)
{
    std::uint32_t seed = 0;
    const bool ours = seedOf(static_cast<const std::uint8_t*>(ptr), static_cast<std::size_t>(size), seed);
    char line[64];
    if (ours) {
        g_seed = seed;
        g_size = static_cast<std::size_t>(size);
        std::snprintf(line, sizeof line, "setChunk %d %u %u", static_cast<int>(index), static_cast<unsigned>(size),
                      static_cast<unsigned>(seed));
    } else {
        std::snprintf(line, sizeof line, "setChunk %d %u bad", static_cast<int>(index), static_cast<unsigned>(size));
    }
    fixtureLogLine(line);
    return ours ? 1 : 0;
}

VstIntPtr VST_CALL dispatch(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    enter(opcode);
    switch (opcode) {
    case effGetChunk:
        return getChunk(ptr);
    case effSetChunk:
        return setChunk(index, value, ptr);
    case effSetProgram: {
        if (value < 0 || value >= kProgramCount)
            return 0;
        g_program = value;
        char line[32];
        std::snprintf(line, sizeof line, "program %d", static_cast<int>(value));
        fixtureLogLine(line);
        return 0;
    }
    case effGetProgram:
        return g_program;
    case effMainsChanged: {
        char line[32];
        std::snprintf(line, sizeof line, "mainsChanged %d", static_cast<int>(value));
        fixtureLogLine(line);
        return 0;
    }
    case effGetProgramName:
        std::snprintf(static_cast<char*>(ptr), kVstMaxProgNameLen, "Chunk program %d", static_cast<int>(g_program));
        return 1;
    case effGetEffectName:
        std::strcpy(static_cast<char*>(ptr), "Chunk Fixture");
        return 1;
    default:
        return 0;
    }
}

void VST_CALL processReplacing(AEffect*, float**, float** outputs, VstInt32 frames)
{
    if (g_faulted.load())
        ExitProcess(kFixtureTouchedExitCode);
    // A block that waited for a state call catches up on it for a while, so
    // the block is still running when the main thread is free again.
    if (!TryEnterCriticalSection(&g_lock)) {
        EnterCriticalSection(&g_lock);
        Sleep(kCatchUpMs);
    }
    for (int channel = 0; channel < 2; ++channel) std::memset(outputs[channel], 0, sizeof(float) * frames);
    LeaveCriticalSection(&g_lock);
}

}  // namespace

extern "C" AEffect* VST_CALL fixtureMain(AudioMasterCallback)
{
    InitializeCriticalSection(&g_lock);
    readSettings();
    g_program = 0;
    g_faulted = false;
    g_effect = {};
    g_effect.magic = kEffectMagic;
    g_effect.dispatcher = dispatch;
    g_effect.processReplacing = processReplacing;
    g_effect.numPrograms = kProgramCount;
    g_effect.numOutputs = 2;
    g_effect.uniqueID = kChunksUniqueId;
    g_effect.version = kChunksVersion;
    g_effect.flags = effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks;
    return &g_effect;
}
