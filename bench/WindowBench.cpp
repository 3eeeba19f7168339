// Measures the window with a device holding many files: connecting fills
// the file list (and selects every row), then "Deselect all", "Select all"
// and "Toggle selection" as a user clicks them. Runs against the simulated
// device named by VADREL_SIM_CONFIG, under a display (xvfb-run).
//
//   vadrel_window_bench
//
// The time the window spends talking to the device is measured apart (the
// time inside the library calls and in the link's pacing sleeps) so that the
// window's own work can be told from the protocol's. The pacing sleeps are
// counted, not slept: in the simulator's untimed mode every answer is there
// at once, so the sleeps change nothing but the wall time.
//
// Output: one "key value" pair per line.
#include "app/Ids.h"
#include "app/VadrelFrame.h"
#include "session/DeviceSession.h"
#include "support/FrameProbe.h"
#include "support/ScriptedDialogs.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace vadrel {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Time spent inside the library and the sleeps the link asked for.
struct DeviceTime {
    LinkOps real{};
    double librarySeconds = 0;
    uint64_t sleptMs = 0;
};
DeviceTime device;

bool TimedWrite(SpiLink& link, const uint8_t* bytes, uint32_t length) {
    const auto start = Clock::now();
    const bool ok = device.real.write(link, bytes, length);
    device.librarySeconds += Seconds(start);
    return ok;
}

bool TimedTake(SpiLink& link, uint8_t* destination, uint32_t max, uint32_t& got) {
    const auto start = Clock::now();
    const bool ok = device.real.take(link, destination, max, got);
    device.librarySeconds += Seconds(start);
    return ok;
}

bool TimedRead(SpiLink& link, uint8_t* destination, uint32_t length, uint32_t& got) {
    const auto start = Clock::now();
    const bool ok = device.real.read(link, destination, length, got);
    device.librarySeconds += Seconds(start);
    return ok;
}

void CountSleep(void*, uint32_t milliseconds) {
    device.sleptMs += milliseconds;
}

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

int Run() {
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto* frame = new VadrelFrame(nullptr, "Vadrel picture download and control", dialogs);
    frame->Show();
    FrameProbe::Yield();
    FrameProbe w(frame);

    SpiLink& link = frame->Session().LinkA();
    if (!LinkIsLoaded(link) || w.ConnectEntries().empty()) {
        std::fprintf(stderr, "vadrel_window_bench: no simulated device\n");
        frame->Close(true);
        return 1;
    }
    device.real = link.ops;
    link.ops.write = TimedWrite;
    link.ops.take = TimedTake;
    link.ops.read = TimedRead;
    link.sleep = CountSleep;

    // Connecting: the connect sequence, the listing and FillFileList.
    auto start = Clock::now();
    w.Command(w.ConnectEntries().front().first);
    const double connect = Seconds(start);
    const double connectDevice = device.librarySeconds;
    const int rows = w.Rows();
    const int selectedAfterConnect = w.Selected();
    const std::string status = w.Status(1);

    // The device layer's listing alone (its own work, the library's time
    // taken off): FillFileList does the same listing first.
    double listing = 0;
    {
        std::vector<ListedFile> files;
        const double before = device.librarySeconds;
        start = Clock::now();
        frame->Session().Device()->GetFiles(files);
        listing = Seconds(start) - (device.librarySeconds - before);
    }

    // The window's own fill: FillFileList alone, the listing's device time
    // taken off.
    const double libraryBefore = device.librarySeconds;
    start = Clock::now();
    frame->FillFileList();
    FrameProbe::Yield();
    const double fill = Seconds(start) - (device.librarySeconds - libraryBefore);

    start = Clock::now();
    w.Click(ID_DESELECT_ALL);
    const double deselect = Seconds(start);
    const int selectedAfterDeselect = w.Selected();

    start = Clock::now();
    w.Click(ID_SELECT_ALL);
    const double selectAll = Seconds(start);
    const int selectedAfterSelect = w.Selected();
    const std::string selectStatus = w.Status(1);

    start = Clock::now();
    w.Click(ID_TOGGLE_SELECTION);
    const double toggle = Seconds(start);
    const int selectedAfterToggle = w.Selected();

    std::printf("rows %d\n", rows);
    std::printf("connect_status %s\n", status.c_str());
    std::printf("selected_after_connect %d\n", selectedAfterConnect);
    std::printf("selected_after_deselect %d\n", selectedAfterDeselect);
    std::printf("selected_after_select_all %d\n", selectedAfterSelect);
    std::printf("selected_after_toggle %d\n", selectedAfterToggle);
    std::printf("select_all_status %s\n", selectStatus.c_str());
    std::printf("connect_seconds %.4f\n", connect);
    std::printf("connect_library_seconds %.4f\n", connectDevice);
    std::printf("connect_paced_ms %llu\n", static_cast<unsigned long long>(device.sleptMs));
    std::printf("fill_seconds %.4f\n", fill);
    std::printf("deselect_all_seconds %.4f\n", deselect);
    std::printf("select_all_seconds %.4f\n", selectAll);
    std::printf("toggle_seconds %.4f\n", toggle);
    std::printf("fill_plus_select_all_seconds %.4f\n", fill + selectAll);
    // The window's part: the fill without the device layer's listing.
    std::printf("listing_seconds %.4f\n", listing);
    std::printf("window_fill_seconds %.4f\n", fill - listing);
    std::printf("window_fill_plus_select_all_seconds %.4f\n", fill - listing + selectAll);

    frame->Close(true);
    FrameProbe::Yield();
    return 0;
}

} // namespace
} // namespace vadrel

wxIMPLEMENT_APP_NO_MAIN(vadrel::BenchApp);

int main(int argc, char** argv) {
    wxApp::SetInstance(new vadrel::BenchApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    (void)argc;
    if (!wxEntryStart(wxArgc, wxArgv))
        return 2;
    wxTheApp->CallOnInit();
    int result = 0;
    {
        wxLogNull quiet;
        result = vadrel::Run();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
