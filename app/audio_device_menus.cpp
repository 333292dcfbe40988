#include "app/audio_device_menus.h"

// The device menus and the sample-rate keys arrive with the audio device
// commands; until then these hooks leave the menu bar and the connection alone.
void buildAsioMenu(HostContext&) {}
void buildOutputsMenu(HostContext&) {}
void handleSampleRateKey(HostContext&, unsigned) {}
void chooseOutputPair(HostContext&, int) {}
void chooseDriver(HostContext&, int) {}
void openDriverControlPanel(HostContext&) {}
