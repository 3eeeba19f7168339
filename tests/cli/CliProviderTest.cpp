// The two USB library providers side by side: both stand-ins are on the
// loader path, `--usb` picks one. The same commands must put the same MPSSE
// bytes on channel A's wire (the simulator's wire file), and the libftdi1
// provider's own rules (EEPROM, version, choice) hold.
#include "cli/Cli.h"
#include "support/CliRun.h"
#include "link/Ftdi1Provider.h"
#include "link/SpiLink.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>

namespace vadrel {
namespace {

using Result = CliResult;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;  // in one piece: a card image is tens of MiB
    bytes << in.rdbuf();
    return bytes.str();
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

class Providers : public ::testing::Test {
protected:
    void TearDown() override { LinkSetProvider(LinkProvider::kAuto); }

    // Runs `commands` through the provider `usb` against a fresh copy of the
    // world `base` (card image and flash file copied per run): the bytes
    // channel A's wire carried.
    std::string Wire(const std::string& usb, const std::string& device,
                     const std::vector<std::vector<std::string>>& commands) {
        const std::string run = world.Folder(usb);
        std::string description = "[sim]\nwire = " + run + "/wire\n[device]\nname = Vadrel\nnor_file = " + run +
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

    void ExpectSameWire(const std::string& device, const std::vector<std::vector<std::string>>& commands) {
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
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + card + "' 20480 >/dev/null && mcopy -i '" + card + "' '" + source +
                    "' ::PIC00001.JPG"),
              0);
    const std::string out = world.Folder("out");
    ExpectSameWire("", {{"list"}, {"download", "-o", out, "--overwrite", "always", "PIC00001.JPG"}});
}

TEST_F(Providers, AFlashWritePutsTheSameBytesOnTheWire) {
    ExpectSameWire("", {{"config", "set", "JpegQuality=55"}, {"config", "show"}});
}

TEST_F(Providers, InfoSaysWhichLibraryAndVersion) {
    world.Describe("[sim]\nlibrary_version = 3.02.04\nftdi1_version = 1.5.0\n[device]\nname = Vadrel\n");
    const Result d2xx = Cli({"--usb", "d2xx", "info"});
    EXPECT_NE(d2xx.out.find("usb=D2XX 3.02.04\n"), std::string::npos) << d2xx.out << d2xx.err;
    const Result libftdi = Cli({"--usb", "libftdi", "info"});
    EXPECT_NE(libftdi.out.find("usb=libftdi1 1.5\n"), std::string::npos) << libftdi.out << libftdi.err;
    // Both present: automatic choice takes the D2XX library.
    const Result automatic = Cli({"--usb", "auto", "info"});
    EXPECT_NE(automatic.out.find("usb=D2XX "), std::string::npos) << automatic.out;
    const Result wrong = Cli({"--usb", "serial", "info"});
    EXPECT_EQ(wrong.status, kCliUsage);
    EXPECT_NE(wrong.err.find("unknown USB library serial"), std::string::npos) << wrong.err;
}

TEST_F(Providers, AnOldLibftdi1IsRefused) {
    world.Describe("[sim]\nftdi1_version = 0.20.0\n[device]\nname = Vadrel\n");
    const Result r = Cli({"--usb", "libftdi", "devices"});
    EXPECT_EQ(r.status, kCliNoDevice);
    EXPECT_NE(r.err.find("could be loaded"), std::string::npos) << r.err;
}

// Programming the name through libftdi1 writes the product string alone: a
// rebuilt image that changes any other byte is refused and the EEPROM stays
// as it was; a good one changes the name and nothing else the chip shows.
TEST_F(Providers, RenamingThroughLibftdi1ChangesOnlyTheProductString) {
    // Held loaded, the simulated chip keeps its EEPROM from one command to
    // the next, as a real one does.
    void* held = dlopen(kFtdi1LibraryName, RTLD_NOW);
    ASSERT_NE(held, nullptr);
    world.Describe("[device]\nname = Vadrel\nserial = VA000042\nfault_ftdi1_build = 1\n");
    Result r = Cli({"--usb", "libftdi", "rename", "Other"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("could not be programmed"), std::string::npos) << r.err;
    EXPECT_EQ(Cli({"--usb", "libftdi", "devices"}).out, "Vadrel \n");

    world.Describe("[device]\nname = Vadrel\nserial = VA000042\n");
    r = Cli({"--usb", "libftdi", "rename", "Bench cam"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Cli({"--usb", "libftdi", "devices"}).out, "Bench cam \n");
    // The D2XX view of the same chip (another process would see the same
    // EEPROM): serial number and manufacturer unchanged.
    SpiLink link;
    ASSERT_EQ(LinkLoadFtdi1From(link, kFtdi1LibraryName), kLinkOk);
    char serial[kLinkDescriptionBufferSize];
    ASSERT_EQ(LinkGetSerial(link, 0, serial), kLinkOk);
    EXPECT_STREQ(serial, "VA000042A");
    LinkUnload(link);
    dlclose(held);
}

// The comparison rule itself, on images laid out as the chip holds them:
// string pointers at 0x0E..0x13, descriptors in the string area, checksum in
// the last word.
TEST(Ftdi1Image, OnlyStringPointersStringsAndChecksumMayChange) {
    std::vector<uint8_t> before(256, 0);
    before[2] = 0x03;
    before[3] = 0x04;
    before[0x0E] = 0x50, before[0x0F] = 4;  // manufacturer "A"
    before[0x10] = 0x54, before[0x11] = 6;  // product "BC"
    before[0x12] = 0x5A, before[0x13] = 4;  // serial "D"
    const uint8_t strings[] = {4, 3, 'A', 0, 6, 3, 'B', 0, 'C', 0, 4, 3, 'D', 0};
    std::copy(std::begin(strings), std::end(strings), before.begin() + 0x50);
    before[0x80] = 0x11;  // a byte beyond the strings (user area)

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
        {"vendor id", 0x02, 0x99, false},
        {"user area", 0x80, 0x22, false},
        {"settings byte", 0x09, 0x40, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> after = before;
        after[c.at] = c.value;
        EXPECT_EQ(Ftdi1ImageOnlyStringsDiffer(before, after), c.allowed) << c.what;
    }
    EXPECT_FALSE(Ftdi1ImageOnlyStringsDiffer(before, std::vector<uint8_t>(128, 0))) << "a shorter image";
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
    after[0x1A] = 'Z';   // the product string
    after[0x7E] = 0x99;  // the checksum
    EXPECT_TRUE(Ftdi1ImageOnlyStringsDiffer(before, after));
    after[0x40] = 0x01;  // beyond the strings
    EXPECT_FALSE(Ftdi1ImageOnlyStringsDiffer(before, after));
}

} // namespace
} // namespace vadrel
