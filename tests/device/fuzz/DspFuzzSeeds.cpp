// Writes the seed streams into a folder for the fuzzer's corpus:
//   dsp_fuzz_seeds <dir>
#include "device/fuzz/DspFuzz.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    int n = 0;
    for (const auto& seed : vadrel::testdsp::DspSeeds()) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()),
                  static_cast<std::streamsize>(seed.size()));
    }
    return 0;
}
