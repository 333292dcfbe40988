// How the parameter panel turns what a plug-in answers into what it shows:
// slider positions, and the texts of its rows and header.
#pragma once

#include <cstddef>
#include <cstdint>

// A plug-in's parameter runs from 0.0 to 1.0; a slider from 0 to this.
constexpr std::int32_t kSliderSteps = 1000;

// The nearest slider position; values outside 0..1 (and NaN) are held at the ends.
std::int32_t sliderPosition(float value);
float sliderValue(std::int32_t position);

// Plug-ins routinely write past the published 8-character limits, so every
// text is read into a buffer this large, zeroed first, and cut at its end.
constexpr std::size_t kPluginTextCapacity = 256;

// Every text below is read as the plug-in left it and shown cleaned: cut at
// the capacity, control characters turned into spaces, spaces trimmed.

// The row's name: the plug-in's own, or "Parameter <index + 1>" when nothing
// printable is left of it.
void parameterRowName(const char* rawName, std::int32_t index, char* name, std::size_t capacity);

// "display label"; the space only between two texts that are not empty.
void parameterValueText(const char* display, const char* label, char* text, std::size_t capacity);

// "<instrument> - Program <program + 1>: <program name>"; the instrument's
// name falls back to its product name, then to "Instrument", and the
// program's colon and name are left out when it has none.
void panelHeaderText(const char* effectName, const char* productName, std::int64_t program, const char* programName,
                     char* text, std::size_t capacity);
