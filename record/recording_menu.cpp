#include "record/recording_menu.h"

// The recording menu and commands come with the recording control; until
// then nothing is recorded and recordMode stays 0.
void buildRecordMenu(HostContext&) {}
void handleRecordCommand(HostContext&, int) {}
