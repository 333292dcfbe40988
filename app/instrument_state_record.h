// The instrument's saved state during one run (app/instrument_state.h says
// when it is restored and saved). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/state_file_layout.h"

// While the host runs, a state that changed is saved at most this often.
constexpr std::uint32_t kAutosaveIntervalMs = 60000;

// What the restore has to tell once the window is shown.
enum class StateNotice : std::uint8_t {
    none,
    unreadable,      // the file did not fit the instrument and was set aside
    crashedLastRun,  // its restore mark was still there: the last run died in it or just after
};

struct InstrumentStateRecord {
    // "/nostate" on the command line: nothing restored, and nothing saved
    // while the state is still the one the instrument opened with.
    bool ignoreSaved = false;
    std::uint32_t autosaveIntervalMs = kAutosaveIntervalMs;  // a test build shortens it
    std::wstring path;  // this instrument's state file; empty without one (no APPDATA, no instrument)

    bool unchangedSinceOpen = false;  // "/nostate" only
    StateDigest atOpen;

    // The restore's mark lies on the disk until the instrument has played
    // kRestoreQuarantineMs after the restore, counted in blocks.
    bool restoreMarked = false;
    std::uint32_t blocksSeen = 0;
    std::uint64_t framesPlayed = 0;

    std::uint32_t lastAutosaveMs = 0;

    StateNotice notice = StateNotice::none;
    const char* unreadableReason = "";  // a static text
    // Where the file now lies, for the box: set aside, or the restore's
    // call faulted and the fault's box tells it (setAsideByFault).
    std::wstring setAsidePath;
    bool setAsideByFault = false;
};
