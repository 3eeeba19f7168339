#include "device/ClipRepair.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vadrel {

namespace {

// Fixed layout of the clip as the recorder writes it.
constexpr int64_t kRiffSizePos = 4;
constexpr int64_t kMainHeaderPos = 32;
constexpr int64_t kStreamHeaderPos = 108;
constexpr size_t kHeaderDataSize = 56; // main and stream header data alike
constexpr int64_t kMovieSizePos = 220;
constexpr int64_t kMovieListBody = 224; // the movie list's size counts from its "movi"
constexpr int64_t kFirstChunkPos = 228;
constexpr int64_t kChunkHeaderSize = 8; // "00dc" + u32 size
constexpr int64_t kFirstChunkData = kFirstChunkPos + kChunkHeaderSize;
constexpr int64_t kTrailerSize = 68;
constexpr int64_t kIndexEntrySize = 16;
constexpr int64_t kIndexHeaderSize = 8; // "idx1" + u32 size

// Field offsets inside the stream header data.
constexpr size_t kStrhScale = 20;
constexpr size_t kStrhRate = 24;
constexpr size_t kStrhLength = 32;
constexpr size_t kStrhFrameRight = 52;
constexpr size_t kStrhFrameBottom = 54;

// Field offsets inside the main header data.
constexpr size_t kAvihMicroSecPerFrame = 0;
constexpr size_t kAvihTotalFrames = 16;
constexpr size_t kAvihWidth = 32;
constexpr size_t kAvihHeight = 36;

constexpr uint8_t kFrameChunkId[4] = {'0', '0', 'd', 'c'};
constexpr uint8_t kIndexId[4] = {'i', 'd', 'x', '1'};

// The scratch buffer: marker searches read backwards through it, and the index
// is written from it in blocks of this many entries.
constexpr size_t kIndexBlockEntries = 3840;
constexpr size_t kScratchSize = kIndexBlockEntries * kIndexEntrySize; // 61440
// A marker search starts with a small block, since the marker it looks for
// is usually within the frame before, and doubles it up to the whole buffer,
// so a search reads at most about twice the distance it covers.
constexpr size_t kFirstSearchBlock = 1024;
// The walk reads a whole window only where it will find at least this many
// chunk headers in it.
constexpr int64_t kWindowChunksWorthIt = 4;

// Offsets that go into 32-bit fields (index entries, RIFF and list sizes) must
// fit them; the recorder's FAT memory never holds a larger file anyway.
constexpr int64_t kMaxFileSize = UINT32_MAX;

bool IsFrameChunkId(const uint8_t* p) {
    return std::memcmp(p, kFrameChunkId, 4) == 0;
}

struct SearchCodes {
    ClipRepairResult found;
    ClipRepairResult noMarker;
    ClipRepairResult seek;
    ClipRepairResult read;
};
constexpr SearchCodes kSearchA{kClipRepairedSearchA, kClipSearchANoMarker, kClipSearchASeek,
                               kClipSearchARead};
constexpr SearchCodes kSearchB{kClipRepairedSearchB, kClipSearchBNoMarker, kClipSearchBSeek,
                               kClipSearchBRead};

int IoCode(ClipIo io, ClipRepairResult seekCode, ClipRepairResult transferCode) {
    return io == ClipIo::kSeekFailed ? seekCode : transferCode;
}

class Repair {
public:
    Repair(ClipFile& file, const ClipRepairOptions& options)
        : file_(file), options_(options), scratch_(kScratchSize) {}

    int Run();

private:
    void Log(const char* format, int64_t value) const;
    int ReadTrailer(int64_t size);
    int Walk();
    int FlushWindow();
    ClipIo WindowRead(int64_t pos, uint8_t* out, size_t n, int64_t span, int& code);
    void WindowWrite32(int64_t pos, uint32_t value);
    int FindMarker(int64_t top, const SearchCodes& codes, int64_t& marker);
    int WriteHeaders();
    int WriteIndex();
    int AddIndexEntry(uint32_t offset, uint32_t size);
    int Write32(int64_t offset, uint32_t value, ClipRepairResult seekCode,
                ClipRepairResult writeCode);

    ClipFile& file_;
    const ClipRepairOptions& options_;
    std::vector<uint8_t> scratch_;

    uint8_t streamHeader_[kHeaderDataSize] = {};
    uint8_t mainHeaderCopy_[kHeaderDataSize] = {};
    int64_t trailerPos_ = 0;      // T
    uint32_t lastAreaLength_ = 0; // V

    int result_ = kClipIntact;
    uint32_t count_ = 0;
    uint32_t lastChunkSize_ = 0;
    // Chunk positions from the last chunk back to the first, while they fit.
    std::vector<uint32_t> chunkPositions_;
    bool positionsComplete_ = true;

    size_t pendingEntries_ = 0;
    uint32_t writtenEntries_ = 0;

    // The walk's window onto [windowStart_, windowEnd_); sizes patched in it
    // and not yet written lie in [dirtyStart_, dirtyEnd_).
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    int64_t windowEnd_ = 0;
    int64_t dirtyStart_ = 0;
    int64_t dirtyEnd_ = 0;
};

void Repair::Log(const char* format, int64_t value) const {
    if (!options_.debugLog)
        return;
    char line[80];
    std::snprintf(line, sizeof line, format, static_cast<unsigned long long>(value));
    options_.debugLog(line);
}

int Repair::Write32(int64_t offset, uint32_t value, ClipRepairResult seekCode,
                    ClipRepairResult writeCode) {
    uint8_t bytes[4];
    Store32LE(bytes, value);
    ClipIo io = file_.WriteAt(offset, bytes, sizeof bytes);
    return io == ClipIo::kOk ? kClipIntact : IoCode(io, seekCode, writeCode);
}

int Repair::ReadTrailer(int64_t size) {
    // The trailer must leave room for the headers and at least one chunk
    // header in front of it; otherwise there is nothing it could describe.
    if (size < kFirstChunkData + kTrailerSize || size > kMaxFileSize)
        return kClipTrailerSeek;
    trailerPos_ = size - kTrailerSize;

    uint8_t word[4];
    ClipIo io = file_.ReadAt(trailerPos_, word, 4);
    if (io != ClipIo::kOk)
        return IoCode(io, kClipTrailerSeek, kClipTrailerLengthRead);
    lastAreaLength_ = Load32LE(word);
    // The two words after V are read for the codes' sake only.
    if ((io = file_.ReadAt(trailerPos_ + 4, word, 4)) != ClipIo::kOk)
        return IoCode(io, kClipTrailerSeek, kClipTrailerWord1Read);
    if ((io = file_.ReadAt(trailerPos_ + 8, word, 4)) != ClipIo::kOk)
        return IoCode(io, kClipTrailerSeek, kClipTrailerWord2Read);
    if ((io = file_.ReadAt(trailerPos_ + 12, mainHeaderCopy_, kHeaderDataSize)) != ClipIo::kOk)
        return IoCode(io, kClipTrailerSeek, kClipTrailerHeaderRead);
    return kClipIntact;
}

// Looks backwards for the "00dc" of the chunk that ends where the chunk at
// top - 8 begins. Candidates keep the parity of the chunk chain and leave
// room for a whole chunk header before top - 8; the nearest one wins, so a
// size that merely lies costs no frame. Nothing before the first chunk is
// looked at.
int Repair::FindMarker(int64_t top, const SearchCodes& codes, int64_t& marker) {
    int64_t candidate = top - 16;
    size_t block = kFirstSearchBlock;
    while (candidate >= kFirstChunkPos) {
        // The block ends with the candidate's four bytes, so a marker that
        // straddles two blocks is simply a candidate of the later one.
        const int64_t blockStart =
            std::max(kFirstChunkPos, candidate + 4 - static_cast<int64_t>(block));
        block = std::min(block * 2, scratch_.size());
        const size_t length = static_cast<size_t>(candidate + 4 - blockStart);
        ClipIo io = file_.ReadAt(blockStart, scratch_.data(), length);
        if (io != ClipIo::kOk)
            return IoCode(io, codes.seek, codes.read);
        for (; candidate >= blockStart; candidate -= 2) {
            if (IsFrameChunkId(&scratch_[static_cast<size_t>(candidate - blockStart)])) {
                marker = candidate;
                Log("new marker found at: %llX", marker);
                return codes.found;
            }
        }
    }
    return codes.noMarker;
}

// The walk's window. The walk visits chunk headers from the back of the file
// to the front and rewrites the size in each, one header every frame (a few
// KiB to some hundred KiB apart). Where frames are small, a read of the whole
// stretch costs less than a call per header, so the window then holds up to
// windowBytes of the file ending at the header wanted, size fields are
// patched in it, and the patched stretch goes back in one write when the
// walk leaves it. Where frames are large, the window shrinks to the header
// itself and each size is written on its own. Marker searches read the file
// directly: they only look below the chunk after the one being fixed, where
// nothing is pending.
int Repair::FlushWindow() {
    if (dirtyEnd_ <= dirtyStart_)
        return kClipIntact;
    ClipIo io =
        file_.WriteAt(dirtyStart_, &window_[static_cast<size_t>(dirtyStart_ - windowStart_)],
                      static_cast<size_t>(dirtyEnd_ - dirtyStart_));
    dirtyStart_ = dirtyEnd_ = 0;
    return io == ClipIo::kOk ? kClipIntact : IoCode(io, kClipChunkSizeSeek, kClipChunkSizeWrite);
}

// Reads n bytes at pos through the window; `span` is how far apart headers
// are expected to be here. A failed write-back of pending sizes is returned
// in `code`.
ClipIo Repair::WindowRead(int64_t pos, uint8_t* out, size_t n, int64_t span, int& code) {
    code = kClipIntact;
    const int64_t end = pos + static_cast<int64_t>(n);
    if (pos < windowStart_ || end > windowEnd_) {
        if ((code = FlushWindow()) != kClipIntact)
            return ClipIo::kOk;
        int64_t start = pos;
        const auto capacity = static_cast<int64_t>(window_.size());
        if (span <= capacity / kWindowChunksWorthIt)
            start = std::min(pos, std::max(kFirstChunkPos, end - capacity));
        windowStart_ = windowEnd_ = 0;
        ClipIo io = file_.ReadAt(start, window_.data(), static_cast<size_t>(end - start));
        if (io != ClipIo::kOk)
            return io;
        windowStart_ = start;
        windowEnd_ = end;
    }
    std::memcpy(out, &window_[static_cast<size_t>(pos - windowStart_)], n);
    return ClipIo::kOk;
}

// The size field at pos was just read through the window, so it is inside.
void Repair::WindowWrite32(int64_t pos, uint32_t value) {
    Store32LE(&window_[static_cast<size_t>(pos - windowStart_)], value);
    if (dirtyEnd_ <= dirtyStart_) {
        dirtyStart_ = pos;
        dirtyEnd_ = pos + 4;
    } else {
        dirtyStart_ = std::min(dirtyStart_, pos);
        dirtyEnd_ = std::max(dirtyEnd_, pos + 4);
    }
}

// Walks from the trailer back to the first chunk. At the top of each step P
// is where the chunk after the one being fixed has its data (for the first
// step, T + 4), so that chunk's header is at P - 8 and the chunk being fixed
// should start at P - 8 - (L + 8), L being the size the chunk after it
// carried.
int Repair::Walk() {
    // No window needs to reach further than the movie data does.
    window_.resize(static_cast<size_t>(std::max<int64_t>(
        kChunkHeaderSize, std::min<int64_t>(static_cast<int64_t>(options_.windowBytes),
                                            trailerPos_ - kFirstChunkPos))));
    int64_t top = trailerPos_ + 4;
    uint32_t length = lastAreaLength_ - 4; // wraps for V < 4: then the chain points nowhere
    bool first = true;

    while (top > kFirstChunkData) {
        const int64_t expected = top - static_cast<int64_t>(length) - 16;
        const int64_t span = static_cast<int64_t>(length) + kChunkHeaderSize;
        int64_t chunkPos = -1;
        uint32_t oldSize = 0;
        const SearchCodes* search = nullptr;
        int code = kClipIntact;

        if (expected < 0) {
            search = &kSearchA;
        } else if (expected < kFirstChunkPos) {
            search = &kSearchB; // no frame chunk lies in the headers
        } else {
            uint8_t header[kChunkHeaderSize];
            ClipIo io = WindowRead(expected, header, sizeof header, span, code);
            if (code != kClipIntact)
                return code;
            if (io == ClipIo::kSeekFailed) {
                search = &kSearchA;
            } else if (io == ClipIo::kTransferFailed) {
                if (WindowRead(expected, header, 4, span, code) != ClipIo::kOk)
                    return kClipChunkIdRead;
                Log("Framelength: %llX", length);
                Log("last fileposition: %llX", top);
                return kClipChunkSizeRead;
            } else if (!IsFrameChunkId(header)) {
                search = &kSearchB;
            } else {
                chunkPos = expected;
                oldSize = Load32LE(header + 4);
            }
        }

        if (search) {
            code = FindMarker(top, *search, chunkPos);
            if (code != search->found)
                return code;
            result_ = code;
            length = static_cast<uint32_t>(top - 16 - chunkPos);
            Log("new framelength after repairation: %llX", length);
            uint8_t word[4];
            ClipIo io = WindowRead(chunkPos + 4, word, 4, length + kChunkHeaderSize, code);
            if (code != kClipIntact)
                return code;
            if (io != ClipIo::kOk) {
                Log("Framelength: %llX", length);
                Log("last fileposition: %llX", chunkPos + 4);
                return IoCode(io, search->seek, kClipChunkSizeRead);
            }
            oldSize = Load32LE(word);
        }

        WindowWrite32(chunkPos + 4, length);
        if (first)
            lastChunkSize_ = length;
        first = false;
        ++count_;
        if (positionsComplete_) {
            if (chunkPositions_.size() < options_.maxRememberedChunks) {
                chunkPositions_.push_back(static_cast<uint32_t>(chunkPos));
            } else {
                positionsComplete_ = false;
                std::vector<uint32_t>().swap(chunkPositions_);
            }
        }
        length = oldSize;
        top = chunkPos + kChunkHeaderSize;
    }
    return FlushWindow();
}

int Repair::WriteHeaders() {
    const int64_t riffSize = trailerPos_ + kIndexEntrySize * static_cast<int64_t>(count_);
    if (riffSize > static_cast<int64_t>(UINT32_MAX))
        return kClipRiffSizeSeek;
    if (int code = Write32(kRiffSizePos, static_cast<uint32_t>(riffSize), kClipRiffSizeSeek,
                           kClipRiffSizeWrite))
        return code;

    // The trailer's copy has the final frame count; the frame geometry and
    // the frame time come from the stream header, which the recorder wrote
    // right.
    uint8_t mainHeader[kHeaderDataSize];
    std::memcpy(mainHeader, mainHeaderCopy_, sizeof mainHeader);
    const uint32_t scale = Load32LE(streamHeader_ + kStrhScale);
    const uint32_t rate = Load32LE(streamHeader_ + kStrhRate);
    if (rate != 0) {
        // Without a rate there is no frame time to compute; the copy's stays.
        const uint64_t micro = uint64_t{scale} * 1000000u / rate;
        Store32LE(mainHeader + kAvihMicroSecPerFrame,
                  static_cast<uint32_t>(std::min<uint64_t>(micro, UINT32_MAX)));
    }
    const auto right = static_cast<int16_t>(Load16LE(streamHeader_ + kStrhFrameRight));
    const auto bottom = static_cast<int16_t>(Load16LE(streamHeader_ + kStrhFrameBottom));
    Store32LE(mainHeader + kAvihWidth, static_cast<uint32_t>(static_cast<int32_t>(right)));
    Store32LE(mainHeader + kAvihHeight, static_cast<uint32_t>(static_cast<int32_t>(bottom)));
    ClipIo io = file_.WriteAt(kMainHeaderPos, mainHeader, sizeof mainHeader);
    if (io != ClipIo::kOk)
        return IoCode(io, kClipMainHeaderSeek, kClipMainHeaderWrite);

    const uint32_t totalFrames = Load32LE(mainHeaderCopy_ + kAvihTotalFrames);
    Store32LE(streamHeader_ + kStrhLength, totalFrames);
    io = file_.WriteAt(kStreamHeaderPos, streamHeader_, sizeof streamHeader_);
    if (io != ClipIo::kOk)
        return IoCode(io, kClipStreamHeaderWriteSeek, kClipStreamHeaderWrite);

    return Write32(kMovieSizePos, static_cast<uint32_t>(trailerPos_ - kMovieListBody),
                   kClipMovieSizeSeek, kClipMovieSizeWrite);
}

int Repair::AddIndexEntry(uint32_t offset, uint32_t size) {
    uint8_t* entry = &scratch_[pendingEntries_ * kIndexEntrySize];
    std::memcpy(entry, kFrameChunkId, 4);
    Store32LE(entry + 4, 0); // flags
    Store32LE(entry + 8, offset);
    Store32LE(entry + 12, size);
    if (++pendingEntries_ < kIndexBlockEntries)
        return kClipIntact;
    ClipIo io = file_.WriteAt(trailerPos_ + kIndexHeaderSize + kIndexEntrySize * writtenEntries_,
                              scratch_.data(), kScratchSize);
    if (io != ClipIo::kOk)
        return IoCode(io, kClipIndexBlockSeek, kClipIndexBlockWrite);
    writtenEntries_ += static_cast<uint32_t>(pendingEntries_);
    pendingEntries_ = 0;
    return kClipIntact;
}

// One 16-byte entry per chunk, front to back, written at T + 8 in blocks.
int Repair::WriteIndex() {
    if (positionsComplete_) {
        // chunkPositions_ runs from the last chunk back to the first.
        for (size_t i = chunkPositions_.size(); i-- > 0;) {
            const uint32_t pos = chunkPositions_[i];
            const uint32_t size =
                i == 0 ? lastChunkSize_
                       : chunkPositions_[i - 1] - pos - static_cast<uint32_t>(kChunkHeaderSize);
            if (int code = AddIndexEntry(pos, size))
                return code;
        }
    } else {
        // Follow the sizes the walk wrote, from the first chunk on.
        int64_t pos = kFirstChunkPos;
        for (uint32_t i = 0; i < count_; ++i) {
            if (pos + kChunkHeaderSize > trailerPos_)
                return kClipIndexSizeRead;
            uint8_t word[4];
            ClipIo io = file_.ReadAt(pos + 4, word, 4);
            if (io != ClipIo::kOk)
                return IoCode(io, i == 0 ? kClipIndexFirstSeek : kClipIndexNextSeek,
                              kClipIndexSizeRead);
            const uint32_t size = Load32LE(word);
            if (int code = AddIndexEntry(static_cast<uint32_t>(pos), size))
                return code;
            pos += kChunkHeaderSize + size;
        }
    }
    if (pendingEntries_ > 0) {
        ClipIo io =
            file_.WriteAt(trailerPos_ + kIndexHeaderSize + kIndexEntrySize * writtenEntries_,
                          scratch_.data(), pendingEntries_ * kIndexEntrySize);
        if (io != ClipIo::kOk)
            return IoCode(io, kClipIndexRestSeek, kClipIndexRestWrite);
        writtenEntries_ += static_cast<uint32_t>(pendingEntries_);
        pendingEntries_ = 0;
    }

    // The index's own size counts the entries written, so it agrees with
    // itself even when the walk merged frames.
    uint8_t header[kIndexHeaderSize];
    std::memcpy(header, kIndexId, 4);
    Store32LE(header + 4, static_cast<uint32_t>(kIndexEntrySize) * writtenEntries_);
    ClipIo io = file_.WriteAt(trailerPos_, header, sizeof header);
    if (io != ClipIo::kOk)
        return IoCode(io, kClipIndexHeaderSeek, kClipIndexHeaderWrite);
    return kClipIntact;
}

int Repair::Run() {
    const int64_t size = file_.Size();
    if (size < 0)
        return kClipStreamHeaderSeek;
    if (size < kStreamHeaderPos + static_cast<int64_t>(kHeaderDataSize))
        return kClipStreamHeaderRead;
    ClipIo io = file_.ReadAt(kStreamHeaderPos, streamHeader_, sizeof streamHeader_);
    if (io != ClipIo::kOk)
        return IoCode(io, kClipStreamHeaderSeek, kClipStreamHeaderRead);
    if (int code = ReadTrailer(size))
        return code;
    if (int code = Walk()) {
        // The sizes fixed before the failure stay fixed, as if written one by one.
        FlushWindow();
        return code;
    }
    if (int code = WriteHeaders())
        return code;
    if (int code = WriteIndex())
        return code;
    return result_;
}

} // namespace

int64_t StdioClipFile::Size() {
    if (std::fseek(file_, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(file_);
    return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool StdioClipFile::SeekTo(int64_t offset) {
    if (offset < 0 || offset > LONG_MAX)
        return false;
    return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

ClipIo StdioClipFile::ReadAt(int64_t offset, uint8_t* data, size_t n) {
    if (!SeekTo(offset))
        return ClipIo::kSeekFailed;
    return std::fread(data, 1, n, file_) == n ? ClipIo::kOk : ClipIo::kTransferFailed;
}

ClipIo StdioClipFile::WriteAt(int64_t offset, const uint8_t* data, size_t n) {
    if (!SeekTo(offset))
        return ClipIo::kSeekFailed;
    return std::fwrite(data, 1, n, file_) == n ? ClipIo::kOk : ClipIo::kTransferFailed;
}

ClipIo MemoryClipFile::ReadAt(int64_t offset, uint8_t* data, size_t n) {
    if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size())
        return ClipIo::kSeekFailed;
    if (n > bytes_.size() - static_cast<size_t>(offset))
        return ClipIo::kTransferFailed;
    if (n > 0)
        std::memcpy(data, bytes_.data() + offset, n);
    return ClipIo::kOk;
}

ClipIo MemoryClipFile::WriteAt(int64_t offset, const uint8_t* data, size_t n) {
    if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size())
        return ClipIo::kSeekFailed;
    const size_t start = static_cast<size_t>(offset);
    if (n > bytes_.size() - start)
        bytes_.resize(start + n);
    if (n > 0)
        std::memcpy(bytes_.data() + start, data, n);
    return ClipIo::kOk;
}

int RepairClip(ClipFile& file, const ClipRepairOptions& options) {
    Repair repair(file, options);
    return repair.Run();
}

int RepairClip(std::FILE* file, const ClipRepairOptions& options) {
    StdioClipFile clip(file);
    const int result = RepairClip(clip, options);
    // The index header is the last write and may still sit in the stream's
    // buffer; a repair is only done once it has reached the file.
    if (std::fflush(file) != 0 && ClipRepairSucceeded(result))
        return kClipIndexHeaderWrite;
    return result;
}

} // namespace vadrel
