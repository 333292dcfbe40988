// A VST 2 effect that keeps a copy of every event handed to it with
// effProcessEvents, with the call that carried it. Portable: the native and
// the Windows tests both use it.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/vst2.h"

struct ProcessEventsCall {
    VstInt32 index;
    VstIntPtr value;
    float opt;
    VstInt32 numEvents;
    VstIntPtr reserved;
    std::vector<VstMidiEvent> events;
};

// status, data1, data2 of a received event.
struct Midi3 {
    int status;
    int data1;
    int data2;
    bool operator==(const Midi3& other) const
    {
        return status == other.status && data1 == other.data1 && data2 == other.data2;
    }
};

struct MidiRecordingPlugin {
    AEffect effect = {};
    std::vector<ProcessEventsCall> calls;
    int otherCalls = 0;  // any other opcode

    MidiRecordingPlugin()
    {
        effect.magic = kEffectMagic;
        effect.dispatcher = &MidiRecordingPlugin::dispatch;
        effect.object = this;
    }

    // Every received message in order, over all calls.
    std::vector<Midi3> messages() const
    {
        std::vector<Midi3> all;
        for (const ProcessEventsCall& call : calls)
            for (const VstMidiEvent& event : call.events)
                all.push_back({byte(event, 0), byte(event, 1), byte(event, 2)});
        return all;
    }

    static int byte(const VstMidiEvent& event, int i) { return static_cast<unsigned char>(event.midiData[i]); }

private:
    static VstIntPtr VST_CALL dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                       float opt)
    {
        auto* self = static_cast<MidiRecordingPlugin*>(effect->object);
        if (opcode != effProcessEvents) {
            ++self->otherCalls;
            return 0;
        }
        const auto* block = static_cast<const VstEvents*>(ptr);
        ProcessEventsCall call{index, value, opt, block->numEvents, block->reserved, {}};
        for (VstInt32 i = 0; i < block->numEvents; ++i)
            call.events.push_back(*reinterpret_cast<const VstMidiEvent*>(block->events[i]));
        self->calls.push_back(call);
        return 0;
    }
};
