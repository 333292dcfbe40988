// The "&ASIO" and "&Outputs" menus, their commands and the sample-rate keys.
#pragma once

#include "app/host_context.h"

void buildAsioMenu(HostContext& host);
void buildOutputsMenu(HostContext& host);
void handleSampleRateKey(HostContext& host, unsigned virtualKey);
void chooseOutputPair(HostContext& host, int commandId);
void chooseDriver(HostContext& host, int commandId);
void openDriverControlPanel(HostContext& host);
