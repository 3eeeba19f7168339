// The FAT module on card images made by mkfs.fat and filled by mtools: our
// listing and bytes must equal what mdir and mtype report, and what we delete,
// create and write must pass fsck.fat and show in mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "common/ByteOrder.h"
#include "fat/FatTestSupport.h"

namespace vadrel {
namespace {

using test::ImageCard;
using test::Mounted;
using test::Pattern;
using test::Quote;
using test::Shell;
using test::TempDir;

struct ImageSpec {
    const char* name;
    int fatBits;
    int sectorsPerCluster;
    uint32_t sectors;
    uint32_t partitionSector; // 0: no partition table
};

// Where mtools finds the volume inside the image.
std::string Target(const std::string& image, const ImageSpec& spec) {
    std::string t = "-i " + Quote(image);
    if (spec.partitionSector != 0)
        t += "@@" + std::to_string(spec.partitionSector * 512);
    return t;
}

// Makes an image with mkfs.fat (behind a partition table when asked).
bool MakeImage(const std::string& image, const ImageSpec& spec, const char* label = "CARDLABEL") {
    const uint32_t total = spec.sectors + spec.partitionSector;
    Shell("rm -f " + Quote(image) + " && truncate -s " + std::to_string(uint64_t{total} * 512) +
          " " + Quote(image));
    std::string cmd = "mkfs.fat -F " + std::to_string(spec.fatBits) + " -s " +
                      std::to_string(spec.sectorsPerCluster) + " -n " + label + " --invariant";
    if (spec.partitionSector != 0)
        cmd += " --offset=" + std::to_string(spec.partitionSector);
    cmd += " " + Quote(image) + " " + std::to_string(spec.sectors / 2);
    int status = -1;
    const std::string out = Shell(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    if (spec.partitionSector != 0) {
        // A partition table with the volume in the second, largest slot.
        auto bytes = test::ReadFile(image);
        uint8_t* slot0 = &bytes[446];
        uint8_t* slot1 = &bytes[446 + 16];
        slot0[4] = 0x06;
        Store32LE(slot0 + 8, 1);
        Store32LE(slot0 + 12, 1);
        slot1[4] = spec.fatBits == 32 ? 0x0B : 0x06;
        Store32LE(slot1 + 8, spec.partitionSector);
        Store32LE(slot1 + 12, spec.sectors);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        test::WriteFile(image, bytes);
    }
    return status == 0;
}

// A local file to copy onto the card.
struct Content {
    std::string path; // on the card, '/' separated
    std::vector<uint8_t> data;
    bool directory = false;
};

// What every filled image holds.
std::vector<Content> StandardContent(uint32_t clusterBytes) {
    std::vector<Content> c;
    c.push_back({"README", Pattern(100, 1)});
    c.push_back({"readme.txt", Pattern(0, 2)}); // fits a short entry, shown in lower case
    c.push_back({"Holiday Pictures.jpeg", Pattern(61440, 3)});
    c.push_back({"A very long file name that needs several long entries.bin", Pattern(100000, 4)});
    c.push_back({"PIC00001.JPG", Pattern(512, 5)});
    c.push_back({"exact.bin", Pattern(clusterBytes, 6)});
    c.push_back({"Sub Dir", {}, true});
    c.push_back({"Sub Dir/inner file.txt", Pattern(1500, 7)});
    c.push_back({"Sub Dir/deeper", {}, true});
    c.push_back({"Sub Dir/deeper/leaf.dat", Pattern(3000, 8)});
    // 14 short entries with "." and ".." fill the directory's first sector
    // exactly; the 15th continues in the next sector (or cluster).
    c.push_back({"full", {}, true});
    for (int i = 0; i < 15; ++i)
        c.push_back({"full/F" + std::to_string(i) + ".B", Pattern(10 + i, 20 + i)});
    return c;
}

void Fill(const std::string& image, const ImageSpec& spec, const TempDir& dir,
          const std::vector<Content>& content) {
    const std::string target = Target(image, spec);
    for (size_t i = 0; i < content.size(); ++i) {
        const Content& c = content[i];
        int status = -1;
        std::string out;
        if (c.directory) {
            out = Shell("mmd " + target + " " + Quote("::/" + c.path), &status);
        } else {
            const std::string local = dir.File("local" + std::to_string(i));
            test::WriteFile(local, c.data);
            out = Shell("mcopy " + target + " " + Quote(local) + " " + Quote("::/" + c.path),
                        &status);
        }
        ASSERT_EQ(status, 0) << c.path << ": " << out;
    }
}

std::string ToCardPath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// Names as mdir lists them, in directory order ("." and ".." left out).
std::vector<std::string> MdirNames(const std::string& target, const std::string& dir) {
    const std::string prefix = "::/" + (dir.empty() ? "" : dir + "/");
    std::istringstream lines(Shell("mdir -b -a " + target + " " + Quote(prefix)));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string name = line.substr(prefix.size());
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

// Our listing of a directory: names and sizes ("." and ".." and the volume
// label left out).
std::vector<std::string> OurNames(FatVolume* v, const std::string& dir,
                                  std::map<std::string, uint32_t>* sizes = nullptr) {
    FatFile directory;
    FatOpenRoot(v, &directory);
    if (!dir.empty()) {
        FatFile parent = directory;
        std::istringstream parts(dir);
        std::string part;
        while (std::getline(parts, part, '/')) {
            EXPECT_EQ(FatFindEntry(v, part.c_str(), &parent, &directory), kFatOk) << part;
            parent = directory;
        }
    }
    std::vector<std::string> names;
    FatFile entry;
    int r = FatDirFirst(v, &directory, &entry);
    for (; r == kFatOk; r = FatDirNext(v, &directory, &entry)) {
        if ((entry.attributes & kFatAttrVolumeLabel) != 0)
            continue;
        const std::string name = entry.longName;
        if (name == "." || name == "..")
            continue;
        names.push_back(name);
        if (sizes != nullptr)
            (*sizes)[name] = entry.fileSize;
    }
    EXPECT_EQ(r, kFatEnd);
    return names;
}

std::vector<uint8_t> ReadAll(FatVolume* v, const std::string& path) {
    FatFile file;
    std::vector<uint8_t> all;
    if (FatOpen(v, ToCardPath(path).c_str(), "r", &file) == nullptr) {
        ADD_FAILURE() << "cannot open " << path << " (" << v->lastError << ")";
        return all;
    }
    std::vector<uint8_t> chunk(61440);
    for (;;) {
        const uint32_t n = FatRead(chunk.data(), 1, 61440, &file);
        all.insert(all.end(), chunk.begin(), chunk.begin() + n);
        if (n < 61440)
            break;
    }
    return all;
}

std::string Mtype(const std::string& target, const std::string& path) {
    return Shell("mtype " + target + " " + Quote("::/" + path));
}

// Free bytes as mdir reports them.
int64_t MdirFreeBytes(const std::string& target) {
    const std::string out = Shell("mdir -a " + target + " ::/");
    const auto at = out.find("bytes free");
    if (at == std::string::npos)
        return -1;
    size_t start = out.rfind('\n', at);
    std::string digits;
    for (size_t i = start + 1; i < at; ++i) {
        if (out[i] >= '0' && out[i] <= '9')
            digits += out[i];
    }
    return std::stoll(digits);
}

int Fsck(const std::string& image, const ImageSpec& spec, std::string* out) {
    std::string img = image;
    if (spec.partitionSector != 0) {
        // fsck.fat checks a volume file: cut the partition out.
        img = image + ".vol";
        Shell("dd if=" + Quote(image) + " of=" + Quote(img) +
              " bs=512 skip=" + std::to_string(spec.partitionSector) + " status=none");
    }
    int status = -1;
    *out = Shell("fsck.fat -n " + Quote(img), &status);
    return status;
}

class FatImageTest : public ::testing::TestWithParam<ImageSpec> {};

TEST_P(FatImageTest, ListingBytesAndChangesAgreeWithMtools) {
    const ImageSpec spec = GetParam();
    TempDir dir;
    const std::string image = dir.File("card.img");
    ASSERT_TRUE(MakeImage(image, spec));
    const std::string target = Target(image, spec);
    const uint32_t clusterBytes = 512u * spec.sectorsPerCluster;
    std::vector<Content> content = StandardContent(clusterBytes);
    // A deleted entry, and a fragmented file written into the hole it leaves.
    content.push_back({"gap.bin", Pattern(3 * clusterBytes, 40)});
    content.push_back({"after.bin", Pattern(clusterBytes, 41)});
    Fill(image, spec, dir, content);
    ASSERT_NE(Shell("mdel " + target + " ::/gap.bin"), "x");
    content.erase(std::find_if(content.begin(), content.end(),
                               [](const Content& c) { return c.path == "gap.bin"; }));
    std::vector<Content> fragmented = {{"fragmented.bin", Pattern(6 * clusterBytes + 100, 42)}};
    Fill(image, spec, dir, fragmented);
    content.push_back(fragmented[0]);

    Mounted m;
    m.card.image = test::ReadFile(image);
    // The card driver finds the partition; here the test knows it.
    m.card.base = spec.partitionSector * 512;
    ASSERT_EQ(m.Mount(), kFatOk);
    EXPECT_EQ(m.volume.fatType, spec.fatBits == 32 ? kFatTypeFat32 : kFatTypeFat16);
    EXPECT_EQ(FatFreeBytes(&m.volume), MdirFreeBytes(target));

    // Listings of every directory, in directory order.
    for (const std::string d : {"", "Sub Dir", "Sub Dir/deeper", "full"}) {
        std::map<std::string, uint32_t> sizes;
        EXPECT_EQ(OurNames(&m.volume, d, &sizes), MdirNames(target, d))
            << "directory '" << d << "'";
    }
    // Every file's bytes.
    for (const Content& c : content) {
        if (c.directory)
            continue;
        const std::vector<uint8_t> ours = ReadAll(&m.volume, c.path);
        EXPECT_EQ(ours, c.data) << c.path;
        const std::string mtype = Mtype(target, c.path);
        EXPECT_EQ(std::string(ours.begin(), ours.end()), mtype) << c.path;
    }

    // Changes: delete a file and an empty directory, refuse a full one,
    // create and write files and directories, append.
    FatClockSetDate(15 + 6 * 256 + 2024 * 65536);
    FatClockSetTime(30 + 45 * 256 + 13 * 65536);
    const int64_t freeBefore = FatFreeBytes(&m.volume);
    EXPECT_EQ(FatDelete(&m.volume, "Holiday Pictures.jpeg"), kFatOk);
    EXPECT_EQ(FatDelete(&m.volume, "\\Sub Dir\\deeper"), kFatDirectoryNotEmpty);
    EXPECT_EQ(FatDelete(&m.volume, "\\Sub Dir\\deeper\\leaf.dat"), kFatOk);
    EXPECT_EQ(FatDelete(&m.volume, "\\Sub Dir\\deeper"), kFatOk);
    EXPECT_EQ(FatDelete(&m.volume, "nothing.here"), kFatDeleteFileMissing);
    EXPECT_EQ(FatDelete(&m.volume, "\\missing\\nothing.here"), kFatDeletePathMissing);
    EXPECT_EQ(FatFreeBytes(&m.volume) - freeBefore,
              int64_t{clusterBytes} * (1 + (61440 + clusterBytes - 1) / clusterBytes +
                                       (3000 + clusterBytes - 1) / clusterBytes));

    const std::vector<uint8_t> written = Pattern(70000, 50);
    FatFile file;
    ASSERT_NE(FatOpen(&m.volume, "\\Sub Dir\\Written by us.data", "w", &file), nullptr)
        << m.volume.lastError;
    EXPECT_EQ(FatWrite(written.data(), 1, 1000, &file), 1000u); // partial sectors first
    EXPECT_EQ(FatWrite(written.data() + 1000, 1, 69000, &file), 69000u);
    EXPECT_EQ(FatClose(&file), kFatOk);
    ASSERT_NE(FatOpen(&m.volume, "README", "a", &file), nullptr);
    const std::vector<uint8_t> tail = Pattern(700, 51);
    EXPECT_EQ(FatWrite(tail.data(), 1, 700, &file), 700u);
    EXPECT_EQ(FatClose(&file), kFatOk);
    EXPECT_EQ(FatMakeDirs(&m.volume, "\\New Folder\\inner"), kFatOk);
    ASSERT_NE(FatOpen(&m.volume, "\\New Folder\\inner\\x.txt", "w", &file), nullptr);
    EXPECT_EQ(FatWrite("hello", 1, 5, &file), 5u);
    EXPECT_EQ(FatClose(&file), kFatOk);
    // Two long names with the same short form.
    for (const char* name : {"Holiday Pictures one.jpeg", "Holiday Pictures two.jpeg"}) {
        ASSERT_NE(FatOpen(&m.volume, name, "w", &file), nullptr);
        EXPECT_EQ(FatWrite(name, 1, 5, &file), 5u);
        EXPECT_EQ(FatClose(&file), kFatOk);
    }
    // Overwrite an existing file.
    ASSERT_NE(FatOpen(&m.volume, "PIC00001.JPG", "w", &file), nullptr);
    EXPECT_EQ(FatWrite("new", 1, 3, &file), 3u);
    EXPECT_EQ(FatClose(&file), kFatOk);
    EXPECT_EQ(FatUnmount(&m.volume), kFatOk);
    test::WriteFile(image, m.card.image);

    std::string fsck;
    EXPECT_EQ(Fsck(image, spec, &fsck), 0) << fsck;
    EXPECT_EQ(fsck.find("Free cluster summary"), std::string::npos) << fsck;
    const auto root = MdirNames(target, "");
    EXPECT_EQ(std::count(root.begin(), root.end(), "Holiday Pictures.jpeg"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "New Folder"), 1);
    EXPECT_EQ(std::count(root.begin(), root.end(), "Holiday Pictures one.jpeg"), 1);
    EXPECT_EQ(std::count(root.begin(), root.end(), "Holiday Pictures two.jpeg"), 1);
    EXPECT_EQ(MdirNames(target, "Sub Dir"),
              (std::vector<std::string>{"inner file.txt", "Written by us.data"}));
    EXPECT_EQ(Mtype(target, "Sub Dir/Written by us.data"),
              std::string(written.begin(), written.end()));
    std::vector<uint8_t> readme = Pattern(100, 1);
    readme.insert(readme.end(), tail.begin(), tail.end());
    EXPECT_EQ(Mtype(target, "README"), std::string(readme.begin(), readme.end()));
    EXPECT_EQ(Mtype(target, "New Folder/inner/x.txt"), "hello");
    EXPECT_EQ(Mtype(target, "PIC00001.JPG"), "new");
    EXPECT_EQ(Mtype(target, "Holiday Pictures two.jpeg"), "Holid");

    // And the volume as mounted again reads what we wrote.
    Mounted again;
    again.card.image = test::ReadFile(image);
    again.card.base = spec.partitionSector * 512;
    ASSERT_EQ(again.Mount(), kFatOk);
    EXPECT_EQ(FatFreeBytes(&again.volume), MdirFreeBytes(target));
    EXPECT_EQ(ReadAll(&again.volume, "Sub Dir/Written by us.data"), written);
}

INSTANTIATE_TEST_SUITE_P(Images, FatImageTest,
                         ::testing::Values(ImageSpec{"fat16_512", 16, 1, 16384, 0},
                                           ImageSpec{"fat16_2k_partition", 16, 4, 24000, 63},
                                           ImageSpec{"fat16_8k", 16, 16, 81920, 0},
                                           ImageSpec{"fat32_512_partition", 32, 1, 67000, 2048},
                                           ImageSpec{"fat32_1k", 32, 2, 133000, 0}),
                         [](const ::testing::TestParamInfo<ImageSpec>& info) {
                             return std::string(info.param.name);
                         });

// ---- Cluster-count boundaries ----------------------------------------------

struct Boundary {
    const char* name;
    int fatBits;
    uint32_t sectors;    // for mkfs.fat
    int32_t trimSectors; // taken off the boot sector's total afterwards
    uint32_t clusters;
    int mountResult;
    int fatType;
};

TEST(FatBoundaryTest, ClusterCountDecidesTheType) {
    // mkfs.fat makes no FAT16 volume below 4087 clusters: the smaller ones are
    // made by trimming the boot sector's sector count.
    const Boundary cases[] = {
        {"fat16_4084", 16, 4152, 3, 4084, kFatUnsupportedType, kFatTypeFat12},
        {"fat16_4085", 16, 4152, 2, 4085, kFatOk, kFatTypeFat16},
        {"fat12_4084", 12, 4141, 0, 4084, kFatUnsupportedType, kFatTypeFat12},
        {"fat16_65524", 16, 66069, 0, 65524, kFatOk, kFatTypeFat16},
        {"fat32_65525", 32, 66581, 0, 65525, kFatOk, kFatTypeFat32},
    };
    for (const Boundary& c : cases) {
        TempDir dir;
        const std::string image = dir.File("b.img");
        Shell("truncate -s " + std::to_string(c.sectors * 512) + " " + Quote(image));
        int status = -1;
        const std::string out =
            Shell("mkfs.fat -a -R " + std::string(c.fatBits == 32 ? "32" : "1") +
                      " -f 2 -s 1 -r 512 -F " + std::to_string(c.fatBits) + " " + Quote(image),
                  &status);
        ASSERT_EQ(status, 0) << c.name << out;
        Mounted m;
        m.card.image = test::ReadFile(image);
        if (c.trimSectors != 0) {
            Store16LE(&m.card.image[19],
                      static_cast<uint16_t>(Load16LE(&m.card.image[19]) - c.trimSectors));
        }
        EXPECT_EQ(m.Mount(), c.mountResult) << c.name;
        EXPECT_EQ(m.volume.clusterCount, c.clusters) << c.name;
        EXPECT_EQ(m.volume.fatType, c.fatType) << c.name;
        if (c.mountResult == kFatOk) {
            const int64_t expected = int64_t{c.clusters - (c.fatBits == 32 ? 1 : 0)} * 512;
            EXPECT_EQ(FatFreeBytes(&m.volume), expected) << c.name;
            EXPECT_EQ(m.volume.freeKnown, 1) << c.name;
            // FAT32 took its FSInfo count; a full count agrees. The count reads
            // the FAT in long runs, not sector by sector.
            ASSERT_EQ(FatCountFree(&m.volume), kFatOk) << c.name;
            EXPECT_EQ(FatFreeBytes(&m.volume), expected) << c.name;
            EXPECT_GT(m.card.largestRead, 512u) << c.name;
        }
    }
}

// ---- Long names --------------------------------------------------------------

// Names as our one-pass reader lists a directory (the volume label left out).
std::vector<std::string> ReadDirNames(FatVolume* v) {
    FatFile root;
    FatOpenRoot(v, &root);
    std::vector<std::string> names;
    EXPECT_EQ(FatReadDir(
                  v, &root,
                  [](void* c, const FatFile* f) {
                      if ((f->attributes & kFatAttrVolumeLabel) == 0)
                          static_cast<std::vector<std::string>*>(c)->push_back(f->longName);
                      return true;
                  },
                  &names),
              kFatOk);
    return names;
}

TEST(FatLongNameTest, OneChangedByteInALongNameHidesNoFile) {
    TempDir dir;
    const ImageSpec spec{"fat16", 16, 4, 24000, 0};
    const std::string image = dir.File("card.img");
    ASSERT_TRUE(MakeImage(image, spec));
    std::vector<Content> content;
    for (int i = 1; i <= 10; ++i)
        content.push_back({"Picture number " + std::to_string(i) + ".jpeg", Pattern(700, i)});
    Fill(image, spec, dir, content);
    const std::vector<uint8_t> original = test::ReadFile(image);
    // The root directory of this geometry, and the entries of the third file:
    // the label, then two long-name entries and a short entry per file.
    Mounted probe;
    probe.card.image = original;
    ASSERT_EQ(probe.Mount(), kFatOk);
    const size_t third = size_t{probe.volume.rootDirSector} * 512 + (1 + 2 * 3) * 32;
    ASSERT_EQ(original[third], 0x42); // the last part of the third file's name
    ASSERT_EQ(original[third + 11], 0x0F);

    struct Case {
        const char* name;
        size_t offset; // from the third file's first entry
        uint8_t value;
        bool orphan;
    };
    const Case cases[] = {
        {"checksum of the first part", 13, 0x00, true},
        {"checksum of the second part", 32 + 13, 0x00, true},
        {"sequence number of the second part", 32, 0x05, true},
        {"last-part flag taken away", 0, 0x02, true},
        {"a character of the name", 1, 'Q', false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = original;
        damaged[third + c.offset] =
            c.offset % 32 == 13 ? static_cast<uint8_t>(damaged[third + c.offset] + 1) : c.value;
        const std::string path = dir.File("damaged.img");
        test::WriteFile(path, damaged);
        Mounted m;
        m.card.image = damaged;
        ASSERT_EQ(m.Mount(), kFatOk) << c.name;
        const std::vector<std::string> ours = ReadDirNames(&m.volume);
        EXPECT_EQ(ours.size(), 10u) << c.name;
        EXPECT_EQ(ours, MdirNames(Target(path, spec), "")) << c.name;
        // The step-by-step walk agrees with the one-pass reader.
        EXPECT_EQ(OurNames(&m.volume, ""), ours) << c.name;
        const bool shortNameShown =
            std::count(ours.begin(), ours.end(), "Picture number 3.jpeg") == 0 &&
            std::find_if(ours.begin(), ours.end(), [](const std::string& n) {
                return n.find('~') != std::string::npos;
            }) != ours.end();
        EXPECT_EQ(shortNameShown, c.orphan) << c.name;
    }
}

TEST(FatLongNameTest, NamesBeyondAsciiListReadDeleteAndCreate) {
    TempDir dir;
    const ImageSpec spec{"fat16", 16, 4, 24000, 0};
    const std::string image = dir.File("card.img");
    ASSERT_TRUE(MakeImage(image, spec));
    const std::string target = Target(image, spec);
    const std::vector<uint8_t> data = Pattern(3000, 9);
    const std::string local = dir.File("local");
    test::WriteFile(local, data);
    const std::string utf8 = "LC_ALL=C.UTF-8 ";
    // "café.jpg" fits a short entry: mtools stores CAF\x90.JPG (code page 850)
    // with the lower-case bits; the others get long names in UTF-16.
    const std::string cafe = "caf\xC3\xA9.jpg";
    const std::vector<std::string> names = {cafe,
                                            "Gr\xC3\xBC\xC3\x9F"
                                            "e aus K\xC3\xB6ln.jpg",
                                            "\xE6\x97\xA5\xE6\x9C\xAC.jpg"};
    for (const std::string& name : names) {
        int status = -1;
        const std::string out = Shell(
            utf8 + "mcopy " + target + " " + Quote(local) + " " + Quote("::/" + name), &status);
        ASSERT_EQ(status, 0) << out;
    }
    Mounted m;
    m.card.image = test::ReadFile(image);
    ASSERT_EQ(m.Mount(), kFatOk);
    EXPECT_EQ(ReadDirNames(&m.volume), names);
    for (const std::string& name : names)
        EXPECT_EQ(ReadAll(&m.volume, name), data) << name;
    EXPECT_EQ(FatDelete(&m.volume, cafe.c_str()), kFatOk);
    // Created names are written as UTF-16, a character beyond the BMP as a
    // surrogate pair.
    const std::string created = "na\xC3\xAFve \xE2\x82\xAC.txt";
    const std::string emoji = "Photo \xF0\x9F\x93\xB7.jpg";
    for (const std::string& name : {created, emoji}) {
        FatFile file;
        ASSERT_NE(FatOpen(&m.volume, name.c_str(), "w", &file), nullptr) << m.volume.lastError;
        EXPECT_EQ(FatWrite("euro", 1, 4, &file), 4u);
        EXPECT_EQ(FatClose(&file), kFatOk);
    }
    EXPECT_EQ(ReadDirNames(&m.volume),
              (std::vector<std::string>{names[1], names[2], created, emoji}));
    EXPECT_EQ(FatUnmount(&m.volume), kFatOk);
    test::WriteFile(image, m.card.image);
    std::string fsck;
    EXPECT_EQ(Fsck(image, spec, &fsck), 0) << fsck;
    const std::string listed = Shell(utf8 + "mdir -b " + target + " ::/");
    EXPECT_EQ(listed.find("caf"), std::string::npos) << listed;
    EXPECT_NE(listed.find("::/" + created + "\n"), std::string::npos) << listed;
    EXPECT_EQ(Shell(utf8 + "mtype " + target + " " + Quote("::/" + created)), "euro");
}

// ---- Free space of FAT32 without counting at mount --------------------------

TEST(FatFreeSpaceTest, Fat32TakesAPlausibleFsInfoCountOfACleanVolumeElseCountsWhenNeeded) {
    TempDir dir;
    const ImageSpec spec{"fat32", 32, 1, 140000, 0};
    const std::string image = dir.File("card.img");
    ASSERT_TRUE(MakeImage(image, spec));
    const std::string target = Target(image, spec);
    Fill(image, spec, dir, {{"one.bin", Pattern(5000, 1)}, {"two.bin", Pattern(70000, 2)}});
    const int64_t exact = MdirFreeBytes(target);
    const std::vector<uint8_t> original = test::ReadFile(image);
    const uint32_t fsInfo = Load16LE(&original[48]) * 512u;
    ASSERT_EQ(Load32LE(&original[fsInfo + 484]), 0x61417272u);
    const uint32_t fat = Load16LE(&original[14]) * 512u;

    struct Case {
        const char* name;
        uint32_t freeCount; // written into FSInfo (0: leave it)
        bool dirty;         // clear the clean bit of FAT entry 1
        bool badSignature;
        bool trusted;
    };
    const Case cases[] = {
        {"as made", 0, false, false, true},
        {"unknown count", 0xFFFFFFFF, false, false, false},
        {"more than the clusters", 0x7FFFFFFF, false, false, false},
        {"dirty volume", 0, true, false, false},
        {"no FSInfo signature", 0, false, true, false},
    };
    for (const Case& c : cases) {
        Mounted m;
        m.card.image = original;
        uint8_t* b = m.card.image.data();
        if (c.freeCount != 0)
            Store32LE(b + fsInfo + 488, c.freeCount);
        if (c.dirty)
            Store32LE(b + fat + 4, Load32LE(b + fat + 4) & ~0x08000000u);
        if (c.badSignature)
            b[fsInfo] = 0;
        ASSERT_EQ(m.Mount(), c.dirty ? kFatDirty : kFatOk) << c.name;
        EXPECT_EQ(m.volume.freeKnown, c.trusted ? 1 : 0) << c.name;
        // The mount itself reads a handful of sectors, never the whole FAT.
        EXPECT_LE(m.card.reads, 4u) << c.name;
        if (c.trusted) {
            EXPECT_EQ(FatFreeBytes(&m.volume), exact) << c.name;
        }
        // Deleting a file on a volume not counted yet counts first: the
        // figure stays exact, and FSInfo is written in step.
        EXPECT_EQ(FatDelete(&m.volume, "two.bin"), kFatOk) << c.name;
        EXPECT_EQ(m.volume.freeKnown, 1) << c.name;
        const int64_t afterDelete = FatFreeBytes(&m.volume);
        EXPECT_EQ(afterDelete, exact + 70144) << c.name; // 137 clusters of 512 bytes
        ASSERT_EQ(FatUnmount(&m.volume), kFatOk) << c.name;
        if (c.badSignature)
            continue; // nothing for the checker to agree with
        const std::string changed = dir.File("changed.img");
        test::WriteFile(changed, m.card.image);
        EXPECT_EQ(MdirFreeBytes(Target(changed, spec)), afterDelete) << c.name;
        std::string fsck;
        if (!c.dirty) {
            EXPECT_EQ(Fsck(changed, spec, &fsck), 0) << c.name << fsck;
            EXPECT_EQ(fsck.find("Free cluster summary"), std::string::npos) << c.name << fsck;
        }
    }
}

// ---- The FAT read ahead of a file's data -----------------------------------------

// An image-backed card that counts the reads that touch the first FAT.
struct FatCountingCard {
    ImageCard image;
    uint32_t fatStart = 0; // byte addresses of the first FAT
    uint32_t fatEnd = 0;
    uint32_t fatReads = 0;
    static int Read(void* device, uint64_t address, uint8_t* destination, uint16_t length) {
        auto* c = static_cast<FatCountingCard*>(device);
        if (address < c->fatEnd && address + length > c->fatStart)
            ++c->fatReads;
        return ImageCard::Read(&c->image, address, destination, length);
    }
    static int Write(void* device, uint64_t address, const uint8_t* source, uint16_t length) {
        return ImageCard::Write(&static_cast<FatCountingCard*>(device)->image, address, source,
                                length);
    }
};

struct ReadAheadMount {
    FatCountingCard card;
    FatVolume volume{};
    FatSectorBuffer buffers[3]{};
    std::vector<uint8_t> ahead = std::vector<uint8_t>(kFatMaxDeviceRead);
    bool Mount(const std::vector<uint8_t>& image, bool readAhead) {
        card.image.image = image;
        if (FatMount(&volume, &card, FatCountingCard::Read, FatCountingCard::Write, buffers) >
            kFatHadIoErrors)
            return false;
        card.fatStart = volume.reservedSectorCount * kFatSectorSize;
        card.fatEnd = card.fatStart + static_cast<uint32_t>(volume.fatSize) * kFatSectorSize;
        if (readAhead)
            FatSetFatReadAhead(&volume, ahead.data(), static_cast<uint32_t>(ahead.size()));
        return true;
    }
    // The whole file in the download's 61440-byte pieces; the FAT reads it took.
    std::vector<uint8_t> ReadWhole(const char* name, uint32_t* fatReads) {
        FatFile f{};
        std::vector<uint8_t> got;
        if (FatOpen(&volume, name, "r", &f) == nullptr)
            return got;
        const uint32_t before = card.fatReads;
        std::vector<uint8_t> piece(61440);
        for (uint32_t n; (n = FatRead(piece.data(), 1, 61440, &f)) > 0;)
            got.insert(got.end(), piece.begin(), piece.begin() + n);
        *fatReads = card.fatReads - before;
        return got;
    }
};

// A contiguous file's chain comes with one FAT read or two, where one read
// per FAT sector was needed; a fragmented file reads the same bytes as
// mtools; and the read-ahead follows the FAT through a delete and a write
// that reuse the clusters.
TEST(FatReadAheadTest, AFilesChainIsReadAheadInFewReadsAndStaysTrue) {
    TempDir dir;
    const std::string image = dir.File("card.img");
    int status = -1;
    Shell("mkfs.fat -F 32 -s 1 -C " + Quote(image) + " 70000 >/dev/null", &status);
    ASSERT_EQ(status, 0);
    // 4 MiB contiguous: 1024 clusters, eight FAT sectors.
    const std::vector<uint8_t> whole = Pattern(4u << 20, 1);
    test::WriteFile(dir.File("whole"), whole);
    // A file scattered over the holes of deleted ones.
    for (int i = 0; i < 40; ++i) {
        test::WriteFile(dir.File("small"), Pattern(3 * 4096, static_cast<uint32_t>(i + 10)));
        Shell("mcopy -i " + Quote(image) + " " + Quote(dir.File("small")) + " ::S" +
                  std::to_string(i),
              &status);
        ASSERT_EQ(status, 0);
    }
    for (int i = 0; i < 40; i += 2) {
        Shell("mdel -i " + Quote(image) + " ::S" + std::to_string(i), &status);
        ASSERT_EQ(status, 0);
    }
    const std::vector<uint8_t> scattered = Pattern(300000, 2);
    test::WriteFile(dir.File("scattered"), scattered);
    Shell("mcopy -i " + Quote(image) + " " + Quote(dir.File("scattered")) + " ::SCATTER.BIN",
          &status);
    ASSERT_EQ(status, 0);
    Shell("mcopy -i " + Quote(image) + " " + Quote(dir.File("whole")) + " ::WHOLE.BIN", &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> made = test::ReadFile(image);

    uint32_t withoutReads = 0;
    uint32_t withReads = 0;
    {
        ReadAheadMount m;
        ASSERT_TRUE(m.Mount(made, false));
        EXPECT_TRUE(m.ReadWhole("WHOLE.BIN", &withoutReads) == whole);
    }
    ReadAheadMount m;
    ASSERT_TRUE(m.Mount(made, true));
    EXPECT_TRUE(m.ReadWhole("WHOLE.BIN", &withReads) == whole);
    EXPECT_GE(withoutReads, 8u);
    EXPECT_LE(withReads, 2u);
    uint32_t scatteredReads = 0;
    EXPECT_TRUE(m.ReadWhole("SCATTER.BIN", &scatteredReads) == scattered);

    // Delete, then a new file over the freed clusters, read back while the
    // read-ahead still holds the FAT as it was before.
    ASSERT_EQ(FatDelete(&m.volume, "WHOLE.BIN"), kFatOk);
    ASSERT_EQ(FatDelete(&m.volume, "S1"), kFatOk);
    const std::vector<uint8_t> fresh = Pattern(2u << 20, 3);
    FatFile f{};
    ASSERT_NE(FatOpen(&m.volume, "FRESH.BIN", "w", &f), nullptr);
    ASSERT_EQ(FatWrite(fresh.data(), 1, static_cast<uint32_t>(fresh.size()), &f), fresh.size());
    ASSERT_EQ(FatClose(&f), kFatOk);
    uint32_t reads = 0;
    EXPECT_TRUE(m.ReadWhole("FRESH.BIN", &reads) == fresh);
    EXPECT_TRUE(m.ReadWhole("SCATTER.BIN", &reads) == scattered);
    test::WriteFile(image, m.card.image.image);
    const std::string fsck = Shell("fsck.fat -n " + Quote(image), &status);
    EXPECT_EQ(status, 0) << fsck;
    Shell("mcopy -n -i " + Quote(image) + " ::FRESH.BIN " + Quote(dir.File("fresh.out")), &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(test::ReadFile(dir.File("fresh.out")) == fresh);
}

// ---- Damaged boot sectors, judged by fsck.fat ----------------------------------

// Whether fsck.fat -n gives up on an image, or warns about its boot sector:
// it then reads the volume differently from what the fields say, or not at
// all. Its summary line ("N files, n/m clusters") ends every run it finishes.
bool FsckRefuses(const std::string& image, std::string* report) {
    *report = Shell("fsck.fat -n " + Quote(image) + " 2>&1");
    const bool finished = report->find(" files, ") != std::string::npos;
    const bool bootWarning = report->find("Warning: ") != std::string::npos;
    return !finished || bootWarning;
}

struct DamagedBoot {
    const char* what;
    int fatBits;
    uint32_t offset; // boot sector offset of the patched field
    uint32_t value;
    int width; // bytes of the field (1, 2 or 4)
    // We refuse a volume fsck.fat reads: the format requires a power of two
    // sectors per cluster, and other systems refuse other sizes.
    bool stricter = false;
};

// Every volume fsck.fat refuses is refused at mount (with its reason), and
// every one it reads is mounted, but for the marked cases.
TEST(FatDamagedBootTest, RefusedWhereFsckRefuses) {
    // FAT16: 20480 sectors, 2 sectors per cluster; FAT32: 140000 sectors, 1.
    const DamagedBoot cases[] = {
        {"FAT16 as made", 16, 17, 512, 2},
        {"FAT32 as made", 32, 17, 0, 2},
        {"FAT16 root entries not whole sectors", 16, 17, 500, 2},
        {"FAT16 root entries 8", 16, 17, 8, 2},
        {"FAT16 root entries 16", 16, 17, 16, 2},
        {"FAT16 root entries 0", 16, 17, 0, 2},
        {"FAT32 root entries 16", 32, 17, 16, 2},
        {"FAT32 root entries 1", 32, 17, 1, 2},
        {"FAT16 255 FATs", 16, 16, 255, 1},
        {"FAT16 3 FATs", 16, 16, 3, 1},
        {"FAT32 255 FATs", 32, 16, 255, 1},
        {"FAT16 reserved sectors beyond the volume", 16, 14, 0xFF00, 2},
        {"FAT32 reserved sectors beyond the volume", 32, 14, 0xFF00, 2},
        {"FAT16 no reserved sectors", 16, 14, 0, 2},
        {"FAT32 128 sectors per cluster", 32, 13, 128, 1},
        {"FAT16 3 sectors per cluster", 16, 13, 3, 1, true},
        {"FAT16 FAT of one sector", 16, 22, 1, 2},
        {"FAT32 root cluster the last one", 32, 44, 0, 4}, // value filled in below
        {"FAT32 root cluster beyond the last", 32, 44, 1, 4},
        {"FAT32 root cluster 0", 32, 44, 0, 4},
    };
    TempDir dir;
    const std::string f16 = dir.File("f16.img");
    const std::string f32 = dir.File("f32.img");
    int status = -1;
    Shell("mkfs.fat -F 16 -s 2 -C " + Quote(f16) + " 10240 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    Shell("mkfs.fat -F 32 -s 1 -C " + Quote(f32) + " 70000 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The two images stay in memory and on disk; each case patches the boot
    // sector of both and puts it back after.
    std::vector<uint8_t> images[2] = {test::ReadFile(f16), test::ReadFile(f32)};
    // The FAT32 volume's last cluster number, from its own figures.
    const std::vector<uint8_t>& boot32 = images[1];
    const uint32_t clusters =
        (Load32LE(&boot32[32]) - Load16LE(&boot32[14]) - boot32[16] * Load32LE(&boot32[36])) /
        boot32[13];
    int refusals = 0;
    for (const DamagedBoot& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& image = c.fatBits == 16 ? f16 : f32;
        std::vector<uint8_t>& bytes = images[c.fatBits == 16 ? 0 : 1];
        const std::vector<uint8_t> boot(bytes.begin(), bytes.begin() + 512);
        uint32_t value = c.value;
        if (c.offset == 44 &&
            std::string(c.what).find("root cluster the last") != std::string::npos)
            value = clusters + 1;
        else if (c.offset == 44 && c.value == 1)
            value = clusters + 2;
        for (int i = 0; i < c.width; ++i)
            bytes[c.offset + i] = static_cast<uint8_t>(value >> (8 * i));
        std::fstream(image, std::ios::in | std::ios::out | std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), 512);

        std::string report;
        const bool fsckRefuses = FsckRefuses(image, &report);
        Mounted m;
        m.card.image.swap(bytes);
        const int mount = m.Mount();
        m.card.image.swap(bytes);
        std::copy(boot.begin(), boot.end(), bytes.begin());
        std::fstream(image, std::ios::in | std::ios::out | std::ios::binary)
            .write(reinterpret_cast<const char*>(boot.data()), 512);
        const bool weRefuse = mount > kFatHadIoErrors;
        EXPECT_EQ(weRefuse, fsckRefuses || c.stricter) << "mount " << mount << "\n" << report;
        EXPECT_FALSE(fsckRefuses && c.stricter) << "a stricter case fsck.fat refuses as well:\n"
                                                << report;
        if (weRefuse && mount == kFatBadGeometry) {
            ASSERT_NE(m.volume.damage, nullptr);
        }
        refusals += weRefuse;
    }
    EXPECT_GE(refusals, 15);
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// A FAT that cannot be read as fsck.fat reads it is refused at mount: one
// that does not start with the media mark where the boot sector puts it
// (fsck.fat takes the second copy, or gives up on both), and one too short
// for the clusters. fsck.fat's verdict on the same image is the reference.
TEST(FatDamagedFatTest, RefusedWhereFsckCannotReadTheFat) {
    struct Case {
        const char* what;
        int fatBits;
        void (*damage)(std::vector<uint8_t>&);
        bool fsckReads; // fsck.fat finishes (with either FAT copy)
        bool weRefuse;
    };
    const Case cases[] = {
        {"FAT16 as made", 16, [](std::vector<uint8_t>&) {}, true, false},
        {"FAT32 as made", 32, [](std::vector<uint8_t>&) {}, true, false},
        {"FAT16 65535 reserved sectors", 16,
         [](std::vector<uint8_t>& b) { Store16LE(&b[14], 0xFFFF); }, false, true},
        {"FAT16 first FAT without its media mark", 16,
         [](std::vector<uint8_t>& b) { b[size_t{Load16LE(&b[14])} * 512 + 1] = 0; }, true, true},
        {"FAT32 first FAT without its media mark", 32,
         [](std::vector<uint8_t>& b) { b[size_t{Load16LE(&b[14])} * 512 + 2] = 0; }, true, true},
        {"FAT16 both FATs without their media mark", 16,
         [](std::vector<uint8_t>& b) {
             const size_t fat = size_t{Load16LE(&b[14])} * 512;
             b[fat + 1] = 0;
             b[fat + size_t{Load16LE(&b[22])} * 512 + 1] = 0;
         },
         false, true},
        {"FAT16 FAT one sector short", 16,
         [](std::vector<uint8_t>& b) {
             Store16LE(&b[22], static_cast<uint16_t>(Load16LE(&b[22]) - 1));
         },
         false, true},
        {"FAT32 FAT one sector short", 32,
         [](std::vector<uint8_t>& b) { Store32LE(&b[36], Load32LE(&b[36]) - 1); }, false, true},
    };
    TempDir dir;
    // FAT16 large enough that 65535 reserved sectors still leave a FAT16
    // volume behind them (40 MiB, 2 sectors per cluster); FAT32 34 MiB.
    std::vector<uint8_t> made[2];
    for (int i = 0; i < 2; ++i) {
        const std::string image = dir.File("made.img");
        int status = -1;
        Shell("rm -f " + Quote(image) + " && mkfs.fat -F " + (i == 0 ? "16 -s 2" : "32 -s 1") +
                  " -C " + Quote(image) + (i == 0 ? " 40960" : " 35000") + " >/dev/null 2>&1",
              &status);
        ASSERT_EQ(status, 0);
        made[i] = test::ReadFile(image);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = made[c.fatBits == 16 ? 0 : 1];
        c.damage(bytes);
        const std::string image = dir.File("damaged.img");
        test::WriteFile(image, bytes);
        const std::string report = Shell("fsck.fat -n " + Quote(image) + " 2>&1");
        const bool fsckReads = report.find(" files, ") != std::string::npos;
        EXPECT_EQ(fsckReads, c.fsckReads) << report;
        Mounted m;
        m.card.image.swap(bytes);
        const int mount = m.Mount();
        EXPECT_EQ(mount > kFatHadIoErrors, c.weRefuse) << "mount " << mount << "\n" << report;
        if (mount == kFatBadGeometry) {
            EXPECT_NE(m.volume.damage, nullptr);
        }
    }
}

// Deletes in one run of changes: the volume is marked dirty once and clean
// once, the directory and FAT sectors several deletes change are written
// once; at most three block writes per file, and the card stays as
// fsck.fat and mtools want it.
TEST(FatDeleteRunTest, FortyFilesWriteAtMostThreeBlocksEach) {
    const ImageSpec specs[] = {{"fat16", 16, 4, 40960, 0}, {"fat32", 32, 1, 140000, 0}};
    for (const ImageSpec& spec : specs) {
        SCOPED_TRACE(spec.name);
        TempDir dir;
        const std::string image = dir.File("card.img");
        ASSERT_TRUE(MakeImage(image, spec));
        std::string sources = dir.File("src");
        Shell("mkdir -p " + Quote(sources + "/DCIM"));
        for (int i = 1; i <= 45; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "/Picture number %02d.jpeg", i);
            test::WriteFile(sources + (i % 3 == 0 ? "/DCIM" : "") + name, Pattern(700 + i * 37, i));
        }
        int status = -1;
        Shell("mcopy -s -i " + Quote(image) + " " + Quote(sources) + "/* ::/", &status);
        ASSERT_EQ(status, 0);
        Mounted m;
        m.card.image = test::ReadFile(image);
        ASSERT_EQ(m.Mount(), kFatOk);
        FatVolume* v = &m.volume;
        FatBeginChanges(v);
        const uint32_t writesBefore = m.card.writes;
        int deleted = 0;
        for (int i = 1; i <= 45 && deleted < 40; ++i, ++deleted) {
            char path[48];
            std::snprintf(path, sizeof path, "%sPicture number %02d.jpeg",
                          i % 3 == 0 ? "DCIM\\" : "", i);
            EXPECT_EQ(FatDelete(v, path), kFatOk) << path;
        }
        ASSERT_EQ(FatEndChanges(v), kFatOk);
        const uint32_t writes = m.card.writes - writesBefore;
        EXPECT_LE(writes, 3u * 40) << writes << " block writes";
        EXPECT_EQ(v->inRun, 0);
        test::WriteFile(image, m.card.image);
        std::string fsck = Shell("fsck.fat -n " + Quote(image) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << fsck;
        // The forty are gone, the five left read byte for byte, by mtools.
        for (int i = 1; i <= 45; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "%sPicture number %02d.jpeg",
                          i % 3 == 0 ? "DCIM/" : "", i);
            const std::string typed =
                Shell("mtype -i " + Quote(image) + " " + Quote(std::string("::/") + name), &status);
            const std::vector<uint8_t> expected = Pattern(700 + i * 37, i);
            if (i <= 40)
                EXPECT_NE(status, 0) << name;
            else
                EXPECT_EQ(typed, std::string(expected.begin(), expected.end())) << name;
        }
    }
}

// A folder whose chain holds entries past the format's 65536 hands the first
// 65536 over and says there were more; one that ends exactly at 65536 is whole.
TEST(FatDirLimitTest, EntriesPast65536AreReportedNotDropped) {
    TempDir dir;
    const std::string image = dir.File("big.img");
    int status = -1;
    Shell("mkfs.fat -F 32 -s 2 -C " + Quote(image) + " 70000 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    Shell("mmd -i " + Quote(image) + " ::/BIG", &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> made = test::ReadFile(image);
    // Entries the folder's chain holds, "." and ".." included.
    for (const uint32_t slots : {65536u + 128u, 65536u}) {
        SCOPED_TRACE(slots);
        Mounted m;
        m.card.image = made;
        ASSERT_EQ(m.Mount(), kFatOk);
        FatVolume* v = &m.volume;
        FatFile root;
        FatOpenRoot(v, &root);
        FatFile big;
        ASSERT_EQ(FatFindEntry(v, "BIG", &root, &big), kFatOk);
        // The folder's chain: its first cluster, then free clusters after it,
        // filled with short entries ("." and ".." first).
        const uint32_t perCluster = FatClusterBytes(v) / 32;
        const uint32_t clusters = (slots + perCluster - 1) / perCluster;
        uint32_t cluster = FatFirstCluster(&big);
        uint32_t written = 2;
        std::vector<uint8_t> data(FatClusterBytes(v));
        for (uint32_t c = 0; c < clusters; ++c) {
            if (c > 0) {
                uint32_t added = 0;
                ASSERT_EQ(FatExtendChain(v, cluster, &added), kFatOk);
                cluster = added;
                std::fill(data.begin(), data.end(), 0);
            } else {
                const size_t at = size_t{FatClusterToSector(v, cluster)} * 512;
                std::copy_n(m.card.image.begin() + static_cast<long>(at), data.size(),
                            data.begin());
            }
            for (uint32_t e = c == 0 ? 2 : 0; e < perCluster && written < slots; ++e, ++written) {
                char name[12];
                std::snprintf(name, sizeof name, "F%07uTXT", written - 2);
                std::memcpy(&data[e * 32], name, 11);
                data[e * 32 + 11] = kFatAttrArchive;
            }
            ASSERT_EQ(FatWriteSectors(v, FatClusterToSector(v, cluster), data.data(),
                                      static_cast<uint32_t>(data.size())),
                      kFatOk);
        }
        ASSERT_EQ(FatFlushAll(v), kFatOk);
        size_t seen = 0;
        const int read = FatReadDir(
            v, &big,
            [](void* c, const FatFile*) {
                ++*static_cast<size_t*>(c);
                return true;
            },
            &seen);
        EXPECT_EQ(read, slots > 65536 ? kFatTooManyEntries : kFatOk);
        EXPECT_EQ(seen, 65536u);
    }
}

} // namespace
} // namespace vadrel
