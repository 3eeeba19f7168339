// Files the tests read back from the disk: whole, in one piece (a card
// image is tens of MiB, too many for a byte-wise copy in a sanitized build).
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vadrel::test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every regular file below `dir` (hidden ones included), by its path
// relative to it.
inline std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    FILE* pipe = popen(("cd '" + dir + "' && find . -type f | sort").c_str(), "r");
    char line[4096];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string path(line + 2); // without "./"
        path.pop_back();
        files[path] = ReadFile(dir + "/" + path);
    }
    if (pipe != nullptr)
        pclose(pipe);
    return files;
}

} // namespace vadrel::test
