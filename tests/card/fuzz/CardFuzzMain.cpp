// libFuzzer entry: card_fuzz -max_total_time=600 <corpus dir>
#include <cstdio>
#include <cstdlib>

#include "card/fuzz/CardFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = vadrel::test::RunCardFuzzInput(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "card fuzz: %s\n", problem.c_str());
        // libFuzzer takes no notice of the message; the abort is what makes it keep the input as a
        // finding.
        std::abort();
    }
    return 0;
}
