// Card images for the FAT tests: made with mkfs.fat and filled with mtools
// at test time, and an image-backed card for the FAT module.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/fat/Fat.h"
#include "device/fat/FatFile.h"

namespace vadrel::test {

// Runs a shell command; returns its standard output, and its exit status in *status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return output;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    const int rc = pclose(pipe);
    if (status != nullptr)
        *status = WEXITSTATUS(rc);
    return output;
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> data(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// Deterministic bytes that differ from seed to seed, for file contents.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// A scratch directory, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vadrel-fat-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir() { Shell("rm -rf " + Quote(path_)); }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A card image in memory, addressed from the partition's start.
struct ImageCard {
    std::vector<uint8_t> image;
    uint32_t base = 0; // byte offset of the partition
    uint32_t reads = 0;
    uint32_t writes = 0;
    uint32_t largestRead = 0;
    int64_t failReadsAfter = -1; // reads that succeed before every read fails
    int64_t failWritesAfter = -1;
    std::vector<uint32_t>* written = nullptr; // when set, gets the offset of every sector written

    static int Read(void* device, uint64_t address, uint8_t* destination, uint16_t length) {
        auto* card = static_cast<ImageCard*>(device);
        if (card->failReadsAfter >= 0 && card->reads >= card->failReadsAfter)
            return -1;
        ++card->reads;
        card->largestRead = std::max<uint32_t>(card->largestRead, length);
        const uint64_t at = uint64_t{card->base} + address;
        if (at + length > card->image.size())
            return -1;
        std::copy(card->image.begin() + static_cast<long>(at),
                  card->image.begin() + static_cast<long>(at + length), destination);
        return 0;
    }
    static int Write(void* device, uint64_t address, const uint8_t* source, uint16_t length) {
        auto* card = static_cast<ImageCard*>(device);
        if (card->failWritesAfter >= 0 && card->writes >= card->failWritesAfter)
            return -1;
        ++card->writes;
        const uint64_t at = uint64_t{card->base} + address;
        if (length != kFatSectorSize || address % kFatSectorSize != 0 ||
            at + length > card->image.size())
            return -1;
        std::copy(source, source + length, card->image.begin() + static_cast<long>(at));
        if (card->written != nullptr)
            card->written->push_back(static_cast<uint32_t>(at));
        return 0;
    }
};

// A mounted volume over an ImageCard.
struct Mounted {
    ImageCard card;
    FatVolume volume{};
    FatSectorBuffer buffers[3]{};
    int mountResult = -1;
    int Mount() {
        mountResult = FatMount(&volume, &card, ImageCard::Read, ImageCard::Write, buffers);
        return mountResult;
    }
};

} // namespace vadrel::test
