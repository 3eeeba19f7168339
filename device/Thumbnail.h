// What a file's first bytes tell before the whole file is fetched: where a
// picture's embedded thumbnail lies, and how long a clip runs.
//
// A camera's JPEG carries a small JPEG of itself in its Exif block (APP1,
// the second image file directory: JPEGInterchangeFormat and its length).
// The block sits right after the start-of-image marker and is at most 64 KiB
// long, so the start of the file is enough. A clip's main AVI header ("avih")
// sits in its first 100-odd bytes.
//
// Everything here reads bytes handed in from a device or a card: every
// offset is checked against what was handed in, and nothing loops on what
// the bytes say. The module uses nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadrel {

// Bytes of a picture's start read to look for its thumbnail. A camera writes
// its Exif block first (at most after a short JFIF block), and keeps it
// within a segment's 64 KiB; a block that runs further says how much more
// it needs (ExifThumbnail::kNeedMore).
constexpr size_t kThumbnailProbeBytes = 64 * 1024;

struct ExifThumbnail {
    enum Status {
        kFound,    // offset and length give the embedded JPEG, inside the bytes handed in
        kNeedMore, // the block runs past the bytes handed in: `needed` bytes hold it
        kNone,     // no JPEG, no Exif block, or an Exif block without a (sound) thumbnail
    };
    Status status = kNone;
    size_t offset = 0; // from the start of the file
    size_t length = 0;
    size_t needed = 0;
};

// Finds the thumbnail of the JPEG whose first `size` bytes are `data`. The
// thumbnail found starts with a start-of-image marker and lies wholly inside
// the Exif block.
ExifThumbnail FindExifThumbnail(const uint8_t* data, size_t size);

// A clip's main AVI header as the clip's first bytes give it.
struct AviSummary {
    bool valid = false; // a RIFF "AVI " file whose first list holds an "avih" of 56 bytes
    uint32_t microsecondsPerFrame = 0;
    uint32_t totalFrames = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The clip's length in milliseconds; 0 when the header does not tell it
    // (no frame rate or no frame count yet, as in a clip still unrepaired).
    uint64_t DurationMs() const { return uint64_t{microsecondsPerFrame} * totalFrames / 1000; }
};

AviSummary ReadAviSummary(const uint8_t* data, size_t size);

} // namespace vadrel
