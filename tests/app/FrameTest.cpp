#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"

#include "session/ProgramStore.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace vadrel {
namespace {

// The window without a USB library on the loader path: start-up reports it
// and leaves a usable disconnected window.
class FrameWithoutLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
        frame->Show();
        FrameProbe::Yield();
    }
    void TearDown() override {
        frame->Destroy();
        FrameProbe::Yield();
    }
    std::shared_ptr<ScriptedDialogs> dialogs;
    VadrelFrame* frame = nullptr;
};

TEST_F(FrameWithoutLibrary, StartUpSaysTheLibraryIsMissing) {
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "USB device initialisation failed. Make sure the FTD2XX.DLL is in the correct path "
              "and driver is installed.");
    EXPECT_EQ(messages[0].caption, "Message");
}

TEST_F(FrameWithoutLibrary, DisconnectedStateOfEveryCommand) {
    FrameProbe w(frame);
    EXPECT_FALSE(w.Enabled(ID_LOAD_SETTINGS));
    EXPECT_FALSE(w.Enabled(ID_SAVE_SETTINGS));
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
    EXPECT_TRUE(w.Enabled(wxID_EXIT));
    EXPECT_TRUE(w.Enabled(wxID_ABOUT));
    EXPECT_TRUE(w.Enabled(ID_SCAN_DEVICES));
    EXPECT_TRUE(w.Enabled(ID_CONNECT_MENU));
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    EXPECT_FALSE(w.Enabled(ID_SET_TIME));
    EXPECT_FALSE(w.Enabled(ID_RECORD_JPEG));
    EXPECT_FALSE(w.Enabled(ID_START_VIDEO));
    EXPECT_FALSE(w.Enabled(ID_STOP_VIDEO));
    EXPECT_FALSE(w.InMenu(ID_INIT_MMC));
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_FALSE(w.ButtonEnabled(ID_DELETE));
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
    EXPECT_TRUE(w.ButtonEnabled(ID_CHANGE_DIRECTORY));
    EXPECT_TRUE(w.ButtonEnabled(ID_SELECT_ALL));
    EXPECT_TRUE(w.ButtonEnabled(ID_DESELECT_ALL));
    EXPECT_TRUE(w.ButtonEnabled(ID_TOGGLE_SELECTION));
    EXPECT_EQ(w.Status(1), "Not connected");
    EXPECT_EQ(w.Status(0), "");
    EXPECT_EQ(w.Title(), "Vadrel picture download and control");
    EXPECT_TRUE(w.ConnectEntries().empty());
    EXPECT_EQ(w.Rows(), 0);
    // "File name", "Size" (right-aligned) and the already-downloaded mark.
    ASSERT_EQ(w.List()->GetColumnCount(), 3u);
    EXPECT_EQ(w.List()->GetColumn(0)->GetTitle(), "File name");
    EXPECT_EQ(w.List()->GetColumn(1)->GetTitle(), "Size");
    EXPECT_EQ(w.List()->GetColumn(1)->GetAlignment(), wxALIGN_RIGHT);
    EXPECT_EQ(w.List()->GetColumn(2)->GetTitle(), "Downloaded");
    EXPECT_EQ(w.List()->GetName(), "listCtrl");
    EXPECT_TRUE(w.List()->HasFlag(wxDV_MULTIPLE));
    // The status bar's fields are labels a screen reader can read.
    EXPECT_EQ(w.StatusLabel(1), "Not connected");
    EXPECT_EQ(w.StatusLabel(0), "");
}

TEST_F(FrameWithoutLibrary, LabelsAndMenuTexts) {
    FrameProbe w(frame);
    EXPECT_EQ(w.Item(ID_RECORD_JPEG)->GetItemLabel(), "Record &JPEG\tCtrl-J");
    EXPECT_EQ(w.Item(ID_SCAN_DEVICES)->GetHelp(), "Scan for new connected Vadrel devices");
    EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Download selected files");
    EXPECT_EQ(w.ButtonLabel(ID_DELETE), "Delete selected files");
    EXPECT_EQ(w.LabelStartingWith("All files"), "All files: 0");
    EXPECT_EQ(w.LabelStartingWith("Selection"), "Selection: 0");
    EXPECT_EQ(w.LabelStartingWith("Available"), "Available: 0 kB; Free: 0 kB");
}

TEST_F(FrameWithoutLibrary, CommandsThatNeedADeviceDoNothingWhileDisconnected) {
    FrameProbe w(frame);
    w.Command(ID_CONNECT_DEVICE_FIRST);  // Ctrl+1 with an empty submenu
    w.Command(ID_RECORD_JPEG);
    w.Click(ID_DOWNLOAD_SELECTED);
    EXPECT_EQ(w.Status(1), "Not connected");
    w.Command(ID_INIT_MMC);
    EXPECT_EQ(w.Status(0), "MMC init faild");
}

TEST_F(FrameWithoutLibrary, ChangeDirectoryUpdatesTheSetting) {
    FrameProbe w(frame);
    dialogs->directories.push_back("/tmp");
    w.Click(ID_CHANGE_DIRECTORY);
    EXPECT_EQ(frame->Settings().localDirectory, "/tmp");
    EXPECT_EQ(frame->Settings().localDirectoryChanged, 1);
    ASSERT_FALSE(dialogs->Questions().empty());
    EXPECT_EQ(dialogs->Questions().back().text, "Choose download directory");
}

struct StoreAtCloseCase {
    const char* what;
    bool closeEvent;  // closed as the user closes it, or destroyed without a close event
    bool blocked;     // the configuration folder cannot be made
};

// A home without a configuration folder: the settings changed in the run
// are written at close into a folder made for them; where that cannot be,
// the user is told once, by the window (in the user's language). That the
// toolkit adds no message of its own is checked with the store alone.
TEST(ProgramStoreAtClose, TheConfigurationFolderIsMadeOrTheFailureSaidOnce) {
    const StoreAtCloseCase cases[] = {
        {"closed", true, false},
        {"destroyed without closing", false, false},
        {"a folder that cannot be made", true, true},
    };
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedHome = saved != nullptr ? saved : "";
    for (const StoreAtCloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/vadrel-home-XXXXXX";
        const wxString root = mkdtemp(pattern);
        if (c.blocked)
            std::ofstream((root + "/home").ToStdString()) << "a file";
        const wxString folder = root + "/home/.config";
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        const wxString file = ProgramStoreFile();
        EXPECT_TRUE(file.StartsWith(folder + "/")) << file;

        auto dialogs = std::make_shared<ScriptedDialogs>();
        auto* frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
        frame->Show();
        FrameProbe::Yield();
        dialogs->Clear();
        dialogs->directories.push_back(root);
        FrameProbe(frame).Click(ID_CHANGE_DIRECTORY);
        ASSERT_EQ(frame->Settings().localDirectoryChanged, 1);
        if (c.closeEvent)
            frame->Close(true);
        else
            frame->Destroy();
        FrameProbe::Yield();
        setenv("XDG_CONFIG_HOME", savedHome.c_str(), 1);

        const auto messages = dialogs->Messages();
        if (c.blocked) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text,
                      "The program settings could not be saved in " + file.ToStdString() + ".");
            EXPECT_EQ(messages[0].caption, "Error");
            EXPECT_FALSE(wxFileName::FileExists(file));
        } else {
            EXPECT_TRUE(messages.empty());
            ASSERT_TRUE(wxFileName::FileExists(file));
            struct stat info{};
            ASSERT_EQ(stat(folder.fn_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            wxFileConfig back("", "", file, "", wxCONFIG_USE_LOCAL_FILE);
            EXPECT_EQ(back.Read("LocalDirectory", ""), root);
            EXPECT_FALSE(back.HasEntry("Language")) << "only what changed";
        }
        wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
    }
}

} // namespace
} // namespace vadrel
