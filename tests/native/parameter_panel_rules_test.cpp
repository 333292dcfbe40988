/*
 * Checks how a parameter panel turns values, names and program numbers into slider positions and
 * readable text. Tables pair inputs with the exact result expected, and their edge rows set the
 * rules for out-of-range numbers, blank or unprintable text and counters at their limits. Most
 * text inputs pass through PluginText, which lays them out in a zeroed buffer of fixed size.
 */
#include "plugin/parameter_panel_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct ValueAndPosition {
    float value;
    std::int32_t position;
};

TEST(SliderPosition, RoundsToTheNearestStepAndHoldsValuesOutsideTheRangeAtTheEnds)
{
    // Values round to the nearest step: 0.2504 is 250.4 steps and gives 250, 0.2506 is 250.6 and
    // gives 251. NaN compares false with both ends, so a plain range check would let it reach the
    // integer conversion.
    const ValueAndPosition cases[] = {
        {0.0f, 0},
        {1.0f, 1000},
        {0.5f, 500},
        {0.2504f, 250},
        {0.2506f, 251},
        {0.0004f, 0},
        {0.9996f, 1000},
        {-0.5f, 0},
        {7.0f, 1000},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 1000},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const ValueAndPosition& c : cases) EXPECT_EQ(sliderPosition(c.value), c.position) << "value " << c.value;
}

TEST(SliderPosition, EveryPositionComesBackFromItsValue)
{
    // Many steps have no exact float, so a truncating conversion could come back one position low.
    for (std::int32_t position = 0; position <= kSliderSteps; ++position) {
        EXPECT_EQ(sliderPosition(sliderValue(position)), position);
        EXPECT_GE(sliderValue(position), 0.0f);
        EXPECT_LE(sliderValue(position), 1.0f);
    }
    EXPECT_EQ(sliderValue(0), 0.0f);
    EXPECT_EQ(sliderValue(kSliderSteps), 1.0f);
}

// The buffer a plug-in writes into: zeroed, then filled as it likes.
struct PluginText {
    char text[kPluginTextCapacity] = {};
    // No terminator is copied; the zeroed rest of the array supplies it, so the text must be
    // shorter than the capacity.
    explicit PluginText(const std::string& written) { std::memcpy(text, written.data(), written.size()); }
};

struct RowName {
    const char* written;
    std::int32_t index;
    const char* shown;
};

TEST(ParameterRowName, KeepsTheWholeNameAndNamesAnEmptyOrUnprintableOneByItsNumber)
{
    // The index counts from zero and the shown number from one, so the largest 32-bit index must
    // be widened before one is added. A control character inside a name becomes a space.
    const RowName cases[] = {
        {"Cutoff", 0, "Cutoff"},
        {"Envelope release time of the second filter", 2, "Envelope release time of the second filter"},
        {"  Drive \t", 1, "Drive"},
        {"Lo\nCut", 1, "Lo Cut"},
        {"", 3, "Parameter 4"},
        {"   ", 0, "Parameter 1"},
        {"\x01\x02\x7f", 4, "Parameter 5"},
        {"Gr\xfc\xdf", 0, "Gr\xfc\xdf"},  // code-page letters are printable
        {"", 2147483647, "Parameter 2147483648"},
    };
    for (const RowName& c : cases) {
        char shown[2 * kPluginTextCapacity];
        parameterRowName(PluginText(c.written).text, c.index, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown) << "written \"" << c.written << "\"";
    }
}

// A plug-in that fills the whole buffer without a terminator still gives a
// terminated name, cut at the buffer's end.
TEST(ParameterRowName, AnUnterminatedNameIsCutAtTheBuffersEnd)
{
    char written[kPluginTextCapacity];
    std::memset(written, 'x', sizeof(written));
    char shown[2 * kPluginTextCapacity];
    parameterRowName(written, 0, shown, sizeof(shown));
    EXPECT_EQ(std::string(shown), std::string(kPluginTextCapacity - 1, 'x'));
}

struct ValueText {
    const char* display;
    const char* label;
    const char* shown;
};

TEST(ParameterValueText, JoinsDisplayAndLabelWithASpaceOnlyBetweenTwoTexts)
{
    // Both parts are trimmed before joining, so a label of one tab counts as empty and adds no
    // space.
    const ValueText cases[] = {
        {"5015", "Hz", "5015 Hz"}, {"On", "", "On"},     {" 50 ", " % ", "50 %"},
        {"", "dB", "dB"},          {"0.1", "\t", "0.1"}, {"", "", ""},
    };
    for (const ValueText& c : cases) {
        char shown[2 * kPluginTextCapacity];
        parameterValueText(PluginText(c.display).text, PluginText(c.label).text, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown) << "display \"" << c.display << "\", label \"" << c.label << "\"";
    }
}

struct Header {
    const char* effectName;
    const char* productName;
    std::int64_t program;
    const char* programName;
    const char* shown;
};

TEST(PanelHeaderText, NamesTheInstrumentAndItsProgramCountedFromOne)
{
    // The effect name comes first, then the product name, then a fixed word, each passed over when
    // nothing printable is left. The program number goes up by one except at the 64-bit maximum,
    // where adding would overflow.
    const Header cases[] = {
        {"Panel Fixture", "Other", 0, "Warm", "Panel Fixture - Program 1: Warm"},
        {"", "Product", 1, "Bright", "Product - Program 2: Bright"},
        {" ", "\x01", 767, "", "Instrument - Program 768"},
        {"Synth", "", -1, " ", "Synth - Program 0"},
        {"Synth", "", std::numeric_limits<std::int64_t>::max(), "x", "Synth - Program 9223372036854775807: x"},
    };
    for (const Header& c : cases) {
        char shown[2 * kPluginTextCapacity];
        panelHeaderText(PluginText(c.effectName).text, PluginText(c.productName).text, c.program,
                        PluginText(c.programName).text, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown);
    }
}

}  // namespace
