// One run of the FAT module over an untrusted card image: mount, list every
// directory reachable from the root, read every file, delete entries, and
// create a file. Shared by the libFuzzer target and the regular test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadrel::test {

// Size of the card the input is laid on (the input is its start; the rest
// reads as zeros).
constexpr size_t kFatFuzzCardBytes = 4 << 20;

struct FatFuzzOutcome {
    int mountResult = -1;
    uint64_t deviceCalls = 0;   // reads and writes the run asked of the card
    std::vector<uint8_t> image; // the card afterwards
};

// The run itself; `outcome` may be null.
void FatFuzzRun(const uint8_t* data, size_t size, FatFuzzOutcome* outcome);

int FatFuzzOneInput(const uint8_t* data, size_t size);

} // namespace vadrel::test
