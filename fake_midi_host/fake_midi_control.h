// How a test drives the MIDI devices of LumbraFakeMidi.exe from its own
// process: WM_COPYDATA to the host's hidden control window, one command per
// message, done when SendMessage returns (its result is 1 for a command that
// was carried out).
//   plug <name>        a device plugged in, listed last
//   plug-dead <name>   one whose driver dies with it: no MIM_CLOSE when it
//                      goes, and its close never returns
//   unplug <name>      the first device of that name unplugged
//   play <name> <hex>  a short message from that device's open port
//   menu <path>        writes the "&MIDI" menu's items to the file, one a
//                      line: text, then " [ticked]" and " [greyed]" as they are
//   open-menu          the "&MIDI" menu opening (WM_INITMENUPOPUP)
// A plug and an unplug post WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) to the
// main window, as Windows does. The devices at start: LUMBRA_FAKE_MIDI_DEVICES,
// names separated by ';'.
#pragma once

constexpr char kFakeMidiControlClass[] = "LumbraFakeMidiControl";
constexpr char kFakeMidiDevicesVariable[] = "LUMBRA_FAKE_MIDI_DEVICES";
