// The system services behind platform/: the same promises on every system.
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/ProgramVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vadrel {
namespace {

namespace fs = std::filesystem;

// The names are UTF-32, and stored is the answer expected under the Windows rules, whichever
// system runs the test.
struct NameCase {
    const char32_t* name;
    bool stored;
};

// A device name is refused in any letter case and with any extension, even with a blank before the
// dot as in "CON .jpg". CONSOLE and COMA merely begin like one and pass. A dot or blank at the end
// and the empty name are refused as well.
TEST(WindowsFileNames, DeviceNamesAndReservedCharactersAreRefused) {
    const NameCase cases[] = {
        {U"0001_20060921_140509.jpg", true},
        {U"Bilder-\u00fc.jpg", true},
        {U"CONSOLE.jpg", true},
        {U"COMA", true},
        {U"con", false},
        {U"CON", false},
        {U"con.txt", false},
        {U"CON .jpg", false},
        {U"AUX.tar.gz", false},
        {U"nul", false},
        {U"PRN.avi", false},
        {U"COM1.avi", false},
        {U"lpt9", false},
        {U"a:b.jpg", false},
        {U"what?.jpg", false},
        {U"a*b", false},
        {U"x|y", false},
        {U"<a>", false},
        {U"\"q\"", false},
        {U"back\\slash", false},
        {U"dot.", false},
        {U"blank ", false},
        {U"", false},
    };
    for (const NameCase& c : cases) {
        const std::u32string name(c.name);
        EXPECT_EQ(WindowsStoresFileName(name), c.stored) << std::string(name.begin(), name.end());
#ifdef _WIN32
        // On Windows the system's own answer has to agree with the portable rule for every name in
        // the table.
        EXPECT_EQ(SystemStoresFileName(name), c.stored);
#else
        // Other systems accept these names, even con or a:b.jpg. The empty name is left out of
        // this check.
        if (!name.empty()) {
            EXPECT_TRUE(SystemStoresFileName(name));
        }
#endif
    }
}

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps test programs that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("vadrel-platform-" + std::to_string(random()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a leftover that cannot be removed
        // does not fail the test.
        fs::remove_all(dir, ignored);
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(PlatformFiles, AHeldFileIsKeptUntilItIsClosed) {
    const fs::path path = dir / ".held.part-AbC123";
    std::FILE* held = CreateHeldFile(path.c_str());
    ASSERT_NE(held, nullptr);
    // Cleared first, so that EEXIST below is known to come from the second creation.
    errno = 0;
    EXPECT_EQ(CreateHeldFile(path.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // While the file is open, removal is refused and the file stays. After fclose the same call
    // removes it and returns true, and a third call returns false because nothing is left to
    // remove.
    EXPECT_FALSE(RemoveUnheldFile(dir.c_str(), path.filename().native()));
    EXPECT_TRUE(fs::exists(path));
    std::fclose(held);
    EXPECT_TRUE(RemoveUnheldFile(dir.c_str(), path.filename().native()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(RemoveUnheldFile(dir.c_str(), path.filename().native()));
}

// Follows the order for replacing a file: write under a temporary name, flush, stamp, sync, move
// over the target, then sync the folder so that the new name is on disk too. The file is still
// held during the move.
TEST_F(PlatformFiles, AHeldFileTakesItsNameOverAnOlderFileWithItsTime) {
    const fs::path target = dir / "0001_20060921_140509.jpg";
    { std::ofstream(target, std::ios::binary) << "older"; }
    const fs::path temporary = dir / ".0001.part-Xy7890";
    std::FILE* held = CreateHeldFile(temporary.c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_GE(std::fputs("the whole new file", held), 0);
    // Stamping and syncing work on the descriptor and do not see what stdio still buffers. Bytes
    // written out later would miss the sync and set a new modification time.
    ASSERT_EQ(std::fflush(held), 0);
    constexpr std::time_t kRecorded = 1158847509;
    EXPECT_EQ(StampFileTime(fileno(held), kRecorded), 0);
    EXPECT_EQ(SyncFile(fileno(held)), 0);
    EXPECT_EQ(MoveIntoPlace(temporary.c_str(), target.c_str()), 0);
    EXPECT_EQ(SyncFolder(dir.c_str()), 0);
    std::fclose(held);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(Read(target), "the whole new file");

    // The time is the recording's: an hour later for a file stamped an hour later.
    const fs::path other = dir / "other.jpg";
    std::FILE* second = CreateHeldFile(other.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(StampFileTime(fileno(second), kRecorded + 3600), 0);
    std::fclose(second);
    // The clock behind last_write_time has no portable epoch, so two files are compared with each
    // other; the absolute time is checked through RegularFileStatus below.
    const auto apart = fs::last_write_time(other) - fs::last_write_time(target);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(apart).count(), 3600);
    FileStatus status;
    ASSERT_TRUE(RegularFileStatus(target.c_str(), status));
    EXPECT_EQ(status.modified, kRecorded);
    EXPECT_EQ(status.size, std::string("the whole new file").size());
}

TEST_F(PlatformFiles, FolderNamesAndSizesOfRegularFiles) {
    { std::ofstream(dir / "four.jpg", std::ios::binary) << "1234"; }
    fs::create_directories(dir / "sub");
    std::vector<PathString> names;
    ASSERT_TRUE(FolderNames(dir.c_str(), names));
    // A folder is listed in no promised order. The count of two also shows that the entries "."
    // and ".." are left out, while a subfolder is listed.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], fs::path("four.jpg").native());
    EXPECT_EQ(names[1], fs::path("sub").native());
    FileStatus status;
    EXPECT_TRUE(RegularFileStatus((dir / "four.jpg").c_str(), status));
    EXPECT_EQ(status.size, 4u);
    // A folder exists but is not a regular file, so it gets the same answer as a missing name.
    EXPECT_FALSE(RegularFileStatus((dir / "sub").c_str(), status));
    EXPECT_FALSE(RegularFileStatus((dir / "none").c_str(), status));
    EXPECT_FALSE(FolderNames((dir / "none").c_str(), names));
    std::FILE* in = OpenForReading((dir / "four.jpg").c_str());
    ASSERT_NE(in, nullptr);
    // The zeroed array is longer than the file, so the four bytes read are followed by a
    // terminator for the string comparison.
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 4u);
    EXPECT_STREQ(text, "1234");
    std::fclose(in);
    EXPECT_EQ(OpenForReading((dir / "none").c_str()), nullptr);
}

TEST_F(PlatformFiles, PrivateFoldersAreFreshAndTheUsersOwn) {
    const PathString first = MakePrivateFolder(dir.native(), "vadrel-preview-");
    const PathString second = MakePrivateFolder(dir.native(), "vadrel-preview-");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_EQ(fs::path(first).parent_path(), dir);
    EXPECT_EQ(fs::path(first).filename().string().rfind("vadrel-preview-", 0), 0u);
#ifndef _WIN32
    // The owner has full rights and nobody else has any, which is mode 0700.
    EXPECT_EQ(fs::status(first).permissions(), fs::perms::owner_all);
#endif
    // A missing parent folder is not created; the empty path is the failure result.
    EXPECT_TRUE(MakePrivateFolder((dir / "missing").native(), "x-").empty());
}

// Delivers the interrupt key the way the system does: Ctrl+C to the console
// on Windows, SIGINT elsewhere.
bool PressCtrlC() {
#ifdef _WIN32
    // A test run with its output in a pipe may have no console to press
    // the keys in: it gets one of its own.
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return true;
    // A process can be attached to one console at a time, so AllocConsole would fail while an old
    // one is still attached.
    FreeConsole();
    if (!AllocConsole())
        return false;
    SetConsoleCtrlHandler(nullptr, FALSE); // Ctrl+C is not ignored in this process
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
    // raise returns after the handler has run, so the signal is already recorded when the caller
    // looks.
    return std::raise(SIGINT) == 0;
#endif
}

TEST(Interrupts, CtrlCIsRecordedAsSigintWhileCaught) {
    {
        // The inner scope ends this catcher before the next one is made.
        InterruptCatcher catcher;
        EXPECT_EQ(InterruptSignal(), 0);
        ASSERT_TRUE(PressCtrlC());
        // The console's handler runs on a thread of its own.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waiting ends after ten seconds, so a signal that does not arrive fails the check below
        // instead of hanging the run.
        while (InterruptSignal() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(InterruptSignal(), SIGINT);
    }
    InterruptCatcher next;
    // A new catcher starts from zero; the SIGINT recorded under the previous one is not carried
    // over.
    EXPECT_EQ(InterruptSignal(), 0);
}

TEST(ProgramVersionText, IsTheBuildsVersion) {
    // The test program carries the same version resource as the programs.
    EXPECT_EQ(ProgramVersion(), VADREL_VERSION);
}

TEST(CommandLine, ArgumentsAfterTheProgramName) {
    char program[] = "program";
    char first[] = "list";
    // Ends with a null pointer, as the argv passed to main does.
    char* argv[] = {program, first, nullptr};
#ifdef _WIN32
    // Windows reads the process's own command line: ctest passes this flag.
    const std::vector<std::string> args = CommandLineArguments(2, argv);
    EXPECT_NE(std::find(args.begin(), args.end(), "--gtest_brief=1"), args.end());
#else
    // The program name is dropped, leaving the one real argument.
    EXPECT_EQ(CommandLineArguments(2, argv), std::vector<std::string>{"list"});
#endif
}

} // namespace
} // namespace vadrel
