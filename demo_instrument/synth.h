// The demo instrument's voices: two oscillators, a resonant low-pass filter and
// one envelope per voice. Everything here runs on the processing thread and
// neither allocates nor locks.
#pragma once

#include <cstdint>

#include "demo_instrument/programs.h"

constexpr int kVoiceCount = 16;
constexpr int kMaxBlockFrames = 16384;

// One MIDI short message with its frame offset inside the block it is applied in.
struct MidiMessage {
    std::int32_t deltaFrames;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

enum class EnvelopeStage : std::uint8_t { off, attack, decay, release };

struct Voice {
    EnvelopeStage stage = EnvelopeStage::off;
    bool keyDown = false;    // note on received, note off not yet
    bool sustained = false;  // note off arrived while the sustain pedal was down
    std::uint8_t note = 0;
    float velocity = 0.0f;  // 0..1
    std::uint32_t startOrder = 0;
    float level = 0.0f;   // envelope
    float phase[2] = {};  // oscillators, 0..1
    float filterState[2] = {};
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    // Updated on the modulation grid, and at the frame a note starts.
    bool modulationDue = false;
    float step[2] = {};    // oscillator phase steps
    float filter[3] = {};  // filter coefficients
    float gain = 0.0f;
};

struct SynthState {
    Voice voices[kVoiceCount];
    float bendSemitones = 0.0f;
    float modWheel = 0.0f;    // controller 1: vibrato depth, 0..1
    float brightness = 0.0f;  // controller 2: opens the filter, 0..1
    float pressure = 0.0f;    // channel pressure: opens the filter, adds vibrato, 0..1
    bool sustainPedal = false;
    float lfoPhase = 0.0f;
    float pitchShift = 0.0f;  // bend and vibrato in semitones, updated on the modulation grid
    std::uint32_t frameClock = 0;
    std::uint32_t noteCounter = 0;
};

// The parameter values of the current program, read once per block.
struct SoundParams {
    float values[kParamCount];
};

constexpr std::uint8_t kProgramChangeStatus = 0xC0;

void resetSynth(SynthState& synth);
// Notes, controllers, pressure and pitch bend; program change is left to the caller.
void applyMidi(SynthState& synth, const MidiMessage& message);
// Adds `frames` frames of every sounding voice into left and right.
void renderVoices(SynthState& synth, const SoundParams& params, float sampleRate, float* left, float* right,
                  int frames);
// Bit n of word n / 32 is set while note n is held down.
void heldNoteMask(const SynthState& synth, std::uint32_t mask[4]);
