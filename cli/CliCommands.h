// The commands of vadrel-cli, shared by the files that carry them out:
// Cli.cpp (the command line, the device, its listing, settings and name) and
// CliTransfers.cpp (downloads, deletes and the erase).
#pragma once

#include "cli/Cli.h"
#include "cli/TerminalDialogs.h"
#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "platform/Console.h"
#include "session/DeviceSession.h"
#include "session/DownloadFolders.h"
#include "session/TransferRun.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace vadrel::cli {

inline std::string Narrow(const wxString& s) {
    return std::string(s.mb_str(wxConvUTF8));
}

// An interrupt (Ctrl+C, SIGTERM) asks the running command to end: the
// command stops its transfer at the next chunk, removes what is incomplete
// and releases the device as at any other end.
inline bool Interrupted() {
    return InterruptSignal() != 0;
}

// A name from the device as it may be printed: control characters escaped.
inline std::string Shown(const wxString& name) {
    return Narrow(DisplayName(name));
}
inline wxString Wide(const std::string& s) {
    return wxString::FromUTF8(s.c_str());
}

// A progress bar on standard error: bytes, rate, file i of n.
class CliProgress : public ProgressSink {
public:
    CliProgress(std::ostream& err, bool enabled) : err(err), enabled(enabled) {}

    void StartFile(const wxString& name, int64_t size, int index, int count) {
        fileName = Narrow(name);
        fileSize = size;
        fileIndex = index;
        fileCount = count;
        started = std::chrono::steady_clock::now();
        Draw(0);
    }
    void EndFile() {
        if (enabled && drawn) {
            Draw(100);
            err << "\n";
        }
        drawn = false;
    }

    void Disable() { enabled = false; }
    // Called after each chunk when an interrupt has arrived.
    void OnInterrupt(std::function<void()> stop) { interrupt = std::move(stop); }
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int percent) override {
        if (Interrupted() && interrupt)
            interrupt();
        Draw(percent);
    }
    void WorkFinished(int) override {}

private:
    void Draw(int percent) {
        if (!enabled)
            return;
        drawn = true;
        const int64_t bytes = fileSize * percent / 100;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double rate = seconds > 0.05 ? bytes / seconds / 1048576.0 : 0.0;
        const int width = 30;
        const int filled = percent * width / 100;
        err << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] "
            << std::setw(3) << percent << "% " << std::fixed << std::setprecision(1)
            << bytes / 1048576.0 << "/" << fileSize / 1048576.0 << " MiB " << rate
            << " MiB/s  file " << fileIndex << " of " << fileCount << " " << fileName << std::flush;
    }

    std::ostream& err;
    bool enabled;
    bool drawn = false;
    std::string fileName;
    int64_t fileSize = 0;
    int fileIndex = 0;
    int fileCount = 0;
    std::chrono::steady_clock::time_point started;
    std::function<void()> interrupt;
};
struct Options {
    std::string device;
    std::string usb;
    bool quiet = false;
    std::string command;
    std::vector<std::string> args;
};

class Cli {
public:
    Cli(std::ostream& out, std::ostream& err)
        : out(out), err(err), dialogs(IsTerminal(0), err), progress(err, IsTerminal(2)),
          session(&progress, &dialogs) {
        progress.OnInterrupt([this] { session.RequestCancel(); });
    }

    int Run(const std::vector<std::string>& argv);

private:
    // A device that went away gets one message, at the end of the command
    // (Run): nothing that failed because of it is said on its own.
    int Fail(const std::string& message, int status = kCliFailed) {
        if (!session.DeviceGone())
            err << "vadrel-cli: " << message << std::endl;
        return status;
    }
    int FindDevice(wxString& name);
    int Connect();
    int OpenLinkOnly();
    // "could not open the device" with the reason the session tells, if any.
    int FailOpen(const wxString& name);
    int Devices();
    int Info();
    int List();
    int Download();
    int Thumbnails();
    // Reads and saves the thumbnail of each of `pictures` below `directory`:
    // how many failed (a picture without one is said, not counted).
    int SaveThumbnails(const wxString& directory, const std::vector<ListedFile>& pictures);
    int Delete();
    int Erase();
    int Record();
    int SetTime();
    int Config();
    int Rename();
    // The memory's files; with `folders` what its folders hold as well.
    int Listing(std::vector<ListedFile>& files, bool folders = false);
    struct DownloadRequest {
        wxString directory;
        std::string mode;
        int32_t folders = kFoldersNone;
        bool recursive = false;
        bool deleteAfter = false;
        bool eraseAfter = false;
        bool yes = false;
        std::vector<std::string> wanted;
    };
    // The steps of Download: the options (checked against the memory and
    // the folder), the files they name (all files when they name none, and
    // how many files the memory holds), then the run and what follows it.
    int ReadDownloadOptions(DownloadRequest& request);
    int ChooseFiles(const DownloadRequest& request, const std::vector<ListedFile>& files,
                    std::vector<size_t>& chosen, size_t& filesOnDevice);
    // Deletes the downloaded files (a card) or erases the memory after a run
    // that verified them all, when the user agrees.
    int FreeDevice(const DownloadRequest& request, const RunTally& tally, int filesOnDevice);
    int ConfigRead(DeviceParameters& record);
    // Writes `record` unless keys `outside` the dialog's ranges are there
    // and `force` is not given; either way they are listed.
    int ConfigWrite(const DeviceParameters& record, const std::vector<int>& outside, bool force);
    int ConfigLoad(const std::string& file, bool force);
    int ConfigSet(const std::vector<std::string>& pairs, bool force);
    int Dispatch();

    std::ostream& out;
    std::ostream& err;
    Options options;
    ProgramSettings settings;
    DeviceConfig config{};
    TerminalDialogs dialogs;
    CliProgress progress;
    DeviceSession session;
    // Set once the parameter record is being written.
    bool recordWriteStarted = false;
};

} // namespace vadrel::cli
