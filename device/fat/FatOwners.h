// Which entry of a volume owns which cluster. A damaged volume can have two
// entries whose chains meet (cross-linked): freeing one of them would free
// the other's data, and reading one would hand out the other's bytes. The
// map is built from the whole FAT (read once, in long runs) and the first
// clusters of every entry of the directory tree; the caller names the
// entries with numbers of its own and keeps the map in step with the
// deletes it makes.
#pragma once

#include <cstdint>
#include <vector>

#include "device/fat/Fat.h"

namespace vadrel {

struct FatOwners {
    // Per cluster (index cluster - 2): the FAT entry as read, and the number
    // of the entry whose chain reaches it first (0: none).
    std::vector<uint32_t> next;
    std::vector<uint32_t> owner;
    // Per entry number: another entry whose chain meets its own (0: none).
    std::vector<uint32_t> sharedWith;
    // Card reads the FAT took.
    uint32_t reads = 0;
};

// Reads the whole FAT into `owners` (the FAT buffer holds the newest copy of
// its sector) with no cluster owned yet; counts the free space too where the
// volume did not know it. kFatOk or kFatDeviceError.
int FatOwnersRead(FatVolume* volume, FatOwners* owners);
// Claims the chain from `firstCluster` for entry `id` (1 and up). Where it
// meets a cluster another entry claimed, both are marked as sharing, and the
// other's number is returned; 0 when the chain is the entry's own. A chain
// that runs into itself (a loop) is its own.
uint32_t FatOwnersClaim(FatOwners* owners, const FatVolume* volume, uint32_t id,
                        uint32_t firstCluster);
// The entry that shares `id`'s data; 0 when none.
uint32_t FatOwnersSharer(const FatOwners* owners, uint32_t id);
// Forgets the chain of `id` (deleted; it shared with nobody): its clusters
// are free and owned by no entry.
void FatOwnersRelease(FatOwners* owners, const FatVolume* volume, uint32_t id,
                      uint32_t firstCluster);

} // namespace vadrel
