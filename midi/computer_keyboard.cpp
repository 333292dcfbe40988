#include "midi/computer_keyboard.h"

// The note, controller and transposition keys come with the computer
// keyboard; until then the keys play nothing.
void midiKeyDown(HostContext&, unsigned, long) {}
void midiKeyUp(HostContext&, unsigned, long) {}
