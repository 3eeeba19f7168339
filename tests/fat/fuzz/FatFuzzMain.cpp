// libFuzzer entry for the FAT module.
#include <cstddef>
#include <cstdint>

#include "fat/fuzz/FatFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vadrel::test::FatFuzzOneInput(data, size);
}
