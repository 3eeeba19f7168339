// Helpers shared by the directory and file code of the FAT module.
#pragma once

#include <cstdint>

#include "device/fat/FatFile.h"

namespace vadrel::fat_internal {

constexpr uint32_t kEntrySize = 32;
constexpr uint8_t kEntryDeleted = 0xE5;
constexpr uint8_t kEntryEnd = 0x00;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrLongNameMask = 0x3F;
constexpr uint8_t kLongNameLast = 0x40;
constexpr uint8_t kLongNameSequenceMask = 0x3F;
constexpr uint32_t kLongNameChars = 13;
constexpr uint32_t kMaxLongNameEntries = 20; // 20 x 13 covers 255 characters
// A directory holds at most 65536 entries: 2 MiB, 4096 sectors.
constexpr uint32_t kMaxDirectorySectors = 65536 * kEntrySize / kFatSectorSize;

// Directory entry offsets.
constexpr uint32_t kDirName = 0;
constexpr uint32_t kDirAttributes = 11;
constexpr uint32_t kDirNtReserved = 12;
constexpr uint32_t kDirCreateTenths = 13;
constexpr uint32_t kDirCreateTime = 14;
constexpr uint32_t kDirCreateDate = 16;
constexpr uint32_t kDirAccessDate = 18;
constexpr uint32_t kDirClusterHigh = 20;
constexpr uint32_t kDirWriteTime = 22;
constexpr uint32_t kDirWriteDate = 24;
constexpr uint32_t kDirClusterLow = 26;
constexpr uint32_t kDirFileSize = 28;
constexpr uint32_t kLongNameChecksum = 13;

// Where a directory walk stands.
struct DirPos {
    uint32_t cluster; // 0 in the FAT16 root directory
    uint32_t sector;
    uint32_t offset; // of the current 32-byte entry in `sector`
    uint32_t walked; // sectors stepped so far
};

bool IsLongNameEntry(const uint8_t* entry);
// A short-name byte as a character: ASCII, or code page 850 above it.
uint16_t Cp850ToUnicode(uint8_t c);
uint8_t ShortNameChecksum(const uint8_t* shortName);
bool IsDotEntry(const char* shortName);

// Position of a directory entry given by its sector and offset.
DirPos PosAt(const FatVolume* volume, uint32_t sector, uint32_t offset);
// Start of the directory whose first cluster is `cluster` (0: the root).
DirPos DirStart(const FatVolume* volume, uint32_t cluster);
// Steps to the next sector of the directory. At the end of a cluster-based
// directory's chain a new cleared cluster is linked in when `extend` is set.
// kFatOk, kFatEnd (end of directory), kFatRootFull (a full FAT16 root, when
// extending), kFatNoFreeCluster or kFatDeviceError.
int StepSector(FatVolume* volume, DirPos* pos, bool extend);
// Moves to the next entry (stepping sectors as needed).
int NextEntry(FatVolume* volume, DirPos* pos, bool extend);
// Loads the entry's sector into the directory buffer and returns the entry.
int LoadEntry(FatVolume* volume, const DirPos& pos, uint8_t** entry);
// Writes zeros over every sector of `cluster`.
int ClearCluster(FatVolume* volume, uint32_t cluster);

// ---- Paths and file positions (shared by reading and writing files) ----------

constexpr char kPathSeparator = '\\';

void SetLastError(FatVolume* volume, int code);
// Logs a directory component of a path that is not there.
void LogMissing(const FatVolume* volume, const char* component, const FatFile* dir);
// Splits off the next path component into `out` (at most 255 characters) and
// tells whether a separator followed it. False when the component is too long.
bool NextComponent(const char** p, char* out, bool* separated);
// Walks the directories of `path` from a fresh root; leaves the parent in
// `dir` and the last component in `last` (empty when the path ends in a
// separator). kFatOk, kFatInvalidName, kFatDeviceError, or kFatNotFound for
// a missing directory (after logging it).
int WalkPath(FatVolume* volume, const char* path, bool trimDirectories, FatFile* dir, char* last);
// Moves the file's current cluster to chain index `index`; with `extend`, a
// chain that ends before it grows. kFatOk, kFatEnd, kFatNoFreeCluster or
// kFatDeviceError.
int GoToCluster(FatFile* file, uint32_t index, bool extend);
// Brings currentSector and sectorOffset in line with position.
void UpdatePositionFields(FatFile* file);

} // namespace vadrel::fat_internal
