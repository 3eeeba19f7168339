// Other adapters of the chip family on the bus: a dual-channel chip with the
// chip maker's default identity and strings (a JTAG probe, a serial board)
// beside the recorder or alone. Through either library it is not listed and
// never opened, claimed or written; the recorder is used as if it were
// alone. Both stand-ins are on the loader path, `--usb` picks one; the
// simulator's trace names every call that reaches a chip.
#include "cli/Cli.h"
#include "link/SpiLink.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vadrel {
namespace {

using Result = CliResult;
using test::ReadFile;

// Listed first, so that a listing rule that takes any chip would take it.
constexpr const char* kForeign = "[device]\nkind = foreign\nname = \"Dual RS232-HS\"\n"
                                 "serial = FT4KX9Q2\n";

class ForeignChip : public ::testing::Test {
protected:
    void TearDown() override { LinkSetProvider(LinkProvider::kAuto); }

    // A world of `devices` traced into a file of its own for `usb`.
    std::string Describe(const std::string& usb, const std::string& devices) {
        const std::string run = world.Folder(usb);
        world.Describe("[sim]\ntrace = " + run + "/trace\n" + devices);
        return run;
    }

    // The trace lines that name the foreign chip (dev0): an open, a claim,
    // a write, a read, a control request or a reset of it.
    static std::string Touches(const std::string& trace) {
        std::istringstream lines(trace);
        std::string touched;
        for (std::string line; std::getline(lines, line);)
            if (line.find("dev0") != std::string::npos)
                touched += line + "\n";
        return touched;
    }

    SimWorld world;
};

TEST_F(ForeignChip, BesideTheRecorderItIsNeitherListedNorTouched) {
    for (const char* usb : {"d2xx", "libftdi"}) {
        const std::string run =
            Describe(usb, std::string(kForeign) + "[device]\nname = Vadrel\n" +
                              "serial = VA000007\nnor_file = " + world.Directory() + "/" + usb +
                              "-flash.bin\n");
        const Result devices = Cli({"--usb", usb, "devices"});
        EXPECT_EQ(devices.status, kCliOk) << usb << ": " << devices.err;
        EXPECT_EQ(devices.out, "Vadrel \n") << usb;
        for (const char* command : {"info", "list"}) {
            const Result r = Cli({"--usb", usb, "--quiet", command});
            EXPECT_EQ(r.status, kCliOk) << usb << " " << command << ": " << r.err;
        }
        const Result download =
            Cli({"--usb", usb, "--quiet", "download", "-o", world.Folder(std::string(usb) + "-out"),
                 "--overwrite", "always"});
        EXPECT_EQ(download.status, kCliOk) << usb << ": " << download.err;
        const std::string trace = ReadFile(run + "/trace");
        ASSERT_NE(trace.find("dev1"), std::string::npos) << usb << ": the recorder was used";
        EXPECT_EQ(Touches(trace), "") << usb << ": the foreign chip was reached";
    }
}

TEST_F(ForeignChip, AloneItIsNoDeviceAndStaysUntouched) {
    for (const char* usb : {"d2xx", "libftdi"}) {
        const std::string run = Describe(usb, kForeign);
        const Result devices = Cli({"--usb", usb, "devices"});
        EXPECT_EQ(devices.out, "") << usb;
        const Result info = Cli({"--usb", usb, "info"});
        EXPECT_EQ(info.status, kCliNoDevice) << usb << ": " << info.out << info.err;
        // Named, it is still no device of ours.
        const Result named = Cli({"--usb", usb, "-d", "Dual RS232-HS ", "info"});
        EXPECT_EQ(named.status, kCliNoDevice) << usb << ": " << named.err;
        EXPECT_EQ(Touches(ReadFile(run + "/trace")), "") << usb;
    }
}

// An unprogrammed recorder shows the chip maker's identity too: it is left
// alone like any other adapter until the user sets it up.
TEST_F(ForeignChip, TheFactoryIdentityIsLeftAloneWhateverTheStrings) {
    for (const char* usb : {"d2xx", "libftdi"}) {
        const std::string run = Describe(usb, "[device]\nname = Vadrel\nproduct_id = 0x6010\n");
        EXPECT_EQ(Cli({"--usb", usb, "devices"}).out, "") << usb;
        EXPECT_EQ(Cli({"--usb", usb, "list"}).status, kCliNoDevice) << usb;
        EXPECT_EQ(Touches(ReadFile(run + "/trace")), "") << usb;
    }
}

// A recorder whose strings this user may not read (no udev rule) is listed
// by its identity under a name that says what to do, and opening it says
// why it fails.
TEST_F(ForeignChip, ARecorderWithoutAccessIsListedAsSuch) {
    for (const char* usb : {"d2xx", "libftdi"}) {
        Describe(usb, "[device]\nname = Vadrel\nfault_usb_access = 1\n");
        const Result devices = Cli({"--usb", usb, "devices"});
        EXPECT_EQ(devices.out, "Recorder (no access: install the udev rule)\n") << usb;
        const Result list = Cli({"--usb", usb, "list"});
        EXPECT_EQ(list.status, kCliFailed) << usb;
        EXPECT_NE(list.err.find("no permission for the USB device: install the package's udev "
                                "rule"),
                  std::string::npos)
            << usb << ": " << list.err;
    }
}

// A D2XX release without the device-information list cannot tell chips
// apart: the description rule lists both, neither as a recorder, so nothing
// is used unless the user names it.
TEST_F(ForeignChip, WithoutIdentitiesTheDescriptionRuleListsButNeverChooses) {
    Describe("noinfo", std::string(kForeign) + "[device]\nname = Vadrel\n");
    // The full library (held loaded while the other one is, so that the
    // loader keeps the two apart) tells them apart by the device descriptor.
    SpiLink full;
    ASSERT_EQ(LinkLoadFrom(full, kD2xxLibraryName), kLinkOk);
    const std::vector<LinkDevice> known = LinkListDevices(full);
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].name, "Vadrel ");
    EXPECT_EQ(known[0].index, 2);
    EXPECT_TRUE(known[0].recorder);

    SpiLink old;
    ASSERT_EQ(LinkLoadFrom(old, (std::string(VADREL_SIM_DIR) + "/noinfo/libftd2xx.so").c_str()),
              kLinkOk);
    const std::vector<LinkDevice> devices = LinkListDevices(old);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Dual RS232-HS ");
    EXPECT_EQ(devices[1].name, "Vadrel ");
    for (const LinkDevice& d : devices)
        EXPECT_FALSE(d.recorder) << d.name;
    LinkUnload(old);
    LinkUnload(full);
}

} // namespace
} // namespace vadrel
