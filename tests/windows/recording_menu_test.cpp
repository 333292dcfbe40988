// The recording menu, the save dialog through the seam, the start and stop
// commands, the timer's recording duties (a stopped take collected once its
// writer is done, a disk that does not answer told) and the words of the
// boxes that follow a stop, in-process on the real window with the menu bar
// built the way start-up builds it.
#include "record/recording_menu.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <cderr.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "app/platform_seam.h"
#include "record/recording_control.h"
#include "record/take_rate_change.h"
#include "tests/native/memory_wave_output.h"
#include "stalling_disk/stalling_wave_file.h"
#include "tests/native/recording_memory.h"
#include "tests/support/file_bytes.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/result_printers.h"
#include "tests/support/test_support.h"

namespace {

// What the host handed to the dialog, copied while the call lasts.
struct DialogSeen {
    // A shallow copy: its pointer members still point into the host's memory and may dangle once
    // the dialog call returns. Tests may compare the plain values and null pointers in it, but
    // must read the text from the strings below.
    OPENFILENAMEA record = {};
    std::string filter;  // every byte up to the closing double zero
    std::string initialDir;
    std::string title;
    std::string defaultExtension;
    std::string fileAtEntry;
};

// Stands in for the save dialog: answers with `answer` written into the
// host's buffer exactly as given (unterminated when it fills the buffer).
struct FakeSaveDialog {
    // Static because the seam holds plain function pointers, which carry no object. The
    // constructor therefore resets these values, or one test's answer would leak into the next.
    static inline std::vector<DialogSeen> seen;
    static inline std::string answer;
    static inline BOOL result = TRUE;
    static inline DWORD extendedError = 0;

    // The seam's current pointers are saved before the body overwrites them, so the destructor can
    // put back whatever was installed.
    FakeSaveDialog() : previousDialog(platform.getSaveFileName), previousError(platform.commDlgExtendedError)
    {
        seen.clear();
        answer.clear();
        result = TRUE;
        extendedError = 0;
        platform.getSaveFileName = dialog;
        platform.commDlgExtendedError = error;
    }
    ~FakeSaveDialog()
    {
        platform.getSaveFileName = previousDialog;
        platform.commDlgExtendedError = previousError;
    }

    static BOOL WINAPI dialog(LPOPENFILENAMEA record)
    {
        DialogSeen s;
        s.record = *record;
        // Walks to the first of two zeros in a row, since single zeros merely separate the
        // filter's parts. For "a\0b\0\0" it stops at index 3, and end + 2 takes 5 bytes, both
        // closing zeros included. A null filter leaves the string empty.
        const char* end = record->lpstrFilter;
        while (end && (end[0] || end[1])) ++end;
        if (end)
            s.filter.assign(record->lpstrFilter, end + 2);
        s.initialDir = record->lpstrInitialDir ? record->lpstrInitialDir : "(null)";
        s.title = record->lpstrTitle ? record->lpstrTitle : "(null)";
        s.defaultExtension = record->lpstrDefExt ? record->lpstrDefExt : "(null)";
        s.fileAtEntry = record->lpstrFile ? record->lpstrFile : "(null)";
        // Recorded before the answer is written, because fileAtEntry has to show the buffer as the
        // host prepared it. A cancelled call is recorded too.
        seen.push_back(s);
        if (result) {
            // Copies the terminator only if it fits. With a 260-byte buffer, a 259-character
            // answer takes 260 bytes including its zero, while a 284-character one is cut to 260
            // bytes with no zero at all.
            const std::size_t count = std::min<std::size_t>(answer.size() + 1, record->nMaxFile);
            std::memcpy(record->lpstrFile, answer.c_str(), count);
        }
        return result;
    }
    static DWORD WINAPI error() { return extendedError; }

    decltype(platform.getSaveFileName) previousDialog;
    decltype(platform.commDlgExtendedError) previousError;
};

// A reference to the recorder's own list, so clearing it here clears what the recorder has
// collected.
std::vector<ShownBox>& shownBoxes = MessageBoxRecorder::shown();

// Reads by position, not by command id, because a popup entry has no id to look it up by. A
// position that does not exist gives an empty string, and text beyond 63 characters is cut.
std::string menuText(HMENU menu, UINT position)
{
    char text[64] = {};
    GetMenuStringA(menu, position, text, sizeof(text), MF_BYPOSITION);
    return text;
}

// What a box says of a take that a stop just handed over: saved, or (on a
// machine so loaded that the writer needs more than the box's wait) still
// being written.
std::string savedTakeText(const std::string& path) { return "The take is saved as:\n" + path; }
std::string takeBeingWrittenText(const std::string& path)
{
    return "The take is still being written to the disk, as:\n" + path +
           "\nThe \"Record WAV file\" menu comes back once it is finished.";
}

class RecordingMenuTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        attachMenuBar(host);
        // Stand-ins for "&ASIO", "&Outputs" and "&MIDI" at positions 1 to 3.
        HMENU bar = GetMenu(host.mainWindow);
        // The bar takes ownership of a popup appended with MF_POPUP and destroys it along with
        // itself, so the handles are not kept.
        for (const char* name : {"ASIO stand-in", "Outputs stand-in", "MIDI stand-in"})
            AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), name);
        buildRecordMenu(host);
        ASSERT_TRUE(recording.allocated);
        // The rate the header checks expect at byte 24, unless a test sets another.
        host.sampleRateInt = 48000;
        path = processTempPath("record") + ".wav";
        // Removes a leftover from an earlier run, so a file found here later was made by the test.
        DeleteFileA(path.c_str());
    }

    void TearDown() override
    {
        stallingDisk.held = false;
        endRecordingWrites(host, kTestWriterWaitMs);
        platform.openWaveFile = openWaveFile;
        DeleteFileA(path.c_str());
        MainWindowFixture::TearDown();
    }

    HMENU bar() const { return GetMenu(host.mainWindow); }

    // A failed ASSERT in this helper leaves the helper, not the test that called it; the test goes
    // on with its next line. The same holds for the other helpers here.
    void expectIdleMenu(const char* when)
    {
        ASSERT_EQ(GetMenuItemCount(bar()), 5) << when;
        EXPECT_EQ(menuText(bar(), kMenuRecord), "&Record WAV file") << when;
        HMENU popup = GetSubMenu(bar(), kMenuRecord);
        ASSERT_NE(popup, nullptr) << when;
        ASSERT_EQ(GetMenuItemCount(popup), 2) << when;
        EXPECT_EQ(GetMenuItemID(popup, 0), static_cast<UINT>(kCommandRecord16)) << when;
        EXPECT_EQ(menuText(popup, 0), "&16-bit...") << when;
        EXPECT_EQ(GetMenuItemID(popup, 1), static_cast<UINT>(kCommandRecordFloat)) << when;
        EXPECT_EQ(menuText(popup, 1), "&32-bit IEEE float...") << when;
        // The neighbour is checked as well: exchanging the record item at a wrong position could
        // keep the count at five and still damage the entry beside it.
        EXPECT_EQ(menuText(bar(), kMenuMidi), "MIDI stand-in") << when;
    }

    // A stopped take still being written: a greyed item that sends nothing.
    void expectWritingMenu(const char* when)
    {
        ASSERT_EQ(GetMenuItemCount(bar()), 5) << when;
        EXPECT_EQ(menuText(bar(), kMenuRecord), "Writing take...") << when;
        EXPECT_EQ(GetSubMenu(bar(), kMenuRecord), nullptr) << when;
        EXPECT_NE(GetMenuState(bar(), kMenuRecord, MF_BYPOSITION) & MF_GRAYED, 0u) << when;
        EXPECT_EQ(GetMenuItemID(bar(), kMenuRecord), 0u) << when;
    }

    void expectRecordingMenu(const char* when)
    {
        ASSERT_EQ(GetMenuItemCount(bar()), 5) << when;
        EXPECT_EQ(menuText(bar(), kMenuRecord), "&Stop Recording") << when;
        // While recording, the entry is a plain command without a popup. GetMenuItemID would
        // return -1 for a popup, so the id check below depends on this too.
        EXPECT_EQ(GetSubMenu(bar(), kMenuRecord), nullptr) << when;
        EXPECT_EQ(GetMenuItemID(bar(), kMenuRecord), static_cast<UINT>(kCommandStopRecording)) << when;
        EXPECT_EQ(menuText(bar(), kMenuMidi), "MIDI stand-in") << when;
    }

    // SendMessage returns after the window procedure has handled the command, so a test can check
    // the result on its next line without waiting.
    void command(int id) { SendMessageA(host.mainWindow, WM_COMMAND, static_cast<WPARAM>(id), 0); }

    // Delivers the timer message directly, which lets a test choose exactly when the timer's
    // duties run instead of waiting for a real timer.
    void tick() { SendMessageA(host.mainWindow, WM_TIMER, 1, 0); }

    // Feeds one block to the recorder, the right channel being the left one negated. The buffers
    // are gone when this returns, so recordTap must have finished with the samples by then.
    void tapFrames(int frames, float value = 0.5f)
    {
        const std::vector<float> left(frames, value), right(frames, -value);
        recordTap(host, left.data(), right.data(), frames);
    }

    // After the timer ended the take on its own: the file finished with its
    // sizes, the menu back, one box from the main thread.
    void expectTakeEndedWithOneBox(const char* when, std::uint32_t header, std::uint32_t dataBytes,
                                   std::uint32_t frameBytes, UINT type)
    {
        EXPECT_EQ(host.recordMode.load(), RecordMode::off) << when;
        expectIdleMenu(when);
        ASSERT_EQ(shownBoxes.size(), 1u) << when;
        EXPECT_EQ(shownBoxes[0].caption, "Recording Stopped") << when;
        EXPECT_EQ(shownBoxes[0].owner, host.mainWindow) << when;
        EXPECT_EQ(shownBoxes[0].thread, GetCurrentThreadId()) << when;
        EXPECT_EQ(shownBoxes[0].type, type) << when;
        const std::vector<unsigned char> bytes = fileBytes(path);
        ASSERT_EQ(bytes.size(), header + dataBytes) << when;
        // The RIFF size leaves out the first 8 bytes of the file. A 56-byte header with 4996 data
        // bytes gives 48 + 4996 = 5044.
        EXPECT_EQ(u32At(bytes, 4), header - 8 + dataBytes) << when;
        // The data size fills the last four bytes of the header and the frame count starts 12
        // bytes before its end, so both offsets follow from the header length: 52 and 44 for 56
        // bytes, 54 and 46 for 58.
        EXPECT_EQ(u32At(bytes, header - 4), dataBytes) << when;
        EXPECT_EQ(u32At(bytes, header - 12), dataBytes / frameBytes) << when;
    }

    void expectStoppedTakeText(const std::string& text, const std::string& why)
    {
        EXPECT_TRUE(text == why + savedTakeText(path) || text == why + takeBeingWrittenText(path)) << text;
    }

    // Until the writer thread has finished a stopped take, then the tick that
    // collects it.
    void finishWriting()
    {
        ASSERT_TRUE(waitUntil([&] { return host.recordWriter.finished.load(); }, kTestWriterWaitMs));
        tick();
        ASSERT_FALSE(recordingWriterRuns(host.recordWriter));
    }

    // A held disk's write has not returned for `seconds`, as the writer
    // thread's watch sees it (moved back, not waited for).
    void pretendTheDiskSilentFor(int seconds)
    {
        ASSERT_TRUE(waitUntil([&] { return host.recordWriter.callSince.load() != 0; }, kTestWriterWaitMs));
        host.recordWriter.callSince.fetch_sub(std::int64_t{seconds} * 1000000000);
    }

    // Recording into the stalling disk, whose writes are held from now on.
    void recordOntoAHeldDisk(int frames)
    {
        platform.openWaveFile = openStallingWaveFile;
        stallingDisk.stallEvery = 0;
        FakeSaveDialog::answer = path;
        command(kCommandRecordFloat);
        ASSERT_EQ(host.recordMode.load(), RecordMode::float32);
        stallingDisk.held = true;
        tapFrames(frames);
    }

    // Until the writer thread has written every block handed over.
    void waitUntilWritten()
    {
        const RecordingFifo& fifo = host.recordFifo;
        // Equal counters mean nothing is outstanding, which is also true before a first block.
        // Call this after tapFrames, or it returns at once.
        ASSERT_TRUE(waitUntil([&] { return fifo.taken.load() == fifo.written.load(); }, 5000));
    }

    RecordingMemory recording{host};
    std::string path;
    MessageBoxRecorder boxes;
    FakeSaveDialog dialog;
};

TEST_F(RecordingMenuTest, TheRecordItemTogglesAtPosition4)
{
    expectIdleMenu("after start-up");
    showStopRecordingItem(host);
    expectRecordingMenu("with the stop item");
    // Building the menu a second time must replace the stop item; an extra entry would break the
    // count of five.
    buildRecordMenu(host);
    expectIdleMenu("rebuilt");
}

TEST_F(RecordingMenuTest, TheDialogGetsTheRecordsValuesAndTheLastPathAsItsFolder)
{
    FakeSaveDialog::answer = path;
    ASSERT_TRUE(chooseWaveFile(host));
    // The second call shows what the first one left behind: the path just chosen comes back as the
    // initial folder.
    ASSERT_TRUE(chooseWaveFile(host));
    ASSERT_EQ(FakeSaveDialog::seen.size(), 2u);

    const DialogSeen& first = FakeSaveDialog::seen[0];
    const OPENFILENAMEA& r = first.record;
    // The record without the members of later Windows versions: 76 bytes on
    // 32-bit Windows, 136 on 64-bit.
    EXPECT_EQ(r.lStructSize, sizeof(void*) == 8 ? 136u : 76u);
    EXPECT_EQ(r.hwndOwner, host.mainWindow);
    EXPECT_EQ(r.hInstance, nullptr);
    // The length is given because the text contains zeros, at which a plain string constructor
    // would stop: 20 + 6 + 16 + 4 bytes for the four parts with their zeros, plus the closing
    // zero, make 47.
    EXPECT_EQ(first.filter, std::string("Windows PCM (*.wav)\0*.wav\0All files (*.*)\0*.*\0\0", 47));
    EXPECT_EQ(r.lpstrCustomFilter, nullptr);
    EXPECT_EQ(r.nMaxCustFilter, 0u);
    EXPECT_EQ(r.nFilterIndex, 1u);
    EXPECT_EQ(first.fileAtEntry, "");
    EXPECT_EQ(r.nMaxFile, 260u);
    EXPECT_EQ(r.lpstrFileTitle, nullptr);
    EXPECT_EQ(r.nMaxFileTitle, 0u);
    EXPECT_EQ(first.initialDir, "");
    EXPECT_EQ(first.title, "Record WAV file");
    EXPECT_EQ(r.Flags, 0x806u);
    EXPECT_EQ(r.nFileOffset, 0);
    EXPECT_EQ(r.nFileExtension, 0);
    EXPECT_EQ(first.defaultExtension, "wav");
    EXPECT_EQ(r.lCustData, 0);
    EXPECT_EQ(r.lpfnHook, nullptr);
    EXPECT_EQ(r.lpTemplateName, nullptr);
    EXPECT_EQ(FakeSaveDialog::seen[1].initialDir, path) << "the last chosen file's path";
}

// One dialog call and its expected outcome. The extended error matters in rows where the dialog
// returns FALSE; there it separates a plain cancel, which is 0, from a failure.
struct ChosenPathCase {
    const char* what;
    BOOL dialogResult;
    DWORD extendedError;
    std::string answer;
    bool chosen;
    std::string lastWavePath;  // after the call; "before" stays
    bool toldTooLong;
};

const std::string kBefore = "C:\\before.wav";
const std::string kLongFolder = "C:\\" + std::string(240, 'f') + "\\";  // 244 characters, no dot

// The fake dialog adds no extension, so a ".wav" that appears comes from chooseWaveFile. The
// lengths sit on the edge of the 260-byte buffer: 255 characters + 4 for ".wav" + the terminator
// is exactly 260, while 256 would need 261. A name that already has a dot gets nothing added, so
// 259 characters still fit.
const ChosenPathCase kChosenPaths[] = {
    {"a name with no dot gets .wav", TRUE, 0, "C:\\takes\\take1", true, "C:\\takes\\take1.wav", false},
    {"another extension stays", TRUE, 0, "C:\\takes\\take1.aiff", true, "C:\\takes\\take1.aiff", false},
    {"a dot in a folder counts", TRUE, 0, "C:\\my.takes\\take1", true, "C:\\my.takes\\take1", false},
    {"255 characters with no dot just fit", TRUE, 0, kLongFolder + std::string(11, 'n'), true,
     kLongFolder + std::string(11, 'n') + ".wav", false},
    {"256 characters with no dot leave no room", TRUE, 0, kLongFolder + std::string(12, 'n'), false, kBefore, true},
    {"259 characters with a dot fit", TRUE, 0, kLongFolder + std::string(11, 'n') + ".wav", true,
     kLongFolder + std::string(11, 'n') + ".wav", false},
    {"a dialog that fills the buffer without a terminator", TRUE, 0, kLongFolder + std::string(40, 'n'), false, kBefore,
     true},
    {"cancel", FALSE, 0, "", false, kBefore, false},
    {"a dialog that refused the name for its length", FALSE, FNERR_BUFFERTOOSMALL, "", false, kBefore, true},
    {"another dialog failure", FALSE, FNERR_INVALIDFILENAME, "", false, kBefore, false},
};

TEST_F(RecordingMenuTest, TheChosenPathIsTakenOrRefusedWithABox)
{
    for (const ChosenPathCase& c : kChosenPaths) {
        shownBoxes.clear();
        // Set anew for each row, so finding this path afterwards proves that a refused or
        // cancelled choice left the old one alone.
        std::strcpy(host.lastWavePath, kBefore.c_str());
        FakeSaveDialog::answer = c.answer;
        FakeSaveDialog::result = c.dialogResult;
        FakeSaveDialog::extendedError = c.extendedError;
        EXPECT_EQ(chooseWaveFile(host), c.chosen) << c.what;
        EXPECT_EQ(std::string(host.lastWavePath), c.lastWavePath) << c.what;
        // The buffer's last byte must stay zero even after the row whose dialog fills all 260
        // bytes without a terminator.
        EXPECT_EQ(host.lastWavePath[259], '\0') << c.what;
        if (c.toldTooLong) {
            ASSERT_EQ(shownBoxes.size(), 1u) << c.what;
            EXPECT_EQ(shownBoxes[0].caption, "Path Too Long") << c.what;
            EXPECT_EQ(shownBoxes[0].owner, host.mainWindow) << c.what;
            EXPECT_EQ(shownBoxes[0].type, static_cast<UINT>(MB_ICONERROR)) << c.what;
        } else {
            EXPECT_TRUE(shownBoxes.empty()) << c.what;
        }
    }
}

TEST_F(RecordingMenuTest, AStartWhoseDialogIsCancelledChangesNothing)
{
    std::strcpy(host.lastWavePath, kBefore.c_str());
    FakeSaveDialog::result = FALSE;
    command(kCommandRecordFloat);
    EXPECT_EQ(host.recordMode.load(), RecordMode::off);
    EXPECT_EQ(std::string(host.lastWavePath), kBefore);
    expectIdleMenu("after the cancel");
    EXPECT_TRUE(shownBoxes.empty());
}

// Both formats through the commands: the file exists with its header once
// the start returns, the stop finishes it and gives the menu back; a start
// right after a stop takes the finished take's place.
TEST_F(RecordingMenuTest, StartAndStopRecordBothFormats)
{
    struct Case {
        int command;
        RecordMode mode;
        std::size_t header;
        std::size_t frameBytes;
    } cases[] = {{kCommandRecord16, RecordMode::int16, 56, 4}, {kCommandRecordFloat, RecordMode::float32, 58, 8}};
    for (const Case& c : cases) {
        FakeSaveDialog::answer = path;
        command(c.command);
        ASSERT_EQ(host.recordMode.load(), c.mode);
        expectRecordingMenu("while recording");
        EXPECT_EQ(fileBytes(path).size(), c.header) << "the header is on disk from the start";
        tapFrames(3000);
        command(kCommandStopRecording);
        EXPECT_EQ(host.recordMode.load(), RecordMode::off);
        // No tick yet: the next start collects the finished take itself.
        ASSERT_TRUE(waitUntil([&] { return host.recordWriter.finished.load(); }, kTestWriterWaitMs));
        expectWritingMenu("after the stop, before a tick");
        const std::vector<unsigned char> bytes = fileBytes(path);
        ASSERT_EQ(bytes.size(), c.header + 3000 * c.frameBytes);
        EXPECT_EQ(u32At(bytes, c.header - 4), 3000 * c.frameBytes);
        EXPECT_EQ(u32At(bytes, c.header - 12), 3000u);
        EXPECT_EQ(u32At(bytes, 24), 48000u);
    }
    ASSERT_NO_FATAL_FAILURE(finishWriting());
    expectIdleMenu("after the last stop");
    EXPECT_TRUE(shownBoxes.empty());
}

TEST_F(RecordingMenuTest, ARecordingBeforeAnyConnectionGetsTheAskedRate)
{
    host.sampleRateInt = 0;
    host.sampleRate = 44100.0f;
    FakeSaveDialog::answer = path;
    command(kCommandRecord16);
    command(kCommandStopRecording);
    ASSERT_NO_FATAL_FAILURE(finishWriting());
    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(u32At(bytes, 24), 44100u);
    EXPECT_EQ(u32At(bytes, 28), 44100u * 4);
}

TEST_F(RecordingMenuTest, AFileInUseShowsTheCreateFileErrorAndStaysIdle)
{
    // Share mode 0 makes a second open of this file fail until the handle is closed.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    FakeSaveDialog::answer = path;
    command(kCommandRecordFloat);
    // Closed before the first ASSERT, so a failure there cannot leave the file locked when
    // TearDown deletes it.
    CloseHandle(held);

    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].owner, host.mainWindow);
    EXPECT_EQ(shownBoxes[0].caption, "Create File Error");
    EXPECT_EQ(shownBoxes[0].text, "Unable to open file for writing.\n(File is probably in use by another application)");
    EXPECT_EQ(shownBoxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(host.recordMode.load(), RecordMode::off);
    EXPECT_FALSE(host.waveWriter.isOpen());
    expectIdleMenu("after the failed open");
}

TEST_F(RecordingMenuTest, TheWriterThreadKeepsTheSizesOfTheFlushedBytesUpToDate)
{
    FakeSaveDialog::answer = path;
    command(kCommandRecordFloat);
    tapFrames(2500);  // two full buffers reach the disk, the rest is held
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(waitUntil(
        [&] {
            // The predicate stores its snapshot in the outer variable, so the checks below see the
            // same bytes that ended the wait. The length is tested first because the size field
            // lies at bytes 54 to 57.
            bytes = fileBytes(path);
            return bytes.size() >= 58 && u32At(bytes, 54) != 0;
        },
        5000))
        << "the sizes were never updated";
    // 2500 float frames are 20000 bytes: two buffers of 8192 are on disk and the remaining 3616
    // bytes are not, so neither the file length nor its sizes may count them.
    ASSERT_EQ(bytes.size(), 58u + 2 * 8192);
    EXPECT_EQ(u32At(bytes, 4), 50u + 2 * 8192);
    EXPECT_EQ(u32At(bytes, 54), 2u * 8192);
    // The frame count keeps its placeholder while the recording runs; finishing the file fills it
    // in.
    EXPECT_EQ(u32At(bytes, 46), 0xFFFFFFFFu);
    EXPECT_EQ(host.recordMode.load(), RecordMode::float32) << "the recording goes on";
}

// Near the size limit (lowered here) the tick finishes the file with exact
// sizes, gives the menu back, and tells the user once, from the main thread.
TEST_F(RecordingMenuTest, AtTheSizeLimitTheTimerFinishesTheRecordingAndSaysSo)
{
    host.waveWriter.riffSizeLimit = 48 + 4998;  // room for 4996 bytes of whole frames
    FakeSaveDialog::answer = path;
    command(kCommandRecord16);
    for (int block = 0; block < 5; ++block) tapFrames(512);
    ASSERT_TRUE(waitUntil([&] { return host.waveWriter.reachedSizeLimit(); }, 5000));
    ASSERT_EQ(host.recordMode.load(), RecordMode::int16) << "the writer thread only notes the limit";
    tick();
    ASSERT_NO_FATAL_FAILURE(finishWriting());
    expectTakeEndedWithOneBox("after the limit", 56, 4996, 4, MB_ICONINFORMATION);
    expectStoppedTakeText(shownBoxes.at(0).text,
                          "The WAV file reached the largest size a WAV file can have (4 GB), so the recording was "
                          "stopped there. Start a new recording to go on.\n");
}

TEST_F(RecordingMenuTest, AFailedWriteIsToldOncePerRecordingAndTheRecordingGoesOn)
{
    for (int recording = 0; recording < 2; ++recording) {
        shownBoxes.clear();
        FakeSaveDialog::answer = path;
        command(kCommandRecord16);
        ASSERT_EQ(host.recordMode.load(), RecordMode::int16);
        // The real file swapped for one whose writes fail, under the same mode.
        MemoryWaveOutput failing;
        endRecordingWrites(host, kTestWriterWaitMs);
        ASSERT_EQ(host.waveWriter.openOn(failing.output(), 48000, 16, 2), WaveResult::ok);
        failing.failAllDataWrites = true;
        ASSERT_TRUE(beginRecordingWrites(host, RecordMode::int16));

        tick();
        EXPECT_TRUE(shownBoxes.empty()) << "nothing failed yet";
        tapFrames(2048);
        waitUntilWritten();
        tick();
        tapFrames(2048);
        waitUntilWritten();
        tick();
        ASSERT_EQ(shownBoxes.size(), 1u) << "recording " << recording;
        EXPECT_EQ(shownBoxes[0].caption, "Write Error");
        EXPECT_EQ(shownBoxes[0].owner, host.mainWindow);
        EXPECT_EQ(host.recordMode.load(), RecordMode::int16) << "the recording goes on";
        failing.failAllDataWrites = false;
        tapFrames(2048);
        command(kCommandStopRecording);
        ASSERT_NO_FATAL_FAILURE(finishWriting());
        EXPECT_EQ(u32At(failing.bytes, 52), 8192u) << "the write after the failures reached the file";
    }
}

// A disk that falls so far behind that the FIFO fills: the tick finishes the
// take with what entered, gives the menu back and says once where it is.
TEST_F(RecordingMenuTest, ADiskThatCannotKeepUpStopsTheRecordingWithOneBox)
{
    platform.openWaveFile = openStallingWaveFile;
    stallingDisk.stallEvery = 0;
    host.recordFifo.capacity = 1 << 16;
    FakeSaveDialog::answer = path;
    command(kCommandRecordFloat);
    ASSERT_EQ(host.recordMode.load(), RecordMode::float32);
    stallingDisk.held = true;                                 // after the header: no block has been handed over yet
    for (int block = 0; block < 6; ++block) tapFrames(2048);  // 16 KiB each: the fifth does not fit
    EXPECT_TRUE(recordingFellBehind(host));
    stallingDisk.held = false;
    tick();
    ASSERT_NO_FATAL_FAILURE(finishWriting());
    // The four blocks that entered.
    expectTakeEndedWithOneBox("after the disk fell behind", 58, 4 * 2048 * 8, 8, MB_ICONWARNING);
    expectStoppedTakeText(shownBoxes.at(0).text,
                          "The disk could not keep up with the recording, so the recording was stopped there.\n");
}

// A reconfiguration that brings the stream back at another rate stops the
// take at once; the box that follows says why, and where the take is: saved
// ("Recording Finished"), or still being written on a disk that has not
// finished it ("Recording Stopped"). At the same rate, or with no take,
// nothing happens.
TEST_F(RecordingMenuTest, AStreamBackAtAnotherRateStopsTheTakeAndSaysWhyAndWhereItIs)
{
    struct Case {
        const char* what;
        bool recording;
        std::int32_t rateAfter;
        bool finished;
        bool diskHeld;  // the box comes while the disk has not taken the take yet
    } cases[] = {
        {"another rate", true, 44100, true, false},
        {"another rate, the disk still writing", true, 44100, true, true},
        {"the same rate", true, 48000, false, false},
        {"no take", false, 44100, false, false},
    };
    const std::string why = "The sample rate changed from 48000 Hz to 44100 Hz, and a WAV file has one rate, so the "
                            "recording was stopped there.\n";
    platform.openWaveFile = openStallingWaveFile;
    stallingDisk.stallEvery = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shownBoxes.clear();
        host.sampleRateInt = 48000;
        if (c.recording) {
            FakeSaveDialog::answer = path;
            command(kCommandRecordFloat);
            tapFrames(3000);
        }
        stallingDisk.held = c.diskHeld;
        host.sampleRateInt = c.rateAfter;
        EXPECT_EQ(finishTakeAtOtherRate(host, 48000), c.finished);
        if (!c.finished) {
            EXPECT_EQ(host.recordMode.load(), c.recording ? RecordMode::float32 : RecordMode::off);
            command(kCommandStopRecording);
            ASSERT_NO_FATAL_FAILURE(finishWriting());
            continue;
        }
        EXPECT_EQ(host.recordMode.load(), RecordMode::off) << "no block enters after the stop";
        if (!c.diskHeld) {
            ASSERT_TRUE(waitUntil([&] { return host.recordWriter.finished.load(); }, kTestWriterWaitMs));
        }
        tellTakeFinishedAtOtherRate(host, 48000);
        ASSERT_EQ(shownBoxes.size(), 1u);
        EXPECT_EQ(shownBoxes[0].owner, host.mainWindow);
        if (c.diskHeld) {
            EXPECT_EQ(shownBoxes[0].caption, "Recording Stopped");
            EXPECT_EQ(shownBoxes[0].text, why + takeBeingWrittenText(path));
            expectWritingMenu("while the disk holds the take");
            stallingDisk.held = false;
            ASSERT_NO_FATAL_FAILURE(finishWriting());
        } else {
            EXPECT_EQ(shownBoxes[0].caption, "Recording Finished");
            EXPECT_EQ(shownBoxes[0].text, why + savedTakeText(path));
        }
        expectIdleMenu("after the take was written");
        EXPECT_EQ(shownBoxes.size(), 1u) << "a box after the take was written";
        const std::vector<unsigned char> bytes = fileBytes(path);
        ASSERT_EQ(bytes.size(), 58u + 3000 * 8);
        EXPECT_EQ(u32At(bytes, 24), 48000u) << "the take keeps the rate it was recorded at";
        EXPECT_EQ(u32At(bytes, 46), 3000u);
    }
}

// While a stopped take waits for the disk, the menu says so, greyed, and a
// start command opens no dialog; the first tick after the writer is done
// gives "&Record WAV file" back, with no box.
TEST_F(RecordingMenuTest, AStoppedTakeGreysTheMenuAndNoNewTakeStartsUntilItIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(recordOntoAHeldDisk(3000));
    command(kCommandStopRecording);
    expectWritingMenu("right after the stop");
    command(kCommandRecord16);
    command(kCommandRecordFloat);
    EXPECT_EQ(FakeSaveDialog::seen.size(), 1u) << "a dialog for a new take while the last is written";
    tick();
    expectWritingMenu("after a tick, the disk still holding it");
    EXPECT_TRUE(recordingWriterRuns(host.recordWriter));
    stallingDisk.held = false;
    ASSERT_NO_FATAL_FAILURE(finishWriting());
    expectIdleMenu("once it is written");
    EXPECT_TRUE(shownBoxes.empty());
    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 58u + 3000 * 8);
    EXPECT_EQ(u32At(bytes, 46), 3000u);
    command(kCommandRecord16);
    EXPECT_EQ(host.recordMode.load(), RecordMode::int16) << "a new take once it is written";
}

// A disk that does not answer for 5 s: one box names the take's file, and
// once the disk answers after all one box says the take is saved.
TEST_F(RecordingMenuTest, ADiskThatDoesNotAnswerIsToldOnceAndAgainWhenTheTakeIsSaved)
{
    ASSERT_NO_FATAL_FAILURE(recordOntoAHeldDisk(3000));
    command(kCommandStopRecording);
    ASSERT_NO_FATAL_FAILURE(pretendTheDiskSilentFor(4));
    tick();
    EXPECT_TRUE(shownBoxes.empty()) << "told before 5 s";
    ASSERT_NO_FATAL_FAILURE(pretendTheDiskSilentFor(2));
    tick();
    tick();
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].caption, "Disk Not Answering");
    EXPECT_EQ(shownBoxes[0].type, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(shownBoxes[0].text,
              "The disk has not answered for 6 seconds, so the take is still waiting to be written, as:\n" + path +
                  "\nWhat reached the disk reads as a WAV file already; the rest follows as soon as the disk "
                  "answers, and a new recording can start then.");
    expectWritingMenu("while the disk does not answer");

    stallingDisk.held = false;
    ASSERT_NO_FATAL_FAILURE(finishWriting());
    expectIdleMenu("once it is written");
    ASSERT_EQ(shownBoxes.size(), 2u);
    EXPECT_EQ(shownBoxes[1].caption, "Recording Saved");
    EXPECT_EQ(shownBoxes[1].text, savedTakeText(path));
    EXPECT_EQ(u32At(fileBytes(path), 46), 3000u);
}

}  // namespace
