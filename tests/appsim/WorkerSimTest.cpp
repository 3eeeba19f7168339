// The download worker against a device whose data takes its wire time:
// stopping a transfer and closing the window while it runs. Also run under
// ThreadSanitizer.
#include "session/DeviceSession.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimWorld.h"

#include <wx/dir.h>
#include <wx/gauge.h>
#include <wx/filename.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace vadrel {
namespace {

constexpr size_t kBigFile = 3 * 1024 * 1024;  // about 4 s on the wire at 6 MHz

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
        frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
        frame->Show();
        FrameProbe::Yield();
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
    w.Click(ID_DOWNLOAD_SELECTED);  // "Stop download"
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
    // Ctrl+J reaches the window even with the menu item disabled.
    w.Command(ID_RECORD_JPEG);
    w.Command(ID_DISCONNECT);
    EXPECT_EQ(w.Status(0), "Please wait until the running transfer has finished.");
    EXPECT_TRUE(frame->WorkerRunning());
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !frame->WorkerRunning(); }, 5));
    EXPECT_EQ(w.Rows(), 2);
}

// A Stop that the user gives while a run stands between two files (the
// worker shows the first file's failure, or the first file's overwrite
// question is open and answered "keep"): the run ends there, no further
// file starts.
struct StopBetweenFilesCase {
    const char* what;
    const char* faults;      // extra device keys
    bool keepFirst;          // the first file is already here; asked for every file, "No"
    const char* stopAt;      // the box or question during which Stop is pressed
    const char* status;
    size_t messages;
};

TEST(StopBetweenFiles, NoFileStartsAfterAStop) {
    const std::string first = "0001_20061102_091500.jpg";
    const std::string second = "0002_20061102_091501.jpg";
    const StopBetweenFilesCase cases[] = {
        {"while the worker shows the first file's failure", "fault_no_token = KQRF\n", false,
         "Download failed for ", "Download stopped: 0 of 2 files. 1 file failed.", 1},
        {"while the first file's overwrite question is open", "", true, "Overwrite file: ",
         "Download stopped: 1 of 2 files.", 0},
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
        auto* frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
        frame->Show();
        FrameProbe::Yield();
        FrameProbe w(frame);
        dialogs->directories.push_back(target);
        w.Click(ID_CHANGE_DIRECTORY);
        w.Command(w.ConnectEntries().front().first);
        ASSERT_EQ(w.Rows(), 2);
        if (c.keepFirst) {
            dialogs->settingsEdit = [](ProgramSettings& settings, DeviceConfig&) {
                settings.overwriteMode = kOverwriteModeAskEach;
                settings.overwriteModeChanged = 1;
                return true;
            };
            w.Command(ID_SETTINGS);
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
