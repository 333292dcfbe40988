/*
 * Turns a plug-in's raw answers into slider positions and display texts, keeping no state between
 * calls. The text builders clean private copies of their inputs first, so their fallbacks depend
 * on what is left after trimming, and then format within the caller's capacity. The two slider
 * functions convert in opposite directions on the same scale.
 */
#include "plugin/parameter_panel_rules.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Bytes from 0x80 up count as printable, so accented or multi-byte text passes through unchanged.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Control characters become spaces, spaces are trimmed at both ends.
void cleanText(char* text)
{
    std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length; ++i)
        if (isControl(static_cast<unsigned char>(text[i])))
            text[i] = ' ';
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
    // The tail was trimmed first, so an all-space text is already empty here and this scan stops
    // at the terminator.
    std::size_t start = 0;
    while (text[start] == ' ') ++start;
    // The ranges can overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(text, text + start, length - start + 1);
}

// The text cut at the capacity and cleaned, copied so the plug-in's buffer stays as it was.
void copyCleaned(const char* raw, char* clean)
{
    // The scan is bounded, so raw may lack a terminator within the capacity; clean must hold
    // kPluginTextCapacity bytes.
    std::size_t length = 0;
    while (length < kPluginTextCapacity - 1 && raw[length] != '\0') ++length;
    std::memcpy(clean, raw, length);
    clean[length] = '\0';
    cleanText(clean);
}

}  // namespace

std::int32_t sliderPosition(float value)
{
    // Written as a negation so that NaN, which fails every comparison, lands at 0 and never
    // reaches lround.
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return kSliderSteps;
    return static_cast<std::int32_t>(std::lround(value * kSliderSteps));
}

// No clamping here: position 250 gives 0.25, which sliderPosition turns back into 250.
float sliderValue(std::int32_t position) { return static_cast<float>(position) / kSliderSteps; }

void parameterRowName(const char* rawName, std::int32_t index, char* name, std::size_t capacity)
{
    char clean[kPluginTextCapacity];
    copyCleaned(rawName, clean);
    // Widening before the addition keeps the largest index from overflowing.
    if (clean[0] == '\0')
        std::snprintf(name, capacity, "Parameter %" PRId64, static_cast<std::int64_t>(index) + 1);
    else
        std::snprintf(name, capacity, "%s", clean);
}

void parameterValueText(const char* display, const char* label, char* text, std::size_t capacity)
{
    char cleanDisplay[kPluginTextCapacity];
    char cleanLabel[kPluginTextCapacity];
    copyCleaned(display, cleanDisplay);
    copyCleaned(label, cleanLabel);
    const char* separator = cleanDisplay[0] != '\0' && cleanLabel[0] != '\0' ? " " : "";
    std::snprintf(text, capacity, "%s%s%s", cleanDisplay, separator, cleanLabel);
}

void panelHeaderText(const char* effectName, const char* productName, std::int64_t program, const char* programName,
                     char* text, std::size_t capacity)
{
    char name[kPluginTextCapacity];
    copyCleaned(effectName, name);
    if (name[0] == '\0')
        copyCleaned(productName, name);
    if (name[0] == '\0')
        std::snprintf(name, sizeof(name), "Instrument");
    // The plug-in's answer is any pointer-sized number.
    const std::int64_t shown = program < INT64_MAX ? program + 1 : program;
    char cleanProgram[kPluginTextCapacity];
    copyCleaned(programName, cleanProgram);
    if (cleanProgram[0] == '\0')
        std::snprintf(text, capacity, "%s - Program %" PRId64, name, shown);
    else
        std::snprintf(text, capacity, "%s - Program %" PRId64 ": %s", name, shown, cleanProgram);
}
