// The keyboard queue between the main thread, which pushes, and the driver's
// thread, which takes the waiting events into a block, reads them as a
// plug-in does and releases them only when the block ran the plug-in: each
// message arrives exactly once, in order. Built with ThreadSanitizer, which
// reports any slot the producer rewrites while the consumer still reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "midi/keyboard_event_queue.h"

namespace {

constexpr std::uint32_t kMessages = 200000;

// 21 bits of sequence number in the three data fields of a queued event.
VstMidiEvent numberedEvent(std::uint32_t number)
{
    VstMidiEvent event = {};
    event.type = kVstMidiType;
    event.noteLength = static_cast<VstInt32>(number);
    event.midiData[0] = static_cast<char>(0x90);
    event.midiData[1] = static_cast<char>(number & 0x7F);
    event.midiData[2] = static_cast<char>((number >> 7) & 0x7F);
    return event;
}

TEST(KeyboardQueueConcurrency, EveryMessageArrivesOnceAndInOrder)
{
    static KeyboardEventQueue queue;
    std::atomic<bool> producing{true};
    std::uint32_t refusals = 0;

    std::thread mainThread([&] {
        for (std::uint32_t n = 0; n < kMessages; ++n) {
            // A full queue refuses; this producer tries again so every number goes through.
            while (!pushKeyboardEvent(queue, numberedEvent(n))) {
                ++refusals;
                std::this_thread::yield();
            }
        }
        producing.store(false);
    });

    static VstEvent* block[kKeyboardQueueSlots];
    std::uint32_t next = 0, outOfOrder = 0, corrupted = 0, blocks = 0, blocksWithoutPlugin = 0;
    bool drainedAfterProducerStopped = false;
    while (!drainedAfterProducerStopped) {
        const bool producerStopped = !producing.load();
        const int count = takeKeyboardEvents(queue, block);
        // Every fourth block does not run the plug-in: its events stay for the next.
        const bool pluginRuns = ++blocks % 4 != 0;
        std::uint32_t expected = next;
        for (int i = 0; i < count; ++i) {
            const auto& event = *reinterpret_cast<const VstMidiEvent*>(block[i]);
            const auto number = static_cast<std::uint32_t>(event.noteLength);
            outOfOrder += number != expected;
            corrupted += event.midiData[1] != static_cast<char>(number & 0x7F) ||
                         event.midiData[2] != static_cast<char>((number >> 7) & 0x7F);
            expected = number + 1;
        }
        if (pluginRuns) {
            next = expected;
            releaseKeyboardEvents(queue);
        } else {
            ++blocksWithoutPlugin;
        }
        drainedAfterProducerStopped = producerStopped && count == 0;
    }
    mainThread.join();

    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(corrupted, 0u);
    EXPECT_EQ(next, kMessages) << "every message handed on exactly once";
    EXPECT_EQ(queue.droppedCount.load(), refusals);
    std::printf("%u messages in %u blocks (%u without the plug-in), %u refusals of a full queue\n", kMessages, blocks,
                blocksWithoutPlugin, refusals);
}

}  // namespace
