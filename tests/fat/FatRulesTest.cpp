// Name rules, the clock, and damaged cards, on small images built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "device/fat/FatOwners.h"
#include "fat/FatTestSupport.h"

namespace vadrel {
namespace {

// Checks the FAT code from the outside: first the functions that work on bare strings and the
// clock, then mounting, cluster chains, directories and files on a hand-made volume. TinyVolume
// writes raw bytes into the card image, so a test lays out its FAT and directory entries, mounts,
// and then compares return codes, data and lastError with that layout. Tests and damage cases
// build their own TinyVolume, so damage does not carry over. The clock is state shared by the
// whole program, so its test resets it before and after.
TEST(FatNameTest, Classification) {
    struct Case {
        const char* name;
        int expected;
    };
    // The table below keeps a bare pointer into this string, so the string must outlive the loop
    // over the cases.
    const std::string tooLong(256, 'a');
    // At most two extension characters stay short here: 12345678.AB is short, while ABC.TXT
    // already needs a long name. Bytes above 0x7F must form valid UTF-8, so a lone 0xE9, the
    // overlong slash C0 AF and the encoded surrogate ED A0 80 are invalid, not merely long.
    const Case cases[] = {
        {"PIC.JP", kFatNameShort},
        {"README", kFatNameShort},
        {"A.B", kFatNameShort},
        {"12345678.AB", kFatNameShort},
        {"PIC00001.JPG", kFatNameLong},
        {"ABC.TXT", kFatNameLong},
        {"pic.jpeg", kFatNameLong},
        {"a+b.txt", kFatNameLong},
        {"a.b.c", kFatNameLong},
        {".profile", kFatNameLong},
        {"123456789", kFatNameLong},
        {"my file", kFatNameLong},
        {"x[1]", kFatNameLong},
        {"a*b", kFatNameInvalid},
        {"", kFatNameInvalid},
        {"a\\b", kFatNameInvalid},
        {"a/b", kFatNameInvalid},
        {"a:b", kFatNameInvalid},
        {"a\x01", kFatNameInvalid},
        {"caf\xE9", kFatNameInvalid},
        {"caf\xC3\xA9.jpg", kFatNameLong},
        {"\xC3\xA9", kFatNameLong},
        {"\xF0\x9F\x93\xB7.jpg", kFatNameLong},
        {"over\xC0\xAFlong", kFatNameInvalid},
        {"surrogate\xED\xA0\x80", kFatNameInvalid},
        {"a?", kFatNameInvalid},
        {"a|b", kFatNameInvalid},
        {"\"q\"", kFatNameInvalid},
        {tooLong.c_str(), kFatNameInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FatCheckName(c.name), c.expected) << c.name;
    // 255 characters are the longest name accepted; the 256 of tooLong are one too many.
    EXPECT_EQ(FatCheckName(std::string(255, 'a').c_str()), kFatNameLong);
}

TEST(FatNameTest, TrimShortNamesAndComparison) {
    struct TrimCase {
        const char* in;
        const char* out;
    };
    // Trimming works in place. Spaces and dots at the end go in any mix, which is why " . . "
    // becomes empty, while a space inside "a b " stays.
    const TrimCase trims[] = {
        {"  name.txt. ", "name.txt"}, {" . . ", ""}, {"plain", "plain"}, {"a b ", "a b"}};
    for (const TrimCase& c : trims) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        FatTrimName(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
    struct ShortCase {
        const char* in;
        const char* out;
    };
    // The result is the fixed directory form: eight characters of base and three of extension,
    // padded with spaces and without a dot. The base ends at the first inner dot and the extension
    // starts after the last one, so "archive.tar.gz" loses "tar". Spaces and leading dots are
    // dropped, and a character outside the short set becomes one underscore however many UTF-8
    // bytes it has.
    const ShortCase shorts[] = {
        {"Holiday Pictures.jpeg", "HOLIDAYPJPE"},
        {"readme", "README     "},
        {"..hidden.tx", "HIDDEN  TX "},
        {"a+b;c.t=t", "A_B_C   T_T"},
        {"archive.tar.gz", "ARCHIVE GZ "},
        {"noext.", "NOEXT      "},
        {"caf\xC3\xA9.jpg", "CAF_    JPG"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.t\xC3\xA9", "__      T_ "},
    };
    for (const ShortCase& c : shorts) {
        // Eleven characters and a spare zero. The comparison takes exactly 11 bytes, since the
        // padding counts and the directory form needs no terminator.
        char out[12] = {};
        FatMakeShortName(c.in, out);
        EXPECT_EQ(std::string(out, 11), c.out) << c.in;
    }
    EXPECT_TRUE(FatNamesEqual("pic00001.jpg", "PIC00001.JPG"));
    EXPECT_FALSE(FatNamesEqual("pic00001.jpg", "PIC00001.JP"));
    EXPECT_FALSE(FatNamesEqual("caf\xE9", "CAF\xC9")); // only ASCII letters fold
}

TEST(FatNameTest, SafeLocalNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // These are the rules for a name used on the computer's own file system, which are stricter
    // than those of the card. Windows device names are refused even with an extension, but CONSOLE
    // only begins like one. C2 9B and C2 85 are control characters from U+0080 to U+009F written
    // in UTF-8; U+00A0 lies just past that range and passes.
    const Case cases[] = {
        {"PIC00001.JPG", true},
        {"Holiday Pictures.jpeg", true},
        {"a..b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"..\\x", false},
        {"a/b", false},
        {"C:x", false},
        {"tab\there", false},
        {"bell\x07", false},
        {"del\x7F", false},
        {"trail.", false},
        {"trail ", false},
        {"...", false},
        {"CON", false},
        {"nul.txt", false},
        {"com1.jpg", false},
        {"CONSOLE", true},
        {"a*b", false},
        {"caf\xC3\xA9.jpg", true},
        {"c1\xC2\x9B[2J", false},
        {"nel\xC2\x85", false},
        {"nbsp\xC2\xA0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FatIsSafeLocalName(c.name), c.safe) << c.name;
}

TEST(FatNameTest, Utf16RoundTrip) {
    struct Case {
        const char* utf8;
        std::vector<uint16_t> units;
    };
    // The pair follows from U+1F4F7: less 0x10000 it is 0xF4F7, whose upper bits 0x3D give 0xD83D
    // and whose low ten bits 0x0F7 give 0xDCF7.
    const Case cases[] = {
        {"abc", {'a', 'b', 'c'}},
        {"caf\xC3\xA9", {'c', 'a', 'f', 0x00E9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x93\xB7", {0xD83D, 0xDCF7}}, // a character beyond the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        uint16_t units[16];
        // The return value counts UTF-16 units, not characters. It is asserted because the next
        // line reads that many units from the array.
        ASSERT_EQ(FatUtf8ToUtf16(c.utf8, units, 16), static_cast<int>(c.units.size())) << c.utf8;
        EXPECT_EQ(std::vector<uint16_t>(units, units + c.units.size()), c.units) << c.utf8;
        char back[64];
        FatUtf16ToUtf8(c.units.data(), static_cast<uint32_t>(c.units.size()), back, sizeof back);
        EXPECT_STREQ(back, c.utf8);
    }
    // Unpaired surrogates read as U+FFFD; invalid UTF-8 and names too long are refused.
    const uint16_t lone[] = {'a', 0xD800, 'b', 0xDC00};
    char out[32];
    FatUtf16ToUtf8(lone, 4, out, sizeof out);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the letter b would become part of \xBD.
    EXPECT_STREQ(out, "a\xEF\xBF\xBD"
                      "b\xEF\xBF\xBD");
    uint16_t units[4];
    EXPECT_EQ(FatUtf8ToUtf16("\xFF", units, 4), -1);
    EXPECT_EQ(FatUtf8ToUtf16("abcde", units, 4), -1);
    // Only three characters, but each takes a surrogate pair, so six units are needed where four
    // fit.
    EXPECT_EQ(FatUtf8ToUtf16("\xF0\x9F\x93\xB7\xF0\x9F\x93\xB7\xF0\x9F\x93\xB7", units, 4), -1);
    // Output that does not fit ends at a whole character.
    const uint16_t euros[] = {0x20AC, 0x20AC};
    // The first euro sign takes three bytes and the terminator one. The fifth byte stays unused,
    // because a part of the second sign would be broken UTF-8.
    char small[5];
    FatUtf16ToUtf8(euros, 2, small, sizeof small);
    EXPECT_STREQ(small, "\xE2\x82\xAC");
}

TEST(FatClockTest, TicksAndEncodes) {
    // Earlier tests may have set the clock, so the epoch values hold only after a reset.
    FatClockReset();
    EXPECT_EQ(FatClockDate(), (1 << 5) | 1); // never set: the FAT epoch
    EXPECT_EQ(FatClockTime(), 0);
    // Dates are set as day, month and year in bits 0, 8 and 16, and times as seconds, minutes and
    // hours in the same places. One tick from 23:59:59 on 31 December 2008 must carry through all
    // six fields.
    FatClockSetDate(31 + 12 * 256 + 2008 * 65536);
    FatClockSetTime(59 + 59 * 256 + 23 * 65536);
    FatClockTick();
    EXPECT_EQ(FatClockDate(), (2009 - 1980) * 512 + 1 * 32 + 1);
    EXPECT_EQ(FatClockTime(), 0);
    FatClockSetDate(30 + 2 * 256 + 2010 * 65536); // February has 30 days here
    FatClockSetTime(59 + 59 * 256 + 23 * 65536);
    FatClockTick();
    EXPECT_EQ(FatClockDate(), (2010 - 1980) * 512 + 3 * 32 + 1);
    FatClockSetTime(58 + 30 * 256 + 12 * 65536);
    FatClockTick();
    // FAT time has five bits for the seconds and counts in steps of two, so 12:30:59 after the
    // tick is stored as 59 / 2 = 29.
    EXPECT_EQ(FatClockTime(), 12 * 2048 + 30 * 32 + 29);
    FatClockReset();
}

// ---- A small FAT16 volume built byte by byte -----------------------------------

// 1 reserved sector, 2 FATs of 17 sectors, 32 root sectors (512 entries),
// 4100 clusters of one sector.
struct TinyVolume {
    // The cluster count decides the FAT type: FAT16 starts at 4085 clusters, so 4100 is just
    // enough. The FAT needs 4102 entries, as cluster numbers start at 2, and 17 sectors of 256
    // entries hold 4352.
    static constexpr uint32_t kReserved = 1, kFatSectors = 17, kRootSectors = 32, kClusters = 4100;
    // The data area starts at sector 1 + 34 + 32 = 67, which makes 4167 sectors in all and still
    // fits the 16-bit total in the boot sector.
    static constexpr uint32_t kFirstData = kReserved + 2 * kFatSectors + kRootSectors;
    test::Mounted m;
    TinyVolume() {
        m.card.image.assign((kFirstData + kClusters) * 512, 0);
        uint8_t* b = m.card.image.data();
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
        Store16LE(b + 11, 512);
        b[13] = 1;
        Store16LE(b + 14, kReserved);
        b[16] = 2;
        Store16LE(b + 17, 512);
        Store16LE(b + 19, kFirstData + kClusters);
        Store16LE(b + 22, kFatSectors);
        b[510] = 0x55;
        b[511] = 0xAA;
        // Entries 0 and 1 belong to no cluster. The top two bits of entry 1 are status flags, and
        // both set means cleanly unmounted and free of I/O errors.
        SetFat(0, 0xFFF8);
        SetFat(1, 0xFFFF);
    }
    uint8_t* Boot() { return m.card.image.data(); }
    // Writes both FAT copies so that they agree. It changes the image alone, so entries that a
    // mount should see must be set before Mount.
    void SetFat(uint32_t cluster, uint16_t value) {
        for (uint32_t copy = 0; copy < 2; ++copy) {
            Store16LE(&m.card.image[(kReserved + copy * kFatSectors) * 512 + cluster * 2], value);
        }
    }
    // Reads the first copy in the image, not the FAT buffer of the mounted volume, so a change
    // shows here only once it has been written to the card.
    uint16_t Fat(uint32_t cluster) {
        return Load16LE(&m.card.image[kReserved * 512 + cluster * 2]);
    }
    uint8_t* RootEntry(uint32_t index) {
        return &m.card.image[(kReserved + 2 * kFatSectors) * 512 + index * 32];
    }
    // Cluster numbers start at 2. Clusters are one sector each and lie side by side, so the
    // pointer may run on into the following clusters, as tests that fill a whole file from its
    // first cluster do.
    uint8_t* ClusterData(uint32_t cluster) {
        return &m.card.image[(kFirstData + cluster - 2) * 512];
    }
    // The name is exactly 11 bytes in directory form, without a dot. Fields not set here keep what
    // the image holds, which is zero on a new volume.
    void ShortEntry(uint8_t* e, const char* name11, uint8_t attributes, uint32_t cluster,
                    uint32_t size) {
        std::memcpy(e, name11, 11);
        e[11] = attributes;
        Store16LE(e + 26, static_cast<uint16_t>(cluster));
        Store32LE(e + 28, size);
    }
    // Takes 13 bytes from part13 whatever its length, so a shorter name part needs its zeros in
    // the literal, counting the implicit terminator. Only low bytes are stored and the memset
    // leaves the high bytes zero, which limits parts to ASCII.
    void LongEntry(uint8_t* e, uint8_t sequence, const char* part13, uint8_t checksum) {
        std::memset(e, 0, 32);
        e[0] = sequence;
        // The 13 UTF-16 units of a long entry lie in three groups, around the attribute and
        // checksum bytes and the always-zero cluster field at 26.
        static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; ++k)
            e[offsets[k]] = static_cast<uint8_t>(part13[k]);
        e[11] = 0x0F;
        e[13] = checksum;
    }
};

// Ties long entries to their short entry: the sum is rotated right by one bit before each byte is
// added, modulo 256. For "A" and then a space, 0 becomes 0x41, which rotates to 0xA0 and gives
// 0xC0.
uint8_t Checksum(const char* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

TEST(FatMountTest, BootSectorChecksAndCodes) {
    struct Case {
        const char* what;
        void (*damage)(TinyVolume&);
        int expected;
    };
    // The geometry cases break one field each: 60 sectors are fewer than the 67 before the data,
    // and 8 FAT sectors hold 2048 entries for over 4000 clusters. In FAT entry 1 a cleared bit 15
    // means dirty and a cleared bit 14 means I/O errors; 0x3FFF clears both and must report the
    // errors. The number in failReadsAfter is how many reads still succeed, so 1 lets the boot
    // sector through and fails the FAT.
    const Case cases[] = {
        {"good", [](TinyVolume&) {}, kFatOk},
        {"near jump",
         [](TinyVolume& t) {
             t.Boot()[0] = 0xE9;
             t.Boot()[2] = 0;
         },
         kFatOk},
        {"short jump without nop", [](TinyVolume& t) { t.Boot()[2] = 0x00; }, kFatBadJump},
        {"no signature", [](TinyVolume& t) { t.Boot()[511] = 0; }, kFatBadSignature},
        {"1024-byte sectors", [](TinyVolume& t) { Store16LE(t.Boot() + 11, 1024); },
         kFatBadSectorSize},
        {"zero sectors per cluster", [](TinyVolume& t) { t.Boot()[13] = 0; }, kFatBadGeometry},
        {"three sectors per cluster", [](TinyVolume& t) { t.Boot()[13] = 3; }, kFatBadGeometry},
        {"no FAT", [](TinyVolume& t) { t.Boot()[16] = 0; }, kFatBadGeometry},
        {"no reserved sector", [](TinyVolume& t) { Store16LE(t.Boot() + 14, 0); }, kFatBadGeometry},
        {"fewer sectors than overhead", [](TinyVolume& t) { Store16LE(t.Boot() + 19, 60); },
         kFatBadGeometry},
        {"FAT too small", [](TinyVolume& t) { Store16LE(t.Boot() + 22, 8); }, kFatBadGeometry},
        {"dirty", [](TinyVolume& t) { t.SetFat(1, 0x7FFF); }, kFatDirty},
        {"I/O errors tested first", [](TinyVolume& t) { t.SetFat(1, 0x3FFF); }, kFatHadIoErrors},
        {"I/O errors", [](TinyVolume& t) { t.SetFat(1, 0xBFFF); }, kFatHadIoErrors},
        {"unreadable boot sector", [](TinyVolume& t) { t.m.card.failReadsAfter = 0; },
         kFatDeviceError},
        {"unreadable FAT", [](TinyVolume& t) { t.m.card.failReadsAfter = 1; }, kFatDeviceError},
    };
    for (const Case& c : cases) {
        TinyVolume t;
        c.damage(t);
        EXPECT_EQ(t.m.Mount(), c.expected) << c.what;
    }
    TinyVolume good;
    EXPECT_EQ(good.m.Mount(), kFatOk);
    // With an empty FAT the free space equals the volume size, and both count data clusters only,
    // without the 67 sectors before them.
    EXPECT_EQ(FatFreeBytes(&good.m.volume), int64_t{TinyVolume::kClusters} * 512);
    EXPECT_EQ(FatVolumeBytes(&good.m.volume), TinyVolume::kClusters * 512u);
}

TEST(FatChainTest, EndsLoopsAndRanges) {
    TinyVolume t;
    // A: 2 -> 3 -> 0xFFF8 (a standard end that is not FAT entry 1).
    t.SetFat(2, 3);
    t.SetFat(3, 0xFFF8);
    t.ShortEntry(t.RootEntry(0), "A       BIN", 0x20, 2, 1024);
    std::memset(t.ClusterData(2), 'a', 512);
    std::memset(t.ClusterData(3), 'b', 512);
    // LOOP: 10 -> 11 -> 10, with a size far beyond its chain.
    t.SetFat(10, 11);
    t.SetFat(11, 10);
    t.ShortEntry(t.RootEntry(1), "LOOP    BIN", 0x20, 10, 0x7FFFFFFF);
    // WILD: a chain that leaves the volume.
    t.SetFat(20, 0xF000);
    t.ShortEntry(t.RootEntry(2), "WILD    BIN", 0x20, 20, 4096);
    // The last cluster of the volume.
    t.SetFat(TinyVolume::kClusters + 1, 0xFFFF);
    // Cluster numbers run from 2 to 4101, so this is the highest valid one, where an off-by-one
    // limit would show.
    t.ShortEntry(t.RootEntry(3), "LAST    BIN", 0x20, TinyVolume::kClusters + 1, 10);
    ASSERT_EQ(t.m.Mount(), kFatOk);
    FatVolume* v = &t.m.volume;

    FatFile f;
    std::vector<uint8_t> buffer(65536);
    ASSERT_NE(FatOpen(v, "A.BIN", "r", &f), nullptr);
    EXPECT_EQ(FatRead(buffer.data(), 1, 4096, &f), 1024u);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1023], 'b');

    ASSERT_NE(FatOpen(v, "LOOP.BIN", "r", &f), nullptr);
    uint64_t total = 0;
    // The limit of 200 reads keeps the test finite, yet allows about 12 million bytes, far more
    // than the 2099200 the volume holds, so an endless loop would be noticed.
    for (int i = 0; i < 200; ++i) {
        const uint32_t n = FatRead(buffer.data(), 1, 61440, &f);
        total += n;
        if (n < 61440)
            break;
    }
    // Never more than the volume holds.
    EXPECT_LE(total, uint64_t{TinyVolume::kClusters} * 512);

    ASSERT_NE(FatOpen(v, "WILD.BIN", "r", &f), nullptr);
    // 0xF000 is beyond cluster 4101, so only the 512 bytes of cluster 20 can be delivered,
    // although the entry claims 4096.
    EXPECT_EQ(FatRead(buffer.data(), 1, 4096, &f), 512u);
    EXPECT_EQ(FatSeek(&f, 2000, 0), -1); // the chain ends before

    // Deleting frees the chain including the volume's last cluster; the loop
    // is freed once and the walk stops.
    const int64_t before = FatFreeBytes(v);
    EXPECT_EQ(FatDelete(v, "LAST.BIN"), kFatOk);
    EXPECT_EQ(FatDelete(v, "LOOP.BIN"), kFatOk);
    // One cluster from LAST and two from LOOP. Counting the loop again on a second round would
    // make the difference larger.
    EXPECT_EQ(FatFreeBytes(v) - before, 3 * 512);
    EXPECT_EQ(t.Fat(TinyVolume::kClusters + 1), 0);
    EXPECT_EQ(t.Fat(10), 0);
    EXPECT_EQ(t.Fat(11), 0);
}

TEST(FatChainTest, AChainMustEndWhereTheSizeSays) {
    // Files of 1500 bytes need three clusters of 512 bytes.
    struct Case {
        const char* what;
        std::vector<uint16_t> chain; // FAT entries of clusters 100, 101, ...
        bool good;
    };
    // In the cases that loop at the end, run long or end in a free cluster, all three data
    // clusters can be reached. The fault shows only in the FAT entry of the third, so it must be
    // checked before the last 476 bytes are handed out.
    const Case cases[] = {
        {"exact", {101, 102, 0xFFFF}, true},
        {"standard end value", {101, 102, 0xFFF8}, true},
        {"loops back within the size", {101, 100}, false},
        {"loops back on itself at the end", {101, 102, 102}, false},
        {"runs short", {101, 0xFFFF}, false},
        {"runs long", {101, 102, 103, 0xFFFF}, false},
        {"ends in a free cluster", {101, 102, 0}, false},
    };
    for (const Case& c : cases) {
        TinyVolume t;
        for (size_t i = 0; i < c.chain.size(); ++i)
            t.SetFat(static_cast<uint32_t>(100 + i), c.chain[i]);
        for (uint32_t i = 0; i < 1500; ++i)
            t.ClusterData(100)[i] = static_cast<uint8_t>(i * 7);
        t.ShortEntry(t.RootEntry(0), "FILE    BIN", 0x20, 100, 1500);
        ASSERT_EQ(t.m.Mount(), kFatOk) << c.what;
        FatFile f;
        ASSERT_NE(FatOpen(&t.m.volume, "FILE.BIN", "r", &f), nullptr) << c.what;
        std::vector<uint8_t> buffer(61440);
        uint64_t total = 0;
        // A good file comes as 512, 512 and 476 bytes, and the short read ends the loop. Ten
        // rounds bound a chain that would never end.
        for (int i = 0; i < 10; ++i) {
            const uint32_t n = FatRead(buffer.data(), 1, 512, &f);
            total += n;
            if (n < 512)
                break;
        }
        if (c.good) {
            EXPECT_EQ(total, 1500u) << c.what;
        } else {
            // Never delivered whole: the caller sees fewer bytes than the size.
            EXPECT_LT(total, 1500u) << c.what;
            EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatBadChain)) << c.what;
        }
    }
}

TEST(FatChainTest, DirtyVolumeWritesStandardEnd) {
    TinyVolume t;
    t.SetFat(1, 0x7FFF); // dirty: entry 1 is no end-of-chain value
    ASSERT_EQ(t.m.Mount(), kFatDirty);
    FatFile f;
    ASSERT_NE(FatOpen(&t.m.volume, "NEW.TX", "w", &f), nullptr);
    std::vector<uint8_t> data(1300, 7);
    EXPECT_EQ(FatWrite(data.data(), 1, 1300, &f), 1300u);
    // The FAT entries are compared in the image, so the file must be closed first to have them
    // written.
    EXPECT_EQ(FatClose(&f), kFatOk);
    EXPECT_EQ(t.Fat(2), 3);
    EXPECT_EQ(t.Fat(3), 4);
    // 1300 bytes take three clusters. Copying entry 1 as the end mark would store 0x7FFF here,
    // which reads as a link to a cluster outside the volume.
    EXPECT_EQ(t.Fat(4), 0xFFFF);
    ASSERT_NE(FatOpen(&t.m.volume, "NEW.TX", "r", &f), nullptr);
    std::vector<uint8_t> back(2000);
    EXPECT_EQ(FatRead(back.data(), 1, 2000, &f), 1300u);
    back.resize(1300);
    EXPECT_EQ(back, data);
}

// Chains that meet anywhere are shared, by both entries; a chain of its own
// (also one that loops back into itself) is not. The FAT as the program
// holds it counts, the FAT buffer's unwritten sector included.
TEST(FatOwnersTest, ChainsThatMeetAreSharedAndOwnChainsAreNot) {
    TinyVolume t;
    t.SetFat(2, 3); // A: 2 -> 3 -> 4
    t.SetFat(3, 4);
    t.SetFat(4, 0xFFFF);
    t.SetFat(10, 11); // MERGE: 10 -> 11 -> 3, into A's chain
    t.SetFat(11, 3);
    t.SetFat(20, 21); // LOOP: 20 -> 21 -> 20
    t.SetFat(21, 20);
    t.SetFat(30, 31); // OWN: 30 -> 31
    t.SetFat(31, 0xFFFF);
    ASSERT_EQ(t.m.Mount(), kFatOk);
    FatVolume* v = &t.m.volume;
    // The image still has 0 for cluster 40. The last two table rows meet in cluster 41 only if the
    // link is taken from the buffer.
    ASSERT_EQ(FatSetFatEntry(v, 40, 41), kFatOk); // in the FAT buffer only
    FatOwners o;
    ASSERT_EQ(FatOwnersRead(v, &o), kFatOk);
    EXPECT_EQ(o.reads, 1u);
    // Entries are numbered from 1 in table order, and 0 stands for no entry. MERGE meets entry 1
    // at cluster 3, in the middle of A's chain. A is met by entries 2 and 3 and reports the first
    // of them.
    const struct {
        const char* what;
        uint32_t first;
        uint32_t claimMeets; // the entry whose cluster the claim meets
        uint32_t sharer;     // after every claim
    } entries[] = {
        {"A", 2, 0, 2},
        {"SAME first cluster as A", 2, 1, 1},
        {"MERGE into A", 10, 1, 1},
        {"LOOP", 20, 0, 0},
        {"OWN", 30, 0, 0},
        {"empty file", 0, 0, 0},
        {"unwritten", 40, 0, 8},
        {"runs into unwritten", 41, 7, 7},
    };
    uint32_t id = 0;
    for (const auto& e : entries)
        EXPECT_EQ(FatOwnersClaim(&o, v, ++id, e.first), e.claimMeets) << e.what;
    // A second pass is needed because sharing works backwards: A meets nobody when it is claimed
    // and becomes shared only through the later claims.
    id = 0;
    for (const auto& e : entries)
        EXPECT_EQ(FatOwnersSharer(&o, ++id), e.sharer) << e.what;

    // A deleted chain is free: a later chain that ran into it owns it alone.
    FatOwnersRelease(&o, v, 5, 30);
    EXPECT_EQ(FatOwnersClaim(&o, v, 9, 30), 0u);
    // Entries 9 and 10 start at the two clusters of the released chain and do not meet, so the old
    // link from 30 to 31 no longer counts.
    EXPECT_EQ(FatOwnersClaim(&o, v, 10, 31), 0u);
    EXPECT_EQ(FatOwnersSharer(&o, 9), 0u);
}

TEST(FatDirTest, LongNamesChecksumsAndOrphans) {
    TinyVolume t;
    const char* shortName = "LONGNA~1TXT";
    // Both short entries with this name have the same checksum, so only the changed byte in the
    // second set keeps its long name from matching.
    const uint8_t sum = Checksum(shortName);
    // A 24-character name: two entries, the last part first.
    t.LongEntry(t.RootEntry(0), 0x42, " characters\0", sum);
    // In 0x42 and 0x01 the low six bits number the parts from 1, and 0x40 marks the last part,
    // which is stored first. 13 characters here and 11 before them make the 24.
    t.LongEntry(t.RootEntry(1), 0x01, "abcdefghij 26", sum);
    t.ShortEntry(t.RootEntry(2), shortName, 0x20, 0, 0);
    // A set whose checksum does not match.
    t.LongEntry(t.RootEntry(3), 0x41, "mismatch.txt\0", static_cast<uint8_t>(sum + 1));
    t.ShortEntry(t.RootEntry(4), shortName, 0x20, 0, 0);
    // Orphans: sequence numbers 0 and 63 are outside every name.
    t.LongEntry(t.RootEntry(5), 0x40, "zzzzzzzzzzzzz", Checksum("ORPHAN  TXT"));
    // The checksum is right for the short entry that follows, so these two can be rejected only by
    // their sequence numbers. A name of 255 characters needs 20 entries at most.
    t.LongEntry(t.RootEntry(6), 0x7F, "yyyyyyyyyyyyy", Checksum("ORPHAN  TXT"));
    t.ShortEntry(t.RootEntry(7), "ORPHAN  TXT", 0x20, 0, 0);
    // A deleted entry and the volume label.
    t.ShortEntry(t.RootEntry(8), "GONE    TXT", 0x20, 0, 0);
    t.RootEntry(8)[0] = 0xE5;
    t.ShortEntry(t.RootEntry(9), "LABEL      ", 0x08, 0, 0);
    ASSERT_EQ(t.m.Mount(), kFatOk);

    FatFile root;
    FatFile dir;
    FatFile e;
    FatOpenRoot(&t.m.volume, &root);
    // The walk gets its own copy, so root stays as opened for FatReadDir and FatFindEntry below.
    dir = root;
    ASSERT_EQ(FatDirFirst(&t.m.volume, &dir, &e), kFatOk);
    EXPECT_STREQ(e.longName, "abcdefghij 26 characters");
    // The entry's position is that of the first long entry, not of the short one at index 2, so
    // that the whole set can be found from it.
    EXPECT_EQ(e.entrySector, t.m.volume.rootDirSector);
    EXPECT_EQ(e.entryOffset, 0u);
    // The mismatched set is an orphan: the file reads under its short name,
    // and its entry set is the short entry alone.
    ASSERT_EQ(FatDirNext(&t.m.volume, &dir, &e), kFatOk);
    EXPECT_STREQ(e.longName, "LONGNA~1.TXT");
    EXPECT_EQ(e.hasLongName, 0);
    EXPECT_EQ(e.entryOffset, 4u * 32);
    ASSERT_EQ(FatDirNext(&t.m.volume, &dir, &e), kFatOk);
    EXPECT_STREQ(e.longName, "ORPHAN.TXT");
    ASSERT_EQ(FatDirNext(&t.m.volume, &dir, &e), kFatOk);
    EXPECT_EQ(e.attributes, 0x08);
    // The deleted entry at index 8 was passed over without being returned. Index 10 is all zero,
    // and a zero first byte ends a FAT directory.
    EXPECT_EQ(FatDirNext(&t.m.volume, &dir, &e), kFatEnd);

    // The one-pass reader sees the same entries.
    std::vector<std::string> names;
    ASSERT_EQ(FatReadDir(
                  &t.m.volume, &root,
                  [](void* c, const FatFile* f) {
                      static_cast<std::vector<std::string>*>(c)->push_back(f->longName);
                      return true;
                  },
                  &names),
              kFatOk);
    // Order matters as well as content: the names come in directory order, with the label last.
    EXPECT_EQ(names, (std::vector<std::string>{"abcdefghij 26 characters", "LONGNA~1.TXT",
                                               "ORPHAN.TXT", "LABEL"}));

    FatFile found;
    // Long names match without regard to ASCII case. The label is listed by a walk but not found
    // as a file, and a pattern is refused as an invalid name, not reported as missing.
    EXPECT_EQ(FatFindEntry(&t.m.volume, "ABCDEFGHIJ 26 CHARACTERS", &root, &found), kFatOk);
    EXPECT_EQ(FatFindEntry(&t.m.volume, "mismatch.txt", &root, &found), kFatNotFound);
    EXPECT_EQ(FatFindEntry(&t.m.volume, "LABEL", &root, &found), kFatNotFound);
    EXPECT_EQ(FatFindEntry(&t.m.volume, "a*", &root, &found), kFatInvalidName);
}

TEST(FatDirTest, EmptyRootAndFullRoot) {
    TinyVolume t;
    ASSERT_EQ(t.m.Mount(), kFatOk);
    FatFile root;
    FatFile e;
    FatOpenRoot(&t.m.volume, &root);
    EXPECT_EQ(FatDirFirst(&t.m.volume, &root, &e), kFatEnd);
    // 512 root entries: the 513th short file does not fit.
    FatFile f;
    int created = 0;
    // F0 to F599 are valid short names and take one entry each; long names would fill the root
    // sooner. Trying 600 makes sure that the limit of 512 is reached, not the end of the loop.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "F" + std::to_string(i);
        if (FatCreateEntry(&t.m.volume, name.c_str(), &root, &f, 0x20) != kFatOk)
            break;
        ++created;
    }
    EXPECT_EQ(created, 512);
    EXPECT_EQ(FatCreateEntry(&t.m.volume, "ONE.MOR", &root, &f, 0x20), kFatRootFull);
}

TEST(FatFileTest, ReadsRunsOfConsecutiveClustersInOneDeviceRead) {
    TinyVolume t;
    // 100000 bytes in clusters 2..197, consecutive.
    const uint32_t clusters = (100000 + 511) / 512;
    // 100000 bytes round up to 196 clusters. The last one, 197, gets the end mark, and the others
    // point to their neighbour.
    for (uint32_t c = 2; c < 2 + clusters; ++c)
        t.SetFat(c, static_cast<uint16_t>(c + 1 < 2 + clusters ? c + 1 : 0xFFFF));
    for (uint32_t i = 0; i < 100000; ++i)
        t.ClusterData(2)[i] = static_cast<uint8_t>(i * 13);
    t.ShortEntry(t.RootEntry(0), "BIG     BIN", 0x20, 2, 100000);
    ASSERT_EQ(t.m.Mount(), kFatOk);
    FatFile f;
    ASSERT_NE(FatOpen(&t.m.volume, "big.bin", "r", &f), nullptr);
    std::vector<uint8_t> buffer(61440);
    const uint32_t readsBefore = t.m.card.reads;
    EXPECT_EQ(FatRead(buffer.data(), 1, 61440, &f), 61440u);
    // 61440 bytes are exactly 120 clusters. The chain lies within the first FAT sector, which
    // holds entries 0 to 255, so following it costs no further FAT read.
    EXPECT_EQ(t.m.card.reads - readsBefore, 1u);
    EXPECT_EQ(buffer[61439], static_cast<uint8_t>(61439 * 13));
    EXPECT_EQ(FatRead(buffer.data(), 1, 61440, &f), 38560u);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(61440 * 13));
    EXPECT_EQ(FatRead(buffer.data(), 1, 61440, &f), 0u);
    // Seek and read back across a cluster boundary.
    EXPECT_EQ(FatSeek(&f, 510, 0), 0);
    EXPECT_EQ(FatRead(buffer.data(), 1, 4, &f), 4u);
    // The four bytes are 510 to 513, two from each side of the boundary at 512.
    EXPECT_EQ(buffer[3], static_cast<uint8_t>(513 * 13));
    EXPECT_EQ(FatTell(&f), 514u);
    // With origin 2 the offset counts from the end of the file. The end itself is a valid position
    // where reads return 0, but one byte past it is refused.
    EXPECT_EQ(FatSeek(&f, 1, 2), -1);
    EXPECT_EQ(FatSeek(&f, 0, 2), 0);
    EXPECT_EQ(FatRead(buffer.data(), 1, 10, &f), 0u);
    // A card failure ends the read early.
    ASSERT_EQ(FatSeek(&f, 0, 0), 0);
    // Set to the reads made so far, so the very next one fails. This comes after the seek, which
    // must succeed.
    t.m.card.failReadsAfter = t.m.card.reads;
    EXPECT_EQ(FatRead(buffer.data(), 1, 61440, &f), 0u);
    EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatDeviceError));
}

TEST(FatFileTest, ReadOnlyAndModes) {
    TinyVolume t;
    // Attribute 0x21 is read-only, 0x01, together with archive, 0x20.
    t.ShortEntry(t.RootEntry(0), "LOCKED  TX ", 0x21, 0, 0);
    ASSERT_EQ(t.m.Mount(), kFatOk);
    FatFile f;
    EXPECT_EQ(FatOpen(&t.m.volume, "LOCKED.TX", "w", &f), nullptr);
    EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatReadOnly));
    EXPECT_EQ(FatOpen(&t.m.volume, "LOCKED.TX", "a", &f), nullptr);
    EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatReadOnly));
    ASSERT_NE(FatOpen(&t.m.volume, "LOCKED.TX", "r", &f), nullptr);
    EXPECT_EQ(FatWrite("x", 1, 1, &f), 0u);
    EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatReadOnly));
    EXPECT_EQ(FatOpen(&t.m.volume, "LOCKED.TX", "x", &f), nullptr);
    EXPECT_EQ(FatOpen(&t.m.volume, "MISSING", "r", &f), nullptr);
    EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatNotFound));
    // Opening with "w" would replace an existing file, so the refusal must come before the
    // directory entry is touched.
    EXPECT_EQ(t.RootEntry(0)[0], 'L'); // unchanged
    // A failed write is reported, not taken as written.
    ASSERT_NE(FatOpen(&t.m.volume, "NEW.TX", "w", &f), nullptr);
    // The failure starts only after the open, so that creating the file succeeds and the error
    // belongs to FatWrite. 2048 bytes are four whole clusters, enough to make it reach the card.
    t.m.card.failWritesAfter = t.m.card.writes;
    std::vector<uint8_t> data(2048, 1);
    EXPECT_LT(FatWrite(data.data(), 1, 2048, &f), 2048u);
    EXPECT_EQ(t.m.volume.lastError, static_cast<uint32_t>(kFatDeviceError));
}

} // namespace
} // namespace vadrel
