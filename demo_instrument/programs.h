// The demo instrument's sound parameters and its bank of programs.
#pragma once

#include <atomic>

#include "interfaces/vst2.h"

// 'LmDm', first letter in the most significant byte; also the fxID of its preset files.
constexpr VstInt32 kDemoUniqueId = 0x4C6D446D;
constexpr VstInt32 kDemoVersion = 1000;

enum ParamId : int {
    kParamWave,    // 0 saw .. 1 square
    kParamDetune,  // second oscillator, 0 .. 25 cents
    kParamCutoff,  // 40 Hz .. 20 kHz
    kParamResonance,
    kParamEnvAmount,  // envelope to cutoff, 0 .. 5 octaves
    kParamAttack,
    kParamDecay,
    kParamSustain,
    kParamRelease,
    kParamVolume,
    kParamCount
};

constexpr int kProgramCount = 16;
// Names keep within the 24 bytes (terminator included) that hosts reserve for them.
constexpr int kProgramNameSize = kVstMaxProgNameLen;
// Parameter names, labels and displays keep within 8 bytes with the terminator.
constexpr int kParamTextSize = 8;

// One program as plain values: the factory table and the preset files use it.
struct ProgramData {
    char name[kProgramNameSize];
    float params[kParamCount];
};

// A program in the running bank. Parameters are atomics because setParameter,
// preset loads and the audio thread's reads meet without a lock; names are
// touched by the main thread only.
struct Program {
    std::atomic<float> params[kParamCount];
    char name[kProgramNameSize];
};

struct ProgramBank {
    Program programs[kProgramCount];
    std::atomic<int> current{0};         // set by effSetProgram and by MIDI program change
    std::atomic<unsigned> editCount{0};  // bumped by every rename and preset load, so the editor redraws
};

void loadFactoryPrograms(ProgramBank& bank);
int clampProgramIndex(VstIntPtr index);
ProgramData programSnapshot(const Program& program);
void assignProgram(Program& program, const ProgramData& data);
void setProgramName(Program& program, const char* name);  // truncates to the name size

// Human-readable views of a parameter, each at most kParamTextSize bytes with the terminator.
void paramName(int param, char* text);
void paramLabel(int param, char* text);
void paramDisplay(int param, float value, char* text);

// What the parameter values mean to the sound.
float attackSeconds(float value);
// Decay and release: the time the level takes to fall by 80 dB, 5 ms .. 4 s.
float fallSeconds(float value);
float cutoffHz(float value);
float detuneCents(float value);
float envelopeOctaves(float value);  // how far the envelope opens the filter
