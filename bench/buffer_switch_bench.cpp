// The host's own cost of one buffer switch: the drain, the two pair channels
// converted and ASIOOutputReady, with a plug-in that renders nothing. Printed
// per block, as a share of the block period at 96 kHz, and against memcpy of
// the same output bytes measured in the same run. Then the price of the stop
// check alone: the two channels converted with processingEnabled asked for
// every sample against the same conversion with no gate, whose output must be
// byte for byte the same, the gated conversion against memcpy, and the SSE2
// path that processors without AVX take, which must store the same. Last, the
// price of the guard around the plug-in: one block's effProcessEvents and
// processReplacing of a plug-in that does nothing, called through the guard
// and called directly, in alternating rounds. Not a test: it asserts nothing
// about speed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/buffer_switch.h"
#include "audio/sample_conversion.h"
#include "midi/block_events.h"
#include "plugin/plugin_guard.h"
#include "tests/native/block_rig.h"

namespace {

constexpr double kPeriodRate = 96000.0;
constexpr int kRepetitions = 7;  // the fastest one counts
constexpr double kRepetitionSeconds = 0.02;
constexpr int kGateRounds = 5;
constexpr int kGuardRounds = 9;
constexpr int kGuardBlockSize = 64;

VstIntPtr VST_CALL noDispatch(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }
void VST_CALL noRendering(AEffect*, float**, float**, VstInt32) {}

// Keeps the compiler from dropping work whose result nobody reads.
inline void touchMemory() { asm volatile("" ::: "memory"); }

template <class Work>
double nanosecondsPerCall(Work work)
{
    using Clock = std::chrono::steady_clock;
    long calls = 64;
    for (;;) {  // enough calls for one repetition to last kRepetitionSeconds
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i) work();
        if (std::chrono::duration<double>(Clock::now() - start).count() >= kRepetitionSeconds / 4)
            break;
        calls *= 2;
    }
    calls *= 4;
    double best = 1e300;
    for (int r = 0; r < kRepetitions; ++r) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i) work();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    return best;
}

struct TypeRow {
    const char* name;
    ASIOSampleType type;
    int bytes;
};

const TypeRow kTypes[] = {{"Int16LSB", ASIOSTInt16LSB, 2},
                          {"Int24LSB", ASIOSTInt24LSB, 3},
                          {"Int32LSB", ASIOSTInt32LSB, 4},
                          {"Float32LSB", ASIOSTFloat32LSB, 4},
                          {"Int32LSB24", ASIOSTInt32LSB24, 4}};
const int kBlockSizes[] = {32, 64, 256, 1024, 4096};

// The same conversion loop with the stop check folded away.
struct NoGate {
    bool operator()() const { return true; }
};

// The destination sits off the source's page offset, as the driver's buffers
// do from the plug-in's; equal offsets would measure the 4K-aliasing stall
// instead of the work.
constexpr std::size_t kSkew = 1088;

// Two driver buffer halves, one per pair channel, behind one another, the
// first on a 16-byte boundary (a 32-bit Windows heap gives 8), so that every
// run times the same split into groups.
struct PairHalves {
    std::vector<unsigned char> memory;
    std::size_t bytes;
    explicit PairHalves(std::size_t halfBytes) : memory(2 * halfBytes + kSkew + 16), bytes(halfBytes) {}
    unsigned char* channel(int c)
    {
        const std::size_t toBoundary = (16 - reinterpret_cast<std::uintptr_t>(memory.data()) % 16) % 16;
        return memory.data() + toBoundary + kSkew + c * bytes;
    }
};

template <class Gate>
void convertPair(const TypeRow& row, float* const* outputs, PairHalves& halves, int blockSize, const Gate& gate)
{
    for (int c = 0; c < 2; ++c) convertSamples(row.type, outputs[c], halves.channel(c), blockSize, gate);
}

// The same through the SSE2 path, which processors without AVX take.
void convertPairSse2(const TypeRow& row, float* const* outputs, PairHalves& halves, int blockSize,
                     const ProcessingGate& gate)
{
    for (int c = 0; c < 2; ++c) convertSamplesSse2(row.type, outputs[c], halves.channel(c), blockSize, gate);
}

// The guard's cost per block, in ns: through processPluginBlock against the
// same two calls made directly.
void printGuardCost()
{
    BlockRig rig(kGuardBlockSize, {{0, ASIOSTFloat32LSB}, {1, ASIOSTFloat32LSB}});
    HostContext& host = *rig.host;
    AEffect* plugin = &rig.plugin.effect;
    plugin->dispatcher = noDispatch;
    plugin->processReplacing = noRendering;
    VstEvents* events = eventsForBlock(host);
    double guarded = 1e300, unguarded = 1e300;
    for (int round = 0; round < kGuardRounds; ++round) {
        guarded = std::min(guarded, nanosecondsPerCall([&] {
                               processPluginBlock(host, events, kGuardBlockSize);
                               touchMemory();
                           }));
        unguarded =
            std::min(unguarded, nanosecondsPerCall([&] {
                         plugin->dispatcher(plugin, effProcessEvents, 0, 0, events, 0.0f);
                         plugin->processReplacing(plugin, host.buffers.inputs, host.buffers.outputs, kGuardBlockSize);
                         touchMemory();
                     }));
    }
    std::printf(
        "\nplug-in guard per block (B = %d, a plug-in that does nothing): guarded %.1f ns, unguarded %.1f ns, "
        "guard %.1f ns\n",
        kGuardBlockSize, guarded, unguarded, guarded - unguarded);
}

}  // namespace

int main()
{
    std::printf("conversion: %s\n", kProcessorHasAvx ? "AVX" : "SSE2 (no AVX here)");
    std::printf("%-11s %5s %11s %12s %11s %9s %10s %10s %9s %9s %9s\n", "type", "B", "host ns", "% of period",
                "memcpy ns", "ratio", "gated ns", "ungated ns", "gate cost", "gated/cp", "SSE2 ns");
    bool bitExact = true;
    for (const TypeRow& row : kTypes) {
        for (int blockSize : kBlockSizes) {
            // Eight outputs, the pair in the middle, as on a real interface.
            std::vector<RigChannel> outputs;
            for (int c = 0; c < 8; ++c) outputs.push_back({c, row.type});
            BlockRig rig(blockSize, outputs);
            rig.host->outputPair.left = 4;
            rig.host->outputPair.right = 5;
            rig.plugin.effect.dispatcher = noDispatch;
            rig.plugin.effect.processReplacing = noRendering;
            for (int f = 0; f < blockSize; ++f) {  // something of every range, limits included
                rig.host->buffers.outputs[0][f] = -1.25f + 2.5f * static_cast<float>(f % 97) / 96.0f;
                rig.host->buffers.outputs[1][f] = 0.8f * rig.host->buffers.outputs[0][f];
            }
            AsioLong half = 0;
            const double host = nanosecondsPerCall([&] {
                processBlock(nullptr, half, ASIOTrue);
                half ^= 1;
                touchMemory();
            });

            const std::size_t bytes = static_cast<std::size_t>(blockSize) * row.bytes;
            std::vector<unsigned char> from(2 * bytes, 1);
            PairHalves copied(bytes);
            const double copy = nanosecondsPerCall([&] {
                std::memcpy(copied.channel(0), from.data(), bytes);
                std::memcpy(copied.channel(1), from.data() + bytes, bytes);
                touchMemory();
            });

            float* const* rendered = rig.host->buffers.outputs;
            const ProcessingGate gate{&rig.host->processingEnabled};
            PairHalves gatedHalves(bytes), ungatedHalves(bytes), sse2Halves(bytes);
            // Alternating rounds, so that a busy spell of the shared machine
            // meets every loop alike.
            double gated = 1e300, ungated = 1e300, sse2 = 1e300;
            for (int round = 0; round < kGateRounds; ++round) {
                gated = std::min(gated, nanosecondsPerCall([&] {
                                     convertPair(row, rendered, gatedHalves, blockSize, gate);
                                     touchMemory();
                                 }));
                ungated = std::min(ungated, nanosecondsPerCall([&] {
                                       convertPair(row, rendered, ungatedHalves, blockSize, NoGate{});
                                       touchMemory();
                                   }));
                sse2 = std::min(sse2, nanosecondsPerCall([&] {
                                    convertPairSse2(row, rendered, sse2Halves, blockSize, gate);
                                    touchMemory();
                                }));
            }
            if (std::memcmp(gatedHalves.channel(0), ungatedHalves.channel(0), 2 * bytes) != 0) {
                std::printf("%s B=%d: the gated conversion stored other bytes than the ungated one\n", row.name,
                            blockSize);
                bitExact = false;
            }
            if (std::memcmp(gatedHalves.channel(0), sse2Halves.channel(0), 2 * bytes) != 0) {
                std::printf("%s B=%d: the SSE2 conversion stored other bytes than the host's\n", row.name, blockSize);
                bitExact = false;
            }

            const double periodNs = 1e9 * blockSize / kPeriodRate;
            std::printf("%-11s %5d %11.1f %11.4f%% %11.1f %9.2f %10.1f %10.1f %9.2f %9.2f %9.1f\n", row.name,
                        blockSize, host, 100.0 * host / periodNs, copy, host / copy, gated, ungated, gated / ungated,
                        gated / copy, sse2);
        }
    }
    printGuardCost();
    return bitExact ? 0 : 1;
}
