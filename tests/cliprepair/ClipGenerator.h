// Makes MJPEG clips in the form the recorder leaves them in its built-in
// memory (and so as they arrive on download): stale headers, each frame
// chunk's size field holding the size of the chunk before it, and a 68-byte
// trailer where the index belongs. Also builds what a repair of such a clip
// must leave behind, for byte-exact comparison.
//
// Frames are any byte strings (real JPEGs for tests that decode the result,
// filler for tests of the structure alone); each is padded to an even length
// as the recorder does, and the padded length is the chunk's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vadrel::testclip {

using Bytes = std::vector<uint8_t>;

// Fixed layout of a clip.
constexpr int64_t kFirstChunkPos = 228;
constexpr int64_t kTrailerSize = 68;

struct ClipFormat {
    uint16_t width = 160;
    uint16_t height = 120;
    uint32_t scale = 1;
    uint32_t rate = 10;
    // The trailer's copy of the main header carries these; the repair puts
    // the computed frame time and the stream's geometry in their place.
    uint32_t copyMicroSecPerFrame = 0;
    uint32_t copyWidth = 0;
    uint32_t copyHeight = 0;
};

// Streams a clip in downloaded form to a sink, one frame at a time, without
// holding it (the benchmark writes a gigabyte this way).
class DownloadedClipWriter {
public:
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;

    DownloadedClipWriter(const ClipFormat& format, Sink sink);
    bool AddFrame(const uint8_t* data, size_t size);
    bool AddFrame(const Bytes& frame) { return AddFrame(frame.data(), frame.size()); }
    // Writes the filler after the last frame and the trailer.
    bool Finish();

    int64_t Position() const { return position_; }
    uint32_t FrameCount() const { return frames_; }

private:
    bool Put(const uint8_t* data, size_t size);

    ClipFormat format_;
    Sink sink_;
    int64_t position_ = 0;
    uint32_t frames_ = 0;
    uint32_t previousSize_ = 0; // what the next chunk's size field holds
    uint32_t maxChunk_ = 0;
};

// A frame chunk of a finished clip: where its header is, and its size.
struct Chunk {
    int64_t pos;
    uint32_t size;
};

struct GeneratedClip {
    Bytes bytes;               // downloaded form
    std::vector<Chunk> chunks; // frame chunks as the recorder laid them out
    int64_t trailerPos = 0;    // T
    uint32_t totalFrames = 0;  // as the trailer names them
};

// `frameCount` frames taken from `frames` in turn.
GeneratedClip MakeClip(const ClipFormat& format, const std::vector<Bytes>& frames,
                       size_t frameCount);
inline GeneratedClip MakeClip(const ClipFormat& format, const std::vector<Bytes>& frames) {
    return MakeClip(format, frames, frames.size());
}

// What a repair must turn `clip` into when it keeps `chunks` (the clip's own
// chunks when nothing was lost, fewer and larger ones where frames merged).
// `bytes` is the downloaded form the repair ran on (damage included).
Bytes RepairedForm(const Bytes& bytes, const ClipFormat& format, int64_t trailerPos,
                   uint32_t totalFrames, const std::vector<Chunk>& chunks);
inline Bytes RepairedForm(const GeneratedClip& clip, const ClipFormat& format) {
    return RepairedForm(clip.bytes, format, clip.trailerPos, clip.totalFrames, clip.chunks);
}

// Filler frames of the given sizes whose bytes never form "00dc".
std::vector<Bytes> FillerFrames(const std::vector<size_t>& sizes);

// Real JPEG frames made by ffmpeg (test pattern, `count` frames of
// width x height) in `dir`. Empty when ffmpeg is not available or fails.
std::vector<Bytes> MakeJpegFrames(const std::string& dir, int count, int width, int height);

// Writes bytes to a file; false on failure.
bool WriteFile(const std::string& path, const Bytes& bytes);
bool ReadFile(const std::string& path, Bytes& bytes);

} // namespace vadrel::testclip
