// libFuzzer entry: the built-in memory's protocol against whatever answers
// the fuzzer makes.
#include "device/fuzz/DspFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = vadrel::testdsp::CheckDspSession(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "DSP session broke a promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
