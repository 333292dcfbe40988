// The driver's thread and the MIDI-in callback never allocate and never take
// a lock. This binary replaces the allocator and the lock functions with
// counting ones (no sanitizer, which would replace them itself) and runs the
// real-time entry points between two readings of the counters.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "audio/buffer_switch.h"
#include "midi/stream_stall.h"
#include "record/recording_control.h"
#include "tests/native/block_rig.h"
#include "tests/native/recording_memory.h"
#include "tests/support/result_printers.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Only the thread that runs the real-time entry points is counted: the
// recording's writer thread runs beside it and may do as it likes.
std::atomic<bool> watching{false};
pthread_t watchedThread;
std::atomic<int> allocations{0};
std::atomic<int> locks{0};

bool watchingThisThread()
{
    return watching.load(std::memory_order_acquire) && pthread_equal(pthread_self(), watchedThread);
}

void countAllocation()
{
    if (watchingThisThread())
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void countLock()
{
    if (watchingThisThread())
        locks.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of a lock function, found once; no static guard,
// which could itself lock.
template <class Function>
Function nextDefinition(Function& cached, const char* name)
{
    if (!cached)
        cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return cached;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size)
{
    countAllocation();
    return __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    countAllocation();
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : ENOMEM;
}
void free(void* block) { __libc_free(block); }

#define COUNTED_LOCK(name, Object)                  \
    int name(Object* object)                        \
    {                                               \
        static int (*next)(Object*) = nullptr;      \
        countLock();                                \
        return nextDefinition(next, #name)(object); \
    }
COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
COUNTED_LOCK(sem_wait, sem_t)
#undef COUNTED_LOCK
}

namespace {

struct Counts {
    int allocations;
    int locks;
};

template <class Work>
Counts countDuring(Work work)
{
    allocations = 0;
    locks = 0;
    watchedThread = pthread_self();
    watching = true;
    work();
    watching = false;
    return {allocations.load(), locks.load()};
}

// Without this the zero counts below would prove nothing.
TEST(RealTimeCounters, SeeAnAllocationAndALock)
{
    std::mutex mutex;
    int* volatile object = nullptr;  // volatile, or the compiler may drop the pair
    void* volatile block = nullptr;
    const Counts counts = countDuring([&] {
        object = new int(1);
        delete object;
        block = std::malloc(16);
        std::free(block);
        mutex.lock();
        mutex.unlock();
    });
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.locks, 1);
}

// Every path of a block: the five converted types, an unsupported type that
// leaves a note, a recording running, events, both entry points; and every
// path of the callback: queued, filtered, refused by a full ring, aligning.
TEST(RealTimePaths, BlocksAndMidiCallbacksNeitherAllocateNorLock)
{
    BlockRig rig(256, {{0, ASIOSTInt16LSB},
                       {1, ASIOSTInt24LSB},
                       {2, ASIOSTInt32LSB},
                       {3, ASIOSTFloat32LSB},
                       {4, ASIOSTInt32LSB24},
                       {5, ASIOSTInt24MSB}});
    rig.plugin.left = {0.25f, -0.75f, 1.5f};
    rig.plugin.right = {-0.5f, 0.125f};
    // A float recording into a real file, its writer thread running beside.
    RecordingMemory recording(*rig.host);
    ASSERT_TRUE(recording.allocated);
    const std::string recordPath = testing::TempDir() + "lumbra_realtime_alloc.wav";
    ASSERT_EQ(rig.host->waveWriter.open(recordPath.c_str(), 48000, 32, 2), WaveResult::ok);
    ASSERT_TRUE(beginRecordingWrites(*rig.host, RecordMode::float32));
    processBlock(nullptr, 0, ASIOFalse);  // any lazy set-up of the fakes happens before counting
    midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 0);

    const Counts counts = countDuring([&] {
        for (int left = 0; left < 6; left += 2) {
            rig.host->outputPair.left = left;
            rig.host->outputPair.right = left + 1;
            for (int n = 0; n < 20; ++n) midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90u + n * 0x100, 10u * n);
            midiInCallback(nullptr, kMidiInData, 0, 0xF8, 5);  // filtered
            processBlock(nullptr, left & 2 ? 1 : 0, ASIOFalse);
            bufferSwitch(1, ASIOTrue);
        }
        realignMidiClock(*rig.host);
        for (int n = 0; n < kMidiRingSlots + 10; ++n) midiInCallback(nullptr, kMidiInMoreData, 0, 0x40B0, 3);
        processBlock(nullptr, 0, ASIOFalse);
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_GT(rig.host->ring.droppedCount.load(), 0u) << "the full-ring path ran";
    EXPECT_EQ(rig.host->sampleTypeReport.noted.load(), rig.outputIndex(5)) << "the note path ran";
    EXPECT_EQ(rig.driver.outputReadyCalls, 8);
    EXPECT_EQ(endRecordingWrites(*rig.host, kTestWriterWaitMs), WaveResult::ok);
    // The tap really handed over those blocks: 8 blocks of 256 stereo floats.
    std::ifstream written(recordPath, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long long>(written.tellg()), 58 + 8 * 256 * 8);
    std::remove(recordPath.c_str());
}

// Blocks that carry the computer keyboard's events ahead of the ports' ones,
// and the blocks of a pause: one without the output channel, which keeps the
// endings of its keys and ports for the resume, one of a teardown, which
// leaves the keys to the main thread, and the first one after a stall.
TEST(RealTimePaths, BlocksCarryingKeysNeitherAllocateNorLock)
{
    BlockRig rig(256, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    VstMidiEvent key = {};
    key.type = kVstMidiType;
    key.midiData[0] = static_cast<char>(0x90);
    key.midiData[1] = 60;
    key.midiData[2] = 100;
    VstMidiEvent release = key;
    release.midiData[0] = static_cast<char>(0x80);
    processBlock(nullptr, 0, ASIOFalse);

    const Counts counts = countDuring([&] {
        for (int n = 0; n < 3; ++n) {
            pushKeyboardEvent(rig.host->keyboardQueue, key);
            midiInCallback(nullptr, kMidiInData, 0, 0x7F3C90, 10u * n);
            processBlock(nullptr, n & 1, ASIOFalse);
        }
        rig.host->outputPair.left = 5;  // no such channel
        pushKeyboardEvent(rig.host->keyboardQueue, key);
        pushKeyboardEvent(rig.host->keyboardQueue, release);
        midiInCallback(nullptr, kMidiInData, 0, 0x403C80, 40);
        processBlock(nullptr, 0, ASIOFalse);
        rig.host->processingEnabled = false;
        midiInCallback(nullptr, kMidiInData, 0, 0x403C80, 41);
        processBlock(nullptr, 1, ASIOFalse);
        rig.host->processingEnabled = true;
        rig.host->outputPair.left = 0;
        processBlock(nullptr, 0, ASIOFalse);
        // A stall the driver comes back from by itself, with more releases
        // than the ring holds.
        declareStreamStall(*rig.host, rig.host->driverSignals.bufferSwitches.load());
        for (int n = 0; n < kMidiRingSlots + 10; ++n) midiInCallback(nullptr, kMidiInData, 0, 0x403C80, 50);
        processBlock(nullptr, 1, ASIOFalse);
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(rig.plugin.callsOf(effProcessEvents), 6);
    EXPECT_EQ(rig.plugin.calls[rig.plugin.callCount - 4].count, 3) << "the pause's three releases at the resume";
    EXPECT_EQ(rig.plugin.calls[rig.plugin.callCount - 2].count, kMidiRingCapacity + 2 * kMidiChannels)
        << "the stall's releases, and every note ended for those refused";
    EXPECT_EQ(rig.host->keyboardQueue.readCount.load(), 5u) << "every key was taken";
}

}  // namespace
