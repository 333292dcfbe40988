// An instrument without an editor, for the host's parameter panel. Its
// parameters have names, labels and displays of their own:
//   0 "Cutoff"      20 ... 20000 "Hz"      (program 1 moves it, see below)
//   1 "Resonance"   0 ... 100 "%"
//   2 a name of 42 characters, far past the published 8
//   3 an empty name, the display "On" or "Off" and no label
//   4 "\x01\x02", nothing printable
//   5 and on "Macro <n>", when LUMBRA_FIXTURE_PARAMETERS asks for more
// LUMBRA_FIXTURE_PARAMETERS sets the count (0 for none; 5 unless set).
// Program 0 "Warm" sets Cutoff to 0.25, program 1 "Bright" to 0.75; a note
// on moves parameter 4 itself, to its velocity over 127.
// When LUMBRA_DEMO_LOG names a file it appends one line per call that
// changes something: "setParameter <index> <value %.4f>", "program <n>" and
// "midi <status> <data1> <data2>"; from the main thread only, since Wine lets
// two threads appending to one file overwrite each other.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interfaces/vst2.h"
#include "tests/fixture_plugins/fixture_log.h"

namespace {

constexpr VstInt32 kPanelUniqueId = 0x4C6D506E;  // "LmPn", for its saved state
constexpr VstInt32 kPanelVersion = 3;
constexpr int kNamedParameters = 5;
constexpr int kMostParameters = 4096;
constexpr int kProgramCount = 2;
const char* const kProgramNames[kProgramCount] = {"Warm", "Bright"};
const float kProgramCutoffs[kProgramCount] = {0.25f, 0.75f};

float g_values[kMostParameters] = {0.25f, 0.5f, 0.1f, 1.0f, 0.0f};
VstIntPtr g_program = 0;
AEffect g_effect = {};

int parameterCount()
{
    char asked[16];
    if (!fixtureEnvironmentText("LUMBRA_FIXTURE_PARAMETERS", asked, sizeof(asked)))
        return kNamedParameters;
    const int count = std::atoi(asked);
    return count < 0 ? 0 : (count > kMostParameters ? kMostParameters : count);
}

// Writes as much as it likes: the host must give room.
VstIntPtr copyText(void* ptr, const char* text)
{
    std::strcpy(static_cast<char*>(ptr), text);
    return 1;
}

void writeName(VstInt32 index, char* text)
{
    static const char* const names[kNamedParameters] = {"Cutoff", "Resonance",
                                                        "Envelope release time of the second filter", "", "\x01\x02"};
    if (index < kNamedParameters)
        std::strcpy(text, names[index]);
    else
        std::sprintf(text, "Macro %d", static_cast<int>(index) + 1);
}

void writeDisplay(VstInt32 index, char* text)
{
    const float value = g_values[index];
    switch (index) {
    case 0:
        std::sprintf(text, "%.0f", 20.0f + value * 19980.0f);
        return;
    case 1:
        std::sprintf(text, "%.0f", value * 100.0f);
        return;
    case 3:
        std::strcpy(text, value >= 0.5f ? "On" : "Off");
        return;
    default:
        std::sprintf(text, "%.3f", value);
        return;
    }
}

const char* labelOf(VstInt32 index)
{
    switch (index) {
    case 0:
        return "Hz";
    case 1:
        return "%";
    case 2:
        return "s";
    default:
        return "";
    }
}

void setProgram(VstIntPtr program)
{
    if (program < 0 || program >= kProgramCount)
        return;
    g_program = program;
    g_values[0] = kProgramCutoffs[program];
    char line[32];
    std::sprintf(line, "program %d", static_cast<int>(program));
    fixtureLogLine(line);
}

void logEvents(const VstEvents* events)
{
    for (VstInt32 i = 0; events != nullptr && i < events->numEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const auto velocity = static_cast<unsigned char>(midi->midiData[2]);
        if ((midi->midiData[0] & 0xF0) == 0x90 && velocity > 0 && g_effect.numParams > 4)
            g_values[4] = velocity / 127.0f;
        char line[48];
        std::sprintf(line, "midi %d %d %d", static_cast<unsigned char>(midi->midiData[0]),
                     static_cast<unsigned char>(midi->midiData[1]), static_cast<unsigned char>(midi->midiData[2]));
        fixtureLogLine(line);
    }
}

bool validIndex(VstInt32 index) { return index >= 0 && index < g_effect.numParams; }

VstIntPtr VST_CALL dispatch(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    switch (opcode) {
    case effSetProgram:
        setProgram(value);
        return 0;
    case effGetProgram:
        return g_program;
    case effGetProgramName:
        return copyText(ptr, kProgramNames[g_program]);
    case effGetParamName:
        if (validIndex(index))
            writeName(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (validIndex(index))
            writeDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (validIndex(index))
            copyText(ptr, labelOf(index));
        return 0;
    case effGetEffectName:
        return copyText(ptr, "Panel Fixture");
    case effProcessEvents:
        logEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    default:
        return 0;
    }
}

void VST_CALL setParameter(AEffect*, VstInt32 index, float value)
{
    if (!validIndex(index))
        return;
    g_values[index] = value;
    char line[48];
    std::sprintf(line, "setParameter %d %.4f", static_cast<int>(index), value);
    fixtureLogLine(line);
}

float VST_CALL getParameter(AEffect*, VstInt32 index) { return validIndex(index) ? g_values[index] : 0.0f; }

void VST_CALL processReplacing(AEffect*, float**, float** outputs, VstInt32 frames)
{
    for (int channel = 0; channel < 2; ++channel) std::memset(outputs[channel], 0, sizeof(float) * frames);
}

}  // namespace

extern "C" AEffect* VST_CALL fixtureMain(AudioMasterCallback)
{
    g_effect.magic = kEffectMagic;
    g_effect.dispatcher = dispatch;
    g_effect.setParameter = setParameter;
    g_effect.getParameter = getParameter;
    g_effect.processReplacing = processReplacing;
    g_effect.numPrograms = kProgramCount;
    g_effect.numParams = parameterCount();
    g_effect.numOutputs = 2;
    g_effect.uniqueID = kPanelUniqueId;
    g_effect.version = kPanelVersion;
    g_effect.flags = effFlagsCanReplacing | effFlagsIsSynth;
    g_program = 0;
    g_values[0] = kProgramCutoffs[0];
    return &g_effect;
}
