// FAT directories: walking, reading entries with long names, lookup.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ByteOrder.h"
#include "device/fat/FatFile.h"
#include "device/fat/FatInternal.h"

namespace vadrel {

using namespace fat_internal;

namespace {

// Positions of the 13 characters in a long-name entry (UTF-16, low byte first).
constexpr uint32_t kLongNameCharOffsets[kLongNameChars] = {1,  3,  5,  7,  9,  14, 16,
                                                           18, 20, 22, 24, 28, 30};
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
            if (step != kFatOk)
                return step;
        }
        uint8_t* entry = nullptr;
        const int load = LoadEntry(v, *pos, &entry);
        if (load != kFatOk)
            return load;
        if (entry[0] == kEntryEnd)
            return kFatEnd;
        if (entry[0] != kEntryDeleted)
            return kFatOk;
        pos->offset += kEntrySize;
    }
}

constexpr uint8_t kNtLowerBase = 0x08;       // entry byte 12: show the name part in lower case
constexpr uint8_t kNtLowerExtension = 0x10;  // and the extension
constexpr uint8_t kShortNameE5Escape = 0x05; // a first byte of 0x05 stands for 0xE5

// A short-name character as shown: lower case where the case bit asks for it
// (ASCII and the Latin-1 capitals, the letters of code page 850's names).
uint16_t ShownChar(uint8_t c, bool lower) {
    const uint16_t u = Cp850ToUnicode(c);
    if (!lower)
        return u;
    if (u >= 'A' && u <= 'Z')
        return static_cast<uint16_t>(u - 'A' + 'a');
    constexpr uint16_t kLatin1CapitalFirst = 0xC0, kLatin1CapitalLast = 0xDE,
                       kMultiplication = 0xD7;
    if (u >= kLatin1CapitalFirst && u <= kLatin1CapitalLast && u != kMultiplication)
        return static_cast<uint16_t>(u + 0x20);
    return u;
}

// The short name shown as NAME.EXT: case as stored, except where the entry's
// case bits ask for lower case (names such as "readme.txt" that fit a short
// entry are stored that way instead of with a long name). Bytes above ASCII
// are code page 850.
void DisplayShortName(const uint8_t* entry, char* out) {
    const bool lowerBase = (entry[kDirNtReserved] & kNtLowerBase) != 0;
    const bool lowerExt = (entry[kDirNtReserved] & kNtLowerExtension) != 0;
    uint16_t units[kShortNameLength + 1];
    uint32_t n = 0;
    for (uint32_t i = 0; i < kShortBase && entry[i] != ' '; ++i) {
        const uint8_t c = i == 0 && entry[i] == kShortNameE5Escape ? kEntryDeleted : entry[i];
        units[n++] = ShownChar(c, lowerBase);
    }
    uint32_t ext = 0;
    if (entry[10] != ' ') {
        ext = 3;
    } else if (entry[9] != ' ') {
        ext = 2;
    } else if (entry[8] != ' ') {
        ext = 1;
    }
    if (ext > 0) {
        units[n++] = '.';
        for (uint32_t i = 0; i < ext; ++i)
            units[n++] = ShownChar(entry[kShortBase + i], lowerExt);
    }
    FatUtf16ToUtf8(units, n, out, kFatMaxNameBytes);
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

// A long-name set being gathered: it belongs to the short entry that follows
// only when it starts with the last-part flag, counts its sequence numbers
// down to 1 without a gap and carries one checksum throughout. Anything else
// is an orphan (an interrupted write, another system's leftovers, a damaged
// byte) and the short name stands.
struct LongNameSet {
    uint16_t units[kMaxLongNameEntries * kLongNameChars];
    uint32_t expected = 0; // sequence number the next entry must carry; 0: complete
    uint32_t length = 0;   // units in the name
    uint8_t checksum = 0;
    bool valid = false;
    uint32_t sector = 0; // where the set's first entry is
    uint32_t offset = 0;

    void Add(const uint8_t* e, uint32_t sector, uint32_t offset) {
        const uint32_t sequence = e[0] & kLongNameSequenceMask;
        const bool starts = (e[0] & kLongNameLast) != 0;
        if (starts) {
            // A new set begins; whatever came before it was an orphan.
            valid = sequence >= 1 && sequence <= kMaxLongNameEntries;
            this->sector = sector;
            this->offset = offset;
            checksum = e[kLongNameChecksum];
            length = sequence * kLongNameChars;
            expected = sequence;
        } else if (!valid || sequence != expected || e[kLongNameChecksum] != checksum) {
            valid = false;
            return;
        }
        if (!valid)
            return;
        for (uint32_t k = 0; k < kLongNameChars; ++k) {
            units[(sequence - 1) * kLongNameChars + k] = Load16LE(e + kLongNameCharOffsets[k]);
        }
        --expected;
    }

    bool Belongs(const uint8_t* shortEntry) const {
        return valid && expected == 0 && ShortNameChecksum(shortEntry) == checksum;
    }

    // The name up to its terminator (0x0000) or padding (0xFFFF).
    void Decode(char* out) const {
        uint32_t n = 0;
        while (n < length && n < kFatMaxLongName && units[n] != 0x0000 && units[n] != 0xFFFF)
            ++n;
        FatUtf16ToUtf8(units, n, out, kFatMaxNameBytes);
    }
};

// Reads the entry set at the cursor into `f`, leaving the cursor on the short
// entry. The cursor offers Entry(&e) (the current 32 bytes), Sector(),
// Offset() and NextUsed() (the next entry that is not deleted: kFatOk,
// kFatEnd or kFatDeviceError).
template <typename Cursor> int ReadEntryAt(FatVolume* v, Cursor& cursor, FatFile* f) {
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->entrySector = cursor.Sector();
    f->entryOffset = static_cast<uint16_t>(cursor.Offset());
    const uint8_t* entry = nullptr;
    int result = cursor.Entry(&entry);
    if (result != kFatOk)
        return result;
    LongNameSet set;
    bool sawLongName = false;
    while (IsLongNameEntry(entry)) {
        sawLongName = true;
        set.Add(entry, cursor.Sector(), cursor.Offset());
        result = cursor.NextUsed();
        if (result != kFatOk)
            return result;
        result = cursor.Entry(&entry);
        if (result != kFatOk)
            return result;
    }
    if (sawLongName && set.Belongs(entry)) {
        f->hasLongName = 1;
        f->longNameChecksum = set.checksum;
        f->entrySector = set.sector;
        f->entryOffset = static_cast<uint16_t>(set.offset);
        set.Decode(f->longName);
    } else if (sawLongName) {
        // Orphaned long-name entries belong to no file: the entry set is the
        // short entry alone.
        f->entrySector = cursor.Sector();
        f->entryOffset = static_cast<uint16_t>(cursor.Offset());
    }
    // Without a long name, or when it decodes to nothing, the short name is shown.
    if (f->longName[0] == 0)
        DisplayShortName(entry, f->longName);
    std::memcpy(f->shortName, entry, kShortNameLength);
    f->shortName[kShortNameLength] = 0;
    CopyShortFields(entry, f);
    f->volume = v;
    const uint32_t first = FatFirstCluster(f);
    if (FatIsValidCluster(v, first)) {
        f->currentCluster = first;
        f->currentSector = FatClusterToSector(v, first);
    }
    return kFatOk;
}

// The sector-by-sector walk of FatDirFirst and FatDirNext, through the
// directory buffer.
struct BufferCursor {
    FatVolume* v;
    FatFile* dir;
    int Entry(const uint8_t** e) {
        uint8_t* loaded = nullptr;
        const int r = LoadEntry(v, PosOf(dir), &loaded);
        *e = loaded;
        return r;
    }
    uint32_t Sector() const { return dir->currentSector; }
    uint32_t Offset() const { return dir->sectorOffset; }
    int NextUsed() {
        DirPos pos = PosOf(dir);
        pos.offset += kEntrySize;
        const int r = FindUsedEntry(v, &pos);
        StorePos(dir, pos);
        return r;
    }
};

// A directory read into memory: `data` holds its sectors in order, `sectors`
// their numbers.
struct RunCursor {
    const std::vector<uint8_t>& data;
    const std::vector<uint32_t>& sectors;
    size_t at = 0;
    int Entry(const uint8_t** e) const {
        *e = data.data() + at;
        return kFatOk;
    }
    uint32_t Sector() const { return sectors[at / kFatSectorSize]; }
    uint32_t Offset() const { return static_cast<uint32_t>(at % kFatSectorSize); }
    // Skips deleted entries from `at` on.
    int SkipDeleted() {
        while (at < data.size() && data[at] == kEntryDeleted)
            at += kEntrySize;
        if (at >= data.size() || data[at] == kEntryEnd)
            return kFatEnd;
        return kFatOk;
    }
    int NextUsed() {
        at += kEntrySize;
        return SkipDeleted();
    }
};

int ReadEntry(FatVolume* v, FatFile* dir, FatFile* f) {
    BufferCursor cursor{v, dir};
    return ReadEntryAt(v, cursor, f);
}

// True when the sectors hold the directory's end mark.
bool HoldsEnd(const uint8_t* data, uint32_t length) {
    for (uint32_t at = 0; at < length; at += kEntrySize) {
        if (data[at] == kEntryEnd)
            return true;
    }
    return false;
}

// Reads `count` sectors from `first` on into the end of `data` in reads of
// at most kFatMaxDeviceRead bytes, stopping after the read that holds the
// end mark. The directory buffer holds the newest copy of its sector (it may
// not be written back yet), so it takes the place of what the card sent.
int ReadSectors(FatVolume* v, uint32_t first, uint32_t count, std::vector<uint8_t>* data,
                std::vector<uint32_t>* sectors, bool* ended) {
    const uint32_t perRead = kFatMaxDeviceRead / kFatSectorSize;
    for (uint32_t done = 0; done < count && !*ended;) {
        // A directory's first sector alone is read first: most directories
        // (a card's root with a few folders) end in it, and a long read
        // costs wire time for nothing then.
        const uint32_t n = data->empty() ? 1 : std::min(perRead, count - done);
        const size_t at = data->size();
        data->resize(at + size_t{n} * kFatSectorSize);
        const uint32_t sector = first + done;
        if (v->readBytes(v->device, uint64_t{sector} * kFatSectorSize, data->data() + at,
                         static_cast<uint16_t>(n * kFatSectorSize)) != 0) {
            return kFatDeviceError;
        }
        for (uint32_t i = 0; i < n; ++i) {
            sectors->push_back(sector + i);
            const FatSectorBuffer* b = v->directoryBuffer;
            if (b->sector == sector + i)
                std::memcpy(data->data() + at + size_t{i} * kFatSectorSize, b->data,
                            kFatSectorSize);
        }
        *ended = HoldsEnd(data->data() + at, n * kFatSectorSize);
        done += n;
    }
    return kFatOk;
}

// Reads the directory whose first cluster is `cluster` (0: the root) into
// memory: the FAT16 root as one run, a cluster-based directory in runs of
// physically consecutive clusters. Bounded by the format's 65536 entries.
int ReadWholeDirectory(FatVolume* v, uint32_t cluster, std::vector<uint8_t>* data,
                       std::vector<uint32_t>* sectors, bool* beyond) {
    *beyond = false;
    const DirPos start = DirStart(v, cluster);
    bool ended = false;
    if (start.cluster == 0) {
        const uint32_t count = std::min(v->rootDirSectors, kMaxDirectorySectors);
        return ReadSectors(v, start.sector, count, data, sectors, &ended);
    }
    const uint32_t perCluster = v->sectorsPerCluster;
    uint32_t runFirst = start.cluster;
    uint32_t runClusters = 1;
    uint32_t current = start.cluster;
    uint32_t total = perCluster;
    for (;;) {
        uint32_t next = 0;
        const int read = FatReadEntry(v, current, &next);
        if (read == kFatDeviceError)
            return kFatDeviceError;
        const bool chained = read == kFatOk && FatIsValidCluster(v, next);
        const bool more = chained && total + perCluster <= kMaxDirectorySectors;
        if (more && next == current + 1) {
            ++runClusters;
        } else {
            const int r = ReadSectors(v, FatClusterToSector(v, runFirst), runClusters * perCluster,
                                      data, sectors, &ended);
            if (r == kFatOk && !ended && chained && !more) {
                // The chain goes on past the format's 65536 entries: entries
                // there are reported, not dropped without a word.
                uint8_t first[kFatSectorSize];
                if (v->readBytes(v->device, uint64_t{FatClusterToSector(v, next)} * kFatSectorSize,
                                 first, kFatSectorSize) != 0)
                    return kFatDeviceError;
                *beyond = first[0] != kEntryEnd;
            }
            if (r != kFatOk || ended || !more)
                return r;
            runFirst = next;
            runClusters = 1;
        }
        current = next;
        total += perCluster;
    }
}

} // namespace

namespace fat_internal {

bool IsLongNameEntry(const uint8_t* entry) {
    return (entry[kDirAttributes] & kAttrLongNameMask) == kAttrLongName &&
           entry[0] != kEntryDeleted && entry[0] != kEntryEnd;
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
    if (sector >= v->firstDataSector)
        pos.cluster = FatSectorToCluster(v, sector);
    return pos;
}

DirPos DirStart(const FatVolume* v, uint32_t cluster) {
    if (cluster == 0 && v->fatType == kFatTypeFat32)
        cluster = v->rootCluster;
    if (cluster == 0 || !FatIsValidCluster(v, cluster))
        return DirPos{0, v->rootDirSector, 0, 0};
    return DirPos{cluster, FatClusterToSector(v, cluster), 0, 0};
}

int StepSector(FatVolume* v, DirPos* pos, bool extend) {
    if (pos->walked + 1 >= kMaxDirectorySectors)
        return extend ? kFatRootFull : kFatEnd;
    if (pos->cluster == 0) {
        // The FAT16 root directory: a fixed run of sectors.
        if (pos->sector + 1 >= v->rootDirSector + v->rootDirSectors)
            return extend ? kFatRootFull : kFatEnd;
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
    if (read == kFatDeviceError)
        return kFatDeviceError;
    if (read != kFatOk || !FatIsValidCluster(v, next)) {
        if (!extend)
            return kFatEnd;
        // Only a proper end of chain is extended; a broken chain stays as it is.
        if (read != kFatOk || !FatIsEndOfChain(v, next))
            return kFatEnd;
        const int grown = FatExtendChain(v, pos->cluster, &next);
        if (grown != kFatOk)
            return grown;
        const int cleared = ClearCluster(v, next);
        if (cleared != kFatOk)
            return cleared;
    }
    pos->cluster = next;
    pos->sector = FatClusterToSector(v, next);
    ++pos->walked;
    return kFatOk;
}

int NextEntry(FatVolume* v, DirPos* pos, bool extend) {
    pos->offset += kEntrySize;
    if (pos->offset < kFatSectorSize)
        return kFatOk;
    pos->offset = 0;
    return StepSector(v, pos, extend);
}

int LoadEntry(FatVolume* v, const DirPos& pos, uint8_t** entry) {
    if (FatLoadSector(v, v->directoryBuffer, pos.sector) != kFatOk)
        return kFatDeviceError;
    *entry = v->directoryBuffer->data + pos.offset;
    return kFatOk;
}

int ClearCluster(FatVolume* v, uint32_t cluster) {
    static const uint8_t kZeros[kFatSectorSize] = {};
    const uint32_t first = FatClusterToSector(v, cluster);
    for (uint32_t s = 0; s < v->sectorsPerCluster; ++s) {
        if (FatWriteSectors(v, first + s, kZeros, kFatSectorSize) != kFatOk)
            return kFatDeviceError;
    }
    return kFatOk;
}

} // namespace fat_internal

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
    if (start.cluster == 0 && v->rootDirSectors == 0)
        return kFatEnd;
    DirPos pos = start;
    const int result = FindUsedEntry(v, &pos);
    StorePos(dir, pos);
    if (result != kFatOk)
        return result;
    return ReadEntry(v, dir, entry);
}

int FatDirNext(FatVolume* v, FatFile* dir, FatFile* entry) {
    DirPos pos = PosOf(dir);
    if (pos.cluster == 0 && v->rootDirSectors == 0)
        return kFatEnd;
    pos.offset += kEntrySize;
    const int result = FindUsedEntry(v, &pos);
    StorePos(dir, pos);
    if (result != kFatOk)
        return result;
    return ReadEntry(v, dir, entry);
}

int FatReadDir(FatVolume* v, const FatFile* dir, FatDirVisitor visit, void* context) {
    std::vector<uint8_t> data;
    std::vector<uint32_t> sectors;
    const uint32_t first = FatFirstCluster(dir);
    if (DirStart(v, first).cluster == 0 && v->rootDirSectors == 0)
        return kFatOk;
    bool beyond = false;
    const int read = ReadWholeDirectory(v, first, &data, &sectors, &beyond);
    if (read != kFatOk)
        return read;
    RunCursor cursor{data, sectors};
    FatFile entry;
    for (int r = cursor.SkipDeleted(); r == kFatOk; r = cursor.NextUsed()) {
        r = ReadEntryAt(v, cursor, &entry);
        if (r != kFatOk)
            break;
        if (!visit(context, &entry))
            return kFatOk;
    }
    return beyond ? kFatTooManyEntries : kFatOk;
}

int FatFindEntry(FatVolume* v, const char* name, FatFile* directory, FatFile* result) {
    if (FatCheckName(name) == kFatNameInvalid)
        return kFatInvalidName;
    FatFile walk = *directory;
    FatFile entry;
    int r = FatDirFirst(v, &walk, &entry);
    while (r == kFatOk) {
        // The volume label names no file.
        if ((entry.attributes & kFatAttrVolumeLabel) == 0 && FatNamesEqual(entry.longName, name)) {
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

} // namespace vadrel
