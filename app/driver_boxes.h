// The boxes that tell the user what the ticked driver did: after a reopen of
// it (its control panel, a request of its own, a rate key, a pick of the
// ticked driver) that it could not be opened again, or that it no longer
// offers the outputs the instrument played on; that its requests are no
// longer followed. Each comes once processing is back on, so the instrument
// plays while it stands.
//
// Checked under Wine with the capture driver's injected failures and requests
// (init, rate, buffers, start; resets from its own open). A Windows machine
// must confirm what real drivers give: the getErrorMessage text after the
// init of an unplugged interface fails, and whether one that resets itself
// asks during createBuffers or from its own thread.
#pragma once

#include <cstddef>

#include "app/host_context.h"

struct AsioOpenOutcome;

// The ticked driver's name as "Last ASIO" keeps it; empty with none.
void tickedDriverName(const HostContext& host, char (&name)[kSettingTextCapacity]);

// The reopen failed and there is a driver to name (with none ticked, a rate
// key or the control panel opens nothing and says nothing).
bool reopenFailureToTell(const HostContext& host, const AsioOpenOutcome& opened);
// Why, in the driver's own words where it has them, and what the player can
// do; takeFinished adds where the take that was finished first is saved.
void tellReopenFailed(HostContext& host, const AsioOpenOutcome& opened, bool takeFinished);
// The chosen pair (outputChoice) is not listed after an open that succeeded:
// which pair, what plays instead, and that it comes back by itself.
void tellChosenOutputsUnlisted(HostContext& host);
// The driver asked for more reopens than the bound allows (reopen_budget.h).
void tellRequestsNoLongerFollowed(HostContext& host);
