// A connection, a driver and a plug-in to run the buffer switch against.
// Nothing here allocates while a block runs, so the real-time tests use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/host_context.h"
#include "tests/support/scoped_host_binding.h"

// What every driver buffer holds before a block, so that an untouched
// buffer can be told from a written one.
constexpr unsigned char kDriverMarker = 0xA5;

// Answers every call with ASE_OK and counts the two a buffer switch makes.
struct CountingDriver final : IASIO {
    int outputReadyCalls = 0;
    int samplePositionCalls = 0;
    ASIOError samplePositionAnswer = ASE_OK;
    std::ptrdiff_t positionToStamp = 0;  // byte distance from the position output to the stamp output

    AsioLong ASIO_COM_CALL QueryInterface(const AsioGuid&, void** object) override
    {
        *object = nullptr;
        return -1;
    }
    std::uint32_t ASIO_COM_CALL AddRef() override { return 1; }
    std::uint32_t ASIO_COM_CALL Release() override { return 1; }
    ASIOBool init(void*) override { return ASIOTrue; }
    void getDriverName(char* name) override { std::strcpy(name, "Counting"); }
    AsioLong getDriverVersion() override { return 1; }
    void getErrorMessage(char* text) override { text[0] = 0; }
    ASIOError start() override { return ASE_OK; }
    ASIOError stop() override { return ASE_OK; }
    ASIOError getChannels(AsioLong*, AsioLong*) override { return ASE_OK; }
    ASIOError getLatencies(AsioLong*, AsioLong*) override { return ASE_OK; }
    ASIOError getBufferSize(AsioLong*, AsioLong*, AsioLong*, AsioLong*) override { return ASE_OK; }
    ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
    ASIOError getSampleRate(ASIOSampleRate*) override { return ASE_OK; }
    ASIOError setSampleRate(ASIOSampleRate) override { return ASE_OK; }
    ASIOError getClockSources(ASIOClockSource*, AsioLong*) override { return ASE_OK; }
    ASIOError setClockSource(AsioLong) override { return ASE_OK; }
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override
    {
        ++samplePositionCalls;
        positionToStamp = reinterpret_cast<char*>(stamp) - reinterpret_cast<char*>(position);
        *position = {0, 4096};
        *stamp = {1, 2};
        return samplePositionAnswer;
    }
    ASIOError getChannelInfo(ASIOChannelInfo*) override { return ASE_OK; }
    ASIOError createBuffers(ASIOBufferInfo*, AsioLong, AsioLong, ASIOCallbacks*) override { return ASE_OK; }
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override { return ASE_OK; }
    ASIOError future(AsioLong, void*) override { return ASE_OK; }
    ASIOError outputReady() override
    {
        ++outputReadyCalls;
        return ASE_OK;
    }
};

// One call the buffer switch made into the plug-in.
struct PluginCall {
    VstInt32 opcode;  // effProcessEvents, or kProcessReplacingCall
    VstInt32 count;   // numEvents, or the frames rendered
};
constexpr VstInt32 kProcessReplacingCall = -1;

// Renders `left` into output 0 and `right` into output 1, repeated over the
// block, and records its calls into fixed storage.
struct RenderingPlugin {
    static constexpr int kMaxCalls = 64;
    AEffect effect = {};
    PluginCall calls[kMaxCalls] = {};
    int callCount = 0;
    std::vector<float> left{0.0f};
    std::vector<float> right{0.0f};
    // Hooks that let a test act in the middle of a block.
    void (*onProcessEvents)(RenderingPlugin&, const VstEvents&) = nullptr;
    void (*onProcessReplacing)(RenderingPlugin&) = nullptr;
    void* testState = nullptr;

    RenderingPlugin()
    {
        effect.magic = kEffectMagic;
        effect.object = this;
        effect.dispatcher = &RenderingPlugin::dispatch;
        effect.processReplacing = &RenderingPlugin::render;
        effect.numOutputs = 2;
    }

    int callsOf(VstInt32 opcode) const
    {
        int n = 0;
        for (int i = 0; i < callCount && i < kMaxCalls; ++i) n += calls[i].opcode == opcode;
        return n;
    }

private:
    void record(VstInt32 opcode, VstInt32 count)
    {
        if (callCount < kMaxCalls)
            calls[callCount] = {opcode, count};
        ++callCount;
    }
    static VstIntPtr VST_CALL dispatch(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
    {
        auto& self = *static_cast<RenderingPlugin*>(effect->object);
        if (opcode == effProcessEvents) {
            const auto& events = *static_cast<const VstEvents*>(ptr);
            self.record(opcode, events.numEvents);
            if (self.onProcessEvents)
                self.onProcessEvents(self, events);
        }
        return 0;
    }
    static void VST_CALL render(AEffect* effect, float**, float** outputs, VstInt32 frames)
    {
        auto& self = *static_cast<RenderingPlugin*>(effect->object);
        self.record(kProcessReplacingCall, frames);
        for (VstInt32 f = 0; f < frames; ++f) {
            outputs[0][f] = self.left[static_cast<std::size_t>(f) % self.left.size()];
            outputs[1][f] = self.right[static_cast<std::size_t>(f) % self.right.size()];
        }
        if (self.onProcessReplacing)
            self.onProcessReplacing(self);
    }
};

struct RigChannel {
    AsioLong channel;
    ASIOSampleType type;
};

// A host bound as hostContext() with an open connection: `inputs` input
// buffers, then the given outputs, each driver buffer half filled with
// kDriverMarker; the pair {0, 1}, processing enabled, postOutput set.
struct BlockRig {
    static constexpr int halfBytes(int blockSize) { return blockSize * 4; }

    std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
    ScopedHostBinding binding{*host};
    CountingDriver driver;
    RenderingPlugin plugin;
    std::vector<VstMidiEvent> slots = std::vector<VstMidiEvent>(kMidiRingSlots);
    std::vector<float> pluginMemory =
        std::vector<float>(static_cast<std::size_t>(kPluginInputCount + kPluginOutputCount) * kPluginBufferFrames);
    std::vector<std::vector<unsigned char>> driverMemory;
    int blockSize;

    BlockRig(int frames, const std::vector<RigChannel>& outputs, int inputs = 2) : blockSize(frames)
    {
        host->connection.driver = &driver;
        host->plugin = &plugin.effect;
        host->ring.slots = slots.data();
        for (int i = 0; i < kPluginInputCount; ++i) host->buffers.inputs[i] = &pluginMemory[i * kPluginBufferFrames];
        for (int i = 0; i < kPluginOutputCount; ++i)
            host->buffers.outputs[i] = &pluginMemory[(kPluginInputCount + i) * kPluginBufferFrames];

        AsioConnection& connection = host->connection;
        connection.preferredSize = frames;
        connection.postOutput = true;
        connection.numInputBuffers = inputs;
        connection.numOutputBuffers = static_cast<AsioLong>(outputs.size());
        for (int i = 0; i < inputs; ++i) addBuffer(ASIOTrue, i, ASIOSTInt32LSB);
        for (const RigChannel& output : outputs) addBuffer(ASIOFalse, output.channel, output.type);

        host->outputPair.left = 0;
        host->outputPair.right = 1;
        host->streamTiming = StreamTiming{frames, 48.0f};
        host->pluginReady = true;
        host->processingEnabled = true;
    }

    // Buffer index of an output channel (inputs come first).
    int outputIndex(int output) const { return host->connection.numInputBuffers + output; }

    const unsigned char* half(int bufferIndex, int halfIndex) const
    {
        return driverMemory[bufferIndex].data() + halfIndex * halfBytes(blockSize);
    }

    // Whether every byte of a buffer half still holds the marker.
    bool untouched(int bufferIndex, int halfIndex) const
    {
        const unsigned char* bytes = half(bufferIndex, halfIndex);
        for (int b = 0; b < halfBytes(blockSize); ++b)
            if (bytes[b] != kDriverMarker)
                return false;
        return true;
    }

    // Whether every half of every driver buffer, inputs included, still
    // holds the marker.
    bool nothingWritten() const
    {
        for (int b = 0; b < static_cast<int>(driverMemory.size()); ++b)
            if (!untouched(b, 0) || !untouched(b, 1))
                return false;
        return true;
    }

private:
    void addBuffer(ASIOBool isInput, AsioLong channel, ASIOSampleType type)
    {
        const int index = static_cast<int>(driverMemory.size());
        driverMemory.emplace_back(static_cast<std::size_t>(2 * halfBytes(blockSize)), kDriverMarker);
        ASIOBufferInfo& buffer = host->connection.bufferInfos[index];
        buffer.isInput = isInput;
        buffer.channelNum = channel;
        buffer.buffers[0] = driverMemory.back().data();
        buffer.buffers[1] = driverMemory.back().data() + halfBytes(blockSize);
        ASIOChannelInfo& info = host->connection.channelInfos[index];
        info.channel = channel;
        info.isInput = isInput;
        info.isActive = ASIOTrue;
        info.type = type;
        std::snprintf(info.name, sizeof info.name, "%s %ld", isInput ? "In" : "Out", static_cast<long>(channel + 1));
    }
};
