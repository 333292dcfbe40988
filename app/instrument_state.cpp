#include "app/instrument_state.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "app/settings_store.h"
#include "app/state_store.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_state.h"

namespace {

// Long enough for a state that breaks the instrument's processing to show it.
constexpr std::uint32_t kRestoreQuarantineMs = 5000;
constexpr wchar_t kCrashedSuffix[] = L".crashed";
constexpr wchar_t kUnreadableSuffix[] = L".unreadable";
constexpr char kBoxCaption[] = "Lumbra";

const wchar_t* stateExtension(const AEffect& plugin) { return keepsStateInChunks(plugin) ? L".fxb" : L".fxp"; }

// A regular program file has no field for the program's number: it is kept
// beside it, in the settings, under a name of the instrument's own.
std::string programValueName(const AEffect& plugin)
{
    char name[32];
    std::snprintf(name, sizeof name, "State program %08X", static_cast<unsigned>(plugin.uniqueID));
    return name;
}

// -1 when none is stored or the instrument has no such program.
std::int32_t storedProgram(const AEffect& plugin)
{
    std::uint32_t program = 0;
    if (SettingsStore::readDword(settingsKeyPath, programValueName(plugin).c_str(), &program).result !=
            SettingsResult::ok ||
        program >= static_cast<std::uint32_t>(std::max(plugin.numPrograms, 0)))
        return -1;
    return static_cast<std::int32_t>(program);
}

std::string boxPath(const std::wstring& path)
{
    char text[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, text, sizeof text, nullptr, nullptr);
    return text;
}

void setAsideAsUnreadable(InstrumentStateRecord& state, const char* reason)
{
    state.setAsidePath = setStateFileAside(state.path, kUnreadableSuffix);
    state.unreadableReason = reason;
    state.notice = StateNotice::unreadable;
}

StateFileResult fitOf(const AEffect& plugin, const StateFileBytes& file)
{
    const InstrumentIdentity instrument = instrumentIdentity(plugin);
    if (keepsStateInChunks(plugin))
        return readOpaqueBank(file.bytes.get(), file.size, instrument).result;
    return readProgramFile(file.bytes.get(), file.size, instrument).result;
}

bool apply(HostContext& host, const StateFileBytes& file)
{
    const AEffect& plugin = *host.plugin;
    const InstrumentIdentity instrument = instrumentIdentity(plugin);
    if (keepsStateInChunks(plugin))
        return applyOpaqueBank(host, readOpaqueBank(file.bytes.get(), file.size, instrument));
    return applyProgramFile(host, readProgramFile(file.bytes.get(), file.size, instrument), storedProgram(plugin));
}

const char* readFailureReason(StateFileBytes::Result result)
{
    return result == StateFileBytes::Result::tooLarge ? stateFileResultText(StateFileResult::tooLarge)
                                                      : "the file cannot be read";
}

// "/nostate": what the instrument opened with, to tell a change from it.
void keepOpeningState(HostContext& host)
{
    InstrumentStateRecord& state = host.instrumentState;
    InstrumentSnapshot snapshot;
    state.atOpen = {};
    state.unchangedSinceOpen =
        takeInstrumentSnapshot(host, snapshot) && writeInstrumentSnapshot(host, snapshot, digestOutput(state.atOpen));
}

bool programStored(const AEffect& plugin, const InstrumentSnapshot& snapshot)
{
    return snapshot.chunked || storedProgram(plugin) == snapshot.program;
}

void saveInstrumentState(HostContext& host)
{
    InstrumentStateRecord& state = host.instrumentState;
    if (host.plugin == nullptr || !pluginInPlay(host) || state.path.empty())
        return;
    InstrumentSnapshot snapshot;
    if (!takeInstrumentSnapshot(host, snapshot))
        return;
    const auto write = [&](const StateOutput& output) { return writeInstrumentSnapshot(host, snapshot, output); };
    if (state.unchangedSinceOpen) {
        StateDigest now;
        if (!write(digestOutput(now)) || now == state.atOpen)
            return;
        state.unchangedSinceOpen = false;
    }
    if (programStored(*host.plugin, snapshot) && stateFileHolds(state.path, write))
        return;
    // A failed save keeps the last good file and tells the player nothing:
    // there is nothing they could do about it at this moment.
    if (!replaceStateFile(state.path, write)) {
        OutputDebugStringA("Lumbra: the instrument's state was not saved\n");
        return;
    }
    if (!snapshot.chunked) {
        const std::uint32_t program = static_cast<std::uint32_t>(snapshot.program);
        SettingsStore::writeDword(settingsKeyPath, programValueName(*host.plugin).c_str(), &program);
    }
}

void tellNotice(HostContext& host)
{
    InstrumentStateRecord& state = host.instrumentState;
    if (state.notice == StateNotice::none || !host.windowShown)
        return;
    const StateNotice notice = state.notice;
    // Cleared before the box: the ticks its modal loop dispatches come here too.
    state.notice = StateNotice::none;
    char text[MAX_PATH * 2 + 512];
    if (notice == StateNotice::unreadable)
        std::snprintf(text, sizeof text,
                      "The instrument's saved state could not be read (%s), so the instrument starts with its "
                      "defaults.\nThe file is kept as:\n%s",
                      state.unreadableReason, boxPath(state.setAsidePath).c_str());
    else
        std::snprintf(text, sizeof text,
                      "The instrument's saved state made it crash the last time Lumbra started, so it was set aside "
                      "and the instrument starts with its defaults.\nThe state is kept as:\n%s",
                      boxPath(state.setAsidePath).c_str());
    platform.messageBox(host.mainWindow, text, kBoxCaption, MB_OK | MB_ICONWARNING);
}

// The mark goes once the instrument has played long enough after the restore.
void watchRestoredState(HostContext& host)
{
    InstrumentStateRecord& state = host.instrumentState;
    if (!state.restoreMarked || !pluginInPlay(host))
        return;
    const std::uint32_t blocks = host.pluginGuard.processingBlocks.load(std::memory_order_relaxed);
    state.framesPlayed +=
        std::uint64_t{blocks - state.blocksSeen} * static_cast<std::uint32_t>(host.connection.preferredSize);
    state.blocksSeen = blocks;
    // A rate not known yet counts as the highest the rate keys pick.
    const std::uint64_t rate = host.sampleRate > 0.0f ? static_cast<std::uint64_t>(host.sampleRate) : 96000;
    if (state.framesPlayed * 1000 < std::uint64_t{kRestoreQuarantineMs} * rate)
        return;
    clearRestoreMark(state.path);
    state.restoreMarked = false;
}

// Not while the connection is being taken down and up, nor from a modal loop
// of the driver's panel or of a call into the instrument (its own preset
// dialog): the instrument is between calls that belong together.
void autosave(HostContext& host)
{
    InstrumentStateRecord& state = host.instrumentState;
    const std::uint32_t now = GetTickCount();
    if (now - state.lastAutosaveMs < state.autosaveIntervalMs || host.reconfiguringAudio || host.controlPanelOpen ||
        host.pluginGuard.mainThreadCalls > 0)
        return;
    state.lastAutosaveMs = now;
    saveInstrumentState(host);
}

}  // namespace

void restoreInstrumentState(HostContext& host)
{
    InstrumentStateRecord& state = host.instrumentState;
    state.lastAutosaveMs = GetTickCount();
    if (host.plugin == nullptr || !pluginInPlay(host))
        return;
    state.path = stateFilePath(static_cast<std::uint32_t>(host.plugin->uniqueID), stateExtension(*host.plugin));
    if (state.ignoreSaved) {
        keepOpeningState(host);
        return;
    }
    if (state.path.empty())
        return;
    if (restoreMarkFound(state.path)) {
        state.setAsidePath = setStateFileAside(state.path, kCrashedSuffix);
        // A mark without its file (removed since) has nothing to tell.
        if (state.setAsidePath != state.path)
            state.notice = StateNotice::crashedLastRun;
        clearRestoreMark(state.path);
        return;
    }
    const StateFileBytes file = readStateFile(state.path);
    if (file.result == StateFileBytes::Result::missing)
        return;
    if (file.result != StateFileBytes::Result::read) {
        setAsideAsUnreadable(state, readFailureReason(file.result));
        return;
    }
    const StateFileResult fit = fitOf(*host.plugin, file);
    if (fit != StateFileResult::ok) {
        setAsideAsUnreadable(state, stateFileResultText(fit));
        return;
    }
    putRestoreMark(state.path);
    if (!apply(host, file)) {
        // The fault's own box tells it; the instrument is out of play.
        state.setAsidePath = setStateFileAside(state.path, kCrashedSuffix);
        state.setAsideByFault = true;
        clearRestoreMark(state.path);
        return;
    }
    state.restoreMarked = true;
    state.blocksSeen = host.pluginGuard.processingBlocks.load(std::memory_order_relaxed);
    state.framesPlayed = 0;
}

void saveInstrumentStateAtQuit(HostContext& host)
{
    saveInstrumentState(host);
    InstrumentStateRecord& state = host.instrumentState;
    // A run that ends in order was not ended by its state.
    if (state.restoreMarked && pluginInPlay(host)) {
        clearRestoreMark(state.path);
        state.restoreMarked = false;
    }
}

void serviceInstrumentState(HostContext& host)
{
    tellNotice(host);
    watchRestoredState(host);
    autosave(host);
}

void appendStateSetAsideByFault(const HostContext& host, char* text, std::size_t capacity)
{
    const InstrumentStateRecord& state = host.instrumentState;
    if (!state.setAsideByFault)
        return;
    const std::size_t length = std::strlen(text);
    std::snprintf(text + length, capacity - length,
                  "\n\nThe instrument's saved state made it crash, so it was set aside and the instrument will start "
                  "with its defaults.\nThe state is kept as:\n%s",
                  boxPath(state.setAsidePath).c_str());
}
