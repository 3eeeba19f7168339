// The PC side of the DSP's command protocol on the built-in memory: command
// bytes, the single status bytes the DSP answers polls with, reply headers,
// the file-name entry layout and the poll limits. Builders and parsers here
// are pure; NANDInterface does the I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadrel::dsp {

// Commands: four ASCII bytes, then parameters.
constexpr size_t kCommandSize = 4;
constexpr uint8_t kQueryVersion[kCommandSize] = {'K', 'Q', 'R', 'V'}; // version and memory
constexpr uint8_t kListNames[kCommandSize] = {'K', 'Q', 'R', 'N'};
constexpr uint8_t kEraseAll[kCommandSize] = {'K', 'Q', 'R', 'C'};
constexpr uint8_t kSetTime[kCommandSize] = {'K', 'Q', 'W', 'T'};  // + day, time (u32 each)
constexpr uint8_t kRelease[kCommandSize] = {'K', 'Q', 'W', 'P'};  // + action byte
constexpr uint8_t kReadFile[kCommandSize] = {'K', 'Q', 'R', 'F'}; // + file number (u32)

constexpr size_t kSetTimeCommandSize = 12;
constexpr size_t kReleaseCommandSize = 5;
constexpr size_t kReadFileCommandSize = 8;

// Single bytes the DSP answers a poll with.
constexpr uint8_t kStartToken = 'K'; // begins every reply block
constexpr uint8_t kWaitByte = 'w';   // busy
constexpr uint8_t kReadyByte = 'r';  // ready (next name block, erase done)

// Three-byte headers after the start token.
constexpr size_t kHeaderSize = 3;
constexpr uint8_t kVersionHeader[kHeaderSize] = {'Q', 'W', 'V'};
constexpr uint8_t kNamesHeader[kHeaderSize] = {'Q', 'W', 'N'};
constexpr uint8_t kTimeHeader[kHeaderSize] = {'Q', 'W', 'T'};
constexpr uint8_t kFileHeader[kHeaderSize] = {'Q', 'W', 'F'};

// Version reply: header, version, memory size, free memory (u32 each).
constexpr size_t kVersionReplySize = 15;
constexpr size_t kVersionWordOffset = 3;
constexpr size_t kMemorySizeOffset = 7;
constexpr size_t kFreeMemoryOffset = 11;

// Resynchronisation: a block of filler bytes, repeated until the DSP
// answers with its wait byte, puts its command parser back at a command start.
constexpr size_t kResyncBlockSize = 512;
constexpr uint8_t kResyncFiller = 'b';

// File names come in blocks of 512 bytes holding 16 entries of 20 bytes.
constexpr size_t kNameBlockSize = 512;
constexpr int kEntriesPerBlock = 16;
constexpr size_t kEntrySize = 20;
constexpr size_t kEntryTypeSize = 4; // NUL-terminated, up to 3 characters
constexpr uint32_t kEndOfListZero = 0;
constexpr uint32_t kEndOfListErased = 0xFFFFFFFFu;
// Offsets in an entry. The 20-byte file header that precedes a file's data
// has the same layout (number, type, time, date, size); the download uses
// its number, type and size.
constexpr size_t kEntryNumberOffset = 0;
constexpr size_t kEntryTypeOffset = 4;
constexpr size_t kEntryTimeOffset = 8;
constexpr size_t kEntryDateOffset = 12;
constexpr size_t kEntrySizeOffset = 16;
constexpr size_t kFileHeaderSize = kEntrySize;
// A listing longer than the memory can hold is a DSP that never sends the
// end mark. A picture takes at least 4 KiB of the memory; the bound never
// falls below 4096 files (a DSP that reports no size) nor rises above 65536.
// At two polls and one block read per 16 names, 4096 files take about 8 s.
constexpr uint32_t kSmallestFileBytes = 4096;
constexpr int kMinListBound = 4096;
constexpr int kMaxListedFiles = 65536;
constexpr int MaxListedFiles(uint32_t memorySize) {
    const uint64_t files = memorySize / kSmallestFileBytes + kEntriesPerBlock;
    return files < kMinListBound     ? kMinListBound
           : files > kMaxListedFiles ? kMaxListedFiles
                                     : static_cast<int>(files);
}
constexpr int MaxNameBlocks(uint32_t memorySize) {
    return (MaxListedFiles(memorySize) + kEntriesPerBlock - 1) / kEntriesPerBlock;
}

// Poll limits and pacing. Each token poll is one LinkRead of one byte, which
// takes at least kLinkReadPollMs (10 ms): the limits are times, and the poll
// counts are what they come to at that pace.
constexpr uint32_t kTokenPollMs = 10;
constexpr int kReadyLinePolls = 9;
constexpr uint32_t kReadyLinePollMs = 200;
constexpr uint32_t kReadyLineWaitMs = kReadyLinePolls * kReadyLinePollMs; // 1.8 s
constexpr uint32_t kResetSettleMs = 400;
constexpr int kVersionQueryTries = 5;
constexpr int kVersionTokenPolls = 10;  // 0.1 s
constexpr int kListTokenPolls = 50;     // 0.5 s
constexpr int kListBlockPolls = 100;    // 1 s per name block
constexpr int kSetTimeTokenPolls = 20;  // 0.2 s
constexpr int kDownloadTokenPolls = 40; // 0.4 s
constexpr int kResyncLimit = 100;       // 1 s of filler blocks, each with one poll
constexpr int kErasePolls = 200;
constexpr uint32_t kErasePollMs = 100;
// An erase poll is a read (10 ms) and a pause (100 ms): about 22 s in all.
constexpr uint32_t kEraseWaitMs = kErasePolls * (kTokenPollMs + kErasePollMs);

constexpr uint32_t PollTime(int polls) {
    return static_cast<uint32_t>(polls) * kTokenPollMs;
}

// One entry of a file-name block, decoded.
struct FileEntry {
    uint32_t number;
    char type[kEntryTypeSize]; // the raw field; not necessarily terminated
    uint32_t time;             // hour bits 12..16, minute 6..11, second 0..5
    uint32_t julianDay;
    uint32_t size;
};

inline bool HeaderIs(const uint8_t* bytes, const uint8_t (&header)[kHeaderSize]) {
    return bytes[0] == header[0] && bytes[1] == header[1] && bytes[2] == header[2];
}

inline bool IsEndOfList(uint32_t number) {
    return number == kEndOfListZero || number == kEndOfListErased;
}

// Decodes the entry at `bytes` (kEntrySize bytes): a listing entry or a
// file header.
FileEntry ParseFileEntry(const uint8_t* bytes);
// True when the entry's type is a video clip ("avi").
bool IsClipType(const FileEntry& entry);

// "KQWT" + day number + time of day, little-endian (kSetTimeCommandSize bytes).
void BuildSetTimeCommand(uint32_t dayNumber, uint32_t timeOfDay, uint8_t* out);
// "KQWP" + action byte (kReleaseCommandSize bytes).
void BuildReleaseCommand(int action, uint8_t* out);
// "KQRF" + file number (kReadFileCommandSize bytes).
void BuildReadFileCommand(uint32_t fileNumber, uint8_t* out);

} // namespace vadrel::dsp
