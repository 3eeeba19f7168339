/*
 * Checks that a download shows up under its final name only when it is whole. The bytes go to a
 * hidden temporary file beside the target; Commit sets the time, flushes, compares what the disk
 * gives back and renames, and a file that is not committed is removed. To watch or break these
 * steps, the tests swap in their own table of system calls, which is shared by the whole process
 * and must be taken out again afterwards. Further tests cover leftovers of killed runs, error
 * texts, name lengths and the choice of the temporary folder.
 */
#include "device/LocalFile.h"
#include "session/TempDirectory.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <sstream>

namespace vadrel {
namespace {

// A file that is missing gives an empty string, just as an empty file does, so tests compare the
// result with content they wrote themselves.
std::string Read(const wxString& path) {
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::ostringstream bytes; // in one piece: a card image is tens of MiB
    bytes << in.rdbuf();
    return bytes.str();
}

// Hidden files are included because a leftover temporary file begins with a dot. Folders are
// neither counted nor entered, since wxDIR_DIRS is not among the flags.
size_t Entries(const wxString& dir) {
    wxArrayString all;
    wxDir::GetAllFiles(dir, &all, "", wxDIR_FILES | wxDIR_HIDDEN);
    return all.size();
}

// Gives each test a new folder of its own, so that Entries counts just what that test left behind.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vadrel-local-XXXXXX";
        dir = wxString(mkdtemp(pattern));
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }
    wxString dir;
};

TEST(PlainFileName, OnlyPlainNamesBecomeLocalFiles) {
    // Backslash and colon are refused as well as the slash, although a Linux file name could hold
    // them. Dots are refused only when they are the whole name, which is why "..jpg" passes.
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"0001_20060921_140509.jpg", true},
        {"Garden picture.jpg", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x.jpg", false},
        {"a/b.jpg", false},
        {"a\\b.jpg", false},
        {"c:x.jpg", false},
        {"bell\x07.jpg", false},
        {"..jpg", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
}

TEST_F(Scratch, CommitReplacesTheTargetOnlyWhenComplete) {
    const wxString target = LocalPath(dir, "a.jpg");
    // The stream is a temporary that closes at the end of this statement, so "old" is in the file
    // before the download opens.
    std::ofstream(target.fn_str()) << "old";
    {
        // The inner block lets the destructor run before the last checks: after a commit it must
        // leave the finished file alone.
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "a.jpg"));
        EXPECT_TRUE(file.TargetExisted());
        ASSERT_TRUE(file.Write("new bytes", 9));
        EXPECT_EQ(Read(target), "old"); // still the old file while writing
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(Read(target), "new bytes");
    EXPECT_EQ(Entries(dir), 1u);
    struct stat st {};
    ASSERT_EQ(stat(target.fn_str(), &st), 0);
    // 0044 is the read permission of group and others. A file left at 0600 gives 0 here; one made
    // under the usual mask 022 has both bits.
    EXPECT_NE(st.st_mode & 0044, 0u) << "the download gets a normal file's permissions";
}

TEST_F(Scratch, AbandonKeepsAnOlderFileAndLeavesNothingPartial) {
    std::ofstream(LocalPath(dir, "old.jpg").fn_str()) << "old";
    {
        // No call to Abandon here: leaving the block without a Commit must have the same effect as
        // giving up explicitly, which the second block does.
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "old.jpg"));
        file.Write("partial", 7);
    } // abandoned by the destructor
    EXPECT_EQ(Read(LocalPath(dir, "old.jpg")), "old");
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "new.jpg"));
        EXPECT_TRUE(wxFileName::FileExists(file.TemporaryPath()));
        // The leading dot and ".part-" are what RemoveAbandonedDownloads later recognizes
        // leftovers by, so the two must change together.
        EXPECT_TRUE(wxFileName(file.TemporaryPath()).GetFullName().StartsWith(".new.jpg.part-"));
        file.Write("partial", 7);
        file.Abandon();
    }
    // A file under its final name is always a whole one: the partial data
    // went with the temporary file.
    EXPECT_FALSE(wxFileName::Exists(LocalPath(dir, "new.jpg")));
    EXPECT_EQ(Entries(dir), 1u);
}

// The process's file creation mask is process-wide: a download on a worker
// thread must never change it, not even for a moment. Every call the
// program makes goes through this definition.
int umaskCalls = 0;

} // namespace
} // namespace vadrel

// Defined outside the namespace and with C linkage, so that it takes the place of the C library's
// function. It counts the call and passes it on, so the mask still works as usual.
extern "C" mode_t umask(mode_t mask) {
    ++vadrel::umaskCalls;
    using Umask = mode_t (*)(mode_t);
    // RTLD_NEXT finds the definition that comes after this one in the search order. Calling umask
    // by its name here would lead back into this function without end.
    static const auto real = reinterpret_cast<Umask>(dlsym(RTLD_NEXT, "umask"));
    return real(mask);
}

namespace vadrel {
namespace {

TEST_F(Scratch, TheDownloadGetsTheUsersModeWithoutTouchingTheMask) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        // The test's own calls are counted too. The counter is therefore cleared after this one
        // and checked before the mask is put back.
        const mode_t before = umask(mask);
        umaskCalls = 0;
        const wxString name = wxString::Format("m%03o.jpg", static_cast<unsigned>(mask));
        {
            LocalDownloadFile file;
            ASSERT_TRUE(file.Open(dir, name));
            ASSERT_TRUE(file.Write("x", 1));
            ASSERT_TRUE(file.Commit());
        }
        EXPECT_EQ(umaskCalls, 0) << "the mask was changed";
        umask(before);
        struct stat st {};
        ASSERT_EQ(stat(LocalPath(dir, name).fn_str(), &st), 0);
        // A new file asks for 0666 and the mask takes bits away: 022 leaves 0644, 027 leaves 0640
        // and 077 leaves 0600.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << mask;
    }
}

// The calls a commit makes, as the disk sees them: what was on the disk
// under the final name at each step.
struct SyncRecord {
    // The names of the calls in the order they came. Its length before a call is that call's
    // index.
    std::vector<std::string> steps;
    std::string target;
    // Counted over the calls actually made: 0 to 3 mean time, sync, rename and sync folder in a
    // commit that makes all four.
    int failAt = -1; // the step (0..3) that fails with EIO
    bool targetExistedAtSync = false;
    std::time_t timeAtRename = 0;
    // Kept from the time step, because the rename step receives paths and no descriptor.
    int fdAtRename = -1;
};
// The operations are plain function pointers and cannot capture anything, so they reach the test's
// record through this pointer. It must be set before kRecordingOps is put in use.
SyncRecord* g_sync = nullptr;

// Notes the step first and then decides, so a failing step is in the list as well. With failAt 2
// and two names noted, the next call has index 2 and returns -1 with EIO in errno, as a failing
// system call would.
int Step(const char* name) {
    const int index = static_cast<int>(g_sync->steps.size());
    g_sync->steps.push_back(name);
    if (index == g_sync->failAt) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Except for the folder's flush, which is only noted, the steps do the real work once Step lets
// them, so the tests can check the file itself too.
const LocalFileSyncOps kRecordingOps = {
    [](int fd, std::time_t when) {
        g_sync->fdAtRename = fd;
        if (Step("time") != 0)
            return -1;
        // The access time and the modification time, both in whole seconds.
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        return futimens(fd, times);
    },
    [](int fd) {
        struct stat st {};
        // Looked at before the flush: if the target already exists, the name was given before the
        // data was on the disk.
        g_sync->targetExistedAtSync = stat(g_sync->target.c_str(), &st) == 0;
        return Step("sync") != 0 ? -1 : fsync(fd);
    },
    [](const char* from, const char* to) {
        struct stat st {};
        // Asks for the time through the descriptor, before the rename runs. If no time was set
        // through these operations the field stays 0, which cannot pass for the expected time.
        if (g_sync->fdAtRename >= 0 && fstat(g_sync->fdAtRename, &st) == 0)
            g_sync->timeAtRename = st.st_mtime;
        // A failing step skips the real rename, so the older file stays under the target name.
        return Step("rename") != 0 ? -1 : std::rename(from, to);
    },
    [](const char*) { return Step("sync folder"); },
};

class CommitOrder : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // The record comes before the table, and TearDown goes the other way round, so no
        // operation finds the pointer null.
        g_sync = &record;
        SetLocalFileSyncOps(&kRecordingOps);
    }
    void TearDown() override {
        SetLocalFileSyncOps(nullptr);
        g_sync = nullptr;
        Scratch::TearDown();
    }
    SyncRecord record;
};

TEST_F(CommitOrder, DataAndTimeReachTheDiskBeforeTheNameAndTheFolderAfter) {
    const wxString target = LocalPath(dir, "0001_20060921_140509.jpg");
    // Needed before Commit: the sync step looks up this path to see whether the name is there too
    // early.
    record.target = std::string(target.fn_str());
    // 14:05:09 UTC on 21 September 2006, the same date and time as in the file name.
    constexpr std::time_t kRecorded = 1158847509;
    LocalDownloadFile file;
    ASSERT_TRUE(file.Open(dir, "0001_20060921_140509.jpg"));
    ASSERT_TRUE(file.Write("picture", 7));
    file.SetModificationTime(kRecorded);
    ASSERT_TRUE(file.Commit());
    // Flushing after the time is set puts both on the disk together. Flushing the folder last is
    // what makes the new name itself durable.
    EXPECT_EQ(record.steps, (std::vector<std::string>{"time", "sync", "rename", "sync folder"}));
    EXPECT_FALSE(record.targetExistedAtSync) << "the name came before the data was on the disk";
    EXPECT_EQ(record.timeAtRename, kRecorded) << "the file took its name before its time";
    struct stat st {};
    ASSERT_EQ(stat(target.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kRecorded);
    EXPECT_EQ(Read(target), "picture");
}

TEST_F(CommitOrder, AFailedFlushOrRenameKeepsTheOlderFileAndLeavesNothing) {
    const wxString target = LocalPath(dir, "clip.avi");
    record.target = std::string(target.fn_str());
    for (const int failAt : {1, 2}) { // the data's flush, the rename
        std::ofstream(target.fn_str()) << "older";
        // The index must start from 0 again. The first round leaves "time" and "sync" in the list,
        // so without this the second round's failAt of 2 would hit its time step instead of the
        // rename.
        record.steps.clear();
        record.failAt = failAt;
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "clip.avi"));
        ASSERT_TRUE(file.Write("newer", 5));
        file.SetModificationTime(1158847509);
        EXPECT_FALSE(file.Commit()) << failAt;
        EXPECT_FALSE(file.ErrorText().empty());
        EXPECT_EQ(Read(target), "older") << failAt;
        // The download object is still alive at this point, so the failed Commit itself has to
        // remove the temporary file; the destructor has not run yet.
        EXPECT_EQ(Entries(dir), 1u) << "a temporary file was left, step " << failAt;
    }
}

// The folder is flushed after the rename, when the whole file already stands under its final name,
// so there is nothing left to take back.
TEST_F(CommitOrder, AFolderThatCannotBeFlushedStillHoldsTheWholeFile) {
    const wxString target = LocalPath(dir, "a.jpg");
    record.target = std::string(target.fn_str());
    record.failAt = 3;
    LocalDownloadFile file;
    ASSERT_TRUE(file.Open(dir, "a.jpg"));
    ASSERT_TRUE(file.Write("whole", 5));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(Read(target), "whole");
    EXPECT_EQ(Entries(dir), 1u);
}

TEST(Checksum, Crc32OfTheStandardCheckText) {
    // The published check value of CRC-32 for these nine digits.
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    // Summed in pieces as in one.
    EXPECT_EQ(Crc32(Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

// A disk that does not give back what it was given: the bytes change after
// they were written (through the handle, behind the download's back) or the
// flush loses the end of the file.
const LocalFileSyncOps kLosingFlushOps = {
    [](int fd, std::time_t when) {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        return futimens(fd, times);
    },
    [](int fd) {
        struct stat st {};
        // Cuts off the last byte and then reports success: of the 13 bytes written below, 12
        // remain. The loss shows only if the file is read back after the flush.
        if (fstat(fd, &st) != 0 || ftruncate(fd, st.st_size - 1) != 0)
            return -1;
        return fsync(fd);
    },
    [](const char* from, const char* to) { return std::rename(from, to); },
    [](const char*) { return 0; },
};

TEST_F(Scratch, AReadBackThatDiffersFailsTheCommitAndKeepsTheOlderFile) {
    const wxString target = LocalPath(dir, "PICT0001.JPG");
    for (const bool losingFlush : {false, true}) {
        std::ofstream(target.fn_str()) << "older";
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "PICT0001.JPG"));
        ASSERT_TRUE(file.Write("newer picture", 13));
        if (losingFlush) {
            SetLocalFileSyncOps(&kLosingFlushOps);
        } else {
            // Turns "newer picture" into "neXer picture". The length stays 13, so a comparison of
            // sizes would miss it, and the sum taken in Write knows nothing of the change.
            ASSERT_EQ(std::fseek(file.Handle(), 2, SEEK_SET), 0);
            ASSERT_EQ(std::fputc('X', file.Handle()), 'X');
            ASSERT_EQ(std::fseek(file.Handle(), 0, SEEK_END), 0);
        }
        EXPECT_FALSE(file.Commit()) << losingFlush;
        // Taken out straight after the commit, since later downloads in this process would
        // otherwise lose their last byte as well.
        SetLocalFileSyncOps(nullptr);
        EXPECT_FALSE(file.Verified());
        EXPECT_EQ(file.ErrorText(),
                  "the file read back from the disk differs from what came from the device");
        EXPECT_EQ(Read(target), "older") << losingFlush;
        EXPECT_EQ(Entries(dir), 1u) << "a temporary file was left";
    }
}

TEST_F(Scratch, AFileChangedAfterItsCheckIsCommittedAsChanged) {
    // A clip: its bytes are checked as they came, then its repair rewrites
    // them through the handle.
    const wxString target = LocalPath(dir, "clip.avi");
    LocalDownloadFile file;
    ASSERT_TRUE(file.Open(dir, "clip.avi"));
    ASSERT_TRUE(file.Write("RIFF....AVI ", 12));
    EXPECT_EQ(file.BytesWritten(), 12u);
    EXPECT_EQ(file.Checksum(), Crc32(0, "RIFF....AVI ", 12));
    // Compares the file with the sum of what came, before the repair. The change below is then
    // accepted, whereas the test above makes its change without this call and its Commit fails. A
    // repair must therefore come after this check.
    ASSERT_TRUE(file.VerifyWritten());
    ASSERT_EQ(std::fseek(file.Handle(), 4, SEEK_SET), 0);
    // Replaces the four dots, bytes 4 to 7, with the RIFF size in little-endian order: 12 bytes in
    // the file less the 8 of the header make 4.
    ASSERT_EQ(std::fwrite("\x04\0\0\0", 1, 4, file.Handle()), 4u);
    EXPECT_TRUE(file.Commit());
    EXPECT_TRUE(file.Verified());
    // The length is given because the text contains zero bytes; without it the string would end
    // after the \x04.
    EXPECT_EQ(Read(target), std::string("RIFF\x04\0\0\0AVI ", 12));
}

TEST_F(Scratch, AbandonedDownloadsGoButHeldOnesAndOthersFilesStay) {
    // What a killed run leaves, next to things that only look like it.
    const std::string base(dir.fn_str());
    // A leftover is a regular file whose name has a leading dot, then ".part-" and six letters or
    // digits at the end. The entries after the first two each miss one of these conditions.
    std::ofstream(base + "/.a.jpg.part-Ab12Cd") << "killed";
    std::ofstream(base + "/.b.avi.part-000000") << "killed";
    std::ofstream(base + "/.c.jpg.part-Ab12") << "not ours";   // suffix too short
    std::ofstream(base + "/.d.jpg.part-Ab12C!") << "not ours"; // not a suffix of ours
    std::ofstream(base + "/e.jpg.part-Ab12Cd") << "not hidden";
    ASSERT_EQ(mkdir((base + "/.f.jpg.part-Ab12Cd").c_str(), 0700), 0);
    std::ofstream(base + "/target") << "someone's";
    // The name fits, but it is a link: neither the link nor the file it leads to may go.
    ASSERT_EQ(symlink((base + "/target").c_str(), (base + "/.g.jpg.part-Ab12Cd").c_str()), 0);

    // Its temporary name has the form of a leftover too. It stays because the download still holds
    // it, so cleaning up while another download runs does no harm.
    LocalDownloadFile running; // another download, still going
    ASSERT_TRUE(running.Open(dir, "h.jpg"));
    ASSERT_TRUE(running.Write("held", 4));

    EXPECT_EQ(RemoveAbandonedDownloads(dir), 2);
    for (const char* gone : {"/.a.jpg.part-Ab12Cd", "/.b.avi.part-000000"})
        EXPECT_FALSE(wxFileName::Exists(base + gone)) << gone;
    // NO_FOLLOW asks about the link itself and not about the file it points to.
    for (const char* kept : {"/.c.jpg.part-Ab12", "/.d.jpg.part-Ab12C!", "/e.jpg.part-Ab12Cd",
                             "/.f.jpg.part-Ab12Cd", "/.g.jpg.part-Ab12Cd", "/target"})
        EXPECT_TRUE(wxFileName::Exists(base + kept, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW))
            << kept;
    EXPECT_TRUE(wxFileName::Exists(running.TemporaryPath())) << "a running download lost its file";
    ASSERT_TRUE(running.Commit());
    EXPECT_EQ(Read(LocalPath(dir, "h.jpg")), "held");
}

TEST_F(Scratch, ADownloadsFileIsFreeOnceItEnds) {
    // A download that is given up (or killed) no longer holds its file.
    wxString left;
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "x.jpg"));
        left = file.TemporaryPath();
        // What a killed process leaves: the name without its holder.
        ASSERT_TRUE(wxCopyFile(left, left + "-copy"));
    }
    EXPECT_FALSE(wxFileName::Exists(left));
    const wxString copy = left + "-copy";
    // Gives the copy the name the download used. It must now count as abandoned: what protects a
    // file is a live holder, not a name that was once in use.
    ASSERT_TRUE(wxRenameFile(copy, left));
    EXPECT_EQ(RemoveAbandonedDownloads(dir), 1);
    EXPECT_EQ(Entries(dir), 0u);
}

TEST(LocalFileError, ReasonsInWords) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOSPC, "the disk is full"},
        {EDQUOT, "the disk quota is exhausted"},
        {EACCES, "permission denied"},
        {EPERM, "permission denied"},
        {EROFS, "the disk is read-only"},
        {EFBIG, "the file is too large for this disk"},
        {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalFileErrorText(c.error), c.text) << c.error;
    // For errors without a wording of their own some text must still come; which one is not fixed
    // here. Just 0, no error, gives an empty text.
    EXPECT_FALSE(LocalFileErrorText(EIO).empty());
}

TEST_F(Scratch, AFailedWriteSaysWhyAndLeavesNothing) {
    const std::string big(200000, 'b');
    {
        // Declared before the download and so destroyed after it: the clean-up of the temporary
        // file still runs under the limit.
        FileSizeLimit limit(65536);
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "big.avi"));
        // The 200000 bytes exceed the limit of 65536, but buffering may put the error off until
        // the commit, so a failure in either call will do.
        const bool written = file.Write(big.data(), big.size()) && file.Commit();
        EXPECT_FALSE(written);
        EXPECT_EQ(file.ErrorText(), "the file is too large for this disk");
    }
    EXPECT_EQ(Entries(dir), 0u);
}

TEST_F(Scratch, NamesUpToTheFileSystemsLimitCanBeDownloaded) {
    // 255 bytes is the most a name may have; the temporary file's name must
    // stay within it too.
    const wxString names[] = {
        wxString(250, 'n') + ".jpg", wxString(wxUniChar(0xE9), 120) + ".jpg", // 244 bytes in UTF-8
    };
    for (const wxString& name : names) {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, name)) << name.length();
        ASSERT_TRUE(file.Write("x", 1));
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(Read(LocalPath(dir, name)), "x");
    }
    EXPECT_EQ(Entries(dir), 2u);
}

TEST_F(Scratch, UnsafeNamesAreRefused) {
    LocalDownloadFile file;
    EXPECT_FALSE(file.Open(dir, "../escape.jpg"));
    // The folder must exist already: Open does not make it.
    EXPECT_FALSE(file.Open(dir + "/missing", "a.jpg"));
    EXPECT_EQ(Entries(dir), 0u);
}

// Clears the three variables that choose the temporary folder, so the result does not depend on
// the environment the tests were started in.
class TempEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) {
            wxString value;
            // A variable that was not set is kept as an empty string, and TearDown unsets it again
            // instead of setting it to nothing.
            saved.push_back({v, wxGetEnv(v, &value) ? value : wxString()});
            wxUnsetEnv(v);
        }
    }
    void TearDown() override {
        for (const auto& s : saved) {
            if (s.second.empty())
                wxUnsetEnv(s.first);
            else
                wxSetEnv(s.first, s.second);
        }
    }
    std::vector<std::pair<wxString, wxString>> saved;
};

TEST_F(TempEnvironment, TemporaryDirectoryOrder) {
    // Set from the weakest to the strongest: each new non-empty variable must win over those
    // already set, so TMPDIR beats TMP and TMP beats TEMP.
    wxSetEnv("TEMP", "/t3");
    EXPECT_EQ(TemporaryBase(), "/t3");
    wxSetEnv("TMP", "/t2");
    EXPECT_EQ(TemporaryBase(), "/t2");
    wxSetEnv("TMPDIR", ""); // set but empty: skipped
    EXPECT_EQ(TemporaryBase(), "/t2");
    wxSetEnv("TMPDIR", "/t1");
    EXPECT_EQ(TemporaryBase(), "/t1");
    wxUnsetEnv("TMPDIR");
    wxUnsetEnv("TMP");
    wxUnsetEnv("TEMP");
    EXPECT_EQ(TemporaryBase(), wxFileName::GetTempDir());
}

TEST_F(TempEnvironment, PreviewFolderIsPrivateAndGoesAway) {
    wxString path;
    {
        PrivateTempDirectory folder;
        path = folder.Path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(folder.Path(), path); // created once
        struct stat st {};
        ASSERT_EQ(stat(path.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The folder must go even though it is not empty: a file left behind in it is removed with
        // it.
        std::ofstream(LocalPath(path, "left.jpg").fn_str()) << "x";
    }
    EXPECT_FALSE(wxFileName::DirExists(path));
}

} // namespace
} // namespace vadrel
