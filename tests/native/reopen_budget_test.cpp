/*
 * Feeds the reopen budget sequences of tick counts and checks the answer to each request. The
 * budget carries its state from call to call: three requests within ten seconds are granted, the
 * next gets boundReached, and later ones get suspended. Elapsed time alone does not end a
 * suspension; renewing the budget does.
 */
#include "app/reopen_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Admission = ReopenAdmission;

struct BudgetCase {
    const char* what;
    std::vector<std::uint32_t> asks;  // tick counts of the driver's requests, in order
    std::vector<Admission> expected;
};

// A grant stops counting once it is 10000 ticks old: at 14000 the one from 4000 is out of the
// window, at 13999 it is still in. In the wrap case the first and last requests are 0x1800 = 6144
// ticks apart by unsigned subtraction, so all four share a window.
const BudgetCase kCases[] = {
    {"a burst: three reopens, the fourth told, the rest dropped",
     {0, 50, 100, 150, 200},
     {Admission::granted, Admission::granted, Admission::granted, Admission::boundReached, Admission::suspended}},
    {"three in every ten seconds are followed for ever",
     {0, 4000, 8000, 10000, 14000, 18000, 20000},
     {Admission::granted, Admission::granted, Admission::granted, Admission::granted, Admission::granted,
      Admission::granted, Admission::granted}},
    {"the window slides: the fourth within ten seconds of the second is refused",
     {0, 4000, 8000, 10000, 13999},
     {Admission::granted, Admission::granted, Admission::granted, Admission::granted, Admission::boundReached}},
    {"across the tick count's wrap",
     {0xFFFFF000u, 0xFFFFFC00u, 0x00000400u, 0x00000800u},
     {Admission::granted, Admission::granted, Admission::granted, Admission::boundReached}},
};

TEST(ReopenBudget, AtMostThreeReopensWithinTenSecondsThenNoneUntilRenewed)
{
    for (const BudgetCase& c : kCases) {
        SCOPED_TRACE(c.what);
        ReopenBudget budget;
        std::vector<Admission> admitted;
        for (std::uint32_t at : c.asks) admitted.push_back(admitDriverReopen(budget, at));
        EXPECT_EQ(admitted, c.expected);
    }
}

TEST(ReopenBudget, ThePlayersActFollowsTheDriverAgainWithAFreshBudget)
{
    ReopenBudget budget;
    for (std::uint32_t at : {0u, 10u, 20u}) ASSERT_EQ(admitDriverReopen(budget, at), Admission::granted);
    ASSERT_EQ(admitDriverReopen(budget, 30), Admission::boundReached);
    // Long after, the host still does not follow on its own.
    EXPECT_EQ(admitDriverReopen(budget, 60000), Admission::suspended);

    renewReopenBudget(budget);
    for (std::uint32_t at : {60010u, 60020u, 60030u}) EXPECT_EQ(admitDriverReopen(budget, at), Admission::granted);
    // The renewed budget has the same bound, and reaching it is reported anew instead of staying
    // silent.
    EXPECT_EQ(admitDriverReopen(budget, 60040), Admission::boundReached);
}

}  // namespace
