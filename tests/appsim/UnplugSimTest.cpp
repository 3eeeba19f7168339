// The window when the cable is pulled or the window is closed in the middle
// of a transfer, on a device whose data takes its wire time: one message and
// the disconnected window, nothing half-written on the disk, a card that
// passes fsck.
#include "support/DiskFiles.h"
#include "support/FrameProbe.h"
#include "support/FsckRule.h"
#include "support/ScriptedDialogs.h"
#include "support/SimFrameTest.h"
#include "support/SimWorld.h"

#include <wx/dir.h>
#include <wx/gauge.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vadrel {
namespace {

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// Files in `dir`, hidden ones included.
size_t FilesIn(const std::string& dir) {
    wxArrayString all;
    wxDir::GetAllFiles(dir, &all, "", wxDIR_FILES | wxDIR_HIDDEN);
    return all.size();
}

using test::FsckProblems;
using test::ReadFile;

class WindowTransfer : public SimFrameTest {
protected:
    // A window connected to a timed device holding `files` (built-in memory
    // or, with `card`, a card), plugged in while `plug` exists.
    void Open(bool card, int files, size_t size) {
        std::ofstream(plug) << "plugged\n";
        std::string device =
            "[sim]\ntimed = yes\n[device]\nname = Vadrel\npresent = " + plug + "\n";
        if (card) {
            const std::string sources = world.Folder("sources");
            std::filesystem::remove(image);
            ASSERT_EQ(Shell("mkfs.fat -F 16 -s 1 -C '" + image + "' 16384 >/dev/null"), 0);
            for (int i = 1; i <= files; ++i) {
                const std::string local = sources + "/PICT" + std::to_string(1000 + i) + ".JPG";
                std::ofstream(local, std::ios::binary)
                    << std::string(size, static_cast<char>('a' + i));
                ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + local + "' ::"), 0);
            }
            device += "destmemory = 0\ncard_image = " + image + "\n";
        } else {
            const std::string memory = world.Folder("memory");
            for (int i = 1; i <= files; ++i)
                std::ofstream(memory + "/000" + std::to_string(i) + "_20061102_09150" +
                                  std::to_string(i) + ".jpg",
                              std::ios::binary)
                    << std::string(size, static_cast<char>('a' + i));
            device += "dsp_files = " + memory + "\n";
        }
        target = world.Folder("downloads");
        OpenWorld(device);
        FrameProbe w(frame);
        dialogs->directories.push_back(target);
        w.Click(ID_CHANGE_DIRECTORY);
        ConnectFirst();
        ASSERT_EQ(w.Status(1), "connected");
        ASSERT_GE(w.Rows(), files);
    }
    wxGauge* Progress() {
        return wxDynamicCast(frame->GetStatusBar()->FindWindow("gauge"), wxGauge);
    }

    std::string plug = world.Directory() + "/plugged";
    std::string image = world.Directory() + "/card.img";
    std::string target;
};

// The cable pulled during a download: the run ends within 2 s, with one
// message naming the operation, the window disconnected and nothing of the
// file left on the disk.
TEST_F(WindowTransfer, ACablePulledDuringADownloadIsSaidOnceAndDisconnects) {
    Open(false, 2, 3 * 1024 * 1024);
    FrameProbe w(frame);
    w.Click(ID_DOWNLOAD_SELECTED);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return Progress()->GetValue() > 0; }));
    const auto pulled = std::chrono::steady_clock::now();
    std::filesystem::remove(plug);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !dialogs->Messages().empty(); }, 5));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pulled)
            .count();
    std::printf("window download: the message came %.0f ms after the unplug\n", ms);
    EXPECT_LE(ms, 2000);
    FrameProbe::Yield();
    const auto messages = dialogs->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The device was disconnected.");
    EXPECT_EQ(messages[0].caption, "Download");
    EXPECT_EQ(w.Status(1), "disconnected");
    EXPECT_FALSE(w.Enabled(ID_DISCONNECT));
    EXPECT_EQ(FilesIn(target), 0u) << "no partial file under its name or beside it";
}

// Closing the window in the middle of a card's download or delete stops the
// transfer at the next chunk: no file of it is left on the disk, and the
// card holds every file it did not delete, whole, and passes fsck.
TEST_F(WindowTransfer, ClosingTheWindowDuringACardTransferLeavesEverythingConsistent) {
    for (const int command : {ID_DOWNLOAD_SELECTED, ID_DELETE}) {
        SCOPED_TRACE(command == ID_DELETE ? "delete" : "download");
        Open(true, 12, 200000);
        FrameProbe w(frame);
        w.Click(ID_SELECT_ALL);
        dialogs->answers.push_back(DialogAnswer::Yes);
        w.Click(command);
        ASSERT_TRUE(frame->WorkerRunning());
        ASSERT_TRUE(FrameProbe::WaitFor(
            [&] { return Progress()->GetValue() > 0 || command == ID_DELETE; }));
        FrameProbe::Yield();
        const auto closing = std::chrono::steady_clock::now();
        CloseFrame();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing)
                .count();
        std::printf("window closed during a card %s after %.0f ms\n",
                    command == ID_DELETE ? "delete" : "download", ms);
        EXPECT_EQ(FsckProblems(image), "");
        int left = 0;
        for (int i = 1; i <= 12; ++i) {
            const std::string name = "PICT" + std::to_string(1000 + i) + ".JPG";
            const std::string copy = world.Directory() + "/copy.out";
            if (Shell("mcopy -n -o -i '" + image + "' ::" + name + " '" + copy + "' 2>/dev/null") !=
                0)
                continue;
            ++left;
            EXPECT_TRUE(ReadFile(copy) == std::string(200000, static_cast<char>('a' + i))) << name;
        }
        if (command == ID_DELETE)
            EXPECT_GT(left, 0) << "the delete ran to its end: nothing was cut short";
        else
            EXPECT_EQ(left, 12);
        wxArrayString local;
        wxDir::GetAllFiles(target, &local, "", wxDIR_FILES | wxDIR_HIDDEN);
        for (const wxString& path : local) {
            EXPECT_NE(path.AfterLast('/')[0], '.') << "left behind: " << path;
            EXPECT_EQ(std::filesystem::file_size(path.ToStdString()), 200000u) << path;
        }
        std::filesystem::remove_all(target);
    }
}

// Lines of the trace from `from` on that carried traffic to the device.
int TrafficLines(const std::string& trace, size_t from) {
    int n = 0;
    std::istringstream lines(trace.substr(std::min(from, trace.size())));
    for (std::string line; std::getline(lines, line);)
        n += line.rfind("FT_Write(", 0) == 0 || line.rfind("FT_Read(", 0) == 0 ||
                     line.rfind("libusb bulk", 0) == 0
                 ? 1
                 : 0;
    return n;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Hot-plug: a recorder plugged in while the window runs is listed without a
// scan and, with "Connect when a recorder is plugged in", connected; pulled
// out while the window is connected and idle, it is noticed with no traffic
// to the device, and the window is disconnected without a message.
TEST(WindowHotPlug, PluggedInIsConnectedAndPulledOutWhileIdleIsNoticed) {
    SimWorld world;
    const std::string plug = world.Directory() + "/plugged";
    const std::string trace = world.Directory() + "/trace.txt";
    world.Describe("[sim]\ntrace = " + trace + "\n[device]\nname = Vadrel\npresent = " + plug +
                   "\n");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto* frame = FrameProbe::OpenFrame(dialogs);
    FrameProbe w(frame);
    EXPECT_TRUE(w.ConnectEntries().empty());
    dialogs->settingsEdit = [](ProgramSettings& settings, DeviceConfig&) {
        settings.connectOnPlug = 1;
        settings.connectOnPlugChanged = 1;
        return true;
    };
    w.Command(ID_SETTINGS);
    dialogs->Clear();

    std::ofstream(plug) << "plugged\n";
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return !w.ConnectEntries().empty(); }, 5));
    const double listedMs = MsSince(start);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return w.Status(1) == "connected"; }, 10));
    std::printf("hot-plug: listed %.0f ms after the plug, connected %.0f ms after it\n", listedMs,
                MsSince(start));
    EXPECT_LE(listedMs, 2000);
    EXPECT_EQ(w.ConnectEntries().front().second, "Vadrel ");
    EXPECT_GT(w.Rows(), 0);

    // Idle: the watch makes no traffic to the device.
    size_t mark = ReadFile(trace).size();
    FrameProbe::WaitFor([] { return false; }, 1.2);
    EXPECT_EQ(TrafficLines(ReadFile(trace), mark), 0)
        << "the watch of an idle device used its lines";
    if (std::string(SimWorld::LibraryName()) == "libftd2xx.so") {
        EXPECT_NE(ReadFile(trace).find("FT_GetQueueStatus", mark), std::string::npos)
            << "the watch asked nothing";
    }

    mark = ReadFile(trace).size();
    std::filesystem::remove(plug);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return w.Status(1) == "disconnected"; }, 5));
    const double noticedMs = MsSince(start);
    std::printf("hot-plug: an idle unplug noticed after %.0f ms\n", noticedMs);
    EXPECT_LE(noticedMs, 2000);
    EXPECT_EQ(TrafficLines(ReadFile(trace), mark), 0);
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_EQ(w.Rows(), 0);
    ASSERT_TRUE(FrameProbe::WaitFor([&] { return w.ConnectEntries().empty(); }, 5))
        << "still listed";

    // Idle and disconnected: nothing is opened and nothing reaches a
    // device. With the libusb's hot-plug events (libftdi1) the bus is not
    // even listed; the D2XX library has none on Linux, and there the watch
    // lists it (the driver's list, opening nothing).
    mark = ReadFile(trace).size();
    FrameProbe::WaitFor([] { return false; }, 1.2);
    const std::string idle = ReadFile(trace).substr(mark);
    EXPECT_EQ(TrafficLines(idle, 0), 0);
    EXPECT_EQ(idle.find("FT_OpenEx"), std::string::npos) << idle;
    EXPECT_EQ(idle.find("libusb_open"), std::string::npos) << idle;
    if (std::string(SimWorld::LibraryName()) != "libftd2xx.so") {
        EXPECT_EQ(idle.find("libusb_get_device_list"), std::string::npos) << idle;
    }
    std::printf("hot-plug: %zu trace lines in 1.2 s idle and disconnected\n",
                static_cast<size_t>(std::count(idle.begin(), idle.end(), '\n')));
    frame->Close(true);
    FrameProbe::Yield();
}

// Other adapters of the chip family (the chip maker's default identity and
// strings): one there from the start, one plugged in while the window runs.
// With automatic and plug-in connections on, the window lists neither and
// never opens, claims or writes either.
TEST(WindowHotPlug, AnotherAdapterIsNeverConnectedByItself) {
    SimWorld world;
    const std::string plug = world.Directory() + "/plugged";
    const std::string trace = world.Directory() + "/trace.txt";
    world.Describe("[sim]\ntrace = " + trace +
                   "\n[device]\nkind = foreign\nname = \"Dual RS232-HS\"\n"
                   "[device]\nkind = foreign\nname = \"Dual RS232-HS\"\nserial = FT000002\n"
                   "present = " +
                   plug + "\n");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto* frame = FrameProbe::OpenFrame(dialogs);
    FrameProbe w(frame);
    auto automatic = [](int32_t on) {
        return [on](ProgramSettings& settings, DeviceConfig&) {
            settings.autoConnect = settings.connectOnPlug = on;
            settings.autoConnectChanged = settings.connectOnPlugChanged = 1;
            return true;
        };
    };
    dialogs->settingsEdit = automatic(1);
    w.Command(ID_SETTINGS);
    frame->Close(true);
    FrameProbe::Yield();
    // A window that starts with automatic connection on.
    dialogs->Clear();
    frame = FrameProbe::OpenFrame(dialogs);
    FrameProbe again(frame);
    std::ofstream(plug) << "plugged\n";
    FrameProbe::WaitFor([] { return false; }, 1.5);
    EXPECT_TRUE(again.ConnectEntries().empty());
    EXPECT_EQ(again.Status(1), "Not connected") << "no connection was tried";
    EXPECT_TRUE(dialogs->Messages().empty());
    dialogs->settingsEdit = automatic(0);
    again.Command(ID_SETTINGS);
    frame->Close(true);
    FrameProbe::Yield();
    // Opening, claiming or carrying traffic names the chip's channel.
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);)
        for (const char* reached : {"handle dev", "libusb_open(dev", "libusb_claim_interface(dev",
                                    "(dev0:", "(dev1:", "libusb: dev"})
            EXPECT_EQ(line.find(reached), std::string::npos) << "an adapter was reached: " << line;
}

} // namespace
} // namespace vadrel
