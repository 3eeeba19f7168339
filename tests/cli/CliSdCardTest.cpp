// vadrel-cli on the cards people own: an 8 GiB SDHC card with a FAT32 volume
// and a file beyond its first 4 GiB, SD 1.x, SD 2.0 standard-capacity and
// MultiMediaCard images, cards whose tokens come a few bits late and which
// stay busy after STOP_TRANSMISSION, and an exFAT card. The images come from
// mkfs.fat and mtools; fsck.fat judges what a delete leaves.
#include "cli/Cli.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace vadrel {
namespace {

using Result = CliResult;
using test::ReadFile;

// Builds FAT and exFAT card images with mkfs.fat and mtools, points a simulated recorder at them
// and checks what the command line tool makes of each. MakeCard writes two files with known bytes,
// may move one far into the volume by editing the image directly, and has fsck.fat confirm the
// result. Use then describes the device that holds that image, so it must follow the step that
// sets the path. ListDownloadDelete runs the commands and compares downloads with the bytes kept
// in the fixture; it changes the image, so each round needs a new card.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Wraps a string as one shell word. A single quote inside closes the quoting, adds an escaped
// quote and reopens it, so a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns the raw status of std::system, 0 for success. The variable in front applies to the first
// command of the line only, so an mcopy call has to come first to get it.
int Shell(const std::string& command) {
    return std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str());
}

// The i * 7 part repeats every 256 bytes, so on its own it would make all 512-byte sectors alike.
// The i >> 9 term adds 3 per sector: with seed 1, sector 0 starts with 1 and sector 1 with 4.
// Neighbouring sectors that are swapped or read twice therefore show up in a comparison.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed + (i >> 9) * 3);
    return bytes;
}

// Little-endian read. Each char goes through uint8_t first, since a negative char would otherwise
// spread its sign over the higher bytes; the upper two are widened to uint32_t so that a byte of
// 0x80 or more is not shifted into the sign bit of an int.
uint32_t Get32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

// Reads and writes pieces of a large sparse image in place.
class Image {
public:
    // Opening for both reading and writing neither creates nor truncates, so the image file must
    // already exist.
    explicit Image(const std::string& path)
        : file(path, std::ios::in | std::ios::out | std::ios::binary) {}
    // Reading and writing share one stream, which needs a seek when it switches between them; Read
    // and Write both seek first. The range must lie inside the file, because a short read puts the
    // stream in a failed state that later calls inherit.
    std::string Read(uint64_t at, size_t n) {
        std::string bytes(n, '\0');
        file.seekg(static_cast<std::streamoff>(at));
        file.read(&bytes[0], static_cast<std::streamsize>(n));
        return bytes;
    }
    void Write(uint64_t at, const std::string& bytes) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void Put32(uint64_t at, uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<char>(v >> (8 * i));
        Write(at, b);
    }

private:
    std::fstream file;
};

// Moves the clusters of the FAT32 root directory's file `name11` (its short
// name, 11 characters) to the first clusters at or beyond `from` bytes into
// the volume: the made-up layout of a card filled beyond 4 GiB.
void MoveFileBeyond(const std::string& path, const std::string& name11, uint64_t from) {
    // The image is the bare volume without a partition table, so the boot sector is at offset 0
    // and volume offsets are file offsets. The field offsets used below are those of FAT32; a
    // FAT16 volume has other data at 36 and 44.
    Image image(path);
    const std::string boot = image.Read(0, 512);
    const uint64_t sectorBytes = Get16(boot, 11);
    const uint64_t clusterBytes = sectorBytes * static_cast<uint8_t>(boot[13]);
    const uint64_t fatAt = Get16(boot, 14) * sectorBytes;
    const uint64_t fatBytes = Get32(boot, 36) * sectorBytes;
    const uint32_t fats = static_cast<uint8_t>(boot[16]);
    const uint64_t dataAt = fatAt + fats * fatBytes;
    const uint32_t rootCluster = Get32(boot, 44);
    // Cluster numbering starts at 2, hence the subtraction. Only the first cluster of the root
    // directory is searched, so the file's entry has to be there.
    const uint64_t rootAt = dataAt + (rootCluster - 2) * clusterBytes;
    const std::string root = image.Read(rootAt, static_cast<size_t>(clusterBytes));
    const size_t entry = root.find(name11);
    ASSERT_NE(entry, std::string::npos) << name11;
    // Directory entries are 32 bytes with the name at the start, so a match at any other offset is
    // not a short name.
    ASSERT_EQ(entry % 32, 0u);
    uint32_t cluster =
        static_cast<uint32_t>(Get16(root, entry + 20)) << 16 | Get16(root, entry + 26);
    std::vector<uint32_t> chain;
    // Follows the file's chain through the first FAT. The top four bits of an entry are reserved
    // and masked off; values from 0x0FFFFFF8 up mark the end of the chain.
    while (cluster >= 2 && cluster < 0x0FFFFFF8) {
        chain.push_back(cluster);
        cluster = Get32(image.Read(fatAt + cluster * 4, 4), 0) & 0x0FFFFFFF;
    }
    ASSERT_FALSE(chain.empty());
    // Rounds up to the next cluster boundary. With 4096-byte clusters and `from` 10000 bytes past
    // dataAt, (10000 + 4095) / 4096 is 3 and the first target is cluster 5, whose data starts
    // 12288 bytes in. `from` must not be below dataAt, as the subtraction is unsigned.
    const uint32_t first =
        static_cast<uint32_t>(2 + (from - dataAt + clusterBytes - 1) / clusterBytes);
    // Copies each cluster, links the copy to the next target and frees the old entry. The targets
    // are consecutive and are not checked for being free, so the caller must choose an empty
    // region. As many clusters are freed as taken, which keeps the volume's free count right.
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint32_t target = first + static_cast<uint32_t>(i);
        image.Write(
            dataAt + (target - 2) * clusterBytes,
            image.Read(dataAt + (chain[i] - 2) * clusterBytes, static_cast<size_t>(clusterBytes)));
        const uint32_t next = i + 1 < chain.size() ? target + 1 : 0x0FFFFFFF;
        // Each copy of the FAT gets the same change; fsck.fat reports copies that differ.
        for (uint32_t f = 0; f < fats; ++f) {
            image.Put32(fatAt + f * fatBytes + uint64_t{target} * 4, next);
            image.Put32(fatAt + f * fatBytes + uint64_t{chain[i]} * 4, 0);
        }
    }
    // The start cluster is stored in two halves, the high one at 20 and the low one at 26. They
    // are written separately to leave the time and date between them alone.
    std::string fields(2, '\0');
    fields[0] = static_cast<char>(first >> 16);
    fields[1] = static_cast<char>(first >> 24);
    image.Write(rootAt + entry + 20, fields);
    fields[0] = static_cast<char>(first);
    fields[1] = static_cast<char>(first >> 8);
    image.Write(rootAt + entry + 26, fields);
}

// fsck.fat -n's complaints about `image`; empty when it is clean.
std::string FsckComplaints(const std::string& image) {
    FILE* pipe = popen(("fsck.fat -n " + Quote(image) + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "fsck.fat did not run";
    std::string output;
    char chunk[4096];
    for (size_t n = 0; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = pclose(pipe);
    std::istringstream lines(output);
    std::string complaints;
    // Drops the version banner and the closing file count, which a clean volume prints too. What
    // remains counts as a complaint.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 &&
            line.find(" files, ") == std::string::npos)
            complaints += line + "\n";
    // A failing exit without any message left must not look like a clean volume.
    if (status != 0 && complaints.empty())
        complaints = "fsck.fat exit status " + std::to_string(status);
    return complaints;
}

class CliSdCard : public ::testing::Test {
protected:
    // The handle keeps the simulator library loaded for the whole test, so its state is not lost
    // by unloading between two commands.
    void SetUp() override {
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        near = Pattern(3000, 1);
        far = Pattern(300000, 2);
    }
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }
    // A card image of `size` formatted by mkfs.fat with `format`, holding
    // NEAR.JPG and FAR.AVI; FAR.AVI's clusters moved beyond `farFrom` bytes
    // when that is not 0.
    void MakeCard(const std::string& size, const std::string& format, uint64_t farFrom) {
        image = world.Directory() + "/card.img";
        // Tests call this in a loop, and truncate would keep the old contents of an existing file.
        std::remove(image.c_str());
        const std::string local = world.Directory() + "/local";
        ASSERT_EQ(Shell("truncate -s " + size + " " + Quote(image) + " && mkfs.fat " + format +
                        " " + Quote(image)),
                  0);
        // The temporary stream closes at the end of the statement, so mcopy finds the complete
        // file.
        std::ofstream(local, std::ios::binary | std::ios::trunc) << near;
        ASSERT_EQ(Shell("mcopy -i " + Quote(image) + " " + Quote(local) + " ::NEAR.JPG"), 0);
        std::ofstream(local, std::ios::binary | std::ios::trunc) << far;
        ASSERT_EQ(Shell("mcopy -i " + Quote(image) + " " + Quote(local) + " ::FAR.AVI"), 0);
        // The name as the directory stores it: 8 + 3 characters padded with spaces, without a dot.
        if (farFrom != 0)
            MoveFileBeyond(image, "FAR     AVI", farFrom);
        ASSERT_EQ(FsckComplaints(image), "");
    }
    // `extra` lands in the [device] section, so it must consist of whole lines for that section,
    // each with its newline.
    void Use(const std::string& kind, const std::string& extra = "") {
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                       "\ncard_kind = " + kind + "\n" + extra);
    }
    // list, download of both files (byte-identical), delete of NEAR.JPG
    // (fsck.fat clean, FAR.AVI intact).
    void ListDownloadDelete(const std::string& what) {
        Result r = Cli({"list"});
        ASSERT_EQ(r.status, kCliOk) << what << ": " << r.err;
        EXPECT_NE(r.out.find("NEAR.JPG\t3000\t"), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.out.find("FAR.AVI\t300000\t"), std::string::npos) << what << ": " << r.out;
        // A new directory per call, so files from an earlier round cannot pass for this round's
        // download.
        const std::string dir = world.Directory() + "/out-" + std::to_string(++downloads);
        ASSERT_EQ(Shell("mkdir -p " + Quote(dir)), 0);
        r = Cli({"--quiet", "download", "-o", dir, "NEAR.JPG", "FAR.AVI"});
        ASSERT_EQ(r.status, kCliOk) << what << ": " << r.err;
        EXPECT_TRUE(ReadFile(dir + "/NEAR.JPG") == near) << what;
        EXPECT_TRUE(ReadFile(dir + "/FAR.AVI") == far) << what;
        r = Cli({"delete", "NEAR.JPG"});
        ASSERT_EQ(r.status, kCliOk) << what << ": " << r.err;
        EXPECT_EQ(FsckComplaints(image), "") << what;
        r = Cli({"list"});
        ASSERT_EQ(r.status, kCliOk) << what << ": " << r.err;
        EXPECT_EQ(r.out.find("NEAR.JPG"), std::string::npos) << what;
        // Fetched again into an empty directory, to show that the delete left the other file's
        // clusters and chain intact on the card.
        const std::string again = dir + "/again";
        ASSERT_EQ(Shell("mkdir -p " + Quote(again)), 0);
        r = Cli({"--quiet", "download", "-o", again, "FAR.AVI"});
        ASSERT_EQ(r.status, kCliOk) << what << ": " << r.err;
        EXPECT_TRUE(ReadFile(again + "/FAR.AVI") == far) << what;
    }

    SimWorld world;
    std::string image;
    std::string near, far;
    int downloads = 0;
    void* library = nullptr;
};

// FAR.AVI starts past 2^32 bytes, so an offset cut to 32 bits would read near the start of the
// card instead. The expected size is 8 * 2^30 = 8589934592.
TEST_F(CliSdCard, AnSdhcCardWithAFileBeyondFourGiB) {
    MakeCard("8G", "-F 32 -s 8", 4 * kGiB + 123 * 4096);
    Use("sdhc");
    Result r = Cli({"info"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_NE(r.out.find("card=SDHC\ncard_bytes=8589934592\n"), std::string::npos) << r.out;
    ListDownloadDelete("SDHC");
}

TEST_F(CliSdCard, LateTokensAndABusyStopOnAnSdhcCard) {
    // 1 to 7 covers each shift that leaves a token off the byte boundary.
    for (int late = 1; late <= 7; ++late) {
        MakeCard("8G", "-F 32 -s 8", 5 * kGiB);
        Use("sdhc", "card_token_late_bits = " + std::to_string(late) + "\ncard_stop_busy = 8\n");
        ListDownloadDelete("late by " + std::to_string(late) + " bits");
    }
}

TEST_F(CliSdCard, OlderKindsOfCard) {
    struct Case {
        const char* kind;
        const char* size;
        const char* format;
        const char* named;
    };
    const Case cases[] = {
        {"sd1", "64M", "-F 16", "card=SD 1.x\n"},
        {"sd2", "300M", "-F 32 -s 1", "card=SD 2.0\n"},
        {"mmc", "64M", "-F 16", "card=MMC\n"},
    };
    for (const Case& c : cases) {
        // 0 leaves FAR.AVI where mcopy put it; moving it works on FAT32 only, and two of these
        // cards are FAT16.
        MakeCard(c.size, c.format, 0);
        Use(c.kind, "card_token_late_bits = 3\ncard_stop_busy = 8\n");
        const Result r = Cli({"info"});
        ASSERT_EQ(r.status, kCliOk) << c.kind << ": " << r.err;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
        ListDownloadDelete(c.kind);
    }
}

TEST_F(CliSdCard, AnExfatCardIsRefusedWithWhatToDo) {
    // What an SDXC card holds from the shop: an exFAT boot sector.
    image = world.Directory() + "/card.img";
    ASSERT_EQ(Shell("truncate -s 64M " + Quote(image)), 0);
    std::string boot(512, '\0');
    // The literal is split because E is a hex digit and would otherwise be read as part of \x90.
    // The length 11 is the 3 jump bytes plus the 8-character name.
    boot.replace(0, 11,
                 std::string("\xEB\x76\x90"
                             "EXFAT   ",
                             11));
    boot[510] = '\x55';
    boot[511] = '\xAA';
    // The temporary Image closes the file here, so the sector is written out before the command
    // reads it.
    Image(image).Write(0, boot);
    Use("sdxc");
    const Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.err, "vadrel-cli: the card holds an exFAT file system, which is not read: format "
                     "the card as FAT32 (in the recorder, or on a PC)\n");
}

TEST_F(CliSdCard, AnEmptySlotAndACardThatDoesNotStartSayWhy) {
    image = world.Directory() + "/card.img";
    ASSERT_EQ(Shell("truncate -s 64M " + Quote(image) + " && mkfs.fat -F 16 " + Quote(image)), 0);
    // This path is never created; its absence is what makes the slot empty.
    const std::string slot = world.Directory() + "/no-such-slot-file";
    Use("sdhc", "card_slot = " + slot + "\n");
    Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.err, "vadrel-cli: no memory card answered: the card slot is empty\n");
    Use("sdhc", "fault_card_op_cond = 1\n");
    r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    // The card is set up as sdhc but named SD 2.0: a card reports high capacity only once its
    // initialisation has finished, which this one never does.
    EXPECT_EQ(r.err, "vadrel-cli: the memory card (SD 2.0) did not start\n");
}

} // namespace
} // namespace vadrel
