// Lumbra.dll, the demo VST 2 instrument: the library's entry points, the
// AEffect and its dispatcher.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "demo_instrument/call_log.h"
#include "demo_instrument/demo_instance.h"
#include "demo_instrument/demo_processing.h"
#include "demo_instrument/editor.h"
#include "demo_instrument/preset_commands.h"

namespace {

constexpr const char* kProductName = "Lumbra Demo";
constexpr const char* kVendorName = "Quovix";
constexpr int kEffectNameSize = 32;
constexpr VstInt32 kVstVersion = 2400;

DemoInstance* instanceOf(AEffect* effect)
{
    return effect != nullptr ? static_cast<DemoInstance*>(effect->object) : nullptr;
}

// The effect is passed separately because the entry point's first call is made with null, before
// the AEffect is filled in. Without a host callback the answer is 0 and no line is logged.
VstIntPtr callHost(DemoInstance& instance, AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value)
{
    if (instance.host == nullptr)
        return 0;
    const VstIntPtr result = instance.host(effect, opcode, index, value, nullptr, 0.0f);
    logHostAnswer(opcode, index, value, result);
    return result;
}

// The capacity counts the terminator: 32 leaves room for 31 characters, and snprintf cuts longer
// text. A null destination returns 0.
VstIntPtr copyText(void* destination, const char* text, int capacity)
{
    if (destination == nullptr)
        return 0;
    std::snprintf(static_cast<char*>(destination), capacity, "%s", text);
    return 1;
}

// The stored index is used unchecked, so whoever stores it must keep it in range, as dispatch()
// does with clampProgramIndex().
Program& currentProgram(DemoInstance& instance) { return instance.bank.programs[instance.bank.current.load()]; }

VstIntPtr renameCurrentProgram(DemoInstance& instance, const void* name)
{
    if (name == nullptr)
        return 0;
    setProgramName(currentProgram(instance), static_cast<const char*>(name));
    // Raised after the new name is in place, so that an editor comparing it with shownEditCount
    // finds the new text.
    instance.bank.editCount.fetch_add(1);
    return 1;
}

VstIntPtr programNameAt(DemoInstance& instance, VstInt32 index, void* text)
{
    if (index < 0 || index >= kProgramCount)
        return 0;
    return copyText(text, instance.bank.programs[index].name, kProgramNameSize);
}

VstIntPtr describeParam(VstInt32 opcode, DemoInstance& instance, VstInt32 index, void* text)
{
    if (text == nullptr || index < 0 || index >= kParamCount)
        return 0;
    char* out = static_cast<char*>(text);
    if (opcode == effGetParamName)
        paramName(index, out);
    else if (opcode == effGetParamLabel)
        paramLabel(index, out);
    else
        paramDisplay(index, currentProgram(instance).params[index].load(), out);
    return 1;
}

VstIntPtr setSampleRate(DemoInstance& instance, float rate)
{
    if (!(rate >= 1000.0f && rate <= 1.0e6f))  // also refuses NaN
        return 0;
    instance.sampleRate.store(rate);
    return 1;
}

// Resume: start from silence, and ask for MIDI and the rate as VST 2 instruments do.
void resume(DemoInstance& instance)
{
    // Only a flag, because synth belongs to the processing thread, which may be running now.
    instance.resetRequested.store(true, std::memory_order_release);
    callHost(instance, &instance.effect, audioMasterWantMidi, 0, 1);
    // An answer of 0, as from a missing host callback, keeps the rate set earlier.
    const VstIntPtr rate = callHost(instance, &instance.effect, audioMasterGetSampleRate, 0, 0);
    if (rate > 0)
        setSampleRate(instance, static_cast<float>(rate));
}

VstIntPtr editorRect(DemoInstance& instance, void* ptr)
{
    if (ptr == nullptr)
        return 0;
    *static_cast<ERect**>(ptr) = &instance.editorRect;
    return 1;
}

VstIntPtr canDo(const void* question)
{
    if (question == nullptr)
        return 0;
    const char* text = static_cast<const char*>(question);
    return std::strcmp(text, "receiveVstMidiEvent") == 0 || std::strcmp(text, "receiveVstEvents") == 0 ? 1 : 0;
}

void closeInstance(DemoInstance* instance)
{
    // The editor goes first, while the instance it works on still exists. The delete also frees
    // the AEffect, a member of the instance, so the host's pointer is dead afterwards and
    // dispatch() returns a constant without touching self.
    closeEditor(*instance);
    if (instance->holdsLog)
        releaseCallLog();
    delete instance;
}

// A processing call for its duration. VST 2 hosts run the processing on one
// thread at a time; one that enters while another thread's is inside is logged.
class ProcessingCall {
public:
    ProcessingCall(DemoInstance& instance, VstInt32 opcode)
        : mainThread_(onMainThread(instance)), inside_(instance.processingCallsInside)
    {
        // Counts itself in before looking at the other side. If the main thread and another enter
        // together, at least one then sees the other; looking first would let both read 0.
        // Counters rather than flags also bear nested calls on one thread.
        inside_[mainThread_ ? 0 : 1].fetch_add(1);
        if (inside_[mainThread_ ? 1 : 0].load() > 0)
            logOverlap(opcode, mainThread_);
    }
    ~ProcessingCall() { inside_[mainThread_ ? 0 : 1].fetch_sub(1); }
    ProcessingCall(const ProcessingCall&) = delete;
    ProcessingCall& operator=(const ProcessingCall&) = delete;

private:
    const bool mainThread_;
    std::atomic<int>* const inside_;
};

VstIntPtr VST_CALL dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    DemoInstance* instance = instanceOf(effect);
    // Logged before anything acts on the call, so effClose gets its line while the log is still
    // held, and calls without an instance are recorded too, marked "other".
    logDispatcher(opcode, index, value, ptr, opt, instance != nullptr && onMainThread(*instance));
    if (instance == nullptr)
        return 0;
    DemoInstance& self = *instance;
    switch (opcode) {
    case effClose:
        closeInstance(instance);
        return 1;
    case effSetProgram:
        self.bank.current.store(clampProgramIndex(value));
        return 0;
    case effGetProgram:
        return self.bank.current.load();
    case effSetProgramName:
        return renameCurrentProgram(self, ptr);
    case effGetProgramName:
        return copyText(ptr, currentProgram(self).name, kProgramNameSize);
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return describeParam(opcode, self, index, ptr);
    case effSetSampleRate:
        return setSampleRate(self, opt);
    case effMainsChanged:
        if (value != 0)
            resume(self);
        return 0;
    case effEditGetRect:
        return editorRect(self, ptr);
    case effEditOpen:
        return openEditor(self, static_cast<HWND>(ptr)) ? 1 : 0;
    case effEditClose:
        closeEditor(self);
        return 1;
    case effEditIdle:
        refreshEditor(self);
        return 0;
    // The block bounds the lifetime of call: it counts as inside until the events are queued, then
    // its destructor counts it out.
    case effProcessEvents: {
        ProcessingCall call(self, opcode);
        queueMidiEvents(self, static_cast<const VstEvents*>(ptr));
        return 1;
    }
    case effCanBeAutomated:
        return index >= 0 && index < kParamCount ? 1 : 0;
    case effGetProgramNameIndexed:
        return programNameAt(self, index, ptr);
    case effGetPlugCategory:
        return kPlugCategSynth;
    case effGetEffectName:
        return copyText(ptr, kProductName, kEffectNameSize);
    case effGetProductString:
        return copyText(ptr, kProductName, kVstMaxProductStrLen);
    case effGetVendorString:
        return copyText(ptr, kVendorName, kVstMaxProductStrLen);
    case effGetVendorVersion:
        return kDemoVersion;
    case effVendorSpecific:
        return isPresetCommand(index) ? runPresetCommand(self, index) : 0;
    case effCanDo:
        return canDo(ptr);
    case effGetVstVersion:
        return kVstVersion;
    default:
        return 0;  // effOpen, effSetBlockSize (any block up to kMaxBlockFrames renders) and the rest
    }
}

// Shared body of both process entry points; they differ only in the replace flag handed on to
// processBlock.
void render(AEffect* effect, float** outputs, VstInt32 sampleFrames, bool replace)
{
    DemoInstance* instance = instanceOf(effect);
    if (instance == nullptr)
        return;
    logProcess(sampleFrames, onMainThread(*instance));
    ProcessingCall call(*instance, -1);
    // The log line above keeps the host's own number; from here on the count is limited, since
    // scratch holds kMaxBlockFrames. A negative count becomes 0, and frames past the limit are not
    // rendered.
    const int frames = std::clamp<VstInt32>(sampleFrames, 0, kMaxBlockFrames);
    // A missing channel is rendered into scratch and discarded, so processBlock gets two non-null
    // pointers; with both missing, left and right are the same memory.
    float* left = outputs != nullptr && outputs[0] != nullptr ? outputs[0] : instance->scratch;
    float* right = outputs != nullptr && outputs[1] != nullptr ? outputs[1] : instance->scratch;
    processBlock(*instance, left, right, frames, replace);
}

void VST_CALL processReplacing(AEffect* effect, float** /*inputs*/, float** outputs, VstInt32 sampleFrames)
{
    render(effect, outputs, sampleFrames, true);
}

// The old accumulating process, for hosts that still call it.
void VST_CALL processAccumulating(AEffect* effect, float** /*inputs*/, float** outputs, VstInt32 sampleFrames)
{
    render(effect, outputs, sampleFrames, false);
}

void VST_CALL setParameter(AEffect* effect, VstInt32 index, float value)
{
    DemoInstance* instance = instanceOf(effect);
    // NaN is refused here because std::clamp would return it unchanged; 1.3 is stored as 1.0.
    if (instance == nullptr || index < 0 || index >= kParamCount || std::isnan(value))
        return;
    currentProgram(*instance).params[index].store(std::clamp(value, 0.0f, 1.0f));
}

float VST_CALL getParameter(AEffect* effect, VstInt32 index)
{
    DemoInstance* instance = instanceOf(effect);
    if (instance == nullptr || index < 0 || index >= kParamCount)
        return 0.0f;
    return currentProgram(*instance).params[index].load();
}

// The AEffect lives inside the instance and its object field points back, which is how
// instanceOf() finds the instance from a host call. The instance must therefore stay at the same
// address afterwards.
void describeEffect(DemoInstance& instance)
{
    AEffect& effect = instance.effect;
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatch;
    effect.process = processAccumulating;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numPrograms = kProgramCount;
    effect.numParams = kParamCount;
    effect.numInputs = 0;
    effect.numOutputs = 2;
    effect.flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsIsSynth;
    effect.ioRatio = 1.0f;
    effect.object = &instance;
    effect.uniqueID = kDemoUniqueId;
    effect.version = kDemoVersion;
    effect.processReplacing = processReplacing;
}

}  // namespace

// Exported as "main" and "VSTPluginMain" by the .def file (C++ allows no
// function named main that returns a pointer).
extern "C" AEffect* VST_CALL lumbraPluginMain(AudioMasterCallback host)
{
    // With nothrow, exhausted memory becomes a null result for the host instead of an exception
    // through a C interface.
    auto* instance = new (std::nothrow) DemoInstance;
    if (instance == nullptr)
        return nullptr;
    instance->host = host;
    // The calling thread counts as main for the instance's whole life; it is set before the host
    // has an effect to call, since dispatch() and render() compare against it.
    instance->mainThread = GetCurrentThreadId();
    // Comes before the first callHost, so that the host's version answer is logged as well.
    instance->holdsLog = acquireCallLog();
    callHost(*instance, nullptr, audioMasterVersion, 0, 0);
    loadFactoryPrograms(instance->bank);
    describeEffect(*instance);
    return &instance->effect;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Windows does not remove a DLL's window classes when it is unloaded, so FreeLibrary needs
        // the matching call below; a class left behind would point to an unmapped window
        // procedure.
        registerEditorClass(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Matters at process exit with instances still open: their last lines would otherwise stay
        // in the ring.
        flushCallLogAtExit();
        if (reserved == nullptr)  // FreeLibrary; at process exit the class goes with the process
            unregisterEditorClass();
    }
    return TRUE;
}
