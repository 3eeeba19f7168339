/*
 * Turns an MJPEG AVI file into frames and stream facts, and turns those into the clip layout a
 * recorder would have stored. ParseAvi checks the file signature, lets AviWalk go through the
 * nested chunks and accepts the result only if a main header, a leading video stream and at least
 * one frame turned up. BuildDeviceClip adds up the full length first and then fills one zeroed
 * buffer: headers at fixed offsets, frames, damaged sizes and trailer. It divides by the scale, so
 * the scale must not be zero; ParseAvi sees to that.
 */
#include "Clip.h"

#include "Slave.h"

#include <algorithm>
#include <cstring>

namespace vadrel::sim {

namespace {

bool Is(const uint8_t* p, const char* fourcc) {
    return std::memcmp(p, fourcc, 4) == 0;
}

void PutFourcc(std::vector<uint8_t>& out, size_t at, const char* fourcc) {
    std::memcpy(out.data() + at, fourcc, 4);
}

// Holds references to the caller's file and facts, so both must outlive it. The three flags are
// shared by all levels of the recursion.
struct AviWalk {
    const std::vector<uint8_t>& file;
    ClipFacts& facts;
    bool sawMainHeader = false;
    bool sawVideoStream = false;
    bool videoIsFirst = true;

    // Walks the chunks in [begin, end); lists are entered.
    void Walk(size_t begin, size_t end) {
        size_t pos = begin;
        // A full chunk header must fit before it is read. This also keeps the subtraction below
        // from going under zero, and comparing against the remaining space avoids adding an
        // unchecked size to an offset.
        while (pos + 8 <= end) {
            const uint8_t* p = file.data() + pos;
            uint32_t size = Get32LE(p + 4);
            size_t dataAt = pos + 8;
            if (size > end - dataAt) {
                return; // truncated file: keep what was found
            }
            if (Is(p, "LIST") && size >= 4) {
                // A list's size includes its four byte type, which is skipped here so that the
                // walk starts on the first inner chunk.
                Walk(dataAt + 4, dataAt + size);
            } else if (Is(p, "avih") && size >= 40) {
                const uint8_t* h = file.data() + dataAt;
                facts.microsPerFrame = Get32LE(h);
                facts.width = Get32LE(h + 32);
                facts.height = Get32LE(h + 36);
                sawMainHeader = true;
            } else if (Is(p, "strh") && size >= 24) {
                const uint8_t* h = file.data() + dataAt;
                // Only the first video stream counts. Another stream ahead of it clears
                // videoIsFirst, because frames are recognised by the prefix 00, which stands for
                // the first stream in the file.
                if (Is(h, "vids") && !sawVideoStream) {
                    facts.scale = Get32LE(h + 20);
                    facts.rate = Get32LE(h + 24);
                    sawVideoStream = true;
                } else if (!sawVideoStream) {
                    videoIsFirst = false;
                }
            } else if ((Is(p, "00dc") || Is(p, "00db")) && videoIsFirst) {
                facts.frames.emplace_back(file.begin() + static_cast<long>(dataAt),
                                          file.begin() + static_cast<long>(dataAt + size));
            }
            // Chunks are padded to even length, but the pad byte isn't in the size: a size of 5
            // moves on by 8 + 5 + 1 = 14.
            pos = dataAt + size + (size & 1);
        }
    }
};

} // namespace

bool ParseAvi(const std::vector<uint8_t>& file, ClipFacts& facts, std::string& error) {
    facts = ClipFacts();
    if (file.size() < 12 || !Is(file.data(), "RIFF") || !Is(file.data() + 8, "AVI ")) {
        error = "not an AVI file";
        return false;
    }
    AviWalk walk{file, facts};
    // The first 12 bytes are the RIFF tag, its size and the form type. The real file length bounds
    // the walk, not the size in the header.
    walk.Walk(12, file.size());
    if (!walk.sawMainHeader || !walk.sawVideoStream || !walk.videoIsFirst || facts.frames.empty()) {
        error = "no video frames found";
        return false;
    }
    if (facts.rate == 0) {
        facts.rate = 1;
    }
    if (facts.scale == 0) {
        facts.scale = 1;
    }
    return true;
}

std::vector<uint8_t> BuildDeviceClip(const ClipFacts& facts, int brokenSizes) {
    // Frames are stored at even lengths so that every chunk starts on a
    // word boundary; the stored length includes the pad byte.
    std::vector<uint32_t> sizes;
    // This sum must match the steps of pos further down, since the buffer never grows and the
    // writes aren't checked.
    size_t total = kClipFirstChunk;
    uint32_t largest = 0;
    for (const auto& frame : facts.frames) {
        // Rounds up to even: 5 becomes 6 and 6 stays 6.
        uint32_t size = static_cast<uint32_t>((frame.size() + 1) & ~size_t(1));
        sizes.push_back(size);
        largest = std::max(largest, size);
        total += 8 + size;
    }
    // The recorder closes the movie data with one spare word before its
    // trailer, which the distance in the trailer counts.
    constexpr uint32_t kSpare = 4;
    total += kSpare + kClipTrailerSize;
    std::vector<uint8_t> out(total, 0);

    // Main header data as the recorder knows it at the start.
    uint8_t mainHeader[56] = {};
    Put32LE(mainHeader + 0, facts.microsPerFrame);
    // The division drops the fraction and the added 1 makes up for it: 30000 / 1001 gives 29, so
    // 30 frames per second are assumed.
    Put32LE(mainHeader + 4, largest * (facts.rate / facts.scale + 1));
    Put32LE(mainHeader + 12, 0x10); // has an index (once repaired)
    Put32LE(mainHeader + 16, 0);    // total frames: unknown while recording
    Put32LE(mainHeader + 24, 1);    // streams
    Put32LE(mainHeader + 28, largest);
    Put32LE(mainHeader + 32, facts.width);
    Put32LE(mainHeader + 36, facts.height);

    PutFourcc(out, 0, "RIFF");
    Put32LE(&out[4], 0); // unknown while recording
    PutFourcc(out, 8, "AVI ");
    PutFourcc(out, 12, "LIST");
    // List sizes count from behind the size field to the next list at 216, here 196 bytes.
    Put32LE(&out[16], 216 - 20);
    PutFourcc(out, 20, "hdrl");
    PutFourcc(out, 24, "avih");
    Put32LE(&out[28], 56);
    std::memcpy(&out[kClipMainHeader], mainHeader, 56);
    PutFourcc(out, 88, "LIST");
    Put32LE(&out[92], 216 - 96);
    PutFourcc(out, 96, "strl");
    PutFourcc(out, 100, "strh");
    Put32LE(&out[104], 56);
    uint8_t* sh = &out[kClipStreamHeader];
    std::memcpy(sh, "vidsMJPG", 8);
    Put32LE(sh + 20, facts.scale);
    Put32LE(sh + 24, facts.rate);
    Put32LE(sh + 32, 0); // length: unknown while recording
    Put32LE(sh + 36, largest);
    Put32LE(sh + 40, 0xFFFFFFFFu);
    Put16LE(sh + 52, static_cast<uint16_t>(facts.width));
    Put16LE(sh + 54, static_cast<uint16_t>(facts.height));
    PutFourcc(out, 164, "strf");
    Put32LE(&out[168], 44);
    uint8_t* bi = &out[172];
    Put32LE(bi, 40);
    Put32LE(bi + 4, facts.width);
    Put32LE(bi + 8, facts.height);
    Put16LE(bi + 12, 1);
    Put16LE(bi + 14, 24);
    std::memcpy(bi + 16, "MJPG", 4);
    Put32LE(bi + 20, facts.width * facts.height * 3);
    PutFourcc(out, 216, "LIST");
    Put32LE(&out[kClipMovieListSize], 0); // unknown while recording
    PutFourcc(out, 224, "movi");

    size_t pos = kClipFirstChunk;
    size_t lastHeader = pos;
    std::vector<size_t> headers;
    for (size_t i = 0; i < facts.frames.size(); ++i) {
        headers.push_back(pos);
        lastHeader = pos;
        PutFourcc(out, pos, "00dc");
        // With frames of 100 and 120 bytes, the first header holds 0 and the second 100; the 120
        // appears in no chunk header.
        Put32LE(&out[pos + 4], i == 0 ? 0 : sizes[i - 1]);
        // Copies the unpadded length, so the pad byte stays zero from the buffer.
        std::memcpy(&out[pos + 8], facts.frames[i].data(), facts.frames[i].size());
        pos += 8 + sizes[i];
    }
    pos += kSpare;

    // Damaged size fields, spread evenly. A field of chunk i describes
    // chunk i-1, so only chunks 1 and on are candidates.
    size_t candidates = headers.size() > 1 ? headers.size() - 1 : 0;
    size_t broken = std::min<size_t>(static_cast<size_t>(std::max(brokenSizes, 0)), candidates);
    for (size_t k = 0; k < broken; ++k) {
        // Takes the middle of equal parts. With 10 candidates and 2 broken fields the chunks are 1
        // + 10 / 4 = 3 and 1 + 30 / 4 = 8. As broken never exceeds candidates, no chunk is hit
        // twice.
        size_t chunk = 1 + (k * 2 + 1) * candidates / (broken * 2);
        uint8_t* field = &out[headers[chunk] + 4];
        Put32LE(field, Get32LE(field) + 1000);
    }

    const uint32_t trailer = static_cast<uint32_t>(pos);
    // Counts from behind the last chunk's 8 byte header, so a last frame of 120 bytes gives 120 +
    // 4 = 124.
    Put32LE(&out[trailer], static_cast<uint32_t>(trailer - lastHeader - 8));
    Put32LE(&out[trailer + 4], static_cast<uint32_t>(facts.frames.size()));
    Put32LE(&out[trailer + 8], static_cast<uint32_t>(trailer - kClipFirstChunk));
    Put32LE(mainHeader + 16, static_cast<uint32_t>(facts.frames.size()));
    std::memcpy(&out[trailer + 12], mainHeader, 56);
    return out;
}

} // namespace vadrel::sim
