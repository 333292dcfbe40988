// The MIDI input ports and their "&MIDI" menu, following the devices there
// are: a port is kept by its device's name, opened whenever a device of that
// name is there, and let go (its held notes ended) when it goes.
#pragma once

#include <cstdint>

struct HostContext;

// Appends the "&MIDI" popup, one item per input device, opens the stored
// ports ("midiportnames", or an older "midiports" mask alone) and asks for
// the device changes of audio and MIDI devices.
void initMidiInput(HostContext& host);
// Opens or closes the port of menu item `item` (0..19) and stores the ports.
void toggleMidiPort(HostContext& host, int item);
// Reads the device list again: a ticked port whose device went is closed
// without waiting for its driver and its held notes are ended; one whose
// device is there is opened; the menu shows the list as it is now. For the
// "&MIDI" menu opening and for device changes.
void followMidiDevices(HostContext& host);
// WM_DEVICECHANGE: follows the devices for the events that add or remove one.
void midiDevicesChanged(HostContext& host, std::uintptr_t event);
// The timer: a port whose driver closed it (its device went) is followed up.
void watchMidiPorts(HostContext& host);
// Resets and closes every port still open.
void closeMidiPorts(HostContext& host);
