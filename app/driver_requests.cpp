// Checked under Wine: requests from the capture driver's callback thread, and
// from inside its control panel (on the main thread, in the panel's modal
// loop), each give one reopen; requests from inside its own open (createBuffers
// or start, on the main thread) give three, then the box. A Windows machine
// must confirm it with drivers whose own settings application sends the reset
// from another process's action, on a thread of the driver's own.
#include "app/driver_requests.h"

#include <windows.h>

#include "app/audio_device_menus.h"
#include "app/driver_boxes.h"
#include "app/host_context.h"
#include "app/reopen_budget.h"

namespace {

// Within the bound the request is carried out; beyond it, it is dropped, and
// the first one dropped is told.
bool admitted(HostContext& host)
{
    switch (admitDriverReopen(host.driverReopens, GetTickCount())) {
    case ReopenAdmission::granted:
        return true;
    case ReopenAdmission::boundReached:
        tellRequestsNoLongerFollowed(host);
        return false;
    case ReopenAdmission::suspended:
        return false;
    }
    return false;
}

}  // namespace

void carryOutDriverRequests(HostContext& host)
{
    if (host.reconfiguringAudio)
        return;
    DriverSignals& signals = host.driverSignals;
    const double rate = signals.reportedRate.exchange(0.0, std::memory_order_acq_rel);
    const bool reopen = signals.reopenRequested.exchange(false, std::memory_order_acq_rel);
    const AsioConnectionState state = host.connection.state;
    // A rate is followed only on a stream that runs at another one.
    const bool followRate =
        rate != 0.0 && state == AsioConnectionState::running && static_cast<float>(rate) != host.sampleRate;
    const bool reopenAsked = reopen && state != AsioConnectionState::closed;
    if (!(followRate || reopenAsked) || !admitted(host))
        return;
    if (followRate)
        followDriverRate(host, rate);
    else
        reopenDriver(host);
}
