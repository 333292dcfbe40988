// A test's host bound as hostContext() for as long as the binding lives; the
// host bound before comes back at its end, so that no later test (and no
// callback of this one still in flight) reaches a host that is gone.
#pragma once

#include "app/host_context.h"

class ScopedHostBinding {
public:
    explicit ScopedHostBinding(HostContext& host) : previous_(hostContext()) { bindHostContext(host); }
    ~ScopedHostBinding() { bindHostContext(previous_); }
    ScopedHostBinding(const ScopedHostBinding&) = delete;
    ScopedHostBinding& operator=(const ScopedHostBinding&) = delete;

private:
    HostContext& previous_;
};
