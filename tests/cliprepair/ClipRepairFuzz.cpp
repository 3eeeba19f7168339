/*
 * Runs the clip repair on one input held in memory and returns the first broken promise as text,
 * or an empty string. CheckRepairOnInput repairs three copies of the input under different memory
 * and window limits; RunRepair gives each copy to a CheckedClipFile, which counts calls and bytes
 * and notes access out of range. The first run is the reference for the other two. Once all three
 * agree, its result code, its changed bytes and, after a success, its headers and index are
 * checked against the input.
 */
#include "cliprepair/ClipRepairFuzz.h"

#include "common/ByteOrder.h"
#include "device/ClipRepair.h"

#include <cstring>
#include <vector>

namespace vadrel::testclip {

namespace {

// These two repeat the values in ClipGenerator.h, which is not included here, so both places must
// change together.
constexpr int64_t kFirstChunkPos = 228;
constexpr int64_t kTrailerSize = 68;

// Memory file that records what the repair asked of it instead of trusting it.
class CheckedClipFile : public ClipFile {
public:
    explicit CheckedClipFile(std::vector<uint8_t>& bytes) : bytes_(bytes), memory_(bytes) {}

    int64_t Size() override {
        ++operations_;
        return static_cast<int64_t>(bytes_.size());
    }
    ClipIo ReadAt(int64_t offset, uint8_t* data, size_t n) override {
        ++operations_;
        bytesRead_ += n;
        // The negative test comes first because the cast would turn a negative offset into a huge
        // one. The read is still passed on after a failure is noted, so the run continues and the
        // caller looks at failure_ afterwards.
        if (offset < 0 || static_cast<uint64_t>(offset) + n > bytes_.size())
            Fail("read outside the file at " + std::to_string(offset) + " of " + std::to_string(n));
        return memory_.ReadAt(offset, data, n);
    }
    ClipIo WriteAt(int64_t offset, const uint8_t* data, size_t n) override {
        ++operations_;
        // Starting exactly at the end is allowed, since an index longer than the trailer has to
        // extend the file.
        if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size())
            Fail("write beyond the end at " + std::to_string(offset));
        return memory_.WriteAt(offset, data, n);
    }

    uint64_t operations_ = 0;
    uint64_t bytesRead_ = 0;
    std::string failure_;

private:
    // Keeps the first failure; later ones are often just its consequences.
    void Fail(const std::string& what) {
        if (failure_.empty())
            failure_ = what;
    }
    std::vector<uint8_t>& bytes_;
    MemoryClipFile memory_;
};

// A code missing from this list makes every input that yields it fail as "unnamed result", so a
// new code has to be added here too.
bool KnownCode(int r) {
    static const int kCodes[] = {
        kClipIntact,
        kClipRepairedSearchA,
        kClipRepairedSearchB,
        kClipStreamHeaderSeek,
        kClipStreamHeaderRead,
        kClipTrailerSeek,
        kClipTrailerLengthRead,
        kClipTrailerWord1Read,
        kClipTrailerWord2Read,
        kClipTrailerHeaderRead,
        kClipChunkIdRead,
        kClipChunkSizeRead,
        kClipChunkSizeSeek,
        kClipChunkSizeWrite,
        kClipSearchANoMarker,
        kClipSearchASeek,
        kClipSearchARead,
        kClipSearchBNoMarker,
        kClipSearchBSeek,
        kClipSearchBRead,
        kClipRiffSizeSeek,
        kClipRiffSizeWrite,
        kClipMainHeaderSeek,
        kClipMainHeaderWrite,
        kClipStreamHeaderWriteSeek,
        kClipStreamHeaderWrite,
        kClipMovieSizeSeek,
        kClipMovieSizeWrite,
        kClipIndexFirstSeek,
        kClipIndexSizeRead,
        kClipIndexBlockSeek,
        kClipIndexBlockWrite,
        kClipIndexNextSeek,
        kClipIndexRestSeek,
        kClipIndexRestWrite,
        kClipIndexHeaderSeek,
        kClipIndexHeaderWrite,
    };
    for (int c : kCodes)
        if (c == r)
            return true;
    return false;
}

bool InHeaderField(size_t p) {
    return (p >= 4 && p < 8) || (p >= 32 && p < 88) || (p >= 108 && p < 164) ||
           (p >= 220 && p < 224);
}

// The bytes a repair may change: header fields, the four bytes after any
// "00dc" of the movie data, and everything from the trailer on.
std::string CheckChangedBytes(const std::vector<uint8_t>& before,
                              const std::vector<uint8_t>& after) {
    // An input shorter than a trailer gives 0, so the loop below compares nothing and only the
    // length check applies.
    const size_t trailer = before.size() >= kTrailerSize ? before.size() - kTrailerSize : 0;
    if (after.size() < before.size())
        return "the file shrank";
    for (size_t p = 0; p < before.size() && p < trailer; ++p) {
        if (before[p] == after[p] || InHeaderField(p))
            continue;
        bool sizeField = false;
        // Byte p is one of the four bytes after a marker exactly when a marker starts 4 to 7 bytes
        // before it; k <= p keeps the subtraction from wrapping. The marker is looked up in the
        // input, not in the output.
        for (size_t k = 4; k <= 7 && k <= p && !sizeField; ++k) {
            const size_t marker = p - k;
            sizeField = marker >= kFirstChunkPos && std::memcmp(&before[marker], "00dc", 4) == 0;
        }
        if (!sizeField)
            return "changed byte at " + std::to_string(p) + " outside every field";
    }
    return {};
}

// Valid only after a success, as it assumes at least 68 input bytes. Example: one 40-byte frame
// occupies 228 to 276, so t is 280 and the input 348 bytes long. The index size must be 16, the
// RIFF size 296 and the movie list size 56.
std::string CheckRepairedStructure(const std::vector<uint8_t>& before,
                                   const std::vector<uint8_t>& after) {
    const size_t t = before.size() - kTrailerSize;
    if (std::memcmp(&after[t], "idx1", 4) != 0)
        return "no idx1 at the trailer";
    const uint32_t indexSize = Load32LE(&after[t + 4]);
    if (indexSize % 16 != 0 || indexSize == 0)
        return "index size " + std::to_string(indexSize);
    const size_t entries = indexSize / 16;
    // Up to three entries (8 + 48 bytes) fit in the 68-byte trailer and leave the length alone;
    // four need 72 and add 4 bytes. Passing this check also keeps the entry reads below inside the
    // file.
    if (after.size() != std::max(before.size(), t + 8 + indexSize))
        return "file length does not match the index";
    if (Load32LE(&after[4]) != t + indexSize)
        return "RIFF size";
    if (Load32LE(&after[220]) != t - 224)
        return "movie list size";
    // Compared with the trailer's count, not with the number of entries, because merged frames
    // leave fewer entries than frames recorded.
    if (Load32LE(&after[108 + 32]) != Load32LE(&before[t + 12 + 16]))
        return "stream length differs from the trailer's frame count";
    uint64_t expected = kFirstChunkPos;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = &after[t + 8 + 16 * i];
        const uint32_t offset = Load32LE(e + 8);
        const uint32_t size = Load32LE(e + 12);
        if (std::memcmp(e, "00dc", 4) != 0 || Load32LE(e + 4) != 0)
            return "index entry " + std::to_string(i) + " malformed";
        if (offset != expected)
            return "index entry " + std::to_string(i) + " does not follow the one before";
        // The 64-bit sum cannot wrap for a large size, and the check must precede the reads at
        // `offset` below.
        if (offset + 8ull + size > t)
            return "index entry " + std::to_string(i) + " runs into the index";
        if (std::memcmp(&after[offset], "00dc", 4) != 0 || Load32LE(&after[offset + 4]) != size)
            return "index entry " + std::to_string(i) + " disagrees with its chunk";
        expected = offset + 8ull + size;
    }
    if (expected != t - 4)
        return "the last chunk does not end 4 bytes before the index";
    return {};
}

struct Run {
    int result;
    std::vector<uint8_t> bytes;
    std::string failure;
};

Run RunRepair(const std::vector<uint8_t>& input, size_t rememberedChunks, size_t windowBytes) {
    Run run{0, input, {}};
    // The file works on run.bytes itself, so after the repair that vector holds the output while
    // `input` stays as it was.
    CheckedClipFile file(run.bytes);
    ClipRepairOptions options;
    options.maxRememberedChunks = rememberedChunks;
    options.windowBytes = windowBytes;
    run.result = RepairClip(file, options);
    run.failure = file.failure_;
    // Each walk step costs a handful of calls and moves back at least 8
    // bytes; marker searches read about twice what they cover plus a first
    // block. Anything beyond that is a walk that does not move.
    const uint64_t steps = input.size() / 8 + 1;
    // For 800 input bytes, steps is 101 and the limit 8 * 101 + 32 = 840 calls. An access failure
    // noted earlier takes precedence over both limits.
    if (run.failure.empty() && file.operations_ > 8 * steps + 32)
        run.failure = "too many file operations: " + std::to_string(file.operations_);
    if (run.failure.empty() && file.bytesRead_ > 4 * input.size() + 2100 * steps + 65536)
        run.failure = "too many bytes read: " + std::to_string(file.bytesRead_);
    return run;
}

} // namespace

std::string CheckRepairOnInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    Run remembered = RunRepair(input, size_t{1} << 20, size_t{1} << 20);
    if (!remembered.failure.empty())
        return remembered.failure;
    // Header by header, sizes read back for the index.
    Run reread = RunRepair(input, 0, 0);
    if (!reread.failure.empty())
        return "header by header: " + reread.failure;
    // Failed repairs are compared as well, so whatever a run wrote before it gave up must also be
    // the same in all three.
    if (reread.result != remembered.result || reread.bytes != remembered.bytes)
        return "header by header gives another outcome than one window";
    // Windows a few frames long; positions forgotten half-way.
    Run mixed = RunRepair(input, 5, 300);
    if (!mixed.failure.empty())
        return "short windows: " + mixed.failure;
    if (mixed.result != remembered.result || mixed.bytes != remembered.bytes)
        return "short windows give another outcome than one window";
    if (!KnownCode(remembered.result))
        return "unnamed result " + std::to_string(remembered.result);
    if (std::string s = CheckChangedBytes(input, remembered.bytes); !s.empty())
        return s;
    if (ClipRepairSucceeded(remembered.result))
        return CheckRepairedStructure(input, remembered.bytes);
    return {};
}

} // namespace vadrel::testclip
