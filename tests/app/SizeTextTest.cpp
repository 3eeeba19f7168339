/*
 * Checks how byte counts become size texts, how the used share of a memory is worked out, how a
 * typed size is parsed and how a long text is shortened in the middle. The shortening takes its
 * measuring function as an argument, so Chars can replace a real font and the expected results can
 * be counted by hand.
 */
#include "app/SizeText.h"
#include "app/FitText.h"

#include <gtest/gtest.h>

namespace vadrel {
namespace {

struct SizeCase {
    int64_t bytes;
    const char* listed;
};

// A unit changes only above its limit: 1048576 / 1024 is still shown as 1024.0 kB, and one byte
// more becomes 1.0 MB.
TEST(FileSizeText, ThresholdsAreStrict) {
    const SizeCase cases[] = {
        {0, "0 B"},
        {1024, "1024 B"},
        {1025, "1.0 kB"},
        {1048576, "1024.0 kB"},
        {1048577, "1.0 MB"},
        {1073741824, "1024.0 MB"},
        {1073741825, "1.0 GB"},
        {-5, "-5 B"},
        // FAT32 files reach 4 GiB - 1: sizes of 2 GiB and more stay positive.
        {2147483648LL, "2.0 GB"},
        {3221225472LL, "3.0 GB"},
        {4294967295LL, "4.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSizeText(c.bytes), c.listed) << c.bytes;
}

TEST(MemoryText, NeverUsesBytes) {
    EXPECT_EQ(FreeText(512), "0.5 kByte");
    EXPECT_EQ(AvailableText(1048576), "1024.0 kByte, ");
    EXPECT_EQ(AvailableText(1048577 * 3), "3.0 MByte, ");
    EXPECT_EQ(FreeText(2000000000), "1.9 GByte");
}

// The share is (total - free) * 100 / total, and 0 when total is not positive. More free than
// total goes negative: (1000 - 2000) * 100 / 1000 = -100. In the last case the product with 100
// exceeds 32 bits.
TEST(UsedPercent, Cases) {
    struct {
        int32_t total, free;
        int percent;
    } cases[] = {
        {0, 0, 0},       {-7, 3, 0},
        {1000, 0, 100},  {1000, 1000, 0},
        {1000, 250, 75}, {1000, 2000, -100},
        {50, 25, 50},    {1, 0, 100},
        {99, 99, 0},     {2000000000, 1000000000, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsedPercent(c.total, c.free), c.percent) << c.total << " " << c.free;
}

TEST(ParseSizeText, LeadingDigitsCountWholeNumbersShow) {
    struct {
        const char* text;
        int32_t value;
        bool whole;
    } cases[] = {
        {"1234", 1234, true}, {" 42", 42, true}, {"-3", -3, true},
        {"12ab", 12, false},  {"abc", 0, false}, {"", 0, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so a call that leaves it unset fails.
        bool whole = !c.whole;
        EXPECT_EQ(ParseSizeText(c.text, &whole), c.value) << c.text;
        EXPECT_EQ(whole, c.whole) << c.text;
    }
}

// Width of a text: one pixel per character.
int Chars(const wxString& s) {
    return static_cast<int>(s.length());
}

TEST(FitText, ShortensInTheMiddle) {
    const wxString text = "abcdefghijklmnop"; // 16 characters, half = 8
    EXPECT_EQ(FitTextWith(Chars, text, 16), text);
    // The first candidate keeps 8 + 8 around "....", then 7 + 7, ...
    EXPECT_EQ(FitTextWith(Chars, text, 15), "abcde....lmnop");
    // Candidates are 20, 18, 16, 14, 12, 10 and 8 wide; 12 fits exactly, while 9 has to take 8.
    EXPECT_EQ(FitTextWith(Chars, text, 12), "abcd....mnop");
    EXPECT_EQ(FitTextWith(Chars, text, 9), "ab....op");
    // Never fits: the candidate with one character on each side is returned.
    EXPECT_EQ(FitTextWith(Chars, text, 2), "a....p");
}

// One character has half = 0, so no candidate exists even with ample room. Two give a single
// candidate, returned even at width 0.
TEST(FitText, TooShortOrNegativeWidthGivesEmpty) {
    EXPECT_EQ(FitTextWith(Chars, "a", 100), "");
    EXPECT_EQ(FitTextWith(Chars, "", 100), "");
    EXPECT_EQ(FitTextWith(Chars, "abcdef", -1), "");
    EXPECT_EQ(FitTextWith(Chars, "ab", 0), "a....b");
}

} // namespace
} // namespace vadrel
