// Repair of video clips downloaded from the built-in memory.
//
// The recorder writes a clip while it records and cannot go back to fix the
// AVI structure, so a downloaded clip is an AVI (RIFF) file with one MJPEG
// video stream whose bookkeeping is unfinished:
//
//   offset 4     RIFF size            stale
//   offset 32    main AVI header      stale (56 bytes)
//   offset 108   stream header        stale length (56 bytes)
//   offset 220   movie list size      stale
//   offset 228   frame chunks         "00dc", u32 size, data
//   T            68-byte trailer      instead of the index
//
// Each frame chunk's size field holds the size of the chunk *before* it (the
// recorder only learns a frame's length when the next one starts), and the
// trailer at T (68 bytes before the end of the file) holds:
//
//   T + 0    V: bytes between the last chunk's header and T (its size + 4)
//   T + 4    two words the repair does not use
//   T + 12   a copy of the main AVI header with the final frame count
//
// RepairClip walks the chunks from the trailer back to the first one, gives
// every chunk its own size, finishes the headers and writes an "idx1" index at
// T. Where the chain of sizes is broken it looks backwards for the nearest
// "00dc" marker and carries on from there (a broken marker merges two frames
// into one entry; a broken size loses nothing). The walk ends at the chunk
// at 228; a clip without a marker there cannot be repaired.
//
// Run it only on a complete transfer: the trailer is the last 68 bytes of the
// file, so a partial or cancelled download has nothing at T to work from.
//
// The module uses nothing but the standard library. The repair does not take
// a stream or a path but a ClipFile: positioned reads and writes of exact
// lengths. That keeps the walk free of a hidden file position (every access
// names its offset, which is what the bound checks reason about), lets tests
// and the fuzz target run the repair on memory, and lets a caller hand in the
// fastest access its platform has. StdioClipFile adapts the std::FILE* that a
// download writes into (opened "w+b" or "r+b").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vadrel {

// Outcome of one positioned access. The repair's failure codes tell a failed
// positioning apart from a failed transfer, so the file says which it was.
enum class ClipIo {
    kOk,
    kSeekFailed,     // the offset could not be reached
    kTransferFailed, // fewer bytes than asked for were read or written
};

// Random access to the clip file.
//
// Contract:
//   - Size() reports the current length in bytes, or a negative value when it
//     cannot be had.
//   - ReadAt transfers exactly n bytes starting at offset, or reports failure.
//     The repair never asks for bytes beyond Size().
//   - WriteAt writes exactly n bytes at offset, extending the file when they
//     run past its end. The repair never writes at an offset beyond the
//     current end (it leaves no holes).
class ClipFile {
public:
    virtual ~ClipFile() = default;
    virtual int64_t Size() = 0;
    virtual ClipIo ReadAt(int64_t offset, uint8_t* data, size_t n) = 0;
    virtual ClipIo WriteAt(int64_t offset, const uint8_t* data, size_t n) = 0;
};

// ClipFile over a std::FILE* open for reading and writing in binary mode
// ("w+b" or "r+b"). Every access seeks first, which also satisfies the rule
// that a stream must be positioned between a read and a write. The stream
// stays open and owned by the caller; its position afterwards is unspecified.
// Offsets beyond what the platform's fseek takes (a long) fail as kSeekFailed.
class StdioClipFile : public ClipFile {
public:
    explicit StdioClipFile(std::FILE* file) : file_(file) {}
    int64_t Size() override;
    ClipIo ReadAt(int64_t offset, uint8_t* data, size_t n) override;
    ClipIo WriteAt(int64_t offset, const uint8_t* data, size_t n) override;

private:
    bool SeekTo(int64_t offset);
    std::FILE* file_;
};

// ClipFile over bytes in memory (tests, fuzzing, tools).
class MemoryClipFile : public ClipFile {
public:
    explicit MemoryClipFile(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
    ClipIo ReadAt(int64_t offset, uint8_t* data, size_t n) override;
    ClipIo WriteAt(int64_t offset, const uint8_t* data, size_t n) override;

private:
    std::vector<uint8_t>& bytes_;
};

// Results of RepairClip. 0, 1 and 2 are successes; every other value is a
// failure ("Unable to repair file."), named after the step that failed.
enum ClipRepairResult : int {
    kClipIntact = 0,          // the chain of sizes held; headers and index were still written
    kClipRepairedSearchA = 1, // last marker search ran because the chain pointed before the file
    kClipRepairedSearchB =
        2, // last marker search ran because no marker stood where the chain pointed

    kClipStreamHeaderSeek = 132,
    kClipStreamHeaderRead = 133,
    kClipTrailerSeek = 102, // also: the file is too short (or too long) to hold a trailer at T
    kClipTrailerLengthRead = 103,
    kClipTrailerWord1Read = 105,
    kClipTrailerWord2Read = 106,
    kClipTrailerHeaderRead = 107,
    kClipWalkStartSeek = 114, // positioned access has no separate seek to T + 4; never returned
    kClipChunkIdRead = 116,
    kClipChunkSizeRead = 166,
    kClipChunkSizeSeek = 117,
    kClipChunkSizeWrite = 118,
    kClipSearchANoMarker = 217,
    kClipSearchASeek = 15,
    kClipSearchARead = 30,
    kClipSearchBNoMarker = 136,
    kClipSearchBSeek = 115,
    kClipSearchBRead = 130,
    kClipRiffSizeSeek = 108, // also: the RIFF size does not fit 32 bits
    kClipRiffSizeWrite = 109,
    kClipMainHeaderSeek = 112,
    kClipMainHeaderWrite = 113,
    kClipStreamHeaderWriteSeek = 128,
    kClipStreamHeaderWrite = 129,
    kClipMovieSizeSeek = 110,
    kClipMovieSizeWrite = 111,
    kClipIndexFirstSeek = 119,
    kClipIndexSizeRead = 120,
    kClipIndexBlockSeek = 121,
    kClipIndexBlockWrite = 122,
    kClipIndexNextSeek = 123,
    kClipIndexRestSeek = 124,
    kClipIndexRestWrite = 125,
    kClipIndexHeaderSeek = 126,
    kClipIndexHeaderWrite = 127,
};

// True for 0, 1 and 2.
inline bool ClipRepairSucceeded(int result) {
    return result == kClipIntact || result == kClipRepairedSearchA ||
           result == kClipRepairedSearchB;
}

struct ClipRepairOptions {
    // Receives the repair's diagnostic lines ("new marker found at: %X", ...).
    std::function<void(const std::string&)> debugLog;
    // The walk remembers where each chunk starts so the index can be written
    // without reading every size field again. Above this many chunks it
    // forgets them and reads the sizes back from the file instead, so memory
    // stays bounded (4 bytes per remembered chunk) whatever the clip's length.
    size_t maxRememberedChunks = size_t{1} << 20;
    // Where frames are small the walk reads the file in windows of this many
    // bytes and writes the sizes back per window instead of calling the file
    // for every frame (see ClipRepair.cpp); 0 always reads header by header.
    size_t windowBytes = size_t{1} << 20;
};

// Repairs the clip in `file` in place. Returns a ClipRepairResult.
// Always terminates; reads only inside the file and writes only inside it or
// at its end (the index may be longer than the trailer it replaces; when it
// is shorter, the rest of the trailer stays behind it). Memory use is bounded
// by the options (window, remembered positions) plus a 60 KiB buffer, not by
// the clip's length. Not thread-safe on one file; the repair owns the file
// until it returns.
int RepairClip(ClipFile& file, const ClipRepairOptions& options = {});

// The same on a std::FILE* open for reading and writing ("w+b" or "r+b").
// The stream is flushed before the result is returned; a flush that fails
// after a successful repair gives kClipIndexHeaderWrite, the last write.
int RepairClip(std::FILE* file, const ClipRepairOptions& options = {});

} // namespace vadrel
