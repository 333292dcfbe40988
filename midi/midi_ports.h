// The MIDI input ports of the "&MIDI" menu as the main thread keeps them: the
// ports the player ticked, by their devices' names, each in one slot of its
// own, and the device list they were last matched against. Main thread only;
// what the ports' callbacks leave for it is in the event ring.
#pragma once

#include <cstdint>

#include "midi/midi_event_ring.h"
#include "midi/midi_port_names.h"

struct HMIDIIN__;

// Every device of the list has a slot to be open in, and the stored names
// of all the slots fit the list's buffer.
static_assert(kMidiDevicesListed == kMidiPortSlots, "one slot for every listed device");

// At most this many items (command ids 50000 to 50019).
constexpr int kMidiMenuItems = 20;

// One ticked port. Its slot number is the instance value its callbacks carry.
struct MidiPortSlot {
    MidiPortKey key = {};         // key.name empty: the slot is free
    std::int32_t device = -1;     // its device in `devices`, -1 while not connected
    HMIDIIN__* handle = nullptr;  // the open port, or null (not connected, or its open failed)
};

struct MidiPorts {
    MidiPortSlot slots[kMidiPortSlots];
    MidiDeviceName devices[kMidiDevicesListed] = {};  // read at start-up and at every rebuild
    std::int32_t deviceCount = 0;
    // What each "&MIDI" item stands for: a device, or -1 - slot for a
    // ticked port whose device is not connected (greyed).
    std::int32_t menuItems[kMidiMenuItems] = {};
    std::int32_t menuItemCount = 0;
    void* deviceNotification = nullptr;  // RegisterDeviceNotification's handle, until shut-down
};
