// What a driver asks of the host from its callbacks, carried out on the main
// thread: a reset or a new buffer size reopens the driver, a rate its clock
// changed reopens it at that rate.
#pragma once

struct HostContext;

// Every timer tick. A reconfiguration under way answers the requests with its
// own open, so they wait until it is over. At most kDriverReopensPerWindow
// reopens within kDriverReopenWindowMs (reopen_budget.h); beyond that the
// requests are dropped, and the user told once, until a pick of the driver,
// its control panel or a rate key renews the budget.
void carryOutDriverRequests(HostContext& host);
