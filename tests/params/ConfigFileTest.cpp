/*
 * Checks the text form of a device record in both directions, its raw form, and the files that
 * hold either. One sample record and its exact text serve as reference: the writing tests compare
 * against the text, and the parsing tests load that text, or an altered copy, and compare fields.
 * Parsing reports through a status code and a bit mask of the keys it saw, bit n standing for key
 * n, so the order of the keys is part of what is tested. Tests that touch the disk run in a fresh
 * scratch folder.
 */
#include "params/ConfigFile.h"

#include <gtest/gtest.h>

#include <wx/file.h>
#include <wx/filename.h>

#include <cstring>
#include <string>
#include <vector>

namespace vadrel {
namespace {

// Nearly every field differs from the zero of an empty record, so a field that was not loaded
// shows up in a comparison. The checksum is an arbitrary nonzero number and not a sealed one,
// which lets a test prove that the text form does not carry it.
DeviceParameters Sample() {
    DeviceParameters p{};
    p.ImageSize = 3;
    p.FrameRate = 5;
    p.Destmemory = 1;
    p.OneLedMode = 0;
    p.AutoStopTime = 30;
    p.FileSplitTime = 17;
    // The high half is the minimum and the low half the maximum: 1 and 0x30 = 48, which bracket
    // the split time of 17 above.
    p.FileSplitMinMax = 0x00010030;
    p.JpegQuality = 90;
    p.LedLowMem = 7 * 1048576;
    p.LowMemUnit = 1;
    p.Brightness = -50;
    p.Saturation = 255;
    p.Contrast = 0;
    p.Hue = -127;
    p.VisibleComponents1 = 0x1FBF;
    p.VisibleComponents2 = 0x7F;
    p.CounterResetMode = 1;
    p.AutoSetTime = 1;
    p.DateTimeOverlay = 1;
    p.DateTimeFormat = 11;
    p.DateTimeColor = 0x00EB8080;
    p.DateTimeHorizontalPosition = 1000;
    p.DateTimeVerticalPosition = -3;
    p.checksum = 0x12345678;
    return p;
}

// The exact text of Sample(), so a change to one needs the same change in the other. Mask values
// are written without leading zeros (0x00EB8080 becomes 0xEB8080), and LedLowMem appears as the
// plain product 7 * 1048576 = 7340032.
const char kSampleText[] = "ImageSize=3\r\n"
                           "FrameRate=5\r\n"
                           "Destmemory=1\r\n"
                           "OneLedMode=0\r\n"
                           "AutoStopTime=30\r\n"
                           "FileSplitTime=17\r\n"
                           "FileSplitMinMax=0x10030\r\n"
                           "JpegQuality=90\r\n"
                           "LedLowMem=7340032\r\n"
                           "LowMemUnit=1\r\n"
                           "Brightness=-50\r\n"
                           "Saturation=255\r\n"
                           "Contrast=0\r\n"
                           "Hue=-127\r\n"
                           "VisibleComponents1=0x1FBF\r\n"
                           "VisibleComponents2=0x7F\r\n"
                           "CounterResetMode=1\r\n"
                           "AutoSetTime=1\r\n"
                           "DateTimeOverlay=1\r\n"
                           "DateTimeFormat=11\r\n"
                           "DateTimeColor=0xEB8080\r\n"
                           "DateTimeHorizontalPosition=1000\r\n"
                           "DateTimeVerticalPosition=-3\r\n";

// Goes through the fields by key index, so the checksum, which has no key, is not compared. The
// key name in the message tells which field differs.
void ExpectSameFields(const DeviceParameters& a, const DeviceParameters& b) {
    for (int i = 0; i < kConfigKeyCount; ++i)
        EXPECT_EQ(ConfigField(a, i), ConfigField(b, i)) << ConfigKey(i);
}

// A scratch folder removed with everything in it at the end of each test.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it picked over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/vadrel-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }
    wxString Path(const char* name) const { return dir + "/" + name; }
    // Reads the bytes as they are on disk, so CR LF pairs stay visible to the comparison.
    std::string ReadAll(const wxString& path) const {
        wxFile f(path);
        std::string bytes(static_cast<size_t>(f.Length()), '\0');
        f.Read(&bytes[0], bytes.size());
        return bytes;
    }
    // Opening with wxFile::write empties an existing file first; the destructor closes it, so the
    // bytes can be read back once this returns.
    void WriteAll(const wxString& path, const std::string& bytes) const {
        wxFile f(path, wxFile::write);
        f.Write(bytes.data(), bytes.size());
    }
    wxString dir;
};

TEST(ConfigText, WritesTheKeysInOrderWithHexForTheFourMasksAndCrLf) {
    EXPECT_EQ(ConfigText(Sample()), wxString(kSampleText));
}

TEST(ConfigText, NegativeAndLargeHexValuesAreWrittenAsThirtyTwoBitWords) {
    DeviceParameters p{};
    // All 32 bits are set in -1, which must come out as eight F digits, without a minus sign.
    p.DateTimeColor = -1;
    p.FileSplitMinMax = static_cast<int32_t>(0xFFFB000F); // minimum -5, maximum 15
    const wxString text = ConfigText(p);
    EXPECT_NE(text.Find("DateTimeColor=0xFFFFFFFF\r\n"), wxNOT_FOUND);
    EXPECT_NE(text.Find("FileSplitMinMax=0xFFFB000F\r\n"), wxNOT_FOUND);
    EXPECT_NE(text.Find("ImageSize=0\r\n"), wxNOT_FOUND);
}

TEST(ConfigText, TextLoadsBackToTheSameFields) {
    DeviceParameters loaded{};
    ASSERT_EQ(ParseConfigText(ConfigText(Sample()), loaded), kConfigOk);
    ExpectSameFields(loaded, Sample());
    EXPECT_EQ(loaded.checksum, 0) << "the checksum is not part of the text form";
}

// The expected value is unsigned, so a negative text is compared as its 32-bit word: -50 stands
// for 0xFFFFFFCE.
struct ValueCase {
    const char* text;
    uint32_t value;
};

// The rules follow C number reading with base 0: 0x means hex, a leading 0 means octal (010 is 8),
// and reading stops at the first character that does not fit. Values too large for 32 bits stay at
// the maximum and do not wrap, so 4294967296 gives 0xFFFFFFFF and not 0.
TEST(ConfigValue, ConvertsWithAutomaticBaseSignAndPartialText) {
    const ValueCase cases[] = {
        {"80", 80},
        {"  80", 80},
        {"\t 7", 7},
        {"+5", 5},
        {"0x1F", 0x1F},
        {"0X1f", 0x1F},
        {"0xEB8080", 0xEB8080},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"010", 8},
        {"09", 0}, // octal stops at the 9
        {"0", 0},
        {"0x", 0}, // no hex digit: the 0 alone
        {"-50", static_cast<uint32_t>(-50)},
        {"-1", 0xFFFFFFFFu},
        {"-0x10", static_cast<uint32_t>(-16)},
        {"12abc", 12}, // incomplete conversion is not rejected
        {"abc", 0},
        {"", 0},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},
        {"99999999999999999999999999", 0xFFFFFFFFu},
        {"0x123456789", 0xFFFFFFFFu},
        {" 5 6", 5},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(ParseConfigValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConfigParse, AcceptsOtherOrderSpacesAndExtraLines) {
    // Reverse order, blanks around "=", comments and empty lines, LF endings.
    wxArrayString lines = ConfigLines(Sample());
    wxString text = "# written by hand\n\n";
    // The index is unsigned, so it is tested before it is lowered; a condition such as i >= 0
    // would hold forever.
    for (size_t i = lines.size(); i-- > 0;) {
        wxString line = lines[i];
        line.Replace("=", "  =  ");
        text << line << "\n";
    }
    text << "unrelated=42\n";
    DeviceParameters loaded{};
    uint32_t seen = 0;
    ASSERT_EQ(ParseConfigText(text, loaded, &seen), kConfigOk);
    // With 23 keys the mask is 0x7FFFFF. Equality also shows that the unrelated line sets no extra
    // bit.
    EXPECT_EQ(seen, (1u << kConfigKeyCount) - 1);
    ExpectSameFields(loaded, Sample());
}

TEST(ConfigParse, ValuesOfTheTypicalLines) {
    wxString text = kSampleText;
    text.Replace("Brightness=-50", "Brightness=-50");
    text.Replace("JpegQuality=90", "JpegQuality=010");
    text.Replace("DateTimeColor=0xEB8080", "DateTimeColor=0xeb8080");
    // Blanks on both sides of a hex number: the leading one is skipped and the trailing one ends
    // the number, giving 16.
    text.Replace("Hue=-127", "Hue= 0x10 ");
    DeviceParameters loaded{};
    ASSERT_EQ(ParseConfigText(text, loaded), kConfigOk);
    EXPECT_EQ(loaded.Brightness, -50);
    EXPECT_EQ(loaded.JpegQuality, 8);
    EXPECT_EQ(loaded.DateTimeColor, 0x00EB8080);
    EXPECT_EQ(loaded.Hue, 16);
}

TEST(ConfigParse, FirstKeyInKeyOrderTakesTheLineAndLaterLinesOverwrite) {
    wxString text = kSampleText;
    // "ImageSize" comes before "Hue" in key order, so this line sets ImageSize.
    text << "Hue.ImageSize=2\r\n";
    // A repeated key overwrites the earlier value.
    text << "Contrast=77\r\n";
    DeviceParameters loaded{};
    ASSERT_EQ(ParseConfigText(text, loaded), kConfigOk);
    // The sample has ImageSize 3 and Contrast 0, so 2 and 77 can only come from the appended
    // lines.
    EXPECT_EQ(loaded.ImageSize, 2);
    EXPECT_EQ(loaded.Hue, -127);
    EXPECT_EQ(loaded.Contrast, 77);
}

TEST(ConfigParse, AMissingKeyIsRefusedAndLeavesTheRecordAlone) {
    for (int missing = 0; missing < kConfigKeyCount; ++missing) {
        wxArrayString lines = ConfigLines(Sample());
        // Relies on ConfigLines giving one line per key in key order, so that removing line n
        // removes key n.
        lines.RemoveAt(static_cast<size_t>(missing));
        DeviceParameters out{};
        // A marker unlike the sample's 90. Together with ImageSize staying 0 instead of 3, it
        // shows that no field reaches the caller's record when a key is missing.
        out.JpegQuality = 55;
        uint32_t seen = 0;
        EXPECT_EQ(ParseConfigLines(lines, out, &seen), kConfigMissingKey) << ConfigKey(missing);
        // The mask is filled in on failure too, so a caller can name the missing key. Without key
        // 13, for example, it is 0x7FDFFF.
        EXPECT_EQ(seen, ((1u << kConfigKeyCount) - 1) & ~(1u << missing)) << ConfigKey(missing);
        EXPECT_EQ(out.JpegQuality, 55);
        EXPECT_EQ(out.ImageSize, 0);
    }
}

TEST_F(TempDir, SavedTextFileLoadsBackAndUsesDosLineEnds) {
    const wxString path = Path("device.cfg");
    ASSERT_EQ(SaveConfigText(path, Sample()), kConfigOk);
    EXPECT_EQ(ReadAll(path), std::string(kSampleText));
    DeviceParameters loaded{};
    ASSERT_EQ(LoadConfigText(path, loaded), kConfigOk);
    ExpectSameFields(loaded, Sample());
}

TEST_F(TempDir, SavingReplacesAnExistingFileWhole) {
    const wxString path = Path("device.cfg");
    // Longer than the new text, so any bytes left over from the old file would show at the end.
    WriteAll(path, std::string(4096, 'x'));
    ASSERT_EQ(SaveConfigText(path, Sample()), kConfigOk);
    EXPECT_EQ(ReadAll(path), std::string(kSampleText));
}

TEST_F(TempDir, RawFileIsTheStoredRecordAsGiven) {
    const wxString path = Path("device.bin");
    DeviceParameters p = Sample();
    SealParameters(p);
    p.Hue = 3; // deliberately not resealed: the record is written as handed over
    ASSERT_EQ(SaveConfigRaw(path, p), kConfigOk);
    uint8_t expected[kParameterBytes];
    ParametersToBytes(p, expected);
    const std::string bytes = ReadAll(path);
    // An ASSERT, because memcmp below reads kParameterBytes bytes and the string must hold that
    // many.
    ASSERT_EQ(bytes.size(), kParameterBytes);
    EXPECT_EQ(std::memcmp(bytes.data(), expected, kParameterBytes), 0);
}

TEST_F(TempDir, FilesThatCannotBeWrittenOrReadAreReported) {
    // The parent folder does not exist, and saving is expected to report that instead of creating
    // it.
    const wxString noDir = Path("missing/device.cfg");
    EXPECT_EQ(SaveConfigText(noDir, Sample()), kConfigCannotOpen);
    EXPECT_EQ(SaveConfigRaw(noDir, Sample()), kConfigCannotOpen);
    DeviceParameters out{};
    EXPECT_EQ(LoadConfigText(noDir, out), kConfigCannotOpen);
    EXPECT_EQ(LoadConfigText(dir, out), kConfigCannotOpen) << "a folder is not a file";
}

TEST_F(TempDir, LoadingAFileWithoutHueIsRefused) {
    const wxString path = Path("nohue.cfg");
    std::string text = kSampleText;
    // Removes the line together with its CR LF, so no empty line is left behind.
    text.erase(text.find("Hue=-127\r\n"), std::strlen("Hue=-127\r\n"));
    WriteAll(path, text);
    DeviceParameters out{};
    uint32_t seen = 0;
    EXPECT_EQ(LoadConfigText(path, out, &seen), kConfigMissingKey);
    // Bit 13 belongs to Hue, counting from ImageSize as 0; the next check ties the number to the
    // name, so a reordering of the keys is noticed here.
    EXPECT_EQ(seen & (1u << 13), 0u);
    EXPECT_EQ(ConfigKey(13), std::string("Hue"));
}

} // namespace
} // namespace vadrel
