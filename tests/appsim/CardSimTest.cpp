// The window connected to a device that records onto its memory card: the
// card image is made and judged by the real FAT tools.
#include "app/Ids.h"
#include "app/SizeText.h"
#include "params/ProgramSettings.h"
#include "support/DiskFiles.h"
#include "support/FileSizeLimit.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimFrameTest.h"
#include "support/SimWorld.h"

#include <wx/checkbox.h>

#include <gtest/gtest.h>

#include <wx/evtloop.h>

#include <wx/filename.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vadrel {
namespace {

using test::ReadFile;

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed + (i >> 9));
    return bytes;
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

class CardSim : public ::testing::Test {
protected:
    void SetUp() override {
        sources = world.Folder("sources");
        image = world.Directory() + "/card.img";
        files = {{"Garden picture.jpg", Pattern(70000, 1)},
                 {"CLIP0001.AVI", Pattern(61440, 2)},
                 {"notes.txt", Pattern(10, 3)},
                 {"PHOTO.JPG", Pattern(2000, 4)}};
        // Recorded on 2006-09-21: the card's times come from the sources'.
        for (const auto& f : files) {
            std::ofstream(sources + "/" + f.first, std::ios::binary) << f.second;
            ASSERT_EQ(Shell("touch -d '2006-09-21 14:05:10' '" + sources + "/" + f.first + "'"), 0);
        }
        ASSERT_EQ(Shell("mkfs.fat -F 16 -n VADRELCARD -C '" + image + "' 20480 >/dev/null"), 0);
        for (const auto& f : files)
            ASSERT_EQ(Shell("mcopy -m -i '" + image + "' '" + sources + "/" + f.first + "' ::"), 0);
        ASSERT_EQ(Shell("mmd -i '" + image + "' ::DCIM"), 0);
        ASSERT_EQ(Shell("mmd -i '" + image + "' ::MISC"), 0);
        ASSERT_EQ(Shell("mcopy -m -i '" + image + "' '" + sources + "/notes.txt' ::MISC/INFO.TXT"),
                  0);
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = FrameProbe::OpenFrame(dialogs);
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
        w.SelectRow(Row(name));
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
    // The folders' files are rows of their own, named by their paths.
    EXPECT_EQ(w.Rows(), 7);
    for (const auto& f : files) {
        ASSERT_GE(Row(f.first), 0) << f.first;
        EXPECT_TRUE(w.RowSelected(Row(f.first))) << f.first;
    }
    ASSERT_GE(Row("MISC/INFO.TXT"), 0);
    EXPECT_TRUE(w.RowSelected(Row("MISC/INFO.TXT")));
    // Folders are shown as folders and are not selected with the files.
    for (const char* folder : {"DCIM", "MISC"}) {
        ASSERT_GE(Row(folder), 0) << folder;
        EXPECT_EQ(w.Cell(Row(folder), 1), "folder");
        EXPECT_FALSE(w.RowSelected(Row(folder))) << folder;
    }
    EXPECT_EQ(w.Status(1), "connected");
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
    w.SelectRow(Row("CLIP0001.AVI"));
    w.SelectRow(Row("notes.txt"));
    FrameProbe::Yield();
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    for (const auto& f : files) {
        if (f.first != "PHOTO.JPG") { // not selected
            EXPECT_EQ(ReadFile(target + "/" + f.first), f.second) << f.first;
        }
    }
    EXPECT_FALSE(wxFileName::Exists(target + "/PHOTO.JPG"));
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Status(1), "All files finished.");
}

TEST_F(CardSim, TheOverwriteSettingDecidesForTheCard) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    std::ofstream(target + "/notes.txt") << "mine";
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    // "Never ask" (the default) replaces the local file without a question.
    SelectOnly("notes.txt");
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(ReadFile(target + "/notes.txt"), Pattern(10, 3));
    ASSERT_EQ(dialogs->Questions().size(), 1u); // the directory only

    // "For every file": the user is asked, and No keeps the local file.
    dialogs->settingsEdit = [](ProgramSettings& s, DeviceConfig&) {
        s.overwriteMode = 2;
        s.overwriteModeChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    std::ofstream(target + "/notes.txt") << "mine";
    dialogs->Clear();
    dialogs->answers.push_back(DialogAnswer::No);
    SelectOnly("notes.txt");
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    EXPECT_EQ(ReadFile(target + "/notes.txt"), "mine");
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_EQ(dialogs->Questions()[0].caption, "Overwrite file?");
    EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No);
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
    EXPECT_EQ(dialogs->Questions().back().text,
              "Do you want to delete all selected files?\n\nThe selected file will be deleted "
              "from the card. This cannot be undone.");
    EXPECT_EQ(dialogs->Questions().back().defaultAnswer, DialogAnswer::No);
    EXPECT_EQ(w.Rows(), 6);
    EXPECT_LT(Row("Garden picture.jpg"), 0);
    EXPECT_NE(w.LabelStartingWith("Available: "), before); // more free space
    EXPECT_TRUE(dialogs->Messages().empty());
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "' >/dev/null"), 0);
    EXPECT_NE(Shell("mdir -i '" + image + "' '::Garden picture.jpg' >/dev/null 2>&1"), 0);
    EXPECT_EQ(Shell("mdir -i '" + image + "' ::notes.txt >/dev/null 2>&1"), 0);
}

TEST_F(CardSim, TheDeleteQuestionCountsTheSelectionAndDefaultsToNo) {
    FrameProbe w(frame);
    const int rows = w.Rows();
    SelectOnly("Garden picture.jpg");
    w.SelectRow(Row("notes.txt"));
    FrameProbe::Yield();
    dialogs->Clear();
    w.Click(ID_DELETE); // the script answers nothing: the default button
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_EQ(dialogs->Questions()[0].text,
              "Do you want to delete all selected files?\n\nThe 2 selected files will be deleted "
              "from the card. This cannot be undone.");
    EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No);
    EXPECT_FALSE(frame->WorkerRunning());
    EXPECT_EQ(w.Rows(), rows);
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(Shell("mdir -i '" + image + "' '::Garden picture.jpg' >/dev/null 2>&1"), 0);
}

TEST_F(CardSim, AFailedDeleteIsSaidWithTheNameAndTheListComesFromTheCard) {
    // The card fails its third block write (the first FAT copy, after the
    // dirty mark and the directory entry, all written as the run of deletes
    // ends): the file is gone from the card, its clusters lost, the card
    // marked for repair.
    FrameProbe w(frame);
    w.Command(ID_DISCONNECT);
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                   "\nfault_card_write_from = 3\n");
    w.Command(w.ConnectEntries().front().first);
    ASSERT_EQ(w.Status(1), "connected");
    SelectOnly("Garden picture.jpg");
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "The card did not take the end of the deletes; files "
                                           "counted as deleted may still be on it.");
    // The list is read again from the card, where the entry is deleted.
    EXPECT_EQ(w.Rows(), 6);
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
    EXPECT_NE(report.find("Dirty bit is set"), std::string::npos) << report;
    EXPECT_EQ(report.find("/"), report.find(image)) << report; // no file named in a complaint
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::notes.txt >/dev/null 2>&1"), 0);
}

TEST_F(CardSim, AJpgInAnyCaseEnablesThePreview) {
    FrameProbe w(frame);
    SelectOnly("PHOTO.JPG");
    EXPECT_TRUE(w.ButtonEnabled(ID_PREVIEW));
    SelectOnly("Garden picture.jpg");
    EXPECT_TRUE(w.ButtonEnabled(ID_PREVIEW));
    SelectOnly("notes.txt");
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
}

TEST_F(CardSim, FoldersNeverBreakADownloadOfEverything) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    // A folder alone is nothing to download.
    SelectOnly("DCIM");
    w.Click(ID_DOWNLOAD_SELECTED);
    EXPECT_FALSE(frame->WorkerRunning());
    EXPECT_EQ(w.Status(1), "No files selected.");
    // "Select all" takes the files only, and they all arrive.
    w.Click(ID_SELECT_ALL);
    EXPECT_FALSE(w.RowSelected(Row("DCIM")));
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_TRUE(dialogs->Messages().empty());
    for (const auto& f : files)
        EXPECT_EQ(ReadFile(target + "/" + f.first), f.second) << f.first;
    // A folder's file keeps its folder; an empty folder makes none.
    EXPECT_EQ(ReadFile(target + "/MISC/INFO.TXT"), Pattern(10, 3));
    EXPECT_FALSE(wxFileName::Exists(target + "/DCIM"));
}

// The marks follow files below the download folder too: a card folder's
// file removed there loses its mark while the window is open, and one in a
// folder the download made after the watch began as well.
TEST_F(CardSim, TheMarksFollowFilesInTheFoldersBelowTheDownloadFolder) {
    // The folder watcher reads the system's notices through the event loop.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    FrameProbe w(frame);
    const std::string target = world.Folder("watched-tree");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    SelectOnly("MISC/INFO.TXT");
    w.SelectRow(Row("PHOTO.JPG"));
    FrameProbe::Yield();
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(w.Cell(Row("MISC/INFO.TXT"), 2), "yes");
    ASSERT_EQ(w.Cell(Row("PHOTO.JPG"), 2), "yes");
    std::remove((target + "/MISC/INFO.TXT").c_str());
    EXPECT_TRUE(FrameProbe::WaitFor([&] { return w.Cell(Row("MISC/INFO.TXT"), 2).empty(); }, 10))
        << "the mark of a file removed from a card folder stayed";
    EXPECT_EQ(w.Cell(Row("PHOTO.JPG"), 2), "yes");
}

TEST_F(CardSim, DatedFoldersTakeTheFilesOutOfTheCardsFoldersAndTheMarksFollow) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    dialogs->settingsEdit = [](ProgramSettings& s, DeviceConfig&) {
        s.downloadFolders = kFoldersYearDay;
        s.downloadFoldersChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    SelectOnly("MISC/INFO.TXT");
    w.SelectRow(Row("PHOTO.JPG"));
    FrameProbe::Yield();
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_EQ(ReadFile(target + "/2006/2006-09-21/INFO.TXT"), Pattern(10, 3));
    EXPECT_EQ(ReadFile(target + "/2006/2006-09-21/PHOTO.JPG"), Pattern(2000, 4));
    EXPECT_FALSE(wxFileName::Exists(target + "/MISC"));
    EXPECT_EQ(w.Cell(Row("MISC/INFO.TXT"), 2), "yes");
    EXPECT_EQ(w.Cell(Row("PHOTO.JPG"), 2), "yes");
    EXPECT_EQ(w.Cell(Row("notes.txt"), 2), "");
    // Back to the card's own folders: the marks look there, where nothing is.
    dialogs->settingsEdit = [](ProgramSettings& s, DeviceConfig&) {
        s.downloadFolders = kFoldersNone;
        return true;
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(w.Cell(Row("MISC/INFO.TXT"), 2), "");
    w.Click(ID_SELECT_NEW);
    EXPECT_TRUE(w.RowSelected(Row("MISC/INFO.TXT")));
}

// "Then delete the downloaded files from the device" checked.
class CardFreeing : public CardSim {
protected:
    void SetUp() override {
        CardSim::SetUp();
        auto* check = wxDynamicCast(frame->FindWindow(ID_DELETE_AFTER), wxCheckBox);
        ASSERT_NE(check, nullptr);
        check->SetValue(true);
        // The settings the runs need, whatever an earlier test stored.
        dialogs->settingsEdit = [](ProgramSettings& s, DeviceConfig&) {
            s.overwriteMode = kOverwriteNever;
            s.overwriteModeChanged = 1;
            s.downloadFolders = kFoldersNone;
            s.downloadFoldersChanged = 1;
            return true;
        };
        FrameProbe(frame).Command(ID_SETTINGS);
        target = world.Folder("downloads");
        dialogs->directories.push_back(target);
        FrameProbe(frame).Click(ID_CHANGE_DIRECTORY);
        // A second run replaces what the first fetched, without a question
        // of its own, whatever an earlier window of this process chose.
        ChooseOverwriteMode(frame, *dialogs, kOverwriteModeReplace);
        dialogs->Clear();
    }
    int CardFiles() {
        int present = 0;
        for (const char* path :
             {"Garden picture.jpg", "CLIP0001.AVI", "notes.txt", "PHOTO.JPG", "MISC/INFO.TXT"})
            present +=
                Shell("mdir -i '" + image + "' '::" + path + "' >/dev/null 2>&1") == 0 ? 1 : 0;
        return present;
    }
    std::string target;
};

TEST_F(CardFreeing, AVerifiedRunAsksWithTheCountDefaultsToNoAndThenFreesTheCard) {
    FrameProbe w(frame);
    w.Click(ID_SELECT_ALL);
    w.Click(ID_DOWNLOAD_SELECTED); // the script answers nothing: the default button
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_EQ(
        dialogs->Questions()[0].text,
        "All 5 downloaded files were read back from the disk and found whole. Delete them from "
        "the device now? This cannot be undone.");
    EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No);
    EXPECT_EQ(w.Status(1), "Nothing was deleted from the device.");
    EXPECT_EQ(w.Rows(), 7);

    dialogs->Clear();
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_SELECT_ALL);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    ASSERT_TRUE(WaitForWorker()); // the delete run
    FrameProbe::WaitFor([&] { return w.Rows() == 2; });
    EXPECT_EQ(w.Rows(), 2) << "only the folders are left";
    for (const auto& f : files)
        EXPECT_EQ(ReadFile(target + "/" + f.first), f.second) << f.first;
    EXPECT_EQ(ReadFile(target + "/MISC/INFO.TXT"), Pattern(10, 3));
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(CardFiles(), 0);
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "' >/dev/null"), 0);
}

TEST_F(CardFreeing, AFailedOrKeptFileDeletesNothingAndSaysWhy) {
    FrameProbe w(frame);
    // A full disk: the largest picture does not fit.
    {
        FileSizeLimit limit(65000);
        w.Click(ID_SELECT_ALL);
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(WaitForWorker());
        FrameProbe::Yield();
    }
    EXPECT_TRUE(dialogs->Questions().empty());
    EXPECT_EQ(w.Status(1), "Nothing was deleted from the device: 1 file failed or was refused.");
    EXPECT_NE(frame->SummaryText().find("Nothing was deleted from the device"), std::string::npos);
    // A file the user keeps.
    dialogs->settingsEdit = [](ProgramSettings& s, DeviceConfig&) {
        s.overwriteMode = 2;
        s.overwriteModeChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    dialogs->Clear();
    dialogs->answers = {DialogAnswer::No}; // keep notes.txt
    SelectOnly("notes.txt");
    w.SelectRow(Row("Garden picture.jpg"));
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_EQ(dialogs->Questions()[0].caption, "Overwrite file?");
    EXPECT_EQ(w.Status(1),
              "Nothing was deleted from the device: 1 file was kept or skipped, not downloaded.");
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(CardFiles(), 5);
}

TEST_F(CardSim, ANonEmptyFolderIsNotDeletedAndTheUserIsToldWhy) {
    FrameProbe w(frame);
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(Row("MISC"));
    w.SelectRow(Row("DCIM"));
    FrameProbe::Yield();
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "The folder MISC is not empty. Delete the files in it first; it was not deleted.");
    EXPECT_GE(Row("MISC"), 0);
    EXPECT_LT(Row("DCIM"), 0); // the empty one went
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "' >/dev/null"), 0);
    EXPECT_EQ(Shell("mtype -i '" + image + "' ::MISC/INFO.TXT >/dev/null 2>&1"), 0);
}

// A card made by other tools, for the tests below that need a card of their
// own: an image with `setup` run on it, and the window connected to it.
class OtherCard : public ::testing::Test {
protected:
    void Connect(const std::string& extra = "") {
        world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n" +
                       extra);
        if (frame == nullptr) {
            dialogs = std::make_shared<ScriptedDialogs>();
            frame = FrameProbe::OpenFrame(dialogs);
        }
        FrameProbe w(frame);
        w.Command(ID_SCAN_DEVICES);
        ASSERT_FALSE(w.ConnectEntries().empty());
        w.Command(w.ConnectEntries().front().first);
    }
    void TearDown() override {
        if (frame != nullptr) {
            frame->Close(true);
            FrameProbe::Yield();
        }
    }
    int Row(const wxString& shown) {
        FrameProbe w(frame);
        for (int row = 0; row < w.Rows(); ++row)
            if (w.Model()->CellText(static_cast<unsigned>(row), 0) == shown)
                return row;
        return -1;
    }
    SimWorld world;
    std::string image = world.Directory() + "/card.img";
    std::shared_ptr<ScriptedDialogs> dialogs;
    VadrelFrame* frame = nullptr;
};

TEST_F(OtherCard, ACardWithADamagedFileSystemIsSaidToBeDamaged) {
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    // A root directory of 500 entries does not fill whole sectors.
    std::string bytes = ReadFile(image);
    bytes[17] = static_cast<char>(500 & 0xFF);
    bytes[18] = static_cast<char>(500 >> 8);
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    Connect();
    FrameProbe w(frame);
    EXPECT_EQ(w.Status(1), "connection failed");
    EXPECT_EQ(w.Rows(), 0);
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "The memory card could not be initialized.\n"
              "the card's file system is damaged: its root directory does not fill whole sectors");
}

TEST_F(OtherCard, InitializeMmcSaysWhyTheCardPutBackWasRefused) {
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    const std::string slot = world.Directory() + "/in-slot";
    std::ofstream(slot) << "";
    Connect("card_slot = " + slot + "\n");
    FrameProbe w(frame);
    ASSERT_EQ(w.Status(1), "connected");
    ASSERT_TRUE(w.InMenu(ID_INIT_MMC));
    std::remove(slot.c_str()); // taken out, damaged elsewhere, put back
    {
        // A root directory of 500 entries does not fill whole sectors.
        std::fstream card(image, std::ios::binary | std::ios::in | std::ios::out);
        card.seekp(17);
        card.write("\xF4\x01", 2);
    }
    std::ofstream(slot) << "";
    w.Command(ID_INIT_MMC);
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "The memory card could not be initialized.\n"
              "the card's file system is damaged: its root directory does not fill whole sectors");
    EXPECT_EQ(w.Status(1), "no memory card");
}

TEST_F(OtherCard, NamesBeyondAsciiAndControlCharactersInTheRows) {
    const std::string sources = world.Folder("sources");
    std::ofstream(sources + "/a", std::ios::binary) << Pattern(5000, 7);
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    const std::string cafe = "caf\xC3\xA9.jpg";
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 mcopy -i '" + image + "' '" + sources + "/a' '::" + cafe + "'"),
              0);
    ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + sources + "/a' ::evilXname.jpg"), 0);
    {
        // An escape character put into the UTF-16 long name.
        std::string bytes = ReadFile(image);
        const size_t at = bytes.find(std::string("v\0i\0l\0X\0", 8));
        ASSERT_NE(at, std::string::npos);
        bytes[at + 6] = '\x1B';
        std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    }
    Connect();
    FrameProbe w(frame);
    ASSERT_EQ(w.Rows(), 2);
    const int evil = Row("evil\\x1Bname.jpg");
    ASSERT_GE(evil, 0);
    ASSERT_GE(Row(wxString::FromUTF8(cafe.c_str())), 0);

    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([this] { return !frame->WorkerRunning(); }));
    FrameProbe::Yield();
    EXPECT_EQ(ReadFile(target + "/" + cafe), Pattern(5000, 7));
    // The name with the control character is refused with its reason, and
    // named escaped.
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "Download failed for evil\\x1Bname.jpg.\n(the name evil\\x1Bname.jpg is not a safe "
              "local name: it holds a control character)");
}

// Folders deeper than a path can name are not skipped in silence: what was
// read is listed, and a message names what was left out.
TEST_F(OtherCard, WhatLiesBeyondTheLongestPathIsNamedInAMessage) {
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    std::string path = "::";
    std::string deepest;
    for (int i = 1; i <= 12; ++i) {
        deepest = "a folder with a long name " + std::to_string(100 + i).substr(1);
        path += "/" + deepest;
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mmd -i '" + image + "' '" + path + "'"), 0) << i;
    }
    ASSERT_EQ(
        Shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' /dev/null '" + path + "/deep.jpg'"), 0);
    Connect();
    FrameProbe w(frame);
    EXPECT_EQ(w.Status(1), "connected");
    EXPECT_GE(w.Rows(), 1); // the folders that were read
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    const wxString said = dialogs->Messages()[0].text;
    EXPECT_TRUE(said.StartsWith("the card's list is not whole:\n")) << said;
    EXPECT_NE(said.find("lies deeper than a path can name"), wxString::npos) << said;
}

TEST_F(OtherCard, AListingThatCannotBeReadIsSaidToHaveFailed) {
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    const std::string trace = world.Directory() + "/trace.txt";
    Connect("# traced\n");
    FrameProbe w(frame);
    ASSERT_EQ(w.Status(1), "connected");
    w.Command(ID_DISCONNECT);
    // Count the link's reads before the root directory is asked for.
    const std::string boot = ReadFile(image).substr(0, 512);
    const auto word = [&boot](size_t at) {
        return static_cast<uint8_t>(boot[at]) | static_cast<uint8_t>(boot[at + 1]) << 8;
    };
    char root[32];
    std::snprintf(root, sizeof root, "arg 0x%X",
                  (word(14) + static_cast<uint8_t>(boot[16]) * word(22)) * 512);
    world.Describe("[sim]\ntrace = " + trace +
                   "\n[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    w.Command(ID_SCAN_DEVICES);
    w.Command(w.ConnectEntries().front().first);
    w.Command(ID_DISCONNECT);
    int reads = 0;
    bool found = false;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line) && !found;) {
        found = line.find("MMC> CMD1") != std::string::npos && line.find(root) != std::string::npos;
        if (SimWorld::IsReadLine(line))
            ++reads;
    }
    ASSERT_TRUE(found);
    Connect("fault_no_read_data = " + std::to_string(reads + 1) + "+\n");
    EXPECT_EQ(w.Status(1), "connection failed");
    EXPECT_EQ(w.Rows(), 0);
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "The file list could not be read from the device.");
}

TEST_F(OtherCard, ALargeCardShowsItsFilesFirstAndCountsTheFreeSpaceAfterwards) {
    // A FAT32 card whose FSInfo block does not know the free count.
    ASSERT_EQ(
        Shell("truncate -s 40M '" + image + "' && mkfs.fat -F 32 -s 1 '" + image + "' >/dev/null"),
        0);
    const std::string sources = world.Folder("sources");
    std::ofstream(sources + "/a", std::ios::binary) << Pattern(100000, 3);
    ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + sources + "/a' ::PIC00001.JPG"), 0);
    std::string bytes = ReadFile(image);
    const size_t fsInfo =
        (static_cast<uint8_t>(bytes[48]) | static_cast<uint8_t>(bytes[49]) << 8) * 512;
    bytes.replace(fsInfo + 488, 4, "\xFF\xFF\xFF\xFF");
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    long long exact = -1;
    {
        FILE* pipe = popen(
            ("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "' ::/ | grep 'bytes free' | tr -dc 0-9")
                .c_str(),
            "r");
        ASSERT_NE(pipe, nullptr);
        ASSERT_EQ(std::fscanf(pipe, "%lld", &exact), 1);
        pclose(pipe);
    }

    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    dialogs = std::make_shared<ScriptedDialogs>();
    frame = FrameProbe::OpenFrame(dialogs);
    FrameProbe w(frame);
    ASSERT_FALSE(w.ConnectEntries().empty());
    // What the window shows each time a device job (the connect, then the
    // count) hands its result over: the list is there before the free
    // space has been counted.
    struct JobEnds : wxEventFilter {
        explicit JobEnds(FrameProbe& w) : w(w) {}
        int FilterEvent(wxEvent& event) override {
            if (event.GetEventType() == wxEVT_MENU && event.GetId() == ID_JOB_FINISHED)
                seen.emplace_back(w.Rows(), w.LabelStartingWith("Available: "));
            return Event_Skip;
        }
        FrameProbe& w;
        std::vector<std::pair<int, std::string>> seen;
    } jobEnds(w);
    wxEvtHandler::AddFilter(&jobEnds);
    frame->ConnectToDevice(wxString::FromUTF8(w.ConnectEntries().front().second.c_str()));
    EXPECT_TRUE(frame->JobRunning()) << "connecting runs beside the window";
    EXPECT_TRUE(w.WaitForJob());
    wxEvtHandler::RemoveFilter(&jobEnds);
    ASSERT_EQ(jobEnds.seen.size(), 2u);
    EXPECT_EQ(jobEnds.seen[0].first, 0) << "connected";
    EXPECT_EQ(jobEnds.seen[1].first, 1) << "counted";
    EXPECT_NE(jobEnds.seen[1].second.find("Free: counting..."), std::string::npos)
        << jobEnds.seen[1].second;
    EXPECT_EQ(w.Rows(), 1);
    EXPECT_NE(w.LabelStartingWith("Available: ").find("Free: " + FreeText(exact).ToStdString()),
              std::string::npos)
        << w.LabelStartingWith("Available: ") << " " << exact;
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// "Initialize MMC" after the card was taken out and put back: the card is
// started again, mounted and listed, or the user is told in words why not.
struct CardStep {
    const char* what;
    bool inSlot;        // the card in its slot when the command comes
    std::string change; // shell command run on the image before (empty: none)
    const char* reason; // the second line of the box ("": the card starts)
    int rows;           // listed afterwards
};

TEST(CardInit, InitializeMmcStartsTheCardThatWasPutBack) {
    SimWorld world;
    const std::string image = world.Directory() + "/card.img";
    const std::string slot = world.Directory() + "/in-slot";
    const std::string more = world.Directory() + "/more.jpg";
    std::ofstream(more, std::ios::binary) << Pattern(3000, 7);
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null && mcopy -i '" + image +
                    "' '" + more + "' ::PIC00001.JPG"),
              0);
    std::ofstream(slot) << "";
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                   "\ncard_slot = " + slot + "\n");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto* frame = FrameProbe::OpenFrame(dialogs);
    FrameProbe w(frame);
    w.Command(w.ConnectEntries().front().first);
    ASSERT_EQ(w.Rows(), 1);
    ASSERT_TRUE(w.InMenu(ID_INIT_MMC));

    const CardStep steps[] = {
        {"taken out", false, "",
         "No memory card answered. Put a card into the device and choose \"Initialize MMC\" again.",
         0},
        {"put back with a file more", true,
         "mcopy -i '" + image + "' '" + more + "' ::PIC00002.JPG", "", 2},
        {"put back after its file system was wiped", true,
         "dd if=/dev/zero of='" + image + "' bs=512 count=1 conv=notrunc 2>/dev/null",
         "The memory card holds no FAT16 or FAT32 file system that can be read.", 0},
        {"formatted and put back", true, "mkfs.fat -F 16 '" + image + "' >/dev/null", "", 0},
    };
    for (const CardStep& step : steps) {
        SCOPED_TRACE(step.what);
        std::remove(slot.c_str());
        if (!step.change.empty()) {
            ASSERT_EQ(Shell(step.change), 0);
        }
        if (step.inSlot)
            std::ofstream(slot) << "";
        dialogs->Clear();
        w.Command(ID_INIT_MMC);
        EXPECT_EQ(w.Rows(), step.rows);
        EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
        EXPECT_TRUE(w.Enabled(ID_INIT_MMC)) << "the card can be tried again";
        EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
        const auto messages = dialogs->Messages();
        if (*step.reason == '\0') {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(w.Status(1), "connected");
            EXPECT_EQ(w.Status(0), "");
            EXPECT_EQ(w.ButtonEnabled(ID_DOWNLOAD_SELECTED), step.rows > 0);
            EXPECT_TRUE(w.ButtonEnabled(ID_DELETE));
            EXPECT_NE(w.LabelStartingWith("Available: "), "Available: 0 kB; Free: 0 kB");
            EXPECT_EQ(w.LabelStartingWith("Available: ").find("Free: counting"), std::string::npos);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text,
                      std::string("The memory card could not be initialized.\n") + step.reason);
            EXPECT_EQ(messages[0].caption, "Initialize MMC");
            EXPECT_EQ(w.Status(0), "MMC init faild");
            EXPECT_EQ(w.Status(1), "no memory card");
            EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
            EXPECT_FALSE(w.ButtonEnabled(ID_DELETE));
            EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
            EXPECT_EQ(w.LabelStartingWith("Selection"), "Selection: 0");
            EXPECT_EQ(w.LabelStartingWith("All files"), "All files: 0");
            EXPECT_EQ(w.LabelStartingWith("Available: "), "Available: 0 kB; Free: 0 kB");
        }
    }
    frame->Close(true);
    FrameProbe::Yield();
}

// Connecting to a card device: "Initialize MMC" is offered and enabled on
// every connect, also after a disconnect or a failed card start; a card
// missing at connect is named as the reason.
TEST(CardInit, EveryConnectToACardOffersInitializeMmcAndAMissingCardIsNamed) {
    SimWorld world;
    const std::string image = world.Directory() + "/card.img";
    const std::string slot = world.Directory() + "/in-slot";
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
    world.Describe("[device]\nname = Vadrel\ndestmemory = 0\ncard_image = " + image +
                   "\ncard_slot = " + slot + "\n");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto* frame = FrameProbe::OpenFrame(dialogs);
    FrameProbe w(frame);
    const int entry = w.ConnectEntries().front().first;

    // No card at connect: the reason, and the next connect starts afresh.
    w.Command(entry);
    EXPECT_EQ(w.Status(1), "connection failed");
    auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The memory card could not be initialized.\nNo memory card "
                                "answered. Put a card into the device and connect again.");

    std::ofstream(slot) << "";
    for (const char* round : {"first connect", "after a failed card start and a disconnect"}) {
        SCOPED_TRACE(round);
        dialogs->Clear();
        w.Command(entry);
        ASSERT_EQ(w.Status(1), "connected");
        EXPECT_TRUE(dialogs->Messages().empty());
        ASSERT_TRUE(w.InMenu(ID_INIT_MMC));
        EXPECT_TRUE(w.Enabled(ID_INIT_MMC));
        // The card taken out and the start tried: it can be tried again.
        std::remove(slot.c_str());
        w.Command(ID_INIT_MMC);
        EXPECT_TRUE(w.Enabled(ID_INIT_MMC));
        std::ofstream(slot) << "";
        w.Command(ID_DISCONNECT);
        EXPECT_FALSE(w.InMenu(ID_INIT_MMC));
    }
    frame->Close(true);
    FrameProbe::Yield();
}

// Header clicks: the first sorts up, the next on the same header down; the
// arrow shows it; the files selected before stay selected. The card holds
// "Garden picture.jpg" (70000 bytes), "CLIP0001.AVI" (61440), "notes.txt"
// (10), "PHOTO.JPG" (2000), the folders DCIM and MISC, and MISC/INFO.TXT (10).
struct SortCase {
    std::vector<int> clicks;        // headers clicked, in order
    std::vector<std::string> names; // the rows' names after them
    std::vector<int> arrows;        // per column: 1 up, -1 down, 0 none
};

TEST_F(CardSim, HeaderClicksSortAndKeepTheSelection) {
    const SortCase cases[] = {
        {{kColumnName},
         {"CLIP0001.AVI", "DCIM", "Garden picture.jpg", "MISC", "MISC/INFO.TXT", "notes.txt",
          "PHOTO.JPG"},
         {1, 0, 0}},
        {{kColumnName, kColumnName},
         {"PHOTO.JPG", "notes.txt", "MISC/INFO.TXT", "MISC", "Garden picture.jpg", "DCIM",
          "CLIP0001.AVI"},
         {-1, 0, 0}},
        // Folders first, then by size; equal folders keep the card's order.
        {{kColumnSize},
         {"DCIM", "MISC", "notes.txt", "MISC/INFO.TXT", "PHOTO.JPG", "CLIP0001.AVI",
          "Garden picture.jpg"},
         {0, 1, 0}},
        {{kColumnSize, kColumnSize},
         {"Garden picture.jpg", "CLIP0001.AVI", "PHOTO.JPG", "notes.txt", "MISC/INFO.TXT", "DCIM",
          "MISC"},
         {0, -1, 0}},
        // Another header starts up again.
        {{kColumnName, kColumnName, kColumnSize},
         {"DCIM", "MISC", "notes.txt", "MISC/INFO.TXT", "PHOTO.JPG", "CLIP0001.AVI",
          "Garden picture.jpg"},
         {0, 1, 0}},
        {{kColumnSize, kColumnName},
         {"CLIP0001.AVI", "DCIM", "Garden picture.jpg", "MISC", "MISC/INFO.TXT", "notes.txt",
          "PHOTO.JPG"},
         {1, 0, 0}},
    };
    FrameProbe w(frame);
    const std::vector<std::string> cardOrder = w.Column(kColumnName);
    for (const SortCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.clicks));
        // Back to the card's order: a new connection forgets the sort.
        w.Command(ID_DISCONNECT);
        w.Command(w.ConnectEntries().front().first);
        ASSERT_EQ(w.Column(kColumnName), cardOrder);
        SelectOnly("PHOTO.JPG");
        w.SelectRow(Row("CLIP0001.AVI"));
        const std::string selection = w.LabelStartingWith("Selection");
        for (int column : c.clicks)
            w.ClickHeader(column);
        EXPECT_EQ(w.Column(kColumnName), c.names);
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(w.SortArrow(column), c.arrows[static_cast<size_t>(column)]) << column;
        std::vector<std::string> selected = w.SelectedNames();
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (std::vector<std::string>{"CLIP0001.AVI", "PHOTO.JPG"}));
        EXPECT_EQ(w.Status(1), "2 files selected");
        EXPECT_EQ(w.LabelStartingWith("Selection"), selection);
    }
    // A sorted list stays sorted when it is filled again (after a delete).
    w.ClickHeader(kColumnSize);
    SelectOnly("notes.txt");
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_EQ(w.Column(kColumnName),
              (std::vector<std::string>{"DCIM", "MISC", "MISC/INFO.TXT", "PHOTO.JPG",
                                        "CLIP0001.AVI", "Garden picture.jpg"}));
    EXPECT_EQ(w.SortArrow(kColumnSize), 1);
}

// Enter with real key presses (XTEST, as a keyboard sends them): rows
// selected with Shift+Down, then Return, download every selected file; the
// toolkit's list must not reduce the selection to the cursor row first.
TEST_F(CardSim, EnterPressedOnTheKeyboardDownloadsTheWholeSelection) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    FrameProbe w(frame);
    const std::string target = world.Folder("keyboard");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    w.Click(ID_DESELECT_ALL);
    // The cursor on the first file row, that row selected, the list focused.
    const int first = Row("CLIP0001.AVI");
    ASSERT_GE(first, 0);
    frame->Raise();
    w.List()->SetFocus();
    w.List()->SetCurrentItem(w.Model()->GetItem(static_cast<unsigned>(first)));
    w.SelectRow(first);
    // The pointer over the list: the display gives the keys to that window.
    const wxPoint centre = w.List()->GetScreenRect().GetPosition() + wxPoint(40, 40);
    auto keys = [&](const std::string& args) {
        const std::string command = "xdotool mousemove " + std::to_string(centre.x) + " " +
                                    std::to_string(centre.y) + " key --delay 80 " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        FrameProbe::WaitFor([] { return false; }, 0.5); // the key events arrive
    };
    keys("shift+Down shift+Down");
    std::vector<std::string> selected = w.SelectedNames();
    ASSERT_EQ(selected.size(), 3u) << "Shift+Down did not extend the selection";
    std::sort(selected.begin(), selected.end());
    keys("Return");
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }));
    FrameProbe::Yield();
    std::vector<std::string> fetched;
    for (const std::string& name : selected)
        if (wxFileName::FileExists(target + "/" + name))
            fetched.push_back(name);
    EXPECT_EQ(fetched, selected);
    EXPECT_EQ(w.Status(1), "All files finished.");
}

// Keys in the list: Ctrl+A selects every file, Delete deletes the selection
// from the card after the usual question (Enter answers No), other keys go
// on to the list.
struct KeyCase {
    const char* what;
    int code;
    int modifiers;
    std::vector<DialogAnswer> answers; // to the questions asked
    size_t questions;                  // questions expected
    std::vector<std::string> left;     // files on the card afterwards
    int selected;                      // rows selected afterwards
};

TEST_F(CardSim, KeysInTheList) {
    const std::vector<std::string> all = {"CLIP0001.AVI", "DCIM",          "Garden picture.jpg",
                                          "MISC",         "MISC/INFO.TXT", "PHOTO.JPG",
                                          "notes.txt"};
    const std::vector<std::string> withoutNotes = {
        "CLIP0001.AVI", "DCIM", "Garden picture.jpg", "MISC", "MISC/INFO.TXT", "PHOTO.JPG"};
    const KeyCase cases[] = {
        {"Ctrl+A selects every file", 'A', wxMOD_CONTROL, {}, 0, all, 5},
        {"A alone is no command", 'A', wxMOD_NONE, {}, 0, all, 1},
        {"Shift+Delete is no command", WXK_DELETE, wxMOD_SHIFT, {}, 0, all, 1},
        {"Delete answered No keeps the file",
         WXK_DELETE,
         wxMOD_NONE,
         {DialogAnswer::No},
         1,
         all,
         1},
        // Last: the card keeps what it lost. The list is filled again and
        // every file selected.
        {"Delete answered Yes deletes it",
         WXK_DELETE,
         wxMOD_NONE,
         {DialogAnswer::Yes},
         1,
         withoutNotes,
         4},
    };
    FrameProbe w(frame);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        SelectOnly("notes.txt");
        dialogs->Clear();
        for (DialogAnswer answer : c.answers)
            dialogs->answers.push_back(answer);
        w.Key(c.code, c.modifiers);
        ASSERT_TRUE(WaitForWorker());
        FrameProbe::Yield();
        ASSERT_EQ(dialogs->Questions().size(), c.questions);
        if (c.questions > 0) {
            EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No);
        }
        std::vector<std::string> names = w.Column(kColumnName);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.left);
        EXPECT_EQ(w.Selected(), c.selected);
    }
}

// Enter downloads the whole selection, not only the row it was pressed on.
TEST_F(CardSim, EnterDownloadsTheWholeSelection) {
    FrameProbe w(frame);
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    w.Click(ID_CHANGE_DIRECTORY);
    SelectOnly("PHOTO.JPG");
    w.SelectRow(Row("notes.txt"));
    w.Activate(Row("notes.txt"));
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_EQ(w.Status(1), "All files finished.");
    for (const auto& f : files) {
        const bool chosen = f.first == "PHOTO.JPG" || f.first == "notes.txt";
        EXPECT_EQ(wxFileName::FileExists(target + "/" + f.first), chosen) << f.first;
        if (chosen) {
            EXPECT_EQ(ReadFile(target + "/" + f.first), f.second) << f.first;
        }
    }
    // Both rows are marked as downloaded now.
    EXPECT_EQ(w.Cell(Row("PHOTO.JPG"), kColumnDownloaded), "yes");
    EXPECT_EQ(w.Cell(Row("notes.txt"), kColumnDownloaded), "yes");
    EXPECT_EQ(w.Cell(Row("CLIP0001.AVI"), kColumnDownloaded), "");
}

} // namespace
} // namespace vadrel
