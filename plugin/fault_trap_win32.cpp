// Trapping faults of foreign code on Windows, for both widths.
//
// How: the call runs inside a small assembly trampoline that saves the
// caller's callee-saved registers and MXCSR in a TrapFrame on the caller's
// stack and registers a frame-based exception handler for its extent: on
// i686 an SEH record linked into fs:[0], on x86_64 the trampoline's own
// unwind data (.seh_handler). The system's dispatcher asks that handler only
// for an exception that no handler inside the call took, so faults and C++
// exceptions that the plug-in (or a system DLL it called) handles itself go
// on as they would without the host. The handler notes the code and
// address, builds the resume context from the TrapFrame (the trampoline's
// return path with the saved registers, eax/rax 1) and goes there with
// NtContinue, which also serves the non-continuable C++ exceptions. Nothing
// between the fault and the trampoline is unwound: no handler, destructor
// or __finally of the plug-in runs again. The resume path puts the thread's
// frame list (fs:[0], gs:[0]) back as it was at entry, which drops the
// registrations made inside the call and the dispatcher's own around the
// handler, empties the x87 stack and reloads the MXCSR; the direction and
// trap flags are cleared in the resume context.
//
// What is trapped: every exception that reaches the trampoline's frame in
// the search phase, which is every exception that would otherwise end the
// process (the thread's top-level filter is next): access violation,
// illegal and privileged instruction, integer divide by zero and overflow,
// array bounds, in-page error, stack overflow, misalignment, unmasked
// floating-point faults, a breakpoint, C++ exceptions raised through
// RaiseException (MSVC's 0xE06D7363, MinGW-w64 x86_64's 0x20474343), the
// exceptions of other languages. Not trapped: an exception raised in the
// host's own image (its faults stay fatal, also inside a host callback the
// plug-in called), except a stack overflow, which belongs to the stack the
// plug-in used up.
//
// Stack overflow: the handler runs on the last page of the faulting thread's
// stack, so it only stores two words, fills the context and makes the one
// system call. Back on the caller's frame, the lowest committed page of the
// stack, which the overflow left without its guard, gets PAGE_GUARD again
// (as MSVC's _resetstkoflw does), so the next overflow raises the exception
// again instead of running into the end of the reservation.
//
// Limits: a C++ exception of an i686 plug-in built by MinGW (DWARF-2 unwinding,
// no SEH) cannot reach the handler: that runtime calls terminate itself. A
// plug-in that ends the process (abort, __fastfail, a stack cookie or a
// heap corruption check of Windows 8 and later) is not stopped. A fault on a
// thread of the plug-in's own is not trapped. After a trap the plug-in's locks
// and heap may be left inconsistent; the caller must not call it again.
//
// Checked under Wine, i686 and x86_64 (tests/windows/fault_trap_test.cpp):
// each kind of fault on the main thread and on another thread, a second stack
// overflow after the first, a fault of the host's image left fatal, a C++
// exception the plug-in catches itself left to it. A Windows machine must
// confirm the same, in particular the second stack overflow (Windows keeps a
// guaranteed stack area of its own) and the SEH chain checks of SEHOP on
// i686, which the record passes as it lies on the stack, in order.
#include "plugin/fault_trap.h"

#include <windows.h>

#include <cstddef>

namespace {

// The layout the trampoline writes: the offsets below are those of the
// assembly.
#if defined(_WIN64)
struct TrapFrame {
    std::uint64_t rbx, rbp, rdi, rsi, r12, r13, r14, r15;
    std::uint64_t rsp;  // the trampoline's own stack pointer after its prologue
    std::uint32_t mxcsr;
    std::uint32_t unused;
    M128A xmm[10];  // xmm6 ... xmm15
    // The thread's frame list (gs:[0]): Windows leaves it empty on x64, Wine
    // keeps its own frames there, among them the dispatcher's around the
    // handler, which the jump out of the handler would leave behind.
    std::uint64_t exceptionList;
    std::uint32_t code;
    std::uintptr_t address;
};
static_assert(offsetof(TrapFrame, rsp) == 64 && offsetof(TrapFrame, mxcsr) == 72 && offsetof(TrapFrame, xmm) == 80 &&
              offsetof(TrapFrame, exceptionList) == 240);
// Where the trampoline keeps its TrapFrame pointer, above the callee's shadow space.
constexpr std::size_t kFramePointerSlot = 32;
#else
struct TrapFrame {
    TrapFrame* next;  // SEH record: the registration it covers
    void* handler;    // SEH record: lumbraTrapHandler
    std::uint32_t ebx, esi, edi, ebp;
    std::uint32_t esp;  // at entry: it points at the return address
    std::uint32_t mxcsr;
    std::uint32_t code;
    std::uintptr_t address;
};
static_assert(offsetof(TrapFrame, ebx) == 8 && offsetof(TrapFrame, esp) == 24 && offsetof(TrapFrame, mxcsr) == 28);
#endif

constexpr DWORD kUnwindingFlags = 0x2 | 0x4;  // EXCEPTION_UNWINDING, EXCEPTION_EXIT_UNWIND
constexpr DWORD kTrapFlag = 0x100;
constexpr DWORD kDirectionFlag = 0x400;
// The stack both systems keep for the overflow handler when the thread asked
// for none: one page on 32-bit Windows, two on 64-bit.
#if defined(_WIN64)
constexpr std::uintptr_t kLeastGuaranteedPages = 2;
#else
constexpr std::uintptr_t kLeastGuaranteedPages = 1;
#endif

using NtContinueFunction = LONG(NTAPI*)(CONTEXT* context, BOOLEAN alertThread);
const auto ntContinue = reinterpret_cast<NtContinueFunction>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtContinue")));

}  // namespace

extern "C" IMAGE_DOS_HEADER __ImageBase;
extern "C" int lumbraTrapCall(TrapFrame* frame, void (*call)(void*), void* argument);
extern "C" void lumbraTrapResume();
extern "C" EXCEPTION_DISPOSITION lumbraTrapHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                                   void* dispatcherContext);

namespace {

std::uintptr_t hostImageSize()
{
    const std::uintptr_t headers = reinterpret_cast<std::uintptr_t>(&__ImageBase) + __ImageBase.e_lfanew;
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(headers)->OptionalHeader.SizeOfImage;
}
const std::uintptr_t hostImageStart = reinterpret_cast<std::uintptr_t>(&__ImageBase);
const std::uintptr_t hostImageLength = hostImageSize();

bool raisedByHost(const EXCEPTION_RECORD& record)
{
    if (record.ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        return false;
    return reinterpret_cast<std::uintptr_t>(record.ExceptionAddress) - hostImageStart < hostImageLength;
}

TrapFrame& trapFrameOf(void* establisherFrame)
{
#if defined(_WIN64)
    return **reinterpret_cast<TrapFrame**>(static_cast<char*>(establisherFrame) + kFramePointerSlot);
#else
    return *static_cast<TrapFrame*>(establisherFrame);
#endif
}

// The trampoline's return path with the registers it saved at entry.
void resumeContext(const TrapFrame& frame, CONTEXT& context)
{
    context.EFlags &= ~(kTrapFlag | kDirectionFlag);
#if defined(_WIN64)
    context.Rip = reinterpret_cast<DWORD64>(&lumbraTrapResume);
    context.Rsp = frame.rsp;
    context.Rbx = frame.rbx;
    context.Rbp = frame.rbp;
    context.Rdi = frame.rdi;
    context.Rsi = frame.rsi;
    context.R12 = frame.r12;
    context.R13 = frame.r13;
    context.R14 = frame.r14;
    context.R15 = frame.r15;
    M128A* saved = &context.Xmm6;
    for (int i = 0; i < 10; ++i) saved[i] = frame.xmm[i];
#else
    context.Eip = reinterpret_cast<DWORD>(&lumbraTrapResume);
    context.Esp = frame.esp;
    context.Ebx = frame.ebx;
    context.Esi = frame.esi;
    context.Edi = frame.edi;
    context.Ebp = frame.ebp;
    context.Eax = reinterpret_cast<DWORD>(&frame);
#endif
}

// The thread's own, through its self pointer (NtCurrentTeb's inline
// version reads it the same way but trips the compiler's bounds check).
NT_TIB* threadInformationBlock()
{
    NT_TIB* tib;
#if defined(_WIN64)
    asm("movq %%gs:0x30, %0" : "=r"(tib));
#else
    asm("movl %%fs:0x18, %0" : "=r"(tib));
#endif
    return tib;
}

// The stack as it was before the overflow reached its end: a guard page
// above the guaranteed area that the overflow handler needs, and the
// thread's stack limit just above it, where both Windows and Wine look for
// a fault that grows the stack. The pages below stay committed.
void restoreStackGuard()
{
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(&region, &region, sizeof(region)) == 0)
        return;
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    ULONG guarantee = 0;
    SetThreadStackGuarantee(&guarantee);  // asks without changing it
    const std::uintptr_t guaranteed =
        guarantee > kLeastGuaranteedPages * page ? guarantee : kLeastGuaranteedPages * page;
    char* guard = static_cast<char*>(region.AllocationBase) + page + (guaranteed + page - 1) / page * page;
    if (guard + page >= reinterpret_cast<char*>(&region))
        return;
    NT_TIB* tib = threadInformationBlock();
    DWORD previous = 0;
    if (VirtualProtect(guard, page, PAGE_READWRITE | PAGE_GUARD, &previous))
        tib->StackLimit = guard + page;
}

}  // namespace

extern "C" EXCEPTION_DISPOSITION lumbraTrapHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                                   void*)
{
    if ((record->ExceptionFlags & kUnwindingFlags) != 0 || raisedByHost(*record))
        return ExceptionContinueSearch;
    TrapFrame& frame = trapFrameOf(establisherFrame);
    frame.code = record->ExceptionCode;
    frame.address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
    resumeContext(frame, *context);
    ntContinue(context, FALSE);
    return ExceptionContinueSearch;
}

// lumbraTrapCall(frame, call, argument): 0 when call(argument) returned;
// lumbraTrapResume, reached through the handler, returns 1 from it.
#if defined(_WIN64)
asm(R"(
    .text
    .globl lumbraTrapCall
    .globl lumbraTrapResume
    .def lumbraTrapCall; .scl 2; .type 32; .endef
    .seh_proc lumbraTrapCall
lumbraTrapCall:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler lumbraTrapHandler, @except
    movq %rcx, 32(%rsp)
    movq %rbx, 0(%rcx)
    movq %rbp, 8(%rcx)
    movq %rdi, 16(%rcx)
    movq %rsi, 24(%rcx)
    movq %r12, 32(%rcx)
    movq %r13, 40(%rcx)
    movq %r14, 48(%rcx)
    movq %r15, 56(%rcx)
    movq %rsp, 64(%rcx)
    stmxcsr 72(%rcx)
    movups %xmm6, 80(%rcx)
    movups %xmm7, 96(%rcx)
    movups %xmm8, 112(%rcx)
    movups %xmm9, 128(%rcx)
    movups %xmm10, 144(%rcx)
    movups %xmm11, 160(%rcx)
    movups %xmm12, 176(%rcx)
    movups %xmm13, 192(%rcx)
    movups %xmm14, 208(%rcx)
    movups %xmm15, 224(%rcx)
    movq %gs:0, %rax
    movq %rax, 240(%rcx)
    movq %rdx, %rax
    movq %r8, %rcx
    callq *%rax
    xorl %eax, %eax
    addq $40, %rsp
    ret
lumbraTrapResume:
    movq 32(%rsp), %rcx
    movq 240(%rcx), %rax
    movq %rax, %gs:0
    fninit
    ldmxcsr 72(%rcx)
    movl $1, %eax
    addq $40, %rsp
    ret
    .seh_endproc
)");
#else
asm(R"(
    .text
    .globl _lumbraTrapCall
    .globl _lumbraTrapResume
    .def _lumbraTrapCall; .scl 2; .type 32; .endef
_lumbraTrapCall:
    movl 4(%esp), %eax
    movl %ebx, 8(%eax)
    movl %esi, 12(%eax)
    movl %edi, 16(%eax)
    movl %ebp, 20(%eax)
    movl %esp, 24(%eax)
    stmxcsr 28(%eax)
    movl $_lumbraTrapHandler, 4(%eax)
    movl %fs:0, %ecx
    movl %ecx, 0(%eax)
    movl %eax, %fs:0
    movl 8(%esp), %edx
    pushl 12(%esp)
    call *%edx
    addl $4, %esp
    movl 4(%esp), %eax
    movl 0(%eax), %ecx
    movl %ecx, %fs:0
    xorl %eax, %eax
    ret
_lumbraTrapResume:
    movl 0(%eax), %ecx
    movl %ecx, %fs:0
    fninit
    ldmxcsr 28(%eax)
    movl $1, %eax
    ret
)");
#endif

bool callTrappingFaults(void (*call)(void*), void* argument, TrappedFault& fault)
{
    TrapFrame frame;
    if (lumbraTrapCall(&frame, call, argument) == 0)
        return true;
    fault = {frame.code, frame.address};
    if (frame.code == EXCEPTION_STACK_OVERFLOW)
        restoreStackGuard();
    return false;
}
