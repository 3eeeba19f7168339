// The window against the simulated device: what a user sees while
// connecting, listing, downloading, erasing and recording.
#include "app/VadrelApp.h"
#include "device/NandFileName.h"
#include "session/DeviceSession.h"
#include "support/DiskFiles.h"
#include "support/FileSizeLimit.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimFrameTest.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/infobar.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace vadrel {
namespace {

using test::ReadFile;

// Drives the program's window against a simulated device and checks what a user would see: title,
// status fields, rows, buttons and message boxes. A test describes its devices in text, opens the
// window on them, then acts and reads back through FrameProbe. Answers for questions, folders and
// file names are queued in the shared dialogs object before the action that asks for them, and the
// boxes shown are read from it afterwards. Downloads run in a worker, so the tests wait for it
// before checking the outcome. Tests that open one window per case close it at the end of each
// round, before the next is opened.
class FrameSim : public SimFrameTest {
protected:
    void Open(const std::string& description) { OpenWorld(description); }
    // The check box "Select only new files after connecting", as a click sets it.
    void SetSelectNewOnConnect(bool on) {
        // The box is looked up by its id on each call, so the helper also works after a round has
        // closed one window and opened another.
        auto* box = wxDynamicCast(frame->FindWindow(ID_SELECT_NEW_ON_CONNECT), wxCheckBox);
        ASSERT_NE(box, nullptr);
        box->SetValue(on);
        // SetValue changes the box without sending wxEVT_CHECKBOX, so the event of a click is
        // built by hand. Without it the box would look changed while the window's settings kept
        // the old value.
        wxCommandEvent check(wxEVT_CHECKBOX, ID_SELECT_NEW_ON_CONNECT);
        check.SetInt(on ? 1 : 0);
        check.SetEventObject(box);
        frame->GetEventHandler()->ProcessEvent(check);
    }
};

// Ends in a newline with the device section still open, so a test adds a key, such as a fault, to
// this same device by appending a line to the text.
const char* const kOneDevice = "[device]\nname = Vadrel\n";

// The command ids step by two from one chip to the next, so the second chip's first channel is
// ID_CONNECT_DEVICE_FIRST + 2 and the id between them has no entry. The device of kind single is
// left out of the list. The names keep the blank that stands before the channel letter, hence
// "Left cam " with a space at the end.
TEST_F(FrameSim, TwoChipsGiveTheirFirstChannelsOnly) {
    Open("[device]\nname = Left cam\n[device]\nname = Right cam\n"
         "[device]\nname = Converter\nkind = single\n");
    FrameProbe w(frame);
    const auto entries = w.ConnectEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, ID_CONNECT_DEVICE_FIRST);
    EXPECT_EQ(entries[0].second, "Left cam ");
    EXPECT_EQ(entries[1].first, ID_CONNECT_DEVICE_FIRST + 2);
    EXPECT_EQ(entries[1].second, "Right cam ");
    EXPECT_TRUE(dialogs->Messages().empty());
}

// Two recorders of the same name: the list shows each with its serial
// number, and picking the second opens the second (its own files), not the
// first channel that carries the name.
TEST_F(FrameSim, DevicesOfTheSameNameAreToldApartAndThePickedOneIsOpened) {
    // One folder gets one file and the other three, so the row count alone tells which of the two
    // devices was opened.
    const std::string one = world.Folder("one");
    const std::string two = world.Folder("two");
    std::ofstream(one + "/0001_20061102_091500.jpg", std::ios::binary) << std::string(1000, 'a');
    for (const char* name :
         {"0001_20061102_091500.jpg", "0002_20061102_091501.jpg", "0003_20061102_091502.jpg"})
        std::ofstream(two + "/" + name, std::ios::binary) << std::string(2000, 'b');
    // The third device has a serial number too, but its name occurs once. It shows that the number
    // is added for names that repeat, not for each device that has one.
    Open("[device]\nname = Vadrel\nserial = VA000001\ndsp_files = " + one +
         "\n[device]\nname = Vadrel\nserial = VA000002\ndsp_files = " + two +
         "\n[device]\nname = Other\nserial = VA000003\n");
    FrameProbe w(frame);
    const auto entries = w.ConnectEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "Vadrel (VA000001)");
    EXPECT_EQ(entries[1].second, "Vadrel (VA000002)");
    EXPECT_EQ(entries[2].second, "Other ") << "a unique name stays as it is";
    w.Command(entries[1].first);
    EXPECT_EQ(w.Status(1), "connected");
    EXPECT_EQ(w.Rows(), 3) << "the second device's files";
    EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel (VA000002)");
    // A connect command is ignored while a device is connected, so the first device can be picked
    // only after this.
    w.Command(ID_DISCONNECT);
    w.Command(w.ConnectEntries()[0].first);
    EXPECT_EQ(w.Rows(), 1) << "the first device's files";
}

// Goes through the whole connected state in one place: title, status fields, list, memory label,
// and which commands are on or off. The four rows are the files the simulated device holds when no
// dsp_files folder is given, and connecting selects them all.
TEST_F(FrameSim, ConnectingToTheBuiltInMemoryShowsItsFiles) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
    EXPECT_EQ(w.Status(1), "connected");
    EXPECT_EQ(w.Status(2), "Build in memory");
    ASSERT_EQ(w.Rows(), 4);
    EXPECT_EQ(w.Cell(0, 0), "0001_20060921_140509.jpg");
    EXPECT_EQ(w.Selected(), 4);
    EXPECT_NE(w.LabelStartingWith("Available: "), "Available: 0 kB; Free: 0 kB");
    // A find result of 0 means that the label starts with this text. The amount of free memory
    // after it is left open, since it depends on the files on the device.
    EXPECT_EQ(w.LabelStartingWith("Available: ").find("Available: 64.0 MByte, Free: "), 0u);
    // The connected column.
    EXPECT_TRUE(w.Enabled(ID_LOAD_SETTINGS));
    EXPECT_TRUE(w.Enabled(ID_SAVE_SETTINGS));
    EXPECT_FALSE(w.Enabled(ID_SCAN_DEVICES));
    EXPECT_FALSE(w.Enabled(ID_CONNECT_MENU));
    EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
    EXPECT_TRUE(w.Enabled(ID_SET_TIME));
    EXPECT_TRUE(w.Enabled(ID_RECORD_JPEG));
    EXPECT_TRUE(w.Enabled(ID_START_VIDEO));
    EXPECT_FALSE(w.Enabled(ID_STOP_VIDEO));
    // The command to initialize a card is absent from the menu, not just greyed out, while the
    // built-in memory is in use. The reconnect test further down expects it to be there with a
    // card.
    EXPECT_FALSE(w.InMenu(ID_INIT_MMC));
    EXPECT_TRUE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_TRUE(w.ButtonEnabled(ID_DELETE));
    EXPECT_TRUE(w.ButtonEnabled(ID_PREVIEW));
    EXPECT_EQ(w.ButtonLabel(ID_DELETE), "Delete all files");
    EXPECT_EQ(frame->Config().ParametersValid, 1);
}

// Sends the second device's connect command straight to the window, the way a key shortcut would,
// although the connect menu is disabled at that moment. The title must still name the first
// device, so the handler itself has to refuse the command.
TEST_F(FrameSim, AcceleratorsAreIgnoredWhileConnected) {
    Open("[device]\nname = One\n[device]\nname = Two\n");
    ConnectFirst();
    FrameProbe w(frame);
    ASSERT_EQ(w.Title(), "Vadrel - connected to One ");
    w.Command(ID_CONNECT_DEVICE_FIRST + 2); // Ctrl+2
    EXPECT_EQ(w.Title(), "Vadrel - connected to One ");
}

// Disconnecting empties the list and both labels, brings back the commands of the unconnected
// state and leaves the device listed in the connect menu, so it can be chosen again without a scan
// by hand.
TEST_F(FrameSim, DisconnectRestoresAndRescans) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(w.Title(), "Vadrel picture download and control");
    EXPECT_EQ(w.Status(1), "disconnected");
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_TRUE(w.Enabled(ID_SCAN_DEVICES));
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    EXPECT_FALSE(w.Enabled(ID_LOAD_SETTINGS));
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_EQ(w.LabelStartingWith("All files"), "All files: 0");
    EXPECT_EQ(w.LabelStartingWith("Available"), "Available: 0 kB; Free: 0 kB");
    EXPECT_EQ(w.ConnectEntries().size(), 1u);
}

// One way for a connect to be refused: the key that causes it, the text and caption of the box it
// must show, and whether the link to the chip is still open afterwards.
struct Refusal {
    const char* fault;
    const char* text;
    const char* caption;
    bool linkStaysOpen;
};

// Each round opens a new window on a device with one fault. The outcome must be a single box, the
// unconnected title and an unchanged configuration, whatever step of the connect went wrong.
TEST_F(FrameSim, EveryConnectFailureEndsDisconnected) {
    const Refusal refusals[] = {
        {"fault_record = invalid\n",
         "Device parameters are invalid. Please Update Device configuration.",
         "Parameter read error", true},
        {"fault_ready = never\n", "Could not read parameter from device.", "Parameter read error",
         false},
        // A flash without a configuration sector: the record could not be
        // read, which is not an invalid record.
        {"nor_type = 1\n", "Could not read parameter from device.", "Parameter read error", true},
    };
    for (const Refusal& r : refusals) {
        Open(std::string(kOneDevice) + r.fault);
        // A full copy taken before the attempt. The memcmp below compares it byte by byte with the
        // window's record, so even one field filled in by a half-finished read would be noticed.
        const DeviceConfig before = frame->Config();
        ConnectFirst();
        FrameProbe w(frame);
        const auto messages = dialogs->Messages();
        ASSERT_EQ(messages.size(), 1u) << r.fault;
        EXPECT_EQ(messages[0].text, r.text);
        EXPECT_EQ(messages[0].caption, r.caption);
        EXPECT_EQ(w.Title(), "Vadrel picture download and control");
        EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
        EXPECT_TRUE(w.Enabled(ID_CONNECT_MENU));
        EXPECT_EQ(std::memcmp(&before, &frame->Config(), sizeof before), 0) << r.fault;
        // Unreachable parameters close the link; an invalid record leaves
        // the device reachable for the settings command that repairs it.
        EXPECT_EQ(LinkIsOpen(frame->Session().LinkA()), r.linkStaysOpen) << r.fault;
        // wxWidgets does not delete a closed top-level window at once but leaves that to the event
        // loop, so events must run before the pointer is dropped and the next round opens its own
        // window.
        frame->Close(true);
        FrameProbe::Yield();
        frame = nullptr;
    }
}

// Differs from the refusals above: the parameters are read without trouble and the memory itself
// then fails. The window says so in the status field instead of a box, still names the memory in
// field 2, and closes the link.
TEST_F(FrameSim, MemoryThatDoesNotConnectShowsConnectionFailed) {
    Open(std::string(kOneDevice) + "fault_version_header = 5\n");
    ConnectFirst();
    FrameProbe w(frame);
    EXPECT_EQ(w.Status(1), "connection failed");
    EXPECT_EQ(w.Status(2), "Build in memory");
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    EXPECT_FALSE(LinkIsOpen(frame->Session().LinkA()));
}

TEST_F(FrameSim, DownloadAllFilesIntoTheDirectory) {
    Open(kOneDevice);
    const std::string target = world.Folder("downloads");
    // Queued before the click on the change-directory button, whose folder dialog takes it.
    // Without a folder of the test's own, the files would not land where the checks look for them.
    dialogs->directories.push_back(target);
    FrameProbe w(frame);
    w.Click(ID_CHANGE_DIRECTORY);
    ConnectFirst();
    ASSERT_EQ(w.Rows(), 4);
    // The next three checks look at the window while the run is going: the download button has
    // turned into the stop button, and settings and erasing are locked. They stand before the wait
    // because the end of the run undoes all three.
    w.Press(ID_DOWNLOAD_SELECTED);
    EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Stop download");
    EXPECT_FALSE(w.Enabled(ID_SETTINGS));
    EXPECT_FALSE(w.ButtonEnabled(ID_DELETE));
    ASSERT_TRUE(WaitForWorker());
    // Lets the events that are still queued when the worker ends reach the window. The final
    // status, the button label and the commands are checked after this, not straight after the
    // wait.
    FrameProbe::Yield();
    EXPECT_EQ(w.Status(1), "All files finished.");
    EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Download selected files");
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
    EXPECT_TRUE(w.ButtonEnabled(ID_DELETE));
    for (int row = 0; row < 4; ++row) {
        const std::string name = w.Cell(row, 0);
        EXPECT_TRUE(wxFileName::FileExists(target + "/" + name)) << name;
    }
    // Pictures arrive byte for byte as the device holds them.
    const std::string demo = std::string(VADREL_SIM_DIR) + "/demo/pic1.jpg";
    EXPECT_EQ(ReadFile(target + "/0001_20060921_140509.jpg"), ReadFile(demo));
    // No box is expected at all. Going through the list instead of checking that it is empty puts
    // the caption and text of each unexpected box into the test's output.
    for (const auto& m : dialogs->Messages())
        ADD_FAILURE() << m.caption << ": " << m.text;
}

TEST_F(FrameSim, ADownloadEndsWithASummaryWhoseButtonOpensTheFolder) {
    Open(kOneDevice);
    const std::string target = world.Folder("summary");
    dialogs->directories.push_back(target);
    std::vector<wxString> opened;
    bool opens = true;
    // Takes the place of opening a folder on the desktop: it notes the folder and returns the
    // value opens has at that moment. As opens is captured by reference, setting it to false
    // further down makes the same function report a failure.
    frame->SetFolderOpener([&](const wxString& folder) {
        opened.push_back(folder);
        return opens;
    });
    FrameProbe w(frame);
    w.Click(ID_CHANGE_DIRECTORY);
    ConnectFirst();
    EXPECT_FALSE(frame->SummaryBar()->IsShown());
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_EQ(w.Status(1), "All files finished.") << "the final status text stays";
    // The rounded sizes add up to 20.2 + 5.9 + 64.1 + 240.1 = 330.3 kB. Only "330." is compared,
    // because summing rounded parts leaves the last digit uncertain, and the text after it is not
    // fixed either.
    ASSERT_TRUE(frame->SummaryBar()->IsShown());
    // The demo files: 20.2 kB + 5.9 kB + 64.1 kB + 240.1 kB.
    EXPECT_TRUE(frame->SummaryText().StartsWith("4 of 4 files downloaded (330."))
        << frame->SummaryText();

    // The bar's button is pressed by handing the bar the event such a press would send. The same
    // event object serves for the second press, where the opener reports a failure.
    wxCommandEvent click(wxEVT_BUTTON, VadrelFrame::kOpenDownloadFolderId);
    click.SetEventObject(frame->SummaryBar());
    frame->SummaryBar()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(opened, std::vector<wxString>{target});
    opens = false;
    frame->SummaryBar()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(w.Status(0), "The download folder could not be opened.");
    // The next download puts the summary away until it ends.
    w.Press(ID_DOWNLOAD_SELECTED);
    // Must be checked while the run is still going, since the bar is shown again, with the new
    // figures, once it ends.
    EXPECT_FALSE(frame->SummaryBar()->IsShown());
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_TRUE(frame->SummaryBar()->IsShown());
}

TEST_F(FrameSim, EraseEmptiesTheList) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    // The question's default is No, so the Yes has to be queued before the click for the erase to
    // happen.
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    // Erasing takes some time after the question is answered, so the test waits for the final
    // status. Read straight after the click, the list could still hold its rows.
    FrameProbe::WaitFor([&] { return w.Status(1) == "All files finished."; });
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_EQ(w.LabelStartingWith("All files"), "All files: 0");
    ASSERT_FALSE(dialogs->Questions().empty());
    EXPECT_EQ(dialogs->Questions()[0].text, "Do you want to delete all files?\n\n"
                                            "All 4 files on the device will be lost. This cannot "
                                            "be undone.");
    EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No) << "Enter must not erase";
    // The summary and the commands are true to the empty list.
    EXPECT_EQ(w.LabelStartingWith("Selection"), "Selection: 0");
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_FALSE(w.ButtonEnabled(ID_DELETE)) << "nothing left to erase";
    EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
    // Free memory now equals the whole memory, which shows that the label was worked out again
    // after the erase and not kept from the connect.
    EXPECT_EQ(w.LabelStartingWith("Available: ").find("Available: 64.0 MByte, Free: 64.0 MByte"),
              0u)
        << w.LabelStartingWith("Available: ");
    EXPECT_TRUE(dialogs->Messages().empty());
}

// The download summary speaks of the files in the list: a later run on the
// device or the end of the connection puts it away.
TEST_F(FrameSim, TheSummaryGoesWhenTheListItSpeaksOfChanges) {
    // Pairs a name with the action that must put the summary away. The name also goes into the
    // failure trace and into the folder's name, so each round downloads into an empty folder.
    const std::pair<const char*, std::function<void(FrameProbe&, ScriptedDialogs&)>> cases[] = {
        {"erasing the built-in memory",
         [](FrameProbe& w, ScriptedDialogs& d) {
             d.answers.push_back(DialogAnswer::Yes);
             w.Click(ID_DELETE);
             // Rows at zero mark the end of the erase. The disconnect case needs no wait of its
             // own, as the event round after the action is enough for it.
             FrameProbe::WaitFor([&] { return w.Rows() == 0; });
         }},
        {"disconnecting", [](FrameProbe& w, ScriptedDialogs&) { w.Command(ID_DISCONNECT); }},
    };
    for (const auto& [what, act] : cases) {
        SCOPED_TRACE(what);
        Open(kOneDevice);
        dialogs->directories.push_back(world.Folder(std::string("summary-") + what));
        FrameProbe w(frame);
        w.Click(ID_CHANGE_DIRECTORY);
        ConnectFirst();
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(WaitForWorker());
        FrameProbe::Yield();
        ASSERT_TRUE(frame->SummaryBar()->IsShown());
        act(w, *dialogs);
        FrameProbe::Yield();
        EXPECT_FALSE(frame->SummaryBar()->IsShown());
        CloseFrame();
    }
}

// Three runs in one window, with the erase-after-download box ticked. The built-in memory can only
// be erased whole, so the program may offer it only when the run brought all the files: one of
// four gives a status text and no question, four of four give the question.
TEST_F(FrameSim, TheBuiltInMemoryIsErasedAfterADownloadOnlyWhenEveryFileCame) {
    Open(kOneDevice);
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    FrameProbe w(frame);
    w.Click(ID_CHANGE_DIRECTORY);
    ConnectFirst();
    ASSERT_EQ(w.Rows(), 4);
    auto* check = wxDynamicCast(frame->FindWindow(ID_DELETE_AFTER), wxCheckBox);
    ASSERT_NE(check, nullptr);
    // Set without an event, unlike the check box helper at the top. The runs below show that this
    // is enough, so the box is read when it is needed.
    check->SetValue(true);
    // One file of four: the memory can only be erased whole.
    dialogs->Clear();
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(0);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    EXPECT_TRUE(dialogs->Questions().empty());
    // One of the four files was selected, so 4 - 1 = 3 are named as not downloaded.
    EXPECT_EQ(w.Status(1), "The device was not erased: it can only be erased whole, and 3 of its 4 "
                           "files were not downloaded in this run.");
    EXPECT_EQ(w.Rows(), 4);
    // All four, each read back: asked, No by default, then Yes erases.
    for (const DialogAnswer answer : {DialogAnswer::No, DialogAnswer::Yes}) {
        dialogs->Clear();
        dialogs->answers.push_back(answer);
        w.Click(ID_SELECT_ALL);
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(WaitForWorker());
        // The erase that follows a Yes is a job of its own after the download, so waiting for the
        // worker alone is not enough. After a No there is nothing more to wait for.
        FrameProbe::WaitFor([&] { return !frame->JobRunning(); });
        FrameProbe::Yield();
        ASSERT_EQ(dialogs->Questions().size(), 1u);
        EXPECT_EQ(dialogs->Questions()[0].text,
                  "All 4 files of the built-in memory were downloaded, read back from the disk and "
                  "found whole. Erase the device now? This cannot be undone.");
        EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No);
        EXPECT_EQ(w.Rows(), answer == DialogAnswer::Yes ? 0 : 4);
    }
    wxArrayString kept;
    wxDir::GetAllFiles(target, &kept, "", wxDIR_FILES);
    // The four local files survive the erase of the device, and the repeated downloads left no
    // second copies beside them.
    EXPECT_EQ(kept.size(), 4u);
}

// The count in the question must follow the device's present files. It names 4 in the erase test,
// and here 4 + 1 = 5 after a picture was recorded. No answer is queued for the second question,
// and the files must stay then too.
TEST_F(FrameSim, EraseAnsweredNoKeepsTheFiles) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    dialogs->answers.push_back(DialogAnswer::No);
    w.Click(ID_DELETE);
    EXPECT_EQ(w.Rows(), 4);
    // After a recording the question counts the new file too.
    w.Command(ID_RECORD_JPEG);
    ASSERT_EQ(w.Rows(), 5);
    dialogs->Clear();
    w.Click(ID_DELETE);
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_NE(dialogs->Questions()[0].text.find("All 5 files on the device will be lost."),
              std::string::npos);
    EXPECT_EQ(dialogs->Questions()[0].defaultAnswer, DialogAnswer::No);
    EXPECT_EQ(w.Rows(), 5);
}

TEST_F(FrameSim, RecordingAPictureListsIt) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    w.Command(ID_RECORD_JPEG);
    EXPECT_EQ(w.Rows(), 5);
    EXPECT_EQ(w.Status(1), "connected");
}

// While a clip is being recorded the device is busy, so starting another, the about box and
// downloading are locked, and only stopping is offered for the recording. After the stop the new
// clip is listed, which makes five rows, and the commands come back.
TEST_F(FrameSim, VideoRecordingStartsAndStops) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    w.Command(ID_START_VIDEO);
    EXPECT_EQ(w.Status(1), "recording video clip");
    EXPECT_TRUE(w.Enabled(ID_STOP_VIDEO));
    EXPECT_FALSE(w.Enabled(ID_START_VIDEO));
    EXPECT_FALSE(w.Enabled(wxID_ABOUT));
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    w.Command(ID_STOP_VIDEO);
    EXPECT_EQ(w.Status(1), "video clip finished");
    EXPECT_EQ(w.Rows(), 5);
    EXPECT_TRUE(w.Enabled(ID_START_VIDEO));
    EXPECT_FALSE(w.Enabled(ID_STOP_VIDEO));
    EXPECT_TRUE(w.Enabled(wxID_ABOUT));
}

// A recording command that is not accepted must not leave the window in its recording state. Video
// and picture are both tried: the start command stays available, no row is added, and each attempt
// gives the same text in its own box.
TEST_F(FrameSim, RecordingThatNeverReachedTheDeviceIsSaid) {
    // The ready line is low when the release would send the action.
    Open("[device]\nname = Vadrel\nfault_ready_low_deselected = 1\n");
    ConnectFirst();
    FrameProbe w(frame);
    w.Command(ID_START_VIDEO);
    EXPECT_EQ(w.Status(1), "recording failed");
    EXPECT_TRUE(w.Enabled(ID_START_VIDEO)) << "no clip runs";
    EXPECT_FALSE(w.Enabled(ID_STOP_VIDEO));
    EXPECT_TRUE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    w.Command(ID_RECORD_JPEG);
    EXPECT_EQ(w.Rows(), 4) << "nothing was recorded";
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.caption, "Error");
        EXPECT_EQ(m.text,
                  "The device did not start recording: it was not ready to take the command.");
    }
}

TEST_F(FrameSim, ClockThatWasNotSetIsSaid) {
    Open("[device]\nname = Vadrel\nfault_no_token = KQWT\n");
    ConnectFirst();
    FrameProbe w(frame);
    // Drops whatever was recorded so far, so that the count of one below speaks of the clock
    // command alone.
    dialogs->Clear();
    w.Command(ID_SET_TIME);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The device clock could not be set: the device did not answer.");
    EXPECT_EQ(w.Status(1), "connected");
}

// The firmware version is queried from the connected device, which interrupts the connection. The
// last check makes sure that the window is connected again afterwards. VADREL_VERSION is joined to
// the text at compile time, so the test follows the program's version without being edited.
TEST_F(FrameSim, AboutShowsTheFirmwareVersion) {
    Open(std::string(kOneDevice) + "dsp_version = 1.2.3.4\n");
    ConnectFirst();
    FrameProbe w(frame);
    w.Command(wxID_ABOUT);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Vadrel");
    EXPECT_NE(messages[0].text.find("Software versions: \nPC front end: " VADREL_VERSION),
              std::string::npos);
    EXPECT_NE(messages[0].text.find("\nFirmware: 1.2.3.4"), std::string::npos);
    EXPECT_EQ(w.Status(1), "connected"); // reconnected after the query
}

// No connect is made here, and the device does not answer. The about box must still open and say
// so in its firmware line, without a second box for the failed query.
TEST_F(FrameSim, AboutWithoutADeviceSaysNotAvailable) {
    Open(std::string(kOneDevice) + "fault_ready = never\n");
    FrameProbe w(frame);
    w.Command(wxID_ABOUT);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("\nFirmware: not available"), std::string::npos);
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// Follows a change from the settings dialog to the device and back. The edit sets new values
// together with their Changed flags, the window writes them and clears the flags, and a fresh
// connect reads the record again. The quality of 42 seen at the end therefore comes from the
// device and not from the window's memory.
TEST_F(FrameSim, SettingsWriteTheEditedRecordAndName) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    // Plays the settings dialog: it gets the record the dialog would show, may change it, and
    // returns true for OK or false for Cancel.
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        EXPECT_EQ(config.ParametersValid, 1);
        // The chip's description: the listing adds the channel's " A".
        EXPECT_STREQ(config.DeviceName, "Vadrel");
        config.parameters.JpegQuality = 42;
        config.ParametersChanged = 1;
        SetDeviceName(config, "Garden cam");
        config.DeviceNameChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(dialogs->settingsRuns, 1);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The window has scanned: the message does not ask for a scan.
    EXPECT_EQ(messages[0].text, "The device is now called Garden cam. Choose it under "
                                "\"Connect to device\" to connect again.");
    EXPECT_EQ(frame->Config().DeviceNameChanged, 0);
    EXPECT_EQ(frame->Config().ParametersChanged, 0);
    // The queued rescan lists the device under its new name.
    FrameProbe::Yield();
    w.Command(ID_DISCONNECT);
    ASSERT_EQ(w.ConnectEntries().size(), 1u);
    EXPECT_EQ(w.ConnectEntries()[0].second, "Garden cam ");
    ConnectFirst();
    EXPECT_EQ(frame->Config().parameters.JpegQuality, 42);
}

// The edit changes the record and sets its flag exactly as an accepted one would, so the return
// value of false is all that keeps it from being written. The value is checked after a reconnect,
// because only then does it come from the device.
TEST_F(FrameSim, CancelledSettingsWriteNothing) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        config.parameters.JpegQuality = 11;
        config.ParametersChanged = 1;
        return false;
    };
    w.Command(ID_SETTINGS);
    w.Command(ID_DISCONNECT);
    ConnectFirst();
    EXPECT_NE(frame->Config().parameters.JpegQuality, 11);
    EXPECT_EQ(w.Status(1), "connected");
}

// An invalid record refuses the connection, and the settings are the way to repair it. Choosing
// the defaults hands the dialog a record already marked as changed, so OK alone writes it, with no
// edit by the user. The later connect succeeds because the device then holds a valid record.
TEST_F(FrameSim, DefaultsAfterAnInvalidRecordAreWrittenAtOk) {
    Open(std::string(kOneDevice) + "fault_record = invalid\n");
    ConnectFirst(); // refused: the record is invalid
    FrameProbe w(frame);
    ASSERT_FALSE(w.Enabled(ID_DISCONNECT));
    dialogs->Clear();
    dialogs->answers.push_back(DialogAnswer::Yes);
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        EXPECT_EQ(config.ParametersValid, 1);
        EXPECT_EQ(config.ParametersChanged, 1);
        EXPECT_EQ(config.DeviceNameValid, 1); // the name was read: it is kept
        return true;
    };
    w.Command(ID_SETTINGS);
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_EQ(dialogs->Questions()[0].text,
              "Device parameter are invalid.\nDo you want to choose default parameter? If you "
              "select No, device specific parameters are disabled.");
    EXPECT_EQ(frame->Config().ParametersChanged, 0);
    ConnectFirst();
    EXPECT_EQ(w.Status(1), "connected");
    EXPECT_EQ(frame->Config().parameters.ImageSize, 1);
}

// An unreadable record and an invalid one both end in an offer of defaults, but the question must
// name the right cause. The same device fault appears in the table of connect refusals above,
// where it also counts as a read error.
TEST_F(FrameSim, ARecordThatCannotBeReadIsNotCalledInvalidInTheSettings) {
    Open(std::string(kOneDevice) + "nor_type = 1\n");
    ConnectFirst();
    FrameProbe w(frame);
    dialogs->Clear();
    w.Command(ID_SETTINGS);
    ASSERT_EQ(dialogs->Questions().size(), 1u);
    EXPECT_EQ(dialogs->Questions()[0].text,
              "Could not read parameter from device.\nDo you want to coose default parameter?");
}

// With the defaults declined, the dialog gets a record marked as not valid, and OK must leave the
// device alone. The next connect proves it: it is refused for the same invalid record as before.
TEST_F(FrameSim, DecliningDefaultsWritesNothing) {
    Open(std::string(kOneDevice) + "fault_record = invalid\n");
    ConnectFirst();
    FrameProbe w(frame);
    dialogs->Clear();
    dialogs->answers.push_back(DialogAnswer::No);
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        EXPECT_EQ(config.ParametersValid, 0);
        return true;
    };
    w.Command(ID_SETTINGS);
    ConnectFirst();
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(dialogs->Messages().empty());
    EXPECT_EQ(dialogs->Messages().back().text,
              "Device parameters are invalid. Please Update Device configuration.");
}

// The settings still open without a connection, since the program's own settings need no device.
// One box explains why the device pages are off, and the dialog runs once.
TEST_F(FrameSim, SettingsWithoutADeviceDisableTheDevicePages) {
    Open(kOneDevice);
    FrameProbe w(frame);
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        EXPECT_EQ(config.ParametersValid, 0);
        return true;
    };
    w.Command(ID_SETTINGS);
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "Not connected to a device: Device specific parameter are disabled.");
    EXPECT_EQ(dialogs->Messages()[0].caption, "Not connected.");
    EXPECT_EQ(dialogs->settingsRuns, 1);
}

// The name itself is written, but the port cannot be cycled, so the device does not come back by
// itself under its new name. The user is asked to reconnect it by hand, and the changed flag is
// cleared all the same because the write succeeded.
TEST_F(FrameSim, RenameWithoutPortCycleAsksForAReconnect) {
    Open(std::string(kOneDevice) + "fault_cycle_port = yes\n");
    ConnectFirst();
    FrameProbe w(frame);
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        SetDeviceName(config, "Other");
        config.DeviceNameChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Please disconnect and reconnect device.");
    EXPECT_EQ(messages[0].caption, "Error reconnecting to device.");
    EXPECT_EQ(frame->Config().DeviceNameChanged, 0) << "the name was programmed";
}

TEST_F(FrameSim, SavedConfigurationLoadsBack) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    const std::string cfg = world.Directory() + "/saved.cfg";
    // The pair is what the file dialog returns: the path, and the number of the chosen file type.
    // Type 0 is the text form with one key per line, and type 1, used at the end of this test, is
    // the raw bytes.
    dialogs->files.push_back({cfg, 0});
    w.Command(ID_SAVE_SETTINGS);
    ASSERT_TRUE(wxFileName::FileExists(cfg));
    const std::string text = ReadFile(cfg);
    EXPECT_EQ(text.find("ImageSize="), 0u);
    EXPECT_NE(text.find("\r\nDateTimeVerticalPosition="), std::string::npos);
    // Saving leaves the window's own copy marked as not valid. The checks on values below
    // therefore reconnect first, which reads the record from the device again.
    EXPECT_EQ(frame->Config().ParametersValid, 0);

    // Change the device, then load the saved file back.
    std::string edited = text;
    const size_t at = edited.find("JpegQuality=");
    // Replaces the key and its value up to the end of the line and leaves the line break in place.
    // The leading zero makes the loader read the value as octal: 033 is 3 * 8 + 3 = 27, the number
    // expected after the reconnect.
    edited.replace(at, edited.find("\r\n", at) - at, "JpegQuality=033"); // octal: 27
    // Binary mode keeps the carriage returns that the saved file already holds, on platforms that
    // would otherwise translate line ends.
    std::ofstream(cfg, std::ios::binary) << edited;
    dialogs->files.push_back({cfg, 0});
    w.Command(ID_LOAD_SETTINGS);
    EXPECT_EQ(w.Status(1), "ready");
    EXPECT_TRUE(dialogs->Messages().empty());
    w.Command(ID_DISCONNECT);
    ConnectFirst();
    EXPECT_EQ(frame->Config().parameters.JpegQuality, 27);

    // The raw form is the 96 stored bytes.
    const std::string bin = world.Directory() + "/saved.bin";
    dialogs->files.push_back({bin, 1});
    w.Command(ID_SAVE_SETTINGS);
    EXPECT_EQ(ReadFile(bin).size(), 96u);
}

// The two keys in the file are valid by themselves, but the others are absent. The file must be
// refused as a whole: a quality of 50 on the device after the reconnect would mean that it had
// been applied in part.
TEST_F(FrameSim, AConfigurationMissingAKeyIsRefused) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    const std::string cfg = world.Directory() + "/partial.cfg";
    std::ofstream(cfg) << "ImageSize=1\nJpegQuality=50\n";
    dialogs->files.push_back({cfg, 0});
    w.Command(ID_LOAD_SETTINGS);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Invalid configuration file. Configuration not loaded.");
    EXPECT_EQ(messages[0].caption, "Error loading file");
    w.Command(ID_DISCONNECT);
    ConnectFirst();
    EXPECT_NE(frame->Config().parameters.JpegQuality, 50);
}

TEST_F(FrameSim, AValueThatIsNotANumberIsRefusedNamingItsLine) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    const std::string cfg = world.Directory() + "/saved.cfg";
    dialogs->files.push_back({cfg, 0});
    w.Command(ID_SAVE_SETTINGS);
    std::string text = ReadFile(cfg);
    // The length of 14 is that of "JpegQuality=80", so exactly the key and its old value are
    // replaced. This relies on the device starting with a quality of 80: if the text were not
    // found, replace would throw for a position out of range.
    text.replace(text.find("JpegQuality=80"), 14, "JpegQuality=abc");
    std::ofstream(cfg, std::ios::binary) << text;
    dialogs->files.push_back({cfg, 0});
    w.Command(ID_LOAD_SETTINGS);
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Invalid configuration file. Configuration not loaded.\n"
              "Line 8: the value of JpegQuality is not a number: JpegQuality=abc");
    EXPECT_EQ(messages[0].caption, "Error loading file");
    w.Command(ID_DISCONNECT);
    ConnectFirst();
    EXPECT_EQ(frame->Config().parameters.JpegQuality, 80) << "nothing was written";
}

TEST_F(FrameSim, ValuesOutsideTheDialogsRangesAreWrittenOnlyWhenConfirmed) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    const std::string cfg = world.Directory() + "/saved.cfg";
    dialogs->files.push_back({cfg, 0});
    w.Command(ID_SAVE_SETTINGS);
    std::string text = ReadFile(cfg);
    text.replace(text.find("JpegQuality=80"), 14, "JpegQuality=97");
    std::ofstream(cfg, std::ios::binary) << text;
    // No comes before Yes because the device keeps what is written. After No it must still hold
    // 80; had Yes come first, the 97 would already be stored and the No round could prove nothing.
    // Both rounds reconnect to read the value from the device.
    for (const DialogAnswer answer : {DialogAnswer::No, DialogAnswer::Yes}) {
        dialogs->Clear();
        dialogs->answers.push_back(answer);
        dialogs->files.push_back({cfg, 0});
        w.Command(ID_LOAD_SETTINGS);
        const auto questions = dialogs->Questions();
        // A failed count ends the test here, before questions[1] is read from a list that may be
        // too short.
        ASSERT_EQ(questions.size(), 2u); // the file, then the values
        EXPECT_NE(questions[1].text.find("JpegQuality=97 (the settings allow 5 to 90)"),
                  std::string::npos)
            << questions[1].text;
        w.Command(ID_DISCONNECT);
        ConnectFirst();
        EXPECT_EQ(frame->Config().parameters.JpegQuality, answer == DialogAnswer::Yes ? 97 : 80);
    }
}

TEST_F(FrameSim, AFailedLocalWriteIsOneMessageWithItsReason) {
    const std::string files = world.Folder("dsp");
    // The file has 300000 bytes and the limit below is 100000, so the write fails partway through
    // and leaves something to clean up.
    std::ofstream(files + "/0001_20060921_140509.jpg", std::ios::binary)
        << std::string(300000, 'j');
    Open("[device]\nname = Vadrel\ndsp_files = " + files + "\n");
    const std::string target = world.Folder("downloads");
    dialogs->directories.push_back(target);
    FrameProbe w(frame);
    w.Click(ID_CHANGE_DIRECTORY);
    ConnectFirst();
    ASSERT_EQ(w.Rows(), 1);
    {
        // The limit holds for this block only. The worker is waited for inside it, so the whole
        // download runs under the limit, and what the test does afterwards does not.
        FileSizeLimit limit(100000);
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(WaitForWorker());
    }
    FrameProbe::Yield();
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Download failed for file: 0001_20060921_140509.jpg "
                                "(the file is too large for this disk)");
    wxArrayString left;
    // Hidden files are listed as well, so a partial file left under a hidden name would also fail
    // the check.
    wxDir::GetAllFiles(target, &left, "", wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_TRUE(left.empty());
}

TEST_F(FrameSim, PreviewOpensAWindowAndItsFileGoesWithIt) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(0);
    FrameProbe::Yield();
    ASSERT_TRUE(w.ButtonEnabled(ID_PREVIEW));
    // The preview is a top-level window of its own. Counting those windows before the click lets
    // the test see it appear without having a pointer to it.
    const size_t before = wxTopLevelWindows.size();
    w.Click(ID_PREVIEW);
    // The picture comes through the worker; its window opens at the end.
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return wxTopLevelWindows.size() == before + 1; }));
    // wxWidgets appends new top-level windows to this list, so the last entry is the one that has
    // just opened.
    wxWindow* preview = wxTopLevelWindows.GetLast()->GetData();
    EXPECT_EQ(preview->GetLabel(), "Preview of: 0001_20060921_140509.jpg");
    EXPECT_EQ(preview->GetClientSize(), wxSize(640, 480));
    EXPECT_TRUE(dialogs->Messages().empty());
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

TEST_F(FrameSim, SelectionSummaryAndPreviewRule) {
    // Three kinds of file with sizes picked for the rounding: 1025 bytes show as 1.0 kB, and the
    // total of 3000 + 1025 + 9000 = 13025 bytes shows as 12, since the division by 1024 drops the
    // rest.
    const std::string files = world.Folder("dsp");
    std::ofstream(files + "/0001_20060921_140509.jpg", std::ios::binary) << std::string(3000, 'a');
    std::ofstream(files + "/0002_20060921_140510.txt", std::ios::binary) << std::string(1025, 'b');
    std::ofstream(files + "/0003_20060921_140511.avi", std::ios::binary) << std::string(9000, 'c');
    Open("[device]\nname = Vadrel\ndsp_files = " + files + "\n");
    ConnectFirst();
    FrameProbe w(frame);
    ASSERT_EQ(w.Rows(), 3);
    EXPECT_EQ(w.Cell(1, 1), "1.0 kB");
    EXPECT_EQ(w.LabelStartingWith("All files"), "All files: 12"); // 13025 >> 10

    // Starts from an empty selection, so the result does not depend on the earlier steps, and then
    // handles events so that the status and the preview button have caught up before they are
    // checked.
    auto selectOnly = [&](std::initializer_list<int> rows) {
        w.Click(ID_DESELECT_ALL);
        for (int row : rows)
            w.SelectRow(row);
        FrameProbe::Yield();
    };
    selectOnly({1}); // no picture
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
    EXPECT_EQ(w.Status(1), "1 files selected");
    EXPECT_EQ(w.LabelStartingWith("Selection"), "Selection: 1");
    // The picture and the clip can be previewed, the text file cannot. Toggling this selection
    // leaves just row 1, the text file, so the preview button must go off again.
    selectOnly({0, 2});
    EXPECT_TRUE(w.ButtonEnabled(ID_PREVIEW));
    EXPECT_EQ(w.Status(1), "2 files selected");
    w.Click(ID_TOGGLE_SELECTION);
    EXPECT_EQ(w.Selected(), 1);
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// The status a download run ends with says what the run did; the boxes
// name the files that failed, each failure once.
struct FinalStatusCase {
    const char* what;
    const char* faults; // extra device keys
    size_t sizeLimit;   // local files may not grow beyond this (0: no limit)
    bool activateRow;   // Enter on the first row instead of the download button
    bool keepFirst;     // the first file is already here; asked for every file, "No"
    const char* status;
    std::vector<std::string> messages; // the boxes: one for the whole run at most
    const char* summary;               // how the summary bar begins
};

TEST_F(FrameSim, TheFinalStatusSaysWhatTheRunDid) {
    const std::string first = "0001_20061102_091500.jpg";
    const std::string second = "0002_20061102_091501.jpg";
    // Sizes are 300000 and 1000 bytes, so a full run brings 301000 / 1024 = 293.9 kB. A kept file
    // counts as downloaded but adds no bytes, which gives 2 of 2 with 1000 B. The limit of 100000
    // stops the first file only, giving 1 of 2. The expected summaries end before the elapsed
    // time, which differs from run to run.
    const FinalStatusCase cases[] = {
        {"every file fetched",
         "",
         0,
         false,
         false,
         "All files finished.",
         {},
         "2 of 2 files downloaded (293.9 kB in "},
        {"the first file kept on purpose",
         "",
         0,
         false,
         true,
         "All files finished.",
         {},
         "2 of 2 files downloaded (1000 B in "},
        // Enter downloads the whole selection, not the one row.
        {"Enter on one of two selected rows",
         "",
         0,
         true,
         false,
         "All files finished.",
         {},
         "2 of 2 files downloaded (293.9 kB in "},
        {"a failure the download explained",
         "",
         100000,
         false,
         false,
         "1 file failed.",
         {"Download failed for file: " + first + " (the file is too large for this disk)"},
         "1 of 2 files downloaded (1000 B in "},
        {"no file answered",
         "fault_no_token = KQRF\n",
         0,
         false,
         false,
         "2 files failed.",
         {"Download failed for " + first + ".\nDownload failed for " + second + "."},
         "0 of 2 files downloaded (0 B in "},
    };
    for (const FinalStatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string files = world.Folder(std::string("dsp-") + c.what);
        std::ofstream(files + "/" + first, std::ios::binary) << std::string(300000, 'a');
        std::ofstream(files + "/" + second, std::ios::binary) << std::string(1000, 'b');
        const std::string target = world.Folder(std::string("downloads-") + c.what);
        // A local file with other content makes the overwrite question necessary. Its text is read
        // again after the run, which shows that the No was respected.
        if (c.keepFirst)
            std::ofstream(target + "/" + first, std::ios::binary) << "mine";
        Open("[device]\nname = Vadrel\ndsp_files = " + files + "\n" + c.faults);
        FrameProbe w(frame);
        dialogs->directories.push_back(target);
        w.Click(ID_CHANGE_DIRECTORY);
        ConnectFirst();
        ASSERT_EQ(w.Rows(), 2);
        // Both rows have to be selected before the run. In the case with Enter, only row 0 is
        // activated, and the arrival of the second file then shows that the whole selection was
        // downloaded.
        ASSERT_EQ(w.Selected(), 2);
        if (c.keepFirst) {
            // The question is asked only in this overwrite mode, so the mode is set through the
            // settings and confirmed before the answer is queued.
            ChooseOverwriteMode(frame, *dialogs, kOverwriteModeAskEach);
            ASSERT_EQ(frame->Settings().overwriteMode, kOverwriteModeAskEach);
            dialogs->answers.push_back(DialogAnswer::No);
        }
        // Clears the record of the boxes once the preparations are done, so that the comparisons
        // below cover the download run alone.
        dialogs->Clear();
        {
            // Held by pointer because a limit is wanted only in some cases. It lasts to the end of
            // the block, after the worker has finished, and is gone before the results are read.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit != 0)
                limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            if (c.activateRow) {
                w.Activate(0);
            } else {
                w.Click(ID_DOWNLOAD_SELECTED);
            }
            ASSERT_TRUE(WaitForWorker());
        }
        FrameProbe::Yield();
        EXPECT_EQ(w.Status(1), c.status);
        std::vector<std::string> shown;
        for (const auto& m : dialogs->Messages())
            shown.push_back(m.text);
        // Compares the whole list, so a missing box, an extra one or a different order fails as
        // well as a wrong text.
        EXPECT_EQ(shown, c.messages);
        EXPECT_TRUE(frame->SummaryText().StartsWith(c.summary)) << frame->SummaryText();
        if (c.keepFirst) {
            EXPECT_EQ(dialogs->Questions().size(), 1u) << "asked for the file that was there";
            EXPECT_EQ(ReadFile(target + "/" + first), "mine");
            EXPECT_EQ(wxFileName::GetSize(target + "/" + second), wxULongLong(1000));
        }
        if (c.activateRow) {
            EXPECT_EQ(wxFileName::GetSize(target + "/" + second), wxULongLong(1000));
        }
        frame->Close(true);
        FrameProbe::Yield();
        frame = nullptr;
    }
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// Files already in the download folder: the same name, size and recording
// time mark a row as downloaded; "Select new files" and the option to select
// only new files after connecting leave those rows out.
struct LocalCopy {
    const char* name;
    long size;      // bytes of the local file; -1: a folder of that name
    long shift = 0; // seconds between its time and the recording's
};

// A local file as a download leaves it: the device's recording time (from
// the name) as its time, moved by `shift` seconds.
void WriteDownloaded(const std::string& path, long size, long shift) {
    // The size must not be negative, as the cast would turn -1 into a huge count; the caller makes
    // a folder for that value instead. The stream is a temporary, so the file is written and
    // closed when this statement ends.
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
    std::time_t recorded = 0;
    ASSERT_TRUE(NandRecordingTime(wxFileName(path).GetFullName(), recorded));
    const wxDateTime when(static_cast<time_t>(recorded + shift));
    // Access and modification time are set after the content, since writing the file would set the
    // modification time to the present. With a shift of 0 the copy counts as downloaded; with
    // -86400 it is dated one day before the recording and does not.
    ASSERT_TRUE(wxFileName(path).SetTimes(&when, &when, nullptr));
}

// One state of the download folder and what the list must show for it. Both lists of marks have
// one entry per row, either "yes" or an empty text, and the name of the case is also used for its
// folder.
struct NewFilesCase {
    const char* what;
    std::vector<LocalCopy> local;
    std::vector<std::string> marks;         // the "Downloaded" column, device order
    std::vector<std::string> afterDownload; // the column once the new files came
};

TEST_F(FrameSim, FilesAlreadyDownloadedAreMarkedAndLeftOutOfNewFiles) {
    const std::string files = world.Folder("dsp");
    const char* const names[] = {"0001_20060921_140509.jpg", "0002_20060921_140510.jpg",
                                 "0003_20060921_140511.avi"};
    const long sizes[] = {3000, 1025, 9000};
    for (int i = 0; i < 3; ++i)
        std::ofstream(files + "/" + names[i], std::ios::binary) << std::string(sizes[i], 'x');
    // A mark needs the name, the size and the time to agree. For the first file of 3000 bytes,
    // local copies of 2999 and 3001 both leave the row unmarked. Only the case with a folder in
    // the way keeps an empty mark after the download, because that file cannot be stored.
    const NewFilesCase cases[] = {
        {"nothing here yet", {}, {"", "", ""}, {"yes", "yes", "yes"}},
        {"one complete copy", {{names[1], 1025}}, {"", "yes", ""}, {"yes", "yes", "yes"}},
        // A local file of another size is replaced (the overwrite setting
        // below says so) and then marked.
        {"a shorter copy is not complete",
         {{names[0], 2999}, {names[2], 9000}},
         {"", "", "yes"},
         {"yes", "yes", "yes"}},
        {"a longer file is another file", {{names[0], 3001}}, {"", "", ""}, {"yes", "yes", "yes"}},
        // Names repeat once the device's counter starts again.
        {"another recording of the same name and size",
         {{names[1], 1025, -86400}},
         {"", "", ""},
         {"yes", "yes", "yes"}},
        {"a clip cut to half", {{names[2], 4500}}, {"", "", ""}, {"yes", "yes", "yes"}},
        // No file of that name can land where a folder stands.
        {"a folder of the same name", {{names[1], -1}}, {"", "", ""}, {"yes", "", "yes"}},
        {"every file",
         {{names[0], 3000}, {names[1], 1025}, {names[2], 9000}},
         {"yes", "yes", "yes"},
         {"yes", "yes", "yes"}},
    };
    for (const NewFilesCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = world.Folder(std::string("downloads-") + c.what);
        for (const LocalCopy& copy : c.local) {
            if (copy.size < 0)
                world.Folder(std::string("downloads-") + c.what + "/" + copy.name);
            else
                WriteDownloaded(target + "/" + copy.name, copy.size, copy.shift);
        }
        Open("[device]\nname = Vadrel\ndsp_files = " + files + "\n");
        FrameProbe w(frame);
        // Must come before the connect, which applies the option. Each round turns it on further
        // down, so it is turned off here explicitly; otherwise the check that connecting selects
        // all three files could fail.
        SetSelectNewOnConnect(false);
        // With this mode, local files that differ from the device's are overwritten without a
        // question, which the marks expected after the download rely on.
        ChooseOverwriteMode(frame, *dialogs, kOverwriteModeReplace);
        ASSERT_EQ(frame->Settings().overwriteMode, kOverwriteModeReplace);
        dialogs->Clear();
        dialogs->directories.push_back(target);
        w.Click(ID_CHANGE_DIRECTORY);
        ConnectFirst();
        ASSERT_EQ(w.Rows(), 3);
        EXPECT_EQ(w.Column(kColumnDownloaded), c.marks);
        EXPECT_EQ(w.Selected(), 3) << "connecting selects every file";
        // The names of the unmarked rows in device order. This one list serves as the expected
        // selection both for the select-new button and for connecting with the option on.
        std::vector<std::string> fresh;
        for (int row = 0; row < 3; ++row)
            if (c.marks[static_cast<size_t>(row)].empty())
                fresh.push_back(w.Cell(row, kColumnName));
        w.Click(ID_SELECT_NEW);
        EXPECT_EQ(w.SelectedNames(), fresh);
        EXPECT_EQ(
            w.Status(1),
            wxString::Format("%d files selected", static_cast<int>(fresh.size())).ToStdString());

        // With the option, connecting selects the new files only.
        SetSelectNewOnConnect(true);
        EXPECT_EQ(frame->Settings().selectNewFiles, 1);
        // The option takes effect at connect time, so turning it on changes nothing until the
        // device is connected again.
        w.Command(ID_DISCONNECT);
        ConnectFirst();
        EXPECT_EQ(w.SelectedNames(), fresh);

        // Downloading the new files marks them.
        if (!fresh.empty()) {
            w.Click(ID_DOWNLOAD_SELECTED);
            ASSERT_TRUE(WaitForWorker());
            FrameProbe::Yield();
            EXPECT_EQ(w.Column(kColumnDownloaded), c.afterDownload);
        }
        frame->Close(true);
        FrameProbe::Yield();
        frame = nullptr;
    }
}

// The summary bar takes height: the window's least size grows with it and
// shrinks when it goes, so no text below it is cut at the least size.
TEST_F(FrameSim, TheLeastSizeHoldsTheSummaryBar) {
    Open(kOneDevice);
    dialogs->directories.push_back(world.Folder("least"));
    FrameProbe w(frame);
    w.Click(ID_CHANGE_DIRECTORY);
    ConnectFirst();
    // Measured while connected but before any download, so the only difference from the later
    // measurement is the summary bar. The height must return to exactly this value once the bar
    // has gone.
    const int before = frame->GetMinSize().GetHeight();
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    ASSERT_TRUE(frame->SummaryBar()->IsShown());
    // The sizer's minimum covers the inside of the window. It is converted to the outer size, with
    // borders and bars, because that is what the frame's least size is given in.
    const int needed =
        frame->ClientToWindowSize(frame->FindWindow("panel")->GetSizer()->GetMinSize()).GetHeight();
    EXPECT_GE(frame->GetMinSize().GetHeight(), needed);
    EXPECT_GT(frame->GetMinSize().GetHeight(), before);
    w.Command(ID_DISCONNECT);
    EXPECT_FALSE(frame->SummaryBar()->IsShown()) << "the summary went with the device";
    EXPECT_EQ(frame->GetMinSize().GetHeight(), before);
}

// The desktop's font, as its settings set it for every program (size in
// points; 0: the toolkit's default).
void UseDesktopFont(int points) {
#ifdef __WXGTK__
    using SettingsFn = void* (*)();
    using SetFn = void (*)(void*, const char*, ...);
    // The GTK functions are looked up by name in the running process, so the test needs no GTK
    // headers. The pointers are static and thus found once; a null one, when the library is not
    // loaded, fails the check below before any call.
    static const auto settings =
        reinterpret_cast<SettingsFn>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    static const auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "g_object_set"));
    ASSERT_TRUE(settings != nullptr && set != nullptr);
    // Read on the first call, before any other font is set, and kept from then on. That is how a
    // later call with 0 can bring the desktop's font back.
    static const std::string original = [] {
        return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)
            .GetNativeFontInfoUserDesc()
            .ToStdString();
    }();
    const std::string font = points == 0 ? original : "Sans " + std::to_string(points);
    set(settings(), "gtk-font-name", font.c_str(), nullptr);
    // The windows learn of the new font through events, so these are handled before the caller
    // opens or measures anything.
    FrameProbe::Yield();
#else
    (void)points;
#endif
}

// Where a window stands in the panel's coordinates.
wxRect InPanel(wxWindow* window, wxWindow* panel) {
    // A box's own origin lies below its title: its place in the panel is
    // its rectangle there.
    if (window->GetParent() == panel)
        return window->GetRect();
    // A control inside a box reports its position relative to the box, not the panel. Going
    // through screen coordinates gives a rectangle that can be compared with those of the panel's
    // direct children.
    return wxRect(panel->ScreenToClient(window->GetScreenPosition()), window->GetSize());
}

// The panel's controls at the window's least size: none overlaps another,
// each has at least the size its text needs.
void ExpectNothingOverlaps(wxWindow* panel) {
    // Holds each visible control with its rectangle in the panel's coordinates, including the
    // controls one level down in a static box. Hidden ones are left out, as they may keep old
    // positions under the visible ones.
    std::vector<std::pair<wxWindow*, wxRect>> shown;
    for (wxWindow* child : panel->GetChildren()) {
        if (!child->IsShown())
            continue;
        shown.emplace_back(child, InPanel(child, panel));
        // The memory box holds its own controls.
        if (dynamic_cast<wxStaticBox*>(child) != nullptr)
            for (wxWindow* inner : child->GetChildren())
                if (inner->IsShown()) {
                    EXPECT_TRUE(InPanel(child, panel).Contains(InPanel(inner, panel)))
                        << inner->GetLabel() << " sticks out of its box";
                    shown.emplace_back(inner, InPanel(inner, panel));
                }
    }
    const wxRect area(wxPoint(0, 0), panel->GetClientSize());
    for (size_t i = 0; i < shown.size(); ++i) {
        wxWindow* a = shown[i].first;
        // Controls without a label, such as a list, are reported by their window name, so a
        // failure message still says which one it is about.
        const wxString name = a->GetLabel().empty() ? a->GetName() : a->GetLabel();
        EXPECT_TRUE(area.Contains(shown[i].second)) << name << " is cut by the window's edge";
        // Labels, check boxes and buttons must be at least as large as wxWidgets needs to draw
        // them whole. Other controls are checked only for their place and for overlaps.
        const bool text = dynamic_cast<wxStaticText*>(a) != nullptr ||
                          dynamic_cast<wxCheckBox*>(a) != nullptr ||
                          dynamic_cast<wxButton*>(a) != nullptr;
        if (text) {
            EXPECT_GE(shown[i].second.width, a->GetBestSize().GetWidth()) << name;
            EXPECT_GE(shown[i].second.height, a->GetBestSize().GetHeight()) << name;
        }
        // Starting at i + 1 compares each pair once and no control with itself.
        for (size_t j = i + 1; j < shown.size(); ++j) {
            wxWindow* b = shown[j].first;
            // A box and the controls inside it overlap by design, so a parent and its child are
            // skipped. Two controls in the same box are still compared with each other.
            if (a == b->GetParent() || b == a->GetParent())
                continue;
            EXPECT_FALSE(shown[i].second.Intersects(shown[j].second))
                << name << " overlaps " << (b->GetLabel().empty() ? b->GetName() : b->GetLabel());
        }
    }
}

struct LeastSizeCase {
    const char* language; // "" for the program's own texts
    int fontPoints;       // 0: the desktop's default
};

// At its least size, with the download summary shown, the window holds
// every text whole: in English and German and with a large desktop font.
TEST_F(FrameSim, AtTheLeastSizeNoTextOverlapsWithTheSummaryShown) {
    // German and a font of 15 points change the width or height of the texts, each against the
    // program's own texts in the default font. Without GTK the font helper does nothing, so there
    // the third case repeats the first.
    const LeastSizeCase cases[] = {{"", 0}, {"German", 0}, {"", 15}};
    for (const LeastSizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.language << " " << c.fontPoints << " pt");
        // Lives for one round and is declared before the window is opened. The window is closed
        // before the round ends, so its texts stay in the chosen language for as long as it is
        // shown.
        wxLocale locale;
        if (*c.language != 0)
            SetUpLanguage(locale, c.language, "vadrel", wxString(VADREL_BINARY_DIR) + "/bin");
        // Set before the window is opened, so that it is laid out and measured with this font from
        // the start.
        UseDesktopFont(c.fontPoints);
        Open(kOneDevice);
        dialogs->directories.push_back(
            world.Folder(std::string("least-") + c.language + std::to_string(c.fontPoints)));
        FrameProbe w(frame);
        w.Click(ID_CHANGE_DIRECTORY);
        ConnectFirst();
        // Shrunk to the least size while the bar is still hidden. When the bar appears, the window
        // then has no spare height and has to grow, which is the tightest case for the layout.
        frame->SetSize(frame->GetMinSize());
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(WaitForWorker());
        FrameProbe::Yield();
        ASSERT_TRUE(frame->SummaryBar()->IsShown());
        // The window grows with its least size; the display server sizes
        // it in its own time.
        FrameProbe::WaitFor([&] { return frame->GetSize() == frame->GetMinSize(); }, 5);
        FrameProbe::Yield();
        EXPECT_EQ(frame->GetSize(), frame->GetMinSize());
        wxWindow* panel = frame->FindWindow("panel");
        ASSERT_NE(panel, nullptr);
        ExpectNothingOverlaps(panel);
        // The window fits an ordinary screen whatever its status says.
        EXPECT_LE(frame->GetMinSize().GetWidth(), 1280);
        // The long status text must not widen the window. The size is noted first, the text is
        // set, and the disconnect then makes the window measure itself again; the width has to be
        // the same as before.
        const wxSize least = frame->GetMinSize();
        frame->SetStatusText("A status much longer than any field of the status bar could "
                             "ever show at the least size of the window, to be shortened",
                             0);
        w.Command(ID_DISCONNECT); // the summary goes: the least size is measured again
        EXPECT_EQ(frame->GetMinSize().GetWidth(), least.GetWidth())
            << "the least width followed the status text";
        CloseFrame();
        // Brings the default font back, as the setting belongs to the whole process and would
        // otherwise carry over into the next round and into later tests.
        UseDesktopFont(0);
    }
}

// The marks follow the download folder while the window is open: a file
// cut short or removed there loses its mark, one put back gains it.
TEST_F(FrameSim, TheMarksFollowTheFolderWhileTheWindowIsOpen) {
    // The folder watcher reads the system's notices through the event loop.
    wxGUIEventLoop loop;
    // The loop is made active before the window is opened, so it is there when the watching of the
    // folder begins. The activator puts the former loop back when it goes out of scope, which
    // happens before the loop itself is destroyed.
    wxEventLoopActivator active(&loop);
    Open(kOneDevice);
    const std::string target = world.Folder("watched");
    dialogs->directories.push_back(target);
    FrameProbe w(frame);
    w.Click(ID_CHANGE_DIRECTORY);
    ConnectFirst();
    ASSERT_EQ(w.Rows(), 4);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    FrameProbe::Yield();
    // All four marks must be there first, otherwise a mark missing later would not show that the
    // change in the folder removed it.
    ASSERT_EQ(w.Column(kColumnDownloaded), std::vector<std::string>(4, "yes"));
    const std::string first = target + "/" + w.Cell(0, kColumnName);
    const std::string second = target + "/" + w.Cell(1, kColumnName);
    const std::string saved = ReadFile(first);
    // Half the content gives a size other than the device's, so the row must lose its mark
    // although the name still exists. Removing the second file covers the other way to lose it.
    std::ofstream(first, std::ios::binary | std::ios::trunc) << saved.substr(0, saved.size() / 2);
    std::remove(second.c_str());
    EXPECT_TRUE(FrameProbe::WaitFor(
        [&] {
            return w.Cell(0, kColumnDownloaded).empty() && w.Cell(1, kColumnDownloaded).empty();
        },
        10))
        << "cut: \"" << w.Cell(0, kColumnDownloaded) << "\", removed: \""
        << w.Cell(1, kColumnDownloaded) << "\"";
    // The third file was not touched, so its mark must stay. This rules out that all the marks
    // were simply cleared.
    EXPECT_EQ(w.Cell(2, kColumnDownloaded), "yes");
    // Put back as the download left it (its time is the recording's).
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(0);
    // The cut file still stands in the folder under the same name, so the mode must allow it to be
    // replaced without a question.
    ChooseOverwriteMode(frame, *dialogs, kOverwriteModeReplace);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(WaitForWorker());
    EXPECT_TRUE(FrameProbe::WaitFor([&] { return w.Cell(0, kColumnDownloaded) == "yes"; }, 10));
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// Every failure row of the connect sequence, then the same device without
// its fault: the window ends each failure disconnected and the next connect
// runs from the start.
struct Reconnect {
    const char* what;
    std::string faulty;  // the world of the first attempt
    const char* message; // its box ("" none)
    const char* status;  // status field 1 afterwards
    std::string healthy; // the world of the second attempt
    int rows;            // listed after the second attempt
};

// Each round opens the window on a working device, puts a faulty one in its place and connects,
// then puts a working one back and connects again. The same window is used for both attempts, so
// anything left over from the failed one would disturb the second.
TEST_F(FrameSim, AfterEveryFailedConnectTheNextOneRunsFromTheStart) {
    const std::string image = world.Directory() + "/card.img";
    const std::string picture = world.Directory() + "/picture.jpg";
    std::ofstream(picture, std::ios::binary) << std::string(5000, 'p');
    // Makes a FAT16 image of 20480 blocks of 1 kB, which is 20 MB, and copies one picture into its
    // root. Both tools have to be installed: if either fails, the result is not 0 and the test
    // stops here instead of failing later in a confusing way.
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null && mcopy -i '" +
                           image + "' '" + picture + "' ::PIC00001.JPG")
                              .c_str()),
              0);
    // A file of 10 MB holding nothing but zeros, used as a card that answers but has no file
    // system on it.
    const std::string zeros = world.Directory() + "/zeros.img";
    ASSERT_EQ(std::system(("truncate -s 10M '" + zeros + "'").c_str()), 0);
    const std::string nand = kOneDevice;
    const std::string card = nand + "destmemory = 0\ncard_image = " + image + "\n";
    // The last number tells the two memories apart: 4 rows are the files of the built-in memory, 1
    // row is the single picture on the card image.
    const Reconnect cases[] = {
        {"no device", "", "Error connecting to device", "disconnected", nand, 4},
        {"configuration flash silent", nand + "fault_ready = never\n",
         "Could not read parameter from device.", "disconnected", nand, 4},
        {"record unreadable", nand + "nor_type = 1\n", "Could not read parameter from device.",
         "disconnected", nand, 4},
        {"record invalid", nand + "fault_record = invalid\n",
         "Device parameters are invalid. Please Update Device configuration.", "disconnected", nand,
         4},
        {"version reply stays wrong", nand + "fault_version_header = 5\n", "", "connection failed",
         nand, 4},
        // A card that does not start says why.
        {"card target without a card", nand + "destmemory = 0\n",
         "The memory card could not be initialized.\nNo memory card answered. Put a card into "
         "the device and connect again.",
         "connection failed", card, 1},
        {"card that does not start", card + "fault_card_op_cond = 1\n",
         "The memory card could not be initialized.\nThe memory card answered but did not start "
         "up. Take it out, put it back and connect again.",
         "connection failed", card, 1},
        {"card without a file system", nand + "destmemory = 0\ncard_image = " + zeros + "\n",
         "The memory card could not be initialized.\nThe memory card holds no FAT16 or FAT32 "
         "file system that can be read.",
         "connection failed", card, 1},
    };
    for (const Reconnect& c : cases) {
        SCOPED_TRACE(c.what);
        Open(kOneDevice); // listed in the submenu
        FrameProbe w(frame);
        // The window has already listed the working device, so its menu entry is still there when
        // the world changes underneath it. The fault is thus met during the connect and not during
        // the scan.
        world.Describe(c.faulty);
        ConnectFirst();
        std::vector<std::string> shown;
        for (const auto& m : dialogs->Messages())
            shown.push_back(m.text);
        EXPECT_EQ(shown, *c.message != '\0' ? std::vector<std::string>{c.message}
                                            : std::vector<std::string>{});
        EXPECT_EQ(w.Status(1), c.status);
        EXPECT_EQ(w.Title(), "Vadrel picture download and control");
        EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
        EXPECT_TRUE(w.Enabled(ID_CONNECT_MENU));
        EXPECT_TRUE(w.Enabled(ID_SCAN_DEVICES));
        EXPECT_TRUE(w.Enabled(ID_SETTINGS));
        EXPECT_TRUE(w.Enabled(wxID_ABOUT));
        EXPECT_FALSE(w.InMenu(ID_INIT_MMC));
        EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
        EXPECT_FALSE(w.ButtonEnabled(ID_DELETE));
        EXPECT_EQ(w.Rows(), 0);
        // After a failure the session must hold no device, since the next connect would otherwise
        // go on with an interface that no longer works.
        EXPECT_EQ(frame->Session().Device(), nullptr) << "a dead interface was kept";

        world.Describe(c.healthy);
        dialogs->Clear();
        ConnectFirst();
        EXPECT_TRUE(dialogs->Messages().empty());
        EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
        EXPECT_EQ(w.Status(1), "connected");
        EXPECT_EQ(w.Rows(), c.rows);
        EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
        EXPECT_TRUE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
        // Only the card cases list one row, so the comparison says that the command to initialize
        // a card is in the menu for a card and absent for the built-in memory.
        EXPECT_EQ(w.InMenu(ID_INIT_MMC), c.rows == 1);
        frame->Close(true);
        FrameProbe::Yield();
        frame = nullptr;
    }
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// The recording lasts while the selection is changed and a preview is asked for. The window must
// answer with a status text and open nothing, and after the stop the preview has to work again.
TEST_F(FrameSim, ThePreviewDuringAVideoRecordingSaysPleaseWait) {
    Open(kOneDevice);
    ConnectFirst();
    FrameProbe w(frame);
    w.Command(ID_START_VIDEO);
    ASSERT_EQ(w.Status(1), "recording video clip");
    // A change of the selection re-evaluates the button.
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(0);
    FrameProbe::Yield();
    // Counted during the recording and used twice: the number must be the same after the refused
    // preview and larger after the one that works.
    const size_t windows = wxTopLevelWindows.size();
    w.Click(ID_PREVIEW);
    EXPECT_EQ(w.Status(0), "Please wait until the video recording has been stopped.");
    EXPECT_EQ(wxTopLevelWindows.size(), windows) << "no preview opened";
    w.Command(ID_STOP_VIDEO);
    EXPECT_EQ(w.Rows(), 5);
    EXPECT_TRUE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    // After the stop the button has to follow the selection as it is now, on with at least one row
    // and off with none, and not return to a state kept from before the recording.
    EXPECT_EQ(w.ButtonEnabled(ID_PREVIEW), w.Selected() > 0) << "true to the selection";
    dialogs->Clear();
    w.Click(ID_PREVIEW);
    EXPECT_TRUE(FrameProbe::WaitFor([&] { return wxTopLevelWindows.size() > windows; }))
        << "the preview works again";
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// The click comes back after the window has given up waiting, so the outcome can be read directly.
// The status and the last box must both speak of a failure, and the device stays connected with
// its commands available, so the user can try again.
TEST_F(FrameSim, AnEraseThatDoesNotFinishIsNotCalledFinished) {
    // The device answers "busy" to the erase for ever: the window gives up
    // after its bounded wait (about 22 s).
    Open(std::string(kOneDevice) + "fault_erase_forever = 1\n");
    ConnectFirst();
    FrameProbe w(frame);
    dialogs->answers.push_back(DialogAnswer::Yes);
    w.Click(ID_DELETE);
    EXPECT_NE(w.Status(1), "All files finished.");
    EXPECT_EQ(w.Status(1), "Erasing failed.");
    const auto messages = dialogs->Messages();
    // Stops the test if no box was shown, because back() on an empty list is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "The built-in memory could not be erased: the device did not "
                                    "finish. The list shows the files that are left.");
    EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
}

} // namespace
} // namespace vadrel
