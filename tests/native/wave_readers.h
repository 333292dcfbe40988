// Runs libsndfile's sndfile-info and sox on a WAV file and says whether both
// read it without a word of complaint, and how many frames each found.
#pragma once

#include <cstdio>
#include <string>

struct ReaderVerdict {
    bool clean = false;
    long sndfileFrames = -1;
    long soxSamples = -1;
    std::string output;
};

// Standard error is merged in because tools print their warnings there. A non-zero exit status is
// added as text, so that mentionsTrouble finds it through "not 0".
inline std::string commandOutput(const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof(chunk), pipe)) text += chunk;
        if (pclose(pipe) != 0)
            text += "\n(exit status not 0)";
    }
    return text;
}

// Gives -1 when the label is missing. An empty label matches at the start, so the text's leading
// number is read.
inline long numberAfter(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// Some words lack their first letter so that both "Warning" and "warning" match.
inline bool mentionsTrouble(const std::string& text)
{
    for (const char* word : {"***", "arning", "WARN", "FAIL", "rror", "not 0", "ismatch", "nknown"})
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

inline ReaderVerdict readWithSndfileAndSox(const std::string& path)
{
    ReaderVerdict verdict;
    const std::string sndfile = commandOutput("sndfile-info '" + path + "'");
    const std::string soxInfo = commandOutput("sox --i -s '" + path + "'");
    // Decodes the whole file into sox's null output, so complaints about the samples show up too,
    // not just those about the header.
    const std::string soxRead = commandOutput("sox '" + path + "' -n");
    verdict.output = "sndfile-info:\n" + sndfile + "sox --i -s:\n" + soxInfo + "sox to null:\n" + soxRead;
    verdict.sndfileFrames = numberAfter(sndfile, "Frames      : ");
    verdict.soxSamples = numberAfter(soxInfo, "");
    // Requiring "Frames" keeps an empty output from sndfile-info from passing as clean.
    verdict.clean = sndfile.find("Frames") != std::string::npos && !mentionsTrouble(verdict.output);
    return verdict;
}
