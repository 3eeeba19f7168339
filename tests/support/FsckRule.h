// The rule by which the card tests judge an image after an interrupted
// write: fsck.fat -n may find lost clusters, a wrong free count and the
// volume's dirty flag (with, on FAT32, the one byte by which the boot sector
// then differs from its backup), nothing else (no cross-links, no entries on
// free clusters, no damaged directories).
#pragma once

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

namespace vadrel::test {

// The lines of fsck.fat's output that break the rule. `firstFatView`: the run
// on the image as it is, where two FAT copies that differ (one written, the
// other not) are allowed; a caller that wants each copy to pass alone checks
// the second copy separately.
inline std::string UnacceptableFsckLines(const std::string& output, bool firstFatView) {
    static const std::regex acceptable[] = {
        std::regex(R"(fsck\.fat .*)"),
        std::regex(R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)\.)"),
        std::regex(R"(Free cluster summary wrong \(\d+ vs\. really \d+\))"),
        std::regex(R"(  Auto-correcting\.)"),
        std::regex(R"(Leaving filesystem unchanged\.)"),
        std::regex(R"(.*: \d+ files, \d+/\d+ clusters)"),
        std::regex(
            R"(Dirty bit is set\. Fs was not properly unmounted and some data may be corrupt\.)"),
        std::regex(R"( Automatically removing dirty bit\.)"),
        std::regex(R"(There are differences between boot sector and its backup\.)"),
        std::regex(R"(This is mostly harmless\. Differences: \(offset:original/backup\))"),
        std::regex(R"(  65:01/00)"),
        std::regex(R"(  Not automatically fixing this\.)"),
    };
    static const std::regex fatsDiffer[] = {
        std::regex(R"(FATs differ but appear to be intact\.)"),
        std::regex(R"(  Using first FAT\.)"),
    };
    std::istringstream lines(output);
    std::string bad;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        bool ok = false;
        for (const auto& r : acceptable)
            ok = ok || std::regex_match(line, r);
        if (firstFatView)
            for (const auto& r : fatsDiffer)
                ok = ok || std::regex_match(line, r);
        if (!ok)
            bad += line + "\n";
    }
    return bad;
}

// Runs fsck.fat -n on `image` and returns the lines that break the rule
// (two FAT copies that differ allowed); empty when the image keeps it.
inline std::string FsckProblems(const std::string& image) {
    FILE* pipe = popen(("fsck.fat -n '" + image + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "fsck.fat did not run";
    std::string output;
    char chunk[4096];
    for (size_t n = 0; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    pclose(pipe);
    return UnacceptableFsckLines(output, true);
}

} // namespace vadrel::test
