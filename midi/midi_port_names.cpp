#include "midi/midi_port_names.h"

#include <cstdio>
#include <cstring>

namespace {

bool sameName(const char* a, const char* b) { return std::strncmp(a, b, kMidiPortNameCapacity) == 0; }

void copyName(char* destination, const char* source, std::size_t length)
{
    if (length >= kMidiPortNameCapacity)
        length = kMidiPortNameCapacity - 1;
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

// The first device of the name from `from` on that no port holds yet, or -1.
int freeDeviceOfName(const MidiDeviceName* devices, int deviceCount, const bool* taken, const char* name, int from)
{
    for (int device = from; device < deviceCount; ++device)
        if (!taken[device] && sameName(devices[device].text, name))
            return device;
    return -1;
}

void claim(MidiPortMatch& port, int device, const MidiDeviceName* devices, bool* taken)
{
    port.device = device;
    if (device < 0)
        return;
    taken[device] = true;
    port.key.ordinal = midiPortKeyOf(devices, device).ordinal;
}

}  // namespace

MidiPortKey midiPortKeyOf(const MidiDeviceName* devices, int device)
{
    MidiPortKey key = {};
    copyName(key.name, devices[device].text, std::strlen(devices[device].text));
    for (int earlier = 0; earlier < device; ++earlier)
        if (sameName(devices[earlier].text, key.name))
            ++key.ordinal;
    return key;
}

int findMidiDevice(const MidiDeviceName* devices, int deviceCount, const MidiPortKey& key)
{
    int seen = 0;
    for (int device = 0; device < deviceCount; ++device)
        if (sameName(devices[device].text, key.name) && seen++ == key.ordinal)
            return device;
    return -1;
}

void matchMidiPorts(const MidiDeviceName* devices, int deviceCount, MidiPortMatch* ports, int portCount)
{
    bool taken[kMidiDevicesListed] = {};
    if (deviceCount > kMidiDevicesListed)
        deviceCount = kMidiDevicesListed;
    for (int open = 1; open >= 0; --open)
        for (int i = 0; i < portCount; ++i) {
            MidiPortMatch& port = ports[i];
            if (port.open != (open == 1))
                continue;
            int device = findMidiDevice(devices, deviceCount, port.key);
            if (device >= 0 && taken[device])
                device = -1;
            if (device < 0 && port.open)
                device = freeDeviceOfName(devices, deviceCount, taken, port.key.name, 0);
            claim(port, device, devices, taken);
        }
}

int formatMidiPortNames(const MidiPortKey* keys, int count, char* out, int capacity)
{
    int used = 0;
    for (int i = 0; i < count; ++i) {
        const int room = capacity - used;
        const int length = std::snprintf(out + used, room > 0 ? room : 0, "%d %s", keys[i].ordinal + 1, keys[i].name);
        if (length < 0 || length + 1 >= room)
            return 0;
        used += length + 1;  // its terminator
    }
    if (used >= capacity)
        return 0;
    out[used++] = '\0';
    return used;
}

int parseMidiPortNames(const char* data, int size, MidiPortKey* keys, int capacity)
{
    int count = 0;
    int at = 0;
    while (at < size && data[at] != '\0' && count < capacity) {
        const char* entry = data + at;
        int length = 0;
        while (at + length < size && entry[length] != '\0') ++length;
        at += length + 1;
        int number = 0;
        int digits = 0;
        while (digits < length && digits < 3 && entry[digits] >= '0' && entry[digits] <= '9')
            number = number * 10 + (entry[digits++] - '0');
        const int nameLength = length - digits - 1;
        if (digits == 0 || number == 0 || digits >= length || entry[digits] != ' ' || nameLength <= 0 ||
            nameLength >= kMidiPortNameCapacity)
            continue;
        MidiPortKey& key = keys[count++];
        copyName(key.name, entry + digits + 1, static_cast<std::size_t>(nameLength));
        key.ordinal = number - 1;
    }
    return count;
}
