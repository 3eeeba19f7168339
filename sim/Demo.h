// The demo content built into the library: a few pictures and a short clip,
// made by the build from generated test patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadrel::sim {

struct DemoFile {
    const char* name; // NNNN_YYYYMMDD_HHMMSS.ext
    const uint8_t* data;
    size_t size;
};

// Pictures first, the clip last.
std::vector<DemoFile> DemoFiles();

} // namespace vadrel::sim
