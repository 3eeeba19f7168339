// FAT directories with long names, names and paths, and files, on a volume
// mounted with FatMount (Fat.h).
//
// Names are single-byte strings: long-name characters keep their low byte
// when read and are written with a zero high byte. Paths separate components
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
constexpr uint32_t kFatMaxPath = 256;

// FatCheckName classes.
constexpr int kFatNameLong = 0;     // valid, needs long-name entries
constexpr int kFatNameShort = 1;    // fits an 8.3 short entry
constexpr int kFatNameInvalid = 2;

// FatDelete results besides kFatOk and the result codes of FatDeleteEntry.
constexpr int kFatDeletePathMissing = -1;  // a directory on the path was not found
constexpr int kFatDeleteFileMissing = -2;  // the file was not found

// One record for a directory being iterated, an entry just read, and an open
// file. A value record: nothing inside needs releasing.
struct FatFile {
    char shortName[12];       // 8 name + 3 extension bytes as stored, space-padded, 0-terminated
    char longName[256];       // display name, 0-terminated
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
    uint16_t sectorOffset;    // byte offset in currentSector
    uint32_t currentCluster;
    uint32_t currentSector;
    uint16_t entryOffset;     // first directory entry of this file (long-name or short)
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
// 0 with an entry, kFatEnd at the end, kFatDeviceError, kFatChecksumMismatch.
int FatDirFirst(FatVolume* volume, FatFile* directory, FatFile* entry);
int FatDirNext(FatVolume* volume, FatFile* directory, FatFile* entry);
// 0 with `result` filled, kFatInvalidName, kFatNotFound, kFatDeviceError.
int FatFindEntry(FatVolume* volume, const char* name, FatFile* directory, FatFile* result);
// Diagnostic listing through the volume's debug log hook.
void FatListDir(FatVolume* volume, FatFile* directory);

// ---- Names -----------------------------------------------------------------
int FatCheckName(const char* name);
bool FatNamesEqual(const char* a, const char* b);
// Removes leading spaces, then trailing spaces and dots, in place.
void FatTrimName(char* name);
// 11 bytes, space-padded, not terminated. Characters a short entry cannot hold
// become '_'.
void FatMakeShortName(const char* longName, char* shortName);
// True when `name`, as read from a card, can be used as a file name in a
// local directory as it is: not empty, not "." or "..", no path separator,
// drive colon, wildcard or control byte, no trailing dot or space, and not a
// reserved device name. Names that fail are to be refused by the caller.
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
void FatClockSetDate(uint32_t dayMonthYear);  // day + month * 256 + year * 65536
void FatClockSetTime(uint32_t secMinHour);    // seconds + minutes * 256 + hours * 65536
void FatClockTick();
// FAT encodings of the clock. A clock that was never set stamps 1980-01-01.
uint16_t FatClockDate();
uint16_t FatClockTime();

}  // namespace vadrel
