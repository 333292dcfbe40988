// The MIDI input ports and their "&MIDI" menu.
#pragma once

struct HostContext;

// Appends the "&MIDI" popup, one item per input device, and opens the ports
// whose bits are set in midiPortMask.
void initMidiInput(HostContext& host);
// Opens or closes the port of menu item `item` (0..19) and stores the mask.
void toggleMidiPort(HostContext& host, int item);
// Resets and closes every port still open.
void closeMidiPorts(HostContext& host);
