/*
 * Reaches the process record through a pointer; rebinding stores only an address, so a bound
 * context must outlive its use.
 */
#include "app/host_context.h"

namespace {
HostContext processHost;
HostContext* boundHost = &processHost;
}  // namespace

HostContext& hostContext() { return *boundHost; }

bool streamRunning(const HostContext& host)
{
    return host.connection.state == AsioConnectionState::running && host.processingEnabled.load();
}

void bindHostContext(HostContext& context) { boundHost = &context; }
