// Helpers for the Windows tests.
#pragma once

#include <string>

// Folder of the running test binary (build/windows-i686/bin), with a trailing backslash.
std::string binFolder();
