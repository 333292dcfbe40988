#include "tests/support/high_memory.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>

void* allocateHighMemory(std::size_t bytes)
{
    // Top-down allocation takes the highest free addresses, far above 4 GB
    // in a 64-bit process.
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
    if (block == nullptr)
        throw std::runtime_error("VirtualAlloc gave no memory for a high-placed object");
    if (sizeof(void*) == 8 && reinterpret_cast<std::uintptr_t>(block) <= UINT32_MAX) {
        VirtualFree(block, 0, MEM_RELEASE);
        throw std::runtime_error("VirtualAlloc gave no memory above 4 GB");
    }
    return block;
}

void freeHighMemory(void* block) { VirtualFree(block, 0, MEM_RELEASE); }
