// The computer keyboard played as a piano: three octaves of note keys, pitch
// bend, two controllers, channel pressure, all notes off and transposition,
// all on MIDI channel 1.
#pragma once

#include <cstdint>

struct HostContext;

constexpr std::int32_t kLowestTranspose = -36;
constexpr std::int32_t kHighestTranspose = 36;

// WM_KEYDOWN with its wParam and lParam; an auto-repeat plays nothing.
void midiKeyDown(HostContext& host, unsigned virtualKey, long keyData);
// WM_KEYUP with its wParam.
void midiKeyUp(HostContext& host, unsigned virtualKey);
// The main window lost the keyboard: every note key still held gets its note
// off now, for the note its press sent, since its key-up may never come here.
void releaseHeldNoteKeys(HostContext& host);

// One message on channel 1, data1 limited to 0..127. While a stream runs it
// goes to the driver's thread, which hands it to the plug-in before its next
// block; otherwise it goes to the plug-in at once, after the endings of those
// still queued.
void sendMidiToPlugin(HostContext& host, std::uint8_t status, std::int32_t data1, std::uint8_t data2);
