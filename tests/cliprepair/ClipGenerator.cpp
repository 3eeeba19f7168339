/*
 * Builds MJPEG AVI test clips in the unfinished form a recorder leaves them, and the finished form
 * of the same clips. DownloadedClipWriter hands bytes to its sink strictly in stream order: the
 * header with the first frame, then the chunks, and from Finish, which must come last, filler and
 * trailer. Each chunk header carries the size of the chunk before it, so the last size lands in
 * the trailer. MakeClip collects this output along with the true chunk positions and sizes, which
 * RepairedForm needs to correct the sizes and write the index. The remaining functions supply
 * frames and file access.
 */
#include "cliprepair/ClipGenerator.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vadrel::testclip {

namespace {

// Holds for both avih and strh, which puts the stream list at 32 + 56 = 88 and strf at 108 + 56 =
// 164.
constexpr size_t kHeaderDataSize = 56;
constexpr size_t kStrfSize = 44; // BITMAPINFOHEADER and four spare bytes
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr int64_t kIndexHeaderSize = 8;
constexpr int64_t kIndexEntrySize = 16;
constexpr size_t kFillerAfterLastChunk = 4;

// No bounds check: the buffer must already reach at + 4.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Store32LE(b.data() + at, v);
}
void PutId(Bytes& b, size_t at, const char* id) {
    std::memcpy(b.data() + at, id, 4);
}

// Bytes 0 to 227 as the recorder writes them when it starts a clip: lists and
// stream description right, counts and sizes not yet known.
Bytes DownloadedHeader(const ClipFormat& f) {
    Bytes h(kFirstChunkPos, 0);
    PutId(h, 0, "RIFF");
    Put32(h, 4, 0);
    PutId(h, 8, "AVI ");
    PutId(h, 12, "LIST");
    // A list's size counts from its type id, so 216 - 20 = 196 spans hdrl up to the movi list.
    Put32(h, 16, 216 - 20);
    PutId(h, 20, "hdrl");
    PutId(h, 24, "avih");
    Put32(h, 28, kHeaderDataSize);
    // main header at 32: frame time, flags, one stream, geometry; no frame count
    Put32(h, 32 + 0, f.rate ? static_cast<uint32_t>(uint64_t{f.scale} * 1000000 / f.rate) : 0);
    Put32(h, 32 + 12, kAvifHasIndex);
    Put32(h, 32 + 24, 1);
    Put32(h, 32 + 32, f.width);
    Put32(h, 32 + 36, f.height);
    PutId(h, 88, "LIST");
    Put32(h, 92, 216 - 96);
    PutId(h, 96, "strl");
    PutId(h, 100, "strh");
    Put32(h, 104, kHeaderDataSize);
    // stream header at 108
    PutId(h, 108 + 0, "vids");
    PutId(h, 108 + 4, "MJPG");
    Put32(h, 108 + 20, f.scale);
    Put32(h, 108 + 24, f.rate);
    Put32(h, 108 + 32, 0);           // length: not yet known
    Put32(h, 108 + 40, 0xFFFFFFFFu); // quality: default
    Store16LE(h.data() + 108 + 52, f.width);
    Store16LE(h.data() + 108 + 54, f.height);
    PutId(h, 164, "strf");
    Put32(h, 168, kStrfSize);
    // The structure gives its own size as 40 although the chunk holds 44; the spare bytes stay
    // zero and end at 216.
    Put32(h, 172 + 0, 40);
    Put32(h, 172 + 4, f.width);
    Put32(h, 172 + 8, f.height);
    Store16LE(h.data() + 172 + 12, 1);
    Store16LE(h.data() + 172 + 14, 24);
    PutId(h, 172 + 16, "MJPG");
    Put32(h, 172 + 20, uint32_t{f.width} * f.height * 3);
    PutId(h, 216, "LIST");
    Put32(h, 220, 0);
    PutId(h, 224, "movi");
    return h;
}

} // namespace

DownloadedClipWriter::DownloadedClipWriter(const ClipFormat& format, Sink sink)
    : format_(format), sink_(std::move(sink)) {}

bool DownloadedClipWriter::Put(const uint8_t* data, size_t size) {
    // Counted before the sink is asked, so position_ also includes bytes the sink refuses.
    position_ += static_cast<int64_t>(size);
    return size == 0 || sink_(data, size);
}

bool DownloadedClipWriter::AddFrame(const uint8_t* data, size_t size) {
    if (position_ == 0) {
        Bytes header = DownloadedHeader(format_);
        if (!Put(header.data(), header.size()))
            return false;
    }
    // RIFF chunks start at even offsets; a 5-byte frame takes 6 bytes, and the size noted here
    // includes the pad byte.
    const uint32_t padded = static_cast<uint32_t>(size + (size & 1));
    uint8_t chunkHeader[8];
    std::memcpy(chunkHeader, "00dc", 4);
    // Not this frame's size: after a 5-byte frame, the header of an 8-byte one says 6.
    Store32LE(chunkHeader + 4, previousSize_);
    if (!Put(chunkHeader, sizeof chunkHeader) || !Put(data, size))
        return false;
    if (size & 1) {
        const uint8_t pad = 0;
        if (!Put(&pad, 1))
            return false;
    }
    previousSize_ = padded;
    maxChunk_ = std::max(maxChunk_, padded);
    ++frames_;
    return true;
}

bool DownloadedClipWriter::Finish() {
    const uint8_t filler[kFillerAfterLastChunk] = {};
    if (!Put(filler, sizeof filler))
        return false;
    Bytes trailer(kTrailerSize, 0);
    // The last chunk's size has no later header to go into; after an 8-byte frame this is 8 + 4 =
    // 12.
    Put32(trailer, 0, previousSize_ + kFillerAfterLastChunk); // V
    Put32(trailer, 4, 0x57524C31); // two words the recorder keeps for itself
    Put32(trailer, 8, 0x57524C32);
    const size_t copy = 12;
    // Bytes per second if every chunk were as large as the largest: 6000 bytes at rate 10, scale 1
    // give 60000. The product is 64-bit so that it cannot overflow before the division.
    const uint64_t rateNum = format_.scale ? uint64_t{maxChunk_} * format_.rate / format_.scale : 0;
    Put32(trailer, copy + 0, format_.copyMicroSecPerFrame);
    Put32(trailer, copy + 4, static_cast<uint32_t>(rateNum));
    Put32(trailer, copy + 12, kAvifHasIndex);
    Put32(trailer, copy + 16, frames_);
    Put32(trailer, copy + 24, 1);
    Put32(trailer, copy + 28, maxChunk_);
    Put32(trailer, copy + 32, format_.copyWidth);
    Put32(trailer, copy + 36, format_.copyHeight);
    return Put(trailer.data(), trailer.size());
}

GeneratedClip MakeClip(const ClipFormat& format, const std::vector<Bytes>& frames,
                       size_t frameCount) {
    GeneratedClip clip;
    Bytes& out = clip.bytes;
    DownloadedClipWriter writer(format, [&out](const uint8_t* data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    // Frames repeat in turn, so two frames and a count of 5 give 0, 1, 0, 1, 0. The empty check
    // also keeps the modulo from dividing by zero.
    for (size_t i = 0; i < frameCount && !frames.empty(); ++i) {
        const Bytes& frame = frames[i % frames.size()];
        // The header comes with the first frame.
        const int64_t pos = std::max<int64_t>(writer.Position(), kFirstChunkPos);
        writer.AddFrame(frame);
        // Frames of 5 and 8 bytes start at 228 and 228 + 8 + 6 = 242.
        clip.chunks.push_back({pos, static_cast<uint32_t>(frame.size() + (frame.size() & 1))});
    }
    writer.Finish();
    clip.trailerPos = static_cast<int64_t>(out.size()) - kTrailerSize;
    clip.totalFrames = writer.FrameCount();
    return clip;
}

// Needs the trailer's header copy intact at trailerPos + 12 and chunks in file order with padded
// sizes. The index overwrites the trailer.
Bytes RepairedForm(const Bytes& bytes, const ClipFormat& f, int64_t trailerPos,
                   uint32_t totalFrames, const std::vector<Chunk>& chunks) {
    Bytes out = bytes;
    const auto t = static_cast<size_t>(trailerPos);
    const auto n = static_cast<uint32_t>(chunks.size());
    // File size less the 8 bytes of the RIFF header: with the trailer at 262 and two chunks, 262 +
    // 32 = 294.
    Put32(out, 4, static_cast<uint32_t>(t + kIndexEntrySize * n));

    // main header: the trailer's copy with frame time and geometry filled in
    std::memcpy(out.data() + 32, bytes.data() + t + 12, kHeaderDataSize);
    // With a zero rate the frame time from the trailer's copy stays.
    if (f.rate != 0) {
        const uint64_t micro = uint64_t{f.scale} * 1000000 / f.rate;
        Put32(out, 32 + 0, static_cast<uint32_t>(std::min<uint64_t>(micro, 0xFFFFFFFFu)));
    }
    // Sign-extended from 16 bits: 640 stays 640, but 0x8000 becomes 0xFFFF8000.
    Put32(out, 32 + 32, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(f.width))));
    Put32(out, 32 + 36,
          static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(f.height))));
    Put32(out, 108 + 32, totalFrames);
    // Counts from the movi id at 224 and takes in the filler: a trailer at 262 gives 38.
    Put32(out, 220, static_cast<uint32_t>(t - 224));

    for (const Chunk& c : chunks)
        Put32(out, static_cast<size_t>(c.pos) + 4, c.size);

    // The buffer only grows; when the index is shorter than the trailer, the trailer's remaining
    // bytes stay behind it.
    const size_t end = t + kIndexHeaderSize + kIndexEntrySize * n;
    if (out.size() < end)
        out.resize(end);
    PutId(out, t, "idx1");
    Put32(out, t + 4, kIndexEntrySize * n);
    size_t at = t + kIndexHeaderSize;
    for (const Chunk& c : chunks) {
        PutId(out, at, "00dc");
        Put32(out, at + 4, 0);
        // Offsets count from the start of the file, not from movi, so the first entry says 228.
        Put32(out, at + 8, static_cast<uint32_t>(c.pos));
        Put32(out, at + 12, c.size);
        at += kIndexEntrySize;
    }
    return out;
}

// Bytes cycle through 0x80 to 0xFF, running on from one frame to the next, so no frame can contain
// an ASCII chunk id such as 00dc.
std::vector<Bytes> FillerFrames(const std::vector<size_t>& sizes) {
    std::vector<Bytes> frames;
    uint8_t value = 0x80;
    for (size_t size : sizes) {
        Bytes frame(size);
        for (uint8_t& b : frame) {
            b = value;
            value = static_cast<uint8_t>(value == 0xFF ? 0x80 : value + 1);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first so that it happens even after a short write; it can also report a
    // failure of buffered data.
    return std::fclose(f) == 0 && ok;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
    bytes.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    // fread returns 0 at the end and on error alike; after an error, bytes keeps what was read so
    // far.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Needs ffmpeg on the PATH and an existing dir. The result is all or nothing: a failed command or
// an unreadable or empty frame file gives an empty vector.
std::vector<Bytes> MakeJpegFrames(const std::string& dir, int count, int width, int height) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=10 -frames:v " + std::to_string(count) +
        " -c:v mjpeg -q:v 5 '" + dir + "/frame%04d.jpg'";
    std::vector<Bytes> frames;
    if (std::system(command.c_str()) != 0)
        return frames;
    // ffmpeg numbers its image files from 1.
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%04d.jpg", i);
        Bytes frame;
        if (!ReadFile(dir + name, frame) || frame.empty())
            return {};
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace vadrel::testclip
