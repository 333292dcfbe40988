// The MIDI input ports the player ticked, kept by their devices' names, so
// that a keyboard unplugged or plugged in elsewhere does not shift the others
// as device ids do. Two devices of one name are told apart by their number
// among the devices of that name, in device-id order.
#pragma once

#include <cstdint>

// A device's product name (szPname of its capabilities), at most 31 characters.
constexpr int kMidiPortNameCapacity = 32;
// The devices the host lists and follows: start-up tries ids 0 to 30 from a
// stored mask, and every device of the list has a slot to be open in.
constexpr int kMidiDevicesListed = 32;

struct MidiDeviceName {
    char text[kMidiPortNameCapacity];  // terminated
};

// Which device a ticked port stands for.
struct MidiPortKey {
    char name[kMidiPortNameCapacity];  // terminated; empty: no port
    std::int32_t ordinal;              // 0 for the first device of that name
};

// The key of device `device` of the list.
MidiPortKey midiPortKeyOf(const MidiDeviceName* devices, int device);
// The device of the list with that key, or -1.
int findMidiDevice(const MidiDeviceName* devices, int deviceCount, const MidiPortKey& key);

// One wanted port as the matching sees it: its key, whether it is open (it
// then holds a device of that name, even when the ids moved under it).
struct MidiPortMatch {
    MidiPortKey key;
    bool open;
    std::int32_t device;  // out: its device in the list, or -1 (not connected)
};

// Gives every wanted port its device in the list now. Open ports first, since
// each holds a real device of its name: the one at its own number when that
// is free, else the first free one of the name (a device of the same name
// before it went away), and its number follows; none left means its device
// went. Then the others, each only the device at its own number.
void matchMidiPorts(const MidiDeviceName* devices, int deviceCount, MidiPortMatch* ports, int portCount);

// The stored form, a registry multi-string: one entry per key, its number
// among the devices of that name from 1, a space and the name ("1 Keystation
// 88"), each entry terminated, then an empty one. Returns the bytes written,
// or 0 when it does not fit.
int formatMidiPortNames(const MidiPortKey* keys, int count, char* out, int capacity);
// Reads up to `capacity` keys from `size` bytes of that form; an entry that
// is not of the form is left out. Returns how many were read.
int parseMidiPortNames(const char* data, int size, MidiPortKey* keys, int capacity);
// Room for kMidiDevicesListed entries of the longest form.
constexpr int kMidiPortNamesBytes = kMidiDevicesListed * (3 + kMidiPortNameCapacity) + 1;
