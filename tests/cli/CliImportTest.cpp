// vadrel-cli importing from a card written by a camera and from the built-in
// memory: the card's folders, dated folders, and freeing the device only
// after every file was read back from the disk. Card images are made with
// mkfs.fat and mtools and judged by mtools and fsck.fat.
#include "cli/Cli.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/FileSizeLimit.h"
#include "support/FsckRule.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vadrel {
namespace {

using Result = CliResult;

// The result is the raw wait status of std::system, not the exit code: a command that exits with 1
// gives 256. Tests that mean "no" and not "could not run" therefore compare with 256. Paths go
// into the command between single quotes, so they must not hold one themselves.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using test::ReadFile;
using test::Tree;

// A closing newline adds no empty line, and empty text gives an empty vector, so size() can serve
// as a count of listed files.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

using test::FsckProblems;

// The first column of each line ("name\tsize\ttime").
std::vector<std::string> Names(const std::string& listing) {
    std::vector<std::string> names;
    // A line without a tab is kept whole, since find then gives npos and substr takes the rest.
    for (const std::string& line : Lines(listing))
        names.push_back(line.substr(0, line.find('\t')));
    return names;
}

// Bytes that depend on position and seed. i * 13 alone repeats every 256 bytes, which would make
// the sectors alike; i >> 10 adds one for each further KiB. With seed 1, byte 0 is 1 and byte 1024
// is 2 (1024 * 13 is a multiple of 256), so a KiB block swapped with its neighbour shows in a
// comparison.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 + seed + (i >> 10));
    return bytes;
}

// A camera's card: two folders of pictures below DCIM and one file in the
// root, all written on 2006-09-21 at 14:05 (the FAT time of mcopy comes from
// the source file's time).
class CardImport : public ::testing::Test {
protected:
    void SetUp() override {
        // This handle keeps the library loaded from one Cli call of a test to the next; dlopen
        // counts its users, and TearDown gives back only this one.
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        sources = world.Folder("sources");
        image = world.Directory() + "/card.img";
        fresh = world.Directory() + "/fresh.img";
        // The sizes matter to AFullDiskDeletesNothing: only the 130000-byte picture is larger than
        // the limit of 100000 bytes set there.
        content = {{"DCIM/100ABCDE/PICT0001.JPG", Pattern(70000, 1)},
                   {"DCIM/100ABCDE/PICT0002.JPG", Pattern(3000, 2)},
                   {"DCIM/101ABCDE/PICT0003.JPG", Pattern(130000, 3)},
                   {"ROOT.JPG", Pattern(500, 4)}};
        // -C creates the image file itself, with 20480 blocks of 1024 bytes, which is 20 MiB.
        ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + fresh + "' 20480 >/dev/null"), 0);
        // EMPTY never gets a file; it is there to show that a download makes no folder for it.
        ASSERT_EQ(Shell("mmd -i '" + fresh + "' ::DCIM ::DCIM/100ABCDE ::DCIM/101ABCDE ::EMPTY"),
                  0);
        for (const auto& f : content) {
            const std::string local = sources + "/" + std::to_string(f.second.size());
            // The unnamed stream is closed at the end of this statement, so the bytes are on disk
            // before touch sets the time. The other order would let the write change the time
            // again. FAT keeps seconds in steps of two; 14:05:10 is even and comes back unchanged
            // in the listing.
            std::ofstream(local, std::ios::binary) << f.second;
            ASSERT_EQ(Shell("touch -d '2006-09-21 14:05:10' '" + local + "' && mcopy -m -i '" +
                            fresh + "' '" + local + "' '::" + f.first + "'"),
                      0);
        }
        UseFreshCard();
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT ended SetUp early, with library still null if the load
        // failed.
        if (library != nullptr)
            dlclose(library);
    }
    // Puts the device back to an untouched card: the working image is overwritten, so deletes of
    // an earlier run are undone. A test that changes `fresh` must call this before the device can
    // see the change. `extra` lands at the end of the [device] section and so holds more keys of
    // that device.
    void UseFreshCard(const std::string& extra = "") {
        ASSERT_EQ(Shell("cp '" + fresh + "' '" + image + "'"), 0);
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n" +
                       extra);
    }
    // The files the card holds now, by path, as mtools reads them.
    std::map<std::string, std::string> CardFiles() {
        std::map<std::string, std::string> files;
        // Only the paths in `content` are looked for. A file that a test adds to the card is not
        // counted, so "nothing was deleted" is always size() == content.size().
        for (const auto& f : content) {
            const std::string copy = world.Directory() + "/mtype.out";
            // A failing mcopy means that the path is gone from the card, and it gets no entry. -n
            // lets the one scratch file be overwritten without a question.
            if (Shell("mcopy -n -o -i '" + image + "' '::" + f.first + "' '" + copy +
                      "' 2>/dev/null") == 0)
                files[f.first] = ReadFile(copy);
        }
        return files;
    }

    SimWorld world;
    void* library = nullptr;
    std::string sources;
    // The card the simulated device works on; runs with --delete-after change it.
    std::string image;
    // The template of the card, never given to the device; the tests copy it over `image`.
    std::string fresh;
    // Card path to bytes: what the card starts with, and the measure for both the card and the
    // downloads.
    std::map<std::string, std::string> content;
};

TEST_F(CardImport, ListWithFoldersNamesEveryFileByItsPath) {
    Result r = Cli({"list"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    // Without -r only the root is listed, and folders are told from files by the slash at the end.
    EXPECT_EQ(Names(r.out), (std::vector<std::string>{"DCIM/", "EMPTY/", "ROOT.JPG"}));
    r = Cli({"list", "-r"});
    ASSERT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(Names(r.out),
              (std::vector<std::string>{"DCIM/", "DCIM/100ABCDE/", "DCIM/100ABCDE/PICT0001.JPG",
                                        "DCIM/100ABCDE/PICT0002.JPG", "DCIM/101ABCDE/",
                                        "DCIM/101ABCDE/PICT0003.JPG", "EMPTY/", "ROOT.JPG"}));
    EXPECT_TRUE(Contains(r.out, "DCIM/101ABCDE/PICT0003.JPG\t130000\t2006-09-21 14:05:10\n"))
        << r.out;
    EXPECT_EQ(Cli({"list", "-x"}).status, kCliUsage);
}

TEST_F(CardImport, DownloadKeepsTheFoldersUnlessDatedFoldersAreChosen) {
    // The options decide both what is fetched and where it goes. Without -r or names only ROOT.JPG
    // is taken. A dated folder replaces the card's own folders: for 2006-09-21, `day` gives
    // 2006-09-21/ and `year-day` gives 2006/2006-09-21/.
    const struct {
        std::vector<std::string> options;
        std::map<std::string, std::string> expected; // local path -> card path
    } cases[] = {
        {{"-r"},
         {{"DCIM/100ABCDE/PICT0001.JPG", "DCIM/100ABCDE/PICT0001.JPG"},
          {"DCIM/100ABCDE/PICT0002.JPG", "DCIM/100ABCDE/PICT0002.JPG"},
          {"DCIM/101ABCDE/PICT0003.JPG", "DCIM/101ABCDE/PICT0003.JPG"},
          {"ROOT.JPG", "ROOT.JPG"}}},
        {{"--folders", "none"}, {{"ROOT.JPG", "ROOT.JPG"}}},
        {{"--folders", "year-day", "DCIM/101ABCDE/PICT0003.JPG", "ROOT.JPG"},
         {{"2006/2006-09-21/PICT0003.JPG", "DCIM/101ABCDE/PICT0003.JPG"},
          {"2006/2006-09-21/ROOT.JPG", "ROOT.JPG"}}},
        {{"--folders", "day", "-r"},
         {{"2006-09-21/PICT0001.JPG", "DCIM/100ABCDE/PICT0001.JPG"},
          {"2006-09-21/PICT0002.JPG", "DCIM/100ABCDE/PICT0002.JPG"},
          {"2006-09-21/PICT0003.JPG", "DCIM/101ABCDE/PICT0003.JPG"},
          {"2006-09-21/ROOT.JPG", "ROOT.JPG"}}},
    };
    int run = 0;
    for (const auto& c : cases) {
        // A folder for each case, since Tree compares the whole content and files of the case
        // before would count as extra.
        const std::string dir = world.Folder("out" + std::to_string(++run));
        std::vector<std::string> args{"--quiet", "download", "-o", dir};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = Cli(args);
        ASSERT_EQ(r.status, kCliOk) << run << r.err;
        std::map<std::string, std::string> expected;
        for (const auto& e : c.expected)
            expected[e.first] = content[e.second];
        EXPECT_EQ(Tree(dir), expected) << run;
        // Folders only where files went: a file that was not fetched makes none.
        EXPECT_NE(Shell("test -d '" + dir + "/EMPTY'"), 0) << run;
    }
    const Result wrong =
        Cli({"--quiet", "download", "-o", world.Folder("wrong"), "--folders", "month"});
    EXPECT_EQ(wrong.status, kCliUsage);
}

TEST_F(CardImport, MarksAndSkipRulesLookInTheDatedFolder) {
    const std::string dir = world.Folder("out");
    ASSERT_EQ(Cli({"--quiet", "download", "-o", dir, "--folders", "day", "ROOT.JPG"}).status,
              kCliOk);
    // Other bytes than the card's, so that a kept file can be told from one that was downloaded
    // again.
    std::ofstream(dir + "/2006-09-21/ROOT.JPG", std::ios::binary) << "mine";
    const Result r = Cli(
        {"--quiet", "download", "-o", dir, "--folders", "day", "--overwrite", "skip", "ROOT.JPG"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_TRUE(Contains(r.err, "ROOT.JPG: exists, skipped")) << r.err;
    EXPECT_EQ(ReadFile(dir + "/2006-09-21/ROOT.JPG"), "mine");
    // Had the skip rule looked in the top folder, it would have found no ROOT.JPG there and
    // fetched one.
    EXPECT_NE(Shell("test -e '" + dir + "/ROOT.JPG'"), 0);
}

TEST_F(CardImport, NothingLeavesTheDownloadFolderThroughALink) {
    const std::string dir = world.Folder("out");
    const std::string elsewhere = world.Folder("elsewhere");
    // DCIM in the download folder now leads elsewhere. Following it would write three pictures
    // outside the folder the user chose.
    ASSERT_EQ(Shell("ln -s '" + elsewhere + "' '" + dir + "/DCIM'"), 0);
    const Result r = Cli({"--quiet", "download", "-o", dir, "-r"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "is in the way: it is not a folder")) << r.err;
    EXPECT_EQ(Tree(elsewhere).size(), 0u) << "a file went through the link";
    // The refusal concerns only what lies below DCIM; the file in the root still arrives although
    // the run counts as failed.
    EXPECT_EQ(ReadFile(dir + "/ROOT.JPG"), content["ROOT.JPG"]);
}

TEST_F(CardImport, HostileNamesInsideFoldersAreRefusedAsAtTheRoot) {
    // Long names patched on the card: a file name with a slash, and a
    // folder name with a backslash. No tool writes them; a hostile card may.
    ASSERT_EQ(Shell("mmd -i '" + fresh + "' ::DCIM/dXr_folder"), 0);
    const std::string local = sources + "/bad";
    std::ofstream(local) << "bad";
    ASSERT_EQ(Shell("mcopy -i '" + fresh + "' '" + local + "' ::DCIM/100ABCDE/pXc_name.jpg"), 0);
    ASSERT_EQ(Shell("mcopy -i '" + fresh + "' '" + local + "' ::DCIM/dXr_folder/inner.jpg"), 0);
    std::string bytes = ReadFile(fresh);
    // Long names are stored on FAT as UTF-16LE, so each letter is followed by a zero byte; the
    // explicit length 6 keeps the string from ending at the first of them.
    for (const auto& patch : {std::make_pair(std::string("p\0X\0c\0", 6), '/'),
                              std::make_pair(std::string("d\0X\0r\0", 6), '\\')}) {
        const size_t at = bytes.find(patch.first);
        ASSERT_NE(at, std::string::npos);
        // Offset 2 is the low byte of the X: pXc_name.jpg becomes p/c_name.jpg and dXr_folder
        // becomes d\r_folder. The checksum in long-name entries covers only the short name, so the
        // patched entries still belong to their files.
        bytes[at + 2] = patch.second;
    }
    std::ofstream(fresh, std::ios::binary) << bytes;
    UseFreshCard();
    const std::string dir = world.Folder("out");
    const Result r = Cli({"--quiet", "download", "-o", dir, "-r"});
    EXPECT_EQ(r.status, kCliFailed);
    // Matches "Assert" as well as "assert": the names must be refused as an error, not stop the
    // program at an assertion.
    EXPECT_FALSE(Contains(r.err, "ssert")) << r.err;
    // Every good file arrived; nothing else was written, inside or beside.
    std::map<std::string, std::string> expected;
    for (const auto& f : content)
        expected[f.first] = f.second;
    EXPECT_EQ(Tree(dir), expected);
    EXPECT_EQ(Tree(world.Directory() + "/out").size(), expected.size());
    EXPECT_EQ(Shell("test -e '" + world.Directory() + "/c_name.jpg'"), 256);
    // 256 is grep's exit code 1, meaning that find printed nothing.
    EXPECT_EQ(Shell("find '" + dir + "' -name '*r_folder*' | grep -q ."), 256);
    // Named, the same refusal.
    const Result named = Cli({"--quiet", "download", "-o", dir, "DCIM/100ABCDE/p/c_name.jpg"});
    EXPECT_EQ(named.status, kCliFailed);
}

TEST_F(CardImport, DeleteAfterAVerifiedRunFreesTheCardAndDeleteTakesPaths) {
    const std::string dir = world.Folder("out");
    // Without a terminal and without --yes nobody agreed: nothing goes.
    Result r = Cli({"--quiet", "download", "-o", dir, "-r", "--delete-after"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(
        Contains(r.err, "nothing was deleted from the device: no terminal to ask (add --yes)"))
        << r.err;
    EXPECT_EQ(CardFiles().size(), content.size());

    // The first run already left the files in `dir`. Without `--overwrite always` they could count
    // as kept or skipped, and that alone forbids the delete.
    r = Cli({"--quiet", "download", "-o", dir, "-r", "--overwrite", "always", "--delete-after",
             "--yes"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_TRUE(CardFiles().empty());
    std::map<std::string, std::string> expected(content.begin(), content.end());
    EXPECT_EQ(Tree(dir), expected);
    // -n only checks and changes nothing; 0 means that the deletes left a consistent file system.
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "' >/dev/null"), 0);
    // The folders stay; an empty one goes by its path.
    r = Cli({"list", "-r"});
    EXPECT_TRUE(Contains(r.out, "DCIM/101ABCDE/\t")) << r.out;
    EXPECT_EQ(Cli({"delete", "DCIM/101ABCDE"}).status, kCliOk);
    EXPECT_FALSE(Contains(Cli({"list", "-r"}).out, "DCIM/101ABCDE/"));
    // Erasing the memory whole is refused while the device works from a card; NandImport has the
    // case in which it goes through.
    EXPECT_EQ(Cli({"--quiet", "download", "-o", dir, "--erase-after"}).status, kCliFailed);
}

TEST_F(CardImport, AKeptOrSkippedFileDeletesNothing) {
    const std::string dir = world.Folder("out");
    // Puts one of the four files in place, so that the next run skips it. That single skip must
    // hold back the delete for the three files that did arrive, too.
    ASSERT_EQ(Cli({"--quiet", "download", "-o", dir, "ROOT.JPG"}).status, kCliOk);
    const Result r = Cli(
        {"--quiet", "download", "-o", dir, "-r", "--overwrite", "skip", "--delete-after", "--yes"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "Nothing was deleted from the device: 1 file was kept or skipped"))
        << r.err;
    EXPECT_EQ(CardFiles().size(), content.size());
}

TEST_F(CardImport, TwoFilesOfOneNameForOneDatedFolderNeverReplaceEachOther) {
    // A second PICT0001.JPG, in the other folder, recorded the same day.
    const std::string twin = sources + "/twin";
    std::ofstream(twin, std::ios::binary) << Pattern(4000, 7);
    // Another hour of the same day: with `--folders day` both pictures want the path
    // 2006-09-21/PICT0001.JPG.
    ASSERT_EQ(Shell("touch -d '2006-09-21 18:00:00' '" + twin + "' && mcopy -m -i '" + fresh +
                    "' '" + twin + "' ::DCIM/101ABCDE/PICT0001.JPG"),
              0);
    UseFreshCard();
    const std::string dir = world.Folder("out");
    const Result r = Cli({"--quiet", "download", "-o", dir, "-r", "--folders", "day", "--overwrite",
                          "always", "--delete-after", "--yes"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(
        Contains(r.err, "Download failed for DCIM/101ABCDE/PICT0001.JPG. (another file of this "
                        "download has the name PICT0001.JPG in " +
                            dir + "/2006-09-21; it was not downloaded)"))
        << r.err;
    // `--overwrite always` covers files from before the run, not one this run has just written.
    // Otherwise the 4000-byte twin would replace the 70000-byte picture, and the delete would then
    // lose it.
    EXPECT_EQ(ReadFile(dir + "/2006-09-21/PICT0001.JPG"), content["DCIM/100ABCDE/PICT0001.JPG"]);
    EXPECT_TRUE(
        Contains(r.err, "Nothing was deleted from the device: 1 file failed or was refused"))
        << r.err;
    EXPECT_EQ(CardFiles().size(), content.size());
}

// Sweep: from the k-th read of the link on, reads get nothing, for k along
// the whole download and delete (a single lost read the libftdi1 provider
// reads again). A run in which any file failed deletes nothing; a
// file that left the card is on the disk as it was on the card.
TEST_F(CardImport, AReadFaultAnywhereDeletesNothingThatIsNotSafe) {
    const std::string trace = world.Directory() + "/trace.txt";
    ASSERT_EQ(Shell("cp '" + fresh + "' '" + image + "'"), 0);
    // Written out here because the trace needs a [sim] section, which UseFreshCard does not write.
    world.Describe("[sim]\ntrace = " + trace +
                   "\n[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    const std::string clean = world.Folder("clean");
    // A run without faults, including the delete, measures how many reads there are to spoil.
    ASSERT_EQ(Cli({"--quiet", "download", "-o", clean, "-r", "--delete-after", "--yes"}).status,
              kCliOk);
    int reads = 0;
    for (const std::string& line : Lines(ReadFile(trace)))
        reads += SimWorld::IsReadLine(line) ? 1 : 0;
    ASSERT_GT(reads, 20);
    int failedRuns = 0;
    // About 24 steps or more over the whole run: 100 reads give a step of 4 and 25 runs (k = 1, 5,
    // ... 97). Below 48 reads the step is 1, and max keeps it from becoming 0.
    for (int k = 1; k <= reads; k += std::max(1, reads / 24)) {
        UseFreshCard("fault_no_read_data = " + std::to_string(k) + "+\n");
        // A new folder for each k: a file left by an earlier run would hide that this one lost it.
        const std::string dir = world.Folder("sweep" + std::to_string(k));
        const Result r = Cli({"--quiet", "download", "-o", dir, "-r", "--delete-after", "--yes"});
        const std::map<std::string, std::string> left = CardFiles();
        const std::map<std::string, std::string> local = Tree(dir);
        // A run is taken as good when it printed one line for each file of the card; fewer lines
        // mean that some download failed.
        if (Lines(r.out).size() != content.size()) {
            ++failedRuns;
            EXPECT_EQ(left.size(), content.size()) << "k=" << k << ": deleted after a failed run\n"
                                                   << r.err;
            // Empty output is accepted as well, since an early fault can end the run before the
            // first file, with no word about deleting.
            EXPECT_TRUE(Contains(r.err, "Nothing was deleted from the device") || r.out.empty())
                << k << r.err;
        }
        // Checked for good runs too: a fault during the delete may leave part of the files on the
        // card, and those already gone must be whole on the disk.
        for (const auto& f : content)
            if (left.count(f.first) == 0) {
                // ASSERT, because local.at() below would throw for a missing path.
                ASSERT_EQ(local.count(f.first), 1u)
                    << "k=" << k << ": " << f.first << " is nowhere";
                EXPECT_EQ(local.at(f.first), f.second) << "k=" << k << ": " << f.first;
            }
        // A delete cut short by the card may leave lost clusters behind,
        // never a damaged directory or a cross-linked file.
        EXPECT_EQ(FsckProblems(image), "") << k;
    }
    // Without this the sweep could pass without having tested the rule for failed runs.
    EXPECT_GT(failedRuns, 0) << "the sweep never made a download fail";
}

TEST_F(CardImport, AFullDiskDeletesNothing) {
    const std::string dir = world.Folder("out");
    // Declared outside the block, so that the limit ends before CardFiles runs; CardFiles itself
    // writes a copy of 130000 bytes.
    Result r{};
    {
        FileSizeLimit limit(100000); // PICT0003.JPG (130000 bytes) does not fit
        r = Cli({"--quiet", "download", "-o", dir, "-r", "--delete-after", "--yes"});
    }
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(
        Contains(r.err, "Nothing was deleted from the device: 1 file failed or was refused"))
        << r.err;
    EXPECT_EQ(CardFiles().size(), content.size());
    EXPECT_EQ(Tree(dir).count("DCIM/101ABCDE/PICT0003.JPG"), 0u);
    EXPECT_NE(Shell("test -d '" + dir + "/DCIM/101ABCDE'"), 0) << "an empty folder was left";
}

TEST_F(CardImport, AStoppedRunDeletesNothing) {
    // A picture of 2 MB takes seconds on the timed wire: time to stop it.
    const std::string big = sources + "/big";
    std::ofstream(big, std::ios::binary) << Pattern(2 * 1024 * 1024, 9);
    ASSERT_EQ(Shell("mcopy -i '" + fresh + "' '" + big + "' ::DCIM/101ABCDE/PICT0009.JPG"), 0);
    UseFreshCard();
    // Describes the same image again with the timed wire; the card copied by UseFreshCard stays in
    // place.
    world.Describe("[sim]\ntimed = yes\n[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " +
                   image + "\n");
    const std::string dir = world.Folder("out");
    const char* argv[] = {VADREL_CLI, "--quiet",        "download", "-o",   dir.c_str(),
                          "-r",       "--delete-after", "--yes",    nullptr};
    pid_t pid = 0;
    // A process of its own, as the SIGINT sent below would otherwise hit the test program.
    ASSERT_EQ(posix_spawn(&pid, VADREL_CLI, nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    bool running = false;
    // Waits up to 400 times 25 ms, about ten seconds, for the hidden part file of PICT0009.JPG.
    // Its presence shows that the transfer is under way, so the signal comes neither before the
    // download nor after it.
    for (int i = 0; i < 400 && !running; ++i) {
        running = Shell("ls -A '" + dir +
                        "/DCIM/101ABCDE' 2>/dev/null | grep -q '^\\.PICT0009.*\\.part-'") == 0;
        if (!running)
            usleep(25000);
    }
    ASSERT_TRUE(running);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program must catch the signal and exit by itself with 130 (128 + 2); a process killed by
    // SIGINT would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(CardFiles().size(), content.size()) << "a file was deleted after a stop";
    // PICT0009.JPG is not in `content`, so CardFiles does not see it and it is looked up
    // separately.
    EXPECT_EQ(Shell("mdir -i '" + image + "' ::DCIM/101ABCDE/PICT0009.JPG >/dev/null 2>&1"), 0);
}

// The built-in memory is erased whole, and only after every one of its files
// was downloaded and read back.
class NandImport : public ::testing::Test {
protected:
    void SetUp() override {
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        files = world.Folder("dsp");
        // The dates in these names are those of the dated folders expected later; no file time is
        // set here. Of the two sizes only 200000 exceeds the limit of 100000 bytes used in the
        // test.
        std::ofstream(files + "/0001_20060921_140509.jpg", std::ios::binary) << Pattern(90000, 1);
        std::ofstream(files + "/0002_20060922_101500.jpg", std::ios::binary) << Pattern(200000, 2);
        world.Describe("[device]\nname = Vadrel\ndsp_files = " + files + "\n");
    }
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }
    // Asks the device through the program itself, as there is no card image that mtools could
    // read.
    size_t FilesOnDevice() { return Lines(Cli({"list"}).out).size(); }

    SimWorld world;
    void* library = nullptr;
    std::string files;
};

TEST_F(NandImport, EraseAfterNeedsEveryFileAndAWholeRun) {
    const std::string dir = world.Folder("out");
    Result r = Cli(
        {"--quiet", "download", "-o", dir, "--erase-after", "--yes", "0001_20060921_140509.jpg"});
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "--erase-after needs every file of the built-in memory")) << r.err;
    // The refusal comes before any transfer: not even the named file was written.
    EXPECT_EQ(Tree(dir).size(), 0u);
    EXPECT_EQ(FilesOnDevice(), 2u);
    // Deleting single files after a download is refused for the built-in memory, which is only
    // erased whole.
    EXPECT_EQ(Cli({"--quiet", "download", "-o", dir, "--delete-after"}).status, kCliFailed);
    {
        FileSizeLimit limit(100000); // the second picture does not fit
        r = Cli({"--quiet", "download", "-o", dir, "--erase-after", "--yes"});
    }
    EXPECT_EQ(r.status, kCliFailed);
    EXPECT_TRUE(Contains(r.err, "The device was not erased: 1 file failed or was refused"))
        << r.err;
    EXPECT_EQ(FilesOnDevice(), 2u);

    // The dated folders give both pictures new paths, so what the earlier runs left at the top of
    // `dir` is not in the way and no --overwrite is needed.
    r = Cli({"--quiet", "download", "-o", dir, "--folders", "year-day", "--erase-after", "--yes"});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    EXPECT_EQ(FilesOnDevice(), 0u);
    // Compared after the erase, when the device lists no files any more and the local copies have
    // to be complete.
    EXPECT_EQ(ReadFile(dir + "/2006/2006-09-22/0002_20060922_101500.jpg"), Pattern(200000, 2));
    EXPECT_EQ(ReadFile(dir + "/2006/2006-09-21/0001_20060921_140509.jpg"), Pattern(90000, 1));
}

} // namespace
} // namespace vadrel
