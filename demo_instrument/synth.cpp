#include "demo_instrument/synth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;
// Modulation (vibrato, pitch bend, cutoff) is updated on a fixed grid of this
// many frames. The grid does not move with the events that split a block, so
// every voice renders the same whatever else plays.
constexpr std::uint32_t kChunkFrames = 32;
constexpr float kVibratoHz = 5.5f;
constexpr float kBendRangeSemitones = 2.0f;
// -80 dB: below it a falling envelope ends its voice.
constexpr float kSilentLevel = 1.0e-4f;
// Both oscillators start a quarter period in, where saw and square are both
// well away from zero, so a note's very first frame is already audible and
// its onset can be found sample-accurately. Capping the phase step below a
// quarter keeps that start clear of the band-limiting corrections.
constexpr float kStartPhase = 0.25f;
constexpr float kMaxPhaseStep = 0.24f;

// Values derived once per render call from the program and the sample rate.
struct VoiceSettings {
    float attackStep;
    float decayFactor;
    float releaseFactor;
    float sustain;
    float squareMix;
    float detuneRatio;
    float cutoffHz;
    float damping;  // 2 / Q of the filter
    float envOctaves;
    float gain;
    float sampleRate;
};

float fallFactor(float seconds, float sampleRate) { return std::exp(std::log(kSilentLevel) / (seconds * sampleRate)); }

VoiceSettings voiceSettings(const SoundParams& params, float sampleRate)
{
    const float* p = params.values;
    const float volume = p[kParamVolume];
    return VoiceSettings{
        1.0f / (attackSeconds(p[kParamAttack]) * sampleRate),
        fallFactor(fallSeconds(p[kParamDecay]), sampleRate),
        fallFactor(fallSeconds(p[kParamRelease]), sampleRate),
        p[kParamSustain],
        p[kParamWave],
        std::exp2(detuneCents(p[kParamDetune]) / 1200.0f),
        cutoffHz(p[kParamCutoff]),
        2.0f - 1.9f * p[kParamResonance],
        envelopeOctaves(p[kParamEnvAmount]),
        0.35f * volume * volume,
        sampleRate,
    };
}

// Band-limiting residual for a downward step of 2 at phase 0.
float polyBlep(float t, float dt)
{
    if (t < dt) {
        const float x = t / dt;
        return x + x - x * x - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float x = (t - 1.0f) / dt;
        return x * x + x + x + 1.0f;
    }
    return 0.0f;
}

// Saw falling at phase 0, blended into a square that is -1 on the first half
// period, so that both have the same sign where a voice starts.
float oscillator(float t, float dt, float squareMix)
{
    const float edge = polyBlep(t, dt);
    const float saw = 2.0f * t - 1.0f - edge;
    const float halfway = t < 0.5f ? t + 0.5f : t - 0.5f;
    const float square = (t < 0.5f ? -1.0f : 1.0f) - edge + polyBlep(halfway, dt);
    return saw + squareMix * (square - saw);
}

float advancePhase(float phase, float step)
{
    phase += step;
    return phase >= 1.0f ? phase - 1.0f : phase;
}

// One envelope step; false once the voice has faded out.
bool advanceEnvelope(Voice& voice, const VoiceSettings& settings)
{
    switch (voice.stage) {
    case EnvelopeStage::attack:
        voice.level += settings.attackStep;
        if (voice.level >= 1.0f) {
            voice.level = 1.0f;
            voice.stage = EnvelopeStage::decay;
        }
        return true;
    case EnvelopeStage::decay:
        voice.level = settings.sustain + (voice.level - settings.sustain) * settings.decayFactor;
        return settings.sustain >= kSilentLevel || voice.level >= kSilentLevel;
    case EnvelopeStage::release:
        voice.level *= settings.releaseFactor;
        return voice.level >= kSilentLevel;
    case EnvelopeStage::off:
        break;
    }
    return false;
}

void silenceVoice(Voice& voice)
{
    voice.stage = EnvelopeStage::off;
    voice.keyDown = false;
    voice.sustained = false;
    voice.level = 0.0f;
}

// Pitch, filter and gain of a voice for the frames up to the next grid point.
void updateModulation(Voice& voice, const VoiceSettings& settings, const SynthState& synth)
{
    const float sampleRate = settings.sampleRate;
    const float frequency = 440.0f * std::exp2((voice.note - 69 + synth.pitchShift) / 12.0f);
    voice.step[0] = std::min(frequency / sampleRate, kMaxPhaseStep);
    voice.step[1] = std::min(voice.step[0] * settings.detuneRatio, kMaxPhaseStep);

    const float octaves = (voice.note - 60) / 24.0f + settings.envOctaves * voice.level + 3.0f * synth.brightness +
                          2.0f * synth.pressure + voice.velocity;
    const float cutoff = std::min(settings.cutoffHz * std::exp2(octaves), 0.45f * sampleRate);
    // Trapezoidal state-variable filter, low-pass output.
    const float g = std::tan(kPi * cutoff / sampleRate);
    voice.filter[0] = 1.0f / (1.0f + g * (g + settings.damping));
    voice.filter[1] = g * voice.filter[0];
    voice.filter[2] = g * voice.filter[1];
    voice.gain = settings.gain * (0.25f + 0.75f * voice.velocity * voice.velocity);
    voice.modulationDue = false;
}

void renderVoice(Voice& voice, const VoiceSettings& settings, float* left, float* right, int frames)
{
    const float a1 = voice.filter[0], a2 = voice.filter[1], a3 = voice.filter[2];
    float s1 = voice.filterState[0];
    float s2 = voice.filterState[1];
    for (int i = 0; i < frames; ++i) {
        if (!advanceEnvelope(voice, settings)) {
            silenceVoice(voice);
            return;
        }
        const float x = 0.5f * (oscillator(voice.phase[0], voice.step[0], settings.squareMix) +
                                oscillator(voice.phase[1], voice.step[1], settings.squareMix));
        voice.phase[0] = advancePhase(voice.phase[0], voice.step[0]);
        voice.phase[1] = advancePhase(voice.phase[1], voice.step[1]);
        const float v3 = x - s2;
        const float v1 = a1 * s1 + a2 * v3;
        const float v2 = s2 + a2 * s1 + a3 * v3;
        s1 = 2.0f * v1 - s1;
        s2 = 2.0f * v2 - s2;
        const float sample = v2 * voice.level * voice.gain;
        left[i] += sample * voice.gainLeft;
        right[i] += sample * voice.gainRight;
    }
    voice.filterState[0] = s1;
    voice.filterState[1] = s2;
}

void releaseVoice(Voice& voice)
{
    voice.keyDown = false;
    voice.sustained = false;
    if (voice.stage != EnvelopeStage::off)
        voice.stage = EnvelopeStage::release;
}

// The voice for a new note: the one already playing that note, a free one,
// else the quietest released one, else the oldest.
Voice& voiceForNote(SynthState& synth, int note)
{
    Voice* quietestReleased = nullptr;
    Voice* oldest = &synth.voices[0];
    Voice* free = nullptr;
    for (Voice& voice : synth.voices) {
        if (voice.stage == EnvelopeStage::off) {
            if (free == nullptr)
                free = &voice;
            continue;
        }
        if (voice.note == note)
            return voice;
        if (!voice.keyDown && !voice.sustained &&
            (quietestReleased == nullptr || voice.level < quietestReleased->level))
            quietestReleased = &voice;
        if (voice.startOrder < oldest->startOrder)
            oldest = &voice;
    }
    if (free != nullptr)
        return *free;
    return quietestReleased != nullptr ? *quietestReleased : *oldest;
}

void noteOn(SynthState& synth, int note, int velocity)
{
    Voice& voice = voiceForNote(synth, note);
    if (voice.stage == EnvelopeStage::off) {
        voice.level = 0.0f;
        voice.phase[0] = voice.phase[1] = kStartPhase;
        voice.filterState[0] = voice.filterState[1] = 0.0f;
    }
    // A reused voice ramps up from its present level, so it does not click.
    voice.stage = EnvelopeStage::attack;
    voice.keyDown = true;
    voice.sustained = false;
    voice.note = static_cast<std::uint8_t>(note);
    voice.velocity = velocity / 127.0f;
    voice.startOrder = ++synth.noteCounter;
    voice.modulationDue = true;
    const float pan = std::clamp((note - 66) / 60.0f, -0.5f, 0.5f);
    const float angle = 0.25f * kPi * (1.0f + pan);
    voice.gainLeft = std::cos(angle);
    voice.gainRight = std::sin(angle);
}

void noteOff(SynthState& synth, int note)
{
    for (Voice& voice : synth.voices) {
        if (voice.note != note || !voice.keyDown)
            continue;
        if (synth.sustainPedal) {
            voice.keyDown = false;
            voice.sustained = true;
        } else {
            releaseVoice(voice);
        }
    }
}

void setSustainPedal(SynthState& synth, bool down)
{
    synth.sustainPedal = down;
    if (down)
        return;
    for (Voice& voice : synth.voices)
        if (voice.sustained)
            releaseVoice(voice);
}

void releaseAllNotes(SynthState& synth)
{
    for (Voice& voice : synth.voices) releaseVoice(voice);
}

void resetControllers(SynthState& synth)
{
    synth.bendSemitones = 0.0f;
    synth.modWheel = 0.0f;
    synth.brightness = 0.0f;
    synth.pressure = 0.0f;
    setSustainPedal(synth, false);
}

void applyController(SynthState& synth, int controller, int value)
{
    switch (controller) {
    case 1:
        synth.modWheel = value / 127.0f;
        break;
    case 2:
        synth.brightness = value / 127.0f;
        break;
    case 64:
        setSustainPedal(synth, value >= 64);
        break;
    case 120:  // all sound off
        for (Voice& voice : synth.voices) silenceVoice(voice);
        break;
    case 121:
        resetControllers(synth);
        break;
    default:
        // 123 all notes off; 124..127 change the mode and imply it.
        if (controller >= 123)
            releaseAllNotes(synth);
    }
}

}  // namespace

void resetSynth(SynthState& synth) { synth = SynthState{}; }

void applyMidi(SynthState& synth, const MidiMessage& message)
{
    const int data1 = message.data1 & 0x7F;
    const int data2 = message.data2 & 0x7F;
    switch (message.status & 0xF0) {
    case 0x90:
        if (data2 > 0) {
            noteOn(synth, data1, data2);
            break;
        }
        noteOff(synth, data1);  // note on with velocity 0
        break;
    case 0x80:
        noteOff(synth, data1);
        break;
    case 0xB0:
        applyController(synth, data1, data2);
        break;
    case 0xD0:
        synth.pressure = data1 / 127.0f;
        break;
    case 0xE0:
        synth.bendSemitones = ((data2 << 7 | data1) - 8192) / 8192.0f * kBendRangeSemitones;
        break;
    default:
        break;  // program change is the caller's; key pressure and system messages are ignored
    }
}

void renderVoices(SynthState& synth, const SoundParams& params, float sampleRate, float* left, float* right, int frames)
{
    const VoiceSettings settings = voiceSettings(params, sampleRate);
    for (int start = 0; start < frames;) {
        const bool gridPoint = synth.frameClock % kChunkFrames == 0;
        if (gridPoint) {
            const float vibrato =
                std::sin(2.0f * kPi * synth.lfoPhase) * (0.5f * synth.modWheel + 0.15f * synth.pressure);
            synth.pitchShift = synth.bendSemitones + vibrato;
            synth.lfoPhase += kVibratoHz * kChunkFrames / sampleRate;
            synth.lfoPhase -= std::floor(synth.lfoPhase);
        }
        const int count = std::min<int>(kChunkFrames - synth.frameClock % kChunkFrames, frames - start);
        for (Voice& voice : synth.voices) {
            if (voice.stage == EnvelopeStage::off)
                continue;
            if (gridPoint || voice.modulationDue)
                updateModulation(voice, settings, synth);
            renderVoice(voice, settings, left + start, right + start, count);
        }
        synth.frameClock += count;
        start += count;
    }
}

void heldNoteMask(const SynthState& synth, std::uint32_t mask[4])
{
    mask[0] = mask[1] = mask[2] = mask[3] = 0;
    for (const Voice& voice : synth.voices)
        if (voice.keyDown && voice.stage != EnvelopeStage::off)
            mask[voice.note / 32] |= 1u << (voice.note % 32);
}
