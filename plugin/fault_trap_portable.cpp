// Without Windows' structured exceptions only a C++ exception can be trapped.
#include "plugin/fault_trap.h"

namespace {
// What MSVC's runtime raises for a C++ exception on Windows.
constexpr std::uint32_t kCppExceptionCode = 0xE06D7363;
}  // namespace

bool callTrappingFaults(void (*call)(void*), void* argument, TrappedFault& fault)
{
    try {
        call(argument);
        return true;
    } catch (...) {
        fault = {kCppExceptionCode, 0};
        return false;
    }
}
