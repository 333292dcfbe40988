// A driver that stalls and comes back again and again while two MIDI ports and
// the computer keyboard play: the main thread declares stalls from the switch
// count it saw, the driver's thread ends them in its blocks. Notes played
// into a stall may be dropped, but no release is lost uncounted, doubled or
// reordered. Built with ThreadSanitizer, which reports any mark, slot or kept
// ending that two threads touch unordered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/buffer_switch.h"
#include "midi/computer_keyboard.h"
#include "midi/paused_endings.h"
#include "midi/stream_stall.h"
#include "tests/native/block_rig.h"

namespace {

constexpr int kSources = 3;  // ports 0 and 1, the keyboard: one MIDI channel each
constexpr std::uint32_t kReleasesPerSource = 3000;

// What the plug-in saw, per source: written by the driver's thread only.
struct Heard {
    std::uint32_t releases[kSources] = {};
    std::uint32_t next[kSources] = {};
    std::uint32_t notes = 0;  // note ons: those played into a stall are dropped
    std::uint32_t outOfOrder = 0;
    std::uint32_t everyNoteEnded = 0;  // all notes off on channel 0, for releases refused
};

void hear(RenderingPlugin& plugin, const VstEvents& events)
{
    Heard& heard = *static_cast<Heard*>(plugin.testState);
    for (int i = 0; i < events.numEvents; ++i) {
        const auto& event = *reinterpret_cast<const VstMidiEvent*>(events.events[i]);
        const auto byte = [&](int b) { return static_cast<unsigned>(static_cast<unsigned char>(event.midiData[b])); };
        if (byte(0) == 0xB0 && byte(1) == 123)
            ++heard.everyNoteEnded;
        heard.notes += (byte(0) & 0xF0) == 0x90;
        if ((byte(0) & 0xF0) != 0x80)
            continue;
        const unsigned source = byte(0) & 0x0F;
        const std::uint32_t number = byte(1) | byte(2) << 7;
        heard.outOfOrder += number < heard.next[source];
        heard.next[source] = number + 1;
        ++heard.releases[source];
    }
}

// A note on, then its numbered release.
std::uint32_t portNote(int port, std::uint32_t number, bool release)
{
    if (!release)
        return 0x7F3C90u | static_cast<std::uint32_t>(port);
    return 0x80u | static_cast<std::uint32_t>(port) | (number & 0x7F) << 8 | ((number >> 7) & 0x7F) << 16;
}

void pace() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

TEST(MidiStallConcurrency, StallsDeclaredAndEndedWhileTwoPortsAndTheKeyboardPlayLoseNoRelease)
{
    BlockRig rig(64, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    HostContext& host = *rig.host;
    host.connection.state = AsioConnectionState::running;
    Heard heard;
    rig.plugin.testState = &heard;
    rig.plugin.onProcessEvents = hear;

    std::atomic<int> producing{kSources};
    std::vector<std::thread> producers;
    for (int port = 0; port < 2; ++port)
        producers.emplace_back([&, port] {
            for (std::uint32_t n = 0; n < kReleasesPerSource; ++n) {
                for (bool release : {false, true})
                    midiInCallback(nullptr, kMidiInData, static_cast<std::uintptr_t>(port), portNote(port, n, release),
                                   n);
                pace();
            }
            producing.fetch_sub(1);
        });
    // The main thread: the keyboard, and the stream watch declaring a stall
    // from a count it read a moment before, as its timer does.
    producers.emplace_back([&] {
        for (std::uint32_t n = 0; n < kReleasesPerSource; ++n) {
            const std::uint32_t seen = host.driverSignals.bufferSwitches.load();
            sendMidiToPlugin(host, 0x92, 60, 100);
            sendMidiToPlugin(host, 0x82, static_cast<std::int32_t>(n & 0x7F), static_cast<std::uint8_t>(n >> 7));
            if (n % 8 == 0)
                declareStreamStall(host, seen);
            pace();
        }
        producing.fetch_sub(1);
    });

    // The driver's thread, now and then standing still for a while; its last
    // block hands on everything the producers left.
    std::uint32_t blocks = 0;
    while (producing.load() > 0) {
        processBlock(nullptr, static_cast<AsioLong>(blocks & 1), ASIOFalse);
        ++blocks;
        std::this_thread::sleep_for(std::chrono::microseconds(blocks % 16 == 0 ? 2000 : 100));
    }
    for (std::thread& producer : producers) producer.join();
    processBlock(nullptr, 0, ASIOFalse);

    const std::uint32_t refusedByRing = host.ring.droppedCount.load();
    const std::uint32_t refusedByKeyboard = host.keyboardQueue.droppedCount.load();
    EXPECT_EQ(heard.outOfOrder, 0u);
    for (int source = 0; source < kSources; ++source) {
        EXPECT_LE(heard.releases[source], kReleasesPerSource) << "source " << source << " released twice";
        const std::uint32_t refused = source < 2 ? refusedByRing : refusedByKeyboard;
        EXPECT_GE(heard.releases[source] + refused, kReleasesPerSource) << "source " << source << " lost releases";
    }
    EXPECT_LT(heard.notes, kSources * kReleasesPerSource) << "no stall took effect";
    if (refusedByRing + refusedByKeyboard > 0) {
        EXPECT_GT(heard.everyNoteEnded, 0u) << "releases were refused and no note was ended for them";
    }
    std::printf("%u blocks; notes heard %u; releases heard %u, %u, %u; refused %u by the ring, %u by the keyboard\n",
                blocks, heard.notes, heard.releases[0], heard.releases[1], heard.releases[2], refusedByRing,
                refusedByKeyboard);
}

}  // namespace
