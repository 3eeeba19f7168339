// The fuzz target's run over a real image and a few hundred deterministic
// mutations of it, so the regular (sanitized) suite exercises it.
#include <gtest/gtest.h>

#include <random>

#include "fat/FatTestSupport.h"
#include "fat/fuzz/FatFuzzEntry.h"

namespace vadrel {
namespace {

using test::Quote;
using test::Shell;

// A 4 MiB FAT16 card with long names, a subdirectory and a label; the seed is
// its first 96 KiB (boot sector, FATs, root directory and the first files).
std::vector<uint8_t> MakeSeed(const test::TempDir& dir) {
    const std::string image = dir.File("seed.img");
    Shell("truncate -s 4M " + Quote(image) + " && mkfs.fat -F 16 -s 1 -n SEED --invariant " +
          Quote(image));
    const std::string local = dir.File("data");
    test::WriteFile(local, std::vector<uint8_t>(3000, 0x5A));
    const std::string target = "-i " + Quote(image) + " ";
    Shell("mcopy " + target + Quote(local) + " '::/A rather long picture name.jpeg'");
    Shell("mmd " + target + "'::/Sub Dir'");
    Shell("mcopy " + target + Quote(local) + " '::/Sub Dir/inner.txt'");
    Shell("mcopy " + target + Quote(local) + " ::/SHORT.TX");
    std::vector<uint8_t> bytes = test::ReadFile(image);
    bytes.resize(96 * 1024);
    return bytes;
}

TEST(FatFuzzTest, SeedRunLeavesACleanVolume) {
    test::TempDir dir;
    const std::vector<uint8_t> seed = MakeSeed(dir);
    test::FatFuzzOutcome outcome;
    test::FatFuzzRun(seed.data(), seed.size(), &outcome);
    ASSERT_EQ(outcome.mountResult, kFatOk);
    const std::string image = dir.File("after.img");
    test::WriteFile(image, outcome.image);
    int status = -1;
    const std::string fsck = Shell("fsck.fat -n " + Quote(image), &status);
    EXPECT_EQ(status, 0) << fsck;
    // The run deleted the root's files, kept the directory that still holds a
    // file, and wrote its own file.
    const std::string listing = Shell("mdir -b -a -i " + Quote(image) + " ::/");
    EXPECT_NE(listing.find("Fuzz written file.bin"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("A rather long picture name.jpeg"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Sub Dir"), std::string::npos) << listing;
}

TEST(FatFuzzTest, MutatedImagesStayBounded) {
    test::TempDir dir;
    const std::vector<uint8_t> seed = MakeSeed(dir);
    std::mt19937 random(20240615);
    // Metadata lives in the first sectors: boot sector, FATs, root directory.
    std::uniform_int_distribution<size_t> anywhere(0, seed.size() - 1);
    std::uniform_int_distribution<size_t> metadata(0, 160 * 512 - 1);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<int> flips(1, 12);
    int mounted = 0;
    for (int run = 0; run < 300; ++run) {
        std::vector<uint8_t> input = seed;
        const int n = flips(random);
        for (int i = 0; i < n; ++i) {
            const size_t at = (i % 3 == 0) ? anywhere(random) : metadata(random);
            input[at] = static_cast<uint8_t>(byteValue(random));
        }
        if (run % 10 == 0)
            input.resize(anywhere(random)); // truncated cards
        test::FatFuzzOutcome outcome;
        test::FatFuzzRun(input.data(), input.size(), &outcome);
        mounted += outcome.mountResult == kFatOk || outcome.mountResult == kFatDirty ||
                   outcome.mountResult == kFatHadIoErrors;
        // Every walk is bounded: a damaged card costs a bounded number of
        // card accesses, never an endless loop.
        EXPECT_LT(outcome.deviceCalls, 2000000u) << "run " << run;
    }
    EXPECT_GT(mounted, 100); // most mutations still mount and get walked
}

} // namespace
} // namespace vadrel
