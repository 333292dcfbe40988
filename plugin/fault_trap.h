// One call into foreign code (the plug-in) that a fault cannot carry past
// its caller: a processor fault or a C++ exception that the callee does not
// handle itself ends the call and is described instead of ending the process.
// The Windows builds trap both (fault_trap_win32.cpp says how and where that
// stops); the portable build, which has no plug-in to run, traps C++
// exceptions only.
#pragma once

#include <cstdint>

struct TrappedFault {
    // The exception code: 0xC0000005 access violation, 0xC00000FD stack
    // overflow, 0xE06D7363 a C++ exception of MSVC, 0x20474343 one of GCC...
    std::uint32_t code;
    std::uintptr_t address;  // where it was raised
};

// True when call(argument) returned; false when a fault ended it, then
// described in fault. Costs a few stores on the way in and out: no system
// call, no allocation, no lock.
bool callTrappingFaults(void (*call)(void*), void* argument, TrappedFault& fault);
