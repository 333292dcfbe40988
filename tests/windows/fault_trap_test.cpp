// The fault trap with a real foreign library: fixture_faulting.dll loaded
// in-process faults in its processReplacing, on the main thread and on
// another, and the trap ends the call with the fault's code; a stack
// overflow is trapped again after the first; an exception the plug-in
// catches itself stays its own; a fault of the host's own image is not
// hidden. Then the guard over it: the first fault takes the plug-in out of
// play and no call reaches it (the fixture would end this process with 77).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "app/host_context.h"
#include "plugin/fault_trap.h"
#include "plugin/plugin_guard.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/support/test_support.h"

namespace {

constexpr VstInt32 kFrames = 64;
#if defined(_WIN64)
constexpr std::uint32_t kCppExceptionCode = 0x20474343;  // MinGW-w64's x86_64 runtime
#else
constexpr std::uint32_t kCppExceptionCode = 0xE06D7363;  // MSVC's
#endif

// The faulting fixture, loaded once for the whole binary.
class FaultingLibrary {
public:
    FaultingLibrary() : library_(LoadLibraryA((binFolder() + "fixture_faulting.dll").c_str())) {}

    bool loaded() const { return library_ != nullptr; }
    // The plug-in anew, with this plan (see fixture_faulting.cpp).
    AEffect* open(const char* plan) const
    {
        SetEnvironmentVariableA("LUMBRA_FAULT_PLAN", plan);
        return exportedFunction<VstPluginEntry>(library_, "main")(nullptr);
    }
    bool contains(std::uintptr_t address) const
    {
        HMODULE module = nullptr;
        return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCSTR>(address), &module) &&
               module == library_;
    }

private:
    HMODULE library_;
};

const FaultingLibrary& faultingLibrary()
{
    static const FaultingLibrary library;
    return library;
}

struct Rendering {
    AEffect* effect;
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
};

void renderOnce(void* argument)
{
    auto& rendering = *static_cast<Rendering*>(argument);
    float* outputs[2] = {rendering.left.data(), rendering.right.data()};
    rendering.effect->processReplacing(rendering.effect, nullptr, outputs, kFrames);
}

struct TrapOutcome {
    bool returned;
    TrappedFault fault;
};

TrapOutcome renderTrapped(AEffect* effect)
{
    Rendering rendering{effect};
    TrapOutcome outcome = {};
    outcome.returned = callTrappingFaults(renderOnce, &rendering, outcome.fault);
    return outcome;
}

TrapOutcome renderTrappedOnAnotherThread(AEffect* effect)
{
    TrapOutcome outcome = {};
    std::thread([&] { outcome = renderTrapped(effect); }).join();
    return outcome;
}

struct FaultCase {
    const char* kind;
    std::uint32_t code;
    bool raisedInThePlugin;  // the address is the faulting instruction's
};

const FaultCase kFaults[] = {
    {"access_violation", EXCEPTION_ACCESS_VIOLATION, true},
    {"illegal_instruction", EXCEPTION_ILLEGAL_INSTRUCTION, true},
    {"privileged_instruction", EXCEPTION_PRIV_INSTRUCTION, true},
    {"divide_by_zero", EXCEPTION_INT_DIVIDE_BY_ZERO, true},
    {"array_bounds", EXCEPTION_ARRAY_BOUNDS_EXCEEDED, false},
    {"in_page_error", EXCEPTION_IN_PAGE_ERROR, false},
    {"stack_overflow", EXCEPTION_STACK_OVERFLOW, true},
    {"cpp_exception", kCppExceptionCode, false},
};

class FaultTrap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(faultingLibrary().loaded()) << "fixture_faulting.dll"; }
};

TEST_F(FaultTrap, EndsTheCallWithTheFaultsCodeOnEitherThread)
{
    for (const FaultCase& c : kFaults) {
        const std::string plan = std::string("processReplacing 1 ") + c.kind;
        for (bool otherThread : {false, true}) {
            SCOPED_TRACE(plan + (otherThread ? ", another thread" : ", main thread"));
            AEffect* effect = faultingLibrary().open(plan.c_str());
            const TrapOutcome outcome = otherThread ? renderTrappedOnAnotherThread(effect) : renderTrapped(effect);
            EXPECT_FALSE(outcome.returned);
            EXPECT_EQ(outcome.fault.code, c.code) << std::hex << outcome.fault.code;
            if (c.raisedInThePlugin) {
                EXPECT_TRUE(faultingLibrary().contains(outcome.fault.address));
            }
        }
    }
}

TEST_F(FaultTrap, TrapsEveryStackOverflowOfAThreadNotOnlyTheFirst)
{
    for (bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "another thread" : "main thread");
        auto overflowThrice = [] {
            int trapped = 0;
            for (int round = 0; round < 3; ++round) {
                const TrapOutcome outcome = renderTrapped(faultingLibrary().open("processReplacing 1 stack_overflow"));
                trapped += !outcome.returned && outcome.fault.code == EXCEPTION_STACK_OVERFLOW;
            }
            return trapped;
        };
        int trapped = 0;
        if (otherThread)
            std::thread([&] { trapped = overflowThrice(); }).join();
        else
            trapped = overflowThrice();
        EXPECT_EQ(trapped, 3);
    }
}

TEST_F(FaultTrap, LeavesAnExceptionThePluginCatchesItselfToThePlugin)
{
    AEffect* effect = faultingLibrary().open("processReplacing 1 caught_exception");
    Rendering rendering{effect};
    TrappedFault fault = {};
    EXPECT_TRUE(callTrappingFaults(renderOnce, &rendering, fault));
    EXPECT_EQ(rendering.left[kFrames - 1], kFixtureLevel) << "the call went on after its own catch";
}

// Code of the host's own image: its fault is the host's.
void faultInTheHost(void*)
{
    volatile std::uintptr_t nowhere = 16;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
}

constexpr int kUnhandledExitCode = 99;

LONG WINAPI exitAsUnhandled(EXCEPTION_POINTERS*) { ExitProcess(kUnhandledExitCode); }

TEST_F(FaultTrap, DoesNotHideAFaultOfTheHostsOwnCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(exitAsUnhandled);
            TrappedFault fault = {};
            callTrappingFaults(faultInTheHost, nullptr, fault);
            ExitProcess(0);
        },
        ::testing::ExitedWithCode(kUnhandledExitCode), "");
}

// The guard over the real fixture: out of play after the first fault, and
// the plug-in would end this process if anything still called it.
TEST_F(FaultTrap, TheGuardCallsNothingAfterTheFirstFault)
{
    HostContext host;
    ASSERT_TRUE(allocatePluginBuffers(host.buffers));
    host.plugin = faultingLibrary().open("processReplacing 2 access_violation");
    MidiEventBlock events = {};
    VstEvents* block = reinterpret_cast<VstEvents*>(&events);
    EXPECT_TRUE(processPluginBlock(host, block, kFrames));
    EXPECT_EQ(host.buffers.outputs[0][kFrames - 1], kFixtureLevel);
    EXPECT_FALSE(processPluginBlock(host, block, kFrames));
    EXPECT_EQ(host.pluginGuard.fault.code, static_cast<std::uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(host.pluginGuard.fault.call.kind, PluginCallSite::processReplacing);
    EXPECT_TRUE(faultingLibrary().contains(host.pluginGuard.fault.address));

    EXPECT_FALSE(processPluginBlock(host, block, kFrames));
    EXPECT_EQ(dispatchToPlugin(host, effEditIdle, 0, 0, nullptr), 0);
    EXPECT_EQ(dispatchToPlugin(host, effClose, 0, 0, nullptr), 0);
    freePluginBuffers(host.buffers);
}

}  // namespace
