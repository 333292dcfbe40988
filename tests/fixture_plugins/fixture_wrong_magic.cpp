// A plug-in whose AEffect carries the magic in the wrong byte order.
#include <windows.h>

#include "interfaces/vst2.h"
#include "tests/fixture_plugins/fixture_plugins.h"

namespace {

// Reversing its four bytes gives 0x56737450, the characters "VstP".
constexpr VstInt32 kByteSwappedMagic = 0x50747356;  // "PtsV"

VstIntPtr VST_CALL touchedDispatcher(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float)
{
    ExitProcess(kFixtureTouchedExitCode);
}

void VST_CALL touchedProcess(AEffect*, float**, float**, VstInt32) { ExitProcess(kFixtureTouchedExitCode); }

// Filled in while the library loads, so the struct is complete before "main" can hand it out.
// Parameter callbacks stay null; just the dispatcher and both process entries report a touch
// through the exit code.
AEffect g_effect = [] {
    AEffect effect = {};
    effect.magic = kByteSwappedMagic;
    effect.dispatcher = touchedDispatcher;
    effect.process = touchedProcess;
    effect.processReplacing = touchedProcess;
    effect.numOutputs = 2;
    return effect;
}();

}  // namespace

extern "C" AEffect* VST_CALL fixtureMain(AudioMasterCallback) { return &g_effect; }
