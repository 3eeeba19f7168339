// FAT files and paths: open, read, write, seek, close, create, delete.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ByteOrder.h"
#include "device/fat/FatFile.h"
#include "device/fat/FatInternal.h"

namespace vadrel {

using namespace fat_internal;

namespace {

constexpr char kPathSeparator = '\\';
constexpr uint32_t kShortNameLength = 11;
constexpr uint32_t kShortBase = 8;
constexpr uint32_t kMaxNumericTail = 999999;
constexpr uint32_t kLongNameCharOffsets[kLongNameChars] = {1,  3,  5,  7,  9,  14, 16,
                                                           18, 20, 22, 24, 28, 30};

void LogMissing(const FatVolume* v, const char* component, const FatFile* dir) {
    FatLog(v, "open subdir %s in %s fails", component, dir->longName);
}

// Splits off the next path component into `out` (at most 255 characters) and
// tells whether a separator followed it. False when the component is too long.
bool NextComponent(const char** p, char* out, bool* separated) {
    size_t n = 0;
    while (**p != 0 && **p != kPathSeparator) {
        if (n == kFatMaxLongName)
            return false;
        out[n++] = *(*p)++;
    }
    out[n] = 0;
    *separated = **p == kPathSeparator;
    if (*separated)
        ++*p;
    return true;
}

// Walks the directories of `path` from a fresh root; leaves the parent in
// `dir` and the last component in `last` (empty when the path ends in a
// separator). kFatOk, kFatInvalidName, kFatDeviceError, or kFatNotFound for
// a missing directory (after logging it).
int WalkPath(FatVolume* v, const char* path, bool trimDirectories, FatFile* dir, char* last) {
    if (std::strlen(path) > kFatMaxPath)
        return kFatInvalidName;
    FatOpenRoot(v, dir);
    const char* p = path;
    if (*p == kPathSeparator)
        ++p;
    char component[kFatMaxLongName + 1];
    for (;;) {
        bool separated = false;
        if (!NextComponent(&p, component, &separated))
            return kFatInvalidName;
        if (!separated)
            break;
        if (trimDirectories)
            FatTrimName(component);
        FatFile found;
        int r = FatFindEntry(v, component, dir, &found);
        // A file is no directory to walk into.
        if (r == kFatOk && (found.attributes & kFatAttrDirectory) == 0)
            r = kFatNotFound;
        if (r != kFatOk) {
            if (r == kFatNotFound)
                LogMissing(v, component, dir);
            return r;
        }
        *dir = found;
    }
    std::strcpy(last, component);
    return kFatOk;
}

// Moves the file's current cluster to chain index `index`; with `extend`, a
// chain that ends before it grows. kFatOk, kFatEnd, kFatNoFreeCluster or
// kFatDeviceError.
int GoToCluster(FatFile* f, uint32_t index, bool extend) {
    FatVolume* v = f->volume;
    const uint32_t first = FatFirstCluster(f);
    if (!FatIsValidCluster(v, first))
        return kFatEnd;
    // No chain is longer than the volume has clusters.
    if (index >= v->clusterCount)
        return kFatEnd;
    if (!FatIsValidCluster(v, f->currentCluster) || f->clusterIndex > index) {
        f->currentCluster = first;
        f->clusterIndex = 0;
    }
    while (f->clusterIndex < index) {
        uint32_t next = 0;
        const int read = FatReadEntry(v, f->currentCluster, &next);
        if (read != kFatOk)
            return read;
        if (!FatIsValidCluster(v, next)) {
            if (!extend || !FatIsEndOfChain(v, next))
                return kFatEnd;
            uint32_t sector = FatClusterToSector(v, f->currentCluster) + v->sectorsPerCluster - 1;
            uint32_t cluster = f->currentCluster;
            const int grown = FatAppendCluster(v, &sector, &cluster);
            if (grown != kFatOk)
                return grown;
            next = cluster;
        }
        f->currentCluster = next;
        ++f->clusterIndex;
    }
    return kFatOk;
}

// Brings currentSector and sectorOffset in line with position.
void UpdatePositionFields(FatFile* f) {
    FatVolume* v = f->volume;
    const uint32_t clusterBytes = FatClusterBytes(v);
    f->sectorOffset = static_cast<uint16_t>(f->position % kFatSectorSize);
    if (!FatIsValidCluster(v, f->currentCluster))
        return;
    const uint32_t base = FatClusterToSector(v, f->currentCluster);
    if (f->position / clusterBytes == f->clusterIndex) {
        f->currentSector = base + (f->position % clusterBytes) / kFatSectorSize;
    } else {
        // At the end of the current cluster, before the next one is fetched.
        f->currentSector = base + v->sectorsPerCluster;
    }
}

// Walks from the entry set's first entry to its short entry.
int FindShortEntry(FatVolume* v, const FatFile* f, uint8_t** entry) {
    DirPos pos = PosAt(v, f->entrySector, f->entryOffset);
    for (;;) {
        const int load = LoadEntry(v, pos, entry);
        if (load != kFatOk)
            return load;
        if ((*entry)[0] == kEntryEnd)
            return kFatEnd;
        if ((*entry)[0] != kEntryDeleted && !IsLongNameEntry(*entry))
            return kFatOk;
        const int step = NextEntry(v, &pos, false);
        if (step != kFatOk)
            return step;
    }
}

void StoreShortEntry(uint8_t* e, const FatFile* f) {
    std::memcpy(e + kDirName, f->shortName, kShortNameLength);
    e[kDirAttributes] = f->attributes;
    e[kDirNtReserved] = f->ntReserved;
    e[kDirCreateTenths] = f->createTimeTenths;
    Store16LE(e + kDirCreateTime, f->createTime);
    Store16LE(e + kDirCreateDate, f->createDate);
    Store16LE(e + kDirAccessDate, f->accessDate);
    Store16LE(e + kDirClusterHigh, f->firstClusterHigh);
    Store16LE(e + kDirWriteTime, f->writeTime);
    Store16LE(e + kDirWriteDate, f->writeDate);
    Store16LE(e + kDirClusterLow, f->firstClusterLow);
    Store32LE(e + kDirFileSize, f->fileSize);
}

void SetFirstCluster(FatFile* f, uint32_t cluster) {
    f->firstClusterHigh = static_cast<uint16_t>(cluster >> 16);
    f->firstClusterLow = static_cast<uint16_t>(cluster);
}

// True when a short entry `shortName` exists in the directory.
int ShortNameTaken(FatVolume* v, uint32_t dirCluster, const char* shortName, bool* taken) {
    *taken = false;
    DirPos pos = DirStart(v, dirCluster);
    if (pos.cluster == 0 && v->rootDirSectors == 0)
        return kFatOk;
    for (;;) {
        uint8_t* e = nullptr;
        const int load = LoadEntry(v, pos, &e);
        if (load != kFatOk)
            return load;
        if (e[0] == kEntryEnd)
            return kFatOk;
        if (e[0] != kEntryDeleted && !IsLongNameEntry(e) &&
            std::memcmp(e, shortName, kShortNameLength) == 0) {
            *taken = true;
            return kFatOk;
        }
        const int step = NextEntry(v, &pos, false);
        if (step == kFatEnd)
            return kFatOk;
        if (step != kFatOk)
            return step;
    }
}

// Makes the short name unique in the directory with a numeric tail (~1,
// ~2, ...). Sets *needsLongName when the name changed.
int MakeUniqueShortName(FatVolume* v, uint32_t dirCluster, char* shortName, bool* changed) {
    *changed = false;
    bool taken = false;
    int r = ShortNameTaken(v, dirCluster, shortName, &taken);
    if (r != kFatOk || !taken)
        return r;
    char base[kShortBase + 1];
    size_t baseLength = 0;
    while (baseLength < kShortBase && shortName[baseLength] != ' ') {
        base[baseLength] = shortName[baseLength];
        ++baseLength;
    }
    for (uint32_t n = 1; n <= kMaxNumericTail; ++n) {
        char tail[kShortBase + 1];
        const int tailLength = std::snprintf(tail, sizeof tail, "~%u", n);
        const size_t keep = std::min(baseLength, kShortBase - static_cast<size_t>(tailLength));
        std::memset(shortName, ' ', kShortBase);
        std::memcpy(shortName, base, keep);
        std::memcpy(shortName + keep, tail, static_cast<size_t>(tailLength));
        r = ShortNameTaken(v, dirCluster, shortName, &taken);
        if (r != kFatOk)
            return r;
        if (!taken) {
            *changed = true;
            return kFatOk;
        }
    }
    return kFatRootFull;
}

// Frees the chain starting at `first`, bounded by the volume's cluster count.
int FreeChain(FatVolume* v, uint32_t first) {
    uint32_t cluster = first;
    for (uint32_t steps = 0; FatIsValidCluster(v, cluster) && steps < v->clusterCount; ++steps) {
        uint32_t next = 0;
        if (FatReadEntry(v, cluster, &next) != kFatOk)
            return kFatDeviceError;
        if (next == 0)
            break; // already free: not counted twice
        if (FatSetFatEntry(v, cluster, 0) != kFatOk)
            return kFatDeviceError;
        v->freeBytes += FatClusterBytes(v);
        if (FatIsEndOfChain(v, next))
            break;
        cluster = next;
    }
    return kFatOk;
}

// Writes a long-name entry for part `sequence` of the UTF-16 name `units`.
void StoreLongNameEntry(uint8_t* e, const uint16_t* units, uint32_t length, uint32_t sequence,
                        bool last, uint8_t checksum) {
    std::memset(e, 0, kEntrySize);
    e[0] = static_cast<uint8_t>(sequence | (last ? kLongNameLast : 0));
    for (uint32_t k = 0; k < kLongNameChars; ++k) {
        const uint32_t at = (sequence - 1) * kLongNameChars + k;
        // Positions after the name's end stay 0x0000.
        Store16LE(e + kLongNameCharOffsets[k], at < length ? units[at] : 0);
    }
    e[kDirAttributes] = kAttrLongName;
    e[kLongNameChecksum] = checksum;
}

void SetLastError(FatVolume* v, int code) {
    v->lastError = static_cast<uint32_t>(code);
}

// Copies the `clusters` clusters of the chain at `first` into newly allocated
// clusters: kFatOk with *copy (0 for no clusters), kFatBadChain when the chain
// ends or loops before, kFatNoFreeCluster, kFatDeviceError. The copy is
// referenced by nothing until the caller writes an entry naming it.
int CopyChain(FatVolume* v, uint32_t first, uint32_t clusters, uint32_t* copy) {
    *copy = 0;
    uint32_t from = first;
    uint32_t last = 0;
    uint8_t sector[kFatSectorSize];
    int r = kFatOk;
    for (uint32_t i = 0; i < clusters && r == kFatOk; ++i) {
        if (!FatIsValidCluster(v, from) || i >= v->clusterCount) {
            r = kFatBadChain;
            break;
        }
        uint32_t to = 0;
        r = last == 0 ? FatAllocateCluster(v, &to) : FatExtendChain(v, last, &to);
        if (r != kFatOk)
            break;
        if (last == 0)
            *copy = to;
        last = to;
        const uint32_t source = FatClusterToSector(v, from);
        const uint32_t target = FatClusterToSector(v, to);
        for (uint32_t s = 0; s < v->sectorsPerCluster && r == kFatOk; ++s) {
            if (v->readBytes(v->device, uint64_t{source + s} * kFatSectorSize, sector,
                             kFatSectorSize) != 0) {
                r = kFatDeviceError;
            } else {
                r = FatWriteSectors(v, target + s, sector, kFatSectorSize);
            }
        }
        if (r == kFatOk && i + 1 < clusters) {
            r = FatReadEntry(v, from, &from);
        }
    }
    if (r != kFatOk && *copy != 0) {
        FreeChain(v, *copy);
        *copy = 0;
    }
    return r;
}

// A file opened for appending is never changed where its directory entry can
// see it: the entry names the old chain and size until FatClose writes one
// block naming the new ones, so an interruption leaves the old file whole and
// at most lost clusters. Bytes that only fill the last cluster beyond the old
// size are invisible until then and are written in place; anything else
// (a new cluster, bytes inside the old size) first copies the chain.
int PrepareCopyOnWrite(FatFile* f, uint32_t total) {
    if (!f->copyOnWrite)
        return kFatOk;
    FatVolume* v = f->volume;
    const uint32_t first = FatFirstCluster(f);
    const uint32_t clusterBytes = FatClusterBytes(v);
    const uint32_t clusters = f->fileSize == 0 ? 0 : (f->fileSize - 1) / clusterBytes + 1;
    const uint64_t end = uint64_t{f->position} + total;
    const bool inPlace =
        first != 0 && f->position >= f->fileSize && end <= uint64_t{clusters} * clusterBytes;
    if (inPlace)
        return kFatOk;
    uint32_t copy = 0;
    const int r = CopyChain(v, first, clusters, &copy);
    if (r != kFatOk)
        return r;
    f->copyOnWrite = 0;
    f->replacedCluster = first;
    SetFirstCluster(f, copy);
    f->currentCluster = copy;
    f->clusterIndex = 0;
    return kFatOk;
}

} // namespace

// ---- Creating and deleting entries -------------------------------------------

namespace {

// A new entry's name as the directory stores it: the short name (made unique
// in the directory), the long name in UTF-16 units and the number of
// long-name entries it takes (0 for a name the short entry holds alone).
struct NewEntryName {
    uint16_t units[kFatMaxLongName];
    uint32_t length;
    uint32_t longEntries;
    uint8_t checksum;
};

// Fills `record` for a new entry named `name` in the directory at
// `dirCluster` and works out its name's entries.
int NameNewEntry(FatVolume* v, const char* name, uint32_t dirCluster, FatFile* record,
                 uint8_t attributes, NewEntryName* out) {
    int nameClass = FatCheckName(name);
    if (nameClass == kFatNameInvalid)
        return kFatInvalidName;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    FatMakeShortName(name, record->shortName);
    // A name of nothing but dots and spaces has no short name (and "." and
    // ".." are the directory's own entries).
    if (record->shortName[0] == ' ')
        return kFatInvalidName;
    bool changed = false;
    const int r = MakeUniqueShortName(v, dirCluster, record->shortName, &changed);
    if (r != kFatOk)
        return r;
    if (changed)
        nameClass = kFatNameLong;
    record->shortName[kShortNameLength] = 0;
    std::strncpy(record->longName, name, kFatMaxNameBytes - 1);
    record->attributes = attributes;
    record->createTime = record->writeTime = FatClockTime();
    record->createDate = record->accessDate = record->writeDate = FatClockDate();
    record->volume = v;
    out->checksum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(record->shortName));
    const int unitCount = FatUtf8ToUtf16(name, out->units, kFatMaxLongName);
    if (unitCount <= 0)
        return kFatInvalidName;
    out->length = static_cast<uint32_t>(unitCount);
    out->longEntries =
        nameClass == kFatNameLong ? (out->length + kLongNameChars - 1) / kLongNameChars : 0;
    return kFatOk;
}

// Where a new entry set goes.
struct EntryRoom {
    DirPos start;
    // A 0x00 entry left before the set (when the set moves on to the next
    // sector) would end the directory ahead of it: it becomes a deleted entry.
    DirPos endMarker;
    bool fillEnd;
};

// Finds room for `needed` entries: a run of deleted entries, or the
// directory's end (everything after the first 0x00 entry is free). A set
// that fits one sector is kept within one sector, so it reaches the card in
// a single block write: an interruption never leaves long-name entries
// without their short entry.
int FindRoom(FatVolume* v, uint32_t dirCluster, uint32_t needed, EntryRoom* room) {
    const bool oneSector = needed <= kFatSectorSize / kEntrySize;
    DirPos pos = DirStart(v, dirCluster);
    if (pos.cluster == 0 && v->rootDirSectors == 0)
        return kFatRootFull;
    *room = EntryRoom{pos, DirPos{}, false};
    uint32_t run = 0;
    bool pastEnd = false;
    for (;;) {
        uint8_t* e = nullptr;
        int r = LoadEntry(v, pos, &e);
        if (r != kFatOk)
            return r;
        if (e[0] == kEntryEnd && !pastEnd) {
            pastEnd = true;
            room->endMarker = pos;
        }
        if (pastEnd || e[0] == kEntryDeleted) {
            if (run == 0)
                room->start = pos;
            if (++run == needed)
                return kFatOk;
        } else {
            run = 0;
        }
        // At the end of a cluster-based directory the chain grows by a cleared
        // cluster; a full FAT16 root gives kFatRootFull.
        r = NextEntry(v, &pos, true);
        if (r != kFatOk)
            return r;
        if (oneSector && pos.offset == 0 && run > 0) {
            if (pastEnd && room->start.sector == room->endMarker.sector)
                room->fillEnd = true;
            run = 0;
        }
    }
}

// A new directory's first cluster with "." and "..": cleared and filled,
// and its chain written, before an entry points to it.
int StartDirectory(FatVolume* v, FatFile* record, uint32_t dirCluster) {
    uint32_t cluster = 0;
    int r = FatAllocateCluster(v, &cluster);
    if (r != kFatOk)
        return r;
    SetFirstCluster(record, cluster);
    r = ClearCluster(v, cluster);
    uint8_t* e = nullptr;
    if (r == kFatOk)
        r = LoadEntry(v, DirPos{cluster, FatClusterToSector(v, cluster), 0, 0}, &e);
    if (r != kFatOk) {
        FreeChain(v, cluster);
        FatFlushAll(v);
        return r;
    }
    FatFile dot = *record;
    std::memcpy(dot.shortName, ".          ", kShortNameLength);
    dot.attributes = kFatAttrDirectory;
    StoreShortEntry(e, &dot);
    // ".." of a directory in the root names cluster 0, on FAT32 too.
    const bool parentIsRoot =
        dirCluster == 0 || (v->fatType == kFatTypeFat32 && dirCluster == v->rootCluster);
    SetFirstCluster(&dot, parentIsRoot ? 0 : dirCluster);
    std::memcpy(dot.shortName, "..         ", kShortNameLength);
    StoreShortEntry(e + kEntrySize, &dot);
    v->directoryBuffer->dirty = 1;
    record->currentCluster = cluster;
    record->currentSector = FatClusterToSector(v, cluster);
    r = FatFlushSector(v, v->directoryBuffer);
    if (r == kFatOk)
        r = FatFlushSector(v, v->fatBuffer);
    return r;
}

// Turns the 0x00 entries from `endMarker` to the end of its sector into
// deleted entries.
int MoveDirectoryEnd(FatVolume* v, DirPos endMarker) {
    uint8_t* e = nullptr;
    const int r = LoadEntry(v, endMarker, &e);
    if (r != kFatOk)
        return r;
    for (uint32_t at = endMarker.offset; at < kFatSectorSize; at += kEntrySize) {
        uint8_t* slot = v->directoryBuffer->data + at;
        if (slot[0] == kEntryEnd)
            slot[0] = kEntryDeleted;
    }
    v->directoryBuffer->dirty = 1;
    return FatFlushSector(v, v->directoryBuffer);
}

// Long-name entries from the last part of the name down, then the short
// entry, from `pos` on; everything flushed.
int StoreEntrySet(FatVolume* v, DirPos pos, FatFile* record, const NewEntryName& name) {
    const uint32_t needed = name.longEntries + 1;
    record->entrySector = pos.sector;
    record->entryOffset = static_cast<uint16_t>(pos.offset);
    for (uint32_t i = 0; i < needed; ++i) {
        uint8_t* e = nullptr;
        int r = LoadEntry(v, pos, &e);
        if (r != kFatOk)
            return r;
        if (i < name.longEntries) {
            const uint32_t sequence = name.longEntries - i;
            StoreLongNameEntry(e, name.units, name.length, sequence, i == 0, name.checksum);
        } else {
            StoreShortEntry(e, record);
        }
        v->directoryBuffer->dirty = 1;
        if (i + 1 < needed) {
            r = NextEntry(v, &pos, true);
            if (r != kFatOk)
                return r;
        }
    }
    const int r = FatFlushAll(v);
    if (r != kFatOk)
        return r;
    record->hasLongName = name.longEntries > 0 ? 1 : 0;
    record->longNameChecksum = name.longEntries > 0 ? name.checksum : 0;
    return kFatOk;
}

} // namespace

int FatCreateEntry(FatVolume* v, const char* name, FatFile* dir, FatFile* record,
                   uint8_t attributes) {
    const uint32_t dirCluster = FatFirstCluster(dir);
    NewEntryName entryName;
    int r = NameNewEntry(v, name, dirCluster, record, attributes, &entryName);
    if (r != kFatOk)
        return r;
    EntryRoom room;
    r = FindRoom(v, dirCluster, entryName.longEntries + 1, &room);
    if (r != kFatOk)
        return r;
    // The set's sector and everything before it are written only after the
    // chain: flush a directory extension's FAT entries now.
    r = FatFlushSector(v, v->fatBuffer);
    if (r != kFatOk)
        return r;
    if ((attributes & kFatAttrDirectory) != 0) {
        r = StartDirectory(v, record, dirCluster);
        if (r != kFatOk)
            return r;
    }
    if (room.fillEnd) {
        r = MoveDirectoryEnd(v, room.endMarker);
        if (r != kFatOk)
            return r;
    }
    return StoreEntrySet(v, room.start, record, entryName);
}

int FatDeleteEntry(FatVolume* v, FatFile* f) {
    if (v->fatType != kFatTypeFat16 && v->fatType != kFatTypeFat32)
        return kFatUnsupportedType;
    if (IsDotEntry(f->shortName))
        return kFatInvalidName;
    const uint32_t first = FatFirstCluster(f);
    // Freeing a directory's chain would leave whatever it holds as lost
    // clusters: only an empty directory is deleted.
    if ((f->attributes & kFatAttrDirectory) != 0 && FatIsValidCluster(v, first)) {
        FatFile walk = *f;
        FatFile entry;
        int r = FatDirFirst(v, &walk, &entry);
        while (r == kFatOk && IsDotEntry(entry.shortName))
            r = FatDirNext(v, &walk, &entry);
        if (r == kFatDeviceError)
            return r;
        if (r != kFatEnd)
            return kFatDirectoryNotEmpty;
    }
    // The entries go first: once they are gone from the card nothing refers
    // to the chain, so an interruption while it is freed leaves lost clusters
    // only. Long-name entries precede their short entry, so the sectors are
    // written in that order and a half-deleted set is a short entry without
    // its long name, never a long name without its short entry.
    DirPos pos = PosAt(v, f->entrySector, f->entryOffset);
    for (;;) {
        uint8_t* e = nullptr;
        const int load = LoadEntry(v, pos, &e);
        if (load != kFatOk)
            return load;
        if (e[0] == kEntryEnd)
            break;
        if (e[0] != kEntryDeleted) {
            const bool longName = IsLongNameEntry(e);
            e[0] = kEntryDeleted;
            v->directoryBuffer->dirty = 1;
            if (!longName)
                break;
        }
        const int step = NextEntry(v, &pos, false);
        if (step == kFatEnd)
            break;
        if (step != kFatOk)
            return step;
    }
    const int entries = FatFlushSector(v, v->directoryBuffer);
    if (entries != kFatOk)
        return entries;
    // Then the chain, then the free count.
    if (first != 0 && !FatIsEndOfChain(v, first)) {
        const int freed = FreeChain(v, first);
        if (freed != kFatOk) {
            FatFlushAll(v);
            return freed;
        }
    }
    return FatFlushAll(v);
}

int FatDelete(FatVolume* v, const char* path) {
    FatFile dir;
    char last[kFatMaxLongName + 1];
    const int walk = WalkPath(v, path, false, &dir, last);
    if (walk == kFatDeviceError) {
        SetLastError(v, walk);
        return walk;
    }
    if (walk != kFatOk) {
        SetLastError(v, kFatNotFound);
        return kFatDeletePathMissing;
    }
    FatTrimName(last);
    FatFile found;
    const int r = FatFindEntry(v, last, &dir, &found);
    if (r == kFatDeviceError) {
        SetLastError(v, r);
        return r;
    }
    if (r != kFatOk) {
        SetLastError(v, kFatNotFound);
        return kFatDeleteFileMissing;
    }
    const int deleted = FatDeleteEntry(v, &found);
    if (deleted != kFatOk)
        SetLastError(v, deleted);
    return deleted;
}

int FatMakeDirs(FatVolume* v, const char* path) {
    if (std::strlen(path) > kFatMaxPath)
        return kFatInvalidName;
    FatFile dir;
    FatOpenRoot(v, &dir);
    const char* p = path;
    if (*p == kPathSeparator)
        ++p;
    char component[kFatMaxLongName + 1];
    while (*p != 0) {
        bool separated = false;
        if (!NextComponent(&p, component, &separated))
            return kFatInvalidName;
        FatFile found;
        int r = FatFindEntry(v, component, &dir, &found);
        if (r == kFatNotFound) {
            LogMissing(v, component, &dir);
            r = FatCreateEntry(v, component, &dir, &found, kFatAttrDirectory | kFatAttrArchive);
        } else if (r == kFatOk && (found.attributes & kFatAttrDirectory) == 0) {
            r = kFatNotFound; // a file stands where the directory should be
        }
        if (r != kFatOk) {
            FatFlushAll(v);
            return r;
        }
        dir = found;
    }
    return FatFlushAll(v);
}

// ---- Files ---------------------------------------------------------------------

FatFile* FatOpen(FatVolume* v, const char* path, const char* mode, FatFile* record) {
    const bool read = std::strchr(mode, 'r') != nullptr;
    const bool write = !read && std::strchr(mode, 'w') != nullptr;
    const bool append = !read && !write && std::strchr(mode, 'a') != nullptr;
    if (!read && !write && !append) {
        SetLastError(v, kFatInvalidName);
        return nullptr;
    }
    FatFile dir;
    char last[kFatMaxLongName + 1];
    int r = WalkPath(v, path, true, &dir, last);
    if (r != kFatOk) {
        SetLastError(v, r);
        return nullptr;
    }
    FatTrimName(last);
    FatFile found;
    r = FatFindEntry(v, last, &dir, &found);
    if (read || append) {
        if (r != kFatOk) {
            SetLastError(v, r);
            return nullptr;
        }
        if (append && (found.attributes & (kFatAttrReadOnly | kFatAttrDirectory)) != 0) {
            SetLastError(v, kFatReadOnly);
            return nullptr;
        }
        *record = found;
        record->openForWrite = append ? 1 : 0;
        record->copyOnWrite = append ? 1 : 0;
        record->replacedCluster = 0;
        if (append && FatSeek(record, 0, 2) != 0) {
            SetLastError(v, kFatEnd);
            return nullptr;
        }
        return record;
    }
    // "w": replace an existing file by a new empty one.
    if (r == kFatOk) {
        if ((found.attributes & (kFatAttrReadOnly | kFatAttrDirectory)) != 0) {
            SetLastError(v, kFatReadOnly);
            return nullptr;
        }
        r = FatDeleteEntry(v, &found);
        if (r != kFatOk) {
            SetLastError(v, r);
            return nullptr;
        }
    } else if (r != kFatNotFound) {
        SetLastError(v, r);
        return nullptr;
    }
    r = FatCreateEntry(v, last, &dir, record, kFatAttrArchive);
    if (r != kFatOk) {
        SetLastError(v, r);
        return nullptr;
    }
    record->openForWrite = 1;
    return record;
}

uint32_t FatRead(void* buffer, uint32_t size, uint32_t count, FatFile* f) {
    FatVolume* v = f->volume;
    if (v == nullptr || FatFirstCluster(f) == 0 || f->position >= f->fileSize)
        return 0;
    const uint64_t asked = uint64_t{size} * count;
    const uint32_t amount =
        static_cast<uint32_t>(std::min<uint64_t>(asked, f->fileSize - f->position));
    const uint32_t clusterBytes = FatClusterBytes(v);
    // The chain must end exactly at the last cluster the size needs: one that
    // ends earlier, goes on (or loops back) is no file to deliver.
    const uint32_t lastIndex = (f->fileSize - 1) / clusterBytes;
    // The FAT sectors of the rest of the file's chain (were it contiguous)
    // come in one card read where a lookup misses: the data's block stream
    // then runs on past FAT sector boundaries.
    const uint32_t entryBytes = v->fatType == kFatTypeFat32 ? 4 : 2;
    const uint64_t restEntries = uint64_t{lastIndex} - f->position / clusterBytes + 2;
    v->fatAheadWant = static_cast<uint32_t>(std::min<uint64_t>(
        restEntries * entryBytes / kFatSectorSize + 2, kFatMaxDeviceRead / kFatSectorSize));
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < amount) {
        const uint32_t offset = f->position % clusterBytes;
        int r = GoToCluster(f, f->position / clusterBytes, false);
        if (r != kFatOk) {
            SetLastError(v, r == kFatEnd ? kFatBadChain : r);
            break;
        }
        const uint32_t wanted = std::min(amount - done, kFatMaxDeviceRead);
        // Physically consecutive clusters are read in one piece.
        const uint32_t runStart = f->currentCluster;
        uint32_t run = clusterBytes - offset;
        while (run < wanted) {
            uint32_t next = 0;
            if (FatReadEntry(v, f->currentCluster, &next) != kFatOk ||
                next != f->currentCluster + 1 || !FatIsValidCluster(v, next) ||
                f->clusterIndex + 1 >= v->clusterCount) {
                break;
            }
            f->currentCluster = next;
            ++f->clusterIndex;
            run += clusterBytes;
        }
        if (f->clusterIndex == lastIndex) {
            uint32_t next = 0;
            r = FatReadEntry(v, f->currentCluster, &next);
            if (r != kFatOk || !FatIsEndOfChain(v, next)) {
                SetLastError(v, r != kFatOk ? r : kFatBadChain);
                f->currentCluster = runStart;
                f->clusterIndex = f->position / clusterBytes;
                break;
            }
        }
        const uint32_t n = std::min(run, wanted);
        const uint64_t address =
            uint64_t{FatClusterToSector(v, runStart)} * kFatSectorSize + offset;
        if (v->readBytes(v->device, address, out + done, static_cast<uint16_t>(n)) != 0) {
            SetLastError(v, kFatDeviceError);
            // The clusters of the failed run were not read: step back to its start.
            f->currentCluster = runStart;
            f->clusterIndex = f->position / clusterBytes;
            break;
        }
        done += n;
        f->position += n;
    }
    v->fatAheadWant = 0;
    UpdatePositionFields(f);
    return done;
}

uint32_t FatWrite(const void* source, uint32_t size, uint32_t count, FatFile* f) {
    FatVolume* v = f->volume;
    if (v == nullptr)
        return 0;
    if (!f->openForWrite || (f->attributes & kFatAttrReadOnly) != 0) {
        SetLastError(v, kFatReadOnly);
        return 0;
    }
    const uint64_t asked = uint64_t{size} * count;
    // A FAT file holds at most 4 GiB - 1 bytes.
    const uint32_t total =
        static_cast<uint32_t>(std::min<uint64_t>(asked, 0xFFFFFFFFu - f->position));
    if (total == 0)
        return 0;
    const int prepared = PrepareCopyOnWrite(f, total);
    if (prepared != kFatOk) {
        SetLastError(v, prepared);
        return 0;
    }
    if (FatFirstCluster(f) == 0) {
        uint32_t cluster = 0;
        const int r = FatAllocateCluster(v, &cluster);
        if (r != kFatOk) {
            SetLastError(v, r);
            return 0;
        }
        SetFirstCluster(f, cluster);
        f->currentCluster = cluster;
        f->clusterIndex = 0;
    }
    const uint32_t clusterBytes = FatClusterBytes(v);
    const auto* in = static_cast<const uint8_t*>(source);
    uint32_t done = 0;
    while (done < total) {
        const uint32_t offset = f->position % clusterBytes;
        int r = GoToCluster(f, f->position / clusterBytes, true);
        if (r != kFatOk) {
            SetLastError(v, r);
            break;
        }
        const uint32_t sector = FatClusterToSector(v, f->currentCluster) + offset / kFatSectorSize;
        const uint32_t inSector = offset % kFatSectorSize;
        uint32_t n = 0;
        if (inSector == 0 && total - done >= kFatSectorSize) {
            // Whole sectors go straight to the card, as many as the cluster holds.
            const uint32_t sectorsLeft = v->sectorsPerCluster - offset / kFatSectorSize;
            n = std::min((total - done) / kFatSectorSize, sectorsLeft) * kFatSectorSize;
            r = FatWriteSectors(v, sector, in + done, n);
        } else {
            n = std::min(total - done, kFatSectorSize - inSector);
            r = FatLoadSector(v, v->dataBuffer, sector);
            if (r == kFatOk) {
                std::memcpy(v->dataBuffer->data + inSector, in + done, n);
                v->dataBuffer->dirty = 1;
                r = FatFlushSector(v, v->dataBuffer);
            }
        }
        if (r != kFatOk) {
            SetLastError(v, r);
            break;
        }
        done += n;
        f->position += n;
        if (f->position > f->fileSize)
            f->fileSize = f->position;
    }
    UpdatePositionFields(f);
    return done;
}

int FatSeek(FatFile* f, int32_t offset, int origin) {
    int64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = int64_t{f->position} + offset;
        break;
    case 2:
        target = int64_t{f->fileSize} + offset;
        break;
    default:
        return -1;
    }
    if (target < 0 || target > f->fileSize)
        return -1;
    FatVolume* v = f->volume;
    const auto position = static_cast<uint32_t>(target);
    if (v == nullptr || f->fileSize == 0 || FatFirstCluster(f) == 0) {
        if (position != 0)
            return -1;
        f->position = 0;
        f->currentCluster =
            v != nullptr && FatIsValidCluster(v, FatFirstCluster(f)) ? FatFirstCluster(f) : 0;
        f->clusterIndex = 0;
        if (v != nullptr)
            UpdatePositionFields(f);
        return 0;
    }
    const uint32_t clusterBytes = FatClusterBytes(v);
    // The end of a file that fills its last cluster lies in that cluster.
    const uint32_t index = std::min(position / clusterBytes, (f->fileSize - 1) / clusterBytes);
    if (GoToCluster(f, index, false) != kFatOk)
        return -1;
    f->position = position;
    UpdatePositionFields(f);
    return 0;
}

uint32_t FatTell(const FatFile* f) {
    return f->position;
}

int FatClose(FatFile* f) {
    if (!f->openForWrite)
        return kFatOk;
    FatVolume* v = f->volume;
    // The data is on the card already; the chain goes next, and only then the
    // entry that makes the clusters and the size visible.
    int r = FatFlushSector(v, v->dataBuffer);
    if (r == kFatOk)
        r = FatFlushSector(v, v->fatBuffer);
    if (r != kFatOk) {
        FatFlushAll(v);
        SetLastError(v, r);
        return r;
    }
    uint8_t* e = nullptr;
    r = FindShortEntry(v, f, &e);
    if (r != kFatOk) {
        SetLastError(v, r == kFatEnd ? kFatNotFound : r);
        return r == kFatEnd ? kFatNotFound : r;
    }
    e[kDirAttributes] = f->attributes;
    e[kDirCreateTenths] = f->createTimeTenths;
    Store16LE(e + kDirAccessDate, FatClockDate());
    Store16LE(e + kDirWriteDate, FatClockDate());
    Store16LE(e + kDirWriteTime, FatClockTime());
    Store16LE(e + kDirClusterHigh, f->firstClusterHigh);
    Store16LE(e + kDirClusterLow, f->firstClusterLow);
    Store32LE(e + kDirFileSize, f->fileSize);
    v->directoryBuffer->dirty = 1;
    r = FatFlushSector(v, v->directoryBuffer);
    // Once the entry names the copy, the chain it replaced is freed.
    if (r == kFatOk && f->replacedCluster != 0) {
        const uint32_t replaced = f->replacedCluster;
        f->replacedCluster = 0;
        if (!FatIsEndOfChain(v, replaced))
            r = FreeChain(v, replaced);
        if (r == kFatOk)
            r = FatFlushSector(v, v->fatBuffer);
    }
    // The free count last, then the volume is clean again.
    if (r == kFatOk)
        r = FatFlushAll(v);
    if (r != kFatOk)
        SetLastError(v, r);
    return r;
}

} // namespace vadrel
