// Who the capture driver is: its CLSID (also the interface id hosts ask for)
// and the names under which it registers. Portable, so tests can use it too.
#pragma once

#include "interfaces/asio.h"

// {80FCD61D-BAFC-4367-B16D-CA3C12E5C715}
constexpr AsioGuid kCaptureAsioClsid = {0x80FCD61D, 0xBAFC, 0x4367, {0xB1, 0x6D, 0xCA, 0x3C, 0x12, 0xE5, 0xC7, 0x15}};
constexpr const char* kCaptureAsioClsidText = "{80FCD61D-BAFC-4367-B16D-CA3C12E5C715}";

constexpr const char* kCaptureAsioName = "Capture ASIO";  // driver name, description and registry subkey
constexpr AsioLong kCaptureAsioVersion = 1;
