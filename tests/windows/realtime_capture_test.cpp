// The buffer switch in-process with the capture driver calling it from its own
// thread and the demo instrument rendering: a note fed to the MIDI-in callback
// comes out at the frame its time stamp predicts, in the output pair only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "app/stream_watchdog.h"
#include "audio/asio_calls.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "audio/sample_type_report.h"
#include "audio/sample_type_report_box.h"
#include "capture_driver/capture_file.h"
#include "capture_driver/capture_identity.h"
#include "midi/computer_keyboard.h"
#include "midi/midi_event_ring.h"
#include "midi/stream_stall.h"
#include "plugin/plugin_host.h"
#include "app/command_ids.h"
#include "app/main_window.h"
#include "record/recording_control.h"
#include "record/recording_menu.h"
#include "tests/native/recording_memory.h"
#include "tests/support/driver_registry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/test_support.h"

namespace {

// 171 ms at 48 kHz: ample room, even on a loaded machine, to send two
// messages between two drains.
constexpr int kBlockSize = 8192;
constexpr std::uint8_t kMarker = 0xA5;

std::vector<ShownBox>& shownBoxes = MessageBoxRecorder::shown();

class RealtimeCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry.registerDriver(kCaptureAsioName, kCaptureAsioClsidText, kCaptureAsioName,
                                binFolder() + "CaptureAsio.dll");
        const std::string stem = processTempPath("realtime");
        configPath = stem + ".cfg";
        capturePath = stem + ".cap";
        std::remove(capturePath.c_str());
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", configPath.c_str());
        boxRecorder = std::make_unique<MessageBoxRecorder>();
        allocatePluginBuffers(host.buffers);
        host.ring.slots = slots.data();
        host.catalog = new AsioDriverCatalog();
        host.sampleRate = 48000.0f;
        openDemo();
    }

    void TearDown() override
    {
        host.processingEnabled = false;
        closeAsioConnection(host);
        if (host.plugin) {
            host.plugin->dispatcher(host.plugin, effMainsChanged, 0, 0, nullptr, 0.0f);
            host.plugin->dispatcher(host.plugin, effClose, 0, 0, nullptr, 0.0f);
        }
        if (demoLibrary)
            FreeLibrary(demoLibrary);
        delete host.catalog;
        freePluginBuffers(host.buffers);
        boxRecorder.reset();
        SetEnvironmentVariableA("CAPTURE_ASIO_CONFIG", nullptr);
        std::remove(configPath.c_str());
        std::remove(capturePath.c_str());
    }

    // The demo instrument opened as a host opens it, without its editor.
    void openDemo()
    {
        demoLibrary = LoadLibraryA((binFolder() + "Lumbra.dll").c_str());
        ASSERT_NE(demoLibrary, nullptr) << "the demo Lumbra.dll beside the test";
        auto entry = exportedFunction<VstPluginEntry>(demoLibrary, "main");
        ASSERT_NE(entry, nullptr);
        host.plugin = entry(hostCallback);
        ASSERT_NE(host.plugin, nullptr);
        AEffect* plugin = host.plugin;
        plugin->dispatcher(plugin, effOpen, 0, 0, nullptr, 0.0f);
        plugin->dispatcher(plugin, effMainsChanged, 0, 1, nullptr, 0.0f);
        plugin->dispatcher(plugin, effSetSampleRate, 0, 0, nullptr, host.sampleRate);
        plugin->dispatcher(plugin, effSetBlockSize, 0, 4096, nullptr, 0.0f);
    }

    // Four outputs, the pair on channels 2 and 3 of the given types.
    void connect(const char* leftType, const char* rightType, const std::string& moreConfig = "")
    {
        std::ofstream config(configPath, std::ios::trunc);
        config << "inputs = 2\noutputs = 4\nrates = 48000\nsample_rate = 48000\n"
               << "min_buffer = 64\nmax_buffer = 16384\npreferred_buffer = " << kBlockSize << "\n"
               << "output.2.type = " << leftType << "\noutput.3.type = " << rightType << "\n"
               << "marker = " << int{kMarker} << "\ncapture_file = " << capturePath << "\n"
               << moreConfig;
        config.close();
        host.outputPair.left = 2;
        host.outputPair.right = 3;
        // As the host does: the plug-in is told the connection's rate and
        // block size before anything may run it.
        ASSERT_EQ(openAsioConnection(host, kCaptureAsioName).result, AsioConnectionResult::ok);
        ASSERT_EQ(host.connection.preferredSize, kBlockSize);
        host.pluginReady = true;
        host.processingEnabled = true;
    }

    // The stream position after `blocks` more buffer switches.
    std::int32_t waitForBlocks(int blocks)
    {
        const std::int32_t target = host.sampleCounter.load() + blocks * kBlockSize;
        EXPECT_TRUE(waitUntil([&] { return host.sampleCounter.load() - target >= 0; }, 5000))
            << "the driver's thread stopped calling back";
        return host.sampleCounter.load();
    }

    // Stopped before processing is cleared, so the capture ends with a block
    // the host wrote.
    CaptureSegment stopAndReadCapture()
    {
        stopAsioConnection(host);
        host.processingEnabled = false;
        CaptureFile capture;
        EXPECT_TRUE(capture.load(capturePath)) << capturePath;
        return capture.segments.empty() ? CaptureSegment{} : capture.segments.back();
    }

    HostContext host;
    ScopedHostBinding binding{host};
    std::vector<VstMidiEvent> slots = std::vector<VstMidiEvent>(kMidiRingSlots);
    HMODULE demoLibrary = nullptr;
    DriverRegistry registry;
    std::string configPath;
    std::string capturePath;

private:
    std::unique_ptr<MessageBoxRecorder> boxRecorder;
};

bool allMarker(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        if (b != kMarker)
            return false;
    return true;
}

// First frame of a block whose sample is not zero, or -1.
int firstSoundingFrame(const std::vector<std::uint8_t>& bytes, int bytesPerSample)
{
    for (std::size_t frame = 0; frame * bytesPerSample < bytes.size(); ++frame)
        for (int b = 0; b < bytesPerSample; ++b)
            if (bytes[frame * bytesPerSample + b] != 0)
                return static_cast<int>(frame);
    return -1;
}

// The Int32 pair on channels 2 and 3 makes no sound in the capture's last block.
void expectPairSilentAtTheEnd(const CaptureSegment& capture)
{
    const std::size_t last = capture.blockCount() - 1;
    for (int channel : {2, 3})
        EXPECT_EQ(firstSoundingFrame(capture.channelBytes(last, channel), 4), -1)
            << "channel " << channel << " still sounds at the end";
}

TEST_F(RealtimeCapture, ANoteSoundsAtTheFrameItsStampGivesInThePairOnly)
{
    connect("Int32LSB", "Float32LSB");
    waitForBlocks(2);

    // Send right after a drain, so that both messages go with the same block:
    // the first aligns the clock (frame 0), the note 10 ms later is 480 frames on.
    const std::int32_t drained = host.sampleCounter.load();
    ASSERT_TRUE(waitUntil([&] { return host.sampleCounter.load() != drained; }, 2000));
    const std::int32_t before = host.sampleCounter.load();
    midiInCallback(nullptr, kMidiInData, 0, 0x0040B0, 70000);  // sustain pedal up: aligns, makes no sound
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 70010);  // note on, middle C, velocity 127
    ASSERT_EQ(host.sampleCounter.load(), before) << "a buffer switch ran between the two messages";
    waitForBlocks(3);
    const CaptureSegment capture = stopAndReadCapture();

    ASSERT_GE(capture.blockCount(), 4u);
    int blockWithOnset = -1;
    bool pairWritten = false;
    for (std::size_t block = 0; block < capture.blockCount(); ++block) {
        for (int channel : {0, 1})
            ASSERT_TRUE(allMarker(capture.channelBytes(block, channel)))
                << "channel " << channel << " of block " << block << " lost the driver's marker";
        // The stream may run a block or two before processing is enabled: the
        // pair keeps the marker there, which is no onset.
        pairWritten = pairWritten || !allMarker(capture.channelBytes(block, 2));
        if (!pairWritten)
            continue;
        const int left = firstSoundingFrame(capture.channelBytes(block, 2), 4);
        const int right = firstSoundingFrame(capture.channelBytes(block, 3), 4);
        if (blockWithOnset < 0 && (left >= 0 || right >= 0)) {
            blockWithOnset = static_cast<int>(block);
            EXPECT_EQ(left, 480) << "onset in the left channel of block " << block;
            EXPECT_EQ(right, 480) << "onset in the right channel of block " << block;
        }
        if (blockWithOnset < 0) {
            ASSERT_FALSE(allMarker(capture.channelBytes(block, 2))) << "the pair is written in every block";
        }
    }
    EXPECT_GE(blockWithOnset, 0) << "the note never sounded";
}

// A driver that keeps its buffers as the host left them, as real ones do,
// would loop the old pair's last two blocks after an output pick: they go
// silent instead, and the note goes on in the new pair.
TEST_F(RealtimeCapture, AnOutputPickLeavesTheOldPairSilent)
{
    connect("Int32LSB", "Int32LSB", "refill = never\n");
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 70000);  // held through the pick
    waitForBlocks(3);
    host.outputPair.left = 0;  // the two stores of an output pick
    host.outputPair.right = 1;
    waitForBlocks(4);
    const CaptureSegment capture = stopAndReadCapture();

    ASSERT_GE(capture.blockCount(), 7u);
    for (std::size_t block = capture.blockCount() - 2; block < capture.blockCount(); ++block) {
        for (int channel : {2, 3})
            EXPECT_EQ(firstSoundingFrame(capture.channelBytes(block, channel), 4), -1)
                << "channel " << channel << " of block " << block << " still sounds";
        EXPECT_GE(firstSoundingFrame(capture.channelBytes(block, 0), 4), 0) << "block " << block << " of the new pair";
    }
}

// A note released while the plug-in does not run (its pair on channels the
// driver does not have) ends at the resume instead of hanging; a note played
// meanwhile does not start late.
TEST_F(RealtimeCapture, ANoteReleasedWhileThePluginDoesNotRunEndsAtTheResume)
{
    connect("Int32LSB", "Int32LSB", "refill = never\n");
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 70000);
    waitForBlocks(2);
    host.outputPair.left = 10;  // no such outputs: the plug-in is not run
    host.outputPair.right = 11;
    waitForBlocks(1);
    midiInCallback(nullptr, kMidiInData, 0, 0x403C80, 70500);  // its release
    midiInCallback(nullptr, kMidiInData, 0, 0x7F4090, 70501);  // a note played during the pause
    waitForBlocks(2);
    host.outputPair.left = 2;
    host.outputPair.right = 3;
    waitForBlocks(4);  // the release lasts about 0.2 s, a block and a bit
    const CaptureSegment capture = stopAndReadCapture();

    ASSERT_GE(capture.blockCount(), 9u);
    expectPairSilentAtTheEnd(capture);
}

// A driver that stops calling back for a while and comes back by itself,
// with no reopen, as an interface that loses its clock does. The player goes
// on meanwhile: far more notes than the ring and the keyboard queue hold,
// then the releases of a port's note and a key's note held since before.
// Both notes end at the resume instead of hanging behind a full ring or
// queue, and none of the notes played into the silence sounds afterwards.
TEST_F(RealtimeCapture, NotesHeldThroughAStallTheDriverComesBackFromEndAtTheirReleases)
{
    const std::string trigger = processTempPath("realtime-stall.now");
    std::remove(trigger.c_str());
    connect("Int32LSB", "Int32LSB",
            "refill = never\nrequest = stop\nrequest_after = 2\nrequest_pause_ms = 1200\nrequest_trigger = " + trigger +
                "\n");
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 70000);  // port: middle C
    sendMidiToPlugin(host, 0x90, 64, 127);                      // keyboard: E above it
    waitForBlocks(2);

    std::ofstream(trigger) << "now\n";
    // The test thread plays the main thread's timer.
    ASSERT_TRUE(waitUntil(
        [&] {
            watchStream(host);
            return streamStalled(host);
        },
        5000))
        << "the stall was never declared";
    const std::uint32_t stalledAt = host.driverSignals.bufferSwitches.load();
    for (int n = 0; n < 2 * kMidiRingSlots; ++n)
        midiInCallback(nullptr, kMidiInData, 0, 0x7F0090u | (40 + n % 20) << 8, 71000 + n / 10);
    for (int n = 0; n < 2 * kKeyboardQueueSlots; ++n) sendMidiToPlugin(host, 0x90, 70 + n % 10, 127);
    midiInCallback(nullptr, kMidiInData, 0, 0x403C80, 71500);
    sendMidiToPlugin(host, 0x80, 64, 127);
    ASSERT_EQ(host.driverSignals.bufferSwitches.load(), stalledAt) << "the driver came back before the notes were played";
    EXPECT_EQ(host.ring.droppedCount.load(), 0u);
    EXPECT_EQ(host.keyboardQueue.droppedCount.load(), 0u);

    ASSERT_TRUE(waitUntil(
        [&] {
            watchStream(host);
            return host.driverSignals.bufferSwitches.load() != stalledAt;
        },
        5000))
        << "the driver never came back";
    waitForBlocks(4);  // the releases last about 0.2 s, a block and a bit
    const CaptureSegment capture = stopAndReadCapture();
    std::remove(trigger.c_str());

    ASSERT_GE(capture.blockCount(), 7u);
    expectPairSilentAtTheEnd(capture);
}

// An unwritable pair channel is left as the driver filled it, the stream goes
// on, and the user is told once, from the main thread, never from the driver's.
TEST_F(RealtimeCapture, AnUnsupportedChannelIsToldOnceFromTheMainThread)
{
    connect("Int32LSB", "Int24MSB");
    waitForBlocks(3);
    EXPECT_TRUE(shownBoxes.empty()) << "no box while the stream runs";
    showSampleTypeReport(host);
    showSampleTypeReport(host);
    const CaptureSegment capture = stopAndReadCapture();

    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].owner, nullptr);
    EXPECT_EQ(shownBoxes[0].caption, "Unsupported streaming model---");
    EXPECT_EQ(shownBoxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(shownBoxes[0].thread, GetCurrentThreadId());
    EXPECT_NE(shownBoxes[0].text.find("\"Out 4\""), std::string::npos) << shownBoxes[0].text;
    EXPECT_NE(shownBoxes[0].text.find("ASIOSTInt24MSB"), std::string::npos) << shownBoxes[0].text;

    // Processing is enabled only after the open has started the driver, so
    // the first blocks may be unwritten; from the first written one on, the
    // left channel is written in every block and the right one in none.
    std::size_t written = 0;
    for (std::size_t block = 0; block < capture.blockCount(); ++block) {
        EXPECT_TRUE(allMarker(capture.channelBytes(block, 3))) << "block " << block;
        const bool leftWritten = !allMarker(capture.channelBytes(block, 2));
        EXPECT_TRUE(leftWritten || written == 0) << "block " << block << " unwritten after a written one";
        written += leftWritten;
    }
    EXPECT_GE(written, 3u);
}

// ---- recording what the host plays, through the real save dialog --------

// The host's window with its menu bar and the interleave buffers, as start-up
// leaves them, on top of the stream.
class RealtimeRecording : public RealtimeCapture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RealtimeCapture::SetUp());
        ASSERT_TRUE(createMainWindow(host, GetModuleHandleA(nullptr)));
        attachMenuBar(host);
        buildRecordMenu(host);
        ASSERT_TRUE(recording.allocated);
        wavePath = processTempPath("take") + ".wav";
        DeleteFileA(wavePath.c_str());
    }

    void TearDown() override
    {
        endRecordingWrites(host, kTestWriterWaitMs);
        RealtimeCapture::TearDown();
        DestroyWindow(host.mainWindow);
        UnregisterClassA(kMainWindowClass, GetModuleHandleA(nullptr));
        DeleteFileA(wavePath.c_str());
    }

    // The command as the menu gives it, answered in the real dialog by `typed`.
    void commandThroughDialog(int id, const std::string& typed)
    {
        SaveDialogDriver dialog(GetCurrentProcessId(), typed);
        handleRecordCommand(host, id);
        EXPECT_TRUE(dialog.waitUntilAnswered(5000)) << "no save dialog was answered";
    }

    // A note that sounds from now on, so that every block differs from the last.
    void playNote()
    {
        midiInCallback(nullptr, kMidiInData, 0, 0x0040B0, 1000);
        midiInCallback(nullptr, kMidiInData, 0, 0x643C90, 1000);
        waitForBlocks(2);
    }

    RecordingMemory recording{host};
    std::string wavePath;
};

float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    float value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The capture's float pair holds the plug-in's values (they stay within
// [-1, 1]); the recording must hold the same frames, whole blocks of them.
TEST_F(RealtimeRecording, BothFormatsRecordTheFramesThePluginRendered)
{
    struct Case {
        int command;
        std::size_t header;
        std::size_t frameBytes;
    } cases[] = {{kCommandRecordFloat, 58, 8}, {kCommandRecord16, 56, 4}};
    connect("Float32LSB", "Float32LSB");
    playNote();
    std::vector<std::vector<std::uint8_t>> recordings;
    for (const Case& c : cases) {
        DeleteFileA(wavePath.c_str());
        commandThroughDialog(c.command, wavePath);
        ASSERT_NE(host.recordMode.load(), RecordMode::off) << "the recording did not start";
        waitForBlocks(3);
        handleRecordCommand(host, kCommandStopRecording);
        ASSERT_EQ(waitForRecordingWriter(host, kTestWriterWaitMs), WaveResult::ok) << "the take was not finished";
        recordings.push_back(fileBytes(wavePath));
    }
    const CaptureSegment capture = stopAndReadCapture();
    EXPECT_TRUE(shownBoxes.empty());

    for (std::size_t r = 0; r < 2; ++r) {
        const Case& c = cases[r];
        const std::vector<std::uint8_t>& wave = recordings[r];
        ASSERT_GT(wave.size(), c.header) << "recording " << r;
        const std::size_t frames = (wave.size() - c.header) / c.frameBytes;
        ASSERT_GE(frames, 2u * kBlockSize) << "recording " << r;
        ASSERT_EQ(frames % kBlockSize, 0u) << "whole blocks only";
        auto recordedSample = [&](std::size_t frame, int channel) {
            const std::size_t at = c.header + frame * c.frameBytes + channel * c.frameBytes / 2;
            if (c.frameBytes == 8)
                return floatAt(wave, at);
            std::int16_t value;
            std::memcpy(&value, wave.data() + at, 2);
            return static_cast<float>(value);
        };
        auto expectedSample = [&](const std::vector<std::uint8_t>& channel, std::size_t frame) {
            const float played = floatAt(channel, 4 * frame);
            return c.frameBytes == 8 ? played : static_cast<float>(recordedInt16(played));
        };
        // The block of the capture at which the recording began.
        std::size_t first = capture.blockCount();
        for (std::size_t block = 0; block < capture.blockCount() && first == capture.blockCount(); ++block) {
            const std::vector<std::uint8_t> left = capture.channelBytes(block, 2);
            bool same = true;
            for (std::size_t f = 0; f < kBlockSize && same; ++f) same = expectedSample(left, f) == recordedSample(f, 0);
            if (same)
                first = block;
        }
        ASSERT_LT(first, capture.blockCount()) << "recording " << r << " matches no block the driver played";
        ASSERT_LE(first + frames / kBlockSize, capture.blockCount());
        int mismatches = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const std::size_t block = first + frame / kBlockSize;
            for (int channel : {0, 1}) {
                const std::vector<std::uint8_t> played = capture.channelBytes(block, 2 + channel);
                if (expectedSample(played, frame % kBlockSize) != recordedSample(frame, channel))
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "recording " << r;
        bool sounding = false;
        for (std::size_t frame = 0; frame < frames && !sounding; ++frame) sounding = recordedSample(frame, 0) != 0.0f;
        EXPECT_TRUE(sounding) << "recording " << r << " is silent: the comparison would prove little";
    }
}

TEST_F(RealtimeRecording, CancellingTheRealDialogChangesNothing)
{
    std::strcpy(host.lastWavePath, "C:\\before.wav");
    commandThroughDialog(kCommandRecordFloat, "");
    EXPECT_EQ(host.recordMode.load(), RecordMode::off);
    EXPECT_STREQ(host.lastWavePath, "C:\\before.wav");
    EXPECT_TRUE(shownBoxes.empty());
}

// Wine's dialog adds the extension itself and refuses a name with no room
// for it; the user is told rather than left with nothing.
TEST_F(RealtimeRecording, APathWithNoRoomForTheExtensionIsToldInABox)
{
    const std::string folder = tempFolder();
    ASSERT_EQ(folder.find('.'), std::string::npos) << "the test wants a folder without a dot";
    const std::string tooLong = folder + std::string(256 - folder.size(), 'n');
    commandThroughDialog(kCommandRecord16, tooLong);
    EXPECT_EQ(host.recordMode.load(), RecordMode::off);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].caption, "Path Too Long");
}

TEST_F(RealtimeRecording, AFileInUseIsToldAsACreateFileError)
{
    HANDLE held = CreateFileA(wavePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    commandThroughDialog(kCommandRecordFloat, wavePath);  // the dialog asks before it overwrites: yes
    CloseHandle(held);
    EXPECT_EQ(host.recordMode.load(), RecordMode::off);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].caption, "Create File Error");
}

}  // namespace
