#include "record/recording_menu.h"

#include <windows.h>
#include <cderr.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/command_ids.h"
#include "app/host_context.h"
#include "app/host_quit.h"
#include "app/platform_seam.h"
#include "record/recording_control.h"

namespace {

constexpr std::size_t kWavePathCapacity = sizeof(HostContext::lastWavePath);
constexpr char kWaveExtension[] = ".wav";
// A disk that answers finishes a stopped take well within this. A box that
// follows a stop waits that long at most, with the sound on, so that it can
// say the take is saved; so does a start that comes right after a stop.
constexpr std::uint32_t kTakeFinishWaitMs = 500;
// One call of the writer's that has not returned for this long: the disk is
// not answering (a slow one still returns every write within it).
constexpr std::uint32_t kDiskSilenceMs = 5000;
// What a quit gives a writer stuck on such a disk before it ends without it.
constexpr std::uint32_t kQuitWriterWaitMs = 10000;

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
    // The extension adds 4 characters. With a capacity of 260, a bare name of 255 needs 259 and
    // passes, while 256 needs 260 and is refused, because the terminating zero must fit too.
    const std::size_t needed = length + (needsExtension ? sizeof(kWaveExtension) - 1 : 0);
    if (needed >= kWavePathCapacity) {
        tellPathTooLong(host);
        return false;
    }
    // Copied only after the check, so a refused path leaves the previous one in place.
    std::memcpy(host.lastWavePath, chosen, length);
    host.lastWavePath[length] = '\0';
    if (needsExtension)
        std::strcat(host.lastWavePath, kWaveExtension);
    return true;
}

// The menu bar's position 4 as one plain item instead of the "Record WAV
// file" popup.
void showRecordBarItem(HostContext& host, UINT flags, UINT_PTR command, const char* text)
{
    HMENU bar = GetMenu(host.mainWindow);
    DeleteMenu(bar, kMenuRecord, MF_BYPOSITION);
    AppendMenuA(bar, MF_STRING | flags, command, text);
    DrawMenuBar(host.mainWindow);
}

// Greyed, sending nothing, while the writer finishes the take.
void showWritingTakeItem(HostContext& host) { showRecordBarItem(host, MF_GRAYED, 0, "Writing take..."); }

void describeTakeAwaitingDisk(const HostContext& host, char* text, std::size_t size)
{
    std::snprintf(text, size,
                  "The disk has not answered for %u seconds, so the take is still waiting to be written, as:\n%s\n"
                  "What reached the disk reads as a WAV file already; the rest follows as soon as the disk "
                  "answers, and a new recording can start then.",
                  static_cast<unsigned>(recordingWriterStuckMs(host.recordWriter) / 1000), host.lastWavePath);
}

void describeCollectedTake(const HostContext& host, WaveResult result, char* text, std::size_t size)
{
    if (result == WaveResult::ok)
        std::snprintf(text, size, "The take is saved as:\n%s", host.lastWavePath);
    else
        std::snprintf(text, size,
                      "The take could not be written whole (the disk may be full); what reached the disk is in:\n%s",
                      host.lastWavePath);
}

// The writer thread has finished the take: the menu offers a new one. A
// user told that the disk was not answering is told that it did in the end.
void takeCollected(HostContext& host, WaveResult result)
{
    buildRecordMenu(host);
    if (!host.recordDiskSilenceTold)
        return;
    char text[400];
    describeCollectedTake(host, result, text, sizeof text);
    platform.messageBox(host.mainWindow, text, "Recording Saved", MB_ICONINFORMATION);
}

// Inside a reconfiguration the menu bar may lack "&Outputs" (position 2),
// and a box of its own may stand: both wait for a tick after it.
void serviceStoppedTake(HostContext& host)
{
    if (!recordingWriterRuns(host.recordWriter) || host.reconfiguringAudio)
        return;
    if (const std::optional<WaveResult> result = collectRecordingWriter(host)) {
        takeCollected(host, *result);
        return;
    }
    if (host.recordDiskSilenceTold || recordingWriterStuckMs(host.recordWriter) < kDiskSilenceMs)
        return;
    // Set before the box: the ticks its modal loop dispatches show no other.
    host.recordDiskSilenceTold = true;
    char text[600];
    describeTakeAwaitingDisk(host, text, sizeof text);
    platform.messageBox(host.mainWindow, text, "Disk Not Answering", MB_ICONWARNING);
}

void tellTakeStopped(HostContext& host, const char* why, const char* caption, UINT type)
{
    char take[600];
    describeStoppedTake(host, take, sizeof take);
    char text[900];
    std::snprintf(text, sizeof text, "%s\n%s", why, take);
    platform.messageBox(host.mainWindow, text, caption, type);
}

void startRecording(HostContext& host, RecordMode mode)
{
    // The menu offers no start while recording, nor while the last take is
    // written: a stray command must not reopen the writer under the writer
    // thread, nor take lastWavePath, which names that take, from it. One that
    // comes as the last take is being finished, before a tick has collected
    // it, gives it its moment.
    if (host.recordMode.load() != RecordMode::off)
        return;
    if (recordingWriterRuns(host.recordWriter)) {
        const std::optional<WaveResult> result = waitForRecordingWriter(host, kTakeFinishWaitMs);
        if (!result)
            return;
        takeCollected(host, *result);
    }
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
    host.recordDiskSilenceTold = false;
    if (!beginRecordingWrites(host, mode)) {
        host.waveWriter.close();
        platform.messageBox(host.mainWindow, "Unable to start the recording.\n(The system refused its writer thread.)",
                            "Recording Error", MB_ICONERROR);
        return;
    }
    showStopRecordingItem(host);
}

}  // namespace

bool stopRecording(HostContext& host)
{
    if (host.recordMode.load() == RecordMode::off)
        return false;
    stopRecordingWrites(host);
    showWritingTakeItem(host);
    return true;
}

bool describeStoppedTake(HostContext& host, char* text, std::size_t size)
{
    if (const std::optional<WaveResult> result = waitForRecordingWriter(host, kTakeFinishWaitMs)) {
        buildRecordMenu(host);
        describeCollectedTake(host, *result, text, size);
        return *result == WaveResult::ok;
    }
    if (recordingWriterStuckMs(host.recordWriter) >= kDiskSilenceMs) {
        host.recordDiskSilenceTold = true;
        describeTakeAwaitingDisk(host, text, size);
        return false;
    }
    std::snprintf(text, size,
                  "The take is still being written to the disk, as:\n%s\n"
                  "The \"Record WAV file\" menu comes back once it is finished.",
                  host.lastWavePath);
    return false;
}

void describeFinishedTake(HostContext& host, bool takeFinished, char (&text)[kTakeParagraphBytes])
{
    text[0] = '\0';
    if (!takeFinished)
        return;
    char take[600];
    describeStoppedTake(host, take, sizeof take);
    std::snprintf(text, sizeof text, "\n\nThe recording was stopped there.\n%s", take);
}

bool finishRecordingForQuit(HostContext& host) { return endRecordingWrites(host, kQuitWriterWaitMs).has_value(); }

void buildRecordMenu(HostContext& host)
{
    HMENU bar = GetMenu(host.mainWindow);
    HMENU popup = CreatePopupMenu();
    // DeleteMenu also destroys a popup attached to the item, so the old one needs no separate
    // cleanup. AppendMenuA adds at the end, so the new item takes the same position only while
    // this is the last item of the bar.
    DeleteMenu(bar, kMenuRecord, MF_BYPOSITION);
    AppendMenuA(popup, MF_STRING, kCommandRecord16, "&16-bit...");
    AppendMenuA(popup, MF_STRING, kCommandRecordFloat, "&32-bit IEEE float...");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&Record WAV file");
    DrawMenuBar(host.mainWindow);
}

void showStopRecordingItem(HostContext& host) { showRecordBarItem(host, 0, kCommandStopRecording, "&Stop Recording"); }

bool chooseWaveFile(HostContext& host)
{
    // Zeroed because the dialog reads the buffer as the initial file name; an empty string gives
    // an empty name field.
    char chosen[kWavePathCapacity] = {};
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;  // without the members of later Windows versions
    dialog.hwndOwner = host.mainWindow;
    // Pairs of label and pattern, each ended by a zero; the literal's own terminator supplies the
    // second zero that ends the list.
    dialog.lpstrFilter = "Windows PCM (*.wav)\0*.wav\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = sizeof(chosen);
    dialog.lpstrInitialDir = host.lastWavePath;
    dialog.lpstrTitle = "Record WAV file";
    // The overwrite prompt matters because opening the writer empties an existing file.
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
    if (host.recordMode.load() == RecordMode::off) {
        serviceStoppedTake(host);
        return;
    }
    WaveWriter& writer = host.waveWriter;
    if (writer.reachedSizeLimit()) {
        // Stopped before the box: ticks during the box find no recording.
        stopRecording(host);
        tellTakeStopped(host,
                        "The WAV file reached the largest size a WAV file can have (4 GB), so the recording was "
                        "stopped there. Start a new recording to go on.",
                        "Recording Stopped", MB_ICONINFORMATION);
        return;
    }
    if (recordingFellBehind(host)) {
        stopRecording(host);
        tellTakeStopped(host, "The disk could not keep up with the recording, so the recording was stopped there.",
                        "Recording Stopped", MB_ICONWARNING);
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
