// The download worker against a device whose data takes its wire time:
// stopping a transfer and closing the window while it runs. Also run under
// ThreadSanitizer.
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"
#include "support/SimWorld.h"

#include <wx/dir.h>
#include <wx/gauge.h>
#include <wx/filename.h>

#include <gtest/gtest.h>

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
    w.List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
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

} // namespace
} // namespace vadrel
