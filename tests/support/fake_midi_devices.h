// Stand-in MIDI input devices behind the platform seam while the object
// lives: a test lists the devices (name, whether their capabilities or their
// open fail), then reads back every midiIn call the host made and plays
// messages into an open port's callback as that port's driver would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform_seam.h"

// The constructor saves the whole platform table and puts its own midiIn functions in it; the
// destructor puts the saved table back. Those functions are plain pointers without an object, so
// the devices, calls and open ports live in one static State that the constructor resets. Opening
// a device fills its Port and yields a handle computed from its index, start and reset need that
// port open, and close empties it. Only one object should live at a time, since a second would
// wipe the first one's state.
struct FakeMidiDevice {
    std::string name;  // szPname, cut to its 32 bytes; 32 bytes leave no terminator
    bool capsFail = false;
    bool openFails = false;
};

// One midiIn call; device -1 for a handle that is no open port.
struct MidiInCall {
    std::string function;  // "open", "start", "reset", "close"
    int device;
    DWORD flags = 0;  // open only
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    // Compares all fields, so a test can match whole call lists, callback and instance included.
    bool operator==(const MidiInCall& other) const
    {
        return function == other.function && device == other.device && flags == other.flags &&
               callback == other.callback && instance == other.instance;
    }
};

class FakeMidiDevices {
public:
    explicit FakeMidiDevices(std::vector<FakeMidiDevice> devices) : previous_(platform)
    {
        // The static state outlives each object, so calls and ports left by an earlier test must
        // go first.
        state() = State{};
        state().devices = std::move(devices);
        platform.midiInGetNumDevs = numDevs;
        platform.midiInGetDevCaps = devCaps;
        platform.midiInOpen = open;
        platform.midiInStart = start;
        platform.midiInReset = reset;
        platform.midiInClose = close;
    }
    // Restores every entry of the seam, so a replacement made during this object's life has to be
    // undone before it ends.
    ~FakeMidiDevices() { platform = previous_; }
    FakeMidiDevices(const FakeMidiDevices&) = delete;
    FakeMidiDevices& operator=(const FakeMidiDevices&) = delete;

    // A reference to the live list: a test can change a device, such as setting openFails, between
    // two calls of the host.
    static std::vector<FakeMidiDevice>& devices() { return state().devices; }
    static std::vector<MidiInCall>& calls() { return state().calls; }
    static std::vector<MidiInCall> callsOf(const std::string& function)
    {
        std::vector<MidiInCall> matching;
        for (const MidiInCall& call : calls())
            if (call.function == function)
                matching.push_back(call);
        return matching;
    }
    // A nonzero callback is the only mark of an open port. `device` must be 0 to 63, as nothing
    // checks it here.
    static bool isOpen(int device) { return state().open[device].callback != 0; }

    // What the device's driver does for one incoming short message.
    static void deliver(int device, DWORD message, DWORD stampMs)
    {
        // The port must be open; a closed one has callback 0, which would be called as an address.
        const Port& port = state().open[device];
        // Runs on the calling thread, so the callback has finished when deliver returns. A short
        // message has its status in the lowest byte: 0x00643C90 is a note-on for note 60 with
        // velocity 100.
        reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(port.callback)(
            handleOf(device), MIM_DATA, port.instance, message, stampMs);
    }

    static HMIDIIN handleOf(int device)
    {
        // Device 0 gives 0x4000 and device 3 gives 0x4003, so no handle is null. It is only a
        // number and must not be dereferenced.
        return reinterpret_cast<HMIDIIN>(static_cast<std::uintptr_t>(0x4000 + device));
    }

private:
    struct Port {
        DWORD_PTR callback = 0;
        DWORD_PTR instance = 0;
    };
    struct State {
        std::vector<FakeMidiDevice> devices;
        std::vector<MidiInCall> calls;
        // Indexed by device number, so a test may list at most 64 devices.
        Port open[64];
    };
    static State& state()
    {
        static State s;
        return s;
    }

    static int deviceOf(HMIDIIN handle)
    {
        const auto value = reinterpret_cast<std::uintptr_t>(handle);
        // The range is checked before isOpen, which would otherwise index outside the ports.
        // Handle 0x4002 gives 2 while device 2 is open and -1 once it is closed.
        if (value < 0x4000 || value >= 0x4000 + 64 || !isOpen(static_cast<int>(value - 0x4000)))
            return -1;
        return static_cast<int>(value - 0x4000);
    }

    static UINT WINAPI numDevs() { return static_cast<UINT>(devices().size()); }

    static MMRESULT WINAPI devCaps(UINT_PTR device, LPMIDIINCAPSA caps, UINT size)
    {
        if (device >= devices().size() || size != sizeof(MIDIINCAPSA))
            return MMSYSERR_BADDEVICEID;
        const FakeMidiDevice& fake = devices()[device];
        if (fake.capsFail) {
            std::memset(caps->szPname, 'x', sizeof caps->szPname);  // nothing usable
            return MMSYSERR_NODRIVER;
        }
        // Clearing first gives a name of up to 31 bytes its terminator and leaves the other
        // capabilities 0.
        std::memset(caps, 0, sizeof *caps);
        std::memcpy(caps->szPname, fake.name.data(), std::min(fake.name.size(), sizeof caps->szPname));
        return MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI open(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
    {
        // Recorded before the checks, so refused opens appear too, with the device number the host
        // asked for.
        calls().push_back({"open", static_cast<int>(device), flags, callback, instance});
        if (device >= devices().size())
            return MMSYSERR_BADDEVICEID;
        // A second open of an open port fails just as openFails does, and `handle` is left
        // untouched.
        if (devices()[device].openFails || isOpen(static_cast<int>(device)))
            return MMSYSERR_ALLOCATED;
        state().open[device] = {callback, instance};
        *handle = handleOf(static_cast<int>(device));
        return MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI start(HMIDIIN handle)
    {
        calls().push_back({"start", deviceOf(handle)});
        return deviceOf(handle) < 0 ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI reset(HMIDIIN handle)
    {
        // The port stays open after a reset; only close frees it.
        calls().push_back({"reset", deviceOf(handle)});
        return deviceOf(handle) < 0 ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI close(HMIDIIN handle)
    {
        // Looked up once and before the port is emptied, after which the handle would give -1. A
        // second close is therefore recorded with device -1 and refused.
        const int device = deviceOf(handle);
        calls().push_back({"close", device});
        if (device < 0)
            return MMSYSERR_INVALHANDLE;
        state().open[device] = {};
        return MMSYSERR_NOERROR;
    }

    PlatformSeam previous_;
};
