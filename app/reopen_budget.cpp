/*
 * Decides whether a driver's reopen request is granted, by a sliding window over the times of the
 * latest grants.
 */
#include "app/reopen_budget.h"

#include <algorithm>

ReopenAdmission admitDriverReopen(ReopenBudget& budget, std::uint32_t nowMs)
{
    if (budget.suspended)
        return ReopenAdmission::suspended;
    // Unsigned differences stay right across the tick count's wrap.
    if (budget.granted == kDriverReopensPerWindow && nowMs - budget.grantedAtMs[0] < kDriverReopenWindowMs) {
        budget.suspended = true;
        return ReopenAdmission::boundReached;
    }
    // With grants at 0, 4000 and 9000, a request at 9999 suspends; one at 10000 drops the 0 and is
    // granted.
    if (budget.granted == kDriverReopensPerWindow)
        std::rotate(budget.grantedAtMs, budget.grantedAtMs + 1, budget.grantedAtMs + kDriverReopensPerWindow);
    else
        ++budget.granted;
    budget.grantedAtMs[budget.granted - 1] = nowMs;
    return ReopenAdmission::granted;
}

void renewReopenBudget(ReopenBudget& budget) { budget = {}; }
