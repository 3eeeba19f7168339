// vadrel-cli against the simulated device: every command's main path, its
// failures in words, and the exit statuses a script relies on.
#include "cli/Cli.h"
#include "device/DeviceInterface.h"
#include "session/DeviceSession.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vadrel {
namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result Cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunCli(args, out, err);
    return {status, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CliSim : public ::testing::Test {
protected:
    // Each command loads and unloads the library; holding it loaded keeps the
    // simulated device (its memory, flash and name) from one command to the
    // next, as a real device keeps them.
    void SetUp() override {
        world.Describe("[device]\nname = Vadrel\n");
        library = dlopen("libftd2xx.so", RTLD_NOW);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }
    SimWorld world;
    void* library = nullptr;
};

TEST_F(CliSim, DevicesListsEveryDevice) {
    world.Describe("[device]\nname = Left\n[device]\nname = Right\n");
    const Result r = Cli({"devices"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_EQ(r.out, "Left \nRight \n");
}

TEST_F(CliSim, NoDeviceIsSaidInWords) {
    world.Describe("[sim]\n");
    const Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliNoDevice);
    EXPECT_NE(r.err.find("no device found"), std::string::npos);
    const Result named = [&] {
        world.Describe("[device]\nname = Vadrel\n");
        return Cli({"-d", "Elsewhere", "list"});
    }();
    EXPECT_EQ(named.status, kCliNoDevice);
    EXPECT_NE(named.err.find("no device named \"Elsewhere\""), std::string::npos);
}

TEST_F(CliSim, ListGivesNameSizeAndRecordingTime) {
    const Result r = Cli({"list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "0001_20060921_140509.jpg");
    EXPECT_NE(lines[0].find("\t2006-09-21 14:05:09"), std::string::npos);
}

TEST_F(CliSim, DownloadFetchesEverythingThenSkipFetchesNothing) {
    const std::string dir = world.Folder("out");
    Result r = Cli({"--quiet", "download", "-o", dir});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 4u);
    const std::string picture = dir + "/0001_20060921_140509.jpg";
    EXPECT_EQ(ReadFile(picture), ReadFile(std::string(VADREL_SIM_DIR) + "/demo/pic1.jpg"));
    std::tm t{};
    t.tm_year = 106;
    t.tm_mon = 8;
    t.tm_mday = 21;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ(wxFileName(picture).GetModificationTime().GetTicks(), std::mktime(&t));

    std::ofstream(picture, std::ios::binary) << "kept";
    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "skip"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(picture), "kept");

    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "never", "0001_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_NE(r.err.find("exists, not overwritten"), std::string::npos);
    EXPECT_EQ(ReadFile(picture), "kept");

    // "ask" without a terminal takes the safe answer.
    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "ask", "0001_20060921_140509.jpg"});
    EXPECT_EQ(ReadFile(picture), "kept");

    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "always", "0001_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_NE(ReadFile(picture), "kept");
}

TEST_F(CliSim, DownloadFailuresAreSaid) {
    const std::string dir = world.Folder("out");
    Result r = Cli({"download", "-o", dir, "0099_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("no file named 0099_20060921_140509.jpg"), std::string::npos);
    r = Cli({"download", "-o", dir + "/missing"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos);
    r = Cli({"download", "--overwrite", "sometimes"});
    EXPECT_EQ(r.status, kCliUsage);
}

TEST_F(CliSim, ConfigurationRoundTrip) {
    const std::string file = world.Directory() + "/device.cfg";
    Result r = Cli({"config", "set", "JpegQuality=55", "Brightness=-20"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    r = Cli({"config", "save", file});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("JpegQuality=55\r\n"), std::string::npos);
    EXPECT_NE(text.find("Brightness=-20\r\n"), std::string::npos);

    ASSERT_EQ(Cli({"config", "set", "JpegQuality=10"}).status, kCliOk);
    ASSERT_EQ(Cli({"config", "load", file}).status, kCliOk);
    r = Cli({"config", "show"});
    EXPECT_NE(r.out.find("JpegQuality=55\n"), std::string::npos);
    EXPECT_EQ(Lines(r.out).size(), 23u);

    ASSERT_EQ(Cli({"config", "save", world.Directory() + "/raw.bin"}).status, kCliOk);
    EXPECT_EQ(ReadFile(world.Directory() + "/raw.bin").size(), 96u);
}

TEST_F(CliSim, ConfigurationErrors) {
    const std::string partial = world.Directory() + "/partial.cfg";
    std::ofstream(partial) << "JpegQuality=20\n";
    Result r = Cli({"config", "load", partial});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("not every key"), std::string::npos);
    EXPECT_EQ(Cli({"config", "load", world.Directory() + "/none.cfg"}).status, kCliFailed);
    EXPECT_EQ(Cli({"config", "set", "Nonsense=1"}).status, kCliUsage);
    EXPECT_EQ(Cli({"config", "save", "/nonexistent-dir/x.cfg"}).status, kCliFailed);
    r = Cli({"config", "show"});
    EXPECT_EQ(r.out.find("JpegQuality=20\n"), std::string::npos);
}

TEST_F(CliSim, InfoShowsMemoryFirmwareNameAndRecord) {
    world.Describe("[device]\nname = Vadrel\ndsp_version = 1.2.3.4\n");
    const Result r = Cli({"info"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_NE(r.out.find("memory=Build in memory\n"), std::string::npos);
    EXPECT_NE(r.out.find("size=67108864\n"), std::string::npos);
    EXPECT_NE(r.out.find("firmware=1.2.3.4\n"), std::string::npos);
    EXPECT_NE(r.out.find("name=Vadrel\n"), std::string::npos);
    EXPECT_NE(r.out.find("DateTimeVerticalPosition="), std::string::npos);
}

TEST_F(CliSim, RecordEraseAndClock) {
    ASSERT_EQ(Cli({"record", "picture"}).status, kCliOk);
    EXPECT_EQ(Lines(Cli({"list"}).out).size(), 5u);
    // Without a terminal the erase question is answered no.
    Result r = Cli({"erase"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Lines(Cli({"list"}).out).size(), 5u);
    ASSERT_EQ(Cli({"erase", "--yes"}).status, kCliOk);
    EXPECT_EQ(Cli({"list"}).out, "");
    EXPECT_EQ(Cli({"set-time"}).status, kCliOk);
    r = Cli({"delete", "x.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("use \"erase\""), std::string::npos);
}

TEST_F(CliSim, RecordingThatNeverReachedTheDeviceFailsInWords) {
    // The ready line is low when the release would send the action.
    world.Describe("[device]\nname = Vadrel\nfault_ready_low_deselected = 1\n");
    Result r = Cli({"record", "start-video"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("did not start recording: it was not ready"), std::string::npos) << r.err;
    r = Cli({"record", "picture"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Lines(Cli({"list"}).out).size(), 4u) << "nothing was recorded";
}

TEST_F(CliSim, ClockThatWasNotSetFailsInWords) {
    world.Describe("[device]\nname = Vadrel\nfault_no_token = KQWT\n");
    const Result r = Cli({"set-time"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("the device clock could not be set"), std::string::npos) << r.err;
}

TEST_F(CliSim, LateAnswerFailsTheRunAndNoDownloadedFileIsWrong) {
    // The answer of the first download chunk arrives after its read gave up.
    world.Describe("[device]\nname = Vadrel\nfault_late_read = 1\nfault_late_read_min = 61440\n");
    const std::string dir = world.Folder("out");
    const Result r = Cli({"--quiet", "download", "-o", dir});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("Download failed for "), std::string::npos) << r.err;
    // The fault hit once: a second run fetches everything, and every file the
    // first run reported is byte for byte the same.
    const std::string clean = world.Folder("clean");
    const Result again = Cli({"--quiet", "download", "-o", clean});
    ASSERT_EQ(again.status, kCliOk) << again.err;
    EXPECT_LT(Lines(r.out).size(), Lines(again.out).size());
    for (const std::string& name : Lines(r.out))
        EXPECT_EQ(ReadFile(dir + "/" + name), ReadFile(clean + "/" + name)) << name;
}

TEST_F(CliSim, ListingWithoutEndMarkFailsInWords) {
    // A small memory keeps the bound (and the real-time wait) short.
    world.Describe("[device]\nname = Vadrel\ndsp_memory_size = 1048576\nfault_list_no_end = 1\n");
    const Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("file list did not end"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliSim, RenameShowsTheNewName) {
    ASSERT_EQ(Cli({"rename", "Bench cam"}).status, kCliOk);
    EXPECT_EQ(Cli({"devices"}).out, "Bench cam \n");
    EXPECT_EQ(Cli({"rename", std::string(64, 'x')}).status, kCliUsage);
}

TEST_F(CliSim, AFailingRenameFails) {
    world.Describe("[device]\nname = Vadrel\nfault_ee_program = yes\n");
    const Result r = Cli({"rename", "Other"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("could not be programmed"), std::string::npos);
}

TEST_F(CliSim, HelpAndUsage) {
    EXPECT_EQ(Cli({"--help"}).status, kCliOk);
    const Result help = Cli({"download", "--help"});
    EXPECT_EQ(help.status, kCliOk);
    EXPECT_NE(help.out.find("--overwrite"), std::string::npos);
    EXPECT_EQ(Cli({}).status, kCliUsage);
    EXPECT_EQ(Cli({"fly"}).status, kCliUsage);
    EXPECT_EQ(Cli({"--version"}).out, std::string("vadrel-cli ") + VADREL_VERSION + "\n");
}

// A card download reports its progress like the built-in memory's.
struct Percents : ProgressSink {
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int percent) override { seen.push_back(percent); }
    void WorkFinished(int) override {}
    std::vector<int> seen;
};

TEST_F(CliSim, CardDownloadsReportProgressAndDelete) {
    const std::string image = world.Directory() + "/card.img";
    const std::string big = world.Directory() + "/BIG.AVI";
    std::ofstream(big, std::ios::binary) << std::string(200000, 'c');
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null && mcopy -i '" +
                           image + "' '" + big + "' ::")
                              .c_str()),
              0);
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    Percents progress;
    DeviceConfig config{};
    InitialDeviceConfig(config);
    {
        DeviceSession session(&progress, nullptr);
        ASSERT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kConnected);
        const std::string dir = world.Folder("out");
        ASSERT_EQ(session.Device()->DownloadFile(dir, "BIG.AVI", 0), 0);
        EXPECT_EQ(progress.seen, (std::vector<int>{30, 61, 92}));
        EXPECT_EQ(ReadFile(dir + "/BIG.AVI"), std::string(200000, 'c'));
        session.Release();
    }
    const Result r = Cli({"delete", "BIG.AVI"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Cli({"list"}).out, "");
    EXPECT_EQ(Cli({"delete", "BIG.AVI"}).status, kCliFailed);
    EXPECT_EQ(std::system(("fsck.fat -n '" + image + "' >/dev/null").c_str()), 0);
}

} // namespace
} // namespace vadrel
