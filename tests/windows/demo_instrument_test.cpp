// The demo instrument Lumbra.dll, loaded from the bin folder and driven
// through its exported "main" the way a VST 2 host drives it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_instrument/editor_layout.h"
#include "interfaces/vst2.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/support/demo_log.h"
#include "tests/support/test_support.h"

namespace {

// Tests pass this rate through effSetSampleRate, while the host callback answers 44100. The two
// differ on purpose of measurement: a 440 Hz expectation at 48000 holds just when the dispatched
// rate wins over the one the callback reports.
constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 512;
constexpr VstIntPtr kHostVersion = 2400;
constexpr VstIntPtr kHostSampleRate = 44100;

// One entry per callback, in arrival order. The effect pointer is kept because the first call,
// made inside main, has to come with a null effect: no instance has been handed out yet.
struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
};

// Host callbacks come from the thread that calls main and effMainsChanged.
std::vector<HostCall> g_hostCalls;

VstIntPtr VST_CALL testHostCallback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // Recorded before the opcode is looked at, so opcodes that get the plain 0 answer are in the
    // list too.
    g_hostCalls.push_back({effect, opcode});
    if (opcode == audioMasterVersion)
        return kHostVersion;
    return opcode == audioMasterGetSampleRate ? kHostSampleRate : 0;
}

// Field order matters: the helpers below fill this by position, with the delta frame first and
// then the three bytes in wire order. All helpers use channel 0, so the low four bits of each
// status byte are zero.
struct Midi {
    int delta;
    unsigned char status, data1, data2;
};

Midi noteOn(int note, int velocity = 100, int delta = 0)
{
    return {delta, 0x90, (unsigned char)note, (unsigned char)velocity};
}
Midi noteOff(int note, int delta = 0) { return {delta, 0x80, (unsigned char)note, 64}; }
Midi controller(int number, int value, int delta = 0)
{
    return {delta, 0xB0, (unsigned char)number, (unsigned char)value};
}
Midi pitchBend(int value, int delta = 0)
{
    // A bend is a 14-bit number from 0 to 16383 with 8192 as the centre, sent low seven bits
    // first. For example 12288 becomes data bytes 0 and 96, since 96 * 128 = 12288, and 16383
    // becomes 127 and 127.
    return {delta, 0xE0, (unsigned char)(value & 0x7F), (unsigned char)(value >> 7)};
}
Midi pressure(int value) { return {0, 0xD0, (unsigned char)value, 0}; }
Midi programChange(int program) { return {0, 0xC0, (unsigned char)program, 0}; }

// The VstEvents layout with room for a few event pointers.
struct EventBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // DemoPlugin::send fills one pointer per message and relies on the list holding at most 64.
    // The longest list in these tests is the chord of 16 notes.
    VstEvent* events[64];
};
// The block travels as a void pointer and is read on the other side as VstEvents, so the pointer
// array must start at the same offset, including any padding that a 64-bit build puts after
// numEvents.
static_assert(offsetof(EventBlock, events) == offsetof(VstEvents, events));

struct Stereo {
    std::vector<float> left, right;
};

std::string tempPath(const char* name) { return processTempPath("demo_test") + "_" + name; }

// A file that cannot be opened yields an empty vector, not an error. Callers notice it through
// their size checks.
std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Truncation matters for the damaged-file tests, which write shorter and longer contents to
    // one path in turn: without it, the tail of the previous case would remain. An empty vector
    // still creates a file, one with zero bytes.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void pumpMessages()
{
    MSG message;
    // The null window handle takes messages for every window of the calling thread, and the loop
    // ends once the queue is empty. It has to run on the thread that created the windows, because
    // messages are queued per thread.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Pumps messages until the condition holds or two seconds have passed.
bool pumpUntil(const std::function<bool()>& condition)
{
    return waitUntil(
        [&] {
            // Pumping comes before each check, so that work the editor does in response to a
            // message is finished when the condition looks at it. The condition may run many times
            // and has to tolerate that.
            pumpMessages();
            return condition();
        },
        2000);
}

// Sets an environment variable for the scope of one test.
class ScopedVariable {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the object; string
    // literals do. Tests declare it ahead of the DemoPlugin, which makes the variable present when
    // the library loads and still present when the instrument closes.
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        SetEnvironmentVariableA(name, value.c_str());
    }
    // Removes the variable instead of restoring an earlier value, so nested scopes for the same
    // name would not work.
    ~ScopedVariable() { SetEnvironmentVariableA(name_, nullptr); }

private:
    const char* name_;
};

// Owns one reference to a loaded library. Functions and effects obtained from it are usable just
// as long as the object lives, and a failed load leaves a null module that the destructor skips.
class DemoLibrary {
public:
    explicit DemoLibrary(const char* file = "Lumbra.dll") : module_(LoadLibraryA((binFolder() + file).c_str())) {}
    ~DemoLibrary()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    HMODULE module() const { return module_; }
    VstPluginEntry entry(const char* name) const { return exportedFunction<VstPluginEntry>(module_, name); }

private:
    HMODULE module_;
};

// One instance, opened and resumed as the host opens it, closed at the end.
class DemoPlugin {
public:
    // A missing entry point or a null result leaves effect null, and tests that could be hit by it
    // check that with ASSERT_NE. With open set to false the instance is created but gets no
    // dispatcher call, so the test can issue the opening sequence itself.
    explicit DemoPlugin(float sampleRate = kSampleRate, bool open = true)
    {
        VstPluginEntry entry = library_.entry("main");
        if (entry == nullptr)
            return;
        effect = entry(testHostCallback);
        if (effect == nullptr || !open)
            return;
        dispatch(effOpen);
        dispatch(effMainsChanged, 0, 1);
        // Sent after effMainsChanged, so the instrument is already resumed when it learns the rate
        // and has to accept the change in that state. DemoLog tests compare this exact order of
        // calls.
        dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
        // The announced size is no ceiling for the tests: some render 16384 frames in one call.
        dispatch(effSetBlockSize, 0, 4096);
    }
    // Closes the instance even when it was not opened with effOpen. The library is still loaded
    // here, because members are destroyed after the destructor body has run.
    ~DemoPlugin()
    {
        if (effect != nullptr)
            dispatch(effClose);
    }
    // A copy would close the same effect twice and release the library reference twice.
    DemoPlugin(const DemoPlugin&) = delete;
    DemoPlugin& operator=(const DemoPlugin&) = delete;

    // Reads through effect without a check, so it must not be null. The defaults match an opcode
    // that takes no arguments.
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    void send(const std::vector<Midi>& messages)
    {
        // Sized once up front because the block stores pointers into this vector; growing it in
        // the loop would move the events and leave those pointers dangling. Both locals are gone
        // after the return, so the instrument has to take over what it needs during the call.
        std::vector<VstMidiEvent> events(messages.size());
        EventBlock block = {};
        for (std::size_t i = 0; i < messages.size(); ++i) {
            events[i].type = kVstMidiType;
            events[i].byteSize = sizeof(VstMidiEvent);
            events[i].deltaFrames = messages[i].delta;
            events[i].midiData[0] = static_cast<char>(messages[i].status);
            events[i].midiData[1] = static_cast<char>(messages[i].data1);
            events[i].midiData[2] = static_cast<char>(messages[i].data2);
            block.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        }
        // An empty list still makes the call, with zero events, as a host does for a block in
        // which nothing happens.
        block.numEvents = static_cast<VstInt32>(messages.size());
        dispatch(effProcessEvents, 0, 0, &block);
    }

    // One processReplacing call appended to `out`.
    void renderBlock(Stereo& out, int frames)
    {
        const std::size_t start = out.left.size();
        // The fill value is far outside normal audio and not zero, so frames that the instrument
        // fails to write show up in the searches for non-zero samples and in the level
        // measurements. Pointers are taken after the resize, which may move the storage.
        out.left.resize(start + frames, -9.0f);
        out.right.resize(start + frames, -9.0f);
        float* outputs[2] = {out.left.data() + start, out.right.data() + start};
        effect->processReplacing(effect, nullptr, outputs, frames);
    }

    Stereo render(int frames, int blockSize = kBlock)
    {
        Stereo out;
        // The last block is cut to what remains: 24000 frames at 512 make 46 full blocks and one
        // of 448. Events sent beforehand count their delta frames from the start of the first
        // block.
        for (int done = 0; done < frames; done += blockSize) renderBlock(out, std::min(blockSize, frames - done));
        return out;
    }

    int paramIndex(const char* name)
    {
        // Looks parameters up by their displayed name, so the tests do not depend on index order.
        // An unknown name marks the test as failed and falls back to index 0 so that the remaining
        // lines can still run.
        for (int i = 0; i < effect->numParams; ++i) {
            char text[64] = {};
            dispatch(effGetParamName, i, 0, text);
            if (std::strcmp(text, name) == 0)
                return i;
        }
        ADD_FAILURE() << "no parameter named " << name;
        return 0;
    }
    void setParam(const char* name, float value) { effect->setParameter(effect, paramIndex(name), value); }
    float param(const char* name) { return effect->getParameter(effect, paramIndex(name)); }
    double paramDisplayNumber(const char* name)
    {
        char text[64] = {};
        dispatch(effGetParamDisplay, paramIndex(name), 0, text);
        // Takes the number at the start of the text and ignores what follows it; a text that does
        // not begin with a number gives 0.
        return std::atof(text);
    }
    // Frames within which a released note must have faded out: the displayed
    // release time, which is rounded to the millisecond, plus that millisecond.
    int releaseFrames(float sampleRate = kSampleRate)
    {
        // A displayed 250, for example, gives (250 + 1) * 48000 / 1000 = 12048 frames. The value
        // belongs to the current program, so it must be read after the release parameter has been
        // set.
        return static_cast<int>(std::ceil((paramDisplayNumber("Release") + 1.0) * sampleRate / 1000.0));
    }

    std::string programName()
    {
        char name[64] = {};
        dispatch(effGetProgramName, 0, 0, name);
        return name;
    }

    // A plain sound for measuring: a saw, no detune, no resonance, no envelope
    // on the filter, full sustain, short release.
    void usePlainSound()
    {
        setParam("Wave", 0.0f);
        setParam("Detune", 0.0f);
        setParam("Cutoff", 0.5f);
        setParam("Reso", 0.0f);
        setParam("EnvAmt", 0.0f);
        setParam("Attack", 0.0f);
        setParam("Sustain", 1.0f);
        setParam("Release", 0.2f);
        setParam("Volume", 0.8f);
    }

    // Belongs to the instrument, which gets effClose from the destructor. Null means that the
    // library or its entry point gave no instance.
    AEffect* effect = nullptr;

private:
    // Built before the constructor body asks for the entry point and unloaded after the destructor
    // body has sent effClose. The code behind effect therefore stays in memory for the whole life
    // of the instance.
    DemoLibrary library_;
};

// Compares with exact zero, without a threshold, because the tests pin onsets to a single frame.
// Complete silence and an empty vector both give -1.
int firstNonZero(const std::vector<float>& samples, std::size_t from = 0)
{
    for (std::size_t i = from; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

int lastNonZero(const std::vector<float>& samples)
{
    // The decrement sits in the condition so that the unsigned index can reach 0 without wrapping:
    // with three samples it visits 2, 1 and 0. An empty vector skips the loop and gives -1.
    for (std::size_t i = samples.size(); i-- > 0;)
        if (samples[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

// Covers from up to but not including to. The range must hold at least one sample, since its
// length is the divisor.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double{samples[i]} * samples[i];
    return std::sqrt(sum / double(to - from));
}

// Times of the rising zero crossings, interpolated between samples.
std::vector<double> risingCrossings(const std::vector<float>& samples, std::size_t from)
{
    std::vector<double> times;
    // The fraction is the part of the step that lies below zero. With -0.25 at index 10 and 0.75
    // at index 11 it is -0.25 / -1.0 = 0.25, so the crossing is at 10.25. The sign test keeps the
    // divisor away from zero.
    for (std::size_t i = from + 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            times.push_back(double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]));
    return times;
}

double measuredFrequency(const std::vector<float>& samples, std::size_t from, float sampleRate)
{
    const std::vector<double> times = risingCrossings(samples, from);
    if (times.size() < 2)
        return 0.0;
    // Crossings enclose one period fewer than their own number. 101 crossings over 10909.09
    // samples at 48000 Hz give 100 * 48000 / 10909.09, about 440 Hz. The method needs a wave that
    // rises through zero once per period, which is why callers select the plain sound.
    return double(times.size() - 1) * sampleRate / (times.back() - times.front());
}

// Largest minus smallest frequency of single periods, relative to their mean.
double periodFrequencySpread(const std::vector<float>& samples, std::size_t from)
{
    const std::vector<double> times = risingCrossings(samples, from);
    double lowest = 1e9, highest = 0.0, sum = 0.0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Frequencies are in cycles per sample; the sample rate would cancel out in the final
        // ratio. Periods of 100 and 125 samples give 0.010 and 0.008 with a mean of 0.009, so the
        // spread is about 0.22.
        const double frequency = 1.0 / (times[i] - times[i - 1]);
        lowest = std::min(lowest, frequency);
        highest = std::max(highest, frequency);
        sum += frequency;
    }
    // Fewer than three crossings mean fewer than two periods to compare, and the result is 0. This
    // check also guards the unsigned subtraction in the divisor, which is evaluated just in the
    // other case.
    return times.size() < 3 ? 0.0 : (highest - lowest) / (sum / double(times.size() - 1));
}

// Level of the steps between neighbouring samples relative to the signal's
// own: each partial counts by its number, so more high partials raise it.
double brightnessOf(const std::vector<float>& samples, std::size_t from)
{
    double steps = 0.0, level = 0.0;
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        const double step = samples[i] - samples[i - 1];
        steps += step * step;
        level += double{samples[i]} * samples[i];
    }
    // Both sums grow with the square of the volume, so loudness cancels and the result depends on
    // the spectrum alone. Silence gives 0 / 0, a NaN, and every comparison a test makes with it
    // fails.
    return std::sqrt(steps / level);
}

// ---------------------------------------------------------------------------
// Entry point and self-description

TEST(DemoInstrumentEntry, ExportsMainAndVstPluginMain)
{
    DemoLibrary library;
    ASSERT_NE(library.module(), nullptr) << "Lumbra.dll did not load from " << binFolder();
    EXPECT_NE(library.entry("main"), nullptr);
    EXPECT_NE(library.entry("VSTPluginMain"), nullptr);
}

TEST(DemoInstrumentEntry, AsksTheHostVersionWithANullEffectBeforeReturning)
{
    // The list is global and still holds the calls of earlier instances. Without clearing it,
    // index 0 would belong to another test.
    g_hostCalls.clear();
    DemoPlugin plugin(kSampleRate, false);
    ASSERT_NE(plugin.effect, nullptr);
    ASSERT_FALSE(g_hostCalls.empty());
    EXPECT_EQ(g_hostCalls[0].opcode, audioMasterVersion);
    EXPECT_EQ(g_hostCalls[0].effect, nullptr);
}

TEST(DemoInstrumentEntry, DescribesAStereoSynthWithAnEditor)
{
    DemoPlugin plugin;
    ASSERT_NE(plugin.effect, nullptr);
    const AEffect& effect = *plugin.effect;
    EXPECT_EQ(effect.magic, kEffectMagic);
    // The flags are masked with the wanted set, so all three must be present while additional
    // flags are allowed.
    const VstInt32 wanted = effFlagsHasEditor | effFlagsCanReplacing | effFlagsIsSynth;
    EXPECT_EQ(effect.flags & wanted, wanted);
    EXPECT_GE(effect.numOutputs, 2);
    EXPECT_GE(effect.numPrograms, 16);
    EXPECT_NE(effect.processReplacing, nullptr);
    EXPECT_EQ(plugin.dispatch(effGetPlugCategory), kPlugCategSynth);

    // Lives alongside the first instance, so the comparison also shows that a second one can be
    // created while the first is open.
    DemoPlugin second;
    EXPECT_EQ(second.effect->uniqueID, effect.uniqueID) << "the unique id must be fixed";
}

TEST(DemoInstrumentEntry, AnswersItsNames)
{
    DemoPlugin plugin;
    for (VstInt32 opcode : {effGetProductString, effGetEffectName}) {
        // Zero-filled, so a reply that writes nothing compares as an empty string and does not
        // pass.
        char text[kVstMaxProductStrLen] = {};
        EXPECT_EQ(plugin.dispatch(opcode, 0, 0, text), 1);
        EXPECT_STREQ(text, "Lumbra Demo") << "opcode " << opcode;
    }
    char vendor[kVstMaxProductStrLen] = {};
    plugin.dispatch(effGetVendorString, 0, 0, vendor);
    EXPECT_STRNE(vendor, "");
}

TEST(DemoInstrumentEntry, CanDoReceivingMidi)
{
    const struct {
        const char* question;
        VstIntPtr answer;
    } cases[] = {{"receiveVstMidiEvent", 1}, {"receiveVstEvents", 1}, {"sendVstMidiEvent", 0}, {"", 0}};
    DemoPlugin plugin;
    // The dispatcher takes a plain void pointer, hence the cast; the question is input and is not
    // meant to be written to.
    for (const auto& c : cases)
        EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, const_cast<char*>(c.question)), c.answer) << c.question;
}

// ---------------------------------------------------------------------------
// Sound

TEST(DemoInstrumentSound, NoteStartsExactlyAtItsDeltaFrame)
{
    // The deltas cover the first frame, its neighbour, a frame inside the block and the last
    // frame, the latter also for a block of 16384. A match requires the very first sample of the
    // note to be non-zero, so an attack that opened with a zero sample would fail by one frame.
    const struct {
        int delta;
        int blockSize;
    } cases[] = {{0, 512}, {1, 512}, {37, 512}, {511, 512}, {0, 64}, {10000, 16384}, {16383, 16384}};
    for (const auto& c : cases) {
        DemoPlugin plugin;
        plugin.send({noteOn(60, 100, c.delta)});
        const Stereo out = plugin.render(c.blockSize, c.blockSize);
        EXPECT_EQ(firstNonZero(out.left), c.delta) << "left, block " << c.blockSize;
        EXPECT_EQ(firstNonZero(out.right), c.delta) << "right, block " << c.blockSize;
    }
}

TEST(DemoInstrumentSound, EventsOfOneBlockStartAtTheirOwnFrames)
{
    DemoPlugin both, single;
    // The later note comes first in the list, so an instrument that works through events in list
    // order without regard to their frames fails here.
    both.send({noteOn(60, 100, 300), noteOn(67, 100, 100)});  // not in frame order
    single.send({noteOn(67, 100, 100)});
    const Stereo withSecond = both.render(kBlock), alone = single.render(kBlock);
    EXPECT_EQ(firstNonZero(withSecond.left), 100);
    // Both renders must be identical bit for bit up to frame 299. That checks two things: the
    // first note sounds the same whatever else is queued, and the second has no effect before its
    // own frame. If they did not differ at all, the result would be 512 and fail too.
    const auto differs = std::mismatch(withSecond.left.begin(), withSecond.left.end(), alone.left.begin());
    EXPECT_EQ(differs.first - withSecond.left.begin(), 300) << "the second note must join at frame 300";
}

TEST(DemoInstrumentSound, DeltaFramesOutsideTheBlockAreHeldInside)
{
    // An event before the block moves to frame 0, and one at or past its end moves to frame 511,
    // the last of 512. effProcessEvents carries no block length, so the limit depends on the block
    // that is then rendered.
    const struct {
        int delta;
        int expectedOnset;
    } cases[] = {{-40, 0}, {kBlock, kBlock - 1}, {100000, kBlock - 1}};
    for (const auto& c : cases) {
        DemoPlugin plugin;
        plugin.send({noteOn(60, 100, c.delta)});
        EXPECT_EQ(firstNonZero(plugin.render(kBlock).left), c.expectedOnset) << "delta " << c.delta;
    }
}

TEST(DemoInstrumentSound, EventsFromTheDriverThreadAndTheMainThreadBothPlay)
{
    // The driver's thread sends the block's events and renders it.
    {
        DemoPlugin plugin;
        Stereo out;
        std::thread driver([&] {
            plugin.send({noteOn(60, 100, 200)});
            plugin.renderBlock(out, kBlock);
        });
        // Joining before the buffer is read is what makes the plain, unlocked Stereo usable from
        // both threads.
        driver.join();
        EXPECT_EQ(firstNonZero(out.left), 200) << "driver thread";
    }
    // The main thread sends a single message between two blocks of the driver's
    // thread: it takes effect at the start of the next block.
    {
        DemoPlugin plugin;
        Stereo out;
        // Renders a silent block first. Both blocks are appended to the same buffer, so the start
        // of the second one is frame 512, which is where the note has to begin.
        std::thread first([&] { plugin.renderBlock(out, kBlock); });
        first.join();
        plugin.send({noteOn(60)});
        std::thread second([&] { plugin.renderBlock(out, kBlock); });
        second.join();
        EXPECT_EQ(firstNonZero(out.left), kBlock) << "main thread between blocks";
    }
}

TEST(DemoInstrumentSound, ReleaseFadesToSilenceWithinTheReleaseTime)
{
    // Zero is the shortest release the parameter allows and must still leave a tail, not cut the
    // note dead.
    for (float release : {0.0f, 0.3f, 0.5f}) {
        DemoPlugin plugin;
        plugin.usePlainSound();
        plugin.setParam("Release", release);
        const int releaseFrames = plugin.releaseFrames();
        plugin.send({noteOn(60)});
        // Holds the note for 5120 frames, so the release starts from a note that is already
        // sounding.
        plugin.render(kBlock * 10);
        const int offFrame = 100;
        plugin.send({noteOff(60, offFrame)});
        // Four extra blocks follow the allowed release, so a note that fades too slowly is caught
        // instead of falling outside the buffer.
        const Stereo tail = plugin.render(offFrame + releaseFrames + kBlock * 4);
        // Looks at the first quarter of the release, where a fading note must still be audible.
        // The next two checks set the opposite bound: exact silence after the last allowed frame.
        EXPECT_GT(rms(tail.left, offFrame, offFrame + releaseFrames / 4), 0.0)
            << "no release tail, release " << release;
        EXPECT_LE(lastNonZero(tail.left), offFrame + releaseFrames) << "release " << releaseFrames << " frames";
        EXPECT_LE(lastNonZero(tail.right), offFrame + releaseFrames) << "release " << releaseFrames << " frames";
    }
}

TEST(DemoInstrumentSound, AllNotesOffSilencesEveryNoteEvenWithTheSustainPedalDown)
{
    for (bool pedalDown : {false, true}) {
        DemoPlugin plugin;
        plugin.usePlainSound();
        const int releaseFrames = plugin.releaseFrames();
        // Controller 64 is the sustain pedal: 127 holds it down and 0 leaves it up. The second
        // pass has to behave like the first, so all notes off must override the pedal.
        plugin.send({controller(64, pedalDown ? 127 : 0)});
        std::vector<Midi> chord;
        for (int note : {48, 52, 55, 60, 64, 67, 72, 76}) chord.push_back(noteOn(note));
        plugin.send(chord);
        plugin.render(kBlock * 8);
        plugin.send({controller(123, 0)});
        const Stereo out = plugin.render(releaseFrames + kBlock * 2);
        // Some sound after the controller shows that the notes go through their release and are
        // not cut off at frame 0.
        EXPECT_GT(lastNonZero(out.left), 0);
        EXPECT_LT(lastNonZero(out.left), releaseFrames) << "pedal down: " << pedalDown;
    }
}

TEST(DemoInstrumentSound, SustainPedalHoldsReleasedNotesUntilLifted)
{
    DemoPlugin plugin;
    plugin.usePlainSound();
    const int releaseFrames = plugin.releaseFrames();
    plugin.send({controller(64, 127), noteOn(60)});
    plugin.render(kBlock * 4);
    plugin.send({noteOff(60)});
    // Longer than a full release, so a note that had started to fade at its note-off would be
    // silent in the last block, which is the part measured below.
    const Stereo held = plugin.render(releaseFrames + kBlock * 2);
    EXPECT_GT(rms(held.left, held.left.size() - kBlock, held.left.size()), 0.01) << "the pedal let the note go";
    plugin.send({controller(64, 0)});
    const Stereo lifted = plugin.render(releaseFrames + kBlock * 2);
    EXPECT_LT(lastNonZero(lifted.left), releaseFrames);
}

TEST(DemoInstrumentSound, PitchFollowsNoteBendAndSampleRate)
{
    // Full bend is two semitones: the offset from 8192 is divided by 8192 and doubled. 12288 gives
    // 4096 / 8192 * 2 = 1 semitone, 0 gives -2, and 16383 stops just short of +2 because the upper
    // half has one step fewer.
    const struct {
        float sampleRate;
        int bend;
        double expectedHz;
    } cases[] = {
        {48000.0f, 8192, 440.0},
        {48000.0f, 16383, 440.0 * std::pow(2.0, 2.0 * 8191.0 / 8192.0 / 12.0)},
        {48000.0f, 0, 440.0 * std::pow(2.0, -2.0 / 12.0)},
        {48000.0f, 12288, 440.0 * std::pow(2.0, 1.0 / 12.0)},
        {44100.0f, 8192, 440.0},
        {96000.0f, 0, 440.0 * std::pow(2.0, -2.0 / 12.0)},
    };
    for (const auto& c : cases) {
        DemoPlugin plugin(c.sampleRate);
        plugin.usePlainSound();
        plugin.send({pitchBend(c.bend), noteOn(69)});
        const int frames = static_cast<int>(c.sampleRate / 2);
        const Stereo out = plugin.render(frames);
        // The first fifth of the half second is left out so that the start of the note does not
        // disturb the count.
        const double measured = measuredFrequency(out.left, frames / 5, c.sampleRate);
        // The tolerance of 0.2 percent is 0.88 Hz at 440 Hz, a small part of a semitone, which is
        // close to 6 percent. A wrong sample rate or bend range lies far outside it.
        EXPECT_NEAR(measured, c.expectedHz, c.expectedHz * 0.002) << "rate " << c.sampleRate << ", bend " << c.bend;
    }
}

TEST(DemoInstrumentSound, BendInTheMiddleOfABlockChangesPitchFromItsFrame)
{
    DemoPlugin plugin;
    plugin.usePlainSound();
    plugin.send({noteOn(69)});
    plugin.render(kBlock * 8);
    const int bendFrame = 2000;
    plugin.send({pitchBend(0, bendFrame)});
    // One call covers the whole stretch, so the bend at frame 2000 has to be applied inside a
    // block and cannot wait for the next one.
    const Stereo out = plugin.render(16384, 16384);
    std::vector<float> before(out.left.begin(), out.left.begin() + bendFrame);
    EXPECT_NEAR(measuredFrequency(before, 0, kSampleRate), 440.0, 2.0);
    // Skipping 200 frames, nearly two periods at the new pitch, keeps the period in which the bend
    // falls out of the measurement.
    EXPECT_NEAR(measuredFrequency(out.left, bendFrame + 200, kSampleRate), 440.0 * std::pow(2.0, -2.0 / 12.0), 2.0);
}

TEST(DemoInstrumentSound, VibratoComesFromModWheelAndPressure)
{
    // The limits bound the full swing from lowest to highest frequency, so 0.04 to 0.08 is roughly
    // 2 to 4 percent to either side. The last case shows that a controller value replaces the
    // earlier one and leaves nothing behind.
    const struct {
        const char* what;
        std::vector<Midi> messages;
        double minSpread, maxSpread;
    } cases[] = {
        {"none", {}, 0.0, 0.003},
        {"mod wheel full", {controller(1, 127)}, 0.04, 0.08},
        {"pressure full", {pressure(127)}, 0.01, 0.03},
        {"mod wheel back to 0", {controller(1, 127), controller(1, 0)}, 0.0, 0.003},
    };
    for (const auto& c : cases) {
        DemoPlugin plugin;
        plugin.usePlainSound();
        // Controllers go out before the note and in a call of their own, so their state has to
        // persist in the instrument and apply to notes that start later.
        plugin.send(c.messages);
        plugin.send({noteOn(69)});
        const Stereo out = plugin.render(static_cast<int>(kSampleRate));
        const double spread = periodFrequencySpread(out.left, 4800);
        EXPECT_GE(spread, c.minSpread) << c.what;
        EXPECT_LE(spread, c.maxSpread) << c.what;
    }
}

TEST(DemoInstrumentSound, BrightnessComesFromController2AndPressure)
{
    const auto brightness = [](const std::vector<Midi>& messages) {
        DemoPlugin plugin;
        plugin.usePlainSound();
        // Lower than in the plain sound, which leaves the filter room to open when the controller
        // or pressure raises it.
        plugin.setParam("Cutoff", 0.2f);
        plugin.send(messages);
        plugin.send({noteOn(57)});
        return brightnessOf(plugin.render(kBlock * 40).left, kBlock * 10);
    };
    const double plain = brightness({});
    EXPECT_GT(brightness({controller(2, 127)}), plain * 1.5);
    EXPECT_GT(brightness({pressure(127)}), plain * 1.3);
    EXPECT_NEAR(brightness({controller(2, 127), controller(2, 0)}), plain, plain * 0.01);
}

TEST(DemoInstrumentSound, VelocitySetsTheLevel)
{
    const auto level = [](int velocity) {
        DemoPlugin plugin;
        plugin.usePlainSound();
        plugin.send({noteOn(60, velocity)});
        const Stereo out = plugin.render(kBlock * 20);
        // Measures the second half of the render, past the attack, so velocity is compared on the
        // sustained level.
        return rms(out.left, kBlock * 10, out.left.size());
    };
    const double soft = level(20), loud = level(127);
    EXPECT_GT(loud, soft * 2.0) << "soft " << soft << ", loud " << loud;
}

// Voices mix by plain addition, so a chord must sound exactly like its notes
// rendered one by one and added: a note that found no voice, or took one
// from another, breaks the sum.
TEST(DemoInstrumentSound, PlaysAtLeastEightNotesAtOnce)
{
    for (int count : {8, 16}) {
        std::vector<Midi> chord;
        std::vector<float> sum(kBlock * 20, 0.0f);
        for (int i = 0; i < count; ++i) {
            // Pitches are three semitones apart and starts seven frames apart. The sixteenth note
            // is 85 at frame 105, still inside the first block, so the whole chord fits into one
            // send.
            const Midi note = noteOn(40 + 3 * i, 100, 7 * i);
            chord.push_back(note);
            DemoPlugin single;
            single.send({note});
            const Stereo out = single.render(kBlock * 20);
            for (std::size_t f = 0; f < sum.size(); ++f) sum[f] += out.left[f];
        }
        DemoPlugin plugin;
        plugin.send(chord);
        const Stereo together = plugin.render(kBlock * 20);
        double worst = 0.0;
        for (std::size_t f = 0; f < sum.size(); ++f)
            worst = std::max(worst, double(std::fabs(together.left[f] - sum[f])));
        // The notes are added in a different order here than in the instrument, which changes the
        // rounding; the tolerance absorbs that. A missing voice would be off by far more.
        EXPECT_LT(worst, 1e-5) << count << " notes do not all sound";
        // Two silent renders would also agree, so the chord is required to be audible.
        EXPECT_GT(rms(together.left, 0, sum.size()), 0.01);
    }
}

TEST(DemoInstrumentSound, ProcessingAndDispatcherRunConcurrently)
{
    DemoPlugin plugin;
    plugin.usePlainSound();
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // Plain variables like this one and lastBlock are written by the driver thread alone and read
    // here after the join. The two atomics are what the threads share while both run.
    float loudest = 0.0f;
    std::vector<float> lastBlock;
    std::thread driver([&] {
        while (!stop.load()) {
            // Sends an empty list before each block, so event calls arrive from this thread while
            // the main thread sends its own notes.
            plugin.send({});
            Stereo out;
            plugin.renderBlock(out, 64);
            for (float sample : out.left) loudest = std::max(loudest, std::fabs(sample));
            lastBlock = out.left;
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 100; ++i) {
        // The notes run from 48 to 71 and repeat. Each is released below with the same number,
        // after the program has been changed under it.
        plugin.send({noteOn(48 + i % 24)});
        // A few whole blocks rendered while the note is held, so that it sounds before it ends.
        const int atNoteOn = blocks.load();
        while (blocks.load() < atNoteOn + 4) std::this_thread::yield();
        // Program numbers go up to 19, past the end of a bank of 16, so clamping is exercised
        // during playback as well.
        plugin.dispatch(effSetProgram, 0, i % 20);
        plugin.dispatch(effEditIdle);
        // An array and not a literal, because the dispatcher takes a non-const pointer.
        char name[] = "Busy";
        plugin.dispatch(effSetProgramName, 0, 0, name);
        plugin.send({noteOff(48 + i % 24)});
    }
    plugin.send({controller(123, 0)});
    // The wait that follows counts rendered audio and not clock time: 4 * 48000 / 64 = 3000
    // blocks, which is four seconds of sound however fast the driver runs.
    const int seen = blocks.load();
    // Long enough for the longest release of any program to end.
    while (blocks.load() < seen + 4 * static_cast<int>(kSampleRate) / 64) Sleep(1);
    stop.store(true);
    driver.join();
    EXPECT_GT(loudest, 0.01f) << "the notes sent from the main thread never sounded";
    EXPECT_EQ(lastNonZero(lastBlock), -1) << "notes still sound after all notes off";
}

// ---------------------------------------------------------------------------
// Programs

TEST(DemoInstrumentPrograms, HasSixteenDistinctNamedPrograms)
{
    DemoPlugin plugin;
    std::vector<std::string> names;
    for (int i = 0; i < plugin.effect->numPrograms; ++i) {
        char name[64] = {};
        EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed, i, 0, name), 1);
        EXPECT_STRNE(name, "") << "program " << i;
        // The limit includes the terminating zero, so a name must be strictly shorter than it.
        EXPECT_LT(std::strlen(name), std::size_t{kVstMaxProgNameLen});
        names.push_back(name);
    }
    EXPECT_GE(names.size(), 16u);
    // Sorting brings equal names next to each other, which is what adjacent_find needs to detect a
    // duplicate anywhere in the bank.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two programs share a name";
}

TEST(DemoInstrumentPrograms, IndexedNamesOutsideTheBankAreRefused)
{
    DemoPlugin plugin;
    for (VstInt32 index : {-1, plugin.effect->numPrograms, 768}) {
        // Pre-filled so that a refusal can be told from a success that wrote an empty name: index
        // errors must leave the caller's buffer alone.
        char name[64] = "untouched";
        EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed, index, 0, name), 0) << index;
        EXPECT_STREQ(name, "untouched") << index;
    }
}

TEST(DemoInstrumentPrograms, SetProgramClampsIntoTheBank)
{
    DemoPlugin plugin;
    const VstIntPtr last = plugin.effect->numPrograms - 1;
    // Numbers below the bank select program 0 and numbers above it select the last one. The first
    // number past the end and the largest 32-bit value are both covered.
    const struct {
        VstIntPtr requested, expected;
    } cases[] = {{3, 3}, {0, 0}, {last, last}, {last + 1, last}, {768, last}, {-1, 0}, {0x7FFFFFFF, last}};
    for (const auto& c : cases) {
        plugin.dispatch(effSetProgram, 0, c.requested);
        EXPECT_EQ(plugin.dispatch(effGetProgram), c.expected) << "requested " << c.requested;
        char indexed[64] = {};
        // Reads the same name by index and compares it with the current program's name, so the
        // selection is checked by content and not just by the number reported.
        plugin.dispatch(effGetProgramNameIndexed, static_cast<VstInt32>(c.expected), 0, indexed);
        EXPECT_EQ(plugin.programName(), indexed);
    }
}

TEST(DemoInstrumentPrograms, RenamesTheCurrentProgramWithinTheNameSize)
{
    DemoPlugin plugin;
    plugin.dispatch(effSetProgram, 0, 5);
    char name[] = "My Sound";
    EXPECT_EQ(plugin.dispatch(effSetProgramName, 0, 0, name), 1);
    EXPECT_EQ(plugin.programName(), "My Sound");
    char longName[] = "A name far longer than any host shows";
    plugin.dispatch(effSetProgramName, 0, 0, longName);
    // A name that is too long is cut, not refused, and keeps one character fewer than the limit to
    // leave room for the terminating zero.
    EXPECT_EQ(plugin.programName(), std::string(longName).substr(0, kVstMaxProgNameLen - 1));
    // Null is refused with 0, and the check after it makes sure that the refusal did not clear the
    // name.
    EXPECT_EQ(plugin.dispatch(effSetProgramName, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin.programName(), std::string(longName).substr(0, kVstMaxProgNameLen - 1));
    plugin.dispatch(effSetProgram, 0, 4);
    EXPECT_NE(plugin.programName(), "My Sound");
}

TEST(DemoInstrumentPrograms, MidiProgramChangeSelectsAProgram)
{
    DemoPlugin plugin;
    const struct {
        int program;
        VstIntPtr expected;
    } cases[] = {{5, 5}, {0, 0}, {127, plugin.effect->numPrograms - 1}};
    for (const auto& c : cases) {
        plugin.send({programChange(c.program)});
        // Program changes arrive as events, like notes, so a block is rendered before the current
        // program is read.
        plugin.render(64);
        EXPECT_EQ(plugin.dispatch(effGetProgram), c.expected) << "program change " << c.program;
    }
}

TEST(DemoInstrumentPrograms, ParametersBelongToTheirProgram)
{
    DemoPlugin plugin;
    plugin.dispatch(effSetProgram, 0, 1);
    plugin.setParam("Cutoff", 0.125f);
    plugin.dispatch(effSetProgram, 0, 2);
    EXPECT_NE(plugin.param("Cutoff"), 0.125f);
    // Going back to program 1 must bring its own value back, which shows that switching programs
    // neither loses edits nor carries them along.
    plugin.dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(plugin.param("Cutoff"), 0.125f);
    plugin.setParam("Cutoff", 7.0f);
    EXPECT_EQ(plugin.param("Cutoff"), 1.0f) << "parameters are clamped to 0..1";
}

// ---------------------------------------------------------------------------
// Editor

class DemoEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The system class STATIC needs no registration. The window is created without WS_VISIBLE,
        // so nothing here may depend on what is shown on the screen.
        parent = CreateWindowExA(0, "STATIC", "editor parent", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 100, 100, 700,
                                 400, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override
    {
        // One test destroys the parent itself. Otherwise the parent goes here, possibly with an
        // open editor inside, while the instrument is still loaded: plugin is a member and is
        // closed after TearDown.
        if (IsWindow(parent))
            DestroyWindow(parent);
        pumpMessages();
    }

    std::vector<HWND> editorWindows() const
    {
        std::vector<HWND> children;
        // Walks the direct children only, so the edit field inside the editor is not counted as a
        // second editor.
        for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            children.push_back(child);
        return children;
    }
    HWND editor() const
    {
        const std::vector<HWND> children = editorWindows();
        // Null also covers the case of two or more children, so an editor left over from an
        // earlier open cannot be mistaken for the current one.
        return children.size() == 1 ? children[0] : nullptr;
    }
    HWND nameField() const { return FindWindowExA(editor(), nullptr, "Edit", nullptr); }
    std::string nameFieldText() const
    {
        char text[64] = {};
        GetWindowTextA(nameField(), text, sizeof text);
        return text;
    }

    // The editor's picture at a point, drawn through WM_PRINTCLIENT into a bitmap.
    COLORREF pixelAt(int x, int y) const
    {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // The bitmap is made compatible with the screen because a fresh memory DC holds a
        // monochrome one, and a bitmap based on that would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, kEditorWidth, kEditorHeight);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        // SendMessage returns after the drawing is done, so the pixel can be read at once. Drawing
        // into a bitmap also works while the window is hidden or covered.
        SendMessageA(editor(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        const COLORREF colour = GetPixel(dc, x, y);
        // The bitmap has to be taken out of the DC first, since GDI does not delete one that is
        // still selected.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return colour;
    }
    COLORREF keyColour(int note) const
    {
        const KeyBounds key = keyBounds(note);
        // Takes the middle of the key, five pixels above its bottom edge. Each call for a note
        // probes the same point, so colours taken before and after an event can be compared
        // directly.
        return pixelAt((key.left + key.right) / 2, key.bottom - 5);
    }

    DemoPlugin plugin;
    HWND parent = nullptr;
};

TEST_F(DemoEditor, RectIsTheSameBeforeAndAfterOpening)
{
    ERect* before = nullptr;
    EXPECT_EQ(plugin.dispatch(effEditGetRect, 0, 0, &before), 1);
    ASSERT_NE(before, nullptr);
    // An ERect lists top, left, bottom, right, so the height comes before the width.
    const ERect expected = {0, 0, kEditorHeight, kEditorWidth};
    EXPECT_EQ(std::memcmp(before, &expected, sizeof expected), 0)
        << before->top << " " << before->left << " " << before->bottom << " " << before->right;
    // The second query runs with the editor open and must give the same answer, so a host may size
    // its window before or after opening.
    plugin.dispatch(effEditOpen, 0, 0, parent);
    ERect* after = nullptr;
    EXPECT_EQ(plugin.dispatch(effEditGetRect, 0, 0, &after), 1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::memcmp(after, &expected, sizeof expected), 0);
}

TEST_F(DemoEditor, OpensAsAChildOfTheRectsSizeWithAnEditField)
{
    EXPECT_EQ(plugin.dispatch(effEditOpen, 0, 0, parent), 1);
    ASSERT_NE(editor(), nullptr);
    // GA_PARENT gives the real parent and not an owner, so a popup owned by the host window would
    // fail here.
    EXPECT_EQ(GetAncestor(editor(), GA_PARENT), parent);
    EXPECT_TRUE(GetWindowLongA(editor(), GWL_STYLE) & WS_CHILD);
    RECT client;
    // The client area is compared, so a border or caption on the editor window would show up as
    // missing pixels.
    GetClientRect(editor(), &client);
    EXPECT_EQ(client.right, kEditorWidth);
    EXPECT_EQ(client.bottom, kEditorHeight);
    EXPECT_NE(nameField(), nullptr) << "no child of class \"Edit\"";
}

TEST_F(DemoEditor, OpeningAgainReplacesTheEditorAndClosingRemovesIt)
{
    for (int i = 0; i < 3; ++i) plugin.dispatch(effEditOpen, 0, 0, parent);
    EXPECT_EQ(editorWindows().size(), 1u);
    plugin.dispatch(effEditClose, 0, 0, parent);
    EXPECT_TRUE(editorWindows().empty());
    plugin.dispatch(effEditClose);  // closed already, null ptr
    plugin.dispatch(effEditOpen, 0, 0, parent);
    plugin.dispatch(effEditClose);  // the host's shut-down passes null
    EXPECT_TRUE(editorWindows().empty());
}

TEST_F(DemoEditor, SurvivesItsParentBeingDestroyedFirst)
{
    plugin.dispatch(effEditOpen, 0, 0, parent);
    // Windows destroys child windows together with their parent, so the editor is gone before the
    // instrument hears of it. Close and idle then have to cope with a window that no longer
    // exists.
    DestroyWindow(parent);
    plugin.dispatch(effEditClose);
    plugin.dispatch(effEditIdle);
    EXPECT_EQ(plugin.dispatch(effEditOpen, 0, 0, nullptr), 0);
    // Not null, yet not a window either: the instrument must check the parent and return 0.
    EXPECT_EQ(plugin.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234)), 0);
}

TEST_F(DemoEditor, NameFieldFollowsTheCurrentProgram)
{
    plugin.dispatch(effEditOpen, 0, 0, parent);
    EXPECT_EQ(nameFieldText(), plugin.programName());
    for (VstIntPtr program : {6, 11}) {
        plugin.dispatch(effSetProgram, 0, program);
        const std::string name = plugin.programName();
        // Waits with messages pumped, because the field is allowed to catch up with the program a
        // little later. The name is fetched once before, so the condition compares against a fixed
        // text.
        EXPECT_TRUE(pumpUntil([&] { return nameFieldText() == name; }))
            << "expected \"" << name << "\", shows \"" << nameFieldText() << "\"";
    }
}

TEST_F(DemoEditor, TypingInTheNameFieldRenamesTheProgram)
{
    plugin.dispatch(effSetProgram, 0, 3);
    plugin.dispatch(effEditOpen, 0, 0, parent);
    // No messages are pumped before the next check, so the rename has to take place within this
    // call, through the notification the edit control sends to its parent.
    SetWindowTextA(nameField(), "Typed Name");
    EXPECT_EQ(plugin.programName(), "Typed Name");
    char indexed[64] = {};
    plugin.dispatch(effGetProgramNameIndexed, 3, 0, indexed);
    EXPECT_STREQ(indexed, "Typed Name");
}

TEST_F(DemoEditor, EnterInTheNameFieldGivesTheFocusBackToTheEditor)
{
    plugin.dispatch(effEditOpen, 0, 0, parent);
    SetFocus(nameField());
    ASSERT_EQ(GetFocus(), nameField());
    // Goes straight to the window procedure, bypassing the message loop; no WM_CHAR follows, so
    // the key-down message alone must move the focus.
    SendMessageA(nameField(), WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_EQ(GetFocus(), editor());
}

TEST_F(DemoEditor, HeldNotesLightUpOnTheKeyboard)
{
    plugin.dispatch(effEditOpen, 0, 0, parent);
    const int notes[] = {60, 61, 36, 96};
    std::vector<COLORREF> unlit;
    // The colours are taken before any note is sent, so the test needs no knowledge of the actual
    // palette.
    for (int note : notes) unlit.push_back(keyColour(note));
    for (int note : notes) plugin.send({noteOn(note)});
    plugin.render(kBlock);
    for (std::size_t i = 0; i < std::size(notes); ++i)
        EXPECT_TRUE(pumpUntil([&] { return keyColour(notes[i]) != unlit[i]; })) << "note " << notes[i] << " not lit";
    // Note 62 is a white key like 60, so the unlit colour of 60 serves as its reference.
    EXPECT_EQ(keyColour(62), unlit[0]) << "a note not played is lit";
    plugin.send({controller(123, 0)});
    plugin.render(kBlock);
    for (std::size_t i = 0; i < std::size(notes); ++i)
        EXPECT_TRUE(pumpUntil([&] { return keyColour(notes[i]) == unlit[i]; })) << "note " << notes[i] << " still lit";
}

TEST_F(DemoEditor, MouseOnAKeyPlaysItsNote)
{
    plugin.usePlainSound();
    plugin.dispatch(effEditOpen, 0, 0, parent);
    const KeyBounds key = keyBounds(69);
    // Mouse messages carry client coordinates, the same system in which the key bounds are used
    // for probing pixels.
    const LPARAM point = MAKELPARAM((key.left + key.right) / 2, key.bottom - 10);
    SendMessageA(editor(), WM_LBUTTONDOWN, MK_LBUTTON, point);
    const Stereo held = plugin.render(static_cast<int>(kSampleRate / 2));
    // 440 Hz is note 69, so this checks which key was hit and not merely that something sounds.
    // The first 4800 frames are skipped to leave the attack out.
    EXPECT_NEAR(measuredFrequency(held.left, 4800, kSampleRate), 440.0, 1.0) << "not note 69";
    SendMessageA(editor(), WM_LBUTTONUP, 0, point);
    const int releaseFrames = plugin.releaseFrames();
    const Stereo released = plugin.render(releaseFrames + kBlock);
    EXPECT_LT(lastNonZero(released.left), releaseFrames) << "the note did not end with the button";
}

// ---------------------------------------------------------------------------
// Preset files

constexpr VstInt32 kLoadBank = 30000, kSaveBank = 30001, kLoadProgram = 30002, kSaveProgram = 30003;

class DemoPresets : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Deletes whatever path names at the end; the bank tests reassign it, and their file is
        // cleaned up the same way. The instrument is still open at this point, so it must not keep
        // the file open.
        DeleteFileA(path.c_str());
        SetEnvironmentVariableA("LUMBRA_DEMO_PRESET_FILE", nullptr);
    }
    VstIntPtr command(VstInt32 id, const std::string& file)
    {
        // The file name reaches the instrument through the environment, which it shares with the
        // test because both run in one process. The command number itself goes in the index
        // argument.
        SetEnvironmentVariableA("LUMBRA_DEMO_PRESET_FILE", file.c_str());
        return plugin.dispatch(effVendorSpecific, id);
    }
    void rename(const char* name)
    {
        // Copied because the dispatcher needs a pointer to writable characters.
        std::string text = name;
        plugin.dispatch(effSetProgramName, 0, 0, text.data());
    }

    DemoPlugin plugin;
    std::string path = tempPath("preset.fxp");
};

TEST_F(DemoPresets, ProgramFileRoundTrips)
{
    plugin.dispatch(effSetProgram, 0, 2);
    rename("Round Trip");
    plugin.setParam("Cutoff", 0.123f);
    ASSERT_EQ(command(kSaveProgram, path), 1);

    const std::vector<unsigned char> file = readBytes(path);
    // The first 56 bytes are fixed and end with the name, which starts at byte 28. Each parameter
    // then adds four bytes.
    ASSERT_EQ(file.size(), 56u + 4u * plugin.effect->numParams);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "CcnK");
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "FxCk");
    // Assembled byte by byte, most significant first, so the check does not depend on the byte
    // order of the machine.
    const VstInt32 id = file[16] << 24 | file[17] << 16 | file[18] << 8 | file[19];
    EXPECT_EQ(id, plugin.effect->uniqueID) << "fxID is the plug-in's unique id, big-endian";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[28])), "Round Trip");

    // Both values are changed after saving; otherwise a load that did nothing would pass.
    rename("Changed");
    plugin.setParam("Cutoff", 0.9f);
    ASSERT_EQ(command(kLoadProgram, path), 1);
    EXPECT_EQ(plugin.programName(), "Round Trip");
    // Compared exactly: the file stores the bits of the float, so nothing may be lost on the way.
    EXPECT_EQ(plugin.param("Cutoff"), 0.123f);
}

TEST_F(DemoPresets, ProgramFileLoadsIntoTheCurrentProgram)
{
    plugin.dispatch(effSetProgram, 0, 2);
    rename("From Two");
    ASSERT_EQ(command(kSaveProgram, path), 1);
    plugin.dispatch(effSetProgram, 0, 9);
    ASSERT_EQ(command(kLoadProgram, path), 1);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 9);
    EXPECT_EQ(plugin.programName(), "From Two");
}

TEST_F(DemoPresets, BankFileRoundTripsEveryProgram)
{
    path = tempPath("bank.fxb");
    plugin.dispatch(effSetProgram, 0, 0);
    rename("First Saved");
    plugin.dispatch(effSetProgram, 0, 15);
    rename("Last Saved");
    plugin.setParam("Volume", 0.25f);
    ASSERT_EQ(command(kSaveBank, path), 1);
    // A bank has a header of 156 bytes followed by 16 complete program files, each with its own
    // 56-byte start and its parameters.
    EXPECT_EQ(readBytes(path).size(), 156u + 16u * (56u + 4u * plugin.effect->numParams));

    rename("Last Changed");
    plugin.setParam("Volume", 1.0f);
    plugin.dispatch(effSetProgram, 0, 0);
    rename("First Changed");
    // Neither of the renamed programs is current during the load, so the load has to reach the
    // whole bank, not just the selected program.
    plugin.dispatch(effSetProgram, 0, 7);
    ASSERT_EQ(command(kLoadBank, path), 1);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 7) << "loading a bank keeps the current program";
    char name[64] = {};
    plugin.dispatch(effGetProgramNameIndexed, 0, 0, name);
    EXPECT_STREQ(name, "First Saved");
    plugin.dispatch(effSetProgram, 0, 15);
    EXPECT_EQ(plugin.programName(), "Last Saved");
    EXPECT_EQ(plugin.param("Volume"), 0.25f);
}

TEST_F(DemoPresets, DamagedProgramFilesAreRefusedAndChangeNothing)
{
    plugin.dispatch(effSetProgram, 0, 4);
    rename("Good");
    ASSERT_EQ(command(kSaveProgram, path), 1);
    const std::vector<unsigned char> good = readBytes(path);
    // The current state now differs from the saved file, so a refused load that still applied part
    // of its data is visible in the name or the cutoff.
    rename("Before Load");
    plugin.setParam("Cutoff", 0.77f);

    const auto truncated = [&](std::size_t size) {
        return std::vector<unsigned char>(good.begin(), good.begin() + size);
    };
    const auto patched = [&](std::size_t offset, const std::vector<unsigned char>& values) {
        // Each case starts from a fresh copy of the good file, so it differs from it in one place
        // and the refusal can be put down to that.
        std::vector<unsigned char> bytes = good;
        for (std::size_t i = 0; i < values.size(); ++i) bytes.at(offset + i) = values[i];
        return bytes;
    };
    const std::size_t firstParam = 56;
    // Fields are big-endian, so offsets 7, 15, 19 and 27 hit the lowest byte of size, version, id
    // and parameter count. The parameter patches are whole floats: 7F C0 00 00 is a NaN, 40 00 00
    // 00 is 2.0 and BF 80 00 00 is -1.0.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", truncated(8)},
        {"one byte short of the header", truncated(55)},
        {"one byte short", truncated(good.size() - 1)},
        {"chunk magic", patched(0, {'X'})},
        {"size field", patched(7, {static_cast<unsigned char>(good[7] + 4)})},
        {"fx magic", patched(9, {'B'})},
        {"version", patched(15, {2})},
        {"other plug-in", patched(19, {static_cast<unsigned char>(good[19] ^ 1)})},
        {"parameter count", patched(27, {static_cast<unsigned char>(good[27] + 1)})},
        {"parameter NaN", patched(firstParam, {0x7F, 0xC0, 0x00, 0x00})},
        {"parameter 2.0", patched(firstParam, {0x40, 0x00, 0x00, 0x00})},
        {"parameter -1.0", patched(firstParam, {0xBF, 0x80, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        EXPECT_EQ(command(kLoadProgram, path), 0) << c.what;
        // Checking the name as well as the parameter catches a loader that copies the name before
        // it has validated the values behind it.
        EXPECT_EQ(plugin.programName(), "Before Load") << c.what;
        EXPECT_EQ(plugin.param("Cutoff"), 0.77f) << c.what;
    }
}

TEST_F(DemoPresets, DamagedBankFilesAreRefusedAndChangeNothing)
{
    path = tempPath("damaged.fxb");
    ASSERT_EQ(command(kSaveBank, path), 1);
    const std::vector<unsigned char> good = readBytes(path);
    const std::string programPath = tempPath("program_as_bank.fxp");
    ASSERT_EQ(command(kSaveProgram, programPath), 1);
    const std::vector<unsigned char> programFile = readBytes(programPath);
    // TearDown deletes just the file in path, so this second one is removed here once its bytes
    // are in memory.
    DeleteFileA(programPath.c_str());
    rename("Before Load");

    const auto truncated = [&](std::size_t size) {
        return std::vector<unsigned char>(good.begin(), good.begin() + size);
    };
    const auto patched = [&](std::size_t offset, unsigned char value) {
        std::vector<unsigned char> bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    // Byte 27 is the low byte of the program count: 0 and 17 lie on either side of what a bank of
    // 16 can take. Adding 1 to byte 6 raises the size by 256. Offset 156 + 8 is the fx magic of
    // the first program inside the bank, so nested programs have to be checked too.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", truncated(156)},
        {"one byte short", truncated(good.size() - 1)},
        {"fx magic", patched(11, 'X')},
        {"no programs", patched(27, 0)},
        {"more programs than the bank", patched(27, 17)},
        {"size field says more", patched(6, static_cast<unsigned char>(good[6] + 1))},
        {"a program inside is damaged", patched(156 + 8, 'X')},
        {"a program file", programFile},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        EXPECT_EQ(command(kLoadBank, path), 0) << c.what;
        EXPECT_EQ(plugin.programName(), "Before Load") << c.what;
    }
}

TEST_F(DemoPresets, MissingFilesAndUnwritablePlacesReturn0)
{
    EXPECT_EQ(command(kLoadProgram, tempPath("does_not_exist.fxp")), 0);
    EXPECT_EQ(command(kLoadBank, tempPath("does_not_exist.fxb")), 0);
    EXPECT_EQ(command(kSaveProgram, tempPath("no_such_folder\\x.fxp")), 0);
    EXPECT_EQ(command(kSaveBank, tempPath("no_such_folder\\x.fxb")), 0);
    // The numbers directly below and above the four commands, 30000 to 30003, must be refused
    // although the variable still names a file.
    EXPECT_EQ(plugin.dispatch(effVendorSpecific, 29999), 0);
    EXPECT_EQ(plugin.dispatch(effVendorSpecific, 30004), 0);
}

// ---------------------------------------------------------------------------
// Test log

class DemoLog : public ::testing::Test {
protected:
    // A log left over from an interrupted run would otherwise be read as part of this one. There
    // is no DemoPlugin member here, because each test has to set the variable before its
    // instrument is created.
    void SetUp() override { DeleteFileA(path.c_str()); }
    void TearDown() override { DeleteFileA(path.c_str()); }
    std::string path = tempPath("calls.log");
};

TEST_F(DemoLog, WritesOneLinePerCallInOrder)
{
    std::vector<std::string> expected;
    {
        ScopedVariable log("LUMBRA_DEMO_LOG", path);
        DemoPlugin plugin(kSampleRate, false);
        ASSERT_NE(plugin.effect, nullptr);
        plugin.dispatch(effOpen);
        plugin.dispatch(effMainsChanged, 0, 1);
        // The fraction is there to show that the float argument is logged without being rounded to
        // a whole number.
        plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 22050.5f);
        plugin.dispatch(effSetBlockSize, 0, 4096);
        ERect* rect = nullptr;
        plugin.dispatch(effEditGetRect, 0, 0, &rect);
        char name[64];
        plugin.dispatch(effGetProgramNameIndexed, 3, 0, name);
        // Logged as -5, the value sent, although the program it selects is clamped.
        plugin.dispatch(effSetProgram, 0, -5);
        Stereo out;
        plugin.renderBlock(out, 64);
        std::thread driver([&] {
            plugin.send({noteOn(60)});
            plugin.renderBlock(out, 128);
        });
        driver.join();
        // Dispatcher lines hold opcode, index, value, 1 or 0 for a pointer, the float and the
        // thread; host lines hold opcode, index, value and the answer. The host calls 6 and 16
        // stand after dispatcher 12 because the instrument makes them while it handles
        // effMainsChanged.
        expected = {
            "host 1 0 0 2400",
            "dispatcher 0 0 0 0 0 main",
            "dispatcher 12 0 1 0 0 main",
            "host 6 0 1 0",
            "host 16 0 0 44100",
            "dispatcher 10 0 0 0 22050.5 main",
            "dispatcher 11 0 4096 0 0 main",
            "dispatcher 13 0 0 1 0 main",
            "dispatcher 29 3 0 1 0 main",
            "dispatcher 2 0 -5 0 0 main",
            "process 64 main",
            "dispatcher 25 0 0 1 0 other",
            "process 128 other",
        };
        // The lines reach the file while the instrument is still open.
        EXPECT_TRUE(pumpUntil([&] { return readLogLines(path).size() >= expected.size(); }))
            << readLogLines(path).size() << " lines written";
    }
    // The instance closed at the end of the block above, so effClose is the last line. Comparing
    // whole lists also rules out extra lines.
    expected.push_back("dispatcher 1 0 0 0 0 main");
    EXPECT_EQ(readLogLines(path), expected);
}

TEST_F(DemoLog, KeepsEveryLineOfTwoBusyThreadsInTheirOrder)
{
    const int calls = 3000;
    {
        ScopedVariable log("LUMBRA_DEMO_LOG", path);
        DemoPlugin plugin;
        std::thread driver([&] {
            Stereo out;
            for (int i = 1; i <= calls; ++i) {
                // Cleared each round because renderBlock appends; otherwise the buffers would grow
                // over all 3000 calls.
                out.left.clear();
                out.right.clear();
                // The block size doubles as a sequence number, running 2, 3 and so on to 64, then
                // 1, and repeating, so a lost or swapped line breaks the pattern.
                plugin.renderBlock(out, i % 64 + 1);
            }
        });
        // Most of these numbers lie beyond the bank, but the log keeps the value as sent, so it
        // counts the calls from 0 to 2999.
        for (int i = 0; i < calls; ++i) plugin.dispatch(effSetProgram, 0, i);
        driver.join();
    }
    int nextProgram = 0, nextBlock = 1, otherLines = 0;
    for (const std::string& line : readLogLines(path)) {
        int number = 0;
        char thread[8] = {};
        // A result of 2 means that both the number and the thread name were read. The width of 7
        // leaves room for the terminating zero in the array of 8.
        if (std::sscanf(line.c_str(), "dispatcher 2 0 %d 0 0 %7s", &number, thread) == 2) {
            EXPECT_EQ(number, nextProgram++) << line;
            EXPECT_STREQ(thread, "main");
        } else if (std::sscanf(line.c_str(), "process %d %7s", &number, thread) == 2) {
            EXPECT_EQ(number, nextBlock++ % 64 + 1) << line;
            EXPECT_STREQ(thread, "other");
        } else {
            ++otherLines;
            EXPECT_TRUE(line.rfind("dispatcher ", 0) == 0 || line.rfind("host ", 0) == 0) << "garbled: " << line;
        }
    }
    EXPECT_EQ(nextProgram, calls);
    EXPECT_EQ(nextBlock, calls + 1);
    // The eight are the version question from main, effOpen, effMainsChanged with its two host
    // calls, sample rate, block size and effClose.
    EXPECT_EQ(otherLines, 8) << "entry, open sequence and close";
}

bool anyLineStarts(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

TEST_F(DemoLog, InDetailLogsEachMidiEventAndProcessingCallsOfTwoThreadsThatOverlap)
{
    ScopedVariable log("LUMBRA_DEMO_LOG", path);
    ScopedVariable detail("LUMBRA_DEMO_LOG_DETAIL", "1");
    DemoPlugin plugin;
    plugin.send({noteOn(60, 100, 7), noteOn(64, 90)});
    std::thread driver([&] { plugin.send({noteOn(67, 80, 3)}); });
    driver.join();
    // Waits for the event sent last. The log keeps the order of calls, so the two earlier notes
    // are in the file by then.
    EXPECT_TRUE(pumpUntil([&] { return anyLineStarts(readLogLines(path), "midi 144 67"); }));
    std::vector<std::string> lines = readLogLines(path);
    // Status 144 is 0x90, a note-on; then come note, velocity, delta frame and thread.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "midi 144 60 100 7 main"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "midi 144 64 90 0 main"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "midi 144 67 80 3 other"), lines.end());
    // The driver thread was joined before anything else was called, so no two calls were inside
    // the instrument at once.
    EXPECT_FALSE(anyLineStarts(lines, "overlap")) << "one thread after the other";

    // Events sent from this thread while another renders, as a host that races them would.
    std::atomic<bool> rendering{true};
    std::thread renderer([&] {
        Stereo out;
        while (rendering.load()) {
            out.left.clear();
            out.right.clear();
            // A long block keeps the renderer inside the instrument for most of its time, which
            // makes a collision with the sends below likely.
            plugin.renderBlock(out, 4096);
        }
    });
    // The result is kept and checked after the join. Leaving the test with the thread still
    // joinable would end the whole process.
    const bool overlapSeen = pumpUntil([&] {
        for (int i = 0; i < 100; ++i) plugin.send({noteOn(72)});
        return anyLineStarts(readLogLines(path), "overlap ");
    });
    rendering.store(false);
    renderer.join();
    EXPECT_TRUE(overlapSeen) << "no overlap logged for calls that raced for 2 s";
}

TEST_F(DemoLog, NoFileWithoutTheVariable)
{
    {
        DemoPlugin plugin;
        plugin.render(kBlock);
    }
    // The instrument has been closed by now, so a log written as late as the close would be found
    // too.
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------------------
// Bad input

TEST(DemoInstrumentBadInput, NullPointersAreRefused)
{
    DemoPlugin plugin;
    const VstInt32 opcodes[] = {effSetProgramName,        effGetProgramName, effGetParamLabel,
                                effGetParamDisplay,       effGetParamName,   effEditGetRect,
                                effGetProgramNameIndexed, effGetEffectName,  effGetVendorString,
                                effGetProductString,      effCanDo};
    // Index 0 is valid for every opcode here that takes one, so the null pointer is the sole
    // reason for the refusal.
    for (VstInt32 opcode : opcodes) EXPECT_EQ(plugin.dispatch(opcode, 0, 0, nullptr), 0) << "opcode " << opcode;
    plugin.dispatch(effProcessEvents, 0, 0, nullptr);
    EXPECT_EQ(lastNonZero(plugin.render(kBlock).left), -1) << "no events, yet sound";
    // Calls through the function pointer directly, since the dispatch helper passes the real
    // effect.
    EXPECT_EQ(plugin.effect->dispatcher(nullptr, effGetProgram, 0, 0, nullptr, 0.0f), 0);
}

TEST(DemoInstrumentBadInput, ParameterIndicesOutsideTheRangeAreRefused)
{
    DemoPlugin plugin;
    for (VstInt32 index : {-1, plugin.effect->numParams, 1000}) {
        char text[64] = "untouched";
        EXPECT_EQ(plugin.dispatch(effGetParamName, index, 0, text), 0);
        EXPECT_STREQ(text, "untouched");
        // setParameter returns nothing, so the requirement is that the call comes back; reading
        // the same index then gives 0 and not the 0.5 just sent.
        plugin.effect->setParameter(plugin.effect, index, 0.5f);
        EXPECT_EQ(plugin.effect->getParameter(plugin.effect, index), 0.0f);
    }
}

TEST(DemoInstrumentBadInput, StrangeEventsAreSkipped)
{
    DemoPlugin plugin;
    VstMidiEvent note = {};
    note.type = kVstMidiType;
    // The one valid note starts at frame 50, so sound from any of the others, which sit at frame
    // 0, would come before it.
    note.deltaFrames = 50;
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    VstEvent sysex = {};
    sysex.type = 6;
    VstEvent unknown = {};
    unknown.type = 99;
    unknown.byteSize = -1;
    // Read as a note, any of these would sound from frame 0.
    VstMidiEvent clock = note;
    clock.deltaFrames = 0;
    clock.midiData[0] = static_cast<char>(0xF8);
    VstMidiEvent runningStatus = clock;
    // The top bit is clear, so this is a data byte where a status byte belongs. The two bytes
    // after it are still those of a playable note.
    runningStatus.midiData[0] = 0x40;
    VstMidiEvent keyPressure = clock;
    keyPressure.midiData[0] = static_cast<char>(0xA0);
    VstMidiEvent early = clock;
    early.midiData[0] = static_cast<char>(0x90);
    EventBlock block = {};
    // The pointer in the block leads to a perfectly good note-on at frame 0. If the negative count
    // were taken for a large one, that note would be heard.
    block.numEvents = -3;
    block.events[0] = reinterpret_cast<VstEvent*>(&early);
    plugin.dispatch(effProcessEvents, 0, 0, &block);
    block.numEvents = 7;
    block.events[0] = &sysex;
    block.events[1] = nullptr;
    block.events[2] = &unknown;
    block.events[3] = reinterpret_cast<VstEvent*>(&clock);
    block.events[4] = reinterpret_cast<VstEvent*>(&runningStatus);
    block.events[5] = reinterpret_cast<VstEvent*>(&keyPressure);
    block.events[6] = reinterpret_cast<VstEvent*>(&note);
    plugin.dispatch(effProcessEvents, 0, 0, &block);
    // An onset at 50 shows both that the six odd entries made no sound and that none of them, the
    // null pointer included, stopped the list from being read to its end.
    EXPECT_EQ(firstNonZero(plugin.render(kBlock).left), 50);
}

TEST(DemoInstrumentBadInput, HugeBlocksAreClampedAndEmptyOnesTouchNothing)
{
    DemoPlugin plugin;
    plugin.send({noteOn(60)});
    const float sentinel = -123.0f;
    // 16384 frames is the most one call writes: a request for 16385 leaves the last frame
    // untouched. Zero and negative counts write nothing.
    const struct {
        VstInt32 frames;
        int written;
    } cases[] = {{100000, 16384}, {16385, 16384}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) {
        // As long as the largest request, so an instrument that ignored the limit would fail the
        // check instead of writing outside the buffers.
        std::vector<float> left(100000, sentinel), right(100000, sentinel);
        float* outputs[2] = {left.data(), right.data()};
        plugin.effect->processReplacing(plugin.effect, nullptr, outputs, c.frames);
        const auto touched = [&](const std::vector<float>& channel) {
            // The first sentinel left marks the end of what was written; with no sentinel left the
            // result is the full length of 100000.
            return static_cast<int>(std::find(channel.begin(), channel.end(), sentinel) - channel.begin());
        };
        EXPECT_EQ(touched(left), c.written) << c.frames << " frames";
        EXPECT_EQ(touched(right), c.written) << c.frames << " frames";
    }
}

TEST(DemoInstrumentBadInput, MissingOutputBuffersAreTolerated)
{
    DemoPlugin plugin;
    plugin.send({noteOn(60)});
    plugin.effect->processReplacing(plugin.effect, nullptr, nullptr, kBlock);
    std::vector<float> left(kBlock);
    // A null right channel must not keep the left one from being filled. The note was sent before
    // the call without any buffers and has to be sounding still.
    float* onlyLeft[2] = {left.data(), nullptr};
    plugin.effect->processReplacing(plugin.effect, nullptr, onlyLeft, kBlock);
    EXPECT_NE(lastNonZero(left), -1);
}

TEST(DemoInstrumentBadInput, ImpossibleSampleRatesAreIgnored)
{
    DemoPlugin plugin;
    plugin.usePlainSound();
    // Each of these has to leave the earlier 48000 in force, which the pitch below confirms. The
    // 10 Hz case shows that being positive and finite is not enough.
    for (float rate : {0.0f, -48000.0f, NAN, INFINITY, 10.0f}) plugin.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    plugin.send({noteOn(69)});
    const Stereo out = plugin.render(24000);
    EXPECT_NEAR(measuredFrequency(out.left, 4800, kSampleRate), 440.0, 1.0);
}

// ---------------------------------------------------------------------------
// The broken fixture libraries of the host's loading tests

TEST(FixturePlugins, EachIsBrokenInItsOwnWay)
{
    {
        DemoLibrary library("fixture_no_main.dll");
        ASSERT_NE(library.module(), nullptr);
        EXPECT_EQ(library.entry("main"), nullptr);
        EXPECT_EQ(library.entry("VSTPluginMain"), nullptr);
    }
    {
        DemoLibrary library("fixture_null_effect.dll");
        ASSERT_NE(library.entry("main"), nullptr);
        g_hostCalls.clear();
        // The entry point is called directly instead of through DemoPlugin, so that just main
        // runs. The list was cleared before, and a single version question is allowed.
        EXPECT_EQ(library.entry("main")(testHostCallback), nullptr);
        ASSERT_EQ(g_hostCalls.size(), 1u);
        EXPECT_EQ(g_hostCalls[0].opcode, audioMasterVersion);
    }
    {
        DemoLibrary library("fixture_wrong_magic.dll");
        ASSERT_NE(library.entry("main"), nullptr);
        // The effect may live inside the library, so it is used within this block, before the
        // library object is destroyed.
        const AEffect* effect = library.entry("main")(testHostCallback);
        ASSERT_NE(effect, nullptr);
        EXPECT_NE(effect->magic, kEffectMagic);
        // Compared with null and not called, since calling it would end the test process.
        EXPECT_NE(effect->dispatcher, nullptr)
            << "its dispatcher ends the process with " << kFixtureTouchedExitCode << ", it is not null";
    }
}

}  // namespace
