// FAT16/FAT32 volume on a memory card: mounting, geometry, the FAT and its
// cluster chains, allocation, the three sector buffers and the free-space and
// size figures. Directories, names and files are in FatFile.h.
//
// The module reads and writes the card only through two operations handed to
// FatMount, each called with the opaque device handle as its first argument.
// Everything on the card is outside input: every walk is bounded, and a boot
// sector whose geometry cannot describe a volume is refused.
//
// One caller at a time per volume; the module takes no locks.
#pragma once

#include <cstdint>

namespace vadrel {

// ---- Card operations the module is handed ---------------------------------
//
// read: copy `length` bytes (1 to kFatMaxDeviceRead) starting at byte
//   `address` of the partition into `destination`. `address` need not be
//   aligned; it is 64 bits wide (a FAT32 volume may be larger than 4 GiB).
//   Returns 0 when every byte was read, nonzero otherwise (the
//   destination's content is then undefined).
using FatReadFn = int (*)(void* device, uint64_t address, uint8_t* destination, uint16_t length);
// write: write one 512-byte sector from `source` at byte `address` of the
//   partition (always a multiple of 512, `length` always 512). Returns 0 when
//   the card accepted and stored the block, nonzero otherwise.
using FatWriteFn = int (*)(void* device, uint64_t address, const uint8_t* source, uint16_t length);

// ---- Result codes ----------------------------------------------------------
constexpr int kFatOk = 0;
constexpr int kFatDirty = 2;       // mount: not cleanly unmounted (usable)
constexpr int kFatHadIoErrors = 3; // mount: disk I/O errors recorded (usable)
constexpr int kFatNoFreeCluster = 5;
constexpr int kFatRootFull = 6;        // the FAT16 root directory is full
constexpr int kFatEnd = 7;             // end of directory, or a chain ended where more was needed
constexpr int kFatUnsupportedType = 8; // FAT12
constexpr int kFatBadJump = 9;
constexpr int kFatBadSignature = 11;
constexpr int kFatNotFound = 14;
constexpr int kFatInvalidName = 15;
constexpr int kFatDeviceError = 16;       // the card could not be read or written
constexpr int kFatChecksumMismatch = 17;  // long-name entries do not belong to their short entry
constexpr int kFatReadOnly = 18;          // read-only, or not open for writing
constexpr int kFatBadSectorSize = 19;     // mount: sector size is not 512
constexpr int kFatBadGeometry = 20;       // mount: the boot sector's figures describe no volume
constexpr int kFatDirectoryNotEmpty = 21; // delete: the directory still holds entries
constexpr int kFatBadChain =
    22; // read: the chain does not end where the size says (loop, short, long)
constexpr int kFatTooManyEntries = 23; // a directory's chain holds entries past 65536
constexpr int kFatExfat = 24;          // mount: an exFAT volume (not read)

// ---- Figures ---------------------------------------------------------------
constexpr uint32_t kFatSectorSize = 512;
constexpr uint32_t kFatEmptySector = 0xFFFFFFFF; // FatSectorBuffer::sector of an empty buffer
// Longest single read the module asks of the card: 126 blocks, which with
// their tokens and CRC bytes still fit the card driver's 64 KiB transfer.
constexpr uint32_t kFatMaxDeviceRead = 64512;
constexpr int kFatTypeFat12 = 0;
constexpr int kFatTypeFat16 = 1;
constexpr int kFatTypeFat32 = 2;

struct FatSectorBuffer {
    uint8_t data[kFatSectorSize];
    uint16_t dirty;  // 1 when data changed and is not yet written
    uint32_t sector; // volume-relative sector held, kFatEmptySector when empty
};

// Diagnostic hook: one line of text (no line end) for a debug log. The
// module never writes to standard output or standard error itself.
using FatLogFn = void (*)(void* context, const char* line);

struct FatVolume;
using FatEntryReader = uint32_t (*)(const uint8_t* entry);

struct FatVolume {
    FatWriteFn writeSectors;
    FatReadFn readBytes;
    void* device;
    uint8_t oemName[8];
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint16_t reservedSectorCount;
    uint8_t numberOfFats;
    uint16_t rootEntryCount;
    uint16_t totalSectors16;
    uint16_t fatSize16;
    uint16_t sectorsPerTrack;
    uint32_t totalSectors32;
    uint32_t fatSize32;
    uint32_t rootCluster;
    FatSectorBuffer* fatBuffer;
    FatSectorBuffer* directoryBuffer;
    FatSectorBuffer* dataBuffer;
    int32_t fatType;
    int32_t fatSize;
    uint32_t rootDirSectors;
    uint32_t totalSectors;
    uint32_t clusterCount; // valid cluster numbers: 2 to clusterCount + 1
    uint32_t firstDataSector;
    uint32_t rootDirSector;
    uint32_t endOfChain; // FAT entry 1 as read at mount (FAT32: low 28 bits)
    FatEntryReader readFatEntry;
    uint32_t lastError;
    // Free space in bytes. 64 bits: a FAT32 card may hold more than 2 GiB free.
    int64_t freeBytes;
    // Value written to mark the end of a chain: endOfChain when it is one of
    // the standard end-of-chain values, else the standard one (a volume
    // mounted dirty has a valid-looking number in FAT entry 1).
    uint32_t endOfChainMark;
    // FAT32: sector of the FSInfo block (0: none), and whether its free count
    // no longer matches the FAT. Other systems and checkers trust that count,
    // so it is kept in step whenever the FAT is written back.
    uint32_t fsInfoSector;
    uint8_t fsInfoStale;
    // 1 when freeBytes is exact. A FAT32 volume whose FSInfo count cannot be
    // trusted is mounted without counting (the 2 MiB FAT of a 2 GiB card takes
    // seconds to read); the count is made when it is first needed: by
    // FatCountFree, and before the FAT is first changed.
    uint8_t freeKnown;
    // Debug log hook (null: diagnostics are dropped); set with FatSetLogHook
    // after FatMount, which clears it.
    FatLogFn log;
    void* logContext;
    // The boot sector's "volume dirty" flag, which checkers (and other
    // systems at mount) read as "not cleanly unmounted, check me". When the
    // volume was mounted with it clear, the first write of a change sets it
    // and the FatFlushAll that completes the change clears it: a change cut
    // off anywhere (two FAT copies that differ, lost clusters) leaves the
    // card marked for repair. A volume mounted with it set keeps it.
    // dirtyFlagOwned: it was clear at mount; dirtyFlagSet: set by a change
    // not yet completed.
    uint8_t dirtyFlagOwned;
    uint8_t dirtyFlagSet;
    // Why FatMount refused the boot sector (kFatBadGeometry and the other
    // refusals), in words; null after a mount that did not refuse it.
    const char* damage;
    // FAT read-ahead (FatSetFatReadAhead): a caller's buffer of fatAheadCapacity
    // sectors holding the card's copy of the FAT sectors fatAheadFirst to
    // fatAheadFirst + fatAheadCount - 1 (kept in step with what the FAT
    // buffer writes back); fatAheadWant is how many sectors a miss loads
    // (set by FatRead for the rest of the file; below 2 a miss goes through
    // the FAT buffer as without read-ahead).
    uint8_t* fatAhead;
    uint32_t fatAheadCapacity;
    uint32_t fatAheadFirst;
    uint32_t fatAheadCount;
    uint32_t fatAheadWant;
    // A run of changes (FatBeginChanges to FatEndChanges): the volume is
    // marked dirty once, at its first write, and clean again once, at its
    // end; deletes leave their directory and FAT sectors in the buffers, so
    // a sector that several deletes change is written once.
    uint8_t inRun;
    // Set while the directory buffer holds deleted entries whose clusters
    // the FAT buffer frees: the directory sector reaches the card first, so
    // that no entry ever names a freed cluster.
    uint8_t entriesFirst;
};

// Mounts the FAT16 or FAT32 volume at the start of the partition. `buffers`
// points to three consecutive FatSectorBuffers (FAT, directory, data).
// Returns kFatOk, kFatDirty or kFatHadIoErrors (all three leave a usable
// volume with its free space counted), or kFatUnsupportedType, kFatBadJump,
// kFatBadSignature, kFatDeviceError, kFatBadSectorSize, kFatBadGeometry, kFatExfat.
int FatMount(FatVolume* volume, void* device, FatReadFn read, FatWriteFn write,
             FatSectorBuffer* buffers);

// Sends the module's diagnostics for `volume` to `log` (null: dropped).
void FatSetLogHook(FatVolume* volume, FatLogFn log, void* context);
// Formats one diagnostic line and hands it to the volume's log hook.
void FatLog(const FatVolume* volume, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Free bytes; exact only when volume->freeKnown is set.
int64_t FatFreeBytes(const FatVolume* volume);
// Lends the volume `bytes` of `buffer` (whole sectors, at most
// kFatMaxDeviceRead are used) to read the FAT ahead: a file read looks the
// chain of the rest of the file up with one card read of its FAT sectors
// instead of one read per FAT sector, so that the card's block stream of the
// file's data is not broken every FAT sector. Set after FatMount, which
// clears it; null turns it off. The buffer must outlive the mount.
void FatSetFatReadAhead(FatVolume* volume, uint8_t* buffer, uint32_t bytes);
// Counts the free clusters over the whole FAT (read in long runs), sets
// freeBytes and freeKnown. kFatOk or kFatDeviceError.
int FatCountFree(FatVolume* volume);
// Size of the data area in bytes.
uint64_t FatVolumeBytes(const FatVolume* volume);
// Writes every dirty buffer, the FAT buffer first (to both FAT copies), then
// the FSInfo free count, then clears the volume's dirty flag where a change
// set it. kFatOk, or kFatDeviceError at the first failure, after which the
// remaining dirty buffers are dropped unwritten and the flag stays set.
//
// Write order. Every change is written so that an interruption after any
// block write (a failed write, a card pulled) leaves at most lost clusters
// and a wrong free count: what is referenced is on the card before what
// refers to it, and a reference is gone from the card before what it
// referred to is freed. Deleting writes the directory entries (long-name
// entries first), then the freed chain, then the free count; creating writes
// new clusters' contents and the chain first and the directory entry that
// makes them visible (first cluster, size) last. A buffer whose write fails
// is dropped (see FatLoadSector).
int FatFlushAll(FatVolume* volume);
// FatFlushAll, then marks all three buffers empty and clean.
int FatUnmount(FatVolume* volume);
// Starts a run of changes (nothing is written yet). Within a run FatFlushAll
// keeps the volume marked dirty and leaves the FSInfo count for the end;
// FatDeleteEntry writes nothing itself: a buffer is written back when
// another sector must take its place (the directory sector of a delete
// before the FAT sector that frees its clusters), or at the run's end. An
// interruption anywhere in a run leaves lost clusters and the dirty mark.
void FatBeginChanges(FatVolume* volume);
// Ends a run (if one is open): FatFlushAll with the FSInfo count and the
// clean mark. kFatOk or kFatDeviceError (the volume then stays marked).
int FatEndChanges(FatVolume* volume);

// ---- Geometry and FAT access (used by the directory and file code) ---------
uint32_t FatClusterToSector(const FatVolume* volume, uint32_t cluster);
uint32_t FatSectorToCluster(const FatVolume* volume, uint32_t sector);
uint32_t FatClusterBytes(const FatVolume* volume);
bool FatIsValidCluster(const FatVolume* volume, uint32_t cluster);
// True for the volume's end-of-chain value and the standard end-of-chain range.
bool FatIsEndOfChain(const FatVolume* volume, uint32_t value);

// Loads sector `sector` into `buffer`, writing back a dirty previous sector
// first (the FAT buffer to both FAT copies). kFatOk or kFatDeviceError. A
// buffer whose write-back fails is emptied: its change is dropped rather than
// written later out of order.
int FatLoadSector(FatVolume* volume, FatSectorBuffer* buffer, uint32_t sector);
int FatFlushSector(FatVolume* volume, FatSectorBuffer* buffer);
// Writes `length` bytes (a multiple of 512) straight to the card from sector
// `sector` on; buffers holding those sectors are kept in step.
int FatWriteSectors(FatVolume* volume, uint32_t sector, const uint8_t* source, uint32_t length);

// FAT entry of `cluster`, 0 when the FAT cannot be read or the cluster number
// is out of range.
uint32_t FatNextCluster(FatVolume* volume, uint32_t cluster);
// Same, with the failure told apart: kFatOk, kFatDeviceError, kFatEnd (out of range).
int FatReadEntry(FatVolume* volume, uint32_t cluster, uint32_t* value);
// Sets the FAT entry of `cluster` (FAT32 keeps the entry's top four bits).
int FatSetFatEntry(FatVolume* volume, uint32_t cluster, uint32_t value);
// First free cluster from max(start, 2) upwards, wrapping round to 2; 0 when
// there is none or the FAT cannot be read.
uint32_t FatFindFreeCluster(FatVolume* volume, uint32_t start);
// Links a new cluster (marked end of chain) behind `cluster`: a growing
// directory. kFatOk with *added set, kFatNoFreeCluster or kFatDeviceError.
int FatExtendChain(FatVolume* volume, uint32_t cluster, uint32_t* added);
// Steps *sector to the next sector of the file; at the end of *cluster links a
// new cluster behind it (searching from *cluster). kFatOk, kFatNoFreeCluster
// or kFatDeviceError.
int FatAppendCluster(FatVolume* volume, uint32_t* sector, uint32_t* cluster);
// Writes the free-cluster count into the FAT32 FSInfo block when the FAT
// changed since it was last written. kFatOk or kFatDeviceError.
int FatSyncFsInfo(FatVolume* volume);
// Allocates a lone cluster (marked end of chain) for a new file or directory.
int FatAllocateCluster(FatVolume* volume, uint32_t* cluster);

} // namespace vadrel
