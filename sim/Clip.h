// Video clips as the device stores them. The device writes a clip while it
// records, so it cannot know the final sizes: the headers keep the values of
// the start (no frame count, no list sizes), every frame chunk carries the
// size of the frame before it (the recorder learns a frame's size only after
// writing its header), and where an index would go the clip ends with a
// 68-byte trailer: the distance from the last chunk's header to the trailer,
// two words of the recorder's own, and the final copy of the main header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadrel::sim {

struct ClipFacts {
    uint32_t microsPerFrame = 100000;
    uint32_t scale = 1;
    uint32_t rate = 10;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

// Reads the video frames and stream facts of an MJPEG AVI file.
bool ParseAvi(const std::vector<uint8_t>& file, ClipFacts& facts, std::string& error);

// Offsets of the device's clip layout.
constexpr uint32_t kClipMainHeader = 32;
constexpr uint32_t kClipStreamHeader = 108;
constexpr uint32_t kClipMovieListSize = 220;
constexpr uint32_t kClipFirstChunk = 228;
constexpr uint32_t kClipTrailerSize = 68;

// Builds the device's stored form. brokenSizes chunk size fields, spread
// over the clip, carry a wrong value, as after a recorder hiccup.
std::vector<uint8_t> BuildDeviceClip(const ClipFacts& facts, int brokenSizes);

} // namespace vadrel::sim
