// Names from a device as every front end shows them.
#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "device/MMCInterface.h"

#include <gtest/gtest.h>

namespace vadrel {
namespace {

TEST(DisplayName, ControlCharactersAreWrittenOut) {
    struct Case {
        wxString name;
        wxString shown;
    };
    // The NUL case passes its length, 5, because a plain literal would end at the NUL. Literals
    // are split before a "b" because a hex escape takes in every hex digit that follows it.
    const Case cases[] = {
        {"PIC00001.JPG", "PIC00001.JPG"},
        {"two\nlines.jpg", "two\\nlines.jpg"},
        {"tab\there\r", "tab\\there\\r"},
        {"\x1B[2Jclear.jpg", "\\x1B[2Jclear.jpg"},
        {wxString("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {wxString::FromUTF8("c1\xC2\x9B"
                            "x"),
         "c1\\u009Bx"},
        {wxString::FromUTF8("caf\xC3\xA9 \xF0\x9F\x93\xB7"),
         wxString::FromUTF8("caf\xC3\xA9 \xF0\x9F\x93\xB7")},
        // A right-to-left override shows "gpj.exe" as "exe.jpg"; isolates,
        // zero-width characters, separators and the byte order mark hide or
        // move text as well.
        {wxString::FromUTF8("photo\xE2\x80\xAEgpj.exe"), "photo\\u202Egpj.exe"},
        {wxString::FromUTF8("a\xE2\x81\xA6"
                            "b\xE2\x81\xA9"),
         "a\\u2066b\\u2069"},
        {wxString::FromUTF8("zero\xE2\x80\x8Bwidth"), "zero\\u200Bwidth"},
        {wxString::FromUTF8("line\xE2\x80\xA8sep"), "line\\u2028sep"},
        {wxString::FromUTF8("\xEF\xBB\xBF"
                            "bom"),
         "\\uFEFFbom"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayName(c.name), c.shown) << c.shown;
}

// An empty result means the name can be used. Otherwise only a fragment of the reason is compared,
// so the wording around it may change.
TEST(LocalNameProblem, SaysWhyANameCannotBeALocalName) {
    struct Case {
        wxString name;
        const char* why; // a part of the reason; null: the name is fine
    };
    // ".." also ends in a dot, yet its reason must say that it names a folder. "com1.txt" shows
    // that neither lower case nor an extension frees a device name.
    const Case cases[] = {
        {"PIC00001.JPG", nullptr},
        {wxString::FromUTF8("caf\xC3\xA9.jpg"), nullptr},
        {"CON", "the name of a device"},
        {"com1.txt", "the name of a device"},
        {"a:b", "< > : \" | ? *"},
        {"what?.jpg", "< > : \" | ? *"},
        {"trail.", "ends in a dot or a blank"},
        {"blank ", "ends in a dot or a blank"},
        {"..", "names a folder itself"},
        {"", "it is empty"},
        {"a/b", "path separator"},
        {"a\\b", "path separator"},
        {"bell\x1B", "control character"},
        {wxString::FromUTF8("c1\xC2\x9B"), "control character"},
    };
    for (const Case& c : cases) {
        const wxString why = LocalNameProblem(c.name);
        if (c.why == nullptr)
            EXPECT_TRUE(why.empty()) << c.name << ": " << why;
        else
            EXPECT_NE(why.Find(c.why), wxNOT_FOUND) << c.name << ": " << why;
    }
}

// Packs the year since 1980 from bit 9, the month from bit 5 and the day from bit 0: 29 February
// 2008 gives 28, 2 and 29, or 0x385D.
uint16_t FatDate(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are stored halved, so an odd second is lost: 14:05:08 gives 14, 5 and 4, or 0x70A4.
uint16_t FatTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(FatTimeToLocal, DatesNoClockShowsAreNoRecordingTime) {
    struct Case {
        const char* what;
        uint16_t date;
        uint16_t time;
    };
    // The out-of-range values still fit their bit fields, so none spills into its neighbour. 30
    // February passes a plain 1 to 31 check; mktime alone would turn it into 2 March.
    const Case invalid[] = {
        {"never set", 0, 0},
        {"all bits set", 0xFFFF, 0xFFFF},
        {"all date bits set, a good time", 0xFFFF, FatTime(12, 0, 0)},
        {"month 0", FatDate(2006, 0, 10), 0},
        {"month 13", FatDate(2006, 13, 10), 0},
        {"day 0", FatDate(2006, 9, 0), 0},
        {"30 February", FatDate(2006, 2, 30), 0},
        {"29 February of a common year", FatDate(2006, 2, 29), 0},
        {"25 o'clock", FatDate(2006, 9, 21), FatTime(25, 0, 0)},
        {"minute 60", FatDate(2006, 9, 21), FatTime(12, 60, 0)},
        {"second 60", FatDate(2006, 9, 21), FatTime(12, 0, 60)},
    };
    for (const Case& c : invalid)
        EXPECT_EQ(FatTimeToLocal(c.date, c.time), 0) << c.what;

    std::tm t{};
    t.tm_year = 2008 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 8;
    // Lets mktime decide on daylight saving, so the expected value follows the time zone of the
    // machine running the test.
    t.tm_isdst = -1;
    EXPECT_EQ(FatTimeToLocal(FatDate(2008, 2, 29), FatTime(14, 5, 8)), std::mktime(&t))
        << "29 February of a leap year";
}

} // namespace
} // namespace vadrel
