/*
 * Checks the binary device record and the configuration state around it. The record tests seal a
 * sample with its checksum, then look at the words, the byte layout and how a change is detected.
 * The state tests start from InitialDeviceConfig, set some fields and flags, and call
 * ChooseDefaultParameters, which resets some fields outright and keeps others as long as the
 * settings can show them.
 */
#include "params/DeviceParameters.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vadrel {
namespace {

DeviceParameters Sample() {
    DeviceParameters p{};
    // Gives each word a value of its own (1000003, 2000006 and so on), so that swapped or shifted
    // words cannot go unnoticed.
    for (int i = 0; i < kParameterFields; ++i)
        ParameterWord(p, i) = (i + 1) * 1000003;
    p.Brightness = -50;
    p.FileSplitMinMax = 0x00010030;
    return p;
}

// The checksum of zeros is zero, so a blank record passes. Being intact therefore does not mean
// that a record was ever filled in.
TEST(ParameterRecord, ZeroRecordIsIntact) {
    uint8_t bytes[kParameterBytes] = {};
    EXPECT_TRUE(ParameterBytesIntact(bytes));
    DeviceParameters p{};
    EXPECT_TRUE(ParametersIntact(p));
}

TEST(ParameterRecord, SealedRecordIsIntactAndAnySingleChangeBreaksIt) {
    DeviceParameters p = Sample();
    SealParameters(p);
    ASSERT_TRUE(ParametersIntact(p));
    for (int word = 0; word < kParameterWords; ++word) {
        // Starts from the sealed record on each pass, so exactly one bit of one word is wrong. The
        // loop runs to kParameterWords, not to the kParameterFields that Sample() fills. Both the
        // struct check and the byte check must notice the change.
        DeviceParameters changed = p;
        ParameterWord(changed, word) ^= 0x100;
        EXPECT_FALSE(ParametersIntact(changed)) << "word " << word;
        uint8_t bytes[kParameterBytes];
        ParametersToBytes(changed, bytes);
        EXPECT_FALSE(ParameterBytesIntact(bytes)) << "word " << word;
    }
}

// The offsets are fixed by the record's layout: Brightness is word 14, so it starts at 14 * 4 =
// 56, and -50 is 0xFFFFFFCE with its low byte first. FileSplitMinMax, word 4, is stored as 30 00
// 01 00.
TEST(ParameterRecord, BytesAreLittleEndianAtTheirOffsets) {
    DeviceParameters p = Sample();
    SealParameters(p);
    uint8_t bytes[kParameterBytes];
    ParametersToBytes(p, bytes);
    // Brightness at offset 56, -50 as a two's-complement 32-bit word.
    EXPECT_EQ(bytes[56], 0xCE);
    EXPECT_EQ(bytes[57], 0xFF);
    EXPECT_EQ(bytes[59], 0xFF);
    // FileSplitMinMax at offset 16.
    EXPECT_EQ(bytes[16], 0x30);
    EXPECT_EQ(bytes[18], 0x01);
    EXPECT_TRUE(ParameterBytesIntact(bytes));

    DeviceParameters back{};
    ParametersFromBytes(bytes, back);
    // Compares the whole struct, checksum included, so the way to bytes and back must lose
    // nothing.
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
    EXPECT_EQ(back.Brightness, -50);
}

TEST(DeviceConfigState, InitialState) {
    DeviceConfig c;
    // Fills the struct with a pattern first, so that a field the function forgets to set does not
    // pass by happening to be zero.
    std::memset(&c, 0x5A, sizeof c);
    InitialDeviceConfig(c);
    EXPECT_EQ(c.DeviceName[0], '\0');
    EXPECT_EQ(c.parameters.Destmemory, -1);
    EXPECT_EQ(c.parameters.OneLedMode, -1);
    EXPECT_EQ(c.parameters.FileSplitTime, 3);
    EXPECT_EQ(c.parameters.ImageSize, 2);
    EXPECT_EQ(c.parameters.JpegQuality, 80);
    EXPECT_EQ(c.parameters.Saturation, 128);
    EXPECT_EQ(c.parameters.Contrast, 128);
    EXPECT_EQ(c.parameters.Hue, 0);
    EXPECT_EQ(c.ParametersValid, 0);
    EXPECT_EQ(c.ParametersChanged, 0);
    EXPECT_EQ(c.DeviceNameValid, 0);
}

TEST(DeviceConfigState, DefaultsKeepAReadNameAndTheOverlayFields) {
    DeviceConfig c;
    InitialDeviceConfig(c);
    SetDeviceName(c, "Bench camera");
    // Marks the name as read from the device; this is what makes the defaults keep it.
    c.DeviceNameValid = 1;
    c.parameters.DateTimeColor = 0xEB8080;
    c.parameters.FileSplitMinMax = 0x00010030;
    c.parameters.Brightness = 40;
    ChooseDefaultParameters(c);
    EXPECT_STREQ(c.DeviceName, "Bench camera");
    EXPECT_EQ(c.DeviceNameChanged, 0);
    EXPECT_EQ(c.parameters.DateTimeColor, 0xEB8080);
    EXPECT_EQ(c.parameters.FileSplitMinMax, 0x00010030);
    // Brightness goes from 40 back to 0 although 40 was set just before, unlike the colour and the
    // split range, which are kept.
    EXPECT_EQ(c.parameters.Brightness, 0);
    EXPECT_EQ(c.parameters.Destmemory, 1);
    EXPECT_EQ(c.parameters.ImageSize, 1);
    EXPECT_EQ(c.parameters.FrameRate, 2);
    EXPECT_EQ(c.parameters.LedLowMem, 3);
    EXPECT_EQ(c.ParametersValid, 1);
    EXPECT_EQ(c.ParametersChanged, 1);
}

TEST(DeviceConfigState, DefaultsWithoutANameProposeOneButNeverMarkItForProgramming) {
    DeviceConfig c;
    InitialDeviceConfig(c);
    ChooseDefaultParameters(c);
    EXPECT_STREQ(c.DeviceName, "Vadrel");
    // Only a name the user types is written to the device.
    EXPECT_EQ(c.DeviceNameChanged, 0);
}

// Several values sit on the edge of what is accepted, such as positions 0 and 1000 and format 11,
// so a limit that is one too tight fails here.
TEST(DeviceConfigState, DefaultsKeepKeptFieldsTheSettingsCanShow) {
    DeviceConfig c;
    InitialDeviceConfig(c);
    DeviceParameters& p = c.parameters;
    p.FileSplitMinMax = 0x00020020; // 2 to 32 holds the default 3
    p.AutoSetTime = 1;
    p.DateTimeOverlay = 1;
    p.DateTimeFormat = 11;
    p.DateTimeColor = 0x123456;
    p.DateTimeHorizontalPosition = 0;
    p.DateTimeVerticalPosition = 1000;
    const DeviceParameters before = p;
    ChooseDefaultParameters(c);
    EXPECT_EQ(p.FileSplitMinMax, before.FileSplitMinMax);
    EXPECT_EQ(p.AutoSetTime, 1);
    EXPECT_EQ(p.DateTimeOverlay, 1);
    EXPECT_EQ(p.DateTimeFormat, 11);
    EXPECT_EQ(p.DateTimeColor, 0x123456);
    EXPECT_EQ(p.DateTimeHorizontalPosition, 0);
    EXPECT_EQ(p.DateTimeVerticalPosition, 1000);
}

// Many of the kept values lie one step outside a limit: 0x0001003D has a maximum of 61, 0xFFFF0030
// a minimum of -1, and the colour needs a 25th bit. Each must give way to its default.
TEST(DeviceConfigState, DefaultsReplaceKeptFieldsTheSettingsCannotShow) {
    struct Case {
        const char* what;
        // A pointer to the member lets one loop set and check a different field for each case.
        int32_t DeviceParameters::*field;
        int32_t kept;
        int32_t chosen;
    };
    const Case cases[] = {
        {"never read split range", &DeviceParameters::FileSplitMinMax, 0, 0x00010030},
        {"range without 3", &DeviceParameters::FileSplitMinMax, 0x00040030, 0x00010030},
        {"range ending below 3", &DeviceParameters::FileSplitMinMax, 0x00000002, 0x00010030},
        {"range beyond 60", &DeviceParameters::FileSplitMinMax, 0x0001003D, 0x00010030},
        {"negative minimum", &DeviceParameters::FileSplitMinMax, static_cast<int32_t>(0xFFFF0030),
         0x00010030},
        {"set time flag", &DeviceParameters::AutoSetTime, 7, 0},
        {"overlay flag", &DeviceParameters::DateTimeOverlay, -1, 0},
        {"format", &DeviceParameters::DateTimeFormat, 12, 0},
        {"colour", &DeviceParameters::DateTimeColor, 0x01000000, 0x00EB8080},
        {"horizontal position", &DeviceParameters::DateTimeHorizontalPosition, 1001, 50},
        {"vertical position", &DeviceParameters::DateTimeVerticalPosition, -1, 900},
    };
    for (const Case& k : cases) {
        DeviceConfig c;
        InitialDeviceConfig(c);
        // Puts a usable range in place first, so that in the other cases just the field under test
        // is out of bounds. The range cases overwrite it on the next line.
        c.parameters.FileSplitMinMax = 0x00010030;
        c.parameters.*k.field = k.kept;
        ChooseDefaultParameters(c);
        EXPECT_EQ(c.parameters.*k.field, k.chosen) << k.what;
        // The default split time must stay 3, which lies inside the replacement range of 1 to 48.
        EXPECT_EQ(c.parameters.FileSplitTime, 3) << k.what;
    }
}

TEST(DeviceConfigState, NamesAreCutTo63Bytes) {
    DeviceConfig c;
    InitialDeviceConfig(c);
    const std::string longName(100, 'x');
    SetDeviceName(c, longName.c_str());
    // strlen finds 63 because a terminator follows the last byte kept of the 100.
    EXPECT_EQ(std::strlen(c.DeviceName), 63u);
}

} // namespace
} // namespace vadrel
