// A WAV output that behaves like a slow disk: every `stallEvery`-th sample
// data write first sleeps for `stall`, while `held` is set every data write
// waits until it is cleared, and a disk that stops answering for a while is
// one write that hangs for `hang` once the file `hangTrigger` appears. It
// wraps any output (a file, memory), so the tests, the benchmark and the
// stalling test build of the host share it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "record/wave_output.h"

struct StallingWaveOutput {
    WaveOutput inner = {};
    int stallEvery = 64;
    std::chrono::milliseconds stall{200};
    std::atomic<bool> held{false};
    std::atomic<int> dataWrites{0};
    std::atomic<int> stalls{0};
    // Looked for before every data write; removed as the hang begins, so that
    // its absence tells another process that the disk has stopped answering.
    std::string hangTrigger;
    std::chrono::milliseconds hang{0};

    WaveOutput output() { return {this, writeData, writeHeader, finish, discard}; }

    static StallingWaveOutput& of(void* context) { return *static_cast<StallingWaveOutput*>(context); }

    static bool writeData(void* context, std::uint64_t offset, const void* bytes, std::size_t count)
    {
        StallingWaveOutput& self = of(context);
        while (self.held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!self.hangTrigger.empty() && std::remove(self.hangTrigger.c_str()) == 0)
            std::this_thread::sleep_for(self.hang);
        const int number = self.dataWrites.fetch_add(1) + 1;
        if (self.stallEvery > 0 && number % self.stallEvery == 0) {
            self.stalls.fetch_add(1);
            std::this_thread::sleep_for(self.stall);
        }
        return self.inner.writeData(self.inner.context, offset, bytes, count);
    }
    static bool writeHeader(void* context, const void* bytes, std::size_t count)
    {
        return of(context).inner.writeHeader(of(context).inner.context, bytes, count);
    }
    static bool finish(void* context) { return of(context).inner.finish(of(context).inner.context); }
    static void discard(void* context) { of(context).inner.discard(of(context).inner.context); }
};
