#include "midi/midi_input_ports.h"

#include "app/platform_seam.h"

// The "&MIDI" menu and the opening of the stored ports come with the MIDI
// input ports; until then no port is ever opened.
void initMidiInput(HostContext&) {}
void toggleMidiPort(HostContext&, int) {}

void closeMidiPorts(HostContext& host)
{
    // A slot that is not open fails the reset and is left alone.
    for (HMIDIIN__*& handle : host.midiInHandles) {
        if (platform.midiInReset(handle) == MMSYSERR_NOERROR)
            platform.midiInClose(handle);
    }
}
