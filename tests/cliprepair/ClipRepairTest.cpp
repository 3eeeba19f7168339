// The clip repair on clips made here: intact chains, chains broken so that
// each marker search must run, damaged trailers, failing file access, and
// real MJPEG clips that ffprobe must decode completely afterwards.
#include "device/ClipRepair.h"
#include "cliprepair/ClipGenerator.h"
#include "cliprepair/ClipRepairFuzz.h"
#include "common/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace vadrel::testclip {
namespace {

// Frame sizes of the structural tests: odd ones get a pad byte, and the whole
// clip stays in the first few KiB, where a search must still reach the chunk
// at 228.
const std::vector<size_t> kSizes = {301, 250, 417, 96, 1018, 333, 64, 1022, 500, 129, 260, 388};

// With the odd sizes padded, the twelve chunks start at 228, 538, 796, 1222, 1326, 2352, 2694,
// 2766, 3796, 4304, 4442 and 4710. The last one ends at 5106 and the trailer starts at 5110.
GeneratedClip SmallClip() {
    return MakeClip(ClipFormat{}, FillerFrames(kSizes));
}

// Does no bounds check; the four bytes from `at` must lie inside `b`.
void Put32At(Bytes& b, int64_t at, uint32_t v) {
    Store32LE(b.data() + at, v);
}

// The size field of chunk k + 1 carries chunk k's size.
void BreakSizeOf(GeneratedClip& clip, size_t k, uint32_t value) {
    // k must not be the last chunk, whose size is held by the trailer instead; tests damage that
    // one with Put32At at trailerPos. The chunk before is looked for at pos - 8 - size, so this
    // value decides where the next backward step lands.
    Put32At(clip.bytes, clip.chunks[k + 1].pos + 4, value);
}

// Changes the second byte only, so "00dc" becomes "0Xdc" and no longer matches.
void BreakMarkerOf(GeneratedClip& clip, size_t k) {
    clip.bytes[static_cast<size_t>(clip.chunks[k].pos) + 1] = 'X';
}

// The chunks a repair keeps when chunk k lost its marker: it becomes part of
// the chunk before it.
std::vector<Chunk> MergedAt(const std::vector<Chunk>& chunks, size_t k) {
    // Needs k >= 1, as the first chunk has none before it to grow. The lost chunk's 8 header bytes
    // become frame data too: for k = 6 in SmallClip, chunk 5 grows from 334 to 334 + 8 + 64 = 406
    // bytes and keeps its position. The size must be added before the erase, while kept[k] is
    // still the lost chunk.
    std::vector<Chunk> kept = chunks;
    kept[k - 1].size += 8 + kept[k].size;
    kept.erase(kept.begin() + static_cast<long>(k));
    return kept;
}

// Repairs `bytes` in place and returns the result code, so a caller that needs the damaged input
// afterwards must copy it first. The defaults remember about a million chunks and use one window
// larger than any clip built in this file.
int Repair(Bytes& bytes, size_t rememberedChunks = size_t{1} << 20,
           size_t windowBytes = size_t{1} << 20, std::vector<std::string>* log = nullptr) {
    MemoryClipFile file(bytes);
    ClipRepairOptions options;
    options.maxRememberedChunks = rememberedChunks;
    options.windowBytes = windowBytes;
    if (log)
        options.debugLog = [log](const std::string& line) { log->push_back(line); };
    return RepairClip(file, options);
}

// ---------------------------------------------------------------------------
// Intact chains: result 0, and headers, sizes and index exactly as they must be.

struct IntactCase {
    const char* name;
    std::vector<size_t> sizes;
    size_t frames;
    // How many chunk positions the repair may remember; with 0 the index is built from sizes read
    // back from the file.
    size_t remembered;
};

class IntactClip : public ::testing::TestWithParam<IntactCase> {};

// Windows: header by header, windows a few frames long, one window for all.
const size_t kWindows[] = {0, 300, 1 << 20};

// The finished clip is computed once from the untouched input, and each window size then starts
// from a fresh copy because the repair writes in place. The window may change how the file is
// accessed, but neither the result nor a single byte.
TEST_P(IntactClip, RepairsToTheFinishedClip) {
    const IntactCase& c = GetParam();
    ClipFormat format;
    GeneratedClip clip = MakeClip(format, FillerFrames(c.sizes), c.frames);
    const Bytes expected = RepairedForm(clip, format);
    for (size_t window : kWindows) {
        Bytes bytes = clip.bytes;
        EXPECT_EQ(Repair(bytes, c.remembered, window), kClipIntact) << "window " << window;
        EXPECT_TRUE(bytes == expected) << "window " << window;
    }
}

// One frame needs an index of 8 + 16 = 24 bytes, shorter than the 68-byte trailer, so the file
// keeps its length and the rest of the trailer stays. An empty frame leaves a chunk of 8 header
// bytes alone. 9000 frames fill two blocks of 3840 entries and leave 1320 for the final write, and
// a limit of 4000 remembered chunks is too small for all of them.
INSTANTIATE_TEST_SUITE_P(
    Chains, IntactClip,
    ::testing::Values(IntactCase{"OneFrame_IndexShorterThanTrailer", {40}, 1, 1u << 20},
                      IntactCase{"TwelveFrames", kSizes, 12, 1u << 20},
                      IntactCase{"TwelveFramesSizesReadBack", kSizes, 12, 0},
                      IntactCase{"EmptyFrames", {0}, 5, 1u << 20},
                      // more than one 3840-entry index block
                      IntactCase{"ManyFrames", {2, 6, 10}, 9000, 1u << 20},
                      IntactCase{"ManyFramesSizesReadBack", {2, 6, 10}, 9000, 0},
                      IntactCase{"ManyFramesForgottenHalfWay", {2, 6, 10}, 9000, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Broken chains: the searches must find the chunk each step expects, so a
// broken size costs nothing and a broken marker merges one frame into the one
// before it; the index then counts the entries it holds.

struct BrokenCase {
    const char* name;
    std::function<void(GeneratedClip&)> damage;
    int result;
    // Index of the chunk that loses its marker. 0 is free to mean none because the first chunk has
    // no chunk before it to merge into.
    size_t mergedAt; // 0: no frame lost
};

class BrokenChain : public ::testing::TestWithParam<BrokenCase> {};

// Each case runs with positions remembered and with none, and under each window size, so six
// repairs must agree on the result and on every byte.
TEST_P(BrokenChain, RepairsWhatTheSearchesRecover) {
    const BrokenCase& c = GetParam();
    ClipFormat format;
    GeneratedClip clip = SmallClip();
    c.damage(clip);
    const std::vector<Chunk> kept = c.mergedAt ? MergedAt(clip.chunks, c.mergedAt) : clip.chunks;
    // Built from the damaged bytes, so damage the repair leaves alone, such as the X in a broken
    // marker, is expected to remain. totalFrames also stays at the trailer's count: with one frame
    // merged the headers still say 12 while the index has 11 entries.
    const Bytes expected =
        RepairedForm(clip.bytes, format, clip.trailerPos, clip.totalFrames, kept);

    for (size_t remembered : {size_t{1} << 20, size_t{0}}) {
        for (size_t window : kWindows) {
            Bytes bytes = clip.bytes;
            EXPECT_EQ(Repair(bytes, remembered, window), c.result)
                << "remembered " << remembered << ", window " << window;
            EXPECT_TRUE(bytes == expected) << "remembered " << remembered << ", window " << window;
            // Already covered by the comparison above, but it reports a wrong entry count as a
            // number: 16 * 11 = 176 after a merge, 192 when nothing is lost.
            EXPECT_EQ(Load32LE(&bytes[static_cast<size_t>(clip.trailerPos) + 4]), 16 * kept.size());
        }
    }
}

// Result 1 stands for search A, used when the step lands before the file, and 2 for search B, used
// when it lands inside the file but not on a marker. SizeTooShort: chunk 9 at 4304 names 100
// instead of 500, so the step goes to 4304 - 8 - 100 = 4196, inside frame 8, and the search has to
// find 3796. SizeTooLong: from 2766 the step goes to 758, far past the wanted chunk at 2694.
INSTANTIATE_TEST_SUITE_P(
    Chains, BrokenChain,
    ::testing::Values(
        // one size too short: the step lands inside a frame (search B)
        BrokenCase{"SizeTooShort", [](GeneratedClip& c) { BreakSizeOf(c, 8, 100); }, 2, 0},
        BrokenCase{"SizeTooLong", [](GeneratedClip& c) { BreakSizeOf(c, 6, 2000); }, 2, 0},
        // a size reaching before the start of the file (search A)
        BrokenCase{"SizeBeforeFile", [](GeneratedClip& c) { BreakSizeOf(c, 5, 0xFFFFFF00u); }, 1,
                   0},
        // the last kind of search is reported
        BrokenCase{"SearchAThenB",
                   [](GeneratedClip& c) {
                       // The walk runs from the trailer towards the front, so the field in chunk
                       // 10 is met first and starts search A. The one in chunk 3 comes later: 1222
                       // - 8 - 7 = 1207 lies inside frame 2 and starts search B, which is the
                       // result reported.
                       BreakSizeOf(c, 9, 0xFFFFFF00u);
                       BreakSizeOf(c, 2, 7);
                   },
                   2, 0},
        BrokenCase{"SearchBThenA",
                   [](GeneratedClip& c) {
                       // The same two places with the values swapped: 4442 - 8 - 7 = 4427 lies
                       // inside frame 9 and starts search B, then the step from chunk 3 leaves the
                       // file and search A is reported.
                       BreakSizeOf(c, 9, 7);
                       BreakSizeOf(c, 2, 0xFFFFFF00u);
                   },
                   1, 0},
        // the search must reach the first chunk at 228
        BrokenCase{"FirstChunkSize", [](GeneratedClip& c) { BreakSizeOf(c, 0, 12); }, 2, 0},
        // the 1018- and 1022-byte frames put the marker across the edge of
        // a 1024-byte block counted from the chunk after
        BrokenCase{"MarkerAcrossBlockEdge1018", [](GeneratedClip& c) { BreakSizeOf(c, 4, 4); }, 2,
                   0},
        BrokenCase{"MarkerAcrossBlockEdge1022", [](GeneratedClip& c) { BreakSizeOf(c, 7, 4); }, 2,
                   0},
        // the trailer's length of the last area: 0 wraps below the file's
        // start (A), 4 points inside the last frame (B); nothing is lost
        BrokenCase{"TrailerLengthZero", [](GeneratedClip& c) { Put32At(c.bytes, c.trailerPos, 0); },
                   1, 0},
        BrokenCase{"TrailerLengthFour", [](GeneratedClip& c) { Put32At(c.bytes, c.trailerPos, 4); },
                   2, 0},
        BrokenCase{"TrailerLengthHuge",
                   [](GeneratedClip& c) { Put32At(c.bytes, c.trailerPos, 0x7FFFFFF0u); }, 1, 0},
        // a broken marker: that frame merges into the one before
        BrokenCase{"Marker", [](GeneratedClip& c) { BreakMarkerOf(c, 6); }, 2, 6},
        BrokenCase{"LastMarker", [](GeneratedClip& c) { BreakMarkerOf(c, 11); }, 2, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// The log must hold exactly these two lines for one search. Both numbers are upper-case hex
// without a prefix: chunk 8 lies at 3796, printed as ED4, and its size of 500 is printed as 1F4.
TEST(ClipRepairLog, SearchReportsMarkerAndNewLength) {
    GeneratedClip clip = SmallClip();
    BreakSizeOf(clip, 8, 100);
    std::vector<std::string> log;
    ASSERT_EQ(Repair(clip.bytes, size_t{1} << 20, size_t{1} << 20, &log), kClipRepairedSearchB);
    char marker[64], length[64];
    std::snprintf(marker, sizeof marker, "new marker found at: %llX",
                  static_cast<unsigned long long>(clip.chunks[8].pos));
    std::snprintf(length, sizeof length, "new framelength after repairation: %X",
                  static_cast<unsigned>(clip.chunks[8].size));
    EXPECT_EQ(log, (std::vector<std::string>{marker, length}));
}

// The download's own stream: opened "w+b", written, repaired while still
// open (the stream last wrote, so every access must position it first).
TEST(ClipRepairStdio, RepairsTheStreamTheDownloadWrote) {
    // Forty frames take the twelve sizes in turn, so chunk 20 has the size of chunk 8, 500 bytes,
    // and the wrong value 100 again points inside the frame.
    ClipFormat format;
    GeneratedClip clip = MakeClip(format, FillerFrames(kSizes), 40);
    BreakSizeOf(clip, 20, 100);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    for (size_t at = 0; at < clip.bytes.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, clip.bytes.size() - at);
        ASSERT_EQ(std::fwrite(&clip.bytes[at], 1, n, f), n);
    }
    // No seek or flush comes between the last fwrite and this call. C requires a positioning call
    // before an update stream turns from writing to reading, so the repair has to make it. The
    // stream stays open, and the test goes on using it.
    EXPECT_EQ(RepairClip(f), kClipRepairedSearchB);
    // The index of 40 entries takes 8 + 640 = 648 bytes where the trailer had 68, so the file
    // grows by 580. The spare 1000 bytes leave room for that, and the resize then cuts the buffer
    // to the length actually read.
    Bytes after(clip.bytes.size() + 1000);
    std::rewind(f);
    after.resize(std::fread(after.data(), 1, after.size(), f));
    std::fclose(f);
    EXPECT_TRUE(after == RepairedForm(clip, format));
}

// ---------------------------------------------------------------------------
// Main header: frame time from the stream's scale and rate, geometry from its
// frame rectangle (signed 16-bit), frame count from the trailer's copy.

struct HeaderCase {
    uint32_t scale, rate, copyMicro;
    uint16_t width, height;
    // Expected values in the main header: the frame time in microseconds, then the geometry
    // widened to 32 bits.
    uint32_t micro, avihWidth, avihHeight;
};

class MainHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MainHeader, ComesFromTheStreamHeader) {
    const HeaderCase& c = GetParam();
    ClipFormat format;
    format.scale = c.scale;
    format.rate = c.rate;
    format.copyMicroSecPerFrame = c.copyMicro;
    format.width = c.width;
    format.height = c.height;
    GeneratedClip clip = MakeClip(format, FillerFrames({100, 200}), 4);
    // The four frames are intact, so whatever differs in the headers comes from the case's fields
    // and not from a search.
    ASSERT_EQ(Repair(clip.bytes), kClipIntact);
    // The main header starts at 32, with the frame time first, the frame count 16 bytes in, the
    // width 32 and the height 36 bytes in. The stream header at 108 must carry the same frame
    // count in its length field.
    EXPECT_EQ(Load32LE(&clip.bytes[32]), c.micro);
    EXPECT_EQ(Load32LE(&clip.bytes[32 + 16]), 4u);
    EXPECT_EQ(Load32LE(&clip.bytes[32 + 32]), c.avihWidth);
    EXPECT_EQ(Load32LE(&clip.bytes[32 + 36]), c.avihHeight);
    EXPECT_EQ(Load32LE(&clip.bytes[108 + 32]), 4u);
}

// The frame time is scale * 1000000 / rate, rounded down: 1001 and 30000 give 33366.67 and so
// 33366. 5000 and 1 give 5000000000, more than 32 bits hold. In the last case 0xFFFF is -1 and
// 0x8000 is -32768 as signed 16-bit values, and both keep their sign when widened.
INSTANTIATE_TEST_SUITE_P(
    Fields, MainHeader,
    ::testing::Values(HeaderCase{1, 10, 0, 160, 120, 100000, 160, 120},
                      HeaderCase{1001, 30000, 0, 640, 480, 33366, 640, 480},
                      // no rate: the copy's frame time stays
                      HeaderCase{1, 0, 40000, 320, 240, 40000, 320, 240},
                      // a frame time beyond 32 bits is held at the largest value
                      HeaderCase{5000, 1, 0, 320, 240, 0xFFFFFFFFu, 320, 240},
                      HeaderCase{1, 25, 0, 0xFFFF, 0x8000, 40000, 0xFFFFFFFFu, 0xFFFF8000u}));

// ---------------------------------------------------------------------------
// Clips the repair cannot fix: failure codes, and nothing read or written
// outside the file.

struct DamagedCase {
    const char* name;
    // Gets the bytes to damage and, separately, the intact clip, whose chunk and trailer positions
    // still refer to the original layout after the bytes are cut.
    std::function<void(Bytes&, const GeneratedClip&)> damage;
    int result;
};

class DamagedClip : public ::testing::TestWithParam<DamagedCase> {};

// Markers beyond the end are skipped, because TrailerCutOff shortens the bytes before it calls
// this.
void BreakAllMarkers(Bytes& b, const GeneratedClip& c) {
    for (const Chunk& chunk : c.chunks)
        if (static_cast<size_t>(chunk.pos) < b.size())
            b[static_cast<size_t>(chunk.pos)] = 'X';
}

TEST_P(DamagedClip, FailsWithItsCode) {
    const DamagedCase& c = GetParam();
    GeneratedClip clip = SmallClip();
    Bytes bytes = clip.bytes;
    c.damage(bytes, clip);
    // The repair may write before it fails, so the damaged input is kept aside for the second
    // check, which repeats the repair under three sets of limits.
    const Bytes input = bytes;
    EXPECT_EQ(Repair(bytes), c.result);
    EXPECT_EQ(CheckRepairOnInput(input.data(), input.size()), "");
}

// 150 bytes end inside the stream header, which runs from 108 to 164. 303 is one byte less than
// 228 + 8 + 68, the room for a single chunk header before the trailer. The two NoMarker cases
// differ in the trailer's length alone: 0 leads before the file and so to search A, 40 leads
// inside it and so to search B.
INSTANTIATE_TEST_SUITE_P(
    Codes, DamagedClip,
    ::testing::Values(DamagedCase{"ShorterThanStreamHeader",
                                  [](Bytes& b, const GeneratedClip&) { b.resize(150); },
                                  kClipStreamHeaderRead},
                      DamagedCase{"NoRoomForATrailer",
                                  [](Bytes& b, const GeneratedClip&) { b.resize(303); },
                                  kClipTrailerSeek},
                      DamagedCase{"NoMarkerTrailerBeforeFile",
                                  [](Bytes& b, const GeneratedClip& c) {
                                      BreakAllMarkers(b, c);
                                      Put32At(b, c.trailerPos, 0);
                                  },
                                  kClipSearchANoMarker},
                      DamagedCase{"NoMarkerTrailerInsideFile",
                                  [](Bytes& b, const GeneratedClip& c) {
                                      BreakAllMarkers(b, c);
                                      Put32At(b, c.trailerPos, 40);
                                  },
                                  kClipSearchBNoMarker},
                      // the trailer is gone: the end of the file is frame data, whose
                      // bytes read as a length reaching before the file
                      DamagedCase{"TrailerCutOff",
                                  [](Bytes& b, const GeneratedClip& c) {
                                      // Leaves 1230 bytes, so the last 68 begin at 1162, in the
                                      // middle of frame 2, and are read as if they were the
                                      // trailer.
                                      b.resize(static_cast<size_t>(c.chunks[3].pos) + 8);
                                      BreakAllMarkers(b, c);
                                  },
                                  kClipSearchANoMarker},
                      // nothing but the first chunk's marker can end the walk
                      DamagedCase{"FirstMarker",
                                  [](Bytes& b, const GeneratedClip& c) {
                                      b[static_cast<size_t>(c.chunks[0].pos)] = 'X';
                                  },
                                  kClipSearchBNoMarker}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failing file access: each step's code.

class FaultyClipFile : public ClipFile {
public:
    using Match = std::function<bool(bool write, int64_t offset, size_t n)>;
    // Returns `failure` for the first `times` accesses that `match` accepts and passes everything
    // else on to the memory file. A failing access moves no data in either direction.
    FaultyClipFile(Bytes& bytes, Match match, ClipIo failure, int times)
        : memory_(bytes), match_(std::move(match)), failure_(failure), times_(times) {}

    int64_t Size() override { return memory_.Size(); }
    ClipIo ReadAt(int64_t offset, uint8_t* data, size_t n) override {
        return Fails(false, offset, n) ? failure_ : memory_.ReadAt(offset, data, n);
    }
    ClipIo WriteAt(int64_t offset, const uint8_t* data, size_t n) override {
        return Fails(true, offset, n) ? failure_ : memory_.WriteAt(offset, data, n);
    }

private:
    bool Fails(bool write, int64_t offset, size_t n) {
        // Once the failures are used up, later accesses to the same place succeed. Cases rely on
        // this to tell a step that tries again from one that gives up. An access that does not
        // match uses nothing up.
        if (times_ == 0 || !match_(write, offset, n))
            return false;
        --times_;
        return true;
    }
    MemoryClipFile memory_;
    Match match_;
    ClipIo failure_;
    int times_;
};

// kSearchA and kSearchB both break the size of chunk 5, so that the step from chunk 6 at 2694
// starts the search named. kManyFrames exists for the index writes: only more than 3840 entries
// make the repair write a full block before the rest.
enum class Fixture { kIntact, kSearchA, kSearchB, kManyFrames };

struct FaultCase {
    const char* name;
    Fixture fixture;
    bool write;
    // offset of the failing access, from the clip; -1 matches any block read
    std::function<int64_t(const GeneratedClip&)> offset;
    size_t length; // 0: any
    ClipIo failure;
    // How many matching accesses fail before the file works again.
    int times;
    size_t remembered;
    int result;
    // With a larger window, accesses are bundled into blocks and no longer start at the offsets a
    // case names; the Window cases therefore match by length instead.
    size_t window = 0; // header by header, so each access is where the step says
};

constexpr ClipIo kSeek = ClipIo::kSeekFailed;
constexpr ClipIo kXfer = ClipIo::kTransferFailed;
constexpr size_t kRemember = size_t{1} << 20;

class FailingAccess : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailingAccess, ReturnsTheStepsCode) {
    const FaultCase& c = GetParam();
    GeneratedClip clip = c.fixture == Fixture::kManyFrames
                             ? MakeClip(ClipFormat{}, FillerFrames({2, 6, 10}), 4000)
                             : SmallClip();
    if (c.fixture == Fixture::kSearchA)
        BreakSizeOf(clip, 5, 0xFFFFFF00u);
    if (c.fixture == Fixture::kSearchB)
        BreakSizeOf(clip, 5, 100);
    // Worked out here because chunk and trailer positions are known only once the clip exists. The
    // damage above changes a value and moves nothing.
    const int64_t offset = c.offset(clip);
    const size_t length = c.length;
    const bool write = c.write;
    FaultyClipFile file(
        clip.bytes,
        [=](bool w, int64_t o, size_t n) {
            if (w != write || (length != 0 && n != length))
                return false;
            // A negative offset matches any access of at least 64 bytes. That is longer than a
            // 56-byte main or stream header or an 8-byte chunk header, so those pass and the
            // failure hits a search block or a window.
            return offset < 0 ? n >= 64 : o == offset;
        },
        c.failure, c.times);
    ClipRepairOptions options;
    options.maxRememberedChunks = c.remembered;
    options.windowBytes = c.window;
    EXPECT_EQ(RepairClip(file, options), c.result);
}

const int64_t kBlock = -1;
// Fixed, Trailer and ChunkAt build the offset functions of the table below. They capture their
// arguments by value, since the functions are kept in the test parameters and run long after these
// calls have returned.
auto Fixed(int64_t at) {
    return [at](const GeneratedClip&) { return at; };
}
auto Trailer(int64_t plus) {
    return [plus](const GeneratedClip& c) { return c.trailerPos + plus; };
}
// SIZE_MAX, named kLast below, picks the last chunk, whose index depends on the clip and is
// unknown while the table is built.
auto ChunkAt(size_t k, int64_t plus) {
    return [k, plus](const GeneratedClip& c) {
        return c.chunks[k == SIZE_MAX ? c.chunks.size() - 1 : k].pos + plus;
    };
}
constexpr size_t kLast = SIZE_MAX;

// WindowReadId and WindowReadSize differ only in the number of failures: two give 116, one gives
// 166, so the second attempt decides the code. Trailer(8) is the full-block write with 4000 frames
// (121, 122) but the final write with 12 (124, 125). The 192-byte index of the intact clip would
// match kBlock too, yet the window's write-back comes first and uses up the single failure, which
// gives 117 or 118.
INSTANTIATE_TEST_SUITE_P(
    Codes, FailingAccess,
    ::testing::Values(
        FaultCase{"StreamHeaderSeek", Fixture::kIntact, false, Fixed(108), 0, kSeek, 1, kRemember,
                  132},
        FaultCase{"StreamHeaderRead", Fixture::kIntact, false, Fixed(108), 0, kXfer, 1, kRemember,
                  133},
        FaultCase{"TrailerSeek", Fixture::kIntact, false, Trailer(0), 0, kSeek, 1, kRemember, 102},
        FaultCase{"TrailerLengthRead", Fixture::kIntact, false, Trailer(0), 0, kXfer, 1, kRemember,
                  103},
        FaultCase{"TrailerWord1Read", Fixture::kIntact, false, Trailer(4), 0, kXfer, 1, kRemember,
                  105},
        FaultCase{"TrailerWord2Read", Fixture::kIntact, false, Trailer(8), 0, kXfer, 1, kRemember,
                  106},
        FaultCase{"TrailerCopyRead", Fixture::kIntact, false, Trailer(12), 0, kXfer, 1, kRemember,
                  107},
        FaultCase{"ChunkIdRead", Fixture::kIntact, false, ChunkAt(kLast, 0), 0, kXfer, 2, kRemember,
                  116},
        FaultCase{"ChunkSizeRead", Fixture::kIntact, false, ChunkAt(kLast, 0), 8, kXfer, 1,
                  kRemember, 166},
        // the chunk's place cannot be reached: searched for as if before the file
        FaultCase{"ChunkSeekSearches", Fixture::kIntact, false, ChunkAt(4, 0), 0, kSeek, 1,
                  kRemember, 1},
        FaultCase{"ChunkSizeSeek", Fixture::kIntact, true, ChunkAt(7, 4), 0, kSeek, 1, kRemember,
                  117},
        FaultCase{"ChunkSizeWrite", Fixture::kIntact, true, ChunkAt(7, 4), 0, kXfer, 1, kRemember,
                  118},
        FaultCase{"SearchASeek", Fixture::kSearchA, false, Fixed(kBlock), 0, kSeek, 1, kRemember,
                  15},
        FaultCase{"SearchARead", Fixture::kSearchA, false, Fixed(kBlock), 0, kXfer, 1, kRemember,
                  30},
        FaultCase{"SearchASizeRead", Fixture::kSearchA, false, ChunkAt(5, 4), 4, kXfer, 1,
                  kRemember, 166},
        FaultCase{"SearchBSeek", Fixture::kSearchB, false, Fixed(kBlock), 0, kSeek, 1, kRemember,
                  115},
        FaultCase{"SearchBRead", Fixture::kSearchB, false, Fixed(kBlock), 0, kXfer, 1, kRemember,
                  130},
        FaultCase{"SearchBSizeRead", Fixture::kSearchB, false, ChunkAt(5, 4), 4, kXfer, 1,
                  kRemember, 166},
        FaultCase{"RiffSizeSeek", Fixture::kIntact, true, Fixed(4), 0, kSeek, 1, kRemember, 108},
        FaultCase{"RiffSizeWrite", Fixture::kIntact, true, Fixed(4), 0, kXfer, 1, kRemember, 109},
        FaultCase{"MainHeaderSeek", Fixture::kIntact, true, Fixed(32), 0, kSeek, 1, kRemember, 112},
        FaultCase{"MainHeaderWrite", Fixture::kIntact, true, Fixed(32), 0, kXfer, 1, kRemember,
                  113},
        FaultCase{"StreamHeaderWriteSeek", Fixture::kIntact, true, Fixed(108), 0, kSeek, 1,
                  kRemember, 128},
        FaultCase{"StreamHeaderWrite", Fixture::kIntact, true, Fixed(108), 0, kXfer, 1, kRemember,
                  129},
        FaultCase{"MovieSizeSeek", Fixture::kIntact, true, Fixed(220), 0, kSeek, 1, kRemember, 110},
        FaultCase{"MovieSizeWrite", Fixture::kIntact, true, Fixed(220), 0, kXfer, 1, kRemember,
                  111},
        FaultCase{"IndexFirstSeek", Fixture::kIntact, false, Fixed(232), 4, kSeek, 1, 0, 119},
        FaultCase{"IndexFirstRead", Fixture::kIntact, false, Fixed(232), 4, kXfer, 1, 0, 120},
        FaultCase{"IndexNextSeek", Fixture::kIntact, false, ChunkAt(1, 4), 4, kSeek, 1, 0, 123},
        FaultCase{"IndexNextRead", Fixture::kIntact, false, ChunkAt(1, 4), 4, kXfer, 1, 0, 120},
        FaultCase{"IndexBlockSeek", Fixture::kManyFrames, true, Trailer(8), 0, kSeek, 1, kRemember,
                  121},
        FaultCase{"IndexBlockWrite", Fixture::kManyFrames, true, Trailer(8), 0, kXfer, 1, kRemember,
                  122},
        FaultCase{"IndexRestSeek", Fixture::kIntact, true, Trailer(8), 0, kSeek, 1, kRemember, 124},
        FaultCase{"IndexRestWrite", Fixture::kIntact, true, Trailer(8), 0, kXfer, 1, kRemember,
                  125},
        FaultCase{"IndexHeaderSeek", Fixture::kIntact, true, Trailer(0), 0, kSeek, 1, kRemember,
                  126},
        FaultCase{"IndexHeaderWrite", Fixture::kIntact, true, Trailer(0), 0, kXfer, 1, kRemember,
                  127},
        // through a window over the whole clip: one read, one write-back
        FaultCase{"WindowReadId", Fixture::kIntact, false, Fixed(kBlock), 0, kXfer, 2, kRemember,
                  116, 1 << 20},
        FaultCase{"WindowReadSize", Fixture::kIntact, false, Fixed(kBlock), 0, kXfer, 1, kRemember,
                  166, 1 << 20},
        FaultCase{"WindowReadSeek", Fixture::kIntact, false, Fixed(kBlock), 0, kSeek, 1, kRemember,
                  1, 1 << 20},
        FaultCase{"WindowWriteBackSeek", Fixture::kIntact, true, Fixed(kBlock), 0, kSeek, 1,
                  kRemember, 117, 1 << 20},
        FaultCase{"WindowWriteBack", Fixture::kIntact, true, Fixed(kBlock), 0, kXfer, 1, kRemember,
                  118, 1 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Real clips on disk through the std::FILE* entry, judged by ffprobe.

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal. On failure it returns null and path_ stays empty.
        char pattern[] = "/tmp/vadrel-cliprepair-XXXXXX";
        if (const char* dir = mkdtemp(pattern))
            path_ = dir;
    }
    ~TempDir() {
        if (!path_.empty()) {
            // The overload with an error code does not throw on a file system error, which would
            // end the program if it left a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Probe {
    // Stays -1 when ffprobe printed nothing, which no expected frame count equals.
    int frames = -1;
    std::string errors;
};

// Decodes the first video stream and counts its frames; with "-v error" anything on the error
// output is a decoding problem, so callers expect `errors` to be empty. The paths are put between
// single quotes for the shell and must not contain one. Each call overwrites the two scratch files
// of the call before.
Probe ProbeFrames(const std::string& path, const std::string& scratch) {
    const std::string out = scratch + "/probe.out", err = scratch + "/probe.err";
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                path + "' >'" + out + "' 2>'" + err + "'";
    Probe probe;
    if (std::system(command.c_str()) != 0)
        probe.errors = "ffprobe failed. ";
    Bytes text;
    if (ReadFile(out, text) && !text.empty())
        probe.frames = std::atoi(std::string(text.begin(), text.end()).c_str());
    if (ReadFile(err, text))
        probe.errors += std::string(text.begin(), text.end());
    return probe;
}

class RealClip : public ::testing::Test {
protected:
    // Runs once per suite, so ffmpeg is started once for RealClip and once for RealBrokenClip,
    // which inherits these functions and both pointers. The suites run one after the other, and
    // each deletes its objects before the next one sets the pointers again.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        frames_ = new std::vector<Bytes>(MakeJpegFrames(dir_->path(), 8, 176, 144));
    }
    static void TearDownTestSuite() {
        delete frames_;
        delete dir_;
    }
    // Repairs `clip` as a file through the std::FILE* entry; returns the result.
    static int RepairOnDisk(const Bytes& bytes, const std::string& path, Bytes* after = nullptr) {
        // -1 means the test could not write or open the file; it is not a repair result, so every
        // comparison with an expected code fails.
        if (!WriteFile(path, bytes))
            return -1;
        // "r+b" allows reading and writing without emptying the file.
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        if (!f)
            return -1;
        const int result = RepairClip(f);
        // Closing writes out what stdio still buffers, so it must come before the file is read
        // back here or probed by the caller.
        std::fclose(f);
        if (after)
            ReadFile(path, *after);
        return result;
    }
    static TempDir* dir_;
    static std::vector<Bytes>* frames_;
};
TempDir* RealClip::dir_ = nullptr;
std::vector<Bytes>* RealClip::frames_ = nullptr;

TEST_F(RealClip, DownloadedFormDoesNotPlayButRepairedFormDoes) {
    ASSERT_EQ(frames_->size(), 8u) << "ffmpeg could not make the test frames";
    ClipFormat format;
    format.width = 176;
    format.height = 144;
    // Thirty frames repeat the eight pictures in turn; the format's size has to match the 176 x
    // 144 they were made with.
    GeneratedClip clip = MakeClip(format, *frames_, 30);
    const std::string path = dir_->path() + "/intact.avi";

    ASSERT_TRUE(WriteFile(path, clip.bytes));
    // Probed before the repair on purpose: if ffprobe already counted 30 frames without an error,
    // the check after the repair would show nothing.
    Probe before = ProbeFrames(path, dir_->path());
    EXPECT_TRUE(before.frames != 30 || !before.errors.empty())
        << "the downloaded form already plays; the fixture proves nothing";

    Bytes after;
    ASSERT_EQ(RepairOnDisk(clip.bytes, path, &after), kClipIntact);
    EXPECT_TRUE(after == RepairedForm(clip, format))
        << "the FILE* entry differs from the finished clip";
    Probe probe = ProbeFrames(path, dir_->path());
    EXPECT_EQ(probe.frames, 30);
    EXPECT_EQ(probe.errors, "");
}

struct RealCase {
    const char* name;
    std::function<void(GeneratedClip&)> damage;
    int result;
    // Frames ffprobe must count afterwards, one fewer than the 24 made when a marker is lost.
    int frames;
};

class RealBrokenClip : public RealClip, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealBrokenClip, PlaysEveryFrameKept) {
    ASSERT_EQ(frames_->size(), 8u) << "ffmpeg could not make the test frames";
    const RealCase& c = GetParam();
    ClipFormat format;
    format.width = 176;
    format.height = 144;
    GeneratedClip clip = MakeClip(format, *frames_, 24);
    c.damage(clip);
    // The case name doubles as the file name, so it has to be unique and free of characters a path
    // cannot hold.
    const std::string path = dir_->path() + "/" + c.name + ".avi";
    ASSERT_EQ(RepairOnDisk(clip.bytes, path), c.result);
    Probe probe = ProbeFrames(path, dir_->path());
    EXPECT_EQ(probe.frames, c.frames);
    EXPECT_EQ(probe.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Chains, RealBrokenClip,
    ::testing::Values(
        RealCase{"SearchB", [](GeneratedClip& c) { BreakSizeOf(c, 15, 1000); }, 2, 24},
        RealCase{"SearchA", [](GeneratedClip& c) { BreakSizeOf(c, 10, 0xFFFFFF00u); }, 1, 24},
        RealCase{"BothSearches",
                 [](GeneratedClip& c) {
                     // Chunk 21 holds the first wrong size on the way back from the trailer and
                     // chunk 5 the second, so search B runs before search A and the result is 1.
                     BreakSizeOf(c, 20, 3);
                     BreakSizeOf(c, 4, 0xFFFFFF00u);
                 },
                 1, 24},
        RealCase{"FirstFrame", [](GeneratedClip& c) { BreakSizeOf(c, 0, 77); }, 2, 24},
        RealCase{"DamagedTrailerLength",
                 [](GeneratedClip& c) { Put32At(c.bytes, c.trailerPos, 0xDEADBEEFu); }, 1, 24},
        // one frame merges into the one before: one frame fewer
        RealCase{"BrokenMarker", [](GeneratedClip& c) { BreakMarkerOf(c, 12); }, 2, 23}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The fuzz target's checks over a few hundred deterministic mutations, so the
// regular (sanitized) suite exercises it.

class Mutator {
public:
    // The seed must not be 0: shifts and XOR turn 0 into 0, and the generator would never leave
    // it.
    explicit Mutator(uint64_t seed) : state_(seed) {}
    // A 64-bit xorshift step. It uses no library distribution, so a given seed yields the same
    // mutations on every platform with the same width of size_t.
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // A value from 0 to n - 1. n = 0 gives 0 instead of a division by zero, so callers that use
    // the result as an index check for empty input themselves.
    size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

    // One time in three an edge value for size arithmetic, one time in three an offset up to 15
    // bytes past the end of the file, otherwise any 32-bit value.
    uint32_t Interesting(size_t fileSize) {
        static const uint32_t kValues[] = {
            0,  1,          2,           3,           4,           7,          8,
            16, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFF00u};
        switch (Below(3)) {
        case 0:
            return kValues[Below(sizeof kValues / sizeof kValues[0])];
        case 1:
            return static_cast<uint32_t>(Below(fileSize + 16));
        default:
            return static_cast<uint32_t>(Next());
        }
    }

    // Applies one mutation. `clip` describes the seed as it was made, while `b` may already have
    // been cut, extended or shifted by an earlier mutation. Positions taken from `clip` are
    // therefore checked against the present length, and may no longer point at a chunk.
    void Mutate(Bytes& b, const GeneratedClip& clip) {
        const size_t chunk = Below(clip.chunks.size());
        switch (Below(10)) {
        case 0:
            if (!b.empty())
                b[Below(b.size())] ^= static_cast<uint8_t>(1u << Below(8));
            break;
        case 1:
            if (b.size() >= 4)
                Store32LE(&b[Below(b.size() - 3)], Interesting(b.size()));
            break;
        case 2: // a chunk's size field
            // Half the time the value is the chunk's own size plus or minus up to 4, which lands
            // close to a real boundary. For a 2-byte chunk it can wrap: 2 + 0 - 4 gives
            // 0xFFFFFFFE.
            if (clip.chunks[chunk].pos + 8 <= static_cast<int64_t>(b.size()))
                Store32LE(&b[static_cast<size_t>(clip.chunks[chunk].pos) + 4],
                          Below(2) ? Interesting(b.size())
                                   : clip.chunks[chunk].size + static_cast<uint32_t>(Below(9)) - 4);
            break;
        case 3: // a chunk's marker
            if (clip.chunks[chunk].pos + 4 <= static_cast<int64_t>(b.size()))
                b[static_cast<size_t>(clip.chunks[chunk].pos) + Below(4)] = 'Z';
            break;
        case 4: // the trailer's length of the last area
            // Counted from the present end and not from clip.trailerPos, because the repair looks
            // for the trailer there as well.
            if (b.size() >= 68)
                Store32LE(&b[b.size() - 68], Interesting(b.size()));
            break;
        case 5:
            // Any length from 0 to the present one, so the empty file is covered too.
            b.resize(Below(b.size() + 1));
            break;
        case 6:
            // Up to 299 random bytes after the trailer, so that the last 68 bytes are no longer
            // the real one.
            for (size_t n = Below(300); n > 0; --n)
                b.push_back(static_cast<uint8_t>(Next()));
            break;
        case 7: { // cut a span out of the middle
            // `at` may equal the length; n is then 0 and nothing is erased. Everything behind the
            // cut moves forward, so sizes and positions stop matching from there on.
            const size_t at = Below(b.size() + 1);
            const size_t n = Below(b.size() - at + 1);
            b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
            break;
        }
        case 8: // a stray marker
            // The offset is rounded down to an even number, because real chunks start at even
            // positions: 228 plus padded frames and 8-byte headers.
            if (b.size() >= 4)
                std::memcpy(&b[Below(b.size() - 3) & ~size_t{1}], "00dc", 4);
            break;
        default: // the stream's scale, rate and frame rectangle
            // Offset 128 holds the stream's scale and 132 its rate. The four bytes at 160 are the
            // right and bottom edges of the frame rectangle, from which the geometry comes.
            if (b.size() >= 164)
                Store32LE(&b[108 + 20 + 4 * Below(2)], Interesting(b.size()));
            if (b.size() >= 164 && Below(2))
                Store32LE(&b[160], static_cast<uint32_t>(Next()));
            break;
        }
    }

private:
    uint64_t state_;
};

TEST(ClipRepairFuzz, DeterministicMutationsKeepEveryPromise) {
    const std::vector<GeneratedClip> seeds = {
        SmallClip(),
        MakeClip(ClipFormat{}, FillerFrames({2, 6, 10, 40}), 200),
        MakeClip(ClipFormat{}, FillerFrames({1100, 20, 2500}), 9),
    };
    // The fixed seed makes every run draw the same sequence. Repeating mutation i needs all the
    // draws before it, as the three clips share one generator.
    Mutator mutator(0x5EEDC11Bu);
    int successes = 0;
    for (int i = 0; i < 600; ++i) {
        // The seeds take turns, so each one gets 200 of the 600 rounds, with one to three
        // mutations in each.
        const GeneratedClip& seed = seeds[static_cast<size_t>(i) % seeds.size()];
        Bytes bytes = seed.bytes;
        for (size_t n = 1 + mutator.Below(3); n > 0; --n)
            mutator.Mutate(bytes, seed);
        const std::string broken = CheckRepairOnInput(bytes.data(), bytes.size());
        ASSERT_EQ(broken, "") << "mutation " << i;
        // CheckRepairOnInput tells only whether a promise was broken, so the repair runs once more
        // to learn whether it succeeded.
        Bytes copy = bytes;
        successes += ClipRepairSucceeded(Repair(copy)) ? 1 : 0;
    }
    // The mutations must leave both outcomes common, or they test little.
    EXPECT_GT(successes, 100);
    // Together with the check above this asks for 101 to 549 successes out of 600, so a change to
    // Mutator or to the seeds can break the test without any fault in the repair.
    EXPECT_LT(successes, 550);
}

// Shows that the checks accept a healthy clip; if this fails, a failure among the mutations says
// little about the mutation.
TEST(ClipRepairFuzz, UnmutatedSeedsPass) {
    GeneratedClip clip = SmallClip();
    EXPECT_EQ(CheckRepairOnInput(clip.bytes.data(), clip.bytes.size()), "");
}

} // namespace
} // namespace vadrel::testclip
