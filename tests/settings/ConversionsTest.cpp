/*
 * Pins the arithmetic that carries settings between the device record and the dialog's controls,
 * one conversion family per test. Tables of literal pairs fix the rounding, the clamping and the
 * bit layout, and loops then show that a control position written to the record comes back as the
 * same position. The reverse trip is lossy, because several record values share one slider
 * position, so it is checked only on chosen values. The last test looks up installed languages in
 * a temporary directory tree. The tests share no state and can run in any order.
 */
#include "settings/Conversions.h"
#include "settings/Languages.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>

#include <cstdlib>

namespace vadrel {
namespace {

// One stored value paired with its slider position. The toSlider tables feed `stored` and expect
// `slider`; the fromSlider tables do the reverse.
struct ScaleCase {
    int32_t stored;
    int slider;
};

TEST(Conversions, SaturationAndContrastBothWays) {
    // 255 record steps map onto 100 slider steps, rounded to nearest: 1 * 100 / 255 = 0.39 gives
    // 0, 2 gives 0.78 and so 1. Values outside 0 to 255 are pinned to the ends, as -7 and 300
    // show.
    const ScaleCase toSlider[] = {{0, 0},    {1, 0},     {2, 1},  {127, 50},
                                  {128, 50}, {255, 100}, {-7, 0}, {300, 100}};
    for (const ScaleCase& c : toSlider) {
        EXPECT_EQ(SaturationToSlider(c.stored), c.slider) << c.stored;
        EXPECT_EQ(ContrastToSlider(c.stored), c.slider) << c.stored;
    }
    // Position 50 is the halfway case: 50 * 255 / 100 = 127.5 goes up to 128. Position 1 gives
    // 2.55 and so 3.
    const ScaleCase fromSlider[] = {{0, 0}, {3, 1}, {128, 50}, {255, 100}};
    for (const ScaleCase& c : fromSlider) {
        EXPECT_EQ(SaturationFromSlider(c.slider), c.stored) << c.slider;
        EXPECT_EQ(ContrastFromSlider(c.slider), c.stored) << c.slider;
    }
}

TEST(Conversions, BrightnessBothWaysRoundsHalvesAwayFromZero) {
    // 50 * 127 / 100 = 63.5 must become 64, and -50 must become -64. Adding a half and truncating
    // would give -63 on the negative side.
    const ScaleCase fromSlider[] = {{-127, -100}, {127, 100}, {64, 50}, {-64, -50},
                                    {-1, -1},     {1, 1},     {0, 0}};
    for (const ScaleCase& c : fromSlider)
        EXPECT_EQ(BrightnessFromSlider(c.slider), c.stored) << c.slider;
    // 2000000000 * 100 does not fit in 32 bits, so this entry fails if the product is formed in
    // int32_t before the value is clamped.
    const ScaleCase toSlider[] = {{-127, -100}, {127, 100}, {-126, -99},  {64, 50},
                                  {-64, -50},   {0, 0},     {-500, -100}, {2000000000, 100}};
    for (const ScaleCase& c : toSlider)
        EXPECT_EQ(BrightnessToSlider(c.stored), c.slider) << c.stored;
    // -126 shows as -99 (-99.2 rounded), and -99 * 127 / 100 = -125.73 rounds back to -126, so
    // this stored value survives the trip.
    EXPECT_EQ(BrightnessFromSlider(BrightnessToSlider(-126)), -126);
}

TEST(Conversions, HueBothWays) {
    // Halves go away from zero here too: 45 * 127 / 90 = 63.5 becomes 64, and -45 becomes -64.
    const ScaleCase fromSlider[] = {{127, 90}, {-127, -90}, {-64, -45}, {64, 45}, {0, 0}};
    for (const ScaleCase& c : fromSlider)
        EXPECT_EQ(HueFromSlider(c.slider), c.stored) << c.slider;
    // 1 * 90 / 127 = 0.71 rounds to 1, so the smallest non-zero hue does not collapse to 0.
    // INT32_MIN must be clamped without being negated or multiplied in 32 bits, both of which
    // overflow.
    const ScaleCase toSlider[] = {{127, 90}, {-127, -90}, {-64, -45}, {64, 45},
                                  {1, 1},    {-1, -1},    {200, 90},  {INT32_MIN, -90}};
    for (const ScaleCase& c : toSlider)
        EXPECT_EQ(HueToSlider(c.stored), c.slider) << c.stored;
}

TEST(Conversions, EverySliderPositionSurvivesTheTripToTheRecordAndBack) {
    // The record scale is finer than the slider, 256 values for 101 positions, so rounding there
    // and back cannot merge two positions. If it did, pressing OK on an untouched dialog could
    // change the record.
    for (int v = kSaturationSliderMin; v <= kSaturationSliderMax; ++v) {
        EXPECT_EQ(SaturationToSlider(SaturationFromSlider(v)), v);
        EXPECT_EQ(ContrastToSlider(ContrastFromSlider(v)), v);
    }
    for (int v = kBrightnessSliderMin; v <= kBrightnessSliderMax; ++v)
        EXPECT_EQ(BrightnessToSlider(BrightnessFromSlider(v)), v);
    for (int v = kHueSliderMin; v <= kHueSliderMax; ++v)
        EXPECT_EQ(HueToSlider(HueFromSlider(v)), v);
}

TEST(Conversions, LowMemoryUnits) {
    // With a non-zero unit the record holds bytes and the slider whole MBytes, cut off and not
    // rounded: one byte short of 5 MByte shows 4. With unit 0 the number passes through, and both
    // units are limited to 0 to 100.
    EXPECT_EQ(LowMemToSlider(5 * kBytesPerMByte + 1, 1), 5);
    EXPECT_EQ(LowMemToSlider(5 * kBytesPerMByte - 1, 1), 4);
    EXPECT_EQ(LowMemToSlider(37, 0), 37);
    EXPECT_EQ(LowMemToSlider(150, 0), 100);
    EXPECT_EQ(LowMemToSlider(-3, 0), 0);
    EXPECT_EQ(LowMemToSlider(200 * kBytesPerMByte, 1), 100);
    EXPECT_EQ(LowMemFromSlider(5, 1), 5 * kBytesPerMByte);
    EXPECT_EQ(LowMemFromSlider(100, 1), 104857600);
    EXPECT_EQ(LowMemFromSlider(10, 0), 10);
    EXPECT_EQ(LowMemFromSlider(10, 7), 10 * kBytesPerMByte) << "any non-zero unit is MByte";
}

TEST(Conversions, FileSplitRangeHalves) {
    // The minimum sits in the upper 16 bits and the maximum in the lower 16: 0x00010030 is 1 and
    // 0x30 = 48.
    EXPECT_EQ(SplitRangeMin(0x00010030), 1);
    EXPECT_EQ(SplitRangeMax(0x00010030), 48);
    // The halves differ in sign handling. The upper one is signed, so 0xFFFB reads as -5, while
    // the lower one is unsigned, so 0xFFFF below reads as 65535 and not -1.
    const int32_t negativeMinimum = static_cast<int32_t>(0xFFFB000Fu);
    EXPECT_EQ(SplitRangeMin(negativeMinimum), -5);
    EXPECT_EQ(SplitRangeMax(negativeMinimum), 15);
    EXPECT_EQ(SplitRangeMax(0x0000FFFF), 65535);
    // Each setter replaces its own half and keeps the other one. A negative minimum is cut to 16
    // bits, so -5 is stored as 0xFFFB without touching the maximum.
    EXPECT_EQ(WithSplitRangeMin(0x00010030, 7), 0x00070030);
    EXPECT_EQ(WithSplitRangeMax(0x00010030, 60), 0x0001003C);
    EXPECT_EQ(WithSplitRangeMin(0, -5), static_cast<int32_t>(0xFFFB0000u));
}

TEST(Conversions, OverlayColourShownOnTheButton) {
    struct Case {
        int32_t colour;
        int red, green, blue;
    };
    // Y is in bits 16 to 23, Cb in bits 8 to 15 and Cr in bits 0 to 7, with 128 as the zero point
    // of Cb and Cr. That is why 0x80 in both gives a grey whose level is Y.
    const Case cases[] = {
        {0x800000, 0, 255, 0},     // Y 128, Cb 0, Cr 0: -47, 260, -93 clamp
        {0x808080, 128, 128, 128}, // neutral grey
        {0xFF8080, 255, 255, 255},
        {0x008080, 0, 0, 0},
        {0x4C55FF, 250, 1, 1}, // pure red as stored comes back nearly red
        {static_cast<int32_t>(0xFF808080u), 128, 128, 128}, // bits 24-31 are ignored
    };
    for (const Case& c : cases) {
        const Rgb rgb = OverlayColourToRgb(c.colour);
        EXPECT_EQ(rgb.red, c.red) << std::hex << c.colour;
        EXPECT_EQ(rgb.green, c.green) << std::hex << c.colour;
        EXPECT_EQ(rgb.blue, c.blue) << std::hex << c.colour;
    }
}

TEST(Conversions, OverlayColourStoredFromTheChosenColour) {
    struct Case {
        int red, green, blue;
        int32_t colour;
    };
    // Each component is clamped to its byte before packing. Without that, the Cb of 258 for blue
    // would carry a bit into Y and turn 0x1C into 0x1D.
    const Case cases[] = {
        {255, 255, 255, 0xFF8080}, // white: Y 255, Cb 128, Cr 128
        {0, 0, 0, 0x008080},       // black
        {0, 0, 255, 0x1CFF6C},     // blue: Y 28, Cb 258 clamped to 255, Cr -20 + 128
        {255, 0, 0, 0x4C55FF},     // red: Y 76, Cb 85, Cr 258 clamped to 255
        {0, 255, 0, 0x952A13},     // green: Y 149, Cb -86 + 128, Cr -109 + 128
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayColourFromRgb(c.red, c.green, c.blue), c.colour)
            << c.red << "," << c.green << "," << c.blue;
}

TEST(Conversions, OverlayPositionMapping) {
    // Positions are stored in thousandths of the picture and rounded to grid units: 500 * 45 /
    // 1000 = 22.5 becomes 23. Going back, 23 * 1000 / 45 = 511.1 gives 511, so a stored 500 does
    // not return as 500.
    EXPECT_EQ(PositionToGrid(500, kPickerGridWidth), 23);
    EXPECT_EQ(PositionToGrid(500, kPickerGridHeight), 15);
    EXPECT_EQ(PositionToGrid(0, kPickerGridWidth), 0);
    EXPECT_EQ(PositionToGrid(1000, kPickerGridWidth), 45);
    EXPECT_EQ(PositionToGrid(1000, kPickerGridHeight), 30);
    EXPECT_EQ(PositionFromGrid(23, kPickerGridWidth), 511);
    EXPECT_EQ(PositionFromGrid(0, kPickerGridWidth), 0);
    EXPECT_EQ(PositionFromGrid(0, kPickerGridHeight), 0);
    EXPECT_EQ(PositionFromGrid(45, kPickerGridWidth), 1000);
    EXPECT_EQ(PositionFromGrid(30, kPickerGridHeight), 1000);
    // Every grid position survives the trip through per mille.
    for (int x = 0; x <= kPickerGridWidth; ++x)
        EXPECT_EQ(PositionToGrid(PositionFromGrid(x, kPickerGridWidth), kPickerGridWidth), x);
    for (int y = 0; y <= kPickerGridHeight; ++y)
        EXPECT_EQ(PositionToGrid(PositionFromGrid(y, kPickerGridHeight), kPickerGridHeight), y);
}

TEST(Conversions, OverlayTextWidths) {
    // Width of the overlay text in grid units for each format index. The dialog uses it as the
    // width of the block in the position picker.
    const int widths[kDateTimeFormatCount] = {21, 18, 18, 15, 23, 21, 20, 18, 20, 17, 17, 14};
    for (int format = 0; format < kDateTimeFormatCount; ++format)
        EXPECT_EQ(OverlayTextWidth(format), widths[format]) << format;
    // An index outside the list, on either side, gets 23, the widest entry, so that the block is
    // not drawn narrower than a real text could be.
    EXPECT_EQ(OverlayTextWidth(-1), 23);
    EXPECT_EQ(OverlayTextWidth(12), 23);
}

TEST(Languages, OnlyLanguagesWithACatalogAreOffered) {
    // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/vadrel-catalogs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const wxString root = pattern;
    ASSERT_TRUE(wxFileName::Mkdir(root + "/de", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxFileName::Mkdir(root + "/fr", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // The temporary wxFile closes at the end of the statement, so the file is on disk before the
    // lookup. One byte is no real catalog: only the file's presence under the program's name
    // counts.
    wxFile(root + "/de/vadrel.mo", wxFile::write).Write("x", 1);
    wxFile(root + "/fr/other.mo", wxFile::write).Write("x", 1); // another program's catalog

    const wxArrayString languages = InstalledLanguages(root, "vadrel");
    ASSERT_EQ(languages.size(), 1u);
    // The directory is called "de", but the result is the language's English description, the form
    // in which the setting is kept.
    EXPECT_EQ(languages[0], "German");
    EXPECT_TRUE(InstalledLanguages(root, "nothing").empty());
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

} // namespace
} // namespace vadrel
