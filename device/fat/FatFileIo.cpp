// FAT files and paths, the reading side: walking paths, opening, reading,
// seeking. Writing, creating and deleting are in FatFileWrite.cpp.
#include <algorithm>
#include <cstring>

#include "device/fat/FatFile.h"
#include "device/fat/FatInternal.h"

namespace vadrel {

using namespace fat_internal;

namespace fat_internal {

void SetLastError(FatVolume* v, int code) {
    v->lastError = static_cast<uint32_t>(code);
}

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

} // namespace fat_internal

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

} // namespace vadrel
