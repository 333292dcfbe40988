// What the user is told after a reopen of the current driver (its control
// panel, a request of its own, a rate key, a pick of the ticked driver): that
// it could not be opened again, or that it no longer offers the outputs the
// instrument played on. Both boxes come once processing is back on, so the
// instrument plays while they stand.
#pragma once

struct HostContext;
struct AsioOpenOutcome;

// The reopen failed and there is a driver to name (with none ticked, a rate
// key or the control panel opens nothing and says nothing).
bool reopenFailureToTell(const HostContext& host, const AsioOpenOutcome& opened);
// Why, in the driver's own words where it has them, and what the player can
// do; takeFinished adds where the take that was finished first is saved.
void tellReopenFailed(HostContext& host, const AsioOpenOutcome& opened, bool takeFinished);
// The chosen pair (outputChoice) is not listed after an open that succeeded:
// which pair, what plays instead, and that it comes back by itself.
void tellChosenOutputsUnlisted(HostContext& host);
