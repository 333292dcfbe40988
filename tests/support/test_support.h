// Helpers for the Windows tests.
#pragma once

#include <functional>
#include <string>

// Folder of the running test binary (build/windows-i686/bin), with a trailing backslash.
std::string binFolder();

// Polls condition every few milliseconds until it holds or timeoutMs has
// passed; returns its last answer.
bool waitUntil(const std::function<bool()>& condition, unsigned timeoutMs);
