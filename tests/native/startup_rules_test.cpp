/*
 * Checks, with tables of inputs and expected results, how stored settings become usable start-up
 * values: a sample rate falls back to a default, and a number is read from the front of a text.
 */
#include "app/startup_rules.h"

#include <gtest/gtest.h>

namespace {

struct StoredRate {
    std::uint32_t stored;
    float expected;
};

// The match is exact, not nearest: 44101 gives 48000, not 44100.
TEST(StartupSampleRate, KeepsTheFourKeyRatesAndReplacesAnythingElseWith48000)
{
    const StoredRate cases[] = {
        {44100, 44100.0f}, {48000, 48000.0f},  {88200, 88200.0f}, {96000, 96000.0f},       {0, 48000.0f},
        {22050, 48000.0f}, {192000, 48000.0f}, {44101, 48000.0f}, {0xFFFFFFFFu, 48000.0f},
    };
    for (const StoredRate& c : cases) EXPECT_EQ(startupSampleRate(c.stored), c.expected) << "stored " << c.stored;
}

struct OutputText {
    const char* text;
    std::int32_t expected;
};

// Reading stops at the first character after the digits, text without a leading number gives 0,
// and values beyond 32 bits stop at the nearest limit.
TEST(LeadingInteger, ReadsTheNumberAtTheStartOfTheStoredText)
{
    const OutputText cases[] = {
        {"3", 3},
        {"", 0},
        {"abc", 0},
        {"-1", -1},
        {"  12", 12},
        {"+7", 7},
        {"5 Out 6", 5},
        {"x5", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const OutputText& c : cases) EXPECT_EQ(leadingInteger(c.text), c.expected) << "text \"" << c.text << "\"";
}

}  // namespace
