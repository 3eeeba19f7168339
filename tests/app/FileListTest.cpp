#include "app/FileList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vadrel {
namespace {

ListedFile File(const char* name, uint64_t size, bool folder = false) {
    ListedFile file;
    file.name = name;
    file.size = size;
    file.folder = folder;
    return file;
}

struct OrderCase {
    unsigned column;
    bool ascending;
    std::vector<size_t> order;
};

TEST(FileListOrder, SortsByEachColumnAndKeepsTheDevicesOrderOfEqualRows) {
    const std::vector<ListedFile> files = {
        File("b.jpg", 300),         // 0
        File("A.avi", 9000),        // 1
        File("a.avi", 300),         // 2
        File("DCIM", 0, true),      // 3
        File("c.txt", 20),          // 4
        File("Misc", 0, true),      // 5
    };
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
    wxObjectDataPtr<FileListModel> model(new FileListModel);
    model->Show(&files, {2, 0, 1}, {1, 0, 0});
    ASSERT_EQ(model->Rows(), 3u);
    EXPECT_EQ(model->CellText(0, kColumnName), "a\\\\b.jpg");  // shown escaped
    EXPECT_EQ(model->CellText(0, kColumnSize), "1024 B");
    EXPECT_EQ(model->CellText(1, kColumnSize), "1.0 kB");
    EXPECT_EQ(model->CellText(1, kColumnDownloaded), "yes");
    EXPECT_EQ(model->CellText(2, kColumnSize), "folder");
    EXPECT_EQ(model->CellText(2, kColumnDownloaded), "");
    EXPECT_EQ(model->RowOf(0), 1);
    EXPECT_EQ(model->RowOf(2), 0);
    model->Reorder({0, 1, 2});
    EXPECT_EQ(model->CellText(0, kColumnName), "b.jpg");
    EXPECT_EQ(model->RowOf(2), 2);
    model->SetDownloaded({0, 0, 1});
    EXPECT_EQ(model->CellText(0, kColumnDownloaded), "");
    EXPECT_EQ(model->CellText(2, kColumnDownloaded), "yes");
    model->Clear();
    EXPECT_EQ(model->Rows(), 0u);
    EXPECT_EQ(model->CellText(0, kColumnName), "");
}

struct LocalCase {
    const char* what;
    ListedFile file;
    bool downloaded;
};

TEST(FileListMarks, OnlyACompleteFileOfTheSameNameCounts) {
    char pattern[] = "/tmp/vadrel-marks-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/whole.jpg", std::ios::binary) << std::string(1000, 'x');
    std::ofstream(dir + "/Case.JPG", std::ios::binary) << std::string(10, 'x');
    std::ofstream(dir + "/empty.txt", std::ios::binary);
    std::ofstream(dir + "/clip.avi", std::ios::binary) << std::string(1420, 'x');
    std::ofstream(dir + "/CLIP2.AVI", std::ios::binary) << std::string(900, 'x');
    std::ofstream(dir + "/empty.avi", std::ios::binary);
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
        // Clips are repaired on the way: their size changes.
        {"a repaired clip, grown by its index", File("clip.avi", 1000), true},
        {"a repaired clip, its broken tail cut", File("CLIP2.AVI", 1000), true},
        {"an empty clip", File("empty.avi", 1000), false},
        {"a picture of another size is no clip", File("whole.jpg", 1420), false},
    };
    for (const LocalCase& c : cases)
        EXPECT_EQ(AlreadyDownloaded(dir, c.file), c.downloaded) << c.what;
    EXPECT_FALSE(AlreadyDownloaded("", File("whole.jpg", 1000)));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
} // namespace vadrel
