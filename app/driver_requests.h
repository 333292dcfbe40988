// What a driver asks of the host from its callbacks, carried out on the main
// thread: a reset or a new buffer size reopens the driver, a rate its clock
// changed reopens it at that rate.
#pragma once

struct HostContext;

// Every timer tick. A reconfiguration under way answers the requests with its
// own open, so they wait until it is over.
void carryOutDriverRequests(HostContext& host);
