// Two MIDI ports calling the callback at the same time while the driver's
// thread drains and the main thread restarts the clock alignment: every
// message is handed on exactly once and in its port's order, or counted as
// refused; and each port's time-stamping is the same whatever the other port
// does meanwhile. Built with ThreadSanitizer, which reports any slot or clock
// the producers touch while another thread reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "app/host_context.h"
#include "midi/midi_event_ring.h"
#include "tests/support/scoped_host_binding.h"

namespace {

constexpr int kPorts = 2;
constexpr std::int32_t kBlockSize = 64;
constexpr std::uint32_t kMaxMessages = (1u << 19) - 1;  // what a message can number
constexpr std::uint32_t kStatuses[4] = {0x80, 0x90, 0xB0, 0xE0};

// 19 bits of sequence number and 1 bit of port in a queued channel message:
// two bits choose the status, the channel nibble holds the port and three more.
std::uint32_t numberedMessage(int port, std::uint32_t number)
{
    const std::uint32_t status = kStatuses[number >> 17] | static_cast<std::uint32_t>(port) << 3 | ((number >> 14) & 7);
    return status | (number & 0x7F) << 8 | ((number >> 7) & 0x7F) << 16;
}

struct Decoded {
    int port;
    std::uint32_t number;
};

Decoded decode(const VstMidiEvent& event)
{
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(event.midiData[i])); };
    std::uint32_t kind = 0;
    while (kStatuses[kind] != (byte(0) & 0xF0)) ++kind;
    return {static_cast<int>((byte(0) >> 3) & 1),
            kind << 17 | (byte(0) & 7) << 14 | (byte(2) & 0x7F) << 7 | (byte(1) & 0x7F)};
}

std::uint32_t millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST(MidiRingConcurrency, TwoPortsAndTheDrainAccountForEveryMessage)
{
    auto host = std::make_unique<HostContext>();
    ScopedHostBinding binding(*host);
    std::vector<VstMidiEvent> slots(kMidiRingSlots);
    host->ring.slots = slots.data();
    host->streamTiming = StreamTiming{kBlockSize, 48.0f};
    host->connection.preferredSize = kBlockSize;
    host->pluginReady = true;

    const auto start = std::chrono::steady_clock::now();
    const auto runFor = std::chrono::milliseconds(1500);
    std::atomic<int> portsRunning{kPorts};
    std::uint32_t sent[kPorts] = {};

    std::vector<std::thread> ports;
    for (int port = 0; port < kPorts; ++port)
        ports.emplace_back([&, port] {
            std::uint32_t n = 0;
            while (n < kMaxMessages && std::chrono::steady_clock::now() - start < runFor) {
                midiInCallback(nullptr, port ? kMidiInMoreData : kMidiInData, static_cast<std::uintptr_t>(port),
                               numberedMessage(port, n), millisecondsSince(start) + 100000u * port);
                ++n;
            }
            sent[port] = n;
            portsRunning.fetch_sub(1);
        });
    std::thread mainThread([&] {
        while (portsRunning.load() > 0) {
            realignMidiClock(*host);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    std::int64_t received[kPorts] = {};
    std::int64_t nextNumber[kPorts] = {};
    std::int64_t outOfOrder = 0, outsideBlock = 0, blocks = 0;
    bool drainedAfterPortsStopped = false;
    while (!drainedAfterPortsStopped) {
        const bool portsStopped = portsRunning.load() == 0;
        drainMidiEvents(*host);
        const MidiEventBlock& block = host->ring.eventBlock;
        // Read the slots as a plug-in does, for as long as the block lasts.
        for (int i = 0; i < block.numEvents; ++i) {
            const auto& event = *reinterpret_cast<const VstMidiEvent*>(block.events[i]);
            const Decoded d = decode(event);
            outOfOrder += d.number < nextNumber[d.port];
            outsideBlock += event.deltaFrames < 0 || event.deltaFrames >= kBlockSize || event.type != kVstMidiType;
            nextNumber[d.port] = d.number + 1;
            ++received[d.port];
        }
        releaseMidiEvents(host->ring);
        ++blocks;
        drainedAfterPortsStopped = portsStopped && block.numEvents == 0;
    }
    for (std::thread& port : ports) port.join();
    mainThread.join();

    const std::int64_t totalSent = std::int64_t{sent[0]} + sent[1];
    const std::int64_t totalReceived = received[0] + received[1];
    const std::int64_t dropped = host->ring.droppedCount.load();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(outsideBlock, 0);
    EXPECT_EQ(totalReceived + dropped, totalSent)
        << "received " << totalReceived << ", refused " << dropped << ", sent " << sent[0] << " + " << sent[1];
    EXPECT_GT(received[0], 0);
    EXPECT_GT(received[1], 0);
    std::printf("sent %lld, handed on %lld, refused %lld, in %lld blocks\n", static_cast<long long>(totalSent),
                static_cast<long long>(totalReceived), static_cast<long long>(dropped), static_cast<long long>(blocks));
}

// Each port's messages in one block, as one port's callback thread plays
// them; its expected frames are those of the port alone.
struct PortScript {
    int port;
    std::vector<std::uint32_t> stampsMs;
    std::vector<std::int32_t> expectedDeltas;
};

struct ConcurrentStampCase {
    const char* behaviour;
    std::vector<PortScript> first;   // played by one producer thread
    std::vector<PortScript> second;  // by the other, at the same time
};

const ConcurrentStampCase kConcurrentStampCases[] = {
    {"two ports opened seconds apart",
     {{0, {1000, 1001, 1003, 1010}, {0, 48, 144, 480}}},
     {{1, {61000, 61002, 61004, 61005}, {0, 96, 192, 240}}}},
    {"two ports, each with a late message that moves only its own offset",
     {{0, {500, 511, 511, 505}, {0, 511, 511, 224}}},
     {{1, {90000, 90002, 90020, 90012}, {0, 96, 511, 128}}}},
    {"three ports, two of them on one thread",
     {{0, {1000, 1005}, {0, 240}}, {2, {7, 9, 10}, {0, 96, 144}}},
     {{1, {300000, 300001, 300010}, {0, 48, 480}}}},
};

void play(const std::vector<PortScript>& scripts)
{
    for (const PortScript& script : scripts)
        for (std::uint32_t stamp : script.stampsMs)
            midiInCallback(nullptr, kMidiInData, static_cast<std::uintptr_t>(script.port),
                           0x7F0090u | static_cast<std::uint32_t>(script.port) << 8, stamp);
}

TEST(MidiRingConcurrency, EachPortsFramesAreItsOwnWhileAnotherPortPlaysAtTheSameTime)
{
    for (const ConcurrentStampCase& c : kConcurrentStampCases) {
        SCOPED_TRACE(c.behaviour);
        auto host = std::make_unique<HostContext>();
        ScopedHostBinding binding(*host);
        std::vector<VstMidiEvent> slots(kMidiRingSlots);
        host->ring.slots = slots.data();
        host->streamTiming = StreamTiming{512, 48.0f};
        host->connection.preferredSize = 512;
        host->pluginReady = true;

        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go.load()) {
            }
            play(c.second);
        });
        go.store(true);
        play(c.first);
        other.join();

        drainMidiEvents(*host);
        const MidiEventBlock& block = host->ring.eventBlock;
        std::vector<std::int32_t> deltas[kMidiPortSlots];
        for (int i = 0; i < block.numEvents; ++i) {
            const auto& event = *reinterpret_cast<const VstMidiEvent*>(block.events[i]);
            deltas[static_cast<unsigned char>(event.midiData[1])].push_back(event.deltaFrames);
        }
        for (const auto* scripts : {&c.first, &c.second})
            for (const PortScript& script : *scripts)
                EXPECT_EQ(deltas[script.port], script.expectedDeltas) << "port " << script.port;
    }
}

}  // namespace
