// FAT directories: walking, reading entries with long names, lookup.
#include <cstring>

#include "common/ByteOrder.h"
#include "device/fat/FatFile.h"
#include "device/fat/FatInternal.h"

namespace vadrel {

using namespace fat_internal;

namespace {

// Positions of the 13 characters in a long-name entry (UTF-16, low byte first).
constexpr uint32_t kLongNameCharOffsets[kLongNameChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint32_t kShortBase = 8;
constexpr uint32_t kShortNameLength = 11;

DirPos PosOf(const FatFile* dir) {
    return DirPos{dir->currentCluster, dir->currentSector, dir->sectorOffset, dir->walkedSectors};
}

void StorePos(FatFile* dir, const DirPos& pos) {
    dir->currentCluster = pos.cluster;
    dir->currentSector = pos.sector;
    dir->sectorOffset = static_cast<uint16_t>(pos.offset);
    dir->walkedSectors = pos.walked;
}

// Skips deleted entries from the current position. kFatOk at a used entry,
// kFatEnd at the directory's end.
int FindUsedEntry(FatVolume* v, DirPos* pos) {
    for (;;) {
        if (pos->offset >= kFatSectorSize) {
            pos->offset -= kFatSectorSize;
            const int step = StepSector(v, pos, false);
            if (step != kFatOk) return step;
        }
        uint8_t* entry = nullptr;
        const int load = LoadEntry(v, *pos, &entry);
        if (load != kFatOk) return load;
        if (entry[0] == kEntryEnd) return kFatEnd;
        if (entry[0] != kEntryDeleted) return kFatOk;
        pos->offset += kEntrySize;
    }
}

constexpr uint8_t kNtLowerBase = 0x08;       // entry byte 12: show the name part in lower case
constexpr uint8_t kNtLowerExtension = 0x10;  // and the extension

char Lower(uint8_t c, bool lower) {
    return static_cast<char>(lower && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The short name shown as NAME.EXT: case as stored, except where the entry's
// case bits ask for lower case (names such as "readme.txt" that fit a short
// entry are stored that way instead of with a long name).
void DisplayShortName(const uint8_t* entry, char* out) {
    const bool lowerBase = (entry[kDirNtReserved] & kNtLowerBase) != 0;
    const bool lowerExt = (entry[kDirNtReserved] & kNtLowerExtension) != 0;
    size_t n = 0;
    for (uint32_t i = 0; i < kShortBase && entry[i] != ' '; ++i) out[n++] = Lower(entry[i], lowerBase);
    uint32_t ext = 0;
    if (entry[10] != ' ') {
        ext = 3;
    } else if (entry[9] != ' ') {
        ext = 2;
    } else if (entry[8] != ' ') {
        ext = 1;
    }
    if (ext > 0) {
        out[n++] = '.';
        for (uint32_t i = 0; i < ext; ++i) out[n++] = Lower(entry[kShortBase + i], lowerExt);
    }
    out[n] = 0;
}

void CopyShortFields(const uint8_t* e, FatFile* f) {
    f->attributes = e[kDirAttributes];
    f->ntReserved = e[kDirNtReserved];
    f->createTimeTenths = e[kDirCreateTenths];
    f->createTime = Load16LE(e + kDirCreateTime);
    f->createDate = Load16LE(e + kDirCreateDate);
    f->accessDate = Load16LE(e + kDirAccessDate);
    f->firstClusterHigh = Load16LE(e + kDirClusterHigh);
    f->writeTime = Load16LE(e + kDirWriteTime);
    f->writeDate = Load16LE(e + kDirWriteDate);
    f->firstClusterLow = Load16LE(e + kDirClusterLow);
    f->fileSize = Load32LE(e + kDirFileSize);
}

// Reads the entry set at the directory's position into `f`, leaving the
// directory on the short entry.
int ReadEntry(FatVolume* v, FatFile* dir, FatFile* f) {
    DirPos pos = PosOf(dir);
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->entrySector = pos.sector;
    f->entryOffset = static_cast<uint16_t>(pos.offset);
    uint8_t* entry = nullptr;
    int result = LoadEntry(v, pos, &entry);
    if (result != kFatOk) return result;
    if (IsLongNameEntry(entry)) {
        f->hasLongName = 1;
        f->longNameChecksum = entry[kLongNameChecksum];
        while (IsLongNameEntry(entry)) {
            const uint32_t sequence = entry[0] & kLongNameSequenceMask;
            // A sequence number outside 1 to 20 belongs to no name: its
            // characters would land outside the name.
            if (sequence >= 1 && sequence <= kMaxLongNameEntries) {
                for (uint32_t k = 0; k < kLongNameChars; ++k) {
                    const uint32_t at = (sequence - 1) * kLongNameChars + k;
                    if (at < kFatMaxLongName) f->longName[at] = static_cast<char>(entry[kLongNameCharOffsets[k]]);
                }
            }
            pos.offset += kEntrySize;
            result = FindUsedEntry(v, &pos);
            StorePos(dir, pos);
            if (result != kFatOk) return result;
            result = LoadEntry(v, pos, &entry);
            if (result != kFatOk) return result;
        }
    }
    // Without a long name, or when none of its characters survived, the
    // short name is shown.
    if (!f->hasLongName || f->longName[0] == 0) DisplayShortName(entry, f->longName);
    std::memcpy(f->shortName, entry, kShortNameLength);
    f->shortName[kShortNameLength] = 0;
    const bool checksumOk = !f->hasLongName || ShortNameChecksum(entry) == f->longNameChecksum;
    CopyShortFields(entry, f);
    f->volume = v;
    const uint32_t first = FatFirstCluster(f);
    if (FatIsValidCluster(v, first)) {
        f->currentCluster = first;
        f->currentSector = FatClusterToSector(v, first);
    }
    return checksumOk ? kFatOk : kFatChecksumMismatch;
}

}  // namespace

namespace fat_internal {

bool IsLongNameEntry(const uint8_t* entry) {
    return (entry[kDirAttributes] & kAttrLongNameMask) == kAttrLongName && entry[0] != kEntryDeleted &&
           entry[0] != kEntryEnd;
}

uint8_t ShortNameChecksum(const uint8_t* shortName) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < kShortNameLength; ++i) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    }
    return sum;
}

bool IsDotEntry(const char* shortName) {
    return std::memcmp(shortName, ".          ", kShortNameLength) == 0 ||
           std::memcmp(shortName, "..         ", kShortNameLength) == 0;
}

DirPos PosAt(const FatVolume* v, uint32_t sector, uint32_t offset) {
    DirPos pos{0, sector, offset, 0};
    if (sector >= v->firstDataSector) pos.cluster = FatSectorToCluster(v, sector);
    return pos;
}

DirPos DirStart(const FatVolume* v, uint32_t cluster) {
    if (cluster == 0 && v->fatType == kFatTypeFat32) cluster = v->rootCluster;
    if (cluster == 0 || !FatIsValidCluster(v, cluster)) return DirPos{0, v->rootDirSector, 0, 0};
    return DirPos{cluster, FatClusterToSector(v, cluster), 0, 0};
}

int StepSector(FatVolume* v, DirPos* pos, bool extend) {
    if (pos->walked + 1 >= kMaxDirectorySectors) return extend ? kFatRootFull : kFatEnd;
    if (pos->cluster == 0) {
        // The FAT16 root directory: a fixed run of sectors.
        if (pos->sector + 1 >= v->rootDirSector + v->rootDirSectors) return extend ? kFatRootFull : kFatEnd;
        ++pos->sector;
        ++pos->walked;
        return kFatOk;
    }
    if (pos->sector + 1 < FatClusterToSector(v, pos->cluster) + v->sectorsPerCluster) {
        ++pos->sector;
        ++pos->walked;
        return kFatOk;
    }
    uint32_t next = 0;
    const int read = FatReadEntry(v, pos->cluster, &next);
    if (read == kFatDeviceError) return kFatDeviceError;
    if (read != kFatOk || !FatIsValidCluster(v, next)) {
        if (!extend) return kFatEnd;
        // Only a proper end of chain is extended; a broken chain stays as it is.
        if (read != kFatOk || !FatIsEndOfChain(v, next)) return kFatEnd;
        const int grown = FatExtendChain(v, pos->cluster, &next);
        if (grown != kFatOk) return grown;
        const int cleared = ClearCluster(v, next);
        if (cleared != kFatOk) return cleared;
    }
    pos->cluster = next;
    pos->sector = FatClusterToSector(v, next);
    ++pos->walked;
    return kFatOk;
}

int NextEntry(FatVolume* v, DirPos* pos, bool extend) {
    pos->offset += kEntrySize;
    if (pos->offset < kFatSectorSize) return kFatOk;
    pos->offset = 0;
    return StepSector(v, pos, extend);
}

int LoadEntry(FatVolume* v, const DirPos& pos, uint8_t** entry) {
    if (FatLoadSector(v, v->directoryBuffer, pos.sector) != kFatOk) return kFatDeviceError;
    *entry = v->directoryBuffer->data + pos.offset;
    return kFatOk;
}

int ClearCluster(FatVolume* v, uint32_t cluster) {
    static const uint8_t kZeros[kFatSectorSize] = {};
    const uint32_t first = FatClusterToSector(v, cluster);
    for (uint32_t s = 0; s < v->sectorsPerCluster; ++s) {
        if (FatWriteSectors(v, first + s, kZeros, kFatSectorSize) != kFatOk) return kFatDeviceError;
    }
    return kFatOk;
}

}  // namespace fat_internal

uint32_t FatFirstCluster(const FatFile* file) {
    return uint32_t{file->firstClusterHigh} << 16 | file->firstClusterLow;
}

int FatOpenRoot(FatVolume* v, FatFile* root) {
    std::memset(static_cast<void*>(root), 0, sizeof *root);
    std::memcpy(root->shortName, "root       ", kShortNameLength);
    std::strcpy(root->longName, "root");
    root->attributes = kFatAttrDirectory;
    root->volume = v;
    if (v->fatType == kFatTypeFat32) {
        root->firstClusterHigh = static_cast<uint16_t>(v->rootCluster >> 16);
        root->firstClusterLow = static_cast<uint16_t>(v->rootCluster);
        root->currentCluster = v->rootCluster;
        root->currentSector = FatClusterToSector(v, v->rootCluster);
    } else {
        root->fileSize = v->rootDirSectors * kFatSectorSize;
        root->currentSector = v->rootDirSector;
    }
    return kFatOk;
}

int FatDirFirst(FatVolume* v, FatFile* dir, FatFile* entry) {
    const DirPos start = DirStart(v, FatFirstCluster(dir));
    StorePos(dir, start);
    if (start.cluster == 0 && v->rootDirSectors == 0) return kFatEnd;
    DirPos pos = start;
    const int result = FindUsedEntry(v, &pos);
    StorePos(dir, pos);
    if (result != kFatOk) return result;
    return ReadEntry(v, dir, entry);
}

int FatDirNext(FatVolume* v, FatFile* dir, FatFile* entry) {
    DirPos pos = PosOf(dir);
    if (pos.cluster == 0 && v->rootDirSectors == 0) return kFatEnd;
    pos.offset += kEntrySize;
    const int result = FindUsedEntry(v, &pos);
    StorePos(dir, pos);
    if (result != kFatOk) return result;
    return ReadEntry(v, dir, entry);
}

int FatFindEntry(FatVolume* v, const char* name, FatFile* directory, FatFile* result) {
    if (FatCheckName(name) == kFatNameInvalid) return kFatInvalidName;
    FatFile walk = *directory;
    FatFile entry;
    int r = FatDirFirst(v, &walk, &entry);
    while (r == kFatOk || r == kFatChecksumMismatch) {
        // A long-name set that does not belong to its short entry is passed
        // over; so is the volume label, which names no file.
        if (r == kFatOk && (entry.attributes & kFatAttrVolumeLabel) == 0 &&
            FatNamesEqual(entry.longName, name)) {
            *result = entry;
            return kFatOk;
        }
        r = FatDirNext(v, &walk, &entry);
    }
    return r == kFatEnd ? kFatNotFound : r;
}

void FatListDir(FatVolume* v, FatFile* directory) {
    FatLog(v, "Dir %s contains:", directory->longName);
    FatFile walk = *directory;
    FatFile entry;
    for (int r = FatDirFirst(v, &walk, &entry); r == kFatOk; r = FatDirNext(v, &walk, &entry)) {
        FatLog(v, "%s", entry.longName);
    }
}

}  // namespace vadrel
