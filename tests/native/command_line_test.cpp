/*
 * Checks commandLineHasSwitch against a table of raw command lines, each paired with whether
 * "/nostate" should be found.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

struct CommandLineCase {
    const char* commandLine;
    bool expected;
};

TEST(CommandLineHasSwitch, FindsTheSwitchAsAWordOfItsOwnAfterTheProgram)
{
    // Matching ignores case and accepts tabs or repeated spaces as separators, while a quoted
    // stretch counts as one word, so "/nostate and more" must not match.
    const CommandLineCase cases[] = {
        {"Lumbra.exe /nostate", true},
        {"\"C:\\Program Files\\Lumbra\\Lumbra.exe\" /nostate", true},
        {"Lumbra.exe   /NoState  ", true},
        {"Lumbra.exe\t/nostate", true},
        {"Lumbra.exe /other /nostate", true},
        {"Lumbra.exe", false},
        {"", false},
        {"Lumbra.exe /nostates", false},
        {"Lumbra.exe x/nostate", false},
        // The program itself is no switch, even in a folder of that name.
        {"/nostate", false},
        {"\"C:\\a b\\/nostate\" x", false},
        {"Lumbra.exe \"/nostate and more\"", false},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the quotes in the message make
    // empty input or trailing spaces visible.
    for (const CommandLineCase& c : cases)
        EXPECT_EQ(commandLineHasSwitch(c.commandLine, "/nostate"), c.expected) << "\"" << c.commandLine << "\"";
    // A null command line must give false, just as the empty one does.
    EXPECT_FALSE(commandLineHasSwitch(nullptr, "/nostate"));
}

}  // namespace
