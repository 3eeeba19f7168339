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
constexpr uint8_t kQueryVersion[kCommandSize] = {'K', 'Q', 'R', 'V'};  // version and memory
constexpr uint8_t kListNames[kCommandSize] = {'K', 'Q', 'R', 'N'};
constexpr uint8_t kEraseAll[kCommandSize] = {'K', 'Q', 'R', 'C'};
constexpr uint8_t kSetTime[kCommandSize] = {'K', 'Q', 'W', 'T'};       // + day, time (u32 each)
constexpr uint8_t kRelease[kCommandSize] = {'K', 'Q', 'W', 'P'};       // + action byte
constexpr uint8_t kReadFile[kCommandSize] = {'K', 'Q', 'R', 'F'};      // + file number (u32)

constexpr size_t kSetTimeCommandSize = 12;
constexpr size_t kReleaseCommandSize = 5;
constexpr size_t kReadFileCommandSize = 8;

// Single bytes the DSP answers a poll with.
constexpr uint8_t kStartToken = 'K';  // begins every reply block
constexpr uint8_t kWaitByte = 'w';    // busy
constexpr uint8_t kReadyByte = 'r';   // ready (next name block, erase done)

// Three-byte headers after the start token.
constexpr size_t kHeaderSize = 3;
constexpr uint8_t kVersionHeader[kHeaderSize] = {'Q', 'W', 'V'};
constexpr uint8_t kNamesHeader[kHeaderSize] = {'Q', 'W', 'N'};
constexpr uint8_t kTimeHeader[kHeaderSize] = {'Q', 'W', 'T'};
constexpr uint8_t kFileHeader[kHeaderSize] = {'Q', 'W', 'F'};

// Version reply: header, version, memory size, free memory (u32 each).
constexpr size_t kVersionReplySize = 15;

// Resynchronisation: a block of filler bytes, repeated until the DSP
// answers with its wait byte, puts its command parser back at a command start.
constexpr size_t kResyncBlockSize = 512;
constexpr uint8_t kResyncFiller = 'b';
constexpr int kResyncLimit = 100;

// File names come in blocks of 512 bytes holding 16 entries of 20 bytes.
constexpr size_t kNameBlockSize = 512;
constexpr int kEntriesPerBlock = 16;
constexpr size_t kEntrySize = 20;
constexpr size_t kEntryTypeSize = 4;   // NUL-terminated, up to 3 characters
constexpr uint32_t kEndOfListZero = 0;
constexpr uint32_t kEndOfListErased = 0xFFFFFFFFu;

// Poll limits and pacing.
constexpr int kReadyLinePolls = 9;
constexpr uint32_t kReadyLinePollMs = 200;
constexpr uint32_t kResetSettleMs = 400;
constexpr int kVersionQueryTries = 5;
constexpr int kVersionTokenPolls = 10;
constexpr int kListTokenPolls = 50;
constexpr int kListBlockPolls = 100;
constexpr int kSetTimeTokenPolls = 20;
constexpr int kErasePolls = 200;
constexpr uint32_t kErasePollMs = 100;
constexpr int kDownloadTokenPolls = 40;

// One entry of a file-name block, decoded.
struct FileEntry {
    uint32_t number;
    char type[kEntryTypeSize];  // the raw field; not necessarily terminated
    uint32_t time;              // hour bits 12..16, minute 6..11, second 0..5
    uint32_t julianDay;
    uint32_t size;
};

inline bool HeaderIs(const uint8_t* bytes, const uint8_t (&header)[kHeaderSize]) {
    return bytes[0] == header[0] && bytes[1] == header[1] && bytes[2] == header[2];
}

inline bool IsEndOfList(uint32_t number) {
    return number == kEndOfListZero || number == kEndOfListErased;
}

// Decodes the entry at `bytes` (kEntrySize bytes).
FileEntry ParseFileEntry(const uint8_t* bytes);

// "KQWT" + day number + time of day, little-endian (kSetTimeCommandSize bytes).
void BuildSetTimeCommand(uint32_t dayNumber, uint32_t timeOfDay, uint8_t* out);
// "KQWP" + action byte (kReleaseCommandSize bytes).
void BuildReleaseCommand(int action, uint8_t* out);
// "KQRF" + file number (kReadFileCommandSize bytes).
void BuildReadFileCommand(uint32_t fileNumber, uint8_t* out);

} // namespace vadrel::dsp
