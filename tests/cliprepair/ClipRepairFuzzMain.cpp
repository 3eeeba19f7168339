// libFuzzer entry: the clip repair on whatever bytes the fuzzer makes.
#include "cliprepair/ClipRepairFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = vadrel::testclip::CheckRepairOnInput(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "clip repair broke a promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
