// The bound on reopens a driver asks for: a driver that asks for a reset
// during its own open, or on every open, would otherwise be reopened on every
// timer tick for ever. Portable: the clock is the caller's.
#pragma once

#include <cstdint>

constexpr int kDriverReopensPerWindow = 3;
constexpr std::uint32_t kDriverReopenWindowMs = 10000;

enum class ReopenAdmission {
    granted,
    boundReached,  // this request is the first one refused: the user is told now
    suspended,     // refused like the one before it, silently
};

// Main thread only (the driver requests of the timer tick, and the player's
// device commands).
struct ReopenBudget {
    std::uint32_t grantedAtMs[kDriverReopensPerWindow] = {};  // the latest grants, oldest first
    int granted = 0;                                          // how many of them are held, up to the bound
    bool suspended = false;                                   // beyond the bound: refused until the player acts
};

// A reopen the driver asks for at nowMs (a millisecond tick count that may
// wrap): granted while fewer than kDriverReopensPerWindow were granted within
// the window before it.
ReopenAdmission admitDriverReopen(ReopenBudget& budget, std::uint32_t nowMs);
// The player acted on the driver (a pick, its control panel, a rate key):
// its requests are followed again, with a fresh budget.
void renewReopenBudget(ReopenBudget& budget);
