// Checked under Wine: requests from the capture driver's callback thread, and
// from inside its control panel (on the main thread, in the panel's modal
// loop), each give one reopen. A Windows machine must confirm it with drivers
// whose own settings application sends the reset from another process's
// action, on a thread of the driver's own.
#include "app/driver_requests.h"

#include "app/audio_device_menus.h"
#include "app/host_context.h"

void carryOutDriverRequests(HostContext& host)
{
    if (host.reconfiguringAudio)
        return;
    DriverSignals& signals = host.driverSignals;
    const double rate = signals.reportedRate.exchange(0.0, std::memory_order_acq_rel);
    const bool reopen = signals.reopenRequested.exchange(false, std::memory_order_acq_rel);
    const AsioConnectionState state = host.connection.state;
    // A rate is followed only on a stream that runs at another one.
    if (rate != 0.0 && state == AsioConnectionState::running && static_cast<float>(rate) != host.sampleRate)
        followDriverRate(host, rate);
    else if (reopen && state != AsioConnectionState::closed)
        reopenDriver(host);
}
