#include "device/LocalFile.h"
#include "session/TempDirectory.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <fstream>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <dlfcn.h>

namespace vadrel {
namespace {

std::string Read(const wxString& path) {
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::ostringstream bytes;  // in one piece: a card image is tens of MiB
    bytes << in.rdbuf();
    return bytes.str();
}

size_t Entries(const wxString& dir) {
    wxArrayString all;
    wxDir::GetAllFiles(dir, &all, "", wxDIR_FILES | wxDIR_HIDDEN);
    return all.size();
}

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
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"0001_20060921_140509.jpg", true}, {"Garden picture.jpg", true}, {"", false},
        {".", false},   {"..", false},      {"../x.jpg", false},    {"a/b.jpg", false},
        {"a\\b.jpg", false}, {"c:x.jpg", false}, {"bell\x07.jpg", false}, {"..jpg", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
}

TEST_F(Scratch, CommitReplacesTheTargetOnlyWhenComplete) {
    const wxString target = LocalPath(dir, "a.jpg");
    std::ofstream(target.fn_str()) << "old";
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "a.jpg"));
        EXPECT_TRUE(file.TargetExisted());
        ASSERT_TRUE(file.Write("new bytes", 9));
        EXPECT_EQ(Read(target), "old");  // still the old file while writing
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(Read(target), "new bytes");
    EXPECT_EQ(Entries(dir), 1u);
    struct stat st {};
    ASSERT_EQ(stat(target.fn_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u) << "the download gets a normal file's permissions";
}

TEST_F(Scratch, AbandonKeepsAnOlderFileAndLeavesNothingPartial) {
    std::ofstream(LocalPath(dir, "old.jpg").fn_str()) << "old";
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "old.jpg"));
        file.Write("partial", 7);
    }  // abandoned by the destructor
    EXPECT_EQ(Read(LocalPath(dir, "old.jpg")), "old");
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "new.jpg"));
        EXPECT_TRUE(wxFileName::FileExists(file.TemporaryPath()));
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

extern "C" mode_t umask(mode_t mask) {
    ++vadrel::umaskCalls;
    using Umask = mode_t (*)(mode_t);
    static const auto real = reinterpret_cast<Umask>(dlsym(RTLD_NEXT, "umask"));
    return real(mask);
}

namespace vadrel {
namespace {

TEST_F(Scratch, TheDownloadGetsTheUsersModeWithoutTouchingTheMask) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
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
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << mask;
    }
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
    EXPECT_FALSE(LocalFileErrorText(EIO).empty());
}

TEST_F(Scratch, AFailedWriteSaysWhyAndLeavesNothing) {
    const std::string big(200000, 'b');
    {
        FileSizeLimit limit(65536);
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(dir, "big.avi"));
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
        wxString(250, 'n') + ".jpg",
        wxString(wxUniChar(0xE9), 120) + ".jpg",  // 244 bytes in UTF-8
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
    EXPECT_FALSE(file.Open(dir + "/missing", "a.jpg"));
    EXPECT_EQ(Entries(dir), 0u);
}

class TempEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) {
            wxString value;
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
    wxSetEnv("TEMP", "/t3");
    EXPECT_EQ(TemporaryBase(), "/t3");
    wxSetEnv("TMP", "/t2");
    EXPECT_EQ(TemporaryBase(), "/t2");
    wxSetEnv("TMPDIR", "");  // set but empty: skipped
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
        EXPECT_EQ(folder.Path(), path);  // created once
        struct stat st {};
        ASSERT_EQ(stat(path.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(LocalPath(path, "left.jpg").fn_str()) << "x";
    }
    EXPECT_FALSE(wxFileName::DirExists(path));
}

} // namespace
} // namespace vadrel
