// Where downloads go below the download folder, the folders made for them,
// and the rule that decides whether the device may be freed after a run.
#include "session/DownloadFolders.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace vadrel {
namespace {

// The calendar values are given as people write them: tm counts years from 1900 and months from 0,
// so Local(2006, 9, 21, 23) fills in 106 and 8. The -1 lets mktime work out whether summer time
// applies on that day; a fixed 0 would move summer instants by an hour.
std::time_t Local(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Puts a bar before a part once something has been collected, so {"2006", "2006-09-21"} becomes
// "2006|2006-09-21" and an empty array becomes an empty string.
std::string Joined(const wxArrayString& parts) {
    std::string out;
    for (const wxString& part : parts)
        out += (out.empty() ? "" : "|") + part.ToStdString();
    return out;
}

TEST(DownloadFolders, TheFoldersOfAFileByItsPathOrItsDay) {
    // In a zone behind UTC this instant already falls on the 22nd in UTC, so a folder named by the
    // UTC day would fail the rows that expect 2006-09-21.
    const std::time_t late = Local(2006, 9, 21, 23); // a day's end in local time
    const struct {
        const char* name;
        std::time_t recorded;
        int32_t scheme;
        // Outermost folder first, empty for the download folder itself. A day scheme replaces the
        // folders of the path instead of adding to them: the same picture goes to DCIM|100ABCDE
        // without a scheme and to 2006|2006-09-21 with the year and the day.
        const char* folders;
    } cases[] = {
        {"DCIM/100ABCDE/PICT0001.JPG", late, kFoldersNone, "DCIM|100ABCDE"},
        {"DCIM/100ABCDE/PICT0001.JPG", late, kFoldersYearDay, "2006|2006-09-21"},
        {"DCIM/100ABCDE/PICT0001.JPG", late, kFoldersDay, "2006-09-21"},
        {"0001_20061231_235959.jpg", Local(2006, 12, 31, 12), kFoldersYearDay, "2006|2006-12-31"},
        {"0001_20061231_235959.jpg", Local(2006, 12, 31, 12), kFoldersNone, ""},
        // The memory does not tell the time: the download folder itself.
        {"DCIM/100ABCDE/PICT0001.JPG", 0, kFoldersDay, ""},
        // An unknown value sorts nothing.
        {"DCIM/PICT0001.JPG", late, 7, "DCIM"},
    };
    for (const auto& c : cases) {
        ListedFile file;
        file.name = c.name;
        file.recorded = c.recorded;
        EXPECT_EQ(Joined(DownloadSubfolders(file, c.scheme)), c.folders)
            << c.name << " " << c.scheme;
    }
    // The folders are cut off at the last slash, and a name without a slash stays as it is.
    EXPECT_EQ(LocalFileName("DCIM/100ABCDE/PICT0001.JPG"), "PICT0001.JPG");
    EXPECT_EQ(LocalFileName("ROOT.JPG"), "ROOT.JPG");
}

TEST(DownloadFolders, TheCommandLinesNames) {
    const struct {
        const char* text;
        bool known;
        int32_t value;
    } cases[] = {{"none", true, kFoldersNone},
                 {"year-day", true, kFoldersYearDay},
                 {"day", true, kFoldersDay},
                 {"Day", false, 0},
                 {"", false, 0},
                 {"year", false, 0}};
    for (const auto& c : cases) {
        int32_t value = -1;
        EXPECT_EQ(ParseDownloadFolders(c.text, value), c.known) << c.text;
        // The value is compared for known names alone; what a refused text leaves in it is not
        // fixed here. "Day" is refused, so the case of the letters counts.
        if (c.known) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

class FolderScratch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vadrel-folders-XXXXXX";
        dir = wxString(mkdtemp(pattern));
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }
    bool IsDir(const wxString& path) {
        // lstat looks at the entry itself: a link that leads to a folder does not count as a
        // folder here.
        struct stat st {};
        return ::lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    wxString dir;
};

TEST_F(FolderScratch, FoldersAreMadeWithTheUsersMaskAndUsedWhenThere) {
    // The mask belongs to the whole process. It is put back before the result is asserted, because
    // a failed ASSERT returns at once and would leave 027 in force for the tests that follow.
    const mode_t old = ::umask(027);
    DownloadFolderMaker maker;
    const bool made = maker.Make(dir, wxSplit("2006/2006-09-21", '/'));
    ::umask(old);
    ASSERT_TRUE(made) << maker.ErrorText();
    EXPECT_EQ(maker.Folder(), dir + "/2006/2006-09-21");
    struct stat st {};
    ASSERT_EQ(::stat(maker.Folder().fn_str(), &st), 0);
    // Full folder permissions less the mask: 0777 without 027 leaves 0750.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    // There already: used as it is, and not taken away again.
    DownloadFolderMaker again;
    // 2006 is there from the first maker, so this call adds 2006-09-22 alone, and that is all the
    // clean-up below may take away.
    ASSERT_TRUE(again.Make(dir, wxSplit("2006/2006-09-22", '/')));
    again.RemoveEmptyMade();
    EXPECT_TRUE(IsDir(dir + "/2006"));
    EXPECT_FALSE(IsDir(dir + "/2006/2006-09-22"));
    // A made folder that received a file stays.
    ASSERT_TRUE(again.Make(dir, wxSplit("DCIM/100ABCDE", '/')));
    // The file makes the inner folder non-empty, and with it the outer one, so the clean-up has to
    // leave both.
    std::ofstream((again.Folder() + "/PICT0001.JPG").ToStdString()) << "x";
    again.RemoveEmptyMade();
    EXPECT_TRUE(IsDir(dir + "/DCIM/100ABCDE"));
}

TEST_F(FolderScratch, NothingIsMadeOutsideTheDownloadFolder) {
    // A sibling of the download folder, reached through the link base/DCIM. If the maker followed
    // that link, 100ABCDE would appear in here.
    const wxString outside = dir + "/outside";
    ASSERT_EQ(::mkdir(outside.fn_str(), 0700), 0);
    const wxString base = dir + "/downloads";
    ASSERT_EQ(::mkdir(base.fn_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.fn_str(), (base + "/DCIM").fn_str()), 0);
    std::ofstream((base + "/FILE").ToStdString()) << "x";
    const struct {
        const char* parts;
        const char* error;
    } cases[] = {
        {"DCIM/100ABCDE", "is in the way: it is not a folder"}, // a link
        {"FILE/100ABCDE", "is in the way: it is not a folder"}, // a file
        {"..|escape", "is not a safe local name"},
        {"a\\b", "is not a safe local name"},
        {"CON", "is not a safe local name"},
        {"dot.", "is not a safe local name"},
    };
    for (const auto& c : cases) {
        DownloadFolderMaker maker;
        // The row that begins with a dot is split at the bar, the others at the slash. The null as
        // last argument switches off wxSplit's escape character, by default a backslash, so that
        // a\b arrives as one part with its backslash.
        EXPECT_FALSE(maker.Make(base, wxSplit(c.parts, c.parts[0] == '.' ? '|' : '/', '\0')))
            << c.parts;
        EXPECT_NE(maker.ErrorText().find(c.error), wxString::npos)
            << c.parts << ": " << maker.ErrorText();
        // Cleaning up after a refused Make must be possible too, and must not reach past the
        // download folder.
        maker.RemoveEmptyMade();
    }
    // ls -A also lists hidden entries, so the command succeeds only if the outside folder is
    // completely empty.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + outside.ToStdString() + "')\"").c_str()), 0);
    // From base, the parts .. and escape would lead to dir/escape, which is why that path is
    // looked for.
    EXPECT_EQ(std::system(("test ! -e '" + dir.ToStdString() + "/escape'").c_str()), 0);
}

TEST(FreeTheDevice, OnlyAWholeVerifiedRunFreesTheDevice) {
    const struct {
        // In order: the files of the run, those that came, those kept or skipped, those that
        // failed, and whether the run was stopped. The stop outranks missing files: {3, 1, 0, 0,
        // true} reports the stop, while {3, 2, 0, 0, false} reports that not every file came.
        RunOutcome run;
        int onDevice;
        bool deleteAllowed;
        bool eraseAllowed;
        const char* reason; // of the card's refusal
    } cases[] = {
        {{3, 3, 0, 0, false}, 3, true, true, ""},
        {{2, 2, 0, 0, false}, 3, true, false, ""}, // a card frees what came; the memory only whole
        {{3, 2, 0, 1, false},
         3,
         false,
         false,
         "Nothing was deleted from the device: 1 file failed or was refused."},
        {{3, 1, 0, 2, false},
         3,
         false,
         false,
         "Nothing was deleted from the device: 2 files failed or were refused."},
        {{3, 2, 1, 0, false},
         3,
         false,
         false,
         "Nothing was deleted from the device: 1 file was kept or skipped, not downloaded."},
        {{3, 3, 0, 0, true},
         3,
         false,
         false,
         "Nothing was deleted from the device: the download was stopped."},
        {{3, 1, 0, 0, true},
         3,
         false,
         false,
         "Nothing was deleted from the device: the download was stopped."},
        {{3, 2, 0, 0, false},
         3,
         false,
         false,
         "Nothing was deleted from the device: not every file was downloaded."},
        {{0, 0, 0, 0, false}, 0, false, false, ""}, // nothing to free, nothing to say
    };
    for (const auto& c : cases) {
        const FreeDecision card = DecideDeleteAfter(c.run);
        EXPECT_EQ(card.allowed, c.deleteAllowed) << c.reason;
        EXPECT_EQ(card.reason, c.reason);
        if (card.allowed) {
            // The count covers the files this run verified, so 2 of 3 files on the card give a
            // count of 2.
            EXPECT_EQ(card.count, c.run.verified);
        }
        const FreeDecision memory = DecideEraseAfter(c.run, c.onDevice);
        EXPECT_EQ(memory.allowed, c.eraseAllowed) << c.reason;
        // With files on the device, a refusal must bring a reason and a permission must not. With
        // none, the right side is false whatever the reason says, so just the refusal is checked.
        EXPECT_EQ(memory.allowed, memory.reason.empty() && c.onDevice > 0) << c.reason;
    }
    // Two files came and three are on the device, which leaves 3 - 2 = 1 in the sentence.
    EXPECT_EQ(DecideEraseAfter({2, 2, 0, 0, false}, 3).reason,
              "The device was not erased: it can only be erased whole, and 1 of its 3 files were "
              "not downloaded in this run.");
    EXPECT_NE(DeleteAfterQuestion(4).find("All 4 downloaded files"), wxString::npos);
    EXPECT_NE(EraseAfterQuestion(7).find("All 7 files of the built-in memory"), wxString::npos);
}

} // namespace
} // namespace vadrel
