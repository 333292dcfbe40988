#include "midi/midi_input_ports.h"

#include <cstdio>

#include "app/command_ids.h"
#include "app/host_context.h"
#include "app/platform_seam.h"
#include "app/settings_store.h"
#include "midi/midi_event_ring.h"

namespace {

constexpr UINT kMidiMenuItems = 20;
// Device ids start-up opens from the stored mask; bit 31 is never used.
constexpr int kMidiStoredPorts = 31;

std::uint32_t portBit(int device) { return std::uint32_t{1} << device; }

void appendPortItem(HMENU menu, UINT device)
{
    MIDIINCAPSA caps = {};
    char name[sizeof caps.szPname];
    if (platform.midiInGetDevCaps(device, &caps, sizeof caps) == MMSYSERR_NOERROR)
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), caps.szPname);
    else
        std::snprintf(name, sizeof name, "MIDI In %u", device);
    AppendMenuA(menu, MF_STRING, kCommandFirstMidiPort + device, name);
}

HMENU midiMenu(HostContext& host) { return GetSubMenu(GetMenu(host.mainWindow), kMenuMidi); }

// Opens and starts the port into its slot; the slot holds no port when the open fails.
bool openPort(HostContext& host, int device, DWORD flags)
{
    HMIDIIN& slot = host.midiInHandles[device];
    // Its stamps start again at 0: its old alignment would put them off.
    realignMidiPort(host, device);
    if (platform.midiInOpen(&slot, device, reinterpret_cast<DWORD_PTR>(&midiInCallback), static_cast<DWORD_PTR>(device),
                            flags) != MMSYSERR_NOERROR) {
        slot = nullptr;
        return false;
    }
    platform.midiInStart(slot);
    return true;
}

void openStoredPort(HostContext& host, HMENU menu, int device)
{
    if (openPort(host, device, CALLBACK_FUNCTION))
        CheckMenuItem(menu, device, MF_BYPOSITION | MF_CHECKED);
    else
        platform.messageBox(host.mainWindow, "Error opening MIDI device.", "midiInOpen()", MB_OK);
}

void storePortMask(const HostContext& host)
{
    SettingsStore::writeDword(settingsKeyPath, "midiports", &host.midiPortMask);
}

}  // namespace

void initMidiInput(HostContext& host)
{
    HMENU menu = CreatePopupMenu();
    const UINT devices = platform.midiInGetNumDevs();
    for (UINT device = 0; device < devices && device < kMidiMenuItems; ++device) appendPortItem(menu, device);
    AppendMenuA(GetMenu(host.mainWindow), MF_POPUP, reinterpret_cast<UINT_PTR>(menu), "&MIDI");

    // A port that fails to open keeps its bit: it is wanted again at the next start.
    for (int device = 0; device < kMidiStoredPorts; ++device)
        if (host.midiPortMask & portBit(device))
            openStoredPort(host, menu, device);
}

void toggleMidiPort(HostContext& host, int item)
{
    const std::uint32_t bit = portBit(item);
    HMENU menu = midiMenu(host);
    if (host.midiPortMask & bit) {
        CheckMenuItem(menu, item, MF_BYPOSITION | MF_UNCHECKED);
        platform.midiInClose(host.midiInHandles[item]);
        host.midiInHandles[item] = nullptr;
        host.midiPortMask &= ~bit;
    } else {
        if (!openPort(host, item, CALLBACK_FUNCTION | MIDI_IO_STATUS)) {
            platform.messageBox(host.mainWindow, "Error opening MIDI device, device might be in use.",
                                "MIDI device Open error", MB_ICONWARNING);
            return;
        }
        CheckMenuItem(menu, item, MF_BYPOSITION | MF_CHECKED);
        host.midiPortMask |= bit;
    }
    storePortMask(host);
}

void closeMidiPorts(HostContext& host)
{
    // A slot that is not open fails the reset and is left alone.
    for (HMIDIIN__*& handle : host.midiInHandles) {
        if (platform.midiInReset(handle) == MMSYSERR_NOERROR)
            platform.midiInClose(handle);
    }
}
