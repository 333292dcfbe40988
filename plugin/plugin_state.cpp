/*
 * Takes the instrument's state out for a save and puts a saved one back. A save fills a snapshot
 * and then writes it, with no other call to the instrument in between, since a chunk still lies in
 * the instrument's memory. A restore works from a view that the state file readers have already
 * checked. Restores and chunk saves succeed only if the instrument is still in play afterwards.
 */
#include "plugin/plugin_state.h"

#include <cstring>

#include "app/host_context.h"
#include "plugin/plugin_fault_response.h"
#include "plugin/plugin_guard.h"

namespace {

// Instruments write program names past the published 24 characters.
constexpr std::size_t kProgramNameRoom = 256;

// A fault leaves the instrument's windows sealed before any message reaches them.
bool stillInPlay(HostContext& host)
{
    sealPluginWindows(host);
    return pluginInPlay(host);
}

}  // namespace

InstrumentIdentity instrumentIdentity(const AEffect& plugin)
{
    return {static_cast<std::uint32_t>(plugin.uniqueID), static_cast<std::uint32_t>(plugin.version), plugin.numPrograms,
            plugin.numParams};
}

bool keepsStateInChunks(const AEffect& plugin) { return (plugin.flags & effFlagsProgramChunks) != 0; }

bool takeInstrumentSnapshot(HostContext& host, InstrumentSnapshot& snapshot)
{
    AEffect* plugin = host.plugin;
    snapshot.instrument = instrumentIdentity(*plugin);
    snapshot.chunked = keepsStateInChunks(*plugin);
    snapshot.program = static_cast<std::int32_t>(dispatchToPlugin(host, effGetProgram, 0, 0, nullptr));
    if (snapshot.chunked) {
        void* chunk = nullptr;
        const VstIntPtr size = dispatchToPlugin(host, effGetChunk, 0, 0, &chunk);
        snapshot.chunk = chunk;
        snapshot.chunkSize = static_cast<std::uint32_t>(size);
        // stillInPlay comes first so that a fault is dealt with even when the chunk is unusable.
        // The limit is tested on size, not chunkSize: with a 64-bit VstIntPtr, a size of 2^32 + 1
        // has become 1 in chunkSize.
        return stillInPlay(host) && chunk != nullptr && size > 0 && size <= VstIntPtr{kMostStateChunkBytes};
    }
    char name[kProgramNameRoom] = {};
    dispatchToPlugin(host, effGetProgramName, 0, 0, name);
    // Copies 27 bytes whatever the name's length; the 28th stays zero from the snapshot's
    // initialiser and ends a longer name.
    std::memcpy(snapshot.programName, name, sizeof snapshot.programName - 1);
    const std::int32_t count = snapshot.instrument.numParams;
    if (count < 0 || count > kMostStateParameters)
        return false;
    snapshot.values.assign(static_cast<std::size_t>(count), 0.0f);
    // A fault ends the loop, so the values not yet read stay 0.
    for (std::int32_t i = 0; i < count && pluginInPlay(host); ++i)
        runGuarded(host, {PluginCallSite::getParameter, 0},
                   [&] { snapshot.values[i] = plugin->getParameter(plugin, i); });
    return stillInPlay(host);
}

bool writeInstrumentSnapshot(HostContext& host, const InstrumentSnapshot& snapshot, const StateOutput& output)
{
    if (!snapshot.chunked)
        return writeProgramFile(output, snapshot.instrument, snapshot.programName, snapshot.values.data());
    // Stays false when a fault cuts the write short.
    bool written = false;
    runGuarded(host, {PluginCallSite::dispatcher, effGetChunk}, [&] {
        written = writeOpaqueBank(output, snapshot.instrument, snapshot.program, snapshot.chunk, snapshot.chunkSize);
    });
    return stillInPlay(host) && written;
}

bool applyOpaqueBank(HostContext& host, const OpaqueBankView& bank)
{
    // The chunk is the file's buffer: the instrument takes what it needs
    // during the call, as it must from any host.
    dispatchToPlugin(host, effSetChunk, 0, static_cast<VstIntPtr>(bank.chunkSize),
                     const_cast<std::uint8_t*>(bank.chunk));
    // After the chunk, so that the number picks a program of the bank just loaded.
    if (bank.currentProgram >= 0)
        dispatchToPlugin(host, effSetProgram, 0, bank.currentProgram, nullptr);
    return stillInPlay(host);
}

bool applyProgramFile(HostContext& host, const ProgramFileView& file, std::int32_t program)
{
    AEffect* plugin = host.plugin;
    // Before the values, because setParameter changes the program that is current at the time.
    if (program >= 0)
        dispatchToPlugin(host, effSetProgram, 0, program, nullptr);
    for (std::int32_t i = 0; i < plugin->numParams && pluginInPlay(host); ++i) {
        const float value = programFileValue(file, i);
        runGuarded(host, {PluginCallSite::setParameter, 0}, [&] { plugin->setParameter(plugin, i, value); });
    }
    return stillInPlay(host);
}
