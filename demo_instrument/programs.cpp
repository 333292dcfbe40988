/*
 * Holds the built-in programs, moves programs between plain values and the atomics of the running
 * bank, and turns normalized 0..1 parameters into physical units and text. The display text goes
 * through the same curve functions that the synth uses, so the shown number and the sound follow
 * one formula. Both tables are indexed by position and must keep the order of ParamId.
 */
#include "demo_instrument/programs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

//                                       wave  detune cutoff reso  envamt attack decay sustain release volume
const ProgramData kFactoryPrograms[kProgramCount] = {
    {"Velvet Pad", {0.00f, 0.50f, 0.45f, 0.20f, 0.20f, 0.55f, 0.50f, 0.80f, 0.55f, 0.70f}},
    {"Soft Keys", {0.30f, 0.15f, 0.40f, 0.10f, 0.45f, 0.00f, 0.55f, 0.35f, 0.35f, 0.75f}},
    {"Brass Section", {0.10f, 0.35f, 0.35f, 0.15f, 0.55f, 0.30f, 0.45f, 0.70f, 0.30f, 0.70f}},
    {"Square Lead", {1.00f, 0.10f, 0.55f, 0.35f, 0.30f, 0.00f, 0.40f, 0.85f, 0.25f, 0.65f}},
    {"Pluck", {0.20f, 0.10f, 0.25f, 0.40f, 0.75f, 0.00f, 0.45f, 0.00f, 0.35f, 0.80f}},
    {"Glass Bells", {0.80f, 0.60f, 0.50f, 0.60f, 0.40f, 0.00f, 0.70f, 0.00f, 0.60f, 0.75f}},
    {"Fat Bass", {0.40f, 0.30f, 0.20f, 0.45f, 0.50f, 0.00f, 0.40f, 0.60f, 0.15f, 0.80f}},
    {"Strings", {0.00f, 0.70f, 0.50f, 0.05f, 0.10f, 0.60f, 0.50f, 0.90f, 0.60f, 0.65f}},
    {"Reed Organ", {0.90f, 0.20f, 0.60f, 0.00f, 0.00f, 0.10f, 0.30f, 1.00f, 0.20f, 0.60f}},
    {"Hollow Flute", {1.00f, 0.05f, 0.30f, 0.10f, 0.20f, 0.30f, 0.40f, 0.80f, 0.35f, 0.75f}},
    {"Sweep Pad", {0.50f, 0.80f, 0.20f, 0.70f, 0.60f, 0.70f, 0.80f, 0.50f, 0.70f, 0.65f}},
    {"Electric Piano", {0.60f, 0.25f, 0.35f, 0.20f, 0.60f, 0.00f, 0.65f, 0.20f, 0.40f, 0.80f}},
    {"Acid Line", {0.00f, 0.00f, 0.15f, 0.85f, 0.80f, 0.00f, 0.35f, 0.10f, 0.15f, 0.70f}},
    {"Wide Saw", {0.00f, 1.00f, 0.70f, 0.10f, 0.10f, 0.05f, 0.50f, 0.90f, 0.35f, 0.60f}},
    {"Dark Drone", {0.30f, 0.90f, 0.10f, 0.50f, 0.00f, 0.75f, 0.50f, 1.00f, 0.80f, 0.75f}},
    {"Init", {0.00f, 0.00f, 0.60f, 0.00f, 0.00f, 0.00f, 0.50f, 1.00f, 0.30f, 0.80f}},
};

struct ParamInfo {
    const char* name;
    const char* label;
    int decimals;  // of the displayed value
};

const ParamInfo kParamInfo[kParamCount] = {
    {"Wave", "%", 0},    {"Detune", "ct", 1}, {"Cutoff", "Hz", 0}, {"Reso", "%", 0},     {"EnvAmt", "oct", 2},
    {"Attack", "ms", 0}, {"Decay", "ms", 0},  {"Sustain", "%", 0}, {"Release", "ms", 0}, {"Volume", "%", 0},
};

// Cuts the text to seven characters plus the terminator; "Release" just fits.
void copyText(char* text, const char* source) { std::snprintf(text, kParamTextSize, "%s", source); }

// A parameter's value in the unit of its label.
float shownValue(int param, float value)
{
    // The parameters left to the default, wave, resonance, sustain and volume, are shown as
    // percentages.
    switch (param) {
    case kParamDetune:
        return detuneCents(value);
    case kParamCutoff:
        return cutoffHz(value);
    case kParamEnvAmount:
        return envelopeOctaves(value);
    case kParamAttack:
        return 1000.0f * attackSeconds(value);
    case kParamDecay:
    case kParamRelease:
        return 1000.0f * fallSeconds(value);
    default:
        return 100.0f * value;
    }
}

}  // namespace

void loadFactoryPrograms(ProgramBank& bank)
{
    // Program holds atomics and cannot be copied as a whole, so each one is assigned field by
    // field.
    for (int i = 0; i < kProgramCount; ++i) assignProgram(bank.programs[i], kFactoryPrograms[i]);
    bank.current.store(0);
    // Bumped last, once the programs and the current index are in place.
    bank.editCount.fetch_add(1);
}

// The comparison is made at full width before narrowing, so a huge index becomes 15 instead of
// wrapping to some other program.
int clampProgramIndex(VstIntPtr index)
{
    if (index < 0)
        return 0;
    return index >= kProgramCount ? kProgramCount - 1 : static_cast<int>(index);
}

// Each parameter is loaded on its own, so a snapshot taken during a preset load can mix old and
// new values. The name is a plain array and keeps this call on the main thread.
ProgramData programSnapshot(const Program& program)
{
    ProgramData data = {};
    std::memcpy(data.name, program.name, sizeof data.name);
    for (int i = 0; i < kParamCount; ++i) data.params[i] = program.params[i].load(std::memory_order_relaxed);
    return data;
}

// Leaves editCount alone; a caller that wants the editor to redraw bumps it afterwards.
void assignProgram(Program& program, const ProgramData& data)
{
    setProgramName(program, data.name);
    for (int i = 0; i < kParamCount; ++i) program.params[i].store(data.params[i], std::memory_order_relaxed);
}

// `name` must be terminated and must not point into program.name, since snprintf does not allow
// overlapping buffers.
void setProgramName(Program& program, const char* name)
{
    std::snprintf(program.name, sizeof program.name, "%s", name);
}

// An index outside the table gives an empty string.
void paramName(int param, char* text)
{
    copyText(text, param >= 0 && param < kParamCount ? kParamInfo[param].name : "");
}

void paramLabel(int param, char* text)
{
    copyText(text, param >= 0 && param < kParamCount ? kParamInfo[param].label : "");
}

void paramDisplay(int param, float value, char* text)
{
    if (param < 0 || param >= kParamCount) {
        copyText(text, "");
        return;
    }
    // The table sets the precision: envelope amount 0.45 shows as "2.25", and cutoff 1.0 as
    // "20480". The value is not clamped here.
    std::snprintf(text, kParamTextSize, "%.*f", kParamInfo[param].decimals, shownValue(param, value));
}

// Exponential from 1 ms to 2 s, so equal knob steps multiply the time by equal factors; 0.5 gives
// about 45 ms.
float attackSeconds(float value) { return 0.001f * std::pow(2000.0f, value); }

// Halfway gives about 141 ms, the geometric mean of the two ends.
float fallSeconds(float value) { return 0.005f * std::pow(800.0f, value); }

// Spans nine octaves, so each 1/9 of the range doubles the frequency; 0.5 gives about 905 Hz.
float cutoffHz(float value) { return 40.0f * std::exp2(9.0f * value); }

float detuneCents(float value) { return 25.0f * value; }

float envelopeOctaves(float value) { return 5.0f * value; }
