// Two MIDI ports calling the callback at the same time while the driver's
// thread drains and the main thread restarts the clock alignment: every
// message is handed on exactly once and in its port's order, or counted as
// refused. Built with ThreadSanitizer, which reports any slot the producers
// touch while the consumer reads it.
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
                midiInCallback(nullptr, port ? kMidiInMoreData : kMidiInData, 0, numberedMessage(port, n),
                               millisecondsSince(start) + 100000u * port);
                ++n;
            }
            sent[port] = n;
            portsRunning.fetch_sub(1);
        });
    std::thread mainThread([&] {
        while (portsRunning.load() > 0) {
            host->clockAligned = false;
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

}  // namespace
