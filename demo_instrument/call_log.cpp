/*
 * Turns log calls from several threads into lines of a file without making the callers wait for
 * the disk. logLine() claims a ticket, fills the matching ring slot and publishes it; the writer
 * thread takes slots in ticket order, formats them and hands each slot back for the next lap.
 * g_log points to the one CallLog in use, which the first acquireCallLog() creates, later
 * instances share and the last releaseCallLog() stops. A full ring drops lines and counts them
 * rather than blocking.
 */
#include "demo_instrument/call_log.h"

#include <windows.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

enum class LineKind : std::uint8_t { dispatcher, process, host, midi, overlap };

// One logged call. `sequence` is the slot's turn counter of a bounded
// multi-producer queue: a producer owns the slot when it equals the producer's
// ticket, the writer when it equals ticket + 1.
struct LogSlot {
    // For slot 5 the value runs 5 (free for ticket 5), 6 (filled), 32773 (free for ticket 32773,
    // one lap later), and so on.
    std::atomic<std::uint32_t> sequence;
    LineKind kind;
    bool ptrSet;
    bool mainThread;
    VstInt32 opcode;
    VstInt32 index;  // frames for a process line
    VstIntPtr value;
    VstIntPtr result;
    float opt;
};

// A power of two, so ticket % kLogSlots stays continuous when the 32-bit ticket wraps to 0.
constexpr std::uint32_t kLogSlots = 1u << 15;
// Upper bound for one line including the terminator. The longest format stays under 80 characters,
// so snprintf does not truncate and its result can be added to the used size.
constexpr std::size_t kLongestLine = 128;

struct CallLog {
    LogSlot slots[kLogSlots];
    std::atomic<std::uint32_t> nextTicket{0};
    std::atomic<std::uint32_t> writtenTickets{0};  // published by the writer after each batch
    std::atomic<std::uint32_t> droppedLines{0};    // ring full: the writer reports the count
    std::atomic<bool> stopRequested{false};
    std::uint32_t nextToWrite = 0;  // writer only
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE writer = nullptr;
    HMODULE moduleReference = nullptr;  // keeps the DLL mapped while the writer runs
    bool detail = false;                // midi and overlap lines too
};

// Null means logging is off. Published with release after the slots are set up, so a thread that
// sees the pointer sees a ready ring.
std::atomic<CallLog*> g_log{nullptr};
// Entry point and effClose run on the host's main thread, so the count needs no atomics.
int g_logUsers = 0;

int formatLine(const LogSlot& slot, char* out)
{
    const char* thread = slot.mainThread ? "main" : "other";
    switch (slot.kind) {
    case LineKind::dispatcher:
        return std::snprintf(out, kLongestLine, "dispatcher %d %d %" PRIdPTR " %d %g %s\n", slot.opcode, slot.index,
                             slot.value, slot.ptrSet ? 1 : 0, slot.opt, thread);
    case LineKind::process:
        return std::snprintf(out, kLongestLine, "process %d %s\n", slot.index, thread);
    case LineKind::host:
        return std::snprintf(out, kLongestLine, "host %d %d %" PRIdPTR " %" PRIdPTR "\n", slot.opcode, slot.index,
                             slot.value, slot.result);
    case LineKind::midi:  // status, data 1, data 2, deltaFrames
        return std::snprintf(out, kLongestLine, "midi %d %d %" PRIdPTR " %" PRIdPTR " %s\n", slot.opcode, slot.index,
                             slot.value, slot.result, thread);
    case LineKind::overlap:
        return std::snprintf(out, kLongestLine, "overlap %d %s\n", slot.opcode, thread);
    }
    return 0;
}

void writeAll(HANDLE file, const char* data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

template <std::size_t N>
void makeRoom(CallLog& log, char (&buffer)[N], std::size_t& used)
{
    if (used + kLongestLine <= N)
        return;
    writeAll(log.file, buffer, used);
    used = 0;
}

// Appends every completed slot, in ticket order; false when there was none.
bool writePendingLines(CallLog& log)
{
    char buffer[16384];
    std::size_t used = 0;
    bool wroteAny = false;
    for (;;) {
        LogSlot& slot = log.slots[log.nextToWrite % kLogSlots];
        // A ticket that is claimed but not yet filled ends the batch even if later slots are
        // ready; that keeps file order equal to ticket order.
        if (slot.sequence.load(std::memory_order_acquire) != log.nextToWrite + 1)
            break;
        makeRoom(log, buffer, used);
        used += formatLine(slot, buffer + used);
        // Hands the slot to the ticket one lap ahead. It must follow formatLine, because a
        // producer may overwrite the fields from here on.
        slot.sequence.store(log.nextToWrite + kLogSlots, std::memory_order_release);
        ++log.nextToWrite;
        wroteAny = true;
    }
    if (const std::uint32_t dropped = log.droppedLines.exchange(0)) {
        makeRoom(log, buffer, used);
        used += std::snprintf(buffer + used, kLongestLine, "dropped %u\n", static_cast<unsigned>(dropped));
        wroteAny = true;
    }
    writeAll(log.file, buffer, used);
    log.writtenTickets.store(log.nextToWrite, std::memory_order_release);
    return wroteAny;
}

DWORD WINAPI runLogWriter(void* parameter)
{
    CallLog& log = *static_cast<CallLog*>(parameter);
    for (;;) {
        const bool stopping = log.stopRequested.load(std::memory_order_acquire);
        if (writePendingLines(log))
            continue;
        // An unfilled ticket keeps the writer going: a producer has claimed that slot and is still
        // about to publish it.
        if (stopping && log.nextToWrite == log.nextTicket.load(std::memory_order_acquire))
            break;
        Sleep(1);
    }
    // Frees the DLL and ends the thread in one call; after a plain FreeLibrary the code this
    // function returns to could be unmapped.
    FreeLibraryAndExitThread(log.moduleReference, 0);
}

bool startLog(const char* path)
{
    CallLog* log = new CallLog;
    log->detail = GetEnvironmentVariableA(kLogDetailVariable, nullptr, 0) != 0;
    for (std::uint32_t i = 0; i < kLogSlots; ++i) log->slots[i].sequence.store(i, std::memory_order_relaxed);
    // FILE_APPEND_DATA without general write access puts each write at the end of the file, so
    // earlier logs are kept; the sharing flags let others read it meanwhile.
    log->file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The writer holds its own reference on this DLL and drops it as it exits,
    // so the code it runs cannot be unmapped under it.
    if (log->file != INVALID_HANDLE_VALUE &&
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&runLogWriter),
                           &log->moduleReference)) {
        log->writer = CreateThread(nullptr, 0, runLogWriter, log, 0, nullptr);
        if (log->writer != nullptr) {
            g_log.store(log, std::memory_order_release);
            return true;
        }
        FreeLibrary(log->moduleReference);
    }
    if (log->file != INVALID_HANDLE_VALUE)
        CloseHandle(log->file);
    delete log;
    return false;
}

void waitUntilWritten(CallLog& log)
{
    const std::uint32_t target = log.nextTicket.load(std::memory_order_acquire);
    for (int waited = 0; waited < 2000; ++waited) {
        // The signed difference survives wrap-around: written 2 against target 0xFFFFFFFE gives 4,
        // so done, while 7 against 10 gives -3. The loop gives up after 2000 sleeps rather than
        // hang the host.
        if (static_cast<std::int32_t>(log.writtenTickets.load(std::memory_order_acquire) - target) >= 0)
            return;
        Sleep(1);
    }
}

void stopLog(CallLog* log)
{
    g_log.store(nullptr, std::memory_order_release);
    log->stopRequested.store(true, std::memory_order_release);
    const bool ended = WaitForSingleObject(log->writer, 5000) == WAIT_OBJECT_0;
    CloseHandle(log->writer);
    CloseHandle(log->file);
    if (ended)  // a writer that hangs in WriteFile keeps its memory
        delete log;
}

// Claims the next ticket's slot, or null when the ring is full.
LogSlot* claimSlot(CallLog& log, std::uint32_t& ticket)
{
    ticket = log.nextTicket.load(std::memory_order_relaxed);
    for (;;) {
        LogSlot& slot = log.slots[ticket % kLogSlots];
        // Zero means the slot is free for this ticket. Negative means it still holds the previous
        // lap: ticket 32773 meets slot 5 at 6, lag -32767, ring full. Positive means another
        // producer took the ticket, so a newer one is loaded.
        const auto lag = static_cast<std::int32_t>(slot.sequence.load(std::memory_order_acquire) - ticket);
        if (lag == 0) {
            if (log.nextTicket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed))
                return &slot;
        } else if (lag < 0) {
            log.droppedLines.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        } else {
            ticket = log.nextTicket.load(std::memory_order_relaxed);
        }
    }
}

void logLine(LineKind kind, VstInt32 opcode, VstInt32 index, VstIntPtr value, bool ptrSet, float opt, bool mainThread,
             VstIntPtr result)
{
    CallLog* log = g_log.load(std::memory_order_acquire);
    if (log == nullptr)
        return;
    if ((kind == LineKind::midi || kind == LineKind::overlap) && !log->detail)
        return;
    std::uint32_t ticket = 0;
    LogSlot* slot = claimSlot(*log, ticket);
    if (slot == nullptr)
        return;
    slot->kind = kind;
    slot->opcode = opcode;
    slot->index = index;
    slot->value = value;
    slot->ptrSet = ptrSet;
    slot->opt = opt;
    slot->mainThread = mainThread;
    slot->result = result;
    // Last, with release: the writer reads the fields once it sees ticket + 1.
    slot->sequence.store(ticket + 1, std::memory_order_release);
}

}  // namespace

bool acquireCallLog()
{
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(kLogFileVariable, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return false;
    if (g_log.load() == nullptr && !startLog(path))
        return false;
    ++g_logUsers;
    return true;
}

void releaseCallLog()
{
    CallLog* log = g_log.load();
    if (log == nullptr)
        return;
    // The effClose line is already in the ring, because dispatch() logs before it closes. While
    // other instances remain, waiting for the writer is enough.
    if (--g_logUsers > 0)
        waitUntilWritten(*log);
    else
        stopLog(log);
}

void flushCallLogAtExit()
{
    // After FreeLibrary g_log is already null, since a running writer's reference would have kept
    // the DLL loaded. Non-null means process exit with the log still open, and this thread takes
    // the writer's place.
    if (CallLog* log = g_log.load())
        writePendingLines(*log);
}

void logDispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, const void* ptr, float opt, bool mainThread)
{
    logLine(LineKind::dispatcher, opcode, index, value, ptr != nullptr, opt, mainThread, 0);
}

void logProcess(VstInt32 frames, bool mainThread)
{
    logLine(LineKind::process, 0, frames, 0, false, 0.0f, mainThread, 0);
}

void logHostAnswer(VstInt32 opcode, VstInt32 index, VstIntPtr value, VstIntPtr result)
{
    logLine(LineKind::host, opcode, index, value, false, 0.0f, false, result);
}

void logMidiEvent(const VstMidiEvent& event, bool mainThread)
{
    // Through unsigned char, because a signed char would log status 0x90 as -112 instead of 144.
    const auto byte = [&](int i) { return static_cast<VstInt32>(static_cast<unsigned char>(event.midiData[i])); };
    logLine(LineKind::midi, byte(0), byte(1), byte(2), false, 0.0f, mainThread, event.deltaFrames);
}

void logOverlap(VstInt32 opcode, bool mainThread)
{
    logLine(LineKind::overlap, opcode, 0, 0, false, 0.0f, mainThread, 0);
}
