// The "&Record WAV file" menu and its commands.
#pragma once

#include "app/host_context.h"

void buildRecordMenu(HostContext& host);
void handleRecordCommand(HostContext& host, int commandId);
