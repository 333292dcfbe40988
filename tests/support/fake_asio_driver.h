// A driver object for tests of the call layer and the catalog: records every
// ASIO call in order with its arguments, answers with `answer`, writes
// recognisable outputs, and counts references. Portable: no <windows.h>, so
// native and Windows tests share it (on i686 Windows its methods have the
// driver interface's real calling conventions).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "interfaces/asio.h"

// Nearly every ASIO method ends in record(), which appends the method's name to `calls` and hands
// back `answer`; init and the name, version and error text methods drop that result and give their
// own. Outputs are written whatever `answer` is, so a caller that gets an error still finds the
// fixed values in its variables. Pointer arguments are kept as addresses, not copies, and a later
// call overwrites them. The reference methods only count and never delete the object, so the test
// owns it and may keep it on the stack.
struct FakeAsioDriver final : IASIO {
    std::vector<std::string> calls;  // ASIO methods only; references are counted below
    ASIOBool initAnswer = ASIOTrue;
    ASIOError answer = ASE_OK;

    // Starts at 0, not at the 1 usual for a new COM object: one AddRef and one Release return it
    // to 0, and a Release too many shows as -1.
    int references = 0;
    int releaseCalls = 0;
    // Null records no order. The vector must outlive the last Release of every fake that points at
    // it.
    std::vector<const FakeAsioDriver*>* releaseOrder = nullptr;  // shared by several fakes

    void* initHandle = nullptr;
    // Written by both canSampleRate and setSampleRate, so it holds the later one's rate; `calls`
    // tells which that was.
    ASIOSampleRate rateArgument = 0.0;
    ASIOBufferInfo* bufferInfosArgument = nullptr;
    AsioLong numChannelsArgument = 0;
    AsioLong bufferSizeArgument = 0;
    ASIOCallbacks* callbacksArgument = nullptr;
    ASIOChannelInfo* channelInfoArgument = nullptr;

    AsioGuid identity = {};  // the interface id QueryInterface answers for, as a driver answers for its CLSID

    AsioLong ASIO_COM_CALL QueryInterface(const AsioGuid& iid, void** object) override
    {
        // E_NOINTERFACE by value, as <windows.h> is not included here to name it.
        constexpr AsioLong kNoInterface = static_cast<AsioLong>(0x80004002u);
        if (std::memcmp(&iid, &identity, sizeof iid) != 0) {
            *object = nullptr;
            return kNoInterface;
        }
        // By COM's rule a pointer handed out carries a reference of its own, which the caller
        // gives back with Release.
        AddRef();
        *object = this;
        return 0;
    }
    std::uint32_t ASIO_COM_CALL AddRef() override { return static_cast<std::uint32_t>(++references); }
    std::uint32_t ASIO_COM_CALL Release() override
    {
        ++releaseCalls;
        if (releaseOrder)
            releaseOrder->push_back(this);
        // Below zero the result wraps, so -1 is returned as 4294967295 while `references` itself
        // stays -1.
        return static_cast<std::uint32_t>(--references);
    }

    ASIOBool init(void* sysHandle) override
    {
        record("init");
        initHandle = sysHandle;
        // An ASIOBool, not an ASIOError: `answer` has no influence here, and a test refuses init
        // through initAnswer.
        return initAnswer;
    }
    void getDriverName(char* name) override
    {
        record("getDriverName");
        std::strcpy(name, "Fake Driver");
    }
    AsioLong getDriverVersion() override
    {
        record("getDriverVersion");
        return 7;
    }
    void getErrorMessage(char* string) override
    {
        record("getErrorMessage");
        std::strcpy(string, "init refused");
    }
    ASIOError start() override { return record("start"); }
    ASIOError stop() override { return record("stop"); }
    ASIOError getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels) override
    {
        *numInputChannels = 6;
        *numOutputChannels = 8;
        return record("getChannels");
    }
    ASIOError getLatencies(AsioLong* inputLatency, AsioLong* outputLatency) override
    {
        *inputLatency = 64;
        *outputLatency = 128;
        return record("getLatencies");
    }
    ASIOError getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                            AsioLong* granularity) override
    {
        *minSize = 32;
        *maxSize = 2048;
        *preferredSize = 256;
        *granularity = -1;
        // In ASIO a granularity of -1 means power-of-two sizes, here 32, 64, 128 and so on up to
        // 2048.
        return record("getBufferSize");
    }
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override
    {
        rateArgument = sampleRate;
        return record("canSampleRate");
    }
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override
    {
        *sampleRate = 44100.0;
        return record("getSampleRate");
    }
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override
    {
        rateArgument = sampleRate;
        return record("setSampleRate");
    }
    ASIOError getClockSources(ASIOClockSource*, AsioLong*) override { return record("getClockSources"); }
    ASIOError setClockSource(AsioLong) override { return record("setClockSource"); }
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override
    {
        *sPos = {1, 2};
        *tStamp = {3, 4};
        return record("getSamplePosition");
    }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        channelInfoArgument = info;
        // Only the type and name are filled in; the other fields keep what the caller put there.
        info->type = ASIOSTInt32LSB;
        std::strcpy(info->name, "Out 3");
        return record("getChannelInfo");
    }
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks) override
    {
        // No buffer addresses are written into the infos, so they stay as the caller passed them.
        bufferInfosArgument = bufferInfos;
        numChannelsArgument = numChannels;
        bufferSizeArgument = bufferSize;
        callbacksArgument = callbacks;
        return record("createBuffers");
    }
    ASIOError disposeBuffers() override { return record("disposeBuffers"); }
    ASIOError controlPanel() override { return record("controlPanel"); }
    ASIOError future(AsioLong, void*) override { return record("future"); }
    ASIOError outputReady() override { return record("outputReady"); }

    ASIOError record(const char* method)
    {
        calls.push_back(method);
        return answer;
    }
};
