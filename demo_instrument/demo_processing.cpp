#include "demo_instrument/demo_processing.h"

#include <algorithm>

#include "demo_instrument/call_log.h"

namespace {

constexpr MidiMessage kAllNotesOff = {0, 0xB0, 123, 0};

// Takes everything queued since the last block into instance.blockMidi, in
// frame order; messages of equal frame keep their queue order. False in `lost`
// unless a queue had to drop a message.
int collectBlockMidi(DemoInstance& instance, bool& lost)
{
    int count = 0;
    for (MidiQueue* queue : {&instance.mainThreadMidi, &instance.otherThreadMidi}) {
        lost |= queue->overflowed.exchange(false, std::memory_order_relaxed);
        MidiMessage message;
        while (popMidi(*queue, message)) {
            // Insertion sort: the host's messages already come in frame order.
            int at = count++;
            for (; at > 0 && instance.blockMidi[at - 1].deltaFrames > message.deltaFrames; --at)
                instance.blockMidi[at] = instance.blockMidi[at - 1];
            instance.blockMidi[at] = message;
        }
    }
    return count;
}

SoundParams currentSoundParams(const ProgramBank& bank)
{
    const Program& program = bank.programs[bank.current.load(std::memory_order_relaxed)];
    SoundParams params;
    for (int i = 0; i < kParamCount; ++i) params.values[i] = program.params[i].load(std::memory_order_relaxed);
    return params;
}

void applyBlockMidi(DemoInstance& instance, const MidiMessage& message, SoundParams& params)
{
    if ((message.status & 0xF0) != kProgramChangeStatus) {
        applyMidi(instance.synth, message);
        return;
    }
    instance.bank.current.store(clampProgramIndex(message.data1 & 0x7F), std::memory_order_relaxed);
    params = currentSoundParams(instance.bank);
}

void publishHeldNotes(DemoInstance& instance)
{
    std::uint32_t mask[4];
    heldNoteMask(instance.synth, mask);
    for (int i = 0; i < 4; ++i) instance.heldNotes[i].store(mask[i], std::memory_order_relaxed);
}

}  // namespace

void queueMidi(DemoInstance& instance, const MidiMessage& message)
{
    pushMidi(onMainThread(instance) ? instance.mainThreadMidi : instance.otherThreadMidi, message);
}

void queueMidiEvents(DemoInstance& instance, const VstEvents* events)
{
    if (events == nullptr)
        return;
    // A block holds at most as many messages as one queue does.
    const VstInt32 count = std::min<VstInt32>(events->numEvents, kMidiQueueCapacity);
    VstEvent* const* list = events->events;
    for (VstInt32 i = 0; i < count; ++i) {
        const VstEvent* event = list[i];
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        logMidiEvent(*midi, onMainThread(instance));
        queueMidi(instance,
                  {midi->deltaFrames, static_cast<std::uint8_t>(midi->midiData[0]),
                   static_cast<std::uint8_t>(midi->midiData[1]), static_cast<std::uint8_t>(midi->midiData[2])});
    }
}

void processBlock(DemoInstance& instance, float* left, float* right, int frames, bool replace)
{
    if (instance.resetRequested.exchange(false, std::memory_order_acquire))
        resetSynth(instance.synth);
    bool lost = false;
    const int count = collectBlockMidi(instance, lost);
    SoundParams params = currentSoundParams(instance.bank);
    const float sampleRate = instance.sampleRate.load(std::memory_order_relaxed);
    if (replace) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }

    // Render up to each message's frame, apply it, go on: a note starts exactly
    // at its deltaFrames. Frames outside the block are held to its last frame.
    const int lastFrame = std::max(frames - 1, 0);
    int next = 0;
    for (int position = 0;;) {
        for (; next < count && std::clamp(instance.blockMidi[next].deltaFrames, 0, lastFrame) <= position; ++next)
            applyBlockMidi(instance, instance.blockMidi[next], params);
        if (position >= frames)
            break;
        const int end = next < count ? std::clamp(instance.blockMidi[next].deltaFrames, 0, lastFrame) : frames;
        renderVoices(instance.synth, params, sampleRate, left + position, right + position, end - position);
        position = end;
    }
    // A dropped message may have been a note off: end every note rather than leave one hanging.
    if (lost)
        applyMidi(instance.synth, kAllNotesOff);
    publishHeldNotes(instance);
}
