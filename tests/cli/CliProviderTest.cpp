// The two USB library providers side by side: both stand-ins are on the
// loader path, `--usb` picks one. The same commands must put the same MPSSE
// bytes on channel A's wire (the simulator's wire file), and the libftdi1
// provider's own rules (EEPROM, version, choice) hold.
#include "cli/Cli.h"
#include "link/Ftdi1Provider.h"
#include "link/SpiLink.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>

namespace vadrel {
namespace {

using Result = CliResult;

using test::ReadFile;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

class Providers : public ::testing::Test {
protected:
    void TearDown() override { LinkSetProvider(LinkProvider::kAuto); }

    // Runs `commands` through the provider `usb` against a fresh copy of the
    // world `base` (card image and flash file copied per run): the bytes
    // channel A's wire carried.
    std::string Wire(const std::string& usb, const std::string& device,
                     const std::vector<std::vector<std::string>>& commands) {
        const std::string run = world.Folder(usb);
        std::string description = "[sim]\nwire = " + run +
                                  "/wire\n[device]\nname = Vadrel\nnor_file = " + run +
                                  "/flash.bin\n" + device;
        if (!card.empty()) {
            EXPECT_EQ(Shell("cp '" + card + "' '" + run + "/card.img'"), 0);
            description += "destmemory = 0\ncard_image = " + run + "/card.img\n";
        }
        world.Describe(description);
        for (std::vector<std::string> args : commands) {
            args.insert(args.begin(), {"--usb", usb, "--quiet"});
            const Result r = Cli(args);
            EXPECT_EQ(r.status, kCliOk) << usb << " " << args[3] << ": " << r.err;
        }
        return ReadFile(run + "/wire");
    }

    void ExpectSameWire(const std::string& device,
                        const std::vector<std::vector<std::string>>& commands) {
        const std::string d2xx = Wire("d2xx", device, commands);
        const std::string libftdi = Wire("libftdi", device, commands);
        ASSERT_GT(d2xx.size(), 0u);
        EXPECT_EQ(d2xx.size(), libftdi.size());
        EXPECT_TRUE(d2xx == libftdi) << "the wire bytes differ between the providers";
    }

    SimWorld world;
    std::string card;
};

TEST_F(Providers, ConnectListingAndDownloadPutTheSameBytesOnTheWire) {
    const std::string out = world.Folder("out");
    ExpectSameWire("", {{"list"}, {"download", "-o", out, "--overwrite", "always"}});
}

TEST_F(Providers, ACardReadPutsTheSameBytesOnTheWire) {
    card = world.Directory() + "/card.img";
    const std::string source = world.Directory() + "/pic.jpg";
    std::ofstream(source, std::ios::binary) << std::string(70000, 'c');
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + card + "' 20480 >/dev/null && mcopy -i '" + card +
                    "' '" + source + "' ::PIC00001.JPG"),
              0);
    const std::string out = world.Folder("out");
    ExpectSameWire("",
                   {{"list"}, {"download", "-o", out, "--overwrite", "always", "PIC00001.JPG"}});
}

TEST_F(Providers, AFlashWritePutsTheSameBytesOnTheWire) {
    ExpectSameWire("", {{"config", "set", "JpegQuality=55"}, {"config", "show"}});
}

TEST_F(Providers, InfoSaysWhichLibraryAndVersion) {
    world.Describe("[sim]\nlibrary_version = 3.02.04\n[device]\nname = Vadrel\n");
    const Result d2xx = Cli({"--usb", "d2xx", "info"});
    EXPECT_NE(d2xx.out.find("usb=D2XX 3.02.04\n"), std::string::npos) << d2xx.out << d2xx.err;
    const Result libftdi = Cli({"--usb", "libftdi", "info"});
    EXPECT_NE(libftdi.out.find("usb=libftdi1 1.5\n"), std::string::npos)
        << libftdi.out << libftdi.err;
    // Both present: automatic choice takes the D2XX library.
    const Result automatic = Cli({"--usb", "auto", "info"});
    EXPECT_NE(automatic.out.find("usb=D2XX "), std::string::npos) << automatic.out;
    const Result wrong = Cli({"--usb", "serial", "info"});
    EXPECT_EQ(wrong.status, kCliUsage);
    EXPECT_NE(wrong.err.find("unknown USB library serial"), std::string::npos) << wrong.err;
}

// Releases before 1.5 lack the flushes the provider uses (their older calls
// flush the other buffer than their names say); the installed one is 1.5.
TEST(Ftdi1Version, ReleasesBefore1_5AreRefused) {
    EXPECT_FALSE(LinkVersionAccepted(0x010400, kFtdi1MinVersion));
    EXPECT_FALSE(LinkVersionAccepted(0x000014, kFtdi1MinVersion));
    EXPECT_TRUE(LinkVersionAccepted(0x010500, kFtdi1MinVersion));
    EXPECT_TRUE(LinkVersionAccepted(0x010601, kFtdi1MinVersion));
}

// Programming the name through libftdi1 writes the product string alone: a
// rebuilt image that changes any other byte is refused and the EEPROM stays
// as it was; a good one changes the name and nothing else the chip shows,
// and the chip re-enumerates so that the new name is listed at once.
TEST_F(Providers, RenamingThroughLibftdi1ChangesOnlyTheProductString) {
    // Held loaded, the simulated chip keeps its EEPROM from one command to
    // the next, as a real one does.
    void* held = dlopen("libusb-1.0.so.0", RTLD_NOW);
    ASSERT_NE(held, nullptr);
    // A byte libftdi1's rebuild of the image does not keep.
    world.Describe("[device]\nname = Vadrel\nserial = VA000042\nfault_eeprom_foreign = 1\n");
    Result r = Cli({"--usb", "libftdi", "rename", "Other"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("could not be programmed"), std::string::npos) << r.err;
    EXPECT_EQ(Cli({"--usb", "libftdi", "devices"}).out, "Vadrel \n");

    world.Describe("[device]\nname = Vadrel\nserial = VA000042\n");
    r = Cli({"--usb", "libftdi", "rename", "Bench cam"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Cli({"--usb", "libftdi", "devices"}).out, "Bench cam \n");
    // Longer than libftdi1's own image builder allows (45 characters of
    // strings on this chip): laid out in the image as read, up to what the
    // 93C56 holds before its checksum (34 characters beside "Telvor" and
    // "VA000042"); one more is refused and changes nothing.
    const std::string longest(34, 'L');
    r = Cli({"--usb", "libftdi", "rename", longest});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Cli({"--usb", "libftdi", "devices"}).out, longest + " \n");
    r = Cli({"--usb", "libftdi", "rename", std::string(35, 'M')});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Cli({"--usb", "libftdi", "devices"}).out, longest + " \n");
    r = Cli({"--usb", "libftdi", "rename", "Bench cam"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    // The D2XX view of the same chip (another process would see the same
    // EEPROM): serial number and manufacturer unchanged.
    SpiLink link;
    ASSERT_EQ(LinkLoadFtdi1From(link, kFtdi1LibraryName), kLinkOk);
    char serial[kLinkDescriptionBufferSize];
    ASSERT_EQ(LinkGetChannelText(link, 0, LinkChannelText::kSerial, serial), kLinkOk);
    EXPECT_STREQ(serial, "VA000042A");
    LinkUnload(link);
    dlclose(held);
}

// libftdi1 sets the chip's latency timer to a value of its own while it
// writes the EEPROM; the open link gets its own back (a slow timer would
// cost every idle look at the chip that long).
TEST_F(Providers, TheLatencyTimerIsRestoredAfterAnEepromWrite) {
    const std::string trace = world.Directory() + "/latency-trace.txt";
    world.Describe("[sim]\ntrace = " + trace + "\n[device]\nname = Vadrel\n");
    LinkSetProvider(LinkProvider::kLibftdi);
    SpiLink link;
    ASSERT_EQ(LinkLoad(link), kLinkOk);
    ASSERT_EQ(LinkOpen(link, "Vadrel A"), kLinkOk);
    ASSERT_EQ(LinkInitMpsse(link), kLinkOk);
    ASSERT_EQ(LinkWriteName(link, "Other"), kLinkOk);
    std::vector<std::string> latencies;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);)
        if (line.find("latency timer") != std::string::npos)
            latencies.push_back(line);
    ASSERT_GE(latencies.size(), 3u) << "set when prepared, by libftdi1's write, and back";
    EXPECT_NE(latencies[latencies.size() - 2].find("119 ms"), std::string::npos)
        << latencies[latencies.size() - 2];
    EXPECT_NE(latencies.back().find("latency timer 2 ms"), std::string::npos) << latencies.back();
    char name[kLinkDescriptionBufferSize];
    EXPECT_EQ(LinkReadName(link, name, sizeof name - 1), kLinkOk) << "the link still answers";
    EXPECT_STREQ(name, "Other");
    LinkUnload(link);
}

// A channel another program holds: the user learns why, in words, and the
// failed attempt leaves nothing open (the next one succeeds once the other
// program lets go).
TEST_F(Providers, AChannelInUseIsReportedAndNothingStaysOpen) {
    world.Describe("[device]\nname = Vadrel\n");
    for (const char* usb : {"d2xx", "libftdi"}) {
        LinkProvider provider = LinkProvider::kAuto;
        ASSERT_TRUE(LinkParseProvider(usb, provider));
        LinkSetProvider(provider);
        SpiLink other;
        ASSERT_EQ(LinkLoad(other), kLinkOk) << usb;
        ASSERT_EQ(LinkOpen(other, "Vadrel A"), kLinkOk) << usb;
        const Result r = Cli({"--usb", usb, "list"});
        EXPECT_EQ(r.status, kCliFailed) << usb;
        EXPECT_NE(
            r.err.find(
                "could not open the device \"Vadrel \": the device is in use by another program"),
            std::string::npos)
            << usb << ": " << r.err;
        LinkUnload(other);
        const Result again = Cli({"--usb", usb, "list"});
        EXPECT_EQ(again.status, kCliOk) << usb << ": " << again.err;
    }
}

// A USB device this user may not open (no udev rule): said so, through
// libftdi1, which reports every failure of libusb's open alike.
TEST_F(Providers, NoPermissionForTheUsbDeviceIsReported) {
    world.Describe("[device]\nname = Vadrel\nfault_usb_access = 1\n");
    const Result r = Cli({"--usb", "libftdi", "list"});
    EXPECT_NE(r.status, kCliOk);
    EXPECT_NE(r.err.find("no permission for the USB device: install the package's udev rule"),
              std::string::npos)
        << r.err;
}

// The comparison rule itself, on images laid out as the chip holds them:
// string pointers at 0x0E..0x13, descriptors in the string area, checksum in
// the last word.
TEST(Ftdi1Image, OnlyStringPointersStringsAndChecksumMayChange) {
    std::vector<uint8_t> before(256, 0);
    before[2] = 0x03;
    before[3] = 0x04;
    before[0x0E] = 0x50, before[0x0F] = 4; // manufacturer "A"
    before[0x10] = 0x54, before[0x11] = 6; // product "BC"
    before[0x12] = 0x5A, before[0x13] = 4; // serial "D"
    const uint8_t strings[] = {4, 3, 'A', 0, 6, 3, 'B', 0, 'C', 0, 4, 3, 'D', 0, 2, 3};
    std::copy(std::begin(strings), std::end(strings), before.begin() + 0x50);
    before[0x80] = 0x11; // a byte beyond the strings (user area)

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        bool allowed;
    };
    const Case cases[] = {
        {"product pointer length", 0x11, 8, true},
        {"a product character", 0x56, 'X', true},
        {"checksum", 0xFE, 0x12, true},
        {"the empty descriptor closing the strings", 0x5F, 0x00, true},
        {"the byte after that descriptor", 0x60, 0x02, false},
        {"vendor id", 0x02, 0x99, false},
        {"user area", 0x80, 0x22, false},
        {"settings byte", 0x09, 0x40, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> after = before;
        after[c.at] = c.value;
        EXPECT_EQ(Ftdi1ImageOnlyStringsDiffer(before, after), c.allowed) << c.what;
    }
    EXPECT_FALSE(Ftdi1ImageOnlyStringsDiffer(before, std::vector<uint8_t>(128, 0)))
        << "a shorter image";
}

// A 128-byte part: the upper half of the image is empty and the string
// pointers carry the part's 0x80 flag; the checksum is the word at 0x7E.
TEST(Ftdi1Image, ASmallPartIsComparedWithinItsOwnSize) {
    std::vector<uint8_t> before(256, 0);
    before[0x0E] = 0x80 | 0x14, before[0x0F] = 4;
    before[0x10] = 0x80 | 0x18, before[0x11] = 4;
    before[0x12] = 0x80 | 0x1C, before[0x13] = 4;
    const uint8_t strings[] = {4, 3, 'A', 0, 4, 3, 'B', 0, 4, 3, 'D', 0};
    std::copy(std::begin(strings), std::end(strings), before.begin() + 0x14);
    before[0x7E] = 0x34, before[0x7F] = 0x12;
    std::vector<uint8_t> after = before;
    after[0x1A] = 'Z';  // the product string
    after[0x7E] = 0x99; // the checksum
    EXPECT_TRUE(Ftdi1ImageOnlyStringsDiffer(before, after));
    after[0x40] = 0x01; // beyond the strings
    EXPECT_FALSE(Ftdi1ImageOnlyStringsDiffer(before, after));
}

} // namespace
} // namespace vadrel
