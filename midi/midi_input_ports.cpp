// Design notes. The ports are kept by name because device ids move when a
// device is unplugged or plugged in. Windows tells a top-level window of
// device changes with WM_DEVICECHANGE: DBT_DEVNODES_CHANGED comes by itself,
// arrivals and removals of device interfaces only after
// RegisterDeviceNotification (here for the audio class, which MIDI devices
// belong to). The "&MIDI" menu reads the list again as it opens as well, so
// a change the notifications missed shows there. A driver whose device went
// sends MIM_CLOSE on its callback thread, which only leaves the handle in
// the ring for the timer. The close of a port whose device went runs on a
// thread of its own: a dead driver may not return from it, and neither the
// main thread nor shut-down waits for it.
// Checked under Wine (which has no MIDI devices: the tests' stand-ins behind
// the platform seam): the notification registers, posted device changes and
// menu openings rebuild the menu. A Windows machine must confirm that winmm's
// device list has changed when WM_DEVICECHANGE arrives, and which driver
// sends MIM_CLOSE on an unplug (a port that gets none is let go at the
// rebuild that misses its device).
#include "midi/midi_input_ports.h"

#include <windows.h>
#include <dbt.h>

#include <cstdio>
#include <cstring>

#include "app/command_ids.h"
#include "app/host_context.h"
#include "app/platform_seam.h"
#include "app/settings_store.h"
#include "midi/midi_event_ring.h"

namespace {

// Device ids start-up opens from a stored mask; bit 31 is never used.
constexpr int kMidiStoredPorts = 31;
constexpr char kPortNamesValue[] = "midiportnames";
constexpr char kPortMaskValue[] = "midiports";
constexpr char kNotConnected[] = " (not connected)";
// KSCATEGORY_AUDIO, the device interface class of audio and MIDI devices.
constexpr GUID kAudioDeviceInterfaces = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

std::uint32_t portBit(int device) { return std::uint32_t{1} << device; }

HMENU midiMenu(HostContext& host) { return GetSubMenu(GetMenu(host.mainWindow), kMenuMidi); }

bool wanted(const MidiPortSlot& slot) { return slot.key.name[0] != '\0'; }

void readDeviceList(MidiPorts& ports)
{
    const UINT devices = platform.midiInGetNumDevs();
    ports.deviceCount = devices < kMidiDevicesListed ? static_cast<std::int32_t>(devices) : kMidiDevicesListed;
    for (int device = 0; device < ports.deviceCount; ++device) {
        MIDIINCAPSA caps = {};
        char* name = ports.devices[device].text;
        if (platform.midiInGetDevCaps(device, &caps, sizeof caps) == MMSYSERR_NOERROR)
            std::snprintf(name, kMidiPortNameCapacity, "%.*s", kMidiPortNameCapacity - 1, caps.szPname);
        else
            std::snprintf(name, kMidiPortNameCapacity, "MIDI In %d", device);
    }
}

// A free slot for a new port, or -1.
int freeSlot(const MidiPorts& ports)
{
    for (int slot = 0; slot < kMidiPortSlots; ++slot)
        if (!wanted(ports.slots[slot]))
            return slot;
    return -1;
}

// The ticked port of `device`, or -1.
int slotOfDevice(const MidiPorts& ports, int device)
{
    for (int slot = 0; slot < kMidiPortSlots; ++slot)
        if (wanted(ports.slots[slot]) && ports.slots[slot].device == device)
            return slot;
    return -1;
}

// The slot's open port got MIM_CLOSE from its driver: its device went. Its
// own close's MIM_CLOSE is cleared after it, and a new open clears it too.
bool closedByItsDriver(const HostContext& host, int slot)
{
    HMIDIIN handle = host.midiPorts.slots[slot].handle;
    return handle && host.ring.closedByDriver[slot].load(std::memory_order_acquire) == handle;
}

// Opens and starts the slot's port on its device; the handle stays null when
// the open fails.
bool openSlot(HostContext& host, int slot, DWORD flags)
{
    MidiPortSlot& port = host.midiPorts.slots[slot];
    // Its stamps start again at 0: its old alignment would put them off.
    realignMidiPort(host, slot);
    forgetHeldNotes(host.ring.portHeld[slot]);
    host.ring.closedByDriver[slot].store(nullptr, std::memory_order_relaxed);
    HMIDIIN handle = nullptr;
    if (platform.midiInOpen(&handle, port.device, reinterpret_cast<DWORD_PTR>(&midiInCallback),
                            static_cast<DWORD_PTR>(slot), flags) != MMSYSERR_NOERROR)
        return false;
    port.handle = handle;
    platform.midiInStart(handle);
    return true;
}

// The player closed the port: its driver is there, and once the close has
// returned no callback of it runs, so what it held can be ended after all it sent.
void closeSlot(HostContext& host, int slot)
{
    MidiPortSlot& port = host.midiPorts.slots[slot];
    platform.midiInClose(port.handle);
    port.handle = nullptr;
    host.ring.closedByDriver[slot].store(nullptr, std::memory_order_relaxed);  // its own close's MIM_CLOSE
    endHeldMidiNotes(host, slot);
}

DWORD WINAPI closeOnItsOwn(void* handle)
{
    platform.midiInClose(static_cast<HMIDIIN>(handle));
    return 0;
}

// The port's device went: its notes end now, and its handle is closed on a
// thread of its own, since a dead driver may never return from the close.
void letGoneSlotGo(HostContext& host, int slot)
{
    MidiPortSlot& port = host.midiPorts.slots[slot];
    endHeldMidiNotes(host, slot);
    HANDLE closer = CreateThread(nullptr, 0, closeOnItsOwn, port.handle, 0, nullptr);
    if (closer)
        CloseHandle(closer);
    else
        platform.midiInClose(port.handle);  // no thread to be had: the close, as a click would
    port.handle = nullptr;
    port.device = -1;
}

// Ticks the open ports, lists the ticked ports whose device is not connected
// after the devices, greyed and ticked.
void rebuildMidiMenu(HostContext& host)
{
    MidiPorts& ports = host.midiPorts;
    HMENU menu = midiMenu(host);
    while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
    ports.menuItemCount = 0;
    for (int device = 0; device < ports.deviceCount && ports.menuItemCount < kMidiMenuItems; ++device) {
        const int slot = slotOfDevice(ports, device);
        const UINT ticked = slot >= 0 && ports.slots[slot].handle ? MF_CHECKED : MF_UNCHECKED;
        AppendMenuA(menu, MF_STRING | ticked, kCommandFirstMidiPort + ports.menuItemCount, ports.devices[device].text);
        ports.menuItems[ports.menuItemCount++] = device;
    }
    for (int slot = 0; slot < kMidiPortSlots && ports.menuItemCount < kMidiMenuItems; ++slot) {
        const MidiPortSlot& port = ports.slots[slot];
        if (!wanted(port) || port.device >= 0)
            continue;
        char text[kMidiPortNameCapacity + sizeof kNotConnected];
        std::snprintf(text, sizeof text, "%s%s", port.key.name, kNotConnected);
        AppendMenuA(menu, MF_STRING | MF_CHECKED | MF_GRAYED, kCommandFirstMidiPort + ports.menuItemCount, text);
        ports.menuItems[ports.menuItemCount++] = -1 - slot;
    }
}

// The ticked ports by name, and for older readers the mask of the device ids
// they have now.
void storeMidiPorts(const MidiPorts& ports)
{
    MidiPortKey keys[kMidiPortSlots];
    int count = 0;
    std::uint32_t mask = 0;
    for (const MidiPortSlot& port : ports.slots) {
        if (!wanted(port))
            continue;
        keys[count++] = port.key;
        if (port.device >= 0 && port.device < kMidiStoredPorts)
            mask |= portBit(port.device);
    }
    char names[kMidiPortNamesBytes];
    const int size = formatMidiPortNames(keys, count, names, sizeof names);
    SettingsStore::writeMultiString(settingsKeyPath, kPortNamesValue, names, static_cast<std::uint32_t>(size));
    SettingsStore::writeDword(settingsKeyPath, kPortMaskValue, &mask);
}

// The stored ports into their slots; false when no names are stored (an
// older settings file).
bool readStoredPortNames(MidiPorts& ports)
{
    char names[kMidiPortNamesBytes];
    std::uint32_t size = 0;
    if (SettingsStore::readMultiString(settingsKeyPath, kPortNamesValue, names, sizeof names, &size).result !=
        SettingsResult::ok)
        return false;
    MidiPortKey keys[kMidiPortSlots];
    const int count = parseMidiPortNames(names, static_cast<int>(size), keys, kMidiPortSlots);
    for (int i = 0; i < count; ++i) ports.slots[i].key = keys[i];
    return true;
}

// An older settings file: the mask names device ids, read as it always was.
// A bit without a device cannot be kept by name; its open fails as before.
void readStoredPortMask(HostContext& host)
{
    MidiPorts& ports = host.midiPorts;
    std::uint32_t mask = 0;
    SettingsStore::readDword(settingsKeyPath, kPortMaskValue, &mask);
    for (int device = 0; device < kMidiStoredPorts; ++device) {
        if (!(mask & portBit(device)))
            continue;
        if (device >= ports.deviceCount) {
            platform.messageBox(host.mainWindow, "Error opening MIDI device.", "midiInOpen()", MB_OK);
            continue;
        }
        ports.slots[freeSlot(ports)].key = midiPortKeyOf(ports.devices, device);
    }
}

// Every ticked port to its device in the list as read last: an open one
// keeps a device of its name, the others take only their own.
void matchSlots(MidiPorts& ports)
{
    MidiPortMatch matches[kMidiPortSlots];
    int slotOfMatch[kMidiPortSlots];
    int count = 0;
    for (int slot = 0; slot < kMidiPortSlots; ++slot) {
        const MidiPortSlot& port = ports.slots[slot];
        if (!wanted(port))
            continue;
        matches[count] = {port.key, port.handle != nullptr, -1};
        slotOfMatch[count++] = slot;
    }
    matchMidiPorts(ports.devices, ports.deviceCount, matches, count);
    for (int i = 0; i < count; ++i) {
        ports.slots[slotOfMatch[i]].key = matches[i].key;
        ports.slots[slotOfMatch[i]].device = matches[i].device;
    }
}

void registerForDeviceChanges(HostContext& host)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kAudioDeviceInterfaces;
    host.midiPorts.deviceNotification =
        RegisterDeviceNotificationA(host.mainWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

}  // namespace

void initMidiInput(HostContext& host)
{
    MidiPorts& ports = host.midiPorts;
    AppendMenuA(GetMenu(host.mainWindow), MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&MIDI");
    readDeviceList(ports);
    if (!readStoredPortNames(ports))
        readStoredPortMask(host);
    matchSlots(ports);
    // A port that fails to open stays ticked by name: it is wanted again at
    // the next rebuild and the next start.
    for (int slot = 0; slot < kMidiPortSlots; ++slot)
        if (wanted(ports.slots[slot]) && ports.slots[slot].device >= 0 && !openSlot(host, slot, CALLBACK_FUNCTION))
            platform.messageBox(host.mainWindow, "Error opening MIDI device.", "midiInOpen()", MB_OK);
    rebuildMidiMenu(host);
    registerForDeviceChanges(host);
}

void toggleMidiPort(HostContext& host, int item)
{
    MidiPorts& ports = host.midiPorts;
    // A greyed port cannot be clicked; a posted command for it does nothing.
    // Past the items (a posted command too) there is no device to open.
    const int device = item < ports.menuItemCount ? ports.menuItems[item] : kMidiDevicesListed;
    if (device < 0)
        return;
    HMENU menu = midiMenu(host);
    if (const int ticked = slotOfDevice(ports, device); ticked >= 0) {
        CheckMenuItem(menu, item, MF_BYPOSITION | MF_UNCHECKED);
        if (ports.slots[ticked].handle)
            closeSlot(host, ticked);
        ports.slots[ticked] = MidiPortSlot{};
    } else {
        const int slot = device < ports.deviceCount ? freeSlot(ports) : -1;
        if (slot >= 0) {
            ports.slots[slot].key = midiPortKeyOf(ports.devices, device);
            ports.slots[slot].device = device;
        }
        if (slot < 0 || !openSlot(host, slot, CALLBACK_FUNCTION | MIDI_IO_STATUS)) {
            if (slot >= 0)
                ports.slots[slot] = MidiPortSlot{};
            platform.messageBox(host.mainWindow, "Error opening MIDI device, device might be in use.",
                                "MIDI device Open error", MB_ICONWARNING);
            return;
        }
        CheckMenuItem(menu, item, MF_BYPOSITION | MF_CHECKED);
    }
    storeMidiPorts(ports);
}

void followMidiDevices(HostContext& host)
{
    MidiPorts& ports = host.midiPorts;
    readDeviceList(ports);
    // A port its driver closed holds no device any more.
    for (int slot = 0; slot < kMidiPortSlots; ++slot)
        if (closedByItsDriver(host, slot))
            letGoneSlotGo(host, slot);
    matchSlots(ports);
    for (int slot = 0; slot < kMidiPortSlots; ++slot) {
        MidiPortSlot& port = ports.slots[slot];
        if (!wanted(port))
            continue;
        if (port.handle && port.device < 0)
            letGoneSlotGo(host, slot);
        // Quietly: a box here would come up inside the menu or a device change.
        else if (!port.handle && port.device >= 0)
            openSlot(host, slot, CALLBACK_FUNCTION);
    }
    rebuildMidiMenu(host);
}

void midiDevicesChanged(HostContext& host, std::uintptr_t event)
{
    if (event == DBT_DEVNODES_CHANGED || event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE)
        followMidiDevices(host);
}

void watchMidiPorts(HostContext& host)
{
    for (int slot = 0; slot < kMidiPortSlots; ++slot)
        if (closedByItsDriver(host, slot)) {
            followMidiDevices(host);
            return;
        }
}

void closeMidiPorts(HostContext& host)
{
    if (host.midiPorts.deviceNotification) {
        UnregisterDeviceNotification(host.midiPorts.deviceNotification);
        host.midiPorts.deviceNotification = nullptr;
    }
    // A slot that is not open fails the reset and is left alone; one whose
    // driver closed it is left to the process's end.
    for (int slot = 0; slot < kMidiPortSlots; ++slot) {
        HMIDIIN handle = host.midiPorts.slots[slot].handle;
        if (!closedByItsDriver(host, slot) && platform.midiInReset(handle) == MMSYSERR_NOERROR)
            platform.midiInClose(handle);
    }
}
