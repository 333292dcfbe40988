#include "record/recording_menu.h"

#include <windows.h>
#include <cderr.h>

#include <cstdio>
#include <cstring>

#include "app/command_ids.h"
#include "app/host_context.h"
#include "app/host_quit.h"
#include "app/platform_seam.h"
#include "record/recording_control.h"

namespace {

constexpr std::size_t kWavePathCapacity = sizeof(HostContext::lastWavePath);
constexpr char kWaveExtension[] = ".wav";

void tellPathTooLong(HostContext& host)
{
    platform.messageBox(host.mainWindow,
                        "The chosen path is too long for a WAV file.\n"
                        "(At most 255 characters, or 259 with the extension typed.)",
                        "Path Too Long", MB_ICONERROR);
}

// Takes the dialog's path into lastWavePath, with ".wav" when it holds no
// '.'; refuses a path that leaves no room for it rather than cutting it.
bool takeChosenPath(HostContext& host, const char* chosen)
{
    const std::size_t length = strnlen(chosen, kWavePathCapacity);
    const bool needsExtension = std::memchr(chosen, '.', length) == nullptr;
    const std::size_t needed = length + (needsExtension ? sizeof(kWaveExtension) - 1 : 0);
    if (needed >= kWavePathCapacity) {
        tellPathTooLong(host);
        return false;
    }
    std::memcpy(host.lastWavePath, chosen, length);
    host.lastWavePath[length] = '\0';
    if (needsExtension)
        std::strcat(host.lastWavePath, kWaveExtension);
    return true;
}

void startRecording(HostContext& host, RecordMode mode)
{
    // The menu offers no start while recording; a stray command must not
    // reopen the writer under the writer thread.
    if (host.recordMode.load() != RecordMode::off)
        return;
    // A quit that came while the dialog was open ends it (under Wine as if
    // a file was chosen): no take starts after it.
    if (!chooseWaveFile(host) || quitHasBegun(host))
        return;
    const std::uint16_t bits = mode == RecordMode::int16 ? 16 : 32;
    if (host.waveWriter.open(host.lastWavePath, recordingSampleRate(host), bits, 2, platform.openWaveFile) !=
        WaveResult::ok) {
        platform.messageBox(host.mainWindow,
                            "Unable to open file for writing.\n(File is probably in use by another application)",
                            "Create File Error", MB_ICONERROR);
        return;
    }
    host.recordFailureTold = false;
    if (!beginRecordingWrites(host, mode)) {
        host.waveWriter.close();
        platform.messageBox(host.mainWindow, "Unable to start the recording.\n(The system refused its writer thread.)",
                            "Recording Error", MB_ICONERROR);
        return;
    }
    showStopRecordingItem(host);
}

void tellDiskFellBehind(HostContext& host)
{
    char text[400];
    std::snprintf(text, sizeof(text),
                  "The disk could not keep up with the recording, so the recording was stopped.\n"
                  "The take up to that moment was saved: %s",
                  host.lastWavePath);
    platform.messageBox(host.mainWindow, text, "Recording Stopped", MB_ICONWARNING);
}

}  // namespace

bool stopRecording(HostContext& host)
{
    if (host.recordMode.load() == RecordMode::off)
        return false;
    endRecordingWrites(host);
    buildRecordMenu(host);
    return true;
}

void buildRecordMenu(HostContext& host)
{
    HMENU bar = GetMenu(host.mainWindow);
    HMENU popup = CreatePopupMenu();
    DeleteMenu(bar, kMenuRecord, MF_BYPOSITION);
    AppendMenuA(popup, MF_STRING, kCommandRecord16, "&16-bit...");
    AppendMenuA(popup, MF_STRING, kCommandRecordFloat, "&32-bit IEEE float...");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&Record WAV file");
    DrawMenuBar(host.mainWindow);
}

void showStopRecordingItem(HostContext& host)
{
    HMENU bar = GetMenu(host.mainWindow);
    DeleteMenu(bar, kMenuRecord, MF_BYPOSITION);
    AppendMenuA(bar, MF_STRING, kCommandStopRecording, "&Stop Recording");
    DrawMenuBar(host.mainWindow);
}

bool chooseWaveFile(HostContext& host)
{
    char chosen[kWavePathCapacity] = {};
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;  // without the members of later Windows versions
    dialog.hwndOwner = host.mainWindow;
    dialog.lpstrFilter = "Windows PCM (*.wav)\0*.wav\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = sizeof(chosen);
    dialog.lpstrInitialDir = host.lastWavePath;
    dialog.lpstrTitle = "Record WAV file";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    dialog.lpstrDefExt = "wav";
    if (!platform.getSaveFileName(&dialog)) {
        // A dialog that adds the extension itself refuses a name with no
        // room for it; a cancel says nothing.
        if (platform.commDlgExtendedError() == FNERR_BUFFERTOOSMALL)
            tellPathTooLong(host);
        return false;
    }
    return takeChosenPath(host, chosen);
}

void handleRecordCommand(HostContext& host, int commandId)
{
    switch (commandId) {
    case kCommandRecord16:
        startRecording(host, RecordMode::int16);
        break;
    case kCommandRecordFloat:
        startRecording(host, RecordMode::float32);
        break;
    case kCommandStopRecording:
        stopRecording(host);
        break;
    default:
        break;
    }
}

void serviceRecording(HostContext& host)
{
    if (host.recordMode.load() == RecordMode::off)
        return;
    WaveWriter& writer = host.waveWriter;
    if (writer.reachedSizeLimit()) {
        // Stopped before the box: ticks during the box find no recording.
        stopRecording(host);
        platform.messageBox(host.mainWindow,
                            "The WAV file reached the largest size a WAV file can have (4 GB) and was finished.\n"
                            "Start a new recording to go on.",
                            "Recording Stopped", MB_ICONINFORMATION);
        return;
    }
    if (recordingFellBehind(host)) {
        stopRecording(host);
        tellDiskFellBehind(host);
        return;
    }
    if (writer.hadWriteFailure() && !host.recordFailureTold) {
        host.recordFailureTold = true;
        platform.messageBox(host.mainWindow,
                            "Writing to the WAV file failed, so part of the recording is lost.\n"
                            "(The disk may be full.) The recording goes on.",
                            "Write Error", MB_ICONWARNING);
    }
}
