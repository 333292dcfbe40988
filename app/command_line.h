// The host's command line: switches a player or a script gives, such as
// "Lumbra.exe /nostate".
#pragma once

// Whether the command line, as GetCommandLine gives it (the program first,
// quoted or not), holds the switch as a word of its own, in any letter case.
bool commandLineHasSwitch(const char* commandLine, const char* name);
