// vadrel-cli listing a memory card made by other tools: folders, names beyond
// ASCII, names with control characters, sizes beyond 2 GiB, damaged long
// names and read faults. The images come from mkfs.fat and mtools.
#include "cli/Cli.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace vadrel {
namespace {

using Result = CliResult;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The name and size columns of `list`, without the recording time.
std::vector<std::string> NamesAndSizes(const std::string& out) {
    std::vector<std::string> rows;
    for (const std::string& line : Lines(out)) {
        const size_t second = line.find('\t', line.find('\t') + 1);
        rows.push_back(line.substr(0, second));
    }
    return rows;
}

using test::ReadFile;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int Shell(const std::string& command) {
    return std::system(
        ("MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1").c_str());
}

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 + seed + (i >> 8));
    return bytes;
}

class CliCard : public ::testing::Test {
protected:
    void SetUp() override {
        image = world.Directory() + "/card.img";
        ASSERT_EQ(
            Shell("truncate -s 40M " + Quote(image) + " && mkfs.fat -F 32 -s 1 " + Quote(image)),
            0);
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }
    // Copies `bytes` onto the card as `path` ('/' separated).
    void Copy(const std::string& path, const std::string& bytes) {
        const std::string local = world.Directory() + "/local";
        WriteFile(local, bytes);
        ASSERT_EQ(
            Shell("mcopy -i " + Quote(image) + " " + Quote(local) + " " + Quote("::/" + path)), 0)
            << path;
    }
    void Folder(const std::string& path) {
        ASSERT_EQ(Shell("mmd -i " + Quote(image) + " " + Quote("::/" + path)), 0) << path;
    }
    // Replaces the first `from` in the image by `to` (same length).
    void Patch(const std::string& from, const std::string& to) {
        std::string bytes = ReadFile(image);
        const size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, to.size(), to);
        WriteFile(image, bytes);
    }
    // Offset of the short entry named `name11` in the image.
    size_t ShortEntry(const std::string& name11) {
        const size_t at = ReadFile(image).find(name11);
        EXPECT_NE(at, std::string::npos) << name11;
        return at;
    }
    void Use(const std::string& extra = "") {
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n" +
                       extra);
    }

    SimWorld world;
    std::string image;
    void* library = nullptr;
};

const std::string kCafe = "caf\xC3\xA9.jpg";
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F"
                              "e \xE6\x97\xA5\xE6\x9C\xAC.jpg";

TEST_F(CliCard, FoldersAreShownAsFoldersAndNeverBreakADownloadOfEverything) {
    Copy("Long name file.txt", Pattern(5000, 1));
    Copy(kCafe, Pattern(70000, 2));
    Folder("DCIM");
    Folder("DCIM/100CAMRA");
    Copy("DCIM/100CAMRA/PIC00001.JPG", Pattern(3000, 3));
    Folder("EMPTY");
    Use();
    Result r = Cli({"list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(NamesAndSizes(r.out),
              (std::vector<std::string>{"Long name file.txt\t5000", kCafe + "\t70000", "DCIM/\t0",
                                        "EMPTY/\t0"}));

    const std::string dir = world.Folder("out");
    r = Cli({"--quiet", "download", "-o", dir});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Long name file.txt", kCafe}));
    EXPECT_EQ(ReadFile(dir + "/" + kCafe), Pattern(70000, 2));
    EXPECT_EQ(ReadFile(dir + "/Long name file.txt"), Pattern(5000, 1));
    r = Cli({"--quiet", "download", "-o", dir, "DCIM"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("DCIM is a folder"), std::string::npos) << r.err;

    r = Cli({"delete", "DCIM"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("it is a folder that is not empty"), std::string::npos) << r.err;
    EXPECT_EQ(Cli({"delete", "EMPTY", kCafe}).status, kCliOk);
    r = Cli({"list"});
    EXPECT_EQ(NamesAndSizes(r.out),
              (std::vector<std::string>{"Long name file.txt\t5000", "DCIM/\t0"}));
    EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)), 0);
}

TEST_F(CliCard, ControlCharactersAreEscapedAndSizesPast2GiBStayPositive) {
    Copy("evilXname.jpg", "1");
    Copy("bellYname.jpg", "2");
    Copy(kGreeting, "3");
    Copy("BIG.BIN", "4");
    // Control characters cannot be given to mcopy: they go into the UTF-16
    // long names afterwards (the checksum covers only the short name).
    Patch(std::string("v\0i\0l\0X\0", 8), std::string("v\0i\0l\0\n\0", 8));
    Patch(std::string("e\0l\0l\0Y\0", 8), std::string("e\0l\0l\0\x1B\0", 8));
    // 3 GiB in the size field (the chain stays short; the listing reads only
    // the entry).
    {
        std::string bytes = ReadFile(image);
        const size_t at = ShortEntry("BIG     BIN");
        bytes.replace(at + 28, 4, std::string("\x00\x00\x00\xC0", 4));
        WriteFile(image, bytes);
    }
    Use();
    Result r = Cli({"list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(NamesAndSizes(r.out),
              (std::vector<std::string>{"evil\\nname.jpg\t1", "bell\\x1Bname.jpg\t1",
                                        kGreeting + "\t1", "BIG.BIN\t3221225472"}));
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);

    // Downloads keep refusing such names; the message shows them escaped.
    const std::string dir = world.Folder("out");
    r = Cli({"--quiet", "download", "-o", dir, "bell\x1Bname.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("Download failed for bell\\x1Bname.jpg."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
    r = Cli({"--quiet", "download", "-o", dir, kGreeting});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(ReadFile(dir + "/" + kGreeting), "3");
}

TEST_F(CliCard, NamesNoLocalFileMayCarryAreRefusedEachWithItsReasonAndLeaveNoFolder) {
    // A device name, a drive colon and a trailing dot: a card may hold them,
    // no local file may carry them everywhere. mcopy writes none of them; they
    // go into the long names afterwards.
    Copy("cQn.jpg", "1");
    Copy("aZb.jpg", "2");
    Copy("dotX", "3");
    Copy("good.jpg", "4");
    Patch(std::string("c\0Q\0n\0", 6), std::string("c\0o\0n\0", 6));
    Patch(std::string("a\0Z\0b\0", 6), std::string("a\0:\0b\0", 6));
    Patch(std::string("t\0X\0", 4), std::string("t\0.\0", 4));
    Use();
    const std::string dir = world.Folder("out");
    Result r = Cli({"--quiet", "download", "-o", dir, "--folders", "day"});
    EXPECT_EQ(r.status, kCliFailed);
    const std::vector<std::string> refused = {
        "Download failed for con.jpg. (the name con.jpg is not a safe local name: it is the name "
        "of a device",
        "Download failed for a:b.jpg. (the name a:b.jpg is not a safe local name: it holds one of "
        "the characters",
        "Download failed for dot.. (the name dot. is not a safe local name: it ends in a dot"};
    for (const std::string& line : refused)
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("another file of this download"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 of 4 files failed"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"good.jpg"});
    // Refused alone, they leave the folder as it was: no dated folder.
    const std::string second = world.Folder("second");
    r = Cli(
        {"--quiet", "download", "-o", second, "--folders", "day", "con.jpg", "a:b.jpg", "trail."});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Shell("test -z \"$(ls -A " + Quote(second) + ")\""), 0);
}

TEST_F(CliCard, AChangedByteInALongNameHidesNoFile) {
    for (int i = 1; i <= 10; ++i)
        Copy("Picture number " + std::to_string(i) + ".jpeg", std::to_string(i));
    // The checksum byte of the third file's long name: the entry set is an
    // orphan, the file is listed under its short name.
    {
        std::string bytes = ReadFile(image);
        const size_t at = ShortEntry("PICTUR~3JPE");
        bytes[at - 32 + 13] = static_cast<char>(bytes[at - 32 + 13] + 1);
        WriteFile(image, bytes);
    }
    Use();
    const Result r = Cli({"list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    const auto rows = NamesAndSizes(r.out);
    ASSERT_EQ(rows.size(), 10u) << r.out;
    EXPECT_EQ(rows[2], "PICTUR~3.JPE\t1");
    EXPECT_EQ(rows[9], "Picture number 10.jpeg\t2");
}

TEST_F(CliCard, NamesTheCardHoldsTwiceAreListedFetchedAndDeletedEachAsItsOwn) {
    // Other tools never write two entries of one name: the second name of
    // each pair is made equal in the image afterwards (FAT compares names
    // without the case of ASCII letters).
    struct Entry {
        std::string copiedAs;
        std::string from; // bytes of the name in the image before the patch...
        std::string to;   // ...and after
        std::string listedAs;
        std::string bytes;
    };
    const std::string l16 = std::string("\0", 1); // high byte of a long-name character
    const std::vector<Entry> entries = {
        {"Holiday A.jpeg", "", "", "Holiday A.jpeg", Pattern(5000, 1)},
        {"Holiday A-2.jpeg", "", "", "Holiday A-2.jpeg", Pattern(3000, 2)},
        {"Holiday B.jpeg", "y" + l16 + " " + l16 + "B", "y" + l16 + " " + l16 + "A",
         "Holiday A-3.jpeg", Pattern(7000, 3)},
        {"Holiday C.jpeg", "y" + l16 + " " + l16 + "C", "y" + l16 + " " + l16 + "a",
         "Holiday a-4.jpeg", Pattern(8000, 4)},
        {"CLIP.AVI", "", "", "CLIP.AVI", Pattern(4000, 5)},
        {"CLIQ.AVI", "CLIQ    AVI", "CLIP    AVI", "CLIP-2.AVI", Pattern(6000, 6)},
    };
    for (const Entry& e : entries)
        Copy(e.copiedAs, e.bytes);
    for (const Entry& e : entries)
        if (!e.from.empty())
            Patch(e.from, e.to);
    Use();
    Result r = Cli({"list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    std::vector<std::string> expected;
    for (const Entry& e : entries)
        expected.push_back(e.listedAs + "\t" + std::to_string(e.bytes.size()));
    EXPECT_EQ(NamesAndSizes(r.out), expected);

    // Each under its own name with its own bytes, also when a second run
    // replaces what the first fetched.
    const std::string dir = world.Folder("out");
    for (int run = 0; run < 2; ++run) {
        r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "always"});
        ASSERT_EQ(r.status, kCliOk) << r.err;
        ASSERT_EQ(Lines(r.out).size(), entries.size()) << r.out;
        for (const Entry& e : entries)
            EXPECT_EQ(ReadFile(dir + "/" + e.listedAs), e.bytes) << e.listedAs << ", run " << run;
    }

    // Deleting one entry of a pair leaves the other; two deletes in one run
    // each find their entry.
    r = Cli({"delete", "Holiday A-3.jpeg", "CLIP.AVI"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    r = Cli({"list"});
    EXPECT_EQ(NamesAndSizes(r.out),
              (std::vector<std::string>{"Holiday A.jpeg\t5000", "Holiday A-2.jpeg\t3000",
                                        "Holiday a-3.jpeg\t8000", "CLIP.AVI\t6000"}));
    const std::string again = world.Folder("again");
    ASSERT_EQ(Cli({"--quiet", "download", "-o", again, "CLIP.AVI", "Holiday a-3.jpeg"}).status,
              kCliOk);
    EXPECT_EQ(ReadFile(again + "/CLIP.AVI"), Pattern(6000, 6));
    EXPECT_EQ(ReadFile(again + "/Holiday a-3.jpeg"), Pattern(8000, 4));
    // Without the last pair the volume is one the checker passes: nothing
    // of the deleted files was left behind.
    ASSERT_EQ(Cli({"delete", "Holiday a-3.jpeg"}).status, kCliOk);
    EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)), 0);
    r = Cli({"list"});
    EXPECT_EQ(NamesAndSizes(r.out),
              (std::vector<std::string>{"Holiday A.jpeg\t5000", "Holiday A-2.jpeg\t3000",
                                        "CLIP.AVI\t6000"}));
}

TEST_F(CliCard, ACardRefusedForWhatItHoldsIsSaidWhyAndAMissingOneIsNot) {
    Copy("Picture.jpeg", Pattern(3000, 1));
    const std::string made = ReadFile(image);
    struct Case {
        const char* what;
        size_t offset;     // of the changed bytes in sector 0
        std::string bytes; // written there
        const char* said;
    };
    // A partition entry whose sectors lie beyond the card: from sector 100 on,
    // 0x7FFFFFFF sectors.
    const std::string beyond =
        std::string("\x00\x00\x00\x00\x0C\x00\x00\x00\x64\x00\x00\x00\xFF\xFF\xFF\x7F", 16);
    const Case cases[] = {
        {"a FAT16 root directory area on FAT32", 17, std::string("\x10\x00", 2),
         "the card's file system is damaged: a FAT32 volume with a FAT16 root directory area"},
        {"255 FATs", 16, "\xFF",
         "the card's file system is damaged: it claims other than one or two FATs"},
        {"reserved sectors beyond the volume", 14, std::string("\x00\xFF", 2),
         "the card's file system is damaged: its cluster count does not fit its FAT type"},
        {"a partition beyond the card", 446, beyond,
         "the card's file system is damaged: its partition table names no partition that lies "
         "within the card"},
        {"no boot sector signature", 510, std::string("\x00\x00", 2),
         "The memory card holds no FAT16 or FAT32 file system that can be read."},
    };
    for (const Case& c : cases) {
        std::string bytes = made;
        bytes.replace(c.offset, c.bytes.size(), c.bytes);
        WriteFile(image, bytes);
        Use();
        const Result r = Cli({"list"});
        EXPECT_EQ(r.status, kCliFailed) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "vadrel-cli: " + std::string(c.said) + "\n") << c.what;
    }
    // A card that does not answer: the slot is empty.
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\n");
    const Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.err, "vadrel-cli: no memory card answered: the card slot is empty\n");
}

// The FT_Read calls the simulated device answers before the card is asked
// for the sector at `address`, as the trace of a `list` run shows.
int ReadsBefore(const std::string& trace, const std::string& address) {
    int reads = 0;
    for (const std::string& line : Lines(trace)) {
        if (line.find("MMC> CMD1") != std::string::npos &&
            line.find("arg " + address) != std::string::npos)
            return reads;
        if (SimWorld::IsReadLine(line))
            ++reads;
    }
    return -1;
}

TEST_F(CliCard, AReadFaultFailsTheListingInsteadOfShorteningIt) {
    for (int i = 1; i <= 3; ++i)
        Copy("Picture number " + std::to_string(i) + ".jpeg", std::to_string(i));
    const std::string trace = world.Directory() + "/trace.txt";
    world.Describe("[sim]\ntrace = " + trace +
                   "\n[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    ASSERT_EQ(Cli({"list"}).status, kCliOk);
    // Where the root directory lies: after the reserved sectors and the FATs.
    const std::string boot = ReadFile(image).substr(0, 512);
    const auto byte = [&boot](size_t at) { return uint32_t{static_cast<uint8_t>(boot[at])}; };
    const uint32_t fatSize = byte(36) | byte(37) << 8 | byte(38) << 16 | byte(39) << 24;
    const uint32_t rootCluster = byte(44) | byte(45) << 8 | byte(46) << 16 | byte(47) << 24;
    const uint32_t rootSector =
        (byte(14) | byte(15) << 8) + byte(16) * fatSize + (rootCluster - 2) * byte(13);
    char root[16];
    std::snprintf(root, sizeof root, "0x%X", rootSector * 512);
    const int reads = ReadsBefore(ReadFile(trace), root);
    ASSERT_GT(reads, 0);
    // From the read that would bring the root directory on, the link gets
    // nothing: connecting works, the listing does not.
    Use("fault_no_read_data = " + std::to_string(reads + 1) + "+\n");
    Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the file list could not be read"), std::string::npos) << r.err;
    Use("fault_no_read_data = " + std::to_string(reads + 1) + "+\n# again\n");
    r = Cli({"--quiet", "download", "-o", world.Folder("out")});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.out, "");
}

// The first cluster of the short entry at `entry`, and a FAT32 FAT entry
// (both copies) of the image's bytes.
uint32_t FirstCluster(const std::string& bytes, size_t entry) {
    const auto b = [&bytes](size_t at) { return uint32_t{static_cast<uint8_t>(bytes[at])}; };
    return (b(entry + 20) | b(entry + 21) << 8) << 16 | b(entry + 26) | b(entry + 27) << 8;
}
void SetFirstCluster(std::string& bytes, size_t entry, uint32_t cluster) {
    bytes[entry + 20] = static_cast<char>(cluster >> 16);
    bytes[entry + 21] = static_cast<char>(cluster >> 24);
    bytes[entry + 26] = static_cast<char>(cluster);
    bytes[entry + 27] = static_cast<char>(cluster >> 8);
}
void SetFat32Entry(std::string& bytes, uint32_t cluster, uint32_t value) {
    const auto b = [&bytes](size_t at) { return uint32_t{static_cast<uint8_t>(bytes[at])}; };
    const uint32_t reserved = b(14) | b(15) << 8;
    const uint32_t fatSize = b(36) | b(37) << 8 | b(38) << 16 | b(39) << 24;
    for (uint32_t copy = 0; copy < b(16); ++copy)
        for (int i = 0; i < 4; ++i)
            bytes[(size_t{reserved} + copy * fatSize) * 512 + cluster * 4 + i] =
                static_cast<char>(value >> (8 * i));
}

// Entries whose chains meet (the card's clusters are 512 bytes): copy.jpg
// starts where Holiday Pictures.jpeg starts, merged.jpg runs into its third
// cluster. None of them is deleted or downloaded, each failure names the
// other file; a file of its own on the same card deletes as ever.
TEST_F(CliCard, CrossLinkedFilesAreNeitherFreedNorHandedOut) {
    const std::string holiday = Pattern(3000, 1);
    Copy("Holiday Pictures.jpeg", holiday);
    Copy("copy.jpg", Pattern(3000, 2));
    Copy("merged.jpg", Pattern(3000, 3));
    Copy("own.jpg", Pattern(2000, 4));
    {
        std::string bytes = ReadFile(image);
        const uint32_t first = FirstCluster(bytes, ShortEntry("HOLIDA~1JPE"));
        SetFirstCluster(bytes, ShortEntry("COPY    JPG"), first);
        SetFat32Entry(bytes, FirstCluster(bytes, ShortEntry("MERGED  JPG")) + 1, first + 2);
        WriteFile(image, bytes);
    }
    Use();
    const std::string damaged = "the card's file system is damaged: ";
    const std::string dir = world.Folder("out");
    Result r = Cli({"--quiet", "download", "-o", dir, "--delete-after", "--yes", "copy.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find(damaged + "copy.jpg shares its data with Holiday Pictures.jpeg; check "
                                   "the card"),
              std::string::npos)
        << r.err;
    r = Cli({"--quiet", "download", "-o", dir, "Holiday Pictures.jpeg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find(damaged + "Holiday Pictures.jpeg shares its data with copy.jpg"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Shell("test -z \"$(ls -A " + Quote(dir) + ")\""), 0) << "a shared file arrived";

    r = Cli({"delete", "copy.jpg", "merged.jpg", "Holiday Pictures.jpeg", "own.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Lines(r.err),
              (std::vector<std::string>{
                  "Deleting of file copy.jpg failed: " + damaged +
                      "copy.jpg shares its data with Holiday Pictures.jpeg; check the card",
                  "Deleting of file merged.jpg failed: " + damaged +
                      "merged.jpg shares its data with Holiday Pictures.jpeg; check the card",
                  "Deleting of file Holiday Pictures.jpeg failed: " + damaged +
                      "Holiday Pictures.jpeg shares its data with copy.jpg; check the card"}));
    r = Cli({"list"});
    EXPECT_EQ(NamesAndSizes(r.out),
              (std::vector<std::string>{"Holiday Pictures.jpeg\t3000", "copy.jpg\t3000",
                                        "merged.jpg\t3000"}));
    // Not a cluster of the picture was freed.
    const std::string typed = world.Directory() + "/typed";
    ASSERT_EQ(Shell("mcopy -n -i " + Quote(image) + " " + Quote("::/Holiday Pictures.jpeg") + " " +
                    Quote(typed)),
              0);
    EXPECT_EQ(ReadFile(typed), holiday);
}

// No fixed depth: a tree 20 folders deep lists, downloads and deletes whole.
TEST_F(CliCard, ATwentyDeepTreeDownloadsAndDeletesWhole) {
    std::string path;
    for (int i = 1; i <= 20; ++i) {
        path += (i > 1 ? "/level" : "level") + std::to_string(100 + i).substr(1);
        Folder(path);
    }
    Copy(path + "/deep.jpg", Pattern(1500, 7));
    Copy("level01/level02/mid.jpg", Pattern(700, 8));
    Use();
    Result r = Cli({"list", "-r"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_NE(r.out.find(path + "/deep.jpg\t1500"), std::string::npos) << r.out;
    const std::string dir = world.Folder("out");
    r = Cli({"--quiet", "download", "-o", dir, "-r", "--delete-after", "--yes"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(ReadFile(dir + "/" + path + "/deep.jpg"), Pattern(1500, 7));
    EXPECT_EQ(ReadFile(dir + "/level01/level02/mid.jpg"), Pattern(700, 8));
    EXPECT_NE(r.err.find("deleted from the device: 2 of 2 downloaded files"), std::string::npos)
        << r.err;
    r = Cli({"list", "-r"});
    EXPECT_EQ(r.out.find(".jpg"), std::string::npos) << r.out;
    EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)), 0);
}

// What lies deeper than a path can name is not skipped in silence: the list
// names it and fails, and nothing is downloaded from part of the card.
TEST_F(CliCard, WhatLiesBeyondTheLongestPathIsNamedAndFailsTheRun) {
    std::string path;
    for (int i = 1; i <= 12; ++i) {
        path += (i > 1 ? "/" : "") + std::string("a folder with a long name ") +
                std::to_string(100 + i).substr(1);
        Folder(path);
    }
    Copy(path + "/deep.jpg", Pattern(1500, 7));
    Copy("top.jpg", Pattern(700, 8));
    Use();
    Result r = Cli({"list", "-r"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("the card's list is not whole:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lies deeper than a path can name"), std::string::npos) << r.err;
    const std::string dir = world.Folder("out");
    r = Cli({"--quiet", "download", "-o", dir, "-r"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Shell("test -z \"$(ls -A " + Quote(dir) + ")\""), 0);
    // The root alone is whole.
    r = Cli({"--quiet", "download", "-o", dir, "top.jpg"});
    EXPECT_EQ(r.status, kCliFailed) << "a named file is looked up among everything";
}

} // namespace
} // namespace vadrel
