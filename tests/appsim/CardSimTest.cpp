// The window connected to a device that records onto its memory card: the
// card image is made and judged by the real FAT tools.
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vadrel {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed + (i >> 9));
    return bytes;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

class CardSim : public ::testing::Test {
protected:
    void SetUp() override {
        sources = world.Folder("sources");
        image = world.Directory() + "/card.img";
        files = {{"Garden picture.jpg", Pattern(70000, 1)},
                 {"CLIP0001.AVI", Pattern(61440, 2)},
                 {"notes.txt", Pattern(10, 3)},
                 {"PHOTO.JPG", Pattern(2000, 4)}};
        for (const auto& f : files)
            std::ofstream(sources + "/" + f.first, std::ios::binary) << f.second;
        ASSERT_EQ(Shell("mkfs.fat -F 16 -n VADRELCARD -C '" + image + "' 20480 >/dev/null"), 0);
        for (const auto& f : files)
            ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + sources + "/" + f.first + "' ::"), 0);
        ASSERT_EQ(Shell("mmd -i '" + image + "' ::DCIM"), 0);
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
        frame->Show();
        FrameProbe::Yield();
        FrameProbe w(frame);
        ASSERT_FALSE(w.ConnectEntries().empty());
        w.Command(w.ConnectEntries().front().first);
    }
    void TearDown() override {
        frame->Close(true);
        FrameProbe::Yield();
    }
    int Row(const std::string& name) {
        FrameProbe w(frame);
        for (int row = 0; row < w.Rows(); ++row)
            if (w.Cell(row, 0) == name)
                return row;
        return -1;
    }
    void SelectOnly(const std::string& name) {
        FrameProbe w(frame);
        w.Click(ID_DESELECT_ALL);
        w.List()->SetItemState(Row(name), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        FrameProbe::Yield();
    }
    bool WaitForWorker() {
        return FrameProbe::WaitFor([this] { return !frame->WorkerRunning(); });
    }

    SimWorld world;
    std::string sources;
    std::string image;
    std::vector<std::pair<std::string, std::string>> files;
    std::shared_ptr<ScriptedDialogs> dialogs;
    VadrelFrame* frame = nullptr;
};

TEST_F(CardSim, ListsTheRootDirectoryButNotTheLabel) {
    FrameProbe w(frame);
    EXPECT_EQ(w.Status(1), "connected");
    EXPECT_EQ(w.Status(2), "MMC");
    EXPECT_EQ(w.Rows(), 5);
    for (const auto& f : files)
        EXPECT_GE(Row(f.first), 0) << f.first;
    ASSERT_GE(Row("DCIM"), 0);
    EXPECT_EQ(w.Cell(Row("DCIM"), 1), "0 B");
    EXPECT_LT(Row("VADRELCARD"), 0);
    EXPECT_EQ(w.Cell(Row("Garden picture.jpg"), 1), "68.4 kB");
    EXPECT_TRUE(w.InMenu(ID_INIT_MMC));
    EXPECT_EQ(w.ButtonLabel(ID_DELETE), "Delete selected files");
    // The card's size and free space from its file system.
    EXPECT_EQ(w.LabelStartingWith("Available: ").find("Available: "), 0u);
    EXPECT_NE(w.LabelStartingWith("Available: ").find(" MByte, Free: "), std::string::npos);
    w.Command(ID_DISCONNECT);
    EXPECT_FALSE(w.InMenu(ID_INIT_MMC));
}

TEST_F(CardSim, DownloadedFilesAreIdentical) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    SelectOnly("Garden picture.jpg");
    w.List()->SetItemState(Row("CLIP0001.AVI"), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    w.List()->SetItemState(Row("notes.txt"), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    FrameProbe::Yield();
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    for (const auto& f : files) {
        if (f.first != "PHOTO.JPG") {  // not selected
            EXPECT_EQ(ReadFile(target + "/" + f.first), f.second) << f.first;
        }
    }
    EXPECT_FALSE(wxFileName::Exists(target + "/PHOTO.JPG"));
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Status(1), "All files finished.");
}

TEST_F(CardSim, AnsweringNoKeepsTheLocalFile) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    std::ofstream(target + "/notes.txt") << "mine";
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    SelectOnly("notes.txt");
    dialogs->answers.push_back(DialogAnswer::No);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(ReadFile(target + "/notes.txt"), "mine");
    ASSERT_EQ(dialogs->Questions().size(), 2u);  // the directory, then the overwrite
    EXPECT_EQ(dialogs->Questions()[1].caption, "File Overwrite");
    EXPECT_TRUE(dialogs->Messages().empty());
}

TEST_F(CardSim, DeletingFreesTheFileAndTheCardStaysClean) {
    FrameProbe w(frame);
    const std::string before = w.LabelStartingWith("Available: ");
    SelectOnly("Garden picture.jpg");
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_EQ(dialogs->Questions().back().text, "Do you want to delete all selected files?");
    EXPECT_EQ(w.Rows(), 4);
    EXPECT_LT(Row("Garden picture.jpg"), 0);
    EXPECT_NE(w.LabelStartingWith("Available: "), before);  // more free space
    EXPECT_TRUE(dialogs->Messages().empty());
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "' >/dev/null"), 0);
    EXPECT_NE(Shell("mdir -i '" + image + "' '::Garden picture.jpg' >/dev/null 2>&1"), 0);
    EXPECT_EQ(Shell("mdir -i '" + image + "' ::notes.txt >/dev/null 2>&1"), 0);
}

TEST_F(CardSim, AFailedDeleteIsSaidWithTheNameAndTheListComesFromTheCard) {
    // The card fails its second block write (the first FAT copy, after the
    // directory entry): the file is gone from the card, its clusters lost.
    FrameProbe w(frame);
    w.Command(ID_DISCONNECT);
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                   "\nfault_card_write_from = 2\n");
    w.Command(w.ConnectEntries().front().first);
    ASSERT_EQ(w.Status(1), "connected");
    SelectOnly("Garden picture.jpg");
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "Deleting of file Garden picture.jpg failed");
    // The list is read again from the card, where the entry is deleted.
    EXPECT_EQ(w.Rows(), 4);
    EXPECT_LT(Row("Garden picture.jpg"), 0);
    w.Command(ID_DISCONNECT);
    // Lost clusters, nothing worse: fsck.fat reports them (status 1) but no
    // file or directory problem.
    std::string report;
    {
        FILE* pipe = popen(("fsck.fat -n '" + image + "' 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            report.append(chunk, n);
        pclose(pipe);
    }
    EXPECT_NE(report.find("Reclaimed"), std::string::npos) << report;
    EXPECT_EQ(report.find("/"), report.find(image)) << report;  // no file named in a complaint
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::notes.txt >/dev/null 2>&1"), 0);
}

TEST_F(CardSim, OnlyALowerCaseJpgEnablesThePreview) {
    FrameProbe w(frame);
    SelectOnly("PHOTO.JPG");
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
    SelectOnly("Garden picture.jpg");
    EXPECT_TRUE(w.ButtonEnabled(ID_PREVIEW));
}

TEST_F(CardSim, AFolderIsNotDownloadedAsAFile) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    SelectOnly("DCIM");
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "Download failed for DCIM.");
    EXPECT_FALSE(wxFileName::Exists(target + "/DCIM"));
}

} // namespace
} // namespace vadrel
