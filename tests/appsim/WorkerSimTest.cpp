// The download worker against a device whose data takes its wire time:
// stopping a transfer and closing the window while it runs. Also run under
// ThreadSanitizer.
#include "session/DeviceSession.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimFrameTest.h"
#include "support/SimWorld.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/gauge.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vadrel {
namespace {

constexpr size_t kBigFile = 3 * 1024 * 1024; // about 4 s on the wire at 6 MHz

// Files in `dir`, hidden ones included.
size_t FilesIn(const std::string& dir) {
    wxArrayString all;
    wxDir::GetAllFiles(dir, &all, "", wxDIR_FILES | wxDIR_HIDDEN);
    return all.size();
}

class WorkerSim : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string files = world.Folder("dsp");
        std::ofstream(files + "/0001_20061102_091500.jpg", std::ios::binary)
            << std::string(kBigFile, 'x');
        std::ofstream(files + "/0002_20061102_091501.jpg", std::ios::binary)
            << std::string(1000, 'y');
        world.Describe("[sim]\ntimed = yes\n[device]\nname = Vadrel\ndsp_files = " + files + "\n");
        target = world.Folder("downloads");
        dialogs = std::make_shared<ScriptedDialogs>();
        frame = FrameProbe::OpenFrame(dialogs);
        FrameProbe w(frame);
        dialogs->directories.push_back(target);
        w.Click(ID_CHANGE_DIRECTORY);
        ASSERT_FALSE(w.ConnectEntries().empty());
        w.Command(w.ConnectEntries().front().first);
        ASSERT_EQ(w.Rows(), 2);
    }
    void TearDown() override {
        if (frame != nullptr) {
            frame->Close(true);
            FrameProbe::Yield();
        }
    }
    wxGauge* Progress() {
        return wxDynamicCast(frame->GetStatusBar()->FindWindow("gauge"), wxGauge);
    }

    SimWorld world;
    std::string target;
    std::shared_ptr<ScriptedDialogs> dialogs;
    VadrelFrame* frame = nullptr;
};

TEST_F(WorkerSim, StopDownloadEndsTheRunAtTheNextChunk) {
    FrameProbe w(frame);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Stop download");
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return Progress()->GetValue() > 0; }));
    EXPECT_TRUE(Progress()->IsShown());
    // "Stop download" disables the button at once, before any event of the
    // worker is handled (its end event enables it again).
    w.Press(ID_DOWNLOAD_SELECTED);
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }, 5));
    FrameProbe::Yield();
    EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Download selected files");
    EXPECT_TRUE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_FALSE(Progress()->IsShown());
    EXPECT_EQ(w.Status(1), "Download stopped: 0 of 2 files.");
    // The run ended with the stopped file: nothing of it is left (neither
    // under its name nor as a temporary file), the second file was never
    // fetched.
    EXPECT_EQ(FilesIn(target), 0u);
    EXPECT_TRUE(dialogs->Messages().empty());
    // The device is in step again: the next download works.
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(1);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }));
    EXPECT_EQ(wxFileName::GetSize(target + "/0002_20061102_091501.jpg"), wxULongLong(1000));
}

TEST_F(WorkerSim, ClosingTheWindowStopsAndWaitsForTheWorker) {
    FrameProbe w(frame);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return Progress()->GetValue() > 0; }));
    const wxLongLong start = wxGetLocalTimeMillis();
    frame->Close(true);
    frame = nullptr;
    FrameProbe::Yield();
    // Stopped at the next chunk, not after the whole file.
    EXPECT_LT((wxGetLocalTimeMillis() - start).ToLong(), 2000);
    EXPECT_EQ(FilesIn(target), 0u) << "no partial file under its name or beside it";
}

TEST_F(WorkerSim, CommandsThatNeedTheDeviceWaitForTheWorker) {
    FrameProbe w(frame);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return Progress()->GetValue() > 0; }));
    // Ctrl+J and Ctrl+D reach the window with their menu items disabled:
    // they do nothing at all, the transfer goes on undisturbed.
    const std::string before = w.Status(0);
    w.Command(ID_RECORD_JPEG);
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(w.Status(0), before);
    EXPECT_TRUE(frame->WorkerRunning());
    EXPECT_TRUE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED)) << "the transfer can still be stopped";
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }, 5));
    EXPECT_EQ(w.Rows(), 2);
}

// A Stop that the user gives while a run stands between two files (the
// first file's overwrite question is open and answered "keep"): the run
// ends there, no further file starts. (A failure shows no box until the
// run has ended, so a run never stands still at one.)
struct StopBetweenFilesCase {
    const char* what;
    const char* faults; // extra device keys
    bool keepFirst;     // the first file is already here; asked for every file, "No"
    const char* stopAt; // the box or question during which Stop is pressed
    const char* status;
    size_t messages;
};

TEST(StopBetweenFiles, NoFileStartsAfterAStop) {
    const std::string first = "0001_20061102_091500.jpg";
    const std::string second = "0002_20061102_091501.jpg";
    const StopBetweenFilesCase cases[] = {
        {"while the first file's overwrite question is open", "", true,
         "Overwrite file: ", "Download stopped: 1 of 2 files.", 0},
    };
    for (const StopBetweenFilesCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimWorld world;
        const std::string files = world.Folder("dsp");
        std::ofstream(files + "/" + first, std::ios::binary) << std::string(70000, 'a');
        std::ofstream(files + "/" + second, std::ios::binary) << std::string(1000, 'b');
        const std::string target = world.Folder("downloads");
        if (c.keepFirst)
            std::ofstream(target + "/" + first, std::ios::binary) << "mine";
        world.Describe("[device]\nname = Vadrel\ndsp_files = " + files + "\n" + c.faults);
        auto dialogs = std::make_shared<ScriptedDialogs>();
        auto* frame = FrameProbe::OpenFrame(dialogs);
        FrameProbe w(frame);
        dialogs->directories.push_back(target);
        w.Click(ID_CHANGE_DIRECTORY);
        w.Command(w.ConnectEntries().front().first);
        ASSERT_EQ(w.Rows(), 2);
        if (c.keepFirst) {
            ChooseOverwriteMode(frame, *dialogs, kOverwriteModeAskEach);
            dialogs->answers.push_back(DialogAnswer::No);
        }
        dialogs->Clear();
        // The worker stands at the box until the window has taken the Stop.
        DeviceInterface* device = frame->Session().Device();
        std::atomic<int> stops{0};
        dialogs->onShown = [&](const std::string& text) {
            if (text.rfind(c.stopAt, 0) != 0)
                return;
            ++stops;
            wxQueueEvent(frame, new wxCommandEvent(wxEVT_BUTTON, ID_DOWNLOAD_SELECTED));
            const wxLongLong end = wxGetLocalTimeMillis() + 10000;
            while (!device->CancelRequested() && wxGetLocalTimeMillis() < end)
                wxMilliSleep(5);
        };
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }));
        FrameProbe::Yield();
        EXPECT_EQ(stops.load(), 1);
        EXPECT_EQ(w.Status(1), c.status);
        EXPECT_EQ(dialogs->Messages().size(), c.messages) << "a started second file fails again";
        EXPECT_EQ(dialogs->Questions().size(), c.keepFirst ? 1u : 0u);
        EXPECT_FALSE(wxFileName::FileExists(target + "/" + second)) << "the second file started";
        EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Download selected files");
        // The next run starts with the flag cleared and fetches the file.
        dialogs->onShown = nullptr;
        w.Click(ID_DESELECT_ALL);
        w.SelectRow(1);
        if (!c.keepFirst) {
            frame->Close(true);
            FrameProbe::Yield();
            continue;
        }
        w.Click(ID_DOWNLOAD_SELECTED);
        ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }));
        FrameProbe::Yield();
        EXPECT_EQ(w.Status(1), "All files finished.");
        EXPECT_EQ(wxFileName::GetSize(target + "/" + second), wxULongLong(1000));
        frame->Close(true);
        FrameProbe::Yield();
    }
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

// Device jobs (connecting, erasing the built-in memory) run beside the
// window: the handler that starts one returns at once, the window shows
// what is happening and refuses other device commands until the job ends.
class JobSim : public SimFrameTest {
protected:
    // The jobs wait on the device for real: the window is looked at while
    // they run.
    void Open(const std::string& description) {
        world.KeepRealWaits();
        OpenWorld(description);
    }
    // A button press that does not wait for the job it starts.
    void Press(int id) {
        FrameProbe w(frame);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(w.Button(id));
        frame->GetEventHandler()->ProcessEvent(event);
        FrameProbe::Yield();
    }
    int FirstEntry() {
        FrameProbe w(frame);
        return w.ConnectEntries().empty() ? -1 : w.ConnectEntries().front().first;
    }
    wxGauge* Gauge() { return wxDynamicCast(frame->GetStatusBar()->FindWindow("gauge"), wxGauge); }
};

// Every handshake with the DSP takes about 1.6 s: the ready line rises on
// the ninth poll.
const char* const kSlowDevice = "[device]\nname = Vadrel\nfault_ready = 9\n";

TEST_F(JobSim, ConnectingRunsBesideTheWindowWhichRefusesOtherDeviceCommands) {
    Open(kSlowDevice);
    FrameProbe w(frame);
    w.Start(FirstEntry());
    // The handler has returned; the connect sequence has not ended.
    ASSERT_TRUE(frame->JobRunning());
    EXPECT_EQ(w.Title(), "Vadrel picture download and control");
    EXPECT_EQ(w.Status(1), "Connecting...");
    EXPECT_TRUE(Gauge()->IsShown()) << "the busy gauge";
    EXPECT_FALSE(w.Enabled(ID_CONNECT_MENU));
    EXPECT_FALSE(w.Enabled(ID_SCAN_DEVICES));
    EXPECT_FALSE(w.Enabled(ID_SETTINGS));
    EXPECT_FALSE(w.Enabled(wxID_ABOUT));
    EXPECT_TRUE(w.Enabled(ID_DISCONNECT)) << "stops the attempt";
    // Accelerators of disabled items do nothing at all.
    const wxString before = w.Status(0);
    w.Start(ID_SETTINGS);
    w.Start(ID_CONNECT_DEVICE_FIRST);
    w.Start(wxID_ABOUT);
    EXPECT_EQ(w.Status(0), before);
    EXPECT_EQ(w.Status(1), "Connecting...");
    EXPECT_EQ(dialogs->settingsRuns, 0);
    EXPECT_TRUE(dialogs->Messages().empty());
    ASSERT_TRUE(w.WaitForJob());
    EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
    EXPECT_EQ(w.Status(1), "connected");
    EXPECT_EQ(w.Rows(), 4);
    EXPECT_FALSE(Gauge()->IsShown());
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
    EXPECT_TRUE(w.Enabled(wxID_ABOUT));
    EXPECT_TRUE(dialogs->Messages().empty());
}

TEST_F(JobSim, DisconnectStopsAConnectAttemptWithNothingHalfConnected) {
    Open(kSlowDevice);
    FrameProbe w(frame);
    w.Start(FirstEntry());
    ASSERT_TRUE(frame->JobRunning());
    w.Command(ID_DISCONNECT); // waits for the attempt to end
    EXPECT_EQ(w.Title(), "Vadrel picture download and control");
    EXPECT_EQ(w.Status(1), "disconnected");
    EXPECT_EQ(frame->Session().Device(), nullptr);
    EXPECT_FALSE(LinkIsOpen(frame->Session().LinkA()));
    EXPECT_TRUE(w.Enabled(ID_CONNECT_MENU));
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    EXPECT_TRUE(dialogs->Messages().empty());
    // The next attempt runs whole.
    w.Command(FirstEntry());
    EXPECT_EQ(w.Title(), "Vadrel - connected to Vadrel ");
    EXPECT_EQ(w.Rows(), 4);
}

TEST_F(JobSim, ClosingTheWindowWhileConnectingLeavesTheDeviceFree) {
    Open(kSlowDevice);
    FrameProbe w(frame);
    w.Start(FirstEntry());
    ASSERT_TRUE(frame->JobRunning());
    frame->Close(true);
    frame = nullptr;
    FrameProbe::Yield();
    // Nothing of the window holds a channel: another session connects.
    DeviceSession other(nullptr, nullptr);
    DeviceConfig config{};
    EXPECT_EQ(other.Connect("Vadrel ", config), ConnectOutcome::kConnected);
}

TEST_F(JobSim, ErasingRunsBesideTheWindowWhichRefusesOtherDeviceCommands) {
    // Each poll of the erase waits about 110 ms.
    Open("[device]\nname = Vadrel\ndsp_erase_busy = 25\n");
    FrameProbe w(frame);
    w.Command(FirstEntry());
    ASSERT_EQ(w.Rows(), 4);
    dialogs->answers.push_back(DialogAnswer::Yes);
    Press(ID_DELETE);
    ASSERT_TRUE(frame->JobRunning());
    EXPECT_EQ(w.Status(1), "Erasing the built-in memory...");
    EXPECT_TRUE(Gauge()->IsShown());
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_FALSE(w.ButtonEnabled(ID_DELETE));
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    EXPECT_FALSE(w.Enabled(ID_SETTINGS));
    w.Start(ID_RECORD_JPEG); // Ctrl+J, its item disabled: nothing happens
    EXPECT_EQ(w.Status(1), "Erasing the built-in memory...");
    Press(ID_PREVIEW); // a button the job holds back says so
    EXPECT_EQ(w.Status(0), "Please wait: Erasing the built-in memory...");
    EXPECT_EQ(w.Status(1), "Please wait: Erasing the built-in memory...");
    EXPECT_EQ(w.Rows(), 4) << "the list changes when the erase has ended";
    ASSERT_TRUE(w.WaitForJob());
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_EQ(w.Status(1), "All files finished.");
    EXPECT_EQ(w.LabelStartingWith("Selection"), "Selection: 0");
    EXPECT_FALSE(w.ButtonEnabled(ID_DOWNLOAD_SELECTED));
    EXPECT_FALSE(w.ButtonEnabled(ID_PREVIEW));
    EXPECT_TRUE(w.Enabled(ID_SETTINGS));
    EXPECT_FALSE(Gauge()->IsShown());
    EXPECT_TRUE(dialogs->Messages().empty());
    w.Command(ID_RECORD_JPEG);
    EXPECT_EQ(w.Rows(), 1) << "nothing was recorded while the erase ran";
}

// The preview fetches its pictures through the worker, as a download does:
// the window answers meanwhile, and Stop ends it.
TEST_F(WorkerSim, ThePreviewRunsOnTheWorkerAndStopEndsIt) {
    FrameProbe w(frame);
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(0);
    FrameProbe::Yield();
    const size_t windows = wxTopLevelWindows.size();
    w.Click(ID_PREVIEW);
    EXPECT_TRUE(frame->WorkerRunning()) << "the handler returned before the picture came";
    EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Stop download");
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return Progress()->GetValue() > 0; }));
    EXPECT_TRUE(Progress()->IsShown());
    w.Press(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }, 5));
    FrameProbe::Yield();
    EXPECT_EQ(wxTopLevelWindows.size(), windows) << "nothing came, nothing opens";
    EXPECT_EQ(w.ButtonLabel(ID_DOWNLOAD_SELECTED), "Download selected files");
    EXPECT_FALSE(Progress()->IsShown());
    EXPECT_EQ(FilesIn(target), 0u) << "a preview writes nothing into the download folder";
    EXPECT_TRUE(dialogs->Messages().empty());
    // The device is in step: the next preview comes.
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(1);
    FrameProbe::Yield();
    w.Click(ID_PREVIEW);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return wxTopLevelWindows.size() == windows + 1; }));
    EXPECT_EQ(wxTopLevelWindows.GetLast()->GetData()->GetLabel(),
              "Preview of: 0002_20061102_091501.jpg");
}

// A picture in the download folder already opens from there at once, and
// closing its window leaves the user's file where it is.
TEST_F(WorkerSim, APictureDownloadedBeforeOpensFromTheDownloadFolderAndStays) {
    FrameProbe w(frame);
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(1);
    FrameProbe::Yield();
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }));
    FrameProbe::Yield();
    const std::string local = target + "/0002_20061102_091501.jpg";
    ASSERT_TRUE(wxFileName::FileExists(local));
    const size_t windows = wxTopLevelWindows.size();
    w.Click(ID_PREVIEW);
    EXPECT_FALSE(frame->WorkerRunning()) << "nothing is fetched";
    ASSERT_EQ(wxTopLevelWindows.size(), windows + 1);
    wxWindow* preview = wxTopLevelWindows.GetLast()->GetData();
    EXPECT_EQ(preview->GetLabel(), "Preview of: 0002_20061102_091501.jpg");
    preview->Close(true);
    FrameProbe::Yield();
    EXPECT_EQ(wxTopLevelWindows.size(), windows);
    EXPECT_EQ(wxFileName::GetSize(local), wxULongLong(1000)) << "the user's file stays";
}

TEST_F(WorkerSim, ThePreviewDuringATransferSaysPleaseWait) {
    FrameProbe w(frame);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return Progress()->GetValue() > 0; }));
    w.Click(ID_DESELECT_ALL);
    w.SelectRow(1);
    FrameProbe::Yield();
    const size_t windows = wxTopLevelWindows.size();
    w.Click(ID_PREVIEW);
    EXPECT_EQ(w.Status(0), "Please wait until the running transfer has finished.");
    EXPECT_EQ(wxTopLevelWindows.size(), windows) << "no preview opened";
    w.Click(ID_DOWNLOAD_SELECTED); // Stop
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }, 5));
}

} // namespace
} // namespace vadrel

namespace vadrel {
namespace {

TEST_F(JobSim, StartingTheCardRunsBesideTheWindow) {
    const std::string image = world.Directory() + "/card.img";
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null").c_str()), 0);
    const std::string slot = world.Directory() + "/in-slot";
    std::ofstream(slot) << "";
    // In wire time: the start-up takes its 51 attempts at an empty slot
    // (a USB round trip each) before it tells "no memory card". A slow USB
    // round trip (20 ms) makes that about a second, so the window's checks
    // below see the job still running even on a loaded machine.
    Open("[sim]\ntimed = 1\nusb_latency_us = 20000\n[device]\nname = Vadrel\ndestmemory = "
         "0\ncard_image = " +
         image + "\ncard_slot = " + slot + "\n");
    FrameProbe w(frame);
    w.Command(FirstEntry());
    ASSERT_TRUE(w.InMenu(ID_INIT_MMC));
    std::remove(slot.c_str()); // taken out
    w.Start(ID_INIT_MMC);
    ASSERT_TRUE(frame->JobRunning());
    EXPECT_EQ(w.Status(1), "Initializing the memory card...");
    EXPECT_FALSE(w.Enabled(ID_INIT_MMC));
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    w.Start(ID_SETTINGS);
    w.Start(ID_INIT_MMC);
    EXPECT_EQ(w.Status(1), "Initializing the memory card...");
    EXPECT_EQ(dialogs->settingsRuns, 0);
    ASSERT_TRUE(w.WaitForJob());
    ASSERT_EQ(dialogs->Messages().size(), 1u) << "one start-up, one answer";
    EXPECT_EQ(w.Status(1), "no memory card");
    std::ofstream(slot) << "";
    dialogs->Clear();
    w.Command(ID_INIT_MMC);
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Status(1), "connected");
}

} // namespace
} // namespace vadrel
