/*
 * Looks for a switch in a raw command line by stepping over the program and then comparing one
 * word at a time, in place: nothing is copied or unquoted.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Past one word, quotes and all.
const char* wordEnd(const char* at)
{
    // Quotes stay in the word: a quoted /nostate is ten characters long and fails the length test.
    bool quoted = false;
    for (; *at != '\0' && (quoted || !isSpace(*at)); ++at) {
        if (*at == '"')
            quoted = !quoted;
    }
    return at;
}

bool sameLetters(const char* word, std::size_t length, const char* name)
{
    if (std::strlen(name) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

}  // namespace

bool commandLineHasSwitch(const char* commandLine, const char* name)
{
    if (commandLine == nullptr)
        return false;
    const char* at = wordEnd(commandLine);
    while (*at != '\0') {
        while (isSpace(*at)) ++at;
        const char* end = wordEnd(at);
        // Trailing blanks end in an empty word, which an empty name would otherwise match.
        if (end > at && sameLetters(at, static_cast<std::size_t>(end - at), name))
            return true;
        at = end;
    }
    return false;
}
