// Writes the fuzz target's seed clips (small, in downloaded form) into a
// directory: intact chains of frames of assorted sizes.
#include "cliprepair/ClipGenerator.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace vadrel::testclip;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::vector<size_t>> sets = {
        {301, 250, 417, 96, 1018, 333, 64, 1022, 500, 129, 260, 388},
        {2, 6, 10, 40},
        {1100, 20, 2500},
        {40},
    };
    const size_t counts[] = {12, 60, 9, 1};
    for (size_t i = 0; i < sets.size(); ++i) {
        GeneratedClip clip = MakeClip(ClipFormat{}, FillerFrames(sets[i]), counts[i]);
        const std::string path = dir + "/seed" + std::to_string(i) + ".avi";
        if (!WriteFile(path, clip.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
