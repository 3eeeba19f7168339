// The window against the simulated device: every command ends in a state
// that matches what the user was told, and the device name is read whole and
// programmed only when the user typed one.
#include "app/CommandGate.h"
#include "app/CommandStates.h"
#include "app/JpegPreviw.h"
#include "session/DeviceSession.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimFrameTest.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vadrel {
namespace {

// A file that cannot be opened reads as an empty string, so a missing trace counts zero matches
// and a missing saved file fails the content checks below instead of stopping the test.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes; // in one piece: a card image is tens of MiB
    bytes << in.rdbuf();
    return bytes.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each Open gives its world a trace file of its own. Programs() searches that file for name
// programmings, so a test compares what the window told the user with what the device really
// received.
class WindowTruth : public SimFrameTest {
protected:
    // A world with a trace file; `device` holds the [device] keys.
    void Open(const std::string& device) {
        // The running number keeps worlds of one test apart: the first writes trace-1.txt, the
        // second trace-2.txt, so a count does not include programmings from an earlier world.
        trace = world.Directory() + "/trace-" + std::to_string(++worlds) + ".txt";
        // The caller's text lands right behind the [device] header. It may add a second header to
        // describe another device, as Enter does.
        OpenWorld("[sim]\ntrace = " + trace + "\n[device]\n" + device);
    }
    // The trace is read anew on each call, so the count covers everything written up to that
    // moment.
    int Programs() const { return Count(ReadText(trace), "programmed: description"); }
    // The disconnected window, ready for a scan and a new connect.
    static void ExpectDisconnected(const FrameProbe& w) {
        EXPECT_EQ(w.Title(), "Vadrel picture download and control");
        EXPECT_EQ(w.Status(1), "disconnected");
        EXPECT_TRUE(w.Enabled(ID_SCAN_DEVICES));
        // This holds while a device is still listed. With an empty list the submenu is disabled,
        // so the unplug test cannot use this helper.
        EXPECT_TRUE(w.Enabled(ID_CONNECT_MENU));
        EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
        EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
        EXPECT_EQ(w.Rows(), 0);
    }

    std::string trace;
    int worlds = 0;
};

const std::string kLongName = "Garden camera at the north gate";      // 31 characters
const std::string kNewLongName = "Recorder in the back yard, shed 2"; // 33 characters

// The new name reaches the device but the port cycle after it fails. The first half checks that
// the name is written once and the window disconnects; the second half reconnects and shows that
// the settings alone do not write it again.
TEST_F(WindowTruth, LongNameWithAFailingPortCycleIsProgrammedOnceAndNeverAgainUnasked) {
    Open("name = " + kLongName + "\nfault_cycle_port = 1\n");
    ConnectFirst();
    FrameProbe w(frame);
    // The title carries the listed name, which ends in a space, hence the space behind the name.
    ASSERT_EQ(w.Title(), "Vadrel - connected to " + kLongName + " ");
    std::string offered;
    // This plays the user's part in the settings dialog: it notes the name offered, types a new
    // one and returns true for OK.
    dialogs->settingsEdit = [&offered](ProgramSettings&, DeviceConfig& config) {
        offered = config.DeviceName;
        SetDeviceName(config, kNewLongName.c_str());
        // The flag marks the name as typed by the user. The second run below leaves it alone, and
        // nothing is programmed there.
        config.DeviceNameChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(offered, kLongName) << "the name is read whole";
    // An assertion, because the next lines index the first message.
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "Please disconnect and reconnect device.");
    EXPECT_EQ(dialogs->Messages()[0].caption, "Error reconnecting to device.");
    EXPECT_EQ(Programs(), 1);
    // The closing quote is part of the search, so a name cut short of its 33 characters would not
    // match.
    EXPECT_NE(ReadText(trace).find("description \"" + kNewLongName + "\""), std::string::npos);
    EXPECT_EQ(frame->Config().DeviceNameChanged, 0) << "the name was programmed";
    // The message asks for a reconnect: the window has let go of the device.
    ExpectDisconnected(w);

    // Back again (the listing keeps the old name until the device
    // re-enumerates); OK in the settings touching nothing programs nothing.
    ConnectFirst();
    ASSERT_EQ(w.Status(1), "connected");
    // Drops the reconnect message, so the check for no messages below sees just what the second
    // settings command shows.
    dialogs->Clear();
    dialogs->settingsEdit = [&offered](ProgramSettings&, DeviceConfig& config) {
        offered = config.DeviceName;
        return true;
    };
    w.Command(ID_SETTINGS);
    // The settings show the name stored in the device, already the new one, while the title
    // checked below still comes from the old listing.
    EXPECT_EQ(offered, kNewLongName);
    EXPECT_EQ(Programs(), 1) << "a name the user did not type was programmed";
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Title(), "Vadrel - connected to " + kLongName + " ");
    EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
}

// Neither the name nor the record can be used, so the settings start from defaults. Pressing OK on
// them must not write a default name or default parameters into the device.
TEST_F(WindowTruth, DefaultsForADeviceWhoseNameCannotBeReadProgramNoName) {
    Open("name = Vadrel\nfault_ee_read = 1\nfault_record = invalid\n");
    ConnectFirst(); // refused: the record is invalid
    FrameProbe w(frame);
    // Removes what the refused connect showed before the answer for the next command is queued.
    dialogs->Clear();
    dialogs->answers.push_back(DialogAnswer::Yes); // choose the defaults
    dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
        // Zero tells the dialog that the name in the configuration was not read from the device.
        EXPECT_EQ(config.DeviceNameValid, 0);
        return true; // OK, touching nothing
    };
    w.Command(ID_SETTINGS);
    EXPECT_EQ(Programs(), 0);
    EXPECT_EQ(frame->Config().DeviceNameChanged, 0);
    EXPECT_EQ(frame->Config().ParametersChanged, 0) << "the defaults were written";
    EXPECT_TRUE(dialogs->Messages().empty());
}

// Each way a rename ends: one message, and the window in the state it
// describes.
struct RenameCase {
    // Extra [device] lines put behind the name; empty for a device without faults.
    const char* fault;
    const char* text;
    const char* caption;
    bool connectedAfter;
    // Listed names end in a space, so the expected entries do too.
    const char* listedAfter; // the submenu's entry after the command
};

TEST_F(WindowTruth, ARenameSaysOneThingAndTheWindowMatchesIt) {
    // In the first case the device comes back under its new name. In the second the name is
    // written but the failed port cycle leaves the old listing. In the third nothing is written,
    // so the connection stays and the old name is still right.
    const RenameCase cases[] = {
        {"",
         "The device is now called Porch. Choose it under \"Connect to device\" to connect again.",
         "Message", false, "Porch "},
        {"fault_cycle_port = 1\n", "Please disconnect and reconnect device.",
         "Error reconnecting to device.", false, "Vadrel "},
        {"fault_ee_program = 1\n", "The new device name could not be written to the device.",
         "Error", true, "Vadrel "},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh world for each case, since a rename changes the device and would spoil the
        // starting name of the next one.
        Open(std::string("name = Vadrel\n") + c.fault);
        ConnectFirst();
        FrameProbe w(frame);
        dialogs->settingsEdit = [](ProgramSettings&, DeviceConfig& config) {
            SetDeviceName(config, "Porch");
            config.DeviceNameChanged = 1;
            return true;
        };
        w.Command(ID_SETTINGS);
        FrameProbe::Yield();
        ASSERT_EQ(dialogs->Messages().size(), 1u);
        EXPECT_EQ(dialogs->Messages()[0].text, c.text);
        EXPECT_EQ(dialogs->Messages()[0].caption, c.caption);
        if (c.connectedAfter) {
            EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
            // The reverse of the disconnected state: while a device is connected no scan is
            // offered, but disconnecting is.
            EXPECT_FALSE(w.Enabled(ID_SCAN_DEVICES));
            EXPECT_TRUE(w.Enabled(ID_DISCONNECT));
        } else {
            ExpectDisconnected(w);
        }
        // There is one device, so one entry; a second would mean that the old and the new name are
        // both listed.
        ASSERT_EQ(w.ConnectEntries().size(), 1u);
        EXPECT_EQ(w.ConnectEntries()[0].second, c.listedAfter);
        // The window must be gone before the next pass opens another one.
        CloseFrame();
    }
}

// --- Accelerators against the window's states ---------------------------------

// Holds a download worker at its overwrite question until released, so the
// window stays in its transfer state while the test acts.
class WorkerHold {
public:
    // The callback keeps a pointer to this object, so the object must outlive any worker that can
    // still show a question.
    void Attach(ScriptedDialogs& dialogs) {
        dialogs.onShown = [this](const std::string&) {
            // Questions shown on the main thread pass straight through. That thread is the one
            // that calls Release, so holding it here would block the test for good.
            if (wxThread::IsMain())
                return;
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            // Waiting gives up the mutex, so Held and Release can take it meanwhile. The predicate
            // covers spurious wakeups and a Release that came before the wait.
            changed.wait(lock, [this] { return released; });
        };
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    // The release lasts: later questions of the same run pass without a stop until Reset arms the
    // hold again.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Call this while no worker is waiting. Clearing the release under a waiting worker could put
    // it back to sleep.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        held = released = false;
    }

private:
    // Guards both flags, which the worker and the main thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// What a user can see change after a command.
struct Seen {
    // Two equal snapshots mean that the command changed nothing visible. Look fills the fields by
    // position, so their order here must match the order there.
    std::string title, status0, status1, status2;
    int settingsRuns, messages, questions, rows;
    bool operator==(const Seen& o) const {
        return title == o.title && status0 == o.status0 && status1 == o.status1 &&
               status2 == o.status2 && settingsRuns == o.settingsRuns && messages == o.messages &&
               questions == o.questions && rows == o.rows;
    }
};

// Lets the test framework print a snapshot in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "title \"" << s.title << "\", status \"" << s.status0 << "\" / \"" << s.status1
               << "\" / \"" << s.status2 << "\", settings runs " << s.settingsRuns << ", messages "
               << s.messages << ", questions " << s.questions << ", rows " << s.rows;
}

// Every accelerator of the window: its own table and those the menu labels
// carry, by command id.
std::map<int, std::string> AllAccelerators(wxMenuBar* bar) {
    // Keyed by command, so a command with a key in both the table and a menu label counts once,
    // and the label's key wins because the menus are walked last.
    std::map<int, std::string> keys;
    for (const wxAcceleratorEntry& entry : FrameAccelerators())
        keys[entry.GetCommand()] = entry.ToString().ToStdString();
    // A named std::function, because the walk calls itself for submenus and a plain lambda cannot
    // refer to itself.
    std::function<void(wxMenu*)> walk = [&](wxMenu* menu) {
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (item->GetSubMenu() != nullptr)
                walk(item->GetSubMenu());
            // GetAccel returns a new object that the caller owns, or null for an item without a
            // key.
            std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            if (accel)
                keys[item->GetId()] = accel->ToString().ToStdString();
        }
    };
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        walk(bar->GetMenu(i));
    return keys;
}

// kStates is the number of states, not a state. It sizes the two arrays below, whose entries must
// keep this order because they are indexed by the enum.
enum TestState { kDisconnected, kConnected, kRecordingVideo, kDownloading, kStopping, kStates };
const char* const kStateNames[kStates] = {"disconnected", "connected", "recording video",
                                          "download running", "download stopping"};
// The window's own name for each state the test brings it into.
const WindowState kWindowStates[kStates] = {WindowState::kDisconnected, WindowState::kConnected,
                                            WindowState::kRecording, WindowState::kDownloading,
                                            WindowState::kStopping};

// Every command of the table shows in its menu item or control what the
// table says for the window's state and facts.
void ExpectWindowFollowsTable(VadrelFrame* frame) {
    // State and facts are taken once, so all commands are judged against the same moment.
    const WindowState state = frame->CurrentState();
    const WindowFacts facts = frame->CurrentFacts();
    FrameProbe w(frame);
    for (int id : TableCommands()) {
        SCOPED_TRACE(std::string(StateName(state)) + ", command " + std::to_string(id));
        const bool expected = CommandEnabled(state, id, facts);
        // The menu item is looked up first, then a control with the same id. IsThisEnabled reads
        // the control's own flag, so a disabled parent does not distort the result.
        if (w.InMenu(id))
            EXPECT_EQ(MenuCommandEnabled(frame->GetMenuBar(), id), expected);
        else if (wxWindow* control = frame->FindWindow(id))
            EXPECT_EQ(control->IsThisEnabled(), expected);
        else
            EXPECT_EQ(id, ID_INIT_MMC) << "only the card's item leaves the menu";
    }
}

// One accelerator: what acting shows (whether it acts comes from the table).
struct AcceleratorRow {
    int id;
    // Null for device numbers that list no device. It is called just where the command is expected
    // to act, so those rows do not reach it.
    std::function<bool(const FrameProbe&, const Seen& before, const Seen& after)> acted;
};

class Accelerators : public WindowTruth {
protected:
    // Also covers a test that stopped early with the worker held: the worker is released and
    // waited for before the base class cleans up.
    void TearDown() override {
        hold.Release();
        if (frame != nullptr)
            FrameProbe::WaitFor([this] { return !frame->WorkerRunning(); });
        WindowTruth::TearDown();
    }
    // The dialog counts keep growing, so a snapshot has meaning only next to another from the same
    // window.
    Seen Look() const {
        FrameProbe w(frame);
        return {w.Title(),
                w.Status(0),
                w.Status(1),
                w.Status(2),
                dialogs->settingsRuns,
                static_cast<int>(dialogs->Messages().size()),
                static_cast<int>(dialogs->Questions().size()),
                w.Rows()};
    }
    // A fresh window with two devices, brought into `state`.
    void Enter(TestState state) {
        // The second [device] section adds the second recorder. The two take the list indexes 0
        // and 2.
        Open("name = One\n[device]\nname = Two\n");
        FrameProbe w(frame);
        if (state == kDisconnected)
            return;
        if (state == kDownloading || state == kStopping) {
            // The first file to download will already exist, and this mode turns that into a
            // question, the point where the worker can be held.
            ChooseOverwriteMode(frame, *dialogs, kOverwriteModeAskEach);
            dialogs->settingsEdit = nullptr;
            // A new folder for each world, so files left by an earlier pass cannot raise questions
            // of their own.
            const std::string target = world.Folder("downloads-" + std::to_string(worlds));
            dialogs->directories.push_back(target);
            w.Click(ID_CHANGE_DIRECTORY);
            ConnectFirst();
            ASSERT_GT(w.Rows(), 0);
            // Creates a file under the first row's name to provoke the overwrite question. The
            // temporary stream closes at the end of the statement, before the download starts.
            std::ofstream(target + "/" + w.Cell(0, 0)) << "kept";
            // The previous Leave left the hold released; without this the worker would run past
            // its question.
            hold.Reset();
            hold.Attach(*dialogs);
            w.Click(ID_DOWNLOAD_SELECTED);
            ASSERT_TRUE(FrameProbe::WaitFor([this] { return hold.Held(); }));
            FrameProbe::Yield(); // what the worker posted before its question
            // The same button now means Stop. The worker is still held at its question and cannot
            // end the run, so the window stays in the stopping state.
            if (state == kStopping)
                w.Click(ID_DOWNLOAD_SELECTED);
            ASSERT_TRUE(frame->WorkerRunning());
            return;
        }
        ConnectFirst();
        ASSERT_EQ(w.Status(1), "connected");
        if (state == kRecordingVideo) {
            w.Command(ID_START_VIDEO);
            ASSERT_EQ(w.Status(1), "recording video clip");
        }
    }
    // The order matters: closing the window waits for the worker, and a worker still held at its
    // question would not end.
    void Leave() {
        hold.Release();
        FrameProbe::WaitFor([this] { return !frame->WorkerRunning(); });
        CloseFrame();
    }

    WorkerHold hold;
};

TEST_F(Accelerators, AnAcceleratorActsExactlyWhereItsItemIsEnabled) {
    // Builds a check that looks at the title alone and ignores both snapshots.
    auto titled = [](const char* title) {
        return
            [title](const FrameProbe& w, const Seen&, const Seen&) { return w.Title() == title; };
    };
    // One row for each accelerator except Quit. A new accelerator needs a row here, or the size
    // check below fails.
    const AcceleratorRow rows[] = {
        {ID_CONNECT_DEVICE_FIRST, titled("Vadrel - connected to One ")},
        // No device has the list index 1 or 3 (they are the B channels).
        {ID_CONNECT_DEVICE_FIRST + 1, nullptr},
        {ID_CONNECT_DEVICE_FIRST + 2, titled("Vadrel - connected to Two ")},
        {ID_CONNECT_DEVICE_FIRST + 3, nullptr},
        {ID_DISCONNECT,
         [](const FrameProbe& w, const Seen&, const Seen&) {
             return w.Title() == "Vadrel picture download and control" &&
                    w.Status(1) == "disconnected" && !w.Enabled(ID_DISCONNECT);
         }},
        {ID_SETTINGS,
         [](const FrameProbe&, const Seen& before, const Seen& after) {
             // Exactly one more run, so a command delivered twice fails as well.
             return after.settingsRuns == before.settingsRuns + 1;
         }},
        {ID_RECORD_JPEG, [](const FrameProbe&, const Seen& before,
                            const Seen& after) { return after.rows == before.rows + 1; }},
        {ID_START_VIDEO, [](const FrameProbe& w, const Seen&,
                            const Seen&) { return w.Status(1) == "recording video clip"; }},
        {wxID_ABOUT,
         [this](const FrameProbe&, const Seen& before, const Seen& after) {
             return after.messages == before.messages + 1 &&
                    dialogs->Messages().back().caption == "Vadrel";
         }},
    };
    // Each state gets one window for the table checks and one for each of the 9 rows, 50 windows
    // over the 5 states.
    for (int state = 0; state < kStates; ++state) {
        // Every accelerator of the window is in the table; Quit is always
        // enabled and closes the window, so it is only checked for that.
        Enter(static_cast<TestState>(state));
        EXPECT_EQ(frame->CurrentState(), kWindowStates[state]);
        ExpectWindowFollowsTable(frame);
        // A copy of the keys as plain strings, which stays usable after this window is closed.
        const std::map<int, std::string> keys = AllAccelerators(frame->GetMenuBar());
        // Nine rows and Quit make 10. Together with the lookups below, this shows that the rows
        // and the window's accelerators are the same set.
        EXPECT_EQ(keys.size(), std::size(rows) + 1) << kStateNames[state];
        EXPECT_EQ(keys.count(wxID_EXIT), 1u);
        EXPECT_TRUE(FrameProbe(frame).Enabled(wxID_EXIT)) << kStateNames[state];
        for (const AcceleratorRow& row : rows)
            EXPECT_EQ(keys.count(row.id), 1u) << row.id;
        Leave();

        for (const AcceleratorRow& row : rows) {
            SCOPED_TRACE(std::string(kStateNames[state]) + ", " + keys.at(row.id));
            // A command that acts changes the window, so each row starts from a newly built state.
            Enter(static_cast<TestState>(state));
            FrameProbe w(frame);
            // The gate reads the table: a command acts exactly where the
            // table enables it, and the menu shows the same.
            // A device number that lists no device has nothing to act on.
            const bool entry = row.id < ID_CONNECT_DEVICE_FIRST ||
                               row.id > ID_CONNECT_DEVICE_LAST || w.InMenu(row.id);
            // The submenu's entries act while it lists a recorder.
            const When rule = CommandRule(kWindowStates[state], row.id);
            // Any other rule gives false. For example, the second device number has no menu entry,
            // so it must change nothing even in the disconnected state.
            const bool acts = entry && (rule == When::kAlways ||
                                        (rule == When::kDevices && !w.ConnectEntries().empty()));
            if (w.InMenu(row.id)) {
                EXPECT_EQ(MenuCommandEnabled(frame->GetMenuBar(), row.id), acts);
            }
            // Taken directly before the command, so a difference afterwards is the command's
            // doing.
            const Seen before = Look();
            w.Command(row.id); // as the accelerator delivers it
            const Seen after = Look();
            if (acts)
                EXPECT_TRUE(row.acted(w, before, after)) << after;
            else
                EXPECT_EQ(after, before);
            Leave();
        }
    }
}

// --- Preview of card pictures -------------------------------------------------

TEST_F(WindowTruth, CardPicturesPreviewWhateverTheCaseOfTheirExtension) {
    // The card holds two pictures with differently written extensions and one text file. The
    // preview must be offered for the pictures and refused for the text.
    const std::string sources = world.Folder("card-sources");
    const std::string image = world.Directory() + "/card.img";
    // The size is checked again on the preview window, whose client area must match the picture.
    wxImage picture(64, 48);
    picture.SetRGB(wxRect(0, 0, 64, 48), 30, 90, 200);
    // Saving as JPEG needs the handler. Handlers are registered for the whole process, so it is
    // added only when none is there yet.
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
        wxImage::AddHandler(new wxJPEGHandler);
    ASSERT_TRUE(picture.SaveFile(sources + "/DSC00001.JPG", wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(picture.SaveFile(sources + "/Scan of a letter.jpeg", wxBITMAP_TYPE_JPEG));
    std::ofstream(sources + "/NOTES.TXT") << "not a picture";
    // The size is given in blocks of 1024 bytes, so 20480 makes an image of 20 MiB.
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null").c_str()), 0);
    // The quotes keep the name with spaces in one piece for the shell; "::" is the root folder of
    // the image.
    for (const char* name : {"DSC00001.JPG", "Scan of a letter.jpeg", "NOTES.TXT"})
        ASSERT_EQ(
            std::system(("mcopy -i '" + image + "' '" + sources + "/" + name + "' ::").c_str()), 0);
    Open("name = Vadrel\ndestmemory = 0\ncard_image = " + image + "\n");
    ConnectFirst();
    FrameProbe w(frame);
    ASSERT_EQ(w.Rows(), 3);
    // Yielding lets the selection events update the buttons before they are checked. A name that
    // is not listed leaves nothing selected and returns false.
    auto selectOnly = [&](const std::string& name) {
        w.Click(ID_DESELECT_ALL);
        for (int row = 0; row < w.Rows(); ++row)
            if (w.Cell(row, 0) == name)
                w.SelectRow(row);
        FrameProbe::Yield();
        return w.Selected() == 1;
    };
    ASSERT_TRUE(selectOnly("NOTES.TXT"));
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
    for (const std::string name : {"DSC00001.JPG", "Scan of a letter.jpeg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(selectOnly(name));
        EXPECT_TRUE(w.ButtonEnabled(ID_PREVIEW));
        // The picture is fetched after the click has returned, so the test waits for one more
        // top-level window than there was before.
        const size_t before = wxTopLevelWindows.size();
        w.Click(ID_PREVIEW);
        ASSERT_TRUE(FrameProbe::WaitFor([&] { return wxTopLevelWindows.size() == before + 1; }));
        // The newest window is last in the list. The cast gives null when it is some other kind of
        // window, which the assertion below catches.
        auto* preview = dynamic_cast<JpegPreviw*>(wxTopLevelWindows.GetLast()->GetData());
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetLabel(), "Preview of: " + name);
        EXPECT_TRUE(preview->HasPicture());
        EXPECT_EQ(preview->GetClientSize(), wxSize(64, 48));
        EXPECT_NE(w.Status(1), "File format not supported for Preview.");
        // Escape closes it, as any other key would.
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        // The event is built by hand and sent straight to the preview, so the test does not depend
        // on keyboard focus.
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(preview);
        preview->GetEventHandler()->ProcessEvent(escape);
        // wxWidgets destroys top-level windows later, from the event loop, so the count drops only
        // after this.
        FrameProbe::Yield();
        EXPECT_EQ(wxTopLevelWindows.size(), before);
    }
    EXPECT_TRUE(dialogs->Messages().empty());
}

// --- Save Settings -------------------------------------------------------------

TEST_F(WindowTruth, ASavedNameTypedWithoutExtensionGetsTheFiltersOne) {
    // Three saves with three filters: the first adds .cfg and writes text, the second adds .bin
    // and writes 96 bytes, the third leaves the name alone and writes the same number of bytes.
    Open("name = Vadrel\n");
    ConnectFirst();
    FrameProbe w(frame);
    const std::string folder = world.Folder("saved");
    // The number is the index of the filter chosen in the file dialog. Each save command below
    // uses up one entry, in this order.
    dialogs->files.push_back({folder + "/garden", 0});
    dialogs->files.push_back({folder + "/raw", 1});
    dialogs->files.push_back({folder + "/plain", 2});
    for (int i = 0; i < 3; ++i)
        w.Command(ID_SAVE_SETTINGS);
    EXPECT_FALSE(wxFileName::Exists(folder + "/garden"));
    // Position 0 means that the text begins with this key. A missing file reads as empty and fails
    // here too.
    EXPECT_EQ(ReadText(folder + "/garden.cfg").find("ImageSize="), 0u);
    EXPECT_FALSE(wxFileName::Exists(folder + "/raw"));
    EXPECT_EQ(ReadText(folder + "/raw.bin").size(), 96u);
    EXPECT_EQ(ReadText(folder + "/plain").size(), 96u) << "All files: the name as typed";
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
}

// The name typed, "garden", does not exist, but the completed "garden.cfg" does. The question must
// therefore be about the completed name.
TEST_F(WindowTruth, AFileUnderTheCompletedNameIsReplacedOnlyWhenConfirmed) {
    Open("name = Vadrel\n");
    ConnectFirst();
    FrameProbe w(frame);
    const std::string folder = world.Folder("saved");
    std::ofstream(folder + "/garden.cfg") << "mine";
    // No comes first, because it leaves the old file in place for the second pass to ask about.
    for (const DialogAnswer answer : {DialogAnswer::No, DialogAnswer::Yes}) {
        dialogs->Clear();
        dialogs->files.push_back({folder + "/garden", 0});
        dialogs->answers.push_back(answer);
        w.Command(ID_SAVE_SETTINGS);
        // The count includes the file dialog. It also guards the index used on the next line.
        ASSERT_EQ(dialogs->Questions().size(), 2u); // the file dialog, then the question
        const ScriptedDialogs::Shown question = dialogs->Questions()[1];
        EXPECT_EQ(question.text,
                  "The file " + folder + "/garden.cfg already exists. Do you want to replace it?");
        EXPECT_EQ(question.caption, "Save Settings");
        // Keeping the file is the preset answer, so confirming without reading does not overwrite
        // it.
        EXPECT_EQ(question.defaultAnswer, DialogAnswer::No);
        if (answer == DialogAnswer::No)
            EXPECT_EQ(ReadText(folder + "/garden.cfg"), "mine");
        else
            EXPECT_EQ(ReadText(folder + "/garden.cfg").find("ImageSize="), 0u);
        EXPECT_FALSE(wxFileName::Exists(folder + "/garden"));
    }
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// After the recorder left (pulled out while idle, or during a command), the
// program's own settings still open: the device pages are simply off, and
// nothing says the device was disconnected again. The empty connect submenu
// and the status bar forget the memory that was connected.
TEST_F(WindowTruth, AfterAnUnplugTheSettingsOpenAndTheWindowForgetsTheMemory) {
    // The device counts as plugged in while this file exists; deleting it is the unplugging.
    const std::string plug = world.Directory() + "/plugged";
    std::ofstream(plug) << "plugged\n";
    const std::string image = world.Directory() + "/card.img";
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 16384 >/dev/null").c_str()), 0);
    Open("name = Vadrel\npresent = " + plug + "\ndestmemory = 0\ncard_image = " + image + "\n");
    FrameProbe w(frame);
    ConnectFirst();
    ASSERT_EQ(w.Status(1), "connected");
    ASSERT_EQ(w.Status(2), "MMC");

    std::filesystem::remove(plug);
    // No command is sent here: the window has to notice the loss by itself.
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return w.Status(1) == "disconnected"; }, 5));
    EXPECT_EQ(w.Status(2), "");
    // Waited for separately, since the list of devices may be refreshed later than the status
    // text.
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return w.ConnectEntries().empty(); }, 5));
    EXPECT_FALSE(w.Enabled(ID_CONNECT_MENU)) << "an empty submenu is of no use";

    dialogs->Clear();
    // The number of runs is a running total, so the check compares it with the value before the
    // command.
    const int runs = dialogs->settingsRuns;
    w.Command(ID_SETTINGS);
    EXPECT_EQ(dialogs->settingsRuns, runs + 1) << "the settings did not open";
    // Other messages are tolerated; just this one would tell the user a second time what the
    // window already shows.
    for (const auto& m : dialogs->Messages())
        EXPECT_NE(m.text, "The device was disconnected.");
    EXPECT_EQ(w.Status(1), "disconnected");
}

} // namespace
} // namespace vadrel
