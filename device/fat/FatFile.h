// FAT directories with long names, names and paths, and files, on a volume
// mounted with FatMount (Fat.h).
//
// Names are UTF-8 strings: long names are decoded from and encoded to the
// card's UTF-16 (surrogate pairs included), short names are read as code page
// 850, the code page other systems use for them. Paths separate components
// with a backslash. Every operation returns kFatOk or a result code of Fat.h
// unless stated otherwise; file operations also leave the code in the
// volume's lastError.
#pragma once

#include <cstdint>

#include "device/fat/Fat.h"

namespace vadrel {

constexpr uint8_t kFatAttrReadOnly = 0x01;
constexpr uint8_t kFatAttrHidden = 0x02;
constexpr uint8_t kFatAttrSystem = 0x04;
constexpr uint8_t kFatAttrVolumeLabel = 0x08;
constexpr uint8_t kFatAttrDirectory = 0x10;
constexpr uint8_t kFatAttrArchive = 0x20;
constexpr uint32_t kFatMaxLongName = 255;
// A long name of 255 UTF-16 units takes at most 765 bytes of UTF-8.
constexpr uint32_t kFatMaxNameBytes = kFatMaxLongName * 3 + 1;
constexpr uint32_t kFatMaxPath = 256;

// FatCheckName classes.
constexpr int kFatNameLong = 0;  // valid, needs long-name entries
constexpr int kFatNameShort = 1; // fits an 8.3 short entry
constexpr int kFatNameInvalid = 2;

// FatDelete results besides kFatOk and the result codes of FatDeleteEntry.
constexpr int kFatDeletePathMissing = -1; // a directory on the path was not found
constexpr int kFatDeleteFileMissing = -2; // the file was not found

// One record for a directory being iterated, an entry just read, and an open
// file. A value record: nothing inside needs releasing.
struct FatFile {
    char shortName[12]; // 8 name + 3 extension bytes as stored, space-padded, 0-terminated
    char longName[kFatMaxNameBytes]; // display name, UTF-8, 0-terminated
    uint8_t attributes;
    uint8_t ntReserved;
    uint8_t createTimeTenths;
    uint16_t createTime;
    uint16_t createDate;
    uint16_t accessDate;
    uint16_t firstClusterHigh;
    uint16_t writeTime;
    uint16_t writeDate;
    uint16_t firstClusterLow;
    uint32_t fileSize;
    FatVolume* volume;
    uint32_t position;
    uint8_t openForWrite;
    uint8_t hasLongName;
    uint16_t sectorOffset; // byte offset in currentSector
    uint32_t currentCluster;
    uint32_t currentSector;
    uint16_t entryOffset; // first directory entry of this file (long-name or short)
    uint32_t entrySector;
    uint8_t longNameChecksum;
    // Sectors stepped through while iterating this record as a directory: a
    // directory never spans more than the format's 65536 entries, whatever
    // its chain says.
    uint32_t walkedSectors;
    // Index in the chain of currentCluster (0 = first cluster).
    uint32_t clusterIndex;
    // A file opened with "a" is changed in a copy of its chain: set until the
    // first write that needs the copy.
    uint8_t copyOnWrite;
    // First cluster of the chain the directory entry still names while the
    // copy is written; freed by FatClose once the entry names the copy.
    uint32_t replacedCluster;
};

uint32_t FatFirstCluster(const FatFile* file);

// ---- Directories -----------------------------------------------------------
int FatOpenRoot(FatVolume* volume, FatFile* root);
// 0 with an entry, kFatEnd at the end, kFatDeviceError. A long-name set that
// does not belong to its short entry (checksum, sequence or order wrong) is
// an orphan: it is passed over and the entry reads with its short name.
int FatDirFirst(FatVolume* volume, FatFile* directory, FatFile* entry);
int FatDirNext(FatVolume* volume, FatFile* directory, FatFile* entry);
// Called by FatReadDir with each entry; returning false ends the walk.
using FatDirVisitor = bool (*)(void* context, const FatFile* entry);
// Reads `directory` once, whole, in runs of consecutive sectors (as file
// data is read), and hands every entry, as FatDirNext reads it, to `visit`.
// kFatOk at the directory's end or when the visitor stopped the walk;
// kFatDeviceError when the card could not be read: the entries handed over
// so far are then not the whole directory; kFatTooManyEntries when the
// directory's chain holds entries beyond the format's 65536, which are not
// handed over (the first 65536 are).
int FatReadDir(FatVolume* volume, const FatFile* directory, FatDirVisitor visit, void* context);
// 0 with `result` filled, kFatInvalidName, kFatNotFound, kFatDeviceError.
int FatFindEntry(FatVolume* volume, const char* name, FatFile* directory, FatFile* result);
// Diagnostic listing through the volume's debug log hook.
void FatListDir(FatVolume* volume, FatFile* directory);

// ---- Names -----------------------------------------------------------------
// Valid names are UTF-8; characters beyond ASCII need long-name entries.
int FatCheckName(const char* name);
// UTF-16 units (as stored in long-name entries) to UTF-8 in `out` (room for
// `outSize` bytes, always terminated). An unpaired surrogate becomes U+FFFD.
void FatUtf16ToUtf8(const uint16_t* units, uint32_t count, char* out, uint32_t outSize);
// UTF-8 `name` to UTF-16 units; the number of units, or -1 when the name is no
// valid UTF-8 or needs more than `maxUnits`.
int FatUtf8ToUtf16(const char* name, uint16_t* units, uint32_t maxUnits);
bool FatNamesEqual(const char* a, const char* b);
// Removes leading spaces, then trailing spaces and dots, in place.
void FatTrimName(char* name);
// 11 bytes, space-padded, not terminated. Characters a short entry cannot hold
// (also every character beyond ASCII) become '_'.
void FatMakeShortName(const char* longName, char* shortName);
// True when `name`, as read from a card, can be used as a file name in a
// local directory as it is: not empty, not "." or "..", no path separator,
// drive colon, wildcard or control character (C0, DEL or C1), no trailing
// dot or space, and not a reserved device name. Names that fail are to be refused by the caller.
bool FatIsSafeLocalName(const char* name);

// ---- Files and paths ---------------------------------------------------------
// Opens `path` with "r", "w" or "a" (tested in that order). Returns `record`
// or nullptr; the reason is in the volume's lastError. "w" replaces a file by
// a new empty one; "a" writes into a copy of the file's chain (bytes that
// only fill its last cluster excepted), which FatClose puts in place with one
// directory block write before it frees the old chain, so that an
// interrupted append never leaves the file half changed.
FatFile* FatOpen(FatVolume* volume, const char* path, const char* mode, FatFile* record);
// Bytes read (at most size x count; fewer at the end of the file, on a card
// failure, or where the chain does not end at the last cluster the size needs,
// which leaves kFatBadChain in lastError: a chain that loops, runs short or
// runs long is never read as data).
uint32_t FatRead(void* buffer, uint32_t size, uint32_t count, FatFile* file);
uint32_t FatWrite(const void* source, uint32_t size, uint32_t count, FatFile* file);
// origin 0 from the start, 1 from the current position, 2 from the end.
// 0, or -1 when the target lies outside the file or the chain ends early.
int FatSeek(FatFile* file, int32_t offset, int origin);
uint32_t FatTell(const FatFile* file);
int FatClose(FatFile* file);
// kFatOk, kFatDeletePathMissing, kFatDeleteFileMissing or a result code.
int FatDelete(FatVolume* volume, const char* path);
// Deletes an entry that was read or found, and frees its chain. A directory
// that still holds entries besides "." and ".." is refused with
// kFatDirectoryNotEmpty; "." and ".." themselves with kFatInvalidName.
int FatDeleteEntry(FatVolume* volume, FatFile* file);
int FatCreateEntry(FatVolume* volume, const char* name, FatFile* directory, FatFile* record,
                   uint8_t attributes);
int FatMakeDirs(FatVolume* volume, const char* path);

// ---- Clock that stamps created and closed files ------------------------------
void FatClockReset();
void FatClockSetDate(uint32_t dayMonthYear); // day + month * 256 + year * 65536
void FatClockSetTime(uint32_t secMinHour);   // seconds + minutes * 256 + hours * 65536
void FatClockTick();
// FAT encodings of the clock. A clock that was never set stamps 1980-01-01.
uint16_t FatClockDate();
uint16_t FatClockTime();

} // namespace vadrel
