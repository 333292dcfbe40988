// The computer keyboard played as a piano.
#pragma once

#include "app/host_context.h"

void midiKeyDown(HostContext& host, unsigned virtualKey, long keyFlags);
void midiKeyUp(HostContext& host, unsigned virtualKey, long keyFlags);
