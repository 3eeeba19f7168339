#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"

#include "session/ProgramStore.h"
#include "settings/Accessible.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace vadrel {
namespace {

// The window without a USB library on the loader path: start-up reports it
// and leaves a usable disconnected window.
class FrameWithoutLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The open USB library may be installed on this machine (the
        // package depends on it); the window is held to the D2XX library,
        // which is not on the loader path here.
        {
            wxFileConfig store(wxEmptyString, wxEmptyString, ProgramStoreFile(), wxEmptyString,
                               wxCONFIG_USE_LOCAL_FILE);
            store.Write("UsbLibrary", "d2xx");
            store.Flush();
        }
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = FrameProbe::OpenFrame(dialogs);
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

// Tab follows the layout: the list, the selection buttons beside it, then
// the button rows left to right; the gauges carry names for screen readers.
TEST_F(FrameWithoutLibrary, TabFollowsTheLayoutAndTheGaugesAreNamed) {
    FrameProbe w(frame);
    wxWindow* panel = w.List()->GetParent();
    std::vector<int> ids;
    for (wxWindow* child : panel->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(wxButton)) || child->IsKindOf(wxCLASSINFO(wxCheckBox)) ||
            child == w.List())
            ids.push_back(child->GetId());
    EXPECT_EQ(ids,
              (std::vector<int>{ID_FILE_LIST, ID_SELECT_ALL, ID_SELECT_NEW, ID_DESELECT_ALL,
                                ID_TOGGLE_SELECTION, ID_SELECT_NEW_ON_CONNECT, ID_CHANGE_DIRECTORY,
                                ID_DOWNLOAD_SELECTED, ID_DELETE_AFTER, ID_DELETE, ID_PREVIEW}));
    std::vector<wxString> gauges;
    std::function<void(wxWindow*)> collect = [&](wxWindow* window) {
        for (wxWindow* child : window->GetChildren()) {
            if (child->IsKindOf(wxCLASSINFO(wxGauge)))
                gauges.push_back(GetAccessibleName(child));
            collect(child);
        }
    };
    collect(frame);
    std::sort(gauges.begin(), gauges.end());
    EXPECT_EQ(gauges, (std::vector<wxString>{"Download progress", "Memory usage"}));
}

TEST_F(FrameWithoutLibrary, DisconnectedStateOfEveryCommand) {
    FrameProbe w(frame);
    EXPECT_FALSE(w.Enabled(ID_LOAD_SETTINGS));
    EXPECT_FALSE(w.Enabled(ID_SAVE_SETTINGS));
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
    EXPECT_TRUE(w.Enabled(wxID_EXIT));
    EXPECT_TRUE(w.Enabled(wxID_ABOUT));
    EXPECT_TRUE(w.Enabled(ID_SCAN_DEVICES));
    EXPECT_FALSE(w.Enabled(ID_CONNECT_MENU)) << "no recorder is listed";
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
    w.Command(ID_CONNECT_DEVICE_FIRST); // Ctrl+1 with an empty submenu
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
    bool closeEvent; // closed as the user closes it, or destroyed without a close event
    bool blocked;    // the configuration folder cannot be made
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
        auto* frame = FrameProbe::OpenFrame(dialogs);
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
            struct stat info {};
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

namespace vadrel {
namespace {

// The status bar's fields share its width by their texts: at the window's
// first size the longest texts of each field stand whole in their labels;
// at the least size a text that does not fit is shortened and whole in the
// label's tooltip. Texts set through the frame reach the labels.
struct StatusTexts {
    const char* field0;
    const char* field1;
    const char* field2;
};

TEST_F(FrameWithoutLibrary, StatusTextsStandWholeAtTheFirstSize) {
    FrameProbe w(frame);
    auto* bar = dynamic_cast<LabelStatusBar*>(frame->GetStatusBar());
    ASSERT_NE(bar, nullptr);
    const StatusTexts cases[] = {
        {"", "File format not supported for Preview.", "Build in memory"},
        {"Please wait until the running transfer has finished.", "connected", "MMC"},
        {"MMC init faild", "0003_20061102_091500.jpg", "Build in memory"},
        {"", "Download stopped: 2 of 5 files. 1 file failed.", "MMC"},
    };
    for (const StatusTexts& c : cases) {
        const char* texts[3] = {c.field0, c.field1, c.field2};
        for (int field = 0; field < 3; ++field)
            frame->SetStatusText(wxString::FromUTF8(texts[field]), field);
        FrameProbe::Yield();
        for (int field = 0; field < 3; ++field) {
            SCOPED_TRACE(texts[field]);
            EXPECT_EQ(w.Status(field), texts[field]);
            EXPECT_EQ(w.StatusLabel(field), texts[field]);
            wxStaticText* label = bar->FieldLabel(field);
            EXPECT_GE(label->GetSize().GetWidth(), label->GetTextExtent(texts[field]).GetWidth());
            wxRect rect;
            ASSERT_TRUE(bar->GetFieldRect(field, rect));
            EXPECT_TRUE(rect.Contains(label->GetRect())) << "the label stays in its field";
        }
    }
    // Shrunk to its least size, a long text is shortened and whole in the tooltip.
    frame->SetSize(frame->GetMinSize());
    frame->SetStatusText("A text much longer than any field of the status bar could ever show "
                         "at the least size of the window, to be shortened",
                         1);
    FrameProbe::Yield();
    ASSERT_NE(bar->FieldLabel(1)->GetToolTip(), nullptr);
    EXPECT_EQ(bar->FieldLabel(1)->GetToolTip()->GetTip(), bar->GetStatusText(1));
}

// The download gauge stays in field 0 however the fields are shared out
// again while it shows (a long text there, then none), with room to be
// read, and no text stands under it; hidden, field 0's text is back.
TEST_F(FrameWithoutLibrary, TheGaugeKeepsToItsFieldWhileTheTextsChange) {
    auto* bar = dynamic_cast<LabelStatusBar*>(frame->GetStatusBar());
    ASSERT_NE(bar, nullptr);
    auto* gauge = dynamic_cast<wxGauge*>(bar->FindWindow("gauge"));
    ASSERT_NE(gauge, nullptr);
    gauge->Show();
    for (const char* field0 :
         {"Please wait until the running transfer has finished.", "", "MMC init faild"}) {
        SCOPED_TRACE(field0);
        frame->SetStatusText(field0, 0);
        frame->SetStatusText("0003_20061102_091500.jpg", 1);
        FrameProbe::Yield();
        wxRect field;
        ASSERT_TRUE(bar->GetFieldRect(0, field));
        EXPECT_EQ(gauge->GetRect(), field);
        EXPECT_GE(field.width, frame->FromDIP(160));
        EXPECT_FALSE(gauge->GetRect().Intersects(bar->FieldLabel(1)->GetRect()));
        EXPECT_FALSE(bar->FieldLabel(0)->IsShown()) << "a text under the gauge";
    }
    gauge->Hide();
    FrameProbe::Yield();
    EXPECT_TRUE(bar->FieldLabel(0)->IsShown());
    EXPECT_EQ(FrameProbe(frame).StatusLabel(0), "MMC init faild");
}

// The list's columns: the size and the mark wholly in view at every size,
// the name column takes the width they leave.
TEST_F(FrameWithoutLibrary, TheNameColumnTakesTheSpareWidth) {
    FrameProbe w(frame);
    for (const wxSize size : {frame->GetMinSize(), frame->GetSize(), wxSize(1200, 900)}) {
        frame->SetSize(size);
        wxDataViewCtrl* list = w.List();
        auto fits = [&] {
            const int used = list->GetColumn(kColumnName)->GetWidth() +
                             list->GetColumn(kColumnSize)->GetWidth() +
                             list->GetColumn(kColumnDownloaded)->GetWidth();
            return used <= list->GetClientSize().GetWidth() &&
                   used + 40 >= list->GetClientSize().GetWidth();
        };
        // The display server resizes the window in its own time.
        FrameProbe::WaitFor(fits, 5);
        const int name = list->GetColumn(kColumnName)->GetWidth();
        const int sizeColumn = list->GetColumn(kColumnSize)->GetWidth();
        const int mark = list->GetColumn(kColumnDownloaded)->GetWidth();
        SCOPED_TRACE(::testing::Message()
                     << size.x << "x" << size.y << ": " << name << " + " << sizeColumn << " + "
                     << mark << " in " << list->GetClientSize().GetWidth());
        EXPECT_LE(name + sizeColumn + mark, list->GetClientSize().GetWidth());
        EXPECT_GE(name + sizeColumn + mark + 40, list->GetClientSize().GetWidth())
            << "no spare width left over";
        EXPECT_GE(sizeColumn, list->GetTextExtent("1023.9 MB").GetWidth());
        EXPECT_GE(sizeColumn, list->GetTextExtent("Size").GetWidth());
        EXPECT_GE(mark, list->GetTextExtent("Downloaded").GetWidth());
        EXPECT_GE(name, list->GetTextExtent("0001_20060921_140509.jpg").GetWidth());
    }
}

} // namespace
} // namespace vadrel
