// File names of the built-in memory, the DSP command builders and the
// configuration flash's chip table: pure code, no device.
#include "device/DspProtocol.h"
#include "device/NORInterface.h"
#include "device/NandFileName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vadrel {
namespace {

// Packs the time as six-bit minute and second fields below the hour, so 14:05:09 becomes 14 * 4096
// + 5 * 64 + 9 = 57673, or 0xE149. The entry starts zeroed, so a type shorter than four characters
// keeps a zero after it; a type of four or more fills the field and leaves no terminator.
dsp::FileEntry Entry(uint32_t number, const char* type, int hour, int minute, int second,
                     uint32_t julianDay) {
    dsp::FileEntry e{};
    e.number = number;
    std::memcpy(e.type, type, std::min<size_t>(std::strlen(type), 4));
    e.time = static_cast<uint32_t>(hour << 12 | minute << 6 | second);
    e.julianDay = julianDay;
    return e;
}

TEST(JulianDay, GregorianDates) {
    struct Case {
        uint32_t jdn;
        int64_t year;
        int month, day;
    };
    // The rows sit where calendar arithmetic tends to break: a leap day in a century year
    // divisible by 400, the day after it, and the first Gregorian date, 15 October 1582. Day 0
    // extends the calendar backwards and counts a year 0, hence -4713 for 4714 BC.
    const Case cases[] = {
        {2454000, 2006, 9, 21}, {2451545, 2000, 1, 1},   {2451604, 2000, 2, 29},
        {2451605, 2000, 3, 1},  {2299161, 1582, 10, 15}, {2488069, 2099, 12, 31},
        {0, -4713, 11, 24},
    };
    for (const Case& c : cases) {
        CalendarDate d = DateFromJulianDay(c.jdn);
        EXPECT_EQ(d.year, c.year) << c.jdn;
        EXPECT_EQ(d.month, c.month) << c.jdn;
        EXPECT_EQ(d.day, c.day) << c.jdn;
    }
}

TEST(NandFileName, NumberDateTimeAndType) {
    struct Case {
        dsp::FileEntry entry;
        const char* name;
    };
    // The four digits are the number modulo 9999, not modulo 10000: 9998 stays 9998, 9999 shows as
    // 0000 and 10000 as 0001. Different numbers can therefore show the same digits. With an empty
    // type the dot is dropped as well.
    const Case cases[] = {
        {Entry(12, "jpg", 14, 5, 9, 2454000), "0012_20060921_140509.jpg"},
        {Entry(10000, "avi", 0, 0, 0, 2451545), "0001_20000101_000000.avi"},
        {Entry(9999, "jpg", 23, 59, 59, 2451545), "0000_20000101_235959.jpg"},
        {Entry(9998, "jpg", 1, 2, 3, 2451545), "9998_20000101_010203.jpg"},
        {Entry(1, "", 1, 2, 3, 2451545), "0001_20000101_010203"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NandFileName(c.entry), c.name);
}

TEST(NandFileName, TypeFromTheDeviceNeverBecomesAPath) {
    struct Case {
        const char raw[4];
        const char* safe;
    };
    // A zero byte ends the type, so a leading zero gives an empty one. Letters and digits pass
    // with their case kept, while each separator, dot, control character or byte above ASCII here
    // turns into one underscore, which keeps the length.
    const Case cases[] = {
        {{'a', 'v', 'i', 0}, "avi"},    {{'J', 'P', 'G', 0}, "JPG"}, {{'m', 'p', '4', 0}, "mp4"},
        {{'j', 'p', 'g', 'X'}, "jpg"}, // 4th byte never read
        {{'.', '.', 0, 0}, "__"},       {{'.', '.', '/', 0}, "___"}, {{'a', '\\', 'b', 0}, "a_b"},
        {{'/', 'x', 0, 0}, "_x"},       {{1, 'v', 'i', 0}, "_vi"},   {{'a', '\n', 0, 0}, "a_"},
        {{'\xE9', 'b', 'c', 0}, "_bc"}, {{'a', ':', 'b', 0}, "a_b"}, {{0, 'x', 'y', 0}, ""},
        {{'j', 0, 'x', 0}, "j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileType(c.raw), c.safe);

    // The whole name goes through the same filter: the three type bytes become three underscores,
    // and the one dot left is the separator that NandFileName puts in.
    dsp::FileEntry e = Entry(3, "../", 1, 1, 1, 2454000);
    std::string name = NandFileName(e);
    EXPECT_EQ(name, "0003_20060921_010101.___");
    EXPECT_EQ(name.find('/'), std::string::npos);
}

TEST(DspProtocol, EntryAndCommandLayouts) {
    // Every number is little-endian: 0x10 0x27 reads as 0x2710 = 10000. The fields start at
    // offsets 0 (number), 4 (type), 8 (time), 12 (day) and 16 (size).
    const uint8_t raw[20] = {0x10, 0x27, 0,    0,    'a',  'v', 'i',  0,    0x49, 0xE1,
                             0,    0,    0xF0, 0x71, 0x25, 0,   0x00, 0x10, 0x02, 0x00};
    dsp::FileEntry e = dsp::ParseFileEntry(raw);
    EXPECT_EQ(e.number, 10000u);
    EXPECT_EQ(std::string(e.type, 3), "avi");
    EXPECT_EQ(e.time, 0xE149u);
    EXPECT_EQ(e.julianDay, 2454000u);
    EXPECT_EQ(e.size, 0x21000u);

    uint8_t command[12];
    // The time argument has eight bits per field, unlike the six-bit packing of a file entry. Sent
    // low byte first, it puts 9, 5, 14 on the wire: second, minute, hour.
    dsp::BuildSetTimeCommand(2454000, 14 << 16 | 5 << 8 | 9, command);
    const std::vector<uint8_t> setTime = {'K', 'Q', 'W', 'T', 0xF0, 0x71, 0x25, 0x00, 9, 5, 14, 0};
    EXPECT_EQ(std::vector<uint8_t>(command, command + 12), setTime);
    // The buffer still holds the previous command, so only the five bytes this builder is expected
    // to write are compared.
    dsp::BuildReleaseCommand(kDisconnectRecordClip, command);
    EXPECT_EQ(std::vector<uint8_t>(command, command + 5),
              (std::vector<uint8_t>{'K', 'Q', 'W', 'P', 2}));
    dsp::BuildReadFileCommand(0x01020304, command);
    EXPECT_EQ(std::vector<uint8_t>(command, command + 8),
              (std::vector<uint8_t>{'K', 'Q', 'R', 'F', 4, 3, 2, 1}));
}

TEST(NorChipTable, IdentificationLayoutAndConfigurationAddress) {
    struct Case {
        uint8_t jedec[3];
        uint8_t signature;
        int type;
        uint32_t sectorSize;
        uint8_t erase;
        uint32_t configurationAddress;
    };
    const uint32_t none = nor::kNoAddress;
    // Sector size and erase command go together: 4096 with 0x20, 65536 with 0xD8. A change to one
    // without the other would erase a different span than the layout states.
    const Case cases[] = {
        {{0xC2, 0x20, 0x10}, 0, 1, 4096, 0x20, none},
        {{0xC2, 0x20, 0x11}, 0, 2, 4096, 0x20, none},
        {{0xC2, 0x20, 0x12}, 0, 3, 4096, 0x20, 0x20000},
        {{0xC2, 0x20, 0x13}, 0, 4, 4096, 0x20, 0x20000},
        {{0xC2, 0x20, 0x14}, 0, 5, 4096, 0x20, 0x20000},
        {{0xFF, 0xFF, 0xFF}, 0x10, 6, 65536, 0xD8, none},
        {{0x00, 0x00, 0x00}, 0x12, 7, 65536, 0xD8, 0x20000},
        {{0xC2, 0x20, 0x15}, 0x13, 8, 65536, 0xD8, 0x20000},
    };
    for (const Case& c : cases) {
        // The JEDEC identification is asked first and the signature only when it matches nothing.
        // In the last row 0xC2 0x20 0x15 is not in the table, so signature 0x13 decides on type 8.
        int type = nor::TypeFromJedecId(c.jedec);
        if (type == nor::kNoFlash)
            type = nor::TypeFromSignature(c.signature);
        EXPECT_EQ(type, c.type);
        nor::SectorLayout layout = nor::LayoutOf(type);
        EXPECT_EQ(layout.sectorSize, c.sectorSize) << c.type;
        EXPECT_EQ(layout.eraseCommand, c.erase) << c.type;
        EXPECT_EQ(nor::ConfigurationAddressOf(type), c.configurationAddress) << c.type;
    }
    const uint8_t unknown[3] = {0xEF, 0x40, 0x16};
    EXPECT_EQ(nor::TypeFromJedecId(unknown), nor::kNoFlash);
    EXPECT_EQ(nor::TypeFromSignature(0x11), nor::kNoFlash);
    EXPECT_EQ(nor::ConfigurationAddressOf(nor::kNoFlash), nor::kNoAddress);
    // Type 3 has 4096-byte sectors, so one byte past 0x20000 rounds up to the next boundary,
    // 0x21000.
    EXPECT_EQ(nor::SectorBoundaryAtOrAbove(nor::LayoutOf(3), 0x20001), 0x21000u);
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

TEST(DspListBound, FollowsTheMemorySizeBetweenItsLimits) {
    struct Case {
        uint32_t memorySize;
        int files;
    };
    const Case cases[] = {
        {0, 4096},         // a DSP that reports no size
        {16u << 20, 4112}, // 4096 files of 4 KiB, and one block more
        {64u << 20, 16400},
        {0xFFFFFFFFu, 65536}, // never above the fixed limit
    };
    // For 64 MiB the bound is 16384 files of 4 KiB plus 16 further entries, 16400. The second
    // check keeps the file bound a whole number of name blocks, so a listing can be limited by
    // either count.
    for (const Case& c : cases) {
        EXPECT_EQ(dsp::MaxListedFiles(c.memorySize), c.files) << c.memorySize;
        EXPECT_EQ(dsp::MaxNameBlocks(c.memorySize) * dsp::kEntriesPerBlock, c.files);
    }
}

} // namespace
} // namespace vadrel
