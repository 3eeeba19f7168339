/*
 * Checks how the file list is sorted, how the model turns that order into rows and cell texts, and
 * when a local file counts as already downloaded. The first two work on lists in memory, the last
 * on real files in a temporary folder. Sort orders are lists of indices into the device's file
 * list, while the downloaded flags stay indexed by file, so sorting again never moves them. For
 * the local files, small helpers build clips with correct chunk sizes and set modification times,
 * since size, structure and time all take part in the decision.
 */
#include "app/FileList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vadrel {
namespace {

// Leaves recorded at its default, with which the file's time is not compared: whole.jpg, written
// at the current time, still counts as downloaded.
ListedFile File(const char* name, uint64_t size, bool folder = false) {
    ListedFile file;
    file.name = name;
    file.size = size;
    file.folder = folder;
    return file;
}

// order[row] is the index of the file shown in that row, not the row of a file.
struct OrderCase {
    unsigned column;
    bool ascending;
    std::vector<size_t> order;
};

// Descending is not always the ascending order reversed. By size, files 0 and 2 (both 300 bytes)
// stay 0 before 2 in both directions, and so do folders 3 and 5. By name the whole order is
// reversed, including the tie of "A.avi" and "a.avi".
TEST(FileListOrder, SortsByEachColumnAndKeepsTheDevicesOrderOfEqualRows) {
    const std::vector<ListedFile> files = {
        File("b.jpg", 300),    // 0
        File("A.avi", 9000),   // 1
        File("a.avi", 300),    // 2
        File("DCIM", 0, true), // 3
        File("c.txt", 20),     // 4
        File("Misc", 0, true), // 5
    };
    // Parallel to files: files 1 and 4 are the downloaded ones.
    const std::vector<char> downloaded = {0, 1, 0, 0, 1, 0};
    const OrderCase cases[] = {
        // Names without regard to case; "A" before "a" when they fold equal.
        {kColumnName, true, {1, 2, 0, 4, 3, 5}},
        {kColumnName, false, {5, 3, 4, 0, 2, 1}},
        // Folders before files; equal sizes in the device's order either way.
        {kColumnSize, true, {3, 5, 4, 0, 2, 1}},
        {kColumnSize, false, {1, 0, 2, 4, 3, 5}},
        // Downloaded files first (up), last (down).
        {kColumnDownloaded, true, {1, 4, 0, 2, 3, 5}},
        {kColumnDownloaded, false, {0, 2, 3, 5, 1, 4}},
        // No column: the device's order.
        {kFileListColumns, true, {0, 1, 2, 3, 4, 5}},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(SortedOrder(files, downloaded, c.column, c.ascending), c.order)
            << "by column " << c.column << (c.ascending ? " up" : " down");
}

TEST(FileListModelTest, CellsAndRowsFollowTheOrder) {
    const std::vector<ListedFile> files = {File("b.jpg", 1025), File("DCIM", 0, true),
                                           File("a\\b.jpg", 1024)};
    // The model is reference counted; the pointer takes over the reference that new creates and
    // releases it at the end of the test.
    wxObjectDataPtr<FileListModel> model(new FileListModel);
    // Show gets the list by address, so files is declared before the model and outlives it. Row 0
    // then shows file 2, row 1 file 0 and row 2 file 1.
    model->Show(&files, {2, 0, 1}, {1, 0, 0});
    ASSERT_EQ(model->Rows(), 3u);
    EXPECT_EQ(model->CellText(0, kColumnName), "a\\\\b.jpg"); // shown escaped
    // The unit changes only above 1024: 1024 stays in bytes, while 1025 / 1024 rounds to 1.0 kB.
    EXPECT_EQ(model->CellText(0, kColumnSize), "1024 B");
    EXPECT_EQ(model->CellText(1, kColumnSize), "1.0 kB");
    EXPECT_EQ(model->CellText(1, kColumnDownloaded), "yes");
    EXPECT_EQ(model->CellText(2, kColumnSize), "folder");
    EXPECT_EQ(model->CellText(2, kColumnDownloaded), "");
    // The inverse of the order: takes a file index and gives its row.
    EXPECT_EQ(model->RowOf(0), 1);
    EXPECT_EQ(model->RowOf(2), 0);
    model->Reorder({0, 1, 2});
    EXPECT_EQ(model->CellText(0, kColumnName), "b.jpg");
    EXPECT_EQ(model->RowOf(2), 2);
    // Flags go by file index; after the reorder above, rows and files happen to have the same
    // numbers.
    model->SetDownloaded({0, 0, 1});
    EXPECT_EQ(model->CellText(0, kColumnDownloaded), "");
    EXPECT_EQ(model->CellText(2, kColumnDownloaded), "yes");
    model->Clear();
    EXPECT_EQ(model->Rows(), 0u);
    // A row that no longer exists gives an empty text instead of a read past the end.
    EXPECT_EQ(model->CellText(0, kColumnName), "");
}

struct LocalCase {
    const char* what;
    ListedFile file;
    bool downloaded;
};

// A clip as the repair leaves it: RIFF header, a header list, the movie
// list with `frames` frames of 100 bytes, the index, then `tail` bytes the
// repair left behind (the rest of the recorder's trailer).
std::string Clip(int frames, size_t tail = 0) {
    // RIFF sizes are little-endian, so the low byte goes first whatever the host's byte order.
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // A list's size includes its four-letter type, hence 4 + 56; the movie list gets the same by
    // starting its text with "movi".
    const std::string hdrl = "LIST" + u32(4 + 56) + "hdrl" + std::string(56, 'h');
    std::string movi = "movi";
    // Each frame takes 8 + 100 bytes. The even payload needs no padding byte, which RIFF would
    // require after an odd one.
    for (int i = 0; i < frames; ++i)
        movi += "00dc" + u32(100) + std::string(100, 'f');
    const std::string index = "idx1" + u32(16u * frames) + std::string(16u * frames, 'i');
    const std::string body = "AVI " + hdrl + "LIST" + u32(movi.size()) + movi + index;
    // The tail lies outside the RIFF size: Clip(2, 36) has a body of 340 bytes, so the header says
    // 340 while the file has 8 + 340 + 36 = 384.
    return "RIFF" + u32(body.size()) + body + std::string(tail, 't');
}

void Write(const std::string& path, const std::string& bytes, std::time_t when = 0) {
    // The stream is a temporary that closes at the end of this statement. Were it still open at
    // utimes, a late flush would set the time anew.
    std::ofstream(path, std::ios::binary) << bytes;
    if (when != 0) {
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        utimes(path.c_str(), times);
    }
}

ListedFile Recorded(const char* name, uint64_t size, std::time_t when) {
    ListedFile file = File(name, size);
    file.recorded = when;
    return file;
}

TEST(FileListMarks, OnlyTheSameRecordingCompleteInTheFolderCounts) {
    char pattern[] = "/tmp/vadrel-marks-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::time_t recorded = 1159447509; // the time the device gives the file
    Write(dir + "/whole.jpg", std::string(1000, 'x'));
    Write(dir + "/Case.JPG", std::string(10, 'x'));
    Write(dir + "/empty.txt", "");
    Write(dir + "/clip.avi", Clip(8));
    Write(dir + "/CLIP2.AVI", Clip(2, 36));
    const std::string whole = Clip(40);
    // Half of the 5060 bytes is 2530, which falls inside the movie list, so the cut file has a
    // valid start but lacks frames and index.
    Write(dir + "/cut.avi", whole.substr(0, whole.size() / 2));
    Write(dir + "/unrepaired.avi", std::string(900, 'x'));
    std::string stale = Clip(3);
    // Bytes 4 to 7 hold the RIFF size, right after the "RIFF" tag; all other chunks stay intact.
    stale.replace(4, 4, std::string(4, '\0')); // the recorder's RIFF size, never finished
    Write(dir + "/stale.avi", stale);
    Write(dir + "/empty.avi", "");
    Write(dir + "/timed.jpg", std::string(500, 'x'), recorded);
    // One second off must still match, while the rows with 60 and 3600 seconds off must not.
    Write(dir + "/rounded.jpg", std::string(500, 'x'), recorded + 1);
    // This file has 596 bytes but its rows say 9, so only its chunks and its time can decide.
    Write(dir + "/timed.avi", Clip(4), recorded);
    ASSERT_EQ(mkdir((dir + "/folder.jpg").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir + "/whole.jpg").c_str(), (dir + "/link.jpg").c_str()), 0);
    const LocalCase cases[] = {
        {"same name and size", File("whole.jpg", 1000), true},
        {"shorter on the device", File("whole.jpg", 999), false},
        {"longer on the device", File("whole.jpg", 1001), false},
        {"missing", File("other.jpg", 1000), false},
        {"names differ in case", File("case.jpg", 10), false},
        {"an empty file", File("empty.txt", 0), true},
        {"a folder of that name", File("folder.jpg", 0), false},
        {"a device folder", File("whole.jpg", 1000, true), false},
        {"no plain file name", File("../whole.jpg", 1000), false},
        {"a link to a complete file", File("link.jpg", 1000), true},
        // Clips are repaired on the way: their size changes, their chunks
        // tell whether they are whole.
        {"a repaired clip, grown by its index", File("clip.avi", 700), true},
        {"a repaired clip with the trailer's rest behind its index", File("CLIP2.AVI", 5000), true},
        {"a clip cut to half", File("cut.avi", 5000), false},
        {"a clip as it came, not repaired", File("unrepaired.avi", 1000), false},
        {"a clip whose header was never finished", File("stale.avi", 1000), false},
        {"an empty clip", File("empty.avi", 1000), false},
        {"a picture of another size is no clip", File("whole.jpg", 1420), false},
        // The time the program gave the file is the recording's.
        {"the recording's time", Recorded("timed.jpg", 500, recorded), true},
        {"the time rounded by the file system", Recorded("rounded.jpg", 500, recorded), true},
        {"another recording of the same name", Recorded("timed.jpg", 500, recorded + 3600), false},
        {"a whole clip of the recording", Recorded("timed.avi", 9, recorded), true},
        {"a whole clip of another recording", Recorded("timed.avi", 9, recorded - 60), false},
    };
    for (const LocalCase& c : cases)
        EXPECT_EQ(AlreadyDownloaded(dir, c.file), c.downloaded) << c.what;
    EXPECT_FALSE(AlreadyDownloaded("", File("whole.jpg", 1000)));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
} // namespace vadrel
