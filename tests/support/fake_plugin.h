// A VST 2 effect for in-process tests: records every dispatcher call and
// answers effGetProgram, effEditOpen and effEditGetRect as a test sets them.
#pragma once

#include <vector>

#include "interfaces/vst2.h"

// The host gets a pointer to `effect`, whose object field leads the static dispatch back to the
// fake that owns it. Every call is recorded before it is answered, so opcodes without an answer
// show up too. The fake must not be copied or moved, because the copy's effect would still report
// to the original.
struct DispatcherCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// The calls of one opcode, in the order made.
inline std::vector<DispatcherCall> callsWithOpcode(const std::vector<DispatcherCall>& calls, VstInt32 opcode)
{
    std::vector<DispatcherCall> matching;
    for (const DispatcherCall& call : calls)
        if (call.opcode == opcode)
            matching.push_back(call);
    return matching;
}

struct FakePlugin {
    AEffect effect = {};
    std::vector<DispatcherCall> calls;
    VstIntPtr currentProgram = 0;
    // In the order top, left, bottom, right: an editor 400 wide and 300 high.
    ERect editorRect = {0, 0, 300, 400};
    bool answersRect = true;
    VstIntPtr editOpenAnswer = 0;

    FakePlugin()
    {
        effect.magic = kEffectMagic;
        effect.dispatcher = &FakePlugin::dispatch;
        effect.object = this;
    }

    std::vector<DispatcherCall> callsOf(VstInt32 opcode) const { return callsWithOpcode(calls, opcode); }

private:
    static VstIntPtr VST_CALL dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                       float opt)
    {
        auto* self = static_cast<FakePlugin*>(effect->object);
        self->calls.push_back({opcode, index, value, ptr, opt});
        if (opcode == effGetProgram)
            return self->currentProgram;
        if (opcode == effEditOpen)
            return self->editOpenAnswer;
        // The result is 0 even when the rectangle is given, so only the pointer tells; without
        // answersRect it is left as the caller set it.
        if (opcode == effEditGetRect && self->answersRect)
            *static_cast<ERect**>(ptr) = &self->editorRect;
        return 0;
    }
};
