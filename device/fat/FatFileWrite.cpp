// FAT files and paths, the writing side: creating and deleting entries,
// writing and closing files, making folders. Reading is in FatFileIo.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ByteOrder.h"
#include "device/fat/FatFile.h"
#include "device/fat/FatInternal.h"

namespace vadrel {

using namespace fat_internal;

namespace {

constexpr uint32_t kShortNameLength = 11;
constexpr uint32_t kShortBase = 8;
constexpr uint32_t kMaxNumericTail = 999999;
constexpr uint32_t kLongNameCharOffsets[kLongNameChars] = {1,  3,  5,  7,  9,  14, 16,
                                                           18, 20, 22, 24, 28, 30};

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
    // Within a run the entries stay in the directory buffer, which goes to
    // the card before any FAT sector that frees their clusters.
    if (v->inRun) {
        v->entriesFirst = v->directoryBuffer->dirty ? 1 : v->entriesFirst;
    } else {
        const int entries = FatFlushSector(v, v->directoryBuffer);
        if (entries != kFatOk)
            return entries;
    }
    // Then the chain, then the free count.
    if (first != 0 && !FatIsEndOfChain(v, first)) {
        const int freed = FreeChain(v, first);
        if (freed != kFatOk) {
            FatFlushAll(v);
            return freed;
        }
    }
    return v->inRun ? kFatOk : FatFlushAll(v);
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
