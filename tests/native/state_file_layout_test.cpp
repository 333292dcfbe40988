// The state files' layouts against memory: what the host writes reads back
// with the tests' own reader of the published layouts, the chunk goes out and
// comes in without a copy, and every file that does not fit the instrument is
// refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/state_file_layout.h"
#include "tests/support/vst_state_files.h"

namespace {

// Identity, version 7, four programs (0 to 3 are valid) and three parameters. The refused files
// further down are built to match or miss these numbers.
constexpr InstrumentIdentity kInstrument = {0x4C6D436Bu, 7, 4, 3};

// Keeps every write's bytes, and where each write's bytes came from.
struct MemoryStateOutput {
    std::vector<std::uint8_t> bytes;
    // Addresses are kept only to be compared with the caller's buffer, which is how a test sees
    // that no copy was made.
    std::vector<const void*> sources;
    // Zero-based index of the write that fails; the default is never reached.
    std::size_t failAtWrite = SIZE_MAX;

    // The output carries a pointer to this object, which must therefore stay in place while a
    // writer uses it.
    StateOutput output() { return {this, write}; }

    static bool write(void* context, const void* data, std::size_t count)
    {
        auto& self = *static_cast<MemoryStateOutput*>(context);
        // The count of accepted writes is also the index of the present one. A refused write
        // leaves neither bytes nor a source behind.
        if (self.sources.size() == self.failAtWrite)
            return false;
        self.sources.push_back(data);
        const auto* byte = static_cast<const std::uint8_t*>(data);
        self.bytes.insert(self.bytes.end(), byte, byte + count);
        return true;
    }
};

std::vector<std::uint8_t> patternChunk(std::size_t size)
{
    // Because 31 is odd, any 256 consecutive bytes all differ (7, 38, 69 and so on), so a chunk
    // that is shifted by a few bytes does not compare equal.
    std::vector<std::uint8_t> chunk(size);
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return chunk;
}

TEST(StateFileLayout, AnOpaqueBankReadsBackWithThePublishedLayoutAndTheChunkGoesOutUncopied)
{
    const std::vector<std::uint8_t> chunk = patternChunk(1000);
    MemoryStateOutput memory;
    // Program 3 is the last of the four, the highest number that is still valid.
    ASSERT_TRUE(writeOpaqueBank(memory.output(), kInstrument, 3, chunk.data(), 1000));

    const published::Bank bank = published::readBank(memory.bytes);
    ASSERT_EQ(bank.fault, "");
    EXPECT_EQ(bank.version, 2u);
    EXPECT_EQ(bank.fxID, kInstrument.uniqueID);
    EXPECT_EQ(bank.fxVersion, 7u);
    EXPECT_EQ(bank.numPrograms, 4u);
    EXPECT_EQ(bank.currentProgram, 3u);
    EXPECT_EQ(bank.chunk, chunk);
    ASSERT_EQ(memory.sources.size(), 2u) << "the header, then the chunk";
    EXPECT_EQ(memory.sources[1], chunk.data()) << "the chunk is written from where the instrument keeps it";
}

TEST(StateFileLayout, AProgramFileReadsBackWithThePublishedLayout)
{
    // The bytes within the identity and within the version all differ, so a swapped byte order
    // can't go unnoticed, and 600 parameters need more than one byte of the count.
    const InstrumentIdentity instrument = {0x11223344u, 0x01020304u, 2, 600};
    std::vector<float> values(600);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 599.0f;
    // Negative zero equals zero in a float comparison, so only the byte comparison below sees a
    // lost sign. The 1.5 after it shows that values are not limited to 1.
    values[1] = -0.0f;
    values[2] = 1.5f;
    MemoryStateOutput memory;
    ASSERT_TRUE(
        writeProgramFile(memory.output(), instrument, "A name longer than twenty-seven letters", values.data()));

    const published::Program program = published::readProgram(memory.bytes);
    ASSERT_EQ(program.fault, "");
    EXPECT_EQ(program.version, 1u);
    EXPECT_EQ(program.fxID, 0x11223344u);
    EXPECT_EQ(program.fxVersion, 0x01020304u);
    EXPECT_EQ(program.name, "A name longer than twenty-s") << "27 letters and a terminator";
    ASSERT_EQ(program.values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::memcmp(&program.values[i], &values[i], 4), 0) << "value " << i << " bit for bit";
}

TEST(StateFileLayout, AnInstrumentWithoutParametersKeepsAHeaderAlone)
{
    const InstrumentIdentity instrument = {1, 1, 8, 0};
    MemoryStateOutput memory;
    // With a parameter count of zero there are no values to read, so a null pointer is a valid
    // argument here.
    ASSERT_TRUE(writeProgramFile(memory.output(), instrument, "", nullptr));
    EXPECT_EQ(memory.bytes.size(), 56u);
    EXPECT_EQ(published::readProgram(memory.bytes).fault, "");
    EXPECT_EQ(readProgramFile(memory.bytes.data(), memory.bytes.size(), instrument).result, StateFileResult::ok);
}

TEST(StateFileLayout, AFailingOutputFailsTheWrite)
{
    const std::vector<std::uint8_t> chunk = patternChunk(10);
    const float values[3] = {};
    // Failing write 0 stops the header, failing write 1 stops what follows it. An error after the
    // header has gone out must be reported as well.
    for (std::size_t failAt : {0u, 1u}) {
        MemoryStateOutput bank;
        bank.failAtWrite = failAt;
        EXPECT_FALSE(writeOpaqueBank(bank.output(), kInstrument, 0, chunk.data(), 10)) << "write " << failAt;
        MemoryStateOutput program;
        program.failAtWrite = failAt;
        EXPECT_FALSE(writeProgramFile(program.output(), kInstrument, "x", values)) << "write " << failAt;
    }
}

TEST(StateFileLayout, ABankFromAnotherHostIsReadInPlace)
{
    // The file carries version 1 while the instrument has version 7: a different version is no
    // reason to refuse a bank.
    const std::vector<std::uint8_t> file = published::bankBytes(kInstrument.uniqueID, 1, 4, 2, patternChunk(5000));
    const OpaqueBankView view = readOpaqueBank(file.data(), file.size(), kInstrument);
    ASSERT_EQ(view.result, StateFileResult::ok) << stateFileResultText(view.result);
    // The header takes 160 bytes. The view points into the file's buffer, so that buffer must
    // outlive the view.
    EXPECT_EQ(view.chunk, file.data() + 160) << "the chunk is handed on from the file's own buffer";
    EXPECT_EQ(view.chunkSize, 5000u);
    EXPECT_EQ(view.currentProgram, 2);
}

TEST(StateFileLayout, AProgramFileFromAnotherHostIsReadInPlace)
{
    const std::vector<float> values = {0.25f, 1.0f, 0.0f};
    const std::vector<std::uint8_t> file = published::programBytes(kInstrument.uniqueID, 9, "Bright", values);
    const ProgramFileView view = readProgramFile(file.data(), file.size(), kInstrument);
    ASSERT_EQ(view.result, StateFileResult::ok) << stateFileResultText(view.result);
    EXPECT_EQ(static_cast<const void*>(view.values), file.data() + 56);
    // The view points at the file's bytes, which are big-endian, so values are read through
    // programFileValue and not through the pointer directly.
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(programFileValue(view, i), values[i]);
}

// A bank whose current program the instrument does not have is applied
// without a program change.
TEST(StateFileLayout, ABankWithoutACurrentProgramOfTheInstrumentsNamesNone)
{
    // The instrument has programs 0 to 3, so 4 is the first number out of range.
    std::vector<std::uint8_t> outOfRange = published::bankBytes(kInstrument.uniqueID, 1, 4, 4, patternChunk(8));
    EXPECT_EQ(readOpaqueBank(outOfRange.data(), outOfRange.size(), kInstrument).currentProgram, -1);
    std::vector<std::uint8_t> versionOne = published::bankBytes(kInstrument.uniqueID, 1, 4, 0, patternChunk(8));
    // Byte 15 is the lowest byte of the big-endian version field, which turns version 2 into 1.
    // The file's program 0 would be valid in version 2, so the -1 below comes from the version and
    // not from the range.
    versionOne[15] = 1;
    const OpaqueBankView view = readOpaqueBank(versionOne.data(), versionOne.size(), kInstrument);
    EXPECT_EQ(view.result, StateFileResult::ok);
    EXPECT_EQ(view.currentProgram, -1) << "version 1 has no current program";
}

enum class Layout { bank, program };

// The layout chooses the reader that gets the file, not the kind of file it is; the otherKind
// cases rely on the two being different.
struct RefusedCase {
    const char* name;
    Layout layout;
    std::vector<std::uint8_t> file;
    StateFileResult expected;
};

// GoogleTest finds this by its name and prints the case's name instead of the file's bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// A valid bank of 160 + 64 = 224 bytes. The refused banks are mostly this one with a single
// change, so that only one reason can apply.
std::vector<std::uint8_t> goodBank() { return published::bankBytes(kInstrument.uniqueID, 7, 4, 1, patternChunk(64)); }

// A valid program file of 56 + 3 * 4 = 68 bytes, matching the instrument's three parameters.
std::vector<std::uint8_t> goodProgram()
{
    return published::programBytes(kInstrument.uniqueID, 7, "Warm", {0.1f, 0.2f, 0.3f});
}

// Shortens the file but leaves its size fields as they were, so they promise more than is there.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t size)
{
    file.resize(size);
    return file;
}

// Overwrites one byte; the position must lie within the file, as nothing checks it.
std::vector<std::uint8_t> changed(std::vector<std::uint8_t> file, std::size_t at, std::uint8_t value)
{
    file[at] = value;
    return file;
}

// Replaces a four-letter tag; the terminator of the string is not copied.
std::vector<std::uint8_t> tagged(std::vector<std::uint8_t> file, std::size_t at, const char* tag)
{
    std::memcpy(&file[at], tag, 4);
    return file;
}

// Adds one byte that the file's size fields do not count.
std::vector<std::uint8_t> appended(std::vector<std::uint8_t> file)
{
    file.push_back(0);
    return file;
}

// The byteSize and the chunk size fields both follow a chunk that shrinks.
std::vector<std::uint8_t> bankOfChunk(std::size_t size)
{
    return published::bankBytes(kInstrument.uniqueID, 7, 4, 1, patternChunk(size));
}

// A file shorter than its fields say is truncated, a longer one has sizesDiffer. The cuts sit just
// inside a boundary: 159 is one byte short of the bank's header, and 63 falls within the second of
// three values. Byte 19 is the last of the identity, 0x6B made 0x6C, and byte 159 is the lowest of
// the chunk size, 64 made 63.
const RefusedCase kRefusedCases[] = {
    {"EmptyFile", Layout::bank, {}, StateFileResult::truncated},
    {"BankCutInItsHeader", Layout::bank, cut(goodBank(), 159), StateFileResult::truncated},
    {"BankCutInItsChunk", Layout::bank, cut(goodBank(), 200), StateFileResult::truncated},
    {"ProgramCutInItsValues", Layout::program, cut(goodProgram(), 63), StateFileResult::truncated},
    {"ProgramCutInItsStart", Layout::program, cut(goodProgram(), 10), StateFileResult::truncated},
    {"NoChunkId", Layout::bank, changed(goodBank(), 0, 'X'), StateFileResult::notAStateFile},
    {"ProgramFileForAChunkInstrument", Layout::bank, goodProgram(), StateFileResult::otherKind},
    {"BankForAParameterInstrument", Layout::program, goodBank(), StateFileResult::otherKind},
    {"RegularBank", Layout::bank, tagged(goodBank(), 8, "FxBk"), StateFileResult::otherKind},
    {"BankOfAnotherInstrument", Layout::bank, changed(goodBank(), 19, 0x6C), StateFileResult::otherInstrument},
    {"ProgramOfAnotherInstrument", Layout::program, changed(goodProgram(), 16, 0), StateFileResult::otherInstrument},
    {"BankLongerThanItsByteSize", Layout::bank, appended(goodBank()), StateFileResult::sizesDiffer},
    {"ChunkSizeDisagreesWithTheFile", Layout::bank, changed(goodBank(), 159, 63), StateFileResult::sizesDiffer},
    {"ProgramLongerThanItsByteSize", Layout::program, appended(goodProgram()), StateFileResult::sizesDiffer},
    {"ChunkOfNoBytes", Layout::bank, bankOfChunk(0), StateFileResult::emptyChunk},
    {"ParameterCountDiffers", Layout::program, published::programBytes(kInstrument.uniqueID, 7, "Warm", {0.1f, 0.2f}),
     StateFileResult::parameterCountDiffers},
};

class RefusedStateFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedStateFile, IsNotAppliedAndSaysWhy)
{
    const RefusedCase& c = GetParam();
    if (c.layout == Layout::bank) {
        const OpaqueBankView view = readOpaqueBank(c.file.data(), c.file.size(), kInstrument);
        EXPECT_EQ(view.result, c.expected) << stateFileResultText(view.result);
        // A refused file hands out no pointer, so its content can't be applied by a caller that
        // looks at the pointer alone.
        EXPECT_EQ(view.chunk, nullptr);
    } else {
        const ProgramFileView view = readProgramFile(c.file.data(), c.file.size(), kInstrument);
        EXPECT_EQ(view.result, c.expected) << stateFileResultText(view.result);
        EXPECT_EQ(view.values, nullptr);
    }
    // Every reason in the table needs a text of its own, not the fallback.
    EXPECT_STRNE(stateFileResultText(c.expected), "unknown");
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(StateFileLayout, RefusedStateFile, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An instrument that says it has 2^30 parameters, and a file of its header
// alone that says so too: four bytes each would wrap a 32-bit size to 0.
TEST(StateFileLayout, AProgramFileTooShortForAHugeParameterCountIsRefused)
{
    // 0x40000000 * 4 is 2^32, which is 0 in 32 bits; with such a size the header alone would seem
    // complete.
    const InstrumentIdentity huge = {kInstrument.uniqueID, kInstrument.version, 1, 0x40000000};
    std::vector<std::uint8_t> file = published::programBytes(huge.uniqueID, 7, "Warm", {});
    // The count was 0, so setting its top byte makes it 0x40000000. It now agrees with the
    // instrument, and only the size check is left to refuse the file.
    file[24] = 0x40;  // numParams, big-endian
    const ProgramFileView view = readProgramFile(file.data(), file.size(), huge);
    EXPECT_EQ(view.result, StateFileResult::sizesDiffer) << stateFileResultText(view.result);
    EXPECT_EQ(view.values, nullptr);
}

TEST(StateFileLayout, TheDigestTellsEveryChangedByte)
{
    const std::vector<std::uint8_t> chunk = patternChunk(4096);
    StateDigest first, same, other;
    // The digest is fed through the same output interface as a file, so it covers exactly the
    // bytes that would be written.
    ASSERT_TRUE(writeOpaqueBank(digestOutput(first), kInstrument, 1, chunk.data(), 4096));
    ASSERT_TRUE(writeOpaqueBank(digestOutput(same), kInstrument, 1, chunk.data(), 4096));
    std::vector<std::uint8_t> changedChunk = chunk;
    // A single flipped bit deep in the chunk has to be enough to tell two states apart.
    changedChunk[4000] ^= 1;
    ASSERT_TRUE(writeOpaqueBank(digestOutput(other), kInstrument, 1, changedChunk.data(), 4096));
    StateDigest otherProgram;
    // The chunk is the same and only the current program differs, which shows that the header
    // counts too.
    ASSERT_TRUE(writeOpaqueBank(digestOutput(otherProgram), kInstrument, 2, chunk.data(), 4096));
    EXPECT_TRUE(first == same);
    EXPECT_FALSE(first == other);
    EXPECT_FALSE(first == otherProgram);
    EXPECT_EQ(first.size, 160u + 4096u);
}

}  // namespace
