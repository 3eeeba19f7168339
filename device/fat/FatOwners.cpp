// Which entry owns which cluster: built from one read of the whole FAT.
#include "device/fat/FatOwners.h"

#include <algorithm>
#include <cstring>

namespace vadrel {

namespace {

constexpr uint32_t kFirstCluster = 2;

void MarkShared(FatOwners* o, uint32_t a, uint32_t b) {
    const uint32_t need = std::max(a, b) + 1;
    if (o->sharedWith.size() < need)
        o->sharedWith.resize(need, 0);
    if (o->sharedWith[a] == 0)
        o->sharedWith[a] = b;
    if (o->sharedWith[b] == 0)
        o->sharedWith[b] = a;
}

} // namespace

int FatOwnersRead(FatVolume* v, FatOwners* o) {
    o->next.assign(v->clusterCount, 0);
    o->owner.assign(v->clusterCount, 0);
    o->sharedWith.clear();
    o->reads = 0;
    const uint32_t entryBytes = v->fatType == kFatTypeFat32 ? 4 : 2;
    const uint64_t fatBytes = (uint64_t{v->clusterCount} + kFirstCluster) * entryBytes;
    std::vector<uint8_t> run(static_cast<size_t>(std::min<uint64_t>(kFatMaxDeviceRead, fatBytes)));
    const uint64_t fatStart = uint64_t{v->reservedSectorCount} * kFatSectorSize;
    const FatSectorBuffer* b = v->fatBuffer;
    uint64_t freeClusters = 0;
    for (uint64_t at = 0; at < fatBytes; at += run.size()) {
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(run.size(), fatBytes - at));
        if (v->readBytes(v->device, fatStart + at, run.data(), static_cast<uint16_t>(length)) !=
            0) {
            return kFatDeviceError;
        }
        ++o->reads;
        // The FAT buffer's sector may hold changes the card has not yet.
        if (b->sector != kFatEmptySector && b->sector >= v->reservedSectorCount) {
            const uint64_t bufferAt = uint64_t{b->sector - v->reservedSectorCount} * kFatSectorSize;
            if (bufferAt >= at && bufferAt < at + length) {
                const uint64_t n = std::min<uint64_t>(kFatSectorSize, at + length - bufferAt);
                std::memcpy(run.data() + (bufferAt - at), b->data, static_cast<size_t>(n));
            }
        }
        for (uint32_t i = 0; i < length; i += entryBytes) {
            const uint64_t cluster = (at + i) / entryBytes;
            if (cluster >= kFirstCluster) {
                const uint32_t next = v->readFatEntry(run.data() + i);
                o->next[static_cast<size_t>(cluster - kFirstCluster)] = next;
                freeClusters += next == 0 ? 1 : 0;
            }
        }
    }
    // The same pass counts the free space, where it was not known yet.
    if (!v->freeKnown) {
        v->freeBytes = static_cast<int64_t>(freeClusters * FatClusterBytes(v));
        v->freeKnown = 1;
    }
    return kFatOk;
}

uint32_t FatOwnersClaim(FatOwners* o, const FatVolume* v, uint32_t id, uint32_t firstCluster) {
    if (o->sharedWith.size() <= id)
        o->sharedWith.resize(id + 1, 0);
    // Bounded by the cluster count: a chain never visits a cluster twice
    // without meeting its own claim.
    uint32_t cluster = firstCluster;
    while (FatIsValidCluster(v, cluster) && cluster - kFirstCluster < o->owner.size()) {
        uint32_t& owner = o->owner[cluster - kFirstCluster];
        if (owner == id)
            return 0; // a loop within the entry's own chain
        if (owner != 0) {
            // From here on the chain is the other's: it follows the same FAT.
            MarkShared(o, id, owner);
            return owner;
        }
        owner = id;
        const uint32_t next = o->next[cluster - kFirstCluster];
        if (next == 0)
            break; // a chain running into a free cluster ends there
        cluster = next;
    }
    return 0;
}

uint32_t FatOwnersSharer(const FatOwners* o, uint32_t id) {
    return id < o->sharedWith.size() ? o->sharedWith[id] : 0;
}

void FatOwnersRelease(FatOwners* o, const FatVolume* v, uint32_t id, uint32_t firstCluster) {
    uint32_t cluster = firstCluster;
    while (FatIsValidCluster(v, cluster) && cluster - kFirstCluster < o->owner.size()) {
        const size_t at = cluster - kFirstCluster;
        if (o->owner[at] != id)
            break;
        o->owner[at] = 0;
        const uint32_t next = o->next[at];
        o->next[at] = 0;
        cluster = next;
    }
}

} // namespace vadrel
