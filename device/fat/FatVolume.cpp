// FAT volume: mount, geometry, FAT entries, chains, allocation, buffers.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ByteOrder.h"
#include "device/fat/Fat.h"

namespace vadrel {

namespace {

// Boot sector (BIOS parameter block) offsets.
constexpr uint32_t kBootJump = 0;
constexpr uint32_t kBootOemName = 3;
constexpr uint32_t kBootBytesPerSector = 11;
constexpr uint32_t kBootSectorsPerCluster = 13;
constexpr uint32_t kBootReservedSectors = 14;
constexpr uint32_t kBootNumberOfFats = 16;
constexpr uint32_t kBootRootEntryCount = 17;
constexpr uint32_t kBootTotalSectors16 = 19;
constexpr uint32_t kBootFatSize16 = 22;
constexpr uint32_t kBootSectorsPerTrack = 24;
constexpr uint32_t kBootTotalSectors32 = 32;
constexpr uint32_t kBootFatSize32 = 36;
constexpr uint32_t kBootRootCluster = 44;
constexpr uint32_t kBootFsInfoSector = 48;
constexpr uint32_t kBootSignature = 510;
// The boot sector's flags byte (FAT16 and FAT32 layouts) and its
// "volume dirty" bit.
constexpr uint32_t kBootFlags16 = 37;
constexpr uint32_t kBootFlags32 = 65;
constexpr uint8_t kBootFlagDirty = 0x01;

// FSInfo block of FAT32.
constexpr uint32_t kFsInfoLeadOffset = 0;
constexpr uint32_t kFsInfoStructOffset = 484;
constexpr uint32_t kFsInfoFreeCount = 488;
constexpr uint32_t kFsInfoNextFree = 492;
constexpr uint32_t kFsInfoTrailOffset = 508;
constexpr uint32_t kFsInfoLeadSignature = 0x41615252;
constexpr uint32_t kFsInfoStructSignature = 0x61417272;
constexpr uint32_t kFsInfoTrailSignature = 0xAA550000;
constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;

constexpr uint8_t kJumpShort = 0xEB;
constexpr uint8_t kJumpShortNop = 0x90;
constexpr uint8_t kJumpNear = 0xE9;
constexpr uint8_t kSignature0 = 0x55;
constexpr uint8_t kSignature1 = 0xAA;

constexpr uint32_t kDirEntrySize = 32;
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
constexpr uint32_t kFirstCluster = 2;

// FAT entry 1 carries the volume's state bits.
constexpr uint32_t kFat16CleanBit = 0x8000;
constexpr uint32_t kFat16NoErrorBit = 0x4000;
constexpr uint32_t kFat32CleanBit = 0x08000000;
constexpr uint32_t kFat32NoErrorBit = 0x04000000;
constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr uint32_t kFat32ReservedBits = 0xF0000000;
constexpr uint32_t kFat16EndOfChainMin = 0xFFF8;
constexpr uint32_t kFat32EndOfChainMin = 0x0FFFFFF8;
constexpr uint32_t kFat16EndOfChain = 0xFFFF;
constexpr uint32_t kFat32EndOfChain = 0x0FFFFFFF;
// The bits above the media byte in FAT entry 0.
constexpr uint32_t kFat16MediaMark = 0xFF00;
constexpr uint32_t kFat32MediaMark = 0x0FFFFF00;

// Sector numbers are 32 bits wide (2 TiB of 512-byte sectors).
constexpr uint64_t kMaxAddressableSectors = uint64_t{1} << 32;

uint32_t ReadFat16Entry(const uint8_t* entry) {
    return Load16LE(entry);
}
uint32_t ReadFat32Entry(const uint8_t* entry) {
    return Load32LE(entry) & kFat32EntryMask;
}

uint32_t EntryBytes(const FatVolume* v) {
    return v->fatType == kFatTypeFat32 ? 4 : 2;
}

uint64_t SectorAddress(uint32_t sector) {
    return uint64_t{sector} * kFatSectorSize;
}

int ReadSector(FatVolume* v, uint32_t sector, uint8_t* destination) {
    return v->readBytes(v->device, SectorAddress(sector), destination, kFatSectorSize) == 0
               ? kFatOk
               : kFatDeviceError;
}

int WriteRawSector(FatVolume* v, uint32_t sector, const uint8_t* source) {
    return v->writeSectors(v->device, SectorAddress(sector), source, kFatSectorSize) == 0
               ? kFatOk
               : kFatDeviceError;
}

uint32_t BootFlagsOffset(const FatVolume* v) {
    return v->fatType == kFatTypeFat32 ? kBootFlags32 : kBootFlags16;
}

// Sets or clears the boot sector's dirty flag, read fresh from the card so
// that nothing else of the sector changes.
int WriteDirtyFlag(FatVolume* v, bool dirty) {
    uint8_t boot[kFatSectorSize];
    if (ReadSector(v, 0, boot) != kFatOk)
        return kFatDeviceError;
    uint8_t& flags = boot[BootFlagsOffset(v)];
    flags = static_cast<uint8_t>(dirty ? flags | kBootFlagDirty : flags & ~kBootFlagDirty);
    if (WriteRawSector(v, 0, boot) != kFatOk)
        return kFatDeviceError;
    v->dirtyFlagSet = dirty ? 1 : 0;
    return kFatOk;
}

// Every write of a change goes through here: the first one marks the volume
// dirty, and nothing is written when the mark cannot be.
int WriteSector(FatVolume* v, uint32_t sector, const uint8_t* source) {
    if (v->dirtyFlagOwned && !v->dirtyFlagSet && WriteDirtyFlag(v, true) != kFatOk)
        return kFatDeviceError;
    return WriteRawSector(v, sector, source);
}

// A FAT sector goes to the first FAT and to the same place in the second.
int WriteFatSector(FatVolume* v, FatSectorBuffer* b) {
    int result = WriteSector(v, b->sector, b->data);
    if (v->numberOfFats >= 2) {
        const int second = WriteSector(v, b->sector + static_cast<uint32_t>(v->fatSize), b->data);
        if (result == kFatOk)
            result = second;
    }
    return result;
}

void MarkEmpty(FatSectorBuffer* b) {
    b->dirty = 0;
    b->sector = kFatEmptySector;
}

// A buffer whose write failed is dropped, not kept dirty: written later, by
// another operation, its change would reach the card out of the order the
// operations keep. The next access reads the sector from the card again.
// FAT sectors read ahead at a lookup that does not continue the ones held.
constexpr uint32_t kFatAheadAtJump = 4;

// Keeps the FAT read-ahead in step with a FAT sector written back: its new
// content, or, after a failed write (the card may hold either), nothing.
void SyncFatAhead(FatVolume* v, const FatSectorBuffer* b, bool written) {
    if (v->fatAheadCount == 0)
        return;
    if (!written) {
        v->fatAheadCount = 0;
        return;
    }
    if (b->sector >= v->fatAheadFirst && b->sector - v->fatAheadFirst < v->fatAheadCount) {
        std::memcpy(v->fatAhead + size_t{b->sector - v->fatAheadFirst} * kFatSectorSize, b->data,
                    kFatSectorSize);
    }
}

int WriteBack(FatVolume* v, FatSectorBuffer* b);

// Drops the FAT buffer's unwritten changes (frees of entries that may not be
// gone from the card): at most lost clusters, never a freed cluster that an
// entry still names.
void DropFatChanges(FatVolume* v) {
    if (!v->fatBuffer->dirty)
        return;
    MarkEmpty(v->fatBuffer);
    SyncFatAhead(v, v->fatBuffer, false);
}

int WriteBack(FatVolume* v, FatSectorBuffer* b) {
    if (!b->dirty || b->sector == kFatEmptySector)
        return kFatOk;
    if (b == v->fatBuffer && v->entriesFirst && WriteBack(v, v->directoryBuffer) != kFatOk)
        return kFatDeviceError;
    const int result =
        b == v->fatBuffer ? WriteFatSector(v, b) : WriteSector(v, b->sector, b->data);
    if (b == v->fatBuffer)
        SyncFatAhead(v, b, result == kFatOk);
    if (result == kFatOk) {
        b->dirty = 0;
        if (b == v->directoryBuffer)
            v->entriesFirst = 0;
    } else {
        MarkEmpty(b);
        if (b == v->directoryBuffer && v->entriesFirst) {
            DropFatChanges(v);
            v->entriesFirst = 0;
        }
    }
    return result;
}

// Position of a FAT entry: sector and offset in it.
void EntryPosition(const FatVolume* v, uint32_t cluster, uint32_t* sector, uint32_t* offset) {
    const uint32_t byteOffset = cluster * EntryBytes(v);
    *sector = v->reservedSectorCount + byteOffset / kFatSectorSize;
    *offset = byteOffset % kFatSectorSize;
}

// Marks a reason for the message catalogs: the program shows it in the
// user's language; the module itself keeps the English text.
#define N_(text) text

// Checks the boot sector's figures as the file system checker does, before
// anything is read through them; the volume record already holds them. A
// refusal names its reason in v->damage.
int Refuse(FatVolume* v, const char* reason) {
    v->damage = reason;
    return kFatBadGeometry;
}

int CheckGeometry(FatVolume* v) {
    if (v->bytesPerSector != kFatSectorSize)
        return kFatBadSectorSize;
    const uint32_t spc = v->sectorsPerCluster;
    if (spc == 0 || (spc & (spc - 1)) != 0)
        return Refuse(v, N_("the cluster size is not a power of two"));
    if (v->reservedSectorCount == 0)
        return Refuse(v, N_("it has no reserved sectors"));
    if (v->numberOfFats != 1 && v->numberOfFats != 2)
        return Refuse(v, N_("it claims other than one or two FATs"));
    if (v->fatSize == 0)
        return Refuse(v, N_("its FAT has no size"));
    // The layout of the boot sector (a FAT16 field for the FAT size, or the
    // FAT32 one) decides where the root directory lives.
    if (v->fatSize16 != 0) {
        if (v->rootEntryCount == 0)
            return Refuse(v, N_("its root directory has no size"));
        if (v->rootEntryCount % (kFatSectorSize / kDirEntrySize) != 0)
            return Refuse(v, N_("its root directory does not fill whole sectors"));
    } else if (v->rootEntryCount != 0) {
        return Refuse(v, N_("a FAT32 volume with a FAT16 root directory area"));
    }
    const uint64_t overhead = uint64_t{v->reservedSectorCount} +
                              uint64_t{v->numberOfFats} * static_cast<uint32_t>(v->fatSize) +
                              v->rootDirSectors;
    if (v->totalSectors <= overhead)
        return Refuse(v, N_("it has no space for any data clusters"));
    if (v->totalSectors > kMaxAddressableSectors)
        return Refuse(v, N_("it is larger than a card can be"));
    return kFatOk;
}

// The free-cluster count of the FAT32 FSInfo block; false when the block is
// missing, unreadable or says it does not know.
bool ReadFsInfoFree(FatVolume* v, uint32_t* count) {
    if (v->fsInfoSector == 0)
        return false;
    uint8_t block[kFatSectorSize];
    if (ReadSector(v, v->fsInfoSector, block) != kFatOk)
        return false;
    if (Load32LE(block + kFsInfoLeadOffset) != kFsInfoLeadSignature ||
        Load32LE(block + kFsInfoStructOffset) != kFsInfoStructSignature ||
        Load32LE(block + kFsInfoTrailOffset) != kFsInfoTrailSignature) {
        return false;
    }
    *count = Load32LE(block + kFsInfoFreeCount);
    return *count != kFsInfoUnknown;
}

} // namespace

uint32_t FatClusterToSector(const FatVolume* v, uint32_t cluster) {
    return (cluster - kFirstCluster) * v->sectorsPerCluster + v->firstDataSector;
}

uint32_t FatSectorToCluster(const FatVolume* v, uint32_t sector) {
    return (sector - v->firstDataSector) / v->sectorsPerCluster + kFirstCluster;
}

uint32_t FatClusterBytes(const FatVolume* v) {
    return uint32_t{v->sectorsPerCluster} * kFatSectorSize;
}

bool FatIsValidCluster(const FatVolume* v, uint32_t cluster) {
    return cluster >= kFirstCluster && cluster - kFirstCluster < v->clusterCount;
}

bool FatIsEndOfChain(const FatVolume* v, uint32_t value) {
    const uint32_t standard =
        v->fatType == kFatTypeFat32 ? kFat32EndOfChainMin : kFat16EndOfChainMin;
    if (value >= standard)
        return true;
    // FAT entry 1 only marks chain ends where it cannot be a cluster number.
    return value == v->endOfChain && !FatIsValidCluster(v, value);
}

int FatLoadSector(FatVolume* v, FatSectorBuffer* b, uint32_t sector) {
    if (b->sector == sector && sector != kFatEmptySector)
        return kFatOk;
    if (WriteBack(v, b) != kFatOk)
        return kFatDeviceError;
    if (ReadSector(v, sector, b->data) != kFatOk) {
        MarkEmpty(b);
        return kFatDeviceError;
    }
    b->sector = sector;
    b->dirty = 0;
    return kFatOk;
}

int FatFlushSector(FatVolume* v, FatSectorBuffer* b) {
    return WriteBack(v, b);
}

int FatWriteSectors(FatVolume* v, uint32_t sector, const uint8_t* source, uint32_t length) {
    for (uint32_t done = 0; done + kFatSectorSize <= length; done += kFatSectorSize, ++sector) {
        if (WriteSector(v, sector, source + done) != kFatOk)
            return kFatDeviceError;
        // Keep cached copies of the sector in step with the card.
        for (FatSectorBuffer* b : {v->dataBuffer, v->directoryBuffer}) {
            if (b->sector == sector)
                std::memcpy(b->data, source + done, kFatSectorSize);
        }
    }
    return kFatOk;
}

int FatSyncFsInfo(FatVolume* v) {
    if (!v->fsInfoStale || v->fsInfoSector == 0)
        return kFatOk;
    uint8_t block[kFatSectorSize];
    if (ReadSector(v, v->fsInfoSector, block) != kFatOk)
        return kFatDeviceError;
    v->fsInfoStale = 0;
    if (Load32LE(block + kFsInfoLeadOffset) != kFsInfoLeadSignature ||
        Load32LE(block + kFsInfoStructOffset) != kFsInfoStructSignature ||
        Load32LE(block + kFsInfoTrailOffset) != kFsInfoTrailSignature) {
        return kFatOk; // no FSInfo block there: nothing to keep in step
    }
    const uint64_t freeClusters =
        v->freeBytes >= 0 ? static_cast<uint64_t>(v->freeBytes) / FatClusterBytes(v) : 0;
    Store32LE(block + kFsInfoFreeCount, v->freeBytes >= 0 && freeClusters <= v->clusterCount
                                            ? static_cast<uint32_t>(freeClusters)
                                            : kFsInfoUnknown);
    Store32LE(block + kFsInfoNextFree, kFsInfoUnknown);
    if (WriteSector(v, v->fsInfoSector, block) != kFatOk) {
        v->fsInfoStale = 1;
        return kFatDeviceError;
    }
    return kFatOk;
}

int FatFlushAll(FatVolume* v) {
    // The FAT before the directory: a chain is on the card before an entry
    // that points to it; but deleted entries before the FAT that frees their
    // clusters. After a failure nothing more is written (the later buffers
    // are dropped), so the card never gets a later change without the
    // earlier one.
    int result = kFatOk;
    FatSectorBuffer* const fatFirst[] = {v->fatBuffer, v->directoryBuffer, v->dataBuffer};
    FatSectorBuffer* const entriesFirst[] = {v->directoryBuffer, v->fatBuffer, v->dataBuffer};
    for (FatSectorBuffer* b : v->entriesFirst ? entriesFirst : fatFirst) {
        if (result != kFatOk) {
            if (b->dirty)
                MarkEmpty(b);
        } else if (WriteBack(v, b) != kFatOk) {
            result = kFatDeviceError;
        }
    }
    // Within a run the free count and the clean mark wait for its end.
    if (v->inRun)
        return result;
    if (result == kFatOk)
        result = FatSyncFsInfo(v);
    if (result == kFatOk && v->dirtyFlagSet)
        result = WriteDirtyFlag(v, false);
    return result;
}

void FatBeginChanges(FatVolume* v) {
    v->inRun = 1;
}

int FatEndChanges(FatVolume* v) {
    v->inRun = 0;
    return FatFlushAll(v);
}

int FatUnmount(FatVolume* v) {
    const int result = FatEndChanges(v);
    for (FatSectorBuffer* b : {v->fatBuffer, v->directoryBuffer, v->dataBuffer})
        MarkEmpty(b);
    return result;
}

void FatSetLogHook(FatVolume* v, FatLogFn log, void* context) {
    v->log = log;
    v->logContext = context;
}

void FatLog(const FatVolume* v, const char* format, ...) {
    if (v == nullptr || v->log == nullptr)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    v->log(v->logContext, line);
}

int64_t FatFreeBytes(const FatVolume* v) {
    return v->freeBytes;
}

uint64_t FatVolumeBytes(const FatVolume* v) {
    const uint64_t overhead = uint64_t{v->reservedSectorCount} +
                              uint64_t{v->numberOfFats} * static_cast<uint32_t>(v->fatSize) +
                              v->rootDirSectors;
    if (v->totalSectors <= overhead)
        return 0;
    return (v->totalSectors - overhead) * kFatSectorSize;
}

int FatReadEntry(FatVolume* v, uint32_t cluster, uint32_t* value) {
    *value = 0;
    // Entries 0 and 1 are readable too (the mount reads entry 1).
    if (cluster - kFirstCluster >= v->clusterCount && cluster >= kFirstCluster)
        return kFatEnd;
    uint32_t sector = 0;
    uint32_t offset = 0;
    EntryPosition(v, cluster, &sector, &offset);
    // The FAT buffer holds the newest copy of its sector; the read-ahead the
    // card's copy of the others.
    if (v->fatBuffer->sector != sector && v->fatAheadWant >= 2 && v->fatAheadCapacity > 0) {
        if (sector < v->fatAheadFirst || sector - v->fatAheadFirst >= v->fatAheadCount) {
            // A lookup that continues the sectors held reads all the rest may
            // need; one elsewhere (the first of a file, or a fragmented
            // chain's jump) only a few, so that a chain scattered over the
            // card does not read far ahead at every jump.
            const bool continues =
                v->fatAheadCount > 0 && sector == v->fatAheadFirst + v->fatAheadCount;
            const uint32_t want =
                continues ? v->fatAheadWant : std::min(v->fatAheadWant, kFatAheadAtJump);
            const uint32_t fatEnd = v->reservedSectorCount + static_cast<uint32_t>(v->fatSize);
            const uint32_t count = std::min({want, v->fatAheadCapacity, fatEnd - sector});
            v->fatAheadCount = 0;
            if (v->readBytes(v->device, SectorAddress(sector), v->fatAhead,
                             static_cast<uint16_t>(count * kFatSectorSize)) != 0) {
                return kFatDeviceError;
            }
            v->fatAheadFirst = sector;
            v->fatAheadCount = count;
        }
        *value = v->readFatEntry(v->fatAhead + size_t{sector - v->fatAheadFirst} * kFatSectorSize +
                                 offset);
        return kFatOk;
    }
    if (FatLoadSector(v, v->fatBuffer, sector) != kFatOk)
        return kFatDeviceError;
    *value = v->readFatEntry(v->fatBuffer->data + offset);
    return kFatOk;
}

void FatSetFatReadAhead(FatVolume* v, uint8_t* buffer, uint32_t bytes) {
    v->fatAhead = buffer;
    v->fatAheadCapacity =
        buffer == nullptr ? 0 : std::min(bytes, kFatMaxDeviceRead) / kFatSectorSize;
    v->fatAheadFirst = 0;
    v->fatAheadCount = 0;
    v->fatAheadWant = 0;
}

uint32_t FatNextCluster(FatVolume* v, uint32_t cluster) {
    uint32_t value = 0;
    return FatReadEntry(v, cluster, &value) == kFatOk ? value : 0;
}

int FatSetFatEntry(FatVolume* v, uint32_t cluster, uint32_t value) {
    if (!FatIsValidCluster(v, cluster))
        return kFatEnd;
    // Allocation and freeing keep freeBytes in step from an exact count.
    if (!v->freeKnown && FatCountFree(v) != kFatOk)
        return kFatDeviceError;
    // A cluster taken into use may soon be named by a new entry in the
    // directory buffer: deleted entries waiting there go to the card now, so
    // that the FAT may be written before the directory again.
    if (value != 0 && v->entriesFirst && WriteBack(v, v->directoryBuffer) != kFatOk)
        return kFatDeviceError;
    uint32_t sector = 0;
    uint32_t offset = 0;
    EntryPosition(v, cluster, &sector, &offset);
    if (FatLoadSector(v, v->fatBuffer, sector) != kFatOk)
        return kFatDeviceError;
    uint8_t* entry = v->fatBuffer->data + offset;
    if (v->fatType == kFatTypeFat32) {
        Store32LE(entry, (Load32LE(entry) & kFat32ReservedBits) | (value & kFat32EntryMask));
    } else {
        Store16LE(entry, static_cast<uint16_t>(value));
    }
    v->fatBuffer->dirty = 1;
    v->fsInfoStale = v->fatType == kFatTypeFat32 ? 1 : 0;
    return kFatOk;
}

namespace {

// First free cluster from `start` (wrapping round to 2): kFatOk with *found,
// kFatNoFreeCluster or kFatDeviceError.
int FindFree(FatVolume* v, uint32_t start, uint32_t* found) {
    start = std::max(start, kFirstCluster);
    if (!FatIsValidCluster(v, start))
        start = kFirstCluster;
    const uint32_t last = v->clusterCount + 1;
    // From the hint to the end, then from the start of the FAT to the hint.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t from = pass == 0 ? start : kFirstCluster;
        const uint32_t to = pass == 0 ? last : start - 1;
        for (uint32_t c = from; c <= to && c >= kFirstCluster; ++c) {
            uint32_t value = 0;
            if (FatReadEntry(v, c, &value) != kFatOk)
                return kFatDeviceError;
            if (value == 0) {
                *found = c;
                return kFatOk;
            }
        }
    }
    return kFatNoFreeCluster;
}

} // namespace

uint32_t FatFindFreeCluster(FatVolume* v, uint32_t start) {
    uint32_t found = 0;
    return FindFree(v, start, &found) == kFatOk ? found : 0;
}

int FatAllocateCluster(FatVolume* v, uint32_t* cluster) {
    uint32_t found = 0;
    const int result = FindFree(v, kFirstCluster, &found);
    if (result != kFatOk)
        return result;
    if (FatSetFatEntry(v, found, v->endOfChainMark) != kFatOk)
        return kFatDeviceError;
    v->freeBytes -= FatClusterBytes(v);
    *cluster = found;
    return kFatOk;
}

namespace {

int LinkNewCluster(FatVolume* v, uint32_t behind, uint32_t searchFrom, uint32_t* added) {
    uint32_t found = 0;
    const int result = FindFree(v, searchFrom, &found);
    if (result != kFatOk)
        return result;
    if (FatSetFatEntry(v, found, v->endOfChainMark) != kFatOk)
        return kFatDeviceError;
    if (FatSetFatEntry(v, behind, found) != kFatOk)
        return kFatDeviceError;
    v->freeBytes -= FatClusterBytes(v);
    *added = found;
    return kFatOk;
}

} // namespace

int FatExtendChain(FatVolume* v, uint32_t cluster, uint32_t* added) {
    return LinkNewCluster(v, cluster, kFirstCluster, added);
}

int FatAppendCluster(FatVolume* v, uint32_t* sector, uint32_t* cluster) {
    const uint32_t clusterStart = FatClusterToSector(v, *cluster);
    if (*sector + 1 < clusterStart + v->sectorsPerCluster) {
        ++*sector;
        return kFatOk;
    }
    uint32_t added = 0;
    const int result = LinkNewCluster(v, *cluster, *cluster, &added);
    if (result != kFatOk)
        return result;
    *cluster = added;
    *sector = FatClusterToSector(v, added);
    return kFatOk;
}

int FatCountFree(FatVolume* v) {
    // Read the FAT in long runs straight from the card rather than a sector
    // per transfer. The FAT buffer holds the newest copy of its sector.
    const uint32_t entryBytes = EntryBytes(v);
    const uint64_t fatBytesUsed = (uint64_t{v->clusterCount} + kFirstCluster) * entryBytes;
    std::vector<uint8_t> run(
        static_cast<size_t>(std::min<uint64_t>(kFatMaxDeviceRead, fatBytesUsed)));
    uint64_t freeClusters = 0;
    const uint64_t fatStart = SectorAddress(v->reservedSectorCount);
    for (uint64_t at = 0; at < fatBytesUsed; at += run.size()) {
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(run.size(), fatBytesUsed - at));
        if (v->readBytes(v->device, fatStart + at, run.data(), static_cast<uint16_t>(length)) !=
            0) {
            return kFatDeviceError;
        }
        FatSectorBuffer* b = v->fatBuffer;
        if (at == 0 && b->sector == kFatEmptySector) {
            // Keep the FAT's first sector: the mount reads entry 1 from it.
            std::memcpy(b->data, run.data(), kFatSectorSize);
            b->sector = v->reservedSectorCount;
            b->dirty = 0;
        } else if (b->sector != kFatEmptySector && b->sector >= v->reservedSectorCount) {
            const uint64_t bufferAt = uint64_t{b->sector - v->reservedSectorCount} * kFatSectorSize;
            if (bufferAt >= at && bufferAt + kFatSectorSize <= at + length) {
                std::memcpy(run.data() + (bufferAt - at), b->data, kFatSectorSize);
            }
        }
        for (uint32_t i = 0; i < length; i += entryBytes) {
            const uint64_t cluster = (at + i) / entryBytes;
            if (cluster >= kFirstCluster && v->readFatEntry(run.data() + i) == 0)
                ++freeClusters;
        }
    }
    v->freeBytes = static_cast<int64_t>(freeClusters * FatClusterBytes(v));
    v->freeKnown = 1;
    return kFatOk;
}

namespace {

// The boot sector's figures into `v`, and its two dirty-flag bytes (the
// buffer that holds it is reused once the volume is read).
int ReadBootSector(FatVolume* v, uint8_t flags[2]) {
    uint8_t* boot = v->dataBuffer->data;
    if (ReadSector(v, 0, boot) != kFatOk)
        return kFatDeviceError;
    // exFAT (how large cards come from the shop) names itself where FAT has
    // its OEM name; its boot sector has no BIOS parameter block.
    static const char kExfatName[] = "EXFAT   ";
    if (std::memcmp(boot + kBootOemName, kExfatName, sizeof kExfatName - 1) == 0)
        return kFatExfat;
    const bool jumpOk = (boot[kBootJump] == kJumpShort && boot[kBootJump + 2] == kJumpShortNop) ||
                        boot[kBootJump] == kJumpNear;
    if (!jumpOk)
        return kFatBadJump;
    if (boot[kBootSignature] != kSignature0 || boot[kBootSignature + 1] != kSignature1) {
        return kFatBadSignature;
    }

    std::memcpy(v->oemName, boot + kBootOemName, sizeof v->oemName);
    // The buffer holding the boot sector is reused below.
    flags[0] = boot[kBootFlags16];
    flags[1] = boot[kBootFlags32];
    v->bytesPerSector = Load16LE(boot + kBootBytesPerSector);
    v->sectorsPerCluster = boot[kBootSectorsPerCluster];
    v->reservedSectorCount = Load16LE(boot + kBootReservedSectors);
    v->numberOfFats = boot[kBootNumberOfFats];
    v->rootEntryCount = Load16LE(boot + kBootRootEntryCount);
    v->totalSectors16 = Load16LE(boot + kBootTotalSectors16);
    v->fatSize16 = Load16LE(boot + kBootFatSize16);
    v->sectorsPerTrack = Load16LE(boot + kBootSectorsPerTrack);
    v->totalSectors32 = Load32LE(boot + kBootTotalSectors32);
    v->fatSize32 = Load32LE(boot + kBootFatSize32);
    v->rootCluster = Load32LE(boot + kBootRootCluster);

    return kFatOk;
}

// Where the FATs, the root directory and the data lie, and the FAT type the
// cluster count decides; refuses figures that describe no volume.
int LayOutVolume(FatVolume* v, const uint8_t* boot) {
    if (v->bytesPerSector != kFatSectorSize)
        return kFatBadSectorSize;
    v->rootDirSectors =
        (uint32_t{v->rootEntryCount} * kDirEntrySize + kFatSectorSize - 1) / kFatSectorSize;
    const uint32_t fatSize = v->fatSize16 != 0 ? v->fatSize16 : v->fatSize32;
    // Far larger than any FAT a 32-bit byte address can reach.
    if (fatSize > kMaxAddressableSectors)
        return Refuse(v, N_("its FAT is larger than a card can be"));
    v->fatSize = static_cast<int32_t>(fatSize);
    v->totalSectors = v->totalSectors16 != 0 ? v->totalSectors16 : v->totalSectors32;
    const int geometry = CheckGeometry(v);
    if (geometry != kFatOk)
        return geometry;
    const uint32_t overhead =
        v->reservedSectorCount + v->numberOfFats * fatSize + v->rootDirSectors;
    v->clusterCount = (v->totalSectors - overhead) / v->sectorsPerCluster;

    if (v->clusterCount <= kMaxFat12Clusters) {
        v->fatType = kFatTypeFat12;
        return kFatUnsupportedType;
    }
    v->fatType = v->clusterCount <= kMaxFat16Clusters ? kFatTypeFat16 : kFatTypeFat32;
    v->readFatEntry = v->fatType == kFatTypeFat32 ? ReadFat32Entry : ReadFat16Entry;
    // The cluster count decides the type; a boot sector laid out for the
    // other type describes no volume that any system reads alike.
    if ((v->fatType == kFatTypeFat32) != (v->fatSize16 == 0))
        return Refuse(v, N_("its cluster count does not fit its FAT type"));
    // The FAT must have an entry for every cluster.
    if (uint64_t{fatSize} * kFatSectorSize / EntryBytes(v) <
        uint64_t{v->clusterCount} + kFirstCluster) {
        return Refuse(v, N_("its FAT has no entry for every cluster"));
    }
    v->firstDataSector = overhead;
    if (v->fatType == kFatTypeFat32) {
        if (!FatIsValidCluster(v, v->rootCluster))
            return Refuse(v, N_("its root directory cluster lies beyond the volume"));
        v->rootDirSector = FatClusterToSector(v, v->rootCluster);
        const uint32_t fsInfo = Load16LE(boot + kBootFsInfoSector);
        if (fsInfo >= 1 && fsInfo < v->reservedSectorCount)
            v->fsInfoSector = fsInfo;
    } else {
        v->rootDirSector = v->reservedSectorCount + v->numberOfFats * fatSize;
    }

    return kFatOk;
}

// The FAT's own marks: free space, the end-of-chain value, whether the
// volume was left clean, and who owns the boot sector's dirty flag.
int ReadVolumeState(FatVolume* v, const uint8_t flags[2]) {
    // FAT16 counts its free space now; the count's first run brings the FAT
    // sector that holds entry 1 along.
    if (v->fatType == kFatTypeFat16 && FatCountFree(v) != kFatOk)
        return kFatDeviceError;
    uint32_t entry1 = 0;
    if (FatReadEntry(v, 1, &entry1) != kFatOk)
        return kFatDeviceError;
    // FAT entry 0 carries the media byte with all higher bits set; a FAT
    // without that mark is not where the boot sector says (checkers then
    // take the second copy, or give up on both), and is not read.
    uint32_t entry0 = 0;
    if (FatReadEntry(v, 0, &entry0) != kFatOk)
        return kFatDeviceError;
    const uint32_t mediaMark = v->fatType == kFatTypeFat32 ? kFat32MediaMark : kFat16MediaMark;
    if ((entry0 & mediaMark) != mediaMark)
        return Refuse(v, N_("its FAT does not start with the media mark"));
    if (v->fatType == kFatTypeFat32) {
        // The root directory's first cluster must be in use.
        uint32_t rootEntry = 0;
        if (FatReadEntry(v, v->rootCluster, &rootEntry) != kFatOk)
            return kFatDeviceError;
        if (rootEntry == 0)
            return Refuse(v, N_("its root directory cluster is free"));
    }
    v->endOfChain = entry1;
    const uint32_t standardMin =
        v->fatType == kFatTypeFat32 ? kFat32EndOfChainMin : kFat16EndOfChainMin;
    v->endOfChainMark = entry1 >= standardMin
                            ? entry1
                            : (v->fatType == kFatTypeFat32 ? kFat32EndOfChain : kFat16EndOfChain);
    // The state bits live in the full entry; FAT32 keeps them below the top nibble.
    const uint32_t noErrorBit = v->fatType == kFatTypeFat32 ? kFat32NoErrorBit : kFat16NoErrorBit;
    const uint32_t cleanBit = v->fatType == kFatTypeFat32 ? kFat32CleanBit : kFat16CleanBit;
    int state = kFatOk;
    if ((entry1 & noErrorBit) == 0) {
        state = kFatHadIoErrors;
    } else if ((entry1 & cleanBit) == 0) {
        state = kFatDirty;
    }

    v->dirtyFlagOwned = (flags[v->fatType == kFatTypeFat32 ? 1 : 0] & kBootFlagDirty) == 0 ? 1 : 0;

    if (v->fatType == kFatTypeFat32) {
        // Counting a FAT32 FAT costs seconds on a large card; a clean volume's
        // FSInfo count is taken instead when it is plausible.
        uint32_t fsInfoFree = 0;
        if (state == kFatOk && ReadFsInfoFree(v, &fsInfoFree) && fsInfoFree <= v->clusterCount) {
            v->freeBytes = static_cast<int64_t>(uint64_t{fsInfoFree} * FatClusterBytes(v));
            v->freeKnown = 1;
        }
        return state;
    }
    return state;
}

} // namespace

int FatMount(FatVolume* v, void* device, FatReadFn read, FatWriteFn write,
             FatSectorBuffer* buffers) {
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    v->readBytes = read;
    v->writeSectors = write;
    v->device = device;
    v->fatBuffer = &buffers[0];
    v->directoryBuffer = &buffers[1];
    v->dataBuffer = &buffers[2];
    for (int i = 0; i < 3; ++i)
        MarkEmpty(&buffers[i]);
    uint8_t flags[2] = {};
    int r = ReadBootSector(v, flags);
    if (r != kFatOk)
        return r;
    r = LayOutVolume(v, v->dataBuffer->data);
    if (r != kFatOk)
        return r;
    return ReadVolumeState(v, flags);
}

} // namespace vadrel
