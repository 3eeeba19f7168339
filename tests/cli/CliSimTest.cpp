// vadrel-cli against the simulated device: every command's main path, its
// failures in words, and the exit statuses a script relies on.
#include "cli/Cli.h"
#include "device/DeviceInterface.h"
#include "session/DeviceSession.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/FileSizeLimit.h"
#include "support/FsckRule.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vadrel {
namespace {

using Result = CliResult;

// Matches case and all. An empty part is found in any text, which the card overwrite table relies
// on: its "always" row has no message to look for.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Returns the raw wait status of system(), not the exit code. Comparing it with 0 is enough for
// success; a caller that wants the code has to shift it, as Entries does. Paths are put between
// single quotes by the callers, so a path holding a single quote would break the command.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// Entries of a folder, hidden ones included.
int Entries(const std::string& dir) {
    // The count travels as the exit status: one entry gives exit 1, wait status 256, and 256 >> 8
    // = 1. An exit status has eight bits, so 256 entries would read as 0. A folder that does not
    // exist also counts as 0, since wc then sees no lines.
    return Shell("exit $(ls -A '" + dir + "' | wc -l)") >> 8;
}

// Splits at line feeds. The line feed at the end adds no empty line, so "a\nb\n" gives two lines
// and empty text gives none; a carriage return stays part of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

using test::ReadFile;

// Runs a shell command; its standard output, and its exit status in *status.
std::string RunShell(const std::string& command, int* status) {
    std::string output;
    // When popen fails, *status is left as it was. The callers start it at -1 so that this cannot
    // pass for an exit status of 0.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char chunk[4096];
    size_t n = 0;
    // Reads by byte count, not by line, so NUL bytes and a missing last line feed come through
    // unchanged. This matters where a file's content is compared with the output.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    // pclose waits for the shell to end and yields its wait status, from which the exit code is
    // taken.
    const int rc = pclose(pipe);
    *status = WEXITSTATUS(rc);
    return output;
}

using test::FsckProblems;

// Shared ground of the tests: a described world with one device and a handle of its own on the
// device library. What a command changes is therefore still there for the next one, and a test can
// set, restart and read back.
class CliSim : public ::testing::Test {
protected:
    // Each command loads and unloads the library; holding it loaded keeps the
    // simulated device (its memory, flash and name) from one command to the
    // next, as a real device keeps them.
    void SetUp() override {
        // A test that needs other devices calls Describe again. That replaces the whole
        // description, so a test repeats the name line when it still wants this device.
        world.Describe("[device]\nname = Vadrel\n");
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // the handle for null.
        ASSERT_NE(library, nullptr);
    }
    // Runs before the members are destroyed, so the library is let go while the world it was
    // described by still exists.
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }
    SimWorld world;
    void* library = nullptr;
};

// The listed name ends in a blank when the device has no serial. The blank belongs to the name, as
// the tests that open "Cam " and "Vadrel " show.
TEST_F(CliSim, DevicesListsEveryDevice) {
    world.Describe("[device]\nname = Left\n[device]\nname = Right\n");
    const Result r = Cli({"devices"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_EQ(r.out, "Left \nRight \n");
}

TEST_F(CliSim, DevicesOfTheSameNameAreListedWithTheirSerialAndOpenedByIt) {
    const std::string one = world.Folder("one");
    const std::string two = world.Folder("two");
    // The two folders differ in file count and in sizes, so a listing tells which device was
    // opened: one file of 1000 bytes, or two of 2000 and 3000.
    std::ofstream(one + "/0001_20061102_091500.jpg", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(two + "/0001_20061102_091500.jpg", std::ios::binary) << std::string(2000, 'b');
    std::ofstream(two + "/0002_20061102_091501.jpg", std::ios::binary) << std::string(3000, 'c');
    world.Describe("[device]\nname = Cam\nserial = VA000001\ndsp_files = " + one +
                   "\n[device]\nname = Cam\nserial = VA000002\ndsp_files = " + two + "\n");
    EXPECT_EQ(Cli({"devices"}).out, "Cam (VA000001)\nCam (VA000002)\n");
    // The option takes the text just as the devices command printed it, serial in brackets
    // included.
    Result r = Cli({"-d", "Cam (VA000002)", "list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    // The tabs on both sides make the whole size column match, not digits inside a longer number.
    EXPECT_TRUE(Contains(r.out, "\t3000\t")) << r.out;
    // The bare name picks the first of its devices.
    r = Cli({"-d", "Cam ", "list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_TRUE(Contains(r.out, "\t1000\t")) << r.out;
}

TEST_F(CliSim, NoDeviceIsSaidInWords) {
    // A description with no device section gives a world with no devices at all, not one with a
    // nameless device.
    world.Describe("[sim]\n");
    const Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliNoDevice);
    EXPECT_NE(r.err.find("no device found"), std::string::npos);
    // The lambda changes the world and then runs the command, so the result can still be const.
    // Here a device is present but has another name: the status is the same as with no device, and
    // the words tell the two apart.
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
    // Four is the number of files the default simulated device holds; later tests count from it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "0001_20060921_140509.jpg");
    // The columns are parted by tabs. The time agrees with the digits in the name: 20060921_140509
    // is shown as 2006-09-21 14:05:09.
    EXPECT_NE(lines[0].find("\t2006-09-21 14:05:09"), std::string::npos);
}

TEST_F(CliSim, DownloadFetchesEverythingThenSkipFetchesNothing) {
    const std::string dir = world.Folder("out");
    Result r = Cli({"--quiet", "download", "-o", dir});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 4u);
    const std::string picture = dir + "/0001_20060921_140509.jpg";
    EXPECT_EQ(ReadFile(picture), ReadFile(std::string(VADREL_SIM_DIR) + "/demo/pic1.jpg"));
    // The file's modification time must be the recording time. tm counts years from 1900 and
    // months from 0, so 106 and 8 mean September 2006. With tm_isdst at -1, mktime works out
    // daylight saving itself, and the check holds in any time zone.
    std::tm t{};
    t.tm_year = 106;
    t.tm_mon = 8;
    t.tm_mday = 21;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ(wxFileName(picture).GetModificationTime().GetTicks(), std::mktime(&t));

    // Different content under the same name makes any later overwriting visible.
    std::ofstream(picture, std::ios::binary) << "kept";
    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "skip"});
    EXPECT_EQ(r.status, kCliOk);
    // Standard output names fetched files, so a run that skips them all prints nothing there and
    // still succeeds.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(picture), "kept");

    // Unlike the run before, this one names the file on the command line. Being told never to
    // overwrite is a choice, so the status stays good although nothing was fetched.
    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "never", "0001_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_NE(r.err.find("exists, not overwritten"), std::string::npos);
    EXPECT_EQ(ReadFile(picture), "kept");

    // "ask" without a terminal takes the safe answer; the file was refused,
    // not kept on purpose, so the run failed.
    r = Cli({"--quiet", "download", "-o", dir, "--overwrite", "ask", "0001_20060921_140509.jpg"});
    EXPECT_EQ(ReadFile(picture), "kept");
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.out, "");

    r = Cli(
        {"--quiet", "download", "-o", dir, "--overwrite", "always", "0001_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliOk);
    EXPECT_NE(ReadFile(picture), "kept");
}

// Separates two kinds of failure: a file or folder that is not there fails the run, while an
// option value that does not exist is a usage error.
TEST_F(CliSim, DownloadFailuresAreSaid) {
    const std::string dir = world.Folder("out");
    Result r = Cli({"download", "-o", dir, "0099_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("no file named 0099_20060921_140509.jpg"), std::string::npos);
    // The target folder is not created by the command; it has to exist beforehand.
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
    // The saved text ends its lines with carriage return and line feed, whereas config show prints
    // a line feed alone.
    EXPECT_NE(text.find("JpegQuality=55\r\n"), std::string::npos);
    EXPECT_NE(text.find("Brightness=-20\r\n"), std::string::npos);

    // A different value is stored between saving and loading. Without it, finding 55 afterwards
    // would not prove that the load wrote anything.
    ASSERT_EQ(Cli({"config", "set", "JpegQuality=10"}).status, kCliOk);
    ASSERT_EQ(Cli({"config", "load", file}).status, kCliOk);
    r = Cli({"config", "show"});
    EXPECT_NE(r.out.find("JpegQuality=55\n"), std::string::npos);
    EXPECT_EQ(Lines(r.out).size(), 23u);

    // The same command with a .bin name writes the record as 96 raw bytes instead of text lines.
    ASSERT_EQ(Cli({"config", "save", world.Directory() + "/raw.bin"}).status, kCliOk);
    EXPECT_EQ(ReadFile(world.Directory() + "/raw.bin").size(), 96u);
}

TEST_F(CliSim, ConfigurationErrors) {
    const std::string partial = world.Directory() + "/partial.cfg";
    // One key out of the 23 is not enough: a load replaces the whole record, so a file with gaps
    // is refused rather than merged.
    std::ofstream(partial) << "JpegQuality=20\n";
    Result r = Cli({"config", "load", partial});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_NE(r.err.find("not every key"), std::string::npos);
    EXPECT_EQ(Cli({"config", "load", world.Directory() + "/none.cfg"}).status, kCliFailed);
    // An unknown key given on the command line counts as wrong usage, while trouble with a file
    // counts as a failed run.
    EXPECT_EQ(Cli({"config", "set", "Nonsense=1"}).status, kCliUsage);
    EXPECT_EQ(Cli({"config", "save", "/nonexistent-dir/x.cfg"}).status, kCliFailed);
    r = Cli({"config", "show"});
    // The refused partial file left no trace: its one value was not written to the device.
    EXPECT_EQ(r.out.find("JpegQuality=20\n"), std::string::npos);
}

TEST_F(CliSim, InfoShowsMemoryFirmwareNameAndRecord) {
    world.Describe("[device]\nname = Vadrel\ndsp_version = 1.2.3.4\n");
    const Result r = Cli({"info"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_NE(r.out.find("memory=Build in memory\n"), std::string::npos);
    // 67108864 bytes is 64 * 1024 * 1024, that is 64 MiB.
    EXPECT_NE(r.out.find("size=67108864\n"), std::string::npos);
    EXPECT_NE(r.out.find("firmware=1.2.3.4\n"), std::string::npos);
    EXPECT_NE(r.out.find("name=Vadrel\n"), std::string::npos);
    EXPECT_NE(r.out.find("DateTimeVerticalPosition="), std::string::npos);
}

TEST_F(CliSim, RecordEraseAndClock) {
    ASSERT_EQ(Cli({"record", "picture"}).status, kCliOk);
    // The four files at the start plus the picture just recorded. The count holds across commands
    // because the fixture keeps the library loaded.
    EXPECT_EQ(Lines(Cli({"list"}).out).size(), 5u);
    // Without a terminal the erase question is answered no.
    Result r = Cli({"erase"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(Lines(Cli({"list"}).out).size(), 5u);
    ASSERT_EQ(Cli({"erase", "--yes"}).status, kCliOk);
    EXPECT_EQ(Cli({"list"}).out, "");
    EXPECT_EQ(Cli({"set-time"}).status, kCliOk);
    // Single files cannot be deleted from the built-in memory. The answer points to the command
    // that can clear it, whatever name was given.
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
    // The four files the device started with are still the whole list, so the error was not
    // printed after a recording that worked after all.
    EXPECT_EQ(Lines(Cli({"list"}).out).size(), 4u) << "nothing was recorded";
}

TEST_F(CliSim, ClockThatWasNotSetFailsInWords) {
    // The same command succeeds on a device without the fault in RecordEraseAndClock; here a clock
    // left unset must not end with a good status.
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
    // A folder of its own keeps the second run clear of files left by the first, which would bring
    // the overwrite rules into play.
    const Result again = Cli({"--quiet", "download", "-o", clean});
    ASSERT_EQ(again.status, kCliOk) << again.err;
    // The count must be strictly smaller: at least one file is missing from the first run's
    // output, the one whose answer came late.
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
    // A listing that fails part way prints none of the names it had already gathered.
    EXPECT_EQ(r.out, "");
}

TEST_F(CliSim, RenameShowsTheNewName) {
    ASSERT_EQ(Cli({"rename", "Bench cam"}).status, kCliOk);
    // The name is read back through another command, so the test covers what was stored and not
    // just what rename was told.
    EXPECT_EQ(Cli({"devices"}).out, "Bench cam \n");
    // 64 characters are already too many, and the name is turned down as a usage error rather than
    // shortened.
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
    // No command at all and an unknown command both end with the usage status; asking for help is
    // a success.
    EXPECT_EQ(Cli({}).status, kCliUsage);
    EXPECT_EQ(Cli({"fly"}).status, kCliUsage);
    EXPECT_EQ(Cli({"--version"}).out, std::string("vadrel-cli ") + VADREL_VERSION + "\n");
}

// A card download reports its progress like the built-in memory's.
struct Percents : ProgressSink {
    void WorkFile(const wxString&) override {}
    // Keeps the values in the order they came, so the test can compare the whole sequence,
    // including that nothing follows the last one.
    void DownloadProgress(int percent) override { seen.push_back(percent); }
    void WorkFinished(int) override {}
    std::vector<int> seen;
};

// Progress is checked on a DeviceSession directly, since a sink can be handed to it; deletion then
// goes through the command. Both work on the same card image.
TEST_F(CliSim, CardDownloadsReportProgressAndDelete) {
    const std::string image = world.Directory() + "/card.img";
    const std::string big = world.Directory() + "/BIG.AVI";
    std::ofstream(big, std::ios::binary) << std::string(200000, 'c');
    // 20480 blocks of 1024 bytes make a 20 MiB image. The && lets the copy run only on a formatted
    // card, and one result covers both tools.
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null && mcopy -i '" +
                           image + "' '" + big + "' ::")
                              .c_str()),
              0);
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    Percents progress;
    DeviceConfig config{};
    InitialDeviceConfig(config);
    {
        // The inner block ends the session before the next command opens the same device. The sink
        // is declared outside it because the session holds a pointer to it.
        DeviceSession session(&progress, nullptr);
        ASSERT_EQ(session.Connect("Vadrel ", config), ConnectOutcome::kConnected);
        const std::string dir = world.Folder("out");
        ASSERT_EQ(session.Device()->DownloadFile(dir, "BIG.AVI", 0), 0);
        // The values fit steps of 61440 bytes out of 200000: 61440, 122880 and 184320 bytes are
        // 30.7, 61.4 and 92.2 percent, cut to whole numbers. The last 15680 bytes bring no report
        // of their own, so 100 does not appear.
        EXPECT_EQ(progress.seen, (std::vector<int>{30, 61, 92}));
        EXPECT_EQ(ReadFile(dir + "/BIG.AVI"), std::string(200000, 'c'));
        session.Release();
    }
    const Result r = Cli({"delete", "BIG.AVI"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Cli({"list"}).out, "");
    // The file is gone by now, so a second delete must fail and name it instead of passing as
    // already done.
    const Result again = Cli({"delete", "BIG.AVI"});
    EXPECT_EQ(again.status, kCliFailed);
    EXPECT_NE(again.err.find("BIG.AVI failed: there is no such file on the card"),
              std::string::npos)
        << again.err;
    // With -n fsck.fat only looks and changes nothing; status 0 means that the deletion left a
    // file system without errors.
    EXPECT_EQ(std::system(("fsck.fat -n '" + image + "' >/dev/null").c_str()), 0);
}

// A card holding `files`, for a device that records onto it.
std::string CardWith(SimWorld& world,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    // The name is fixed, so a test can build one card this way. The path is returned for tests
    // that go on to alter the image.
    const std::string image = world.Directory() + "/card.img";
    const std::string sources = world.Folder("card-sources");
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a string.
    EXPECT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    for (const auto& f : files) {
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // disk before mcopy reads it.
        std::ofstream(sources + "/" + f.first, std::ios::binary) << f.second;
        EXPECT_EQ(Shell("mcopy -i '" + image + "' '" + sources + "/" + f.first + "' ::"), 0);
    }
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    return image;
}

TEST_F(CliSim, TheOverwriteModeDecidesForTheCard) {
    CardWith(world, {{"PHOTO.JPG", std::string(70000, 'p')}});
    const std::string dir = world.Folder("out");
    const std::string local = dir + "/PHOTO.JPG";
    // One row for each mode: the expected status, whether the local file gives way to the card's,
    // and a piece of the message on standard error.
    const struct {
        const char* mode;
        int status;
        bool replaced;
        const char* said;
    } cases[] = {
        {"always", kCliOk, true, ""},
        {"never", kCliOk, false, "PHOTO.JPG: exists, not overwritten"},
        {"skip", kCliOk, false, "PHOTO.JPG: exists, skipped"},
        // Nobody to ask: refused, and the run says so in its status.
        {"ask", kCliFailed, false, "PHOTO.JPG: exists; not overwritten"},
    };
    for (const auto& c : cases) {
        // Puts the local file back in every round, so the result of one mode does not carry over
        // into the next.
        std::ofstream(local, std::ios::binary) << "mine";
        const Result r = Cli({"--quiet", "download", "-o", dir, "--overwrite", c.mode});
        EXPECT_EQ(r.status, c.status) << c.mode << r.err;
        EXPECT_EQ(ReadFile(local), c.replaced ? std::string(70000, 'p') : "mine") << c.mode;
        // Only a fetched file is reported as fetched.
        EXPECT_EQ(r.out, c.replaced ? "PHOTO.JPG\n" : "") << c.mode;
        EXPECT_TRUE(Contains(r.err, c.said)) << c.mode << ": " << r.err;
        // One entry, the file itself: neither a refused nor a finished download leaves a temporary
        // file behind.
        EXPECT_EQ(Entries(dir), 1) << c.mode;
    }
}

TEST_F(CliSim, AClipThatCannotBeRepairedIsKeptButTheRunFails) {
    const std::string files = world.Folder("dsp");
    const std::string clip = "0003_20060921_140511.avi";
    // 5000 equal bytes are no AVI file, so the repair after the download has nothing to work with.
    // The picture beside it shows that the run goes on with the other files.
    std::ofstream(files + "/" + clip, std::ios::binary) << std::string(5000, 'v');
    std::ofstream(files + "/0004_20060921_140512.jpg", std::ios::binary) << "jpeg";
    world.Describe("[device]\nname = Vadrel\ndsp_files = " + files + "\n");
    const std::string dir = world.Folder("out");
    const Result r = Cli({"--quiet", "download", "-o", dir});
    EXPECT_EQ(r.status, kCliFailed);
    // The clip is missing from the list of fetched files although it is on the disk, because it
    // did not come through complete.
    EXPECT_EQ(r.out, "0004_20060921_140512.jpg\n");
    EXPECT_TRUE(Contains(r.err, clip + ": Invalid file.: Unable to repair file.")) << r.err;
    EXPECT_TRUE(Contains(r.err, clip + ": kept as it came from the device, not repaired")) << r.err;
    // The unrepaired clip keeps every byte the device sent, so the recording is not lost with the
    // failed repair.
    EXPECT_EQ(ReadFile(dir + "/" + clip), std::string(5000, 'v'));
}

TEST_F(CliSim, AFailedLocalWriteIsOneLineWithItsReason) {
    const std::string files = world.Folder("dsp");
    std::ofstream(files + "/0001_20060921_140509.jpg", std::ios::binary)
        << std::string(300000, 'j');
    world.Describe("[device]\nname = Vadrel\ndsp_files = " + files + "\n");
    const std::string dir = world.Folder("out");
    Result r{};
    {
        // The limit of 100000 bytes stops the 300000 byte file part way. The inner block lifts it
        // again before the results are checked, which is why r is declared outside.
        FileSizeLimit limit(100000);
        r = Cli({"--quiet", "download", "-o", dir});
    }
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err; // the file's line and the summary
    EXPECT_EQ(lines[0], "0001_20060921_140509.jpg: Download failed for file: "
                        "0001_20060921_140509.jpg (the file is too large for this disk)");
    // The part that did fit under the limit was removed again.
    EXPECT_EQ(Entries(dir), 0);
}

TEST_F(CliSim, ACardNameThatIsNotALocalNameIsRefusedWithoutAnAssertion) {
    // A long name with a slash in it, patched into the directory entry: no
    // tool writes such a name, a damaged or hostile card can hold one.
    const std::string image = CardWith(world, {{"good.jpg", "good"}, {"pXc_name.jpg", "bad"}});
    std::string bytes = ReadFile(image);
    // Long names are stored with two bytes a character. The length is given because the text holds
    // NUL bytes and would otherwise end after the "p".
    const std::string wide("p\0X\0c\0", 6); // the name's first characters, UTF-16
    const size_t at = bytes.find(wide);
    ASSERT_NE(at, std::string::npos);
    // Byte 0 is "p", byte 1 its zero half and byte 2 the "X", so the name now reads p/c_name.jpg.
    // The checksum in a long name entry covers the short name, so it still fits after the change.
    bytes[at + 2] = '/';
    std::ofstream(image, std::ios::binary) << bytes;
    const std::string dir = world.Folder("out");
    const Result r = Cli({"--quiet", "download", "-o", dir});
    // The missing first letter lets the search find the word written with a capital or a small
    // "a".
    EXPECT_FALSE(Contains(r.err, "ssert")) << r.err;
    EXPECT_EQ(ReadFile(dir + "/good.jpg"), "good");
    EXPECT_EQ(Entries(dir), 1) << "nothing else was written, inside or beside the folder";
    EXPECT_EQ(Entries(world.Directory() + "/out"), 1);
    // The refused file makes the run fail when it was offered at all.
    if (Contains(Cli({"list"}).out, "p/c_name.jpg")) {
        // The test leaves open whether the listing offers such a name. If it does, the refusal has
        // to show in the status; if not, the run had nothing to refuse.
        EXPECT_EQ(r.status, kCliFailed);
    }
    // Asked for by name, the file must fail either way, whether it is refused or not found.
    const Result named = Cli({"--quiet", "download", "-o", dir, "p/c_name.jpg"});
    EXPECT_EQ(named.status, kCliFailed);
    EXPECT_FALSE(Contains(named.err, "ssert")) << named.err;
    EXPECT_EQ(Entries(dir), 1);
}

TEST_F(CliSim, ConfigurationCommandsNeedOnlyTheFlash) {
    // A device whose record points at a card it does not have.
    Result r = Cli({"config", "set", "Destmemory=0"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "no memory card answered")) << r.err;
    r = Cli({"config", "show"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_TRUE(Contains(r.out, "Destmemory=0\n"));
    const std::string file = world.Directory() + "/back.cfg";
    ASSERT_EQ(Cli({"config", "save", file}).status, kCliOk);
    ASSERT_EQ(Cli({"config", "set", "Destmemory=1"}).status, kCliOk);
    EXPECT_EQ(Cli({"list"}).status, kCliOk);
}

TEST_F(CliSim, ConfigLoadRepairsAnInvalidRecord) {
    const std::string file = world.Directory() + "/good.cfg";
    // Saved while the record is still good, since afterwards the parameters can no longer be read
    // from the device.
    ASSERT_EQ(Cli({"config", "save", file}).status, kCliOk);
    world.Describe("[device]\nname = Vadrel\nfault_record = invalid\n");
    Result r = Cli({"list"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "invalid")) << r.err;
    r = Cli({"config", "show"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "the parameters on the device are invalid")) << r.err;
    r = Cli({"config", "load", file});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    // The load made the record valid again: the command that failed above now works.
    EXPECT_EQ(Cli({"list"}).status, kCliOk);
}

TEST_F(CliSim, ARecordThatCannotBeReadIsNotCalledInvalid) {
    // This flash type has no configuration sector: nothing can be read.
    world.Describe("[device]\nname = Vadrel\nnor_type = 1\n");
    // Both commands must tell a record that could not be read from one that was read and found
    // bad, since loading a file helps only with the second.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"config", "show"}}) {
        const Result r = Cli(command);
        EXPECT_EQ(r.status, kCliFailed);
        EXPECT_TRUE(Contains(r.err, "could not read the parameters")) << r.err;
        EXPECT_FALSE(Contains(r.err, "invalid")) << r.err;
    }
}

TEST_F(CliSim, ConfigurationValuesMustBeNumbers) {
    const std::string good = world.Directory() + "/good.cfg";
    // A file saved by the program is the pattern for the bad ones, so the value changed below is
    // the one thing wrong in them.
    ASSERT_EQ(Cli({"config", "save", good}).status, kCliOk);
    const std::string text = ReadFile(good);
    // value is what goes into the file, shown is what the message must print. They differ only for
    // the NUL, which is written out as a backslash and a zero.
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
        {"abc", "abc"},
        {"8x", "8x"},
        {"", ""},
        {"0x", "0x"},
        {"99999999999", "99999999999"},
        {std::string("8\0 5", 4), "8\\0 5"}, // an embedded NUL, shown as \0
    };
    for (const auto& c : cases) {
        std::string bad = text;
        // 14 is the length of "JpegQuality=80", so just that text is exchanged and the line end
        // stays. For the second row the line becomes JpegQuality=8x.
        bad.replace(bad.find("JpegQuality=80"), 14, "JpegQuality=" + c.value);
        const std::string file = world.Directory() + "/bad.cfg";
        std::ofstream(file, std::ios::binary) << bad;
        const Result r = Cli({"config", "load", file});
        EXPECT_EQ(r.status, kCliFailed) << c.shown;
        EXPECT_TRUE(
            Contains(r.err, "Line 8: the value of JpegQuality is not a number: JpegQuality=" +
                                std::string(c.shown)))
            << r.err;
        EXPECT_TRUE(Contains(Cli({"config", "show"}).out, "JpegQuality=80\n")) << "nothing written";
    }
    // The same mistake on the command line is a usage error, while in a loaded file it fails the
    // run. The stored value stays as it was in both cases.
    Result r = Cli({"config", "set", "ImageSize=abc"});
    EXPECT_EQ(r.status, kCliUsage);
    EXPECT_TRUE(Contains(r.err, "the value of ImageSize is not a number: ImageSize=abc")) << r.err;
    EXPECT_TRUE(Contains(Cli({"config", "show"}).out, "ImageSize=1\n"));

    // A huge file is not read at all.
    const std::string huge = world.Directory() + "/huge.cfg";
    // The beginning is a valid configuration, so the refusal comes from the size and not from a
    // bad first line.
    std::ofstream(huge, std::ios::binary) << text << std::string(20000, '#');
    r = Cli({"config", "load", huge});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "not a configuration file")) << r.err;
}

TEST_F(CliSim, ValuesOutsideTheDialogsRangesNeedForce) {
    // 95 is a proper number above the upper limit of 90. Without --force it is refused and the
    // stored 80 stays.
    Result r = Cli({"config", "set", "JpegQuality=95"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "JpegQuality=95 (the settings allow 5 to 90)")) << r.err;
    EXPECT_TRUE(Contains(Cli({"config", "show"}).out, "JpegQuality=80\n"));
    ASSERT_EQ(Cli({"config", "set", "--force", "JpegQuality=95"}).status, kCliOk);
    EXPECT_TRUE(Contains(Cli({"config", "show"}).out, "JpegQuality=95\n"));

    // Loading: the same rule for the whole file.
    const std::string file = world.Directory() + "/wide.cfg";
    // Saving does not check ranges, so the forced 95 gets into the file.
    ASSERT_EQ(Cli({"config", "save", file}).status, kCliOk);
    // With 50 on the device the two loads can be told apart: the refused one leaves 50, the forced
    // one brings back 95.
    ASSERT_EQ(Cli({"config", "set", "JpegQuality=50"}).status, kCliOk);
    r = Cli({"config", "load", file});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(Cli({"config", "show"}).out, "JpegQuality=50\n"));
    ASSERT_EQ(Cli({"config", "load", "--force", file}).status, kCliOk);
    EXPECT_TRUE(Contains(Cli({"config", "show"}).out, "JpegQuality=95\n"));
}

// The real program, interrupted during a download by each signal.
TEST_F(CliSim, AnInterruptedDownloadLeavesNothingAndReleasesTheDevice) {
    const std::string files = world.Folder("dsp");
    std::ofstream(files + "/0001_20061102_091500.jpg", std::ios::binary)
        << std::string(3 * 1024 * 1024, 'x'); // about 4 s on the wire
    // Each signal gets a trace file and a target folder of its own, so what the first run left
    // cannot satisfy the checks on the second.
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string trace = world.Directory() + "/trace-" + std::to_string(signal) + ".txt";
        world.Describe("[sim]\ntimed = yes\ntrace = " + trace +
                       "\n[device]\nname = Vadrel\n"
                       "dsp_files = " +
                       files + "\n");
        const std::string dir = world.Folder("out-" + std::to_string(signal));
        // The program runs as a separate process, so the signal does not hit the test itself. The
        // list ends in a null pointer, as posix_spawn requires.
        const char* argv[] = {VADREL_CLI, "--quiet", "download", "-o", dir.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(
            posix_spawn(&pid, VADREL_CLI, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Wait for the temporary file of the running download.
        bool running = false;
        // Up to 200 looks with 50 ms between them, about 10 s in all. Signalling before the
        // temporary file exists would test a program that had nothing to clean up yet.
        for (int i = 0; i < 200 && !running; ++i) {
            running = Shell("ls -A '" + dir + "' | grep -q '^\\.0001_.*\\.part-'") == 0;
            if (!running)
                usleep(50000);
        }
        ASSERT_TRUE(running);
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The program must end by its own exit. Were it killed by the signal, its cleanup would
        // not have run and there would be no exit status to check.
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        // The shell's convention for a program stopped by a signal: 130 for SIGINT, 143 for
        // SIGTERM.
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(Entries(dir), 0) << "no temporary file, no partial file";
        // Released as at a normal end: the release command went to the DSP.
        EXPECT_TRUE(Contains(ReadFile(trace), "KQWP")) << signal;
    }
}

TEST_F(CliSim, ACardDeleteWhoseWriteFailsIsReportedAndLeavesAConsistentCard) {
    // The card fails from its k-th block write on, for every k of the delete.
    const std::string dir = world.Folder("card");
    const std::string fresh = dir + "/fresh.img";
    const std::string image = dir + "/card.img";
    const std::string keep(3000, 'k');
    std::ofstream(dir + "/KEEP.JPG", std::ios::binary) << keep;
    std::ofstream(dir + "/Long named picture.jpeg", std::ios::binary) << std::string(9000, 'p');
    ASSERT_EQ(
        std::system(("mkfs.fat -F 16 -C '" + fresh + "' 20480 >/dev/null && mcopy -i '" + fresh +
                     "' '" + dir + "/KEEP.JPG' '" + dir + "/Long named picture.jpeg' ::")
                        .c_str()),
        0);
    int failing = 0;
    // Ten is just an upper bound. The loop ends at the first k beyond the last write, where the
    // fault no longer strikes and the delete succeeds.
    for (int k = 1; k <= 10; ++k) {
        // Every round starts from an untouched card, since the round before left its image half
        // changed.
        ASSERT_EQ(std::system(("cp '" + fresh + "' '" + image + "'").c_str()), 0);
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                       "\nfault_card_write_from = " + std::to_string(k) + "\n");
        const Result r = Cli({"delete", "Long named picture.jpeg"});
        if (r.status == kCliOk)
            break;
        ++failing;
        EXPECT_EQ(r.status, kCliFailed) << k;
        EXPECT_NE(r.err.find("Long named picture.jpeg"), std::string::npos) << k << ": " << r.err;
        EXPECT_NE(r.err.find("the card did not take a write"), std::string::npos)
            << k << ": " << r.err;
        EXPECT_EQ(FsckProblems(image), "") << "write " << k << " failing";
        int status = -1;
        // The neighbouring file must read back whole from the image itself. The variable turns off
        // checks by mtools that could refuse a card in this state.
        EXPECT_EQ(RunShell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::KEEP.JPG", &status),
                  keep)
            << k;
        // The listing comes from the card: the file is there exactly when its
        // directory entry was not written.
        const std::string listed = Cli({"list"}).out;
        const std::string mdir =
            RunShell("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image + "' :: 2>/dev/null", &status);
        EXPECT_NE(listed.find("KEEP.JPG"), std::string::npos) << k;
        // Compares the command's view with that of mtools. If write 1 or 2 is the first to fail,
        // the directory entry is unchanged and both still show the file; from write 3 on the entry
        // is gone and neither does.
        EXPECT_EQ(listed.find("Long named picture.jpeg") != std::string::npos,
                  mdir.find("Long named picture.jpeg") != std::string::npos)
            << k << ": " << listed;
    }
    // The dirty mark, the directory sector, both FAT copies and the clean
    // mark: five writes, each failed once.
    EXPECT_EQ(failing, 5);
    // The image left over is that of the round in which the delete succeeded, k = 6, so the plain
    // check must pass without any allowance.
    EXPECT_EQ(std::system(("fsck.fat -n '" + image + "' >/dev/null").c_str()), 0);
}

TEST_F(CliSim, DeleteWritesNothingButItsMessage) {
    // The card's file system code writes no diagnostics of its own to
    // standard output: that belongs to the command.
    const std::string dir = world.Folder("card");
    const std::string image = dir + "/card.img";
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null").c_str()), 0);
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    int status = -1;
    const std::string cli = std::string(VADREL_BINARY_DIR) + "/bin/vadrel-cli";
    // A process of its own lets the pipe catch whatever reaches standard output, from any code in
    // the program. Standard error goes to a file, so the message can be checked apart from it. The
    // single quotes keep the shell from touching the backslash in the name.
    const std::string out =
        RunShell("'" + cli + "' delete 'NODIR\\PIC.JPG' 2>'" + dir + "/err'", &status);
    EXPECT_EQ(status, kCliFailed);
    EXPECT_EQ(out, "");
    // Names are shown with their backslashes escaped.
    EXPECT_NE(ReadFile(dir + "/err").find("NODIR\\\\PIC.JPG"), std::string::npos)
        << ReadFile(dir + "/err");
}

} // namespace
} // namespace vadrel
