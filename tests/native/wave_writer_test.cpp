// The WAV writer: both layouts byte for byte over a memory output, the sizes
// kept up while recording, the size limit, failing writes, and the file
// adapter on a real disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "record/wave_writer.h"
#include "tests/native/memory_wave_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/result_printers.h"

namespace {

// Two samples a frame, each 7 above the one before, starting at -30000; past sample 8966 the
// values wrap around in 16 bits. Neighbours always differ, so a shifted or swapped sample shows in
// a byte comparison.
std::vector<std::int16_t> int16Frames(std::uint32_t frames)
{
    std::vector<std::int16_t> samples(2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7 - 30000);
    return samples;
}

// Rises by 0.001 a sample from -1.5, so the data starts outside -1 to 1 and a writer that limited
// float samples would fail the comparison.
std::vector<float> floatFrames(std::uint32_t frames)
{
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) * 0.001f - 1.5f;
    return samples;
}

// Each call starts the pattern again at its first sample. The temporary vector lives until the
// write has returned. A failed ASSERT leaves this helper only, and the calling test goes on.
void writeFrames(WaveWriter& writer, std::uint16_t bits, std::uint32_t frames)
{
    if (bits == 16)
        ASSERT_EQ(writer.writeInt16Frames(int16Frames(frames).data(), frames), WaveResult::ok);
    else
        ASSERT_EQ(writer.writeFloatFrames(floatFrames(frames).data(), frames), WaveResult::ok);
}

// The same frames as raw memory, 4 bytes a frame for 16-bit and 8 for float, to compare with the
// data part of a file.
std::vector<unsigned char> sampleBytes(std::uint16_t bits, std::uint32_t frames)
{
    std::vector<unsigned char> bytes(frames * (bits == 16 ? 4u : 8u));
    // An empty vector may give a null data pointer, which memcpy must not be handed even for 0
    // bytes.
    if (frames == 0)
        return bytes;
    if (bits == 16)
        std::memcpy(bytes.data(), int16Frames(frames).data(), bytes.size());
    else
        std::memcpy(bytes.data(), floatFrames(frames).data(), bytes.size());
    return bytes;
}

// One header entry. With width 0 the four characters in `id` are compared and `value` is ignored;
// with width 2 or 4 it is the other way round and `id` may be null.
struct Field {
    std::size_t offset;
    int width;  // 2 or 4 bytes, or 0 for a four-character id
    std::uint32_t value;
    const char* id;
};

void expectFields(const MemoryWaveOutput& file, const std::vector<Field>& fields, const std::string& what)
{
    for (const Field& f : fields) {
        if (f.width == 0)
            EXPECT_EQ(std::string(file.bytes.begin() + f.offset, file.bytes.begin() + f.offset + 4), f.id)
                << what << " at offset " << f.offset;
        else
            EXPECT_EQ(f.width == 2 ? file.u16At(f.offset) : file.u32At(f.offset), f.value)
                << what << " at offset " << f.offset;
    }
}

// The header as the layout tables give it, for a finished file.
std::vector<Field> finishedHeader(std::uint16_t bits, std::uint32_t rate, std::uint32_t frames)
{
    const std::uint32_t align = bits == 16 ? 4 : 8;
    // The data size, from which the other sizes follow. The RIFF size leaves out the first 8 bytes
    // of the file: 1000 16-bit frames give n = 4000, a RIFF size of 4048 and a file of 4056 bytes.
    const std::uint32_t n = frames * align;
    if (bits == 16)
        return {{0, 0, 0, "RIFF"},          {4, 4, 48 + n, nullptr},  {8, 0, 0, "WAVE"},    {12, 0, 0, "fmt "},
                {16, 4, 16, nullptr},       {20, 2, 1, nullptr},      {22, 2, 2, nullptr},  {24, 4, rate, nullptr},
                {28, 4, rate * 4, nullptr}, {32, 2, 4, nullptr},      {34, 2, 16, nullptr}, {36, 0, 0, "fact"},
                {40, 4, 4, nullptr},        {44, 4, frames, nullptr}, {48, 0, 0, "data"},   {52, 4, n, nullptr}};
    // The float format chunk is 18 bytes long instead of 16, because a 2-byte extension size of 0
    // follows the bit depth at offset 36. Everything behind it therefore lies 2 bytes later than
    // in the 16-bit layout, and the header ends at 58 instead of 56.
    return {{0, 0, 0, "RIFF"},          {4, 4, 50 + n, nullptr}, {8, 0, 0, "WAVE"},        {12, 0, 0, "fmt "},
            {16, 4, 18, nullptr},       {20, 2, 3, nullptr},     {22, 2, 2, nullptr},      {24, 4, rate, nullptr},
            {28, 4, rate * 8, nullptr}, {32, 2, 8, nullptr},     {34, 2, 32, nullptr},     {36, 2, 0, nullptr},
            {38, 0, 0, "fact"},         {42, 4, 4, nullptr},     {46, 4, frames, nullptr}, {50, 0, 0, "data"},
            {54, 4, n, nullptr}};
}

struct LayoutCase {
    const char* what;
    std::uint16_t bits;
    std::uint32_t rate;
    std::uint32_t frames;
    std::size_t fileBytes;
};

// The expected length is the header plus the frames: 58 + 512 * 8 = 4154. The rows with 0 frames
// pin a bare header. The last two rows hold 24000 data bytes each: two 8192-byte buffers flushed
// on the way and 7616 bytes that only close writes out.
const LayoutCase kLayouts[] = {
    {"16-bit, 1000 frames at 44100", 16, 44100, 1000, 4056},
    {"float, 512 frames at 48000", 32, 48000, 512, 4154},
    {"16-bit, opened and closed", 16, 48000, 0, 56},
    {"float, opened and closed", 32, 96000, 0, 58},
    {"16-bit across three full buffers", 16, 88200, 6000, 56 + 24000},
    {"float across three full buffers", 32, 44100, 3000, 58 + 24000},
};

TEST(WaveWriterLayout, FinishedFilesAreTheLayoutByteForByte)
{
    for (const LayoutCase& c : kLayouts) {
        MemoryWaveOutput file;
        WaveWriter writer;
        ASSERT_EQ(writer.openOn(file.output(), static_cast<std::int32_t>(c.rate), c.bits, 2), WaveResult::ok) << c.what;
        // In blocks of varying size, as a driver with odd buffers would hand them.
        const std::vector<unsigned char> all = sampleBytes(c.bits, c.frames);
        const std::size_t align = c.bits == 16 ? 4 : 8;
        std::uint32_t written = 0;
        // Blocks of 1, 4, 13, 40, 121, 364 and so on, the last one cut to what is left: for 1000
        // frames it is 457. They do not line up with the writer's buffer, and in the longer rows a
        // single block is bigger than the buffer, so splitting a block across flushes is covered.
        for (std::uint32_t block = 1; written < c.frames; block = block * 3 + 1) {
            const std::uint32_t count = std::min(block, c.frames - written);
            if (c.bits == 16)
                ASSERT_EQ(
                    writer.writeInt16Frames(reinterpret_cast<const std::int16_t*>(all.data() + written * align), count),
                    WaveResult::ok);
            else
                ASSERT_EQ(writer.writeFloatFrames(reinterpret_cast<const float*>(all.data() + written * align), count),
                          WaveResult::ok);
            written += count;
        }
        ASSERT_EQ(writer.close(), WaveResult::ok) << c.what;

        EXPECT_TRUE(file.finished) << c.what;
        ASSERT_EQ(file.bytes.size(), c.fileBytes) << c.what;
        // The listed fields cover the header without a gap. Together with the length check above
        // and the frame comparison below, no byte of the file goes unchecked.
        expectFields(file, finishedHeader(c.bits, c.rate, c.frames), c.what);
        const std::size_t header = c.bits == 16 ? 56 : 58;
        EXPECT_EQ(std::vector<unsigned char>(file.bytes.begin() + header, file.bytes.end()), all)
            << c.what << ": the frames as they lay in memory";
    }
}

// The copy taken after the first close shows that the second neither patches the header again nor
// appends the frames twice.
TEST(WaveWriterLayout, ASecondCloseReturns0AndChangesNothing)
{
    MemoryWaveOutput file;
    WaveWriter writer;
    ASSERT_EQ(writer.openOn(file.output(), 48000, 16, 2), WaveResult::ok);
    writeFrames(writer, 16, 10);
    ASSERT_EQ(writer.close(), WaveResult::ok);
    const std::vector<unsigned char> closed = file.bytes;
    EXPECT_EQ(writer.close(), WaveResult::ok);
    EXPECT_EQ(file.bytes, closed);
    EXPECT_EQ(file.writesAfterEnd, 0);
}

// Before close only full 8192-byte buffers are in the file; the header keeps
// RIFF 0, data 0, fact FF FF FF FF until the sizes are kept up, which then
// count the flushed bytes and still leave the fact value unfinished.
TEST(WaveWriterLayout, AnUnfinishedFileHoldsTheFlushedBuffersAndKeptUpSizes)
{
    for (std::uint16_t bits : {16, 32}) {
        const std::uint32_t header = bits == 16 ? 56 : 58;
        const std::uint32_t align = bits == 16 ? 4 : 8;
        const std::size_t factAt = bits == 16 ? 44 : 46;
        const std::size_t dataSizeAt = bits == 16 ? 52 : 54;
        MemoryWaveOutput file;
        WaveWriter writer;
        ASSERT_EQ(writer.openOn(file.output(), 48000, bits, 2), WaveResult::ok);
        EXPECT_EQ(file.bytes.size(), header) << bits;
        // One frame short of three buffers: 6143 frames in 16-bit, 3071 in float. The third buffer
        // stays in the writer's memory and must not show up in the file or in the kept-up sizes.
        writeFrames(writer, bits, 3 * 8192 / align - 1);  // two full buffers and a nearly full third

        ASSERT_EQ(file.bytes.size(), header + 2 * 8192u) << bits << ": only the full buffers";
        EXPECT_EQ(file.u32At(4), 0u) << bits;
        EXPECT_EQ(file.u32At(dataSizeAt), 0u) << bits;
        EXPECT_EQ(file.u32At(factAt), 0xFFFFFFFFu) << bits;

        writer.keepSizesUpToDate();
        EXPECT_EQ(file.u32At(4), header - 8 + 2 * 8192u) << bits;
        EXPECT_EQ(file.u32At(dataSizeAt), 2 * 8192u) << bits;
        EXPECT_EQ(file.u32At(factAt), 0xFFFFFFFFu) << bits << ": frames only at the stop";

        // This single frame fills the third buffer, which is flushed at once, without waiting for
        // close or for another write. The next size update therefore counts 24576 bytes.
        writeFrames(writer, bits, 1);
        writer.keepSizesUpToDate();
        EXPECT_EQ(file.u32At(dataSizeAt), 3 * 8192u) << bits;
        ASSERT_EQ(writer.close(), WaveResult::ok);
        // Only close replaces the unfinished mark with the frame count: 24576 / 4 = 6144 in 16-bit
        // and 24576 / 8 = 3072 in float.
        EXPECT_EQ(file.u32At(factAt), 3 * 8192u / align) << bits;
    }
}

TEST(WaveWriterOpen, BadArgumentsReturn1AndCreateNoFile)
{
    const std::string path = testing::TempDir() + "lumbra_bad_arguments.wav";
    struct Case {
        const char* what;
        const char* path;
        std::uint16_t bits;
        std::uint16_t channels;
    } cases[] = {{"24 bits", path.c_str(), 24, 2},
                 {"1 channel", path.c_str(), 16, 1},
                 {"8 bits", path.c_str(), 8, 2},
                 {"null path", nullptr, 16, 2}};
    for (const Case& c : cases) {
        // Removes what an earlier run may have left, since the last check takes any file at this
        // path as one created by open.
        std::remove(path.c_str());
        WaveWriter writer;
        EXPECT_EQ(writer.open(c.path, 48000, c.bits, c.channels), WaveResult::badArguments) << c.what;
        EXPECT_FALSE(writer.isOpen()) << c.what;
        EXPECT_FALSE(std::ifstream(path).good()) << c.what << ": no file";
    }
}

// The parent folder does not exist, so creating the file fails. The writer then counts as not
// open, and closing it is a harmless call that returns ok.
TEST(WaveWriterOpen, AFileThatCannotBeCreatedReturnsE104)
{
    WaveWriter writer;
    const std::string path = testing::TempDir() + "no_such_folder_lumbra/take.wav";
    EXPECT_EQ(writer.open(path.c_str(), 48000, 16, 2), WaveResult::cannotWrite);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.close(), WaveResult::ok);
}

// The header goes out through the data callback, so failing the data writes makes openOn itself
// fail. The writer must then discard the output instead of finishing it and let go of it: the
// later close returns ok and sends nothing more.
TEST(WaveWriterOpen, AFailingHeaderWriteReturnsE104AndLeavesNoFile)
{
    MemoryWaveOutput file;
    file.failAllDataWrites = true;
    WaveWriter writer;
    EXPECT_EQ(writer.openOn(file.output(), 48000, 32, 2), WaveResult::cannotWrite);
    EXPECT_TRUE(file.discarded);
    EXPECT_TRUE(file.bytes.empty());
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.close(), WaveResult::ok);
    EXPECT_EQ(file.writesAfterEnd, 0);
}

TEST(WaveWriterFile, OpeningAnExistingFileEmptiesItAndWritesANewHeader)
{
    const std::string path = testing::TempDir() + "lumbra_existing.wav";
    // Far longer than the 4056 bytes written next, so a file that was overwritten but not emptied
    // would keep a tail of x and fail the size check. The temporary stream closes at the end of
    // this statement, before the writer opens the path.
    std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
    WaveWriter writer;
    ASSERT_EQ(writer.open(path.c_str(), 44100, 16, 2), WaveResult::ok);
    writeFrames(writer, 16, 1000);
    ASSERT_EQ(writer.close(), WaveResult::ok);

    const std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 4056u);
    // The same recording over a memory output serves as the reference. The layout tests check that
    // output field by field, so equal bytes here carry their result over to the file on disk.
    MemoryWaveOutput expected;
    WaveWriter reference;
    ASSERT_EQ(reference.openOn(expected.output(), 44100, 16, 2), WaveResult::ok);
    writeFrames(reference, 16, 1000);
    ASSERT_EQ(reference.close(), WaveResult::ok);
    EXPECT_EQ(bytes, expected.bytes) << "the file adapter writes what the layout lays";
    std::remove(path.c_str());
}

TEST(WaveWriterFile, TheKeptUpSizesReachTheFileWhileItIsOpen)
{
    const std::string path = testing::TempDir() + "lumbra_kept_up.wav";
    WaveWriter writer;
    ASSERT_EQ(writer.open(path.c_str(), 48000, 32, 2), WaveResult::ok);
    writeFrames(writer, 32, 2500);  // two full buffers
    writer.keepSizesUpToDate();
    // Reads the file through a second handle while the writer still has it open, so sizes and
    // samples must have left the writer's process-side buffers by now. Of the 20000 bytes written,
    // 16384 are in the file; the other 3616 arrive at close.
    const std::vector<unsigned char> open = fileBytes(path);
    ASSERT_EQ(open.size(), 58u + 2 * 8192u);
    // Used only for its u32At, to read numbers out of the bytes taken from disk.
    MemoryWaveOutput view;
    view.bytes = open;
    EXPECT_EQ(view.u32At(4), 50u + 2 * 8192u);
    EXPECT_EQ(view.u32At(54), 2 * 8192u);
    EXPECT_EQ(view.u32At(46), 0xFFFFFFFFu);
    ASSERT_EQ(writer.close(), WaveResult::ok);
    EXPECT_EQ(fileBytes(path).size(), 58u + 2500 * 8u);
    std::remove(path.c_str());
}

// A failed flush drops that buffer, says so, and the recording goes on with
// the next buffer right behind the last good one: frames stay aligned.
TEST(WaveWriterFailure, AFailingFlushDropsOneBufferAndLaterWritesGoOn)
{
    MemoryWaveOutput file;
    WaveWriter writer;
    ASSERT_EQ(writer.openOn(file.output(), 48000, 16, 2), WaveResult::ok);  // data write 0: the header
    file.failDataWrite = 2;                                                 // the second buffer
    // Four buffers' worth: 2048 frames of 4 bytes fill exactly 8192 bytes. Each full-size write
    // below therefore causes one flush, and its result comes back from that same call. Offsets
    // into `samples` count samples, two a frame, so the second buffer starts at 2 * 2048.
    const std::vector<std::int16_t> samples = int16Frames(4 * 2048);
    EXPECT_EQ(writer.writeInt16Frames(samples.data(), 2048), WaveResult::ok);
    EXPECT_FALSE(writer.hadWriteFailure());
    EXPECT_EQ(writer.writeInt16Frames(samples.data() + 2 * 2048, 2048), WaveResult::cannotWrite);
    EXPECT_TRUE(writer.hadWriteFailure());
    EXPECT_EQ(writer.writeInt16Frames(samples.data() + 4 * 2048, 2048), WaveResult::ok) << "later writes try again";
    EXPECT_EQ(writer.writeInt16Frames(samples.data() + 6 * 2048, 100), WaveResult::ok);
    // Close returns ok although a buffer was lost earlier: it reports its own final flush, here
    // the 400 bytes of the last 100 frames. The earlier loss is reported by hadWriteFailure.
    ASSERT_EQ(writer.close(), WaveResult::ok);

    ASSERT_EQ(file.bytes.size(), 56u + 2 * 8192u + 400u);
    EXPECT_EQ(file.u32At(52), 2 * 8192u + 400u);
    // The frame count leaves out the dropped buffer as well: 16784 / 4 = 4196 frames, not the 6244
    // handed in.
    EXPECT_EQ(file.u32At(44), (2 * 8192u + 400u) / 4);
    EXPECT_EQ(std::memcmp(file.bytes.data() + 56, samples.data(), 8192), 0);
    // The pattern tells the buffers apart: the second would begin with -1328, the third begins
    // with 27344.
    EXPECT_EQ(std::memcmp(file.bytes.data() + 56 + 8192, samples.data() + 4 * 2048, 8192), 0)
        << "the third buffer follows the first";
    EXPECT_EQ(std::memcmp(file.bytes.data() + 56 + 2 * 8192, samples.data() + 6 * 2048, 400), 0);
}

TEST(WaveWriterFailure, AFailingFinalFlushReturnsE104AndTheSizesCountWhatReachedTheFile)
{
    MemoryWaveOutput file;
    WaveWriter writer;
    ASSERT_EQ(writer.openOn(file.output(), 48000, 32, 2), WaveResult::ok);
    writeFrames(writer, 32, 1100);  // one full buffer and 76 frames held
    // Data writes are numbered from 0, so the count so far is the number of the next one. The
    // header and the first full buffer are already out; the write that fails is the flush of the
    // held 608 bytes inside close.
    file.failDataWrite = file.dataWrites;
    EXPECT_EQ(writer.close(), WaveResult::cannotWrite);
    // The output is finished, not discarded, even though the last flush failed: the 1024 frames
    // written before it stay readable, with sizes that match them.
    EXPECT_TRUE(file.finished);
    EXPECT_EQ(file.u32At(54), 8192u);
    EXPECT_EQ(file.u32At(4), 50u + 8192u);
    EXPECT_EQ(file.u32At(46), 1024u);
}

// With the RIFF size limit lowered, the data stops at the last whole frame that
// keeps the RIFF size within it, the writer says the limit is reached, drops
// every later write, and the finished sizes are exact.
TEST(WaveWriterLimit, DataStopsAtTheLastFrameThatKeepsTheRiffSizeWithinTheLimit)
{
    struct Case {
        std::uint16_t bits;
        std::uint32_t limit;
        // The first two limits leave 3 and 7 bytes to spare, each one byte less than a frame, so
        // the data must stay at 20000. The third leaves none, and its data ends exactly where the
        // second buffer is full.
        std::uint32_t expectedData;
    } cases[] = {{16, 48 + 20000 + 3, 20000}, {32, 50 + 20000 + 7, 20000}, {16, 48 + 16384, 16384}};
    for (const Case& c : cases) {
        MemoryWaveOutput file;
        WaveWriter writer;
        writer.riffSizeLimit = c.limit;
        ASSERT_EQ(writer.openOn(file.output(), 48000, c.bits, 2), WaveResult::ok);
        const std::uint32_t align = c.bits == 16 ? 4 : 8;
        // The last block straddles the limit. In the first row 16 blocks make 19200 bytes, and of
        // the 1200 bytes in the 17th only 800, or 200 frames, still fit. The writer must take that
        // part and drop the rest. The loop leaves the write results unchecked; the size checks
        // after close show what was taken.
        for (std::uint32_t frames = 0; frames * align < c.expectedData; frames += 300) {
            EXPECT_FALSE(writer.reachedSizeLimit()) << c.bits << " after " << frames << " frames";
            if (c.bits == 16)
                writer.writeInt16Frames(int16Frames(300).data(), 300);
            else
                writer.writeFloatFrames(floatFrames(300).data(), 300);
        }
        EXPECT_TRUE(writer.reachedSizeLimit()) << c.bits;
        if (c.bits == 16)
            EXPECT_EQ(writer.writeInt16Frames(int16Frames(10).data(), 10), WaveResult::cannotWrite)
                << "nothing after the limit";
        else
            EXPECT_EQ(writer.writeFloatFrames(floatFrames(10).data(), 10), WaveResult::cannotWrite)
                << "nothing after the limit";
        // Reaching the limit is not an error for close: it still flushes what was accepted and
        // writes the final sizes.
        ASSERT_EQ(writer.close(), WaveResult::ok);
        const std::size_t header = c.bits == 16 ? 56 : 58;
        ASSERT_EQ(file.bytes.size(), header + c.expectedData) << c.bits;
        EXPECT_EQ(file.u32At(4), header - 8 + c.expectedData) << c.bits;
        EXPECT_EQ(file.u32At(header - 4), c.expectedData) << c.bits;
        EXPECT_EQ(file.u32At(header - 12), c.expectedData / align) << c.bits;
    }
}

// The real limit, reached through an output that keeps only the header.
TEST(WaveWriterLimit, AFloatFileStopsAtTheLastFrameBelow4GiB)
{
    // Stands in for a file of 4 GiB. The data callback reports success and keeps nothing, so the
    // test needs neither the memory nor the disk space; the header callback copies the header into
    // the memory file, where the final sizes can be read.
    struct HeaderOnly {
        static bool data(void*, std::uint64_t, const void*, std::size_t) { return true; }
        static bool header(void* context, const void* bytes, std::size_t count)
        {
            static_cast<MemoryWaveOutput*>(context)->put(0, bytes, count);
            return true;
        }
        static bool finish(void*) { return true; }
        static void discard(void*) {}
    };
    MemoryWaveOutput file;
    WaveWriter writer;
    ASSERT_EQ(writer.openOn({&file, HeaderOnly::data, HeaderOnly::header, HeaderOnly::finish, HeaderOnly::discard},
                            48000, 32, 2),
              WaveResult::ok);
    const std::vector<float> block = floatFrames(16384);
    // Each block is 131072 bytes, so the limit comes after about 32768 rounds. The bound of 2^33
    // bytes ends the loop if the writer never reports the limit, and the 64-bit counter is needed
    // because the total passes what 32 bits hold.
    for (std::uint64_t accepted = 0; !writer.reachedSizeLimit() && accepted < (1ull << 33);
         accepted += sizeof(float) * block.size())
        writer.writeFloatFrames(block.data(), 16384);
    ASSERT_TRUE(writer.reachedSizeLimit());
    ASSERT_EQ(writer.close(), WaveResult::ok);
    // The RIFF size is the data plus 50 header bytes and must fit in 32 bits, which leaves
    // 4294967245 bytes. That is 5 more than a multiple of 8, so the data ends at 4294967240 bytes,
    // or 536870905 frames, and the RIFF size stays 5 below the largest value.
    const std::uint32_t expectedData = 0xFFFFFFFFu - 50 - 5;  // whole 8-byte frames
    EXPECT_EQ(file.u32At(54), expectedData);
    EXPECT_EQ(file.u32At(4), 0xFFFFFFFFu - 5);
    EXPECT_EQ(file.u32At(46), expectedData / 8);
}

}  // namespace
