// A plug-in that faults on demand, for the host's fault tests. The plan is
// read from LUMBRA_FAULT_PLAN whenever "main" runs:
//
//     <call> <n> <kind> [<ms>] [locked] [pumping] [after <opcode>]
//
// call: main, processReplacing, a dispatcher opcode number (25 is
// effProcessEvents, 14 effEditOpen, 19 effEditIdle, 2 effSetProgram, 24
// effSetChunk, 50 effVendorSpecific), window:<message> (its editor window's
// class's procedure with that message, e.g. window:0x0F WM_PAINT,
// window:0x113 WM_TIMER, window:0x201 WM_LBUTTONDOWN, window:0x8001 one a test
// posts), subclass:<message> (the procedure the editor puts into its window
// once it is made, in front of its class's, as editors do with their
// controls) or timerproc (the editor's TIMERPROC); the n-th call of it (from
// 1) does what
// kind says, counted from the first dispatcher call with the given opcode
// when "after" is given (50 is a preset command away). kind:
// access_violation, illegal_instruction, privileged_instruction,
// divide_by_zero, array_bounds, in_page_error, stack_overflow, cpp_exception,
// caught_exception (raised and handled inside, then the call returns as
// usual), hang (never returns) or slow (runs <ms> milliseconds, then returns
// as usual; no fault). Without a plan it never faults.
//
// processReplacing takes the instrument's lock for every block. "locked":
// the planned call holds that lock while it faults, hangs or runs slowly, so
// the driver's thread waits in processReplacing meanwhile (for ever after a
// fault or a hang: the lock is never released; with <ms> the call holds it
// that long before it faults or hangs). "pumping": a slow call
// dispatches the thread's messages meanwhile, as a progress window does (a
// WM_QUIT ends it early, posted again). Examples: "50 1 slow 3000 locked
// pumping after 50", "2 1 access_violation locked".
//
// Until then it plays a constant kFixtureLevel on outputs 0 and 1 and opens a
// child window as its editor; with a plan for its window or its TIMERPROC,
// the editor runs two timers of kEditorTimerMs: one sends WM_TIMER to its
// procedure, the other calls its TIMERPROC. Any call
// after the fault, its editor window's procedure and TIMERPROC included, ends
// the process with kFixtureTouchedExitCode.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "interfaces/vst2.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/fixture_plugins/fixture_slow_work.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

enum class FaultKind {
    none,
    accessViolation,
    illegalInstruction,
    privilegedInstruction,
    divideByZero,
    arrayBounds,
    inPageError,
    stackOverflow,
    cppException,
    caughtException,
    hang,
    slow
};

constexpr int kMainCall = -1;
constexpr int kProcessCall = -2;
constexpr int kTimerProcCall = -3;
constexpr int kWindowCallBase = 0x100000;    // + the message; above every opcode
constexpr int kSubclassCallBase = 0x200000;  // the same for the procedure set afterwards

constexpr UINT kEditorTimerMs = 30;
constexpr UINT_PTR kMessageTimerId = 1;
constexpr UINT_PTR kProcedureTimerId = 2;

constexpr int kArmedFromStart = -1;

struct FaultPlan {
    int call = kMainCall;
    long nth = 0;
    FaultKind kind = FaultKind::none;
    DWORD slowMs = 0;
    bool locked = false;
    bool pumping = false;
    int armingOpcode = kArmedFromStart;
};

struct KindName {
    const char* name;
    FaultKind kind;
};
constexpr KindName kKinds[] = {{"access_violation", FaultKind::accessViolation},
                               {"illegal_instruction", FaultKind::illegalInstruction},
                               {"privileged_instruction", FaultKind::privilegedInstruction},
                               {"divide_by_zero", FaultKind::divideByZero},
                               {"array_bounds", FaultKind::arrayBounds},
                               {"in_page_error", FaultKind::inPageError},
                               {"stack_overflow", FaultKind::stackOverflow},
                               {"cpp_exception", FaultKind::cppException},
                               {"caught_exception", FaultKind::caughtException},
                               {"hang", FaultKind::hang},
                               {"slow", FaultKind::slow}};

FaultPlan g_plan;
SRWLOCK g_lock = SRWLOCK_INIT;  // the instrument's own, taken by every block
std::atomic<long> g_planCalls{0};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_faulted{false};
HWND g_editor = nullptr;
ERect g_editorRect = {0, 0, 200, 320};
AEffect g_effect = {};

FaultPlan readPlan()
{
    char text[128] = {};
    FaultPlan plan;
    if (GetEnvironmentVariableA("LUMBRA_FAULT_PLAN", text, sizeof(text)) == 0)
        return plan;
    const char* call = std::strtok(text, " ");
    const char* nth = std::strtok(nullptr, " ");
    const char* kind = std::strtok(nullptr, " ");
    if (kind == nullptr)
        return plan;
    if (std::strcmp(call, "main") == 0)
        plan.call = kMainCall;
    else if (std::strcmp(call, "processReplacing") == 0)
        plan.call = kProcessCall;
    else if (std::strcmp(call, "timerproc") == 0)
        plan.call = kTimerProcCall;
    else if (std::strncmp(call, "window:", 7) == 0)
        plan.call = kWindowCallBase + static_cast<int>(std::strtol(call + 7, nullptr, 0));
    else if (std::strncmp(call, "subclass:", 9) == 0)
        plan.call = kSubclassCallBase + static_cast<int>(std::strtol(call + 9, nullptr, 0));
    else
        plan.call = std::atoi(call);
    plan.nth = std::atol(nth);
    for (const KindName& entry : kKinds) {
        if (std::strcmp(entry.name, kind) == 0)
            plan.kind = entry.kind;
    }
    for (const char* option = std::strtok(nullptr, " "); option != nullptr; option = std::strtok(nullptr, " ")) {
        if (std::strcmp(option, "locked") == 0)
            plan.locked = true;
        else if (std::strcmp(option, "pumping") == 0)
            plan.pumping = true;
        else if (std::strcmp(option, "after") == 0 && (option = std::strtok(nullptr, " ")) != nullptr)
            plan.armingOpcode = std::atoi(option);
        else
            plan.slowMs = static_cast<DWORD>(std::atol(option));
    }
    return plan;
}

// Deep enough frames that no compiler turns the recursion into a loop.
int overflowStack(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)  // never: the stack ends long before the count wraps
        return 0;
    return overflowStack(depth + 1) + frame[0];
}

void raiseCppException()
{
#if defined(_WIN64)
    // MinGW-w64's x86_64 runtime raises it as an SEH exception of its own.
    throw std::runtime_error("fixture");
#else
    // As an MSVC-built plug-in's throw raises it: the i686 MinGW runtime
    // unwinds with DWARF-2 tables and never reaches SEH.
    const ULONG_PTR arguments[3] = {0x19930520, 0, 0};
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, arguments);
#endif
}

#if defined(_WIN64)
void catchOwnException()
{
    try {
        raiseCppException();
    } catch (...) {
    }
}
#else
// The i686 MinGW runtime's catch never sees an SEH exception: a hand-made
// SEH frame takes it, as an MSVC-built plug-in's __except would.
EXCEPTION_DISPOSITION takeOwnException(EXCEPTION_RECORD*, void*, CONTEXT*, void*) { return ExceptionContinueExecution; }

struct SehRecord {
    SehRecord* next;
    void* handler;
};

void catchOwnException()
{
    SehRecord record = {nullptr, reinterpret_cast<void*>(takeOwnException)};
    asm volatile("movl %%fs:0, %0" : "=r"(record.next));
    asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
    RaiseException(0xE0000001, 0, 0, nullptr);
    asm volatile("movl %0, %%fs:0" : : "r"(record.next) : "memory");
}
#endif

void fault(FaultKind kind)
{
    volatile std::uintptr_t nowhere = 16;
    volatile int zero = 0;
    volatile int one = 1;
    switch (kind) {
    case FaultKind::none:
    case FaultKind::slow:
        return;
    case FaultKind::accessViolation:
        *reinterpret_cast<volatile int*>(nowhere) = 1;
        return;
    case FaultKind::illegalInstruction:
        asm volatile("ud2");
        return;
    case FaultKind::privilegedInstruction:
        asm volatile("hlt");
        return;
    case FaultKind::divideByZero:
        zero = one / zero;
        return;
    // Raised as the processor's fault would be dispatched: x86_64 has no
    // bound instruction and no test can make a page unreadable on demand.
    case FaultKind::arrayBounds:
        RaiseException(EXCEPTION_ARRAY_BOUNDS_EXCEEDED, 0, 0, nullptr);
        return;
    case FaultKind::inPageError:
        RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 0, nullptr);
        return;
    case FaultKind::stackOverflow:
        zero = overflowStack(0);
        return;
    case FaultKind::cppException:
        raiseCppException();
        return;
    case FaultKind::caughtException:
        catchOwnException();
        return;
    case FaultKind::hang:
        for (;;) Sleep(1000);
    }
}

// Every call passes here first: after the fault no call may come.
void enter(int call)
{
    if (g_faulted.load())
        ExitProcess(kFixtureTouchedExitCode);
    if (call == g_plan.armingOpcode)
        g_armed = true;
    if (call != g_plan.call || g_plan.kind == FaultKind::none || !g_armed.load())
        return;
    if (g_planCalls.fetch_add(1) + 1 != g_plan.nth)
        return;
    if (g_plan.locked)
        AcquireSRWLockExclusive(&g_lock);
    if (g_plan.kind == FaultKind::slow) {
        fixtureWorkFor(g_plan.slowMs, g_plan.pumping);
    } else {
        // Held a while first, the lock is sure to keep the driver's thread.
        if (g_plan.locked)
            Sleep(g_plan.slowMs);
        if (g_plan.kind != FaultKind::caughtException)
            g_faulted = true;
        fault(g_plan.kind);
    }
    if (g_plan.locked)
        ReleaseSRWLockExclusive(&g_lock);
}

LRESULT CALLBACK editorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    enter(kWindowCallBase + static_cast<int>(message));
    return DefWindowProcA(window, message, wParam, lParam);
}

WNDPROC g_editorClassProcedure = nullptr;

LRESULT CALLBACK editorSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    enter(kSubclassCallBase + static_cast<int>(message));
    return CallWindowProcA(g_editorClassProcedure, window, message, wParam, lParam);
}

void CALLBACK editorTimer(HWND, UINT, UINT_PTR, DWORD) { enter(kTimerProcCall); }

void openEditor(HWND parent)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = editorProc;
    windowClass.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
    windowClass.lpszClassName = kFixtureEditorClass;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassA(&windowClass);
    g_editor = CreateWindowExA(0, kFixtureEditorClass, "", WS_CHILD | WS_VISIBLE, 0, 0, g_editorRect.right,
                               g_editorRect.bottom, parent, nullptr, windowClass.hInstance, nullptr);
    g_editorClassProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(g_editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editorSubclassProc)));
    if (g_plan.call != kTimerProcCall && g_plan.call < kWindowCallBase)
        return;
    SetTimer(g_editor, kMessageTimerId, kEditorTimerMs, nullptr);
    SetTimer(g_editor, kProcedureTimerId, kEditorTimerMs, editorTimer);
}

VstIntPtr VST_CALL dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    enter(opcode);
    switch (opcode) {
    case effEditGetRect:
        if (ptr != nullptr)
            *static_cast<ERect**>(ptr) = &g_editorRect;
        return 1;
    case effEditOpen:
        openEditor(static_cast<HWND>(ptr));
        return 1;
    case effEditClose:
        if (g_editor != nullptr)
            DestroyWindow(g_editor);
        g_editor = nullptr;
        return 0;
    default:
        return 0;
    }
}

void VST_CALL processReplacing(AEffect*, float**, float** outputs, VstInt32 frames)
{
    enter(kProcessCall);
    AcquireSRWLockExclusive(&g_lock);
    for (VstInt32 i = 0; i < frames; ++i) {
        outputs[0][i] = kFixtureLevel;
        outputs[1][i] = kFixtureLevel;
    }
    ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace

extern "C" AEffect* VST_CALL fixtureMain(AudioMasterCallback)
{
    g_plan = readPlan();
    g_planCalls = 0;
    g_armed = g_plan.armingOpcode == kArmedFromStart;
    g_faulted = false;
    g_effect = {};
    g_effect.magic = kEffectMagic;
    g_effect.dispatcher = dispatcher;
    g_effect.processReplacing = processReplacing;
    g_effect.numOutputs = 2;
    g_effect.flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsIsSynth;
    enter(kMainCall);
    return &g_effect;
}
