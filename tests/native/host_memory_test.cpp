// Start-up's allocations fail cleanly: the failing one leaves its pointers
// null, and the release frees whatever came before (LeakSanitizer watches).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/host_context.h"
#include "app/host_memory.h"

namespace {

// Fails the allocation with the given number, counting from 0.
int allocationsLeft = 0;
// Compares first and decrements after: starting at 2, the calls see 2, 1 and 0, and the third
// fails. Later calls see negative numbers and succeed, so just one allocation fails; starting at
// -1, none does.
void* failingCalloc(std::size_t count, std::size_t size)
{
    return allocationsLeft-- == 0 ? nullptr : std::calloc(count, size);
}

// Start-up's order: ring, plug-in buffers, the two interleave buffers, the
// recording FIFO.
bool allocateAsStartUpDoes(HostContext& host)
{
    // && stops at the first failure, so the steps after it never run and their pointers keep their
    // initial state.
    return allocateRingSlots(host, failingCalloc) && allocatePluginBuffers(host.buffers, failingCalloc) &&
           allocateRecordBuffers(host, failingCalloc);
}

// Walks every input and output pointer, and wants the FIFO's capacity back at 0 along with its
// bytes.
bool nothingHeld(const HostContext& host)
{
    for (const float* buffer : host.buffers.inputs)
        if (buffer)
            return false;
    for (const float* buffer : host.buffers.outputs)
        if (buffer)
            return false;
    return !host.ring.slots && !host.recordFloatBuffer && !host.record16Buffer && !host.recordFifo.bytes &&
           host.recordFifo.capacity == 0;
}

TEST(HostMemory, EachFailingAllocationEndsTheSequenceWithNothingHalfMade)
{
    // Row n describes the failure of allocation n, so the rows must keep the allocation order. The
    // last three share one result: when the FIFO fails, the two interleave buffers already
    // obtained must be given up as well.
    struct {
        const char* failing;
        bool ring, pluginBuffers, recordBuffers;  // held after the failure
    } cases[] = {
        {"ring slots", false, false, false},
        {"plug-in buffers", true, false, false},
        {"float interleave buffer", true, true, false},
        {"16-bit interleave buffer", true, true, false},
        {"recording FIFO", true, true, false},
    };
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(cases[n].failing);
        auto host = std::make_unique<HostContext>();
        allocationsLeft = n;
        EXPECT_FALSE(allocateAsStartUpDoes(*host));
        EXPECT_EQ(host->ring.slots != nullptr, cases[n].ring);
        // The plug-in buffers count as a single allocation, so the last output and the first input
        // are held or missing together.
        EXPECT_EQ(host->buffers.outputs[17] != nullptr, cases[n].pluginBuffers);
        EXPECT_EQ(host->buffers.inputs[0] != nullptr, cases[n].pluginBuffers);
        EXPECT_EQ(host->recordFloatBuffer != nullptr, cases[n].recordBuffers);
        EXPECT_EQ(host->record16Buffer != nullptr, cases[n].recordBuffers);
        EXPECT_EQ(host->recordFifo.bytes != nullptr, cases[n].recordBuffers);
        EXPECT_EQ(host->recordFifo.capacity != 0, cases[n].recordBuffers);
        // The release has to cope with a context that is only partly filled, down to one holding
        // nothing at n = 0.
        releaseHostMemory(*host);
        EXPECT_TRUE(nothingHeld(*host));
    }
}

TEST(HostMemory, AllocatesEverythingZeroedAndReleasesItAll)
{
    auto host = std::make_unique<HostContext>();
    allocationsLeft = -1;
    ASSERT_TRUE(allocateAsStartUpDoes(*host));
    // Reading the last element of each buffer checks the zeroing at its far end, where a size
    // computed too small would show.
    EXPECT_EQ(host->ring.slots[kMidiRingSlots - 1].type, 0);
    EXPECT_EQ(host->buffers.outputs[17][kPluginBufferFrames - 1], 0.0f);
    EXPECT_EQ(host->recordFloatBuffer[kRecordFloatSamples - 1], 0.0f);
    EXPECT_EQ(host->record16Buffer[kRecord16Samples - 1], 0);
    EXPECT_EQ(host->recordFifo.capacity, kRecordingFifoBytes);
    EXPECT_EQ(host->recordFifo.bytes[kRecordingFifoBytes - 1], 0);
    releaseHostMemory(*host);
    EXPECT_TRUE(nothingHeld(*host));
}

}  // namespace
