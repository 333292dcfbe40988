// The MIDI input ports and their "&MIDI" menu.
#pragma once

#include "app/host_context.h"

void initMidiInput(HostContext& host);
void toggleMidiPort(HostContext& host, int commandId);
void closeMidiPorts(HostContext& host);
