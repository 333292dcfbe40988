// A test build of the host whose MIDI input devices are the tests' stand-ins
// (tests/support/fake_midi_devices.h), driven from the test's process through
// a hidden control window (fake_midi_control.h). Everything else is the product.
#include <windows.h>
#include <dbt.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "app/host_context.h"
#include "app/startup.h"
#include "fake_midi_host/fake_midi_control.h"
#include "tests/support/fake_midi_devices.h"

namespace {

// Splits the variable at ';' and skips empty pieces, so "A;;B" gives two devices; an unset
// variable gives none. Spaces around a name stay part of it.
std::vector<FakeMidiDevice> devicesAtStart()
{
    std::vector<FakeMidiDevice> devices;
    const char* list = std::getenv(kFakeMidiDevicesVariable);
    std::istringstream names(list ? list : "");
    for (std::string name; std::getline(names, name, ';');)
        if (!name.empty())
            devices.push_back({name});
    return devices;
}

// The device id of the first device of that name, or -1.
int deviceNamed(const std::string& name)
{
    for (int device = 0; device < static_cast<int>(FakeMidiDevices::count()); ++device)
        if (FakeMidiDevices::device(device).name == name)
            return device;
    return -1;
}

// GetSubMenu counts by position, so kMenuMidi has to be the menu's zero-based place in the menu
// bar.
HMENU midiMenu() { return GetSubMenu(GetMenu(hostContext().mainWindow), kMenuMidi); }

// Posted, not sent: a plug or unplug command can return before the main window has handled the
// change, so a test has to wait for its effect.
void devicesChanged() { PostMessageA(hostContext().mainWindow, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); }

// Writes the menu as it stands and does not announce an opening first; for items refreshed on
// opening, "open-menu" has to come before "menu".
bool writeMenu(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    HMENU menu = midiMenu();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        // Holds 63 characters and the terminator; a longer item text is cut there.
        char text[64] = {};
        GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
        std::fprintf(file, "%s%s%s\n", text, state & MF_CHECKED ? " [ticked]" : "",
                     state & MF_GRAYED ? " [greyed]" : "");
    }
    // Buffered text may reach the disk only here, so a failed close counts as a failed command.
    return std::fclose(file) == 0;
}

bool carryOut(const std::string& command)
{
    const std::size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    // Without a space the argument must be empty: npos + 1 wraps to 0 and would return the whole
    // command. Only the first space splits, so "plug My Keys" names the device "My Keys".
    const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "plug" || verb == "plug-dead") {
        FakeMidiDevice device{rest};
        device.closesOnUnplug = verb == "plug";
        device.closeHangs = verb == "plug-dead";
        FakeMidiDevices::plugIn(device);
        devicesChanged();
        return true;
    }
    if (verb == "unplug") {
        const int device = deviceNamed(rest);
        if (device < 0)
            return false;
        FakeMidiDevices::unplug(device);
        devicesChanged();
        return true;
    }
    if (verb == "play") {
        // The last space separates the message, as names may contain spaces: "My Keys 7F3C90"
        // splits into "My Keys" and 7F3C90.
        const std::size_t last = rest.rfind(' ');
        const int device = deviceNamed(rest.substr(0, last));
        if (device < 0 || last == std::string::npos || !FakeMidiDevices::isOpen(device))
            return false;
        FakeMidiDevices::deliver(device, std::strtoul(rest.c_str() + last + 1, nullptr, 16), GetTickCount());
        return true;
    }
    if (verb == "menu")
        return writeMenu(rest);
    if (verb == "open-menu") {
        // Sent, so the main window has handled the opening before the command returns and a
        // following "menu" sees the result.
        SendMessageA(hostContext().mainWindow, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(midiMenu()), kMenuMidi);
        return true;
    }
    return false;
}

// The main thread's, as the host's own windows: commands run between its messages.
LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcA(window, message, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The length comes from cbData, so the text needs no terminator; a zero counted in it would
    // become part of the argument.
    return carryOut(std::string(static_cast<const char*>(data->lpData), data->cbData)) ? 1 : 0;
}

// A top-level window, never shown for lack of WS_VISIBLE, which another process can find by its
// class name.
void createControlWindow(HINSTANCE instance)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = controlProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kFakeMidiControlClass;
    RegisterClassA(&windowClass);
    CreateWindowExA(0, kFakeMidiControlClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

}  // namespace

// The process's entry carries no pointer of ours: the host is the bound one.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Built before the control window exists, so no command precedes the starting devices, and
    // kept until runHost returns.
    FakeMidiDevices devices(devicesAtStart());
    createControlWindow(instance);
    return runHost(hostContext(), instance);
}
