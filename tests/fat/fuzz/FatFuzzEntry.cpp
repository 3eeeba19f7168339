/*
 * Lays arbitrary bytes on an in-memory card, drives the FAT module through reading and then
 * changing it, and can hand back the resulting image. The module reaches the card through the two
 * callbacks, which count each call and fail any access outside the image. Reading comes first:
 * free count, then a recursive walk that checks names and reads file contents. Deletes, a file
 * write, directory creation and unmount follow, all on the same mounted volume. Their results are
 * mostly ignored, since any outcome is acceptable as long as the run ends without a crash or trap.
 */
#include "fat/fuzz/FatFuzzEntry.h"

#include <cstring>
#include <utility>
#include <vector>

#include "device/fat/Fat.h"
#include "device/fat/FatFile.h"

namespace vadrel::test {

namespace {

struct MemoryCard {
    std::vector<uint8_t> image;
    uint64_t calls = 0;
};

int Read(void* device, uint64_t address, uint8_t* destination, uint16_t length) {
    auto* card = static_cast<MemoryCard*>(device);
    ++card->calls;
    // Widening to 64 bits before adding keeps the sum from wrapping at 32 bits; an access that
    // ends exactly at the image's end still passes.
    if (uint64_t{address} + length > card->image.size())
        return -1;
    std::memcpy(destination, card->image.data() + address, length);
    return 0;
}

int Write(void* device, uint64_t address, const uint8_t* source, uint16_t length) {
    auto* card = static_cast<MemoryCard*>(device);
    ++card->calls;
    if (uint64_t{address} + length > card->image.size())
        return -1;
    std::memcpy(card->image.data() + address, source, length);
    return 0;
}

// Lists a directory, reads its files and descends into its subdirectories.
// The walk's own budget is bounded (a damaged card may nest directories in a
// loop): every call into the module is bounded, their number is bounded here.
// Names the one-pass reader hands over: valid UTF-8 that encodes back.
bool VisitName(void* context, const FatFile* entry) {
    uint16_t units[kFatMaxLongName];
    const int count = FatUtf8ToUtf16(entry->longName, units, kFatMaxLongName);
    char back[kFatMaxNameBytes];
    if (count > 0)
        FatUtf16ToUtf8(units, static_cast<uint32_t>(count), back, sizeof back);
    // A name that does not survive the round trip is a decoding fault.
    if (count < 0 || (count > 0 && std::strcmp(back, entry->longName) != 0))
        __builtin_trap();
    (void)FatIsSafeLocalName(entry->longName);
    // Turns false at the 4096th name, which bounds the count kept in the caller's `seen`.
    return ++*static_cast<int*>(context) < 4096;
}

void Walk(FatVolume* v, FatFile* directory, int depth, std::vector<uint8_t>& chunk,
          int* directoriesLeft) {
    // The budget is shared by the whole recursion, not kept per level: starting from 8, the ninth
    // call returns at once.
    if (--*directoriesLeft < 0)
        return;
    int seen = 0;
    FatReadDir(v, directory, VisitName, &seen);
    FatFile walk = *directory;
    FatFile entry;
    int listed = 0;
    for (int r = FatDirFirst(v, &walk, &entry); r == kFatOk; r = FatDirNext(v, &walk, &entry)) {
        if (++listed > 32)
            break;
        // Following these would lead back to this directory or its parent and use up the budget.
        if (std::strcmp(entry.longName, ".") == 0 || std::strcmp(entry.longName, "..") == 0)
            continue;
        (void)FatIsSafeLocalName(entry.longName);
        if ((entry.attributes & kFatAttrDirectory) != 0) {
            // The root is depth 0, so directories are listed down to depth 2.
            if (depth < 2)
                Walk(v, &entry, depth + 1, chunk, directoriesLeft);
            continue;
        }
        FatFile file = entry;
        // Reads at most four chunks, 16384 bytes with the 4096-byte buffer, however large the
        // entry claims to be.
        for (int i = 0;
             i < 4 && FatRead(chunk.data(), 1, static_cast<uint32_t>(chunk.size()), &file) > 0;
             ++i) {
        }
        FatSeek(&file, 0, 2);
        FatSeek(&file, -1, 1);
        FatRead(chunk.data(), 1, 1, &file);
    }
}

} // namespace

void FatFuzzRun(const uint8_t* data, size_t size, FatFuzzOutcome* outcome) {
    MemoryCard card;
    card.image.assign(kFatFuzzCardBytes, 0);
    std::memcpy(card.image.data(), data, size < card.image.size() ? size : card.image.size());
    FatVolume volume{};
    FatSectorBuffer buffers[3]{};
    const int mounted = FatMount(&volume, &card, Read, Write, buffers);
    if (outcome != nullptr)
        outcome->mountResult = mounted;
    // A dirty volume or one with recorded I/O errors is still exercised; after any other result
    // the outcome's image stays empty.
    if (mounted != kFatOk && mounted != kFatDirty && mounted != kFatHadIoErrors) {
        if (outcome != nullptr)
            outcome->deviceCalls = card.calls;
        return;
    }
    std::vector<uint8_t> chunk(4096);
    FatCountFree(&volume);
    FatFile root;
    FatOpenRoot(&volume, &root);
    int directoriesLeft = 8;
    Walk(&volume, &root, 0, chunk, &directoriesLeft);

    // Delete the first few entries of the root (files and, when empty, directories).
    FatFile walk = root;
    FatFile entry;
    int deleted = 0;
    // Counts attempts, so a failed delete also uses one of the three; volume labels do not.
    for (int r = FatDirFirst(&volume, &walk, &entry); r == kFatOk && deleted < 3;
         r = FatDirNext(&volume, &walk, &entry)) {
        if ((entry.attributes & kFatAttrVolumeLabel) != 0)
            continue;
        FatDelete(&volume, entry.longName);
        ++deleted;
    }
    FatFile file;
    if (FatOpen(&volume, "\\Fuzz written file.bin", "w", &file) != nullptr) {
        FatWrite(chunk.data(), 1, 1500, &file);
        FatClose(&file);
    }
    FatMakeDirs(&volume, "\\a\\b");
    FatUnmount(&volume);
    if (outcome != nullptr) {
        // Taken after the unmount so that its card accesses are counted too.
        outcome->deviceCalls = card.calls;
        outcome->image = std::move(card.image);
    }
}

int FatFuzzOneInput(const uint8_t* data, size_t size) {
    FatFuzzRun(data, size, nullptr);
    return 0;
}

} // namespace vadrel::test
