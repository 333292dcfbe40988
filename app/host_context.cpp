#include "app/host_context.h"

namespace {
HostContext processHost;
HostContext* boundHost = &processHost;
}  // namespace

HostContext& hostContext() { return *boundHost; }

void bindHostContext(HostContext& context) { boundHost = &context; }
