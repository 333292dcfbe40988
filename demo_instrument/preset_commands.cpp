/*
 * Carries out the load and save commands for banks and programs, each described by a row of one
 * table. runPresetCommand gets a path from an environment variable or a file dialog, then either
 * encodes copies of the programs and writes them, or reads and decodes a file and assigns the
 * result to the instance's bank. A load raises editCount, from which an open editor learns that
 * names may have changed. A failure brings up a message box only if the path came from the dialog;
 * otherwise the return value alone tells.
 */
#include "demo_instrument/preset_commands.h"

#include <commdlg.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo_instrument/preset_file.h"

namespace {

// bank chooses between the whole bank and the current program, save between writing and reading;
// the strings only dress the dialog.
struct PresetCommand {
    bool bank;
    bool save;
    const char* title;
    const char* filter;
    const char* extension;
};

// Pairs of label and pattern, each ended by a zero. The zero that the compiler adds to the literal
// makes the double zero that ends the list.
const char kBankFilter[] = "VST bank (*.fxb)\0*.fxb\0All files (*.*)\0*.*\0";
const char kProgramFilter[] = "VST program (*.fxp)\0*.fxp\0All files (*.*)\0*.*\0";

// Indexed by command id - kLoadBankCommand.
const PresetCommand kPresetCommands[] = {
    {true, false, "Load Bank", kBankFilter, "fxb"},
    {true, true, "Save Bank", kBankFilter, "fxb"},
    {false, false, "Load Program", kProgramFilter, "fxp"},
    {false, true, "Save Program", kProgramFilter, "fxp"},
};

// Far above a full bank; anything larger is not one of ours.
constexpr long kLargestPresetFile = 1L << 20;

// Kept apart from the path because runPresetCommand reports failures for dialog only and stops
// quietly at none.
enum class PathSource { none, environment, dialog };

// The editor may be closed or its parent destroyed; the dialog then opens without an owner.
HWND dialogOwner(const DemoInstance& instance)
{
    return IsWindow(instance.editor.parent) ? instance.editor.parent : nullptr;
}

// A program's name as a file name: the characters Windows refuses become '_'.
void suggestFileName(const char* name, char* path)
{
    std::snprintf(path, MAX_PATH, "%s", name);
    // "Pad/Lead: 1" becomes "Pad_Lead_ 1". The cast matters where char is signed: an accented
    // letter's byte would be negative and count as below 32.
    for (char* c = path; *c != '\0'; ++c)
        if (std::strchr("\\/:*?\"<>|", *c) != nullptr || static_cast<unsigned char>(*c) < 32)
            *c = '_';
}

PathSource choosePresetPath(const DemoInstance& instance, const PresetCommand& command, char (&path)[MAX_PATH])
{
    // The result is 0 for an unset variable and at least MAX_PATH for a value that does not fit;
    // both lead on to the dialog.
    const DWORD length = GetEnvironmentVariableA(kPresetFileVariable, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return PathSource::environment;
    // The dialog reads this buffer as its initial file name, so it must hold a valid string, even
    // if an empty one.
    path[0] = '\0';
    if (command.save && !command.bank)
        suggestFileName(instance.bank.programs[instance.bank.current.load()].name, path);
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = dialogOwner(instance);
    dialog.lpstrFilter = command.filter;
    dialog.lpstrFile = path;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrTitle = command.title;
    dialog.lpstrDefExt = command.extension;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                   (command.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    // Both calls return zero for a cancel and for an error alike, so a dialog that could not open
    // also ends as none.
    const BOOL chosen = command.save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
    return chosen ? PathSource::dialog : PathSource::none;
}

// Gives the whole file or fails: the size is checked before memory is taken, and a short read
// counts as a failure. An empty file succeeds with no bytes and is left to the decoder to judge.
bool readPresetFile(const char* path, std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    bool read = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size >= 0 && size <= kLargestPresetFile && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(size));
            read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        }
    }
    std::fclose(file);
    return read;
}

// Writes a temporary file beside the target and moves it over, so a failed
// save never leaves a half-written preset where a good one was.
bool writePresetFile(const char* path, const std::vector<std::uint8_t>& bytes)
{
    char temporary[MAX_PATH + 8];
    // Staying in the target's folder keeps the move on one volume. A path of 259 characters needs
    // 259 + 4 + 1 = 264 of the 268 bytes.
    std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    std::FILE* file = std::fopen(temporary, "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is called even after a failed write, and its result counts: it flushes the last
    // bytes, and a full disk may show only then. The file must also be closed before it is moved.
    if (std::fclose(file) == 0 && written && MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileA(temporary);
    return false;
}

std::vector<std::uint8_t> encodePresets(const DemoInstance& instance, const PresetCommand& command)
{
    if (!command.bank)
        return encodeProgramFile(programSnapshot(instance.bank.programs[instance.bank.current.load()]));
    ProgramData programs[kProgramCount];
    for (int i = 0; i < kProgramCount; ++i) programs[i] = programSnapshot(instance.bank.programs[i]);
    return encodeBankFile(programs, kProgramCount);
}

// A bank file replaces the programs it holds, a program file the current program.
bool loadPresets(DemoInstance& instance, const PresetCommand& command, const std::vector<std::uint8_t>& bytes)
{
    // Decoded into local copies first, so a file that is turned down leaves the bank untouched.
    ProgramData programs[kProgramCount];
    const int count = command.bank ? decodeBankFile(bytes.data(), bytes.size(), programs, kProgramCount)
                                   : decodeProgramFile(bytes.data(), bytes.size(), programs[0]);
    if (count == 0)
        return false;
    // With program 5 current, a program file's programs[0] goes to slot 5, while a bank fills from
    // slot 0.
    const int first = command.bank ? 0 : instance.bank.current.load();
    for (int i = 0; i < count; ++i) assignProgram(instance.bank.programs[first + i], programs[i]);
    instance.bank.editCount.fetch_add(1);
    return true;
}

void reportFailure(const DemoInstance& instance, const PresetCommand& command, const char* path)
{
    char text[MAX_PATH + 128];
    if (command.save)
        std::snprintf(text, sizeof text, "Could not write \"%s\".", path);
    else
        std::snprintf(text, sizeof text, "\"%s\" is not a Lumbra Demo %s, or it is damaged.\nNothing was loaded.", path,
                      command.bank ? "bank" : "program");
    MessageBoxA(dialogOwner(instance), text, "Lumbra Demo", MB_OK | MB_ICONERROR);
}

}  // namespace

// To be asked before runPresetCommand, which indexes kPresetCommands without a range check.
bool isPresetCommand(VstInt32 index) { return index >= kLoadBankCommand && index <= kSaveProgramCommand; }

// Returns 1 when the preset was loaded or saved, 0 for a cancel as well as a failure.
VstIntPtr runPresetCommand(DemoInstance& instance, VstInt32 command)
{
    const PresetCommand& preset = kPresetCommands[command - kLoadBankCommand];
    char path[MAX_PATH];
    const PathSource source = choosePresetPath(instance, preset, path);
    if (source == PathSource::none)
        return 0;
    std::vector<std::uint8_t> bytes;
    // Encoding waits until the path is chosen, so a save holds the programs as they are after the
    // dialog closes.
    const bool done = preset.save ? writePresetFile(path, encodePresets(instance, preset))
                                  : readPresetFile(path, bytes) && loadPresets(instance, preset, bytes);
    if (!done && source == PathSource::dialog)
        reportFailure(instance, preset, path);
    return done ? 1 : 0;
}
