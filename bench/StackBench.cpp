// Measures transfers through the whole stack (DeviceSession, the device
// interfaces, the link) against the simulated device, whose description
// file VADREL_SIM_CONFIG names. The simulator library must be first on the
// loader path.
//
//   vadrel_stack_bench download NAME CLOCK_HZ OUT_DIR [--rss DEVICE_BYTES]
//       connects, downloads NAME into OUT_DIR and reports the transfer time,
//       the USB calls and the CPU time. With --rss the resident memory is
//       sampled during the transfer (which costs CPU time of its own, so the
//       CPU figures of such a run are not the program's); DEVICE_BYTES are
//       the bytes the simulated device itself keeps in this process (the
//       built-in memory's files), taken off the resident figure. What the
//       memory reads once per connection before its first transfer (the
//       card's map of cluster owners) is timed apart (prepare_seconds).
//   vadrel_stack_bench connect CLOCK_HZ
//       reports the time from connecting to the listed files, and to the
//       exact free space (which a large card may count after the listing).
//   vadrel_stack_bench list-all CLOCK_HZ
//       the time of one listing of the whole card, folders' contents
//       included (GetAllFiles), with the counts of files and folders.
//   vadrel_stack_bench list CLOCK_HZ
//       connects, then reports the time of one listing with the recording
//       times (what `vadrel-cli list` shows), and of the older way: the
//       name list, then the recording time of each name.
//   vadrel_stack_bench delete CLOCK_HZ
//       deletes every file of the card's root directory in one run of
//       changes; the time to the end of the run, the first delete apart.
//
// Output: one "key value" pair per line, for bench/run.sh to read.
//
// The simulator lives in this process, so its work is not the program's:
// every call into the library is timed on the calling thread's CPU clock and
// that time is reported apart from the rest. Mappings of the card image are
// taken off the resident figure for the same reason.
#include "device/DeviceInterface.h"
#include "link/SpiLink.h"
#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"
#include "session/DeviceSession.h"

#include <wx/arrstr.h>
#include <wx/init.h>
#include <wx/log.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vadrel {
namespace {

// ------------------------------------------------------------ USB call shims

// The simulator's entry points and what the shims count. One link, one
// thread: plain counters are enough, but the resident sampler reads nothing
// of them.
struct UsbCounters {
    LinkOps real{};
    uint64_t writes = 0;
    uint64_t reads = 0;
    uint64_t readsWithData = 0;
    uint64_t queuePolls = 0;
    uint64_t libraryCpuNs = 0; // CPU time spent inside the library
};
UsbCounters usb;

uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

bool CountingWrite(SpiLink& link, const uint8_t* bytes, uint32_t length) {
    ++usb.writes;
    const uint64_t start = ThreadCpuNs();
    const bool ok = usb.real.write(link, bytes, length);
    usb.libraryCpuNs += ThreadCpuNs() - start;
    return ok;
}

// A take is a look at what has come (the D2XX queue status and, when
// something is there, a read of it; one read request through libftdi1).
bool CountingTake(SpiLink& link, uint8_t* destination, uint32_t max, uint32_t& got) {
    ++usb.queuePolls;
    const uint64_t start = ThreadCpuNs();
    const bool ok = usb.real.take(link, destination, max, got);
    usb.libraryCpuNs += ThreadCpuNs() - start;
    if (got > 0) {
        ++usb.reads;
        ++usb.readsWithData;
    }
    return ok;
}

bool CountingRead(SpiLink& link, uint8_t* destination, uint32_t length, uint32_t& got) {
    ++usb.reads;
    const uint64_t start = ThreadCpuNs();
    const bool ok = usb.real.read(link, destination, length, got);
    usb.libraryCpuNs += ThreadCpuNs() - start;
    if (got > 0)
        ++usb.readsWithData;
    return ok;
}

// The link's pacing and the protocols' waits, slept as the link would and
// added up by length.
std::map<uint32_t, uint64_t> sleeps;

void TallySleep(void*, uint32_t milliseconds) {
    sleeps[milliseconds] += 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void InstallShims(SpiLink& link) {
    link.sleep = TallySleep;
    link.sleepKeepsTime = true; // TallySleep sleeps: time inside the library counts
    usb.real = link.ops;
    link.ops.write = CountingWrite;
    link.ops.take = CountingTake;
    link.ops.read = CountingRead;
}

void ResetCounters() {
    usb.writes = usb.reads = usb.readsWithData = usb.queuePolls = 0;
    usb.libraryCpuNs = 0;
    sleeps.clear();
}

void PrintSleeps() {
    for (const auto& [ms, count] : sleeps)
        std::printf("sleeps_%ums %llu\n", ms, static_cast<unsigned long long>(count));
}

// ------------------------------------------------------------ resident memory

// Resident kilobytes of the process, and of the mappings of `excluded`
// (the card image the simulator maps), from /proc/self/smaps.
struct Resident {
    long total = 0;
    long excluded = 0;
};

Resident ReadResident(const std::string& excluded) {
    Resident r;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inExcluded = false;
    while (std::getline(smaps, line)) {
        if (line.empty())
            continue;
        // A mapping's header line starts with its address range.
        const bool header = std::isxdigit(static_cast<unsigned char>(line[0])) &&
                            line.find('-') != std::string::npos && line.find(':') > line.find(' ');
        if (header) {
            inExcluded =
                !excluded.empty() && line.size() >= excluded.size() &&
                line.compare(line.size() - excluded.size(), excluded.size(), excluded) == 0;
            continue;
        }
        if (line.compare(0, 4, "Rss:") == 0) {
            const long kib = std::strtol(line.c_str() + 4, nullptr, 10);
            r.total += kib;
            if (inExcluded)
                r.excluded += kib;
        }
    }
    return r;
}

// Samples the resident memory while a transfer runs and keeps the peak of
// what is the program's own.
class ResidentSampler {
public:
    explicit ResidentSampler(std::string excluded) : excluded(std::move(excluded)) {
        thread = std::thread([this] {
            while (!stop.load()) {
                Sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~ResidentSampler() { Stop(); }
    void Stop() {
        if (thread.joinable()) {
            stop = true;
            thread.join();
            Sample();
        }
    }
    long PeakKib() const { return peak; }

private:
    void Sample() {
        const Resident r = ReadResident(excluded);
        peak = std::max(peak, r.total - r.excluded);
    }
    std::string excluded;
    std::atomic<bool> stop{false};
    long peak = 0;
    std::thread thread;
};

// ------------------------------------------------------------ helpers

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The card image the description file names, to keep its mapping out of
// the resident figure.
std::string CardImageOfWorld() {
    const char* config = std::getenv("VADREL_SIM_CONFIG");
    if (config == nullptr)
        return {};
    std::ifstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        const size_t key = line.find("card_image");
        const size_t eq = line.find('=');
        if (key == std::string::npos || eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    }
    return {};
}

// Connects `session` to the first device at `clockHz` with counting shims
// in place; false (with a message) when that fails.
bool ConnectFirst(DeviceSession& session, int clockHz, double* connectSeconds) {
    ProgramSettings settings;
    settings.spiClock = clockHz;
    session.SetLines(settings);
    if (!session.LoadLibrary()) {
        std::fprintf(stderr, "vadrel_stack_bench: the simulator library did not load\n");
        return false;
    }
    InstallShims(session.LinkA());
    const std::vector<DeviceEntry> devices = session.ScanDevices();
    if (devices.empty()) {
        std::fprintf(stderr, "vadrel_stack_bench: no device\n");
        return false;
    }
    DeviceConfig config;
    const auto start = std::chrono::steady_clock::now();
    const ConnectOutcome outcome = session.Connect(devices.front().name, config);
    if (connectSeconds != nullptr)
        *connectSeconds = Seconds(start);
    if (outcome != ConnectOutcome::kConnected) {
        std::fprintf(stderr, "vadrel_stack_bench: connect failed (%d)\n",
                     static_cast<int>(outcome));
        return false;
    }
    return true;
}

int RunDownload(const std::string& name, int clockHz, const std::string& outDir, bool sampleRss,
                long deviceBytes) {
    DeviceSession session(nullptr, nullptr);
    if (!ConnectFirst(session, clockHz, nullptr))
        return 1;
    wxArrayString names, sizes;
    if (session.Device()->GetFileList(wxString(), names, sizes) != 0) {
        std::fprintf(stderr, "vadrel_stack_bench: no file list\n");
        return 1;
    }
    const int index = names.Index(wxString(name));
    if (index == wxNOT_FOUND) {
        std::fprintf(stderr, "vadrel_stack_bench: %s is not listed\n", name.c_str());
        return 1;
    }
    const double bytes = std::strtod(sizes[index].mb_str(), nullptr);
    // What the first transfer of a connection reads once (the card's map of
    // cluster owners) is measured apart from the file's transfer.
    const auto preparing = std::chrono::steady_clock::now();
    if (session.Device()->PrepareTransfers() != kDeviceOk) {
        std::fprintf(stderr, "vadrel_stack_bench: preparing the transfer failed\n");
        return 1;
    }
    const double prepareSeconds = Seconds(preparing);

    const std::string image = CardImageOfWorld();
    const Resident before = ReadResident(image);
    ResetCounters();
    std::unique_ptr<ResidentSampler> sampler;
    if (sampleRss)
        sampler = std::make_unique<ResidentSampler>(image);
    const double cpuBefore = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const int result = session.Device()->DownloadFile(wxString(outDir), wxString(name), 0);
    const double seconds = Seconds(start);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    if (sampler)
        sampler->Stop();
    if (result != kDeviceOk) {
        std::fprintf(stderr, "vadrel_stack_bench: download of %s failed\n", name.c_str());
        return 1;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double mib = bytes / (1024.0 * 1024.0);
    const double libraryMs = usb.libraryCpuNs / 1e6;
    std::printf("bytes %.0f\n", bytes);
    std::printf("prepare_seconds %.4f\n", prepareSeconds);
    std::printf("seconds %.4f\n", seconds);
    std::printf("bytes_per_second %.0f\n", bytes / seconds);
    std::printf("line_ratio %.4f\n", bytes / seconds / (clockHz / 8.0));
    std::printf("usb_writes_per_mib %.2f\n", usb.writes / mib);
    std::printf("usb_reads_per_mib %.2f\n", usb.readsWithData / mib);
    std::printf("usb_read_calls_per_mib %.2f\n", usb.reads / mib);
    std::printf("usb_queue_polls_per_mib %.2f\n", usb.queuePolls / mib);
    std::printf("process_cpu_ms_per_mib %.3f\n", cpuMs / mib);
    std::printf("library_cpu_ms_per_mib %.3f\n", libraryMs / mib);
    std::printf("program_cpu_ms_per_mib %.3f\n", (cpuMs - libraryMs) / mib);
    PrintSleeps();
    if (sampler) {
        std::printf("rss_before_kib %ld\n", before.total - before.excluded - deviceBytes / 1024);
        std::printf("rss_peak_kib %ld\n", sampler->PeakKib() - deviceBytes / 1024);
        std::printf("vm_hwm_kib %ld\n", u.ru_maxrss);
    }
    session.Release();
    return 0;
}

int RunConnect(int clockHz) {
    DeviceSession session(nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    double connectSeconds = 0;
    if (!ConnectFirst(session, clockHz, &connectSeconds))
        return 1;
    std::vector<ListedFile> files;
    if (session.Device()->GetFiles(files) != 0) {
        std::fprintf(stderr, "vadrel_stack_bench: no file list\n");
        return 1;
    }
    const double listed = Seconds(start);
    const bool freeKnownAtList = session.Device()->FreeMemoryKnown();
    const int64_t freeBytes = session.Device()->GetFreeMemory();
    const double freeSeconds = Seconds(start);
    std::printf("connect_seconds %.4f\n", connectSeconds);
    std::printf("seconds %.4f\n", listed);
    std::printf("free_seconds %.4f\n", freeSeconds);
    std::printf("free_known_at_list %d\n", freeKnownAtList ? 1 : 0);
    std::printf("files %zu\n", files.size());
    std::printf("usb_writes %llu\n", static_cast<unsigned long long>(usb.writes));
    std::printf("usb_reads %llu\n", static_cast<unsigned long long>(usb.readsWithData));
    PrintSleeps();
    std::printf("free_bytes %lld\n", static_cast<long long>(freeBytes));
    session.Release();
    return 0;
}

int RunList(int clockHz) {
    DeviceSession session(nullptr, nullptr);
    if (!ConnectFirst(session, clockHz, nullptr))
        return 1;
    ResetCounters();
    auto start = std::chrono::steady_clock::now();
    std::vector<ListedFile> files;
    if (session.Device()->GetFiles(files) != 0) {
        std::fprintf(stderr, "vadrel_stack_bench: no file list\n");
        return 1;
    }
    size_t timed = 0;
    for (const ListedFile& f : files)
        timed += f.recorded != 0 ? 1 : 0;
    const double listSeconds = Seconds(start);
    const uint64_t listReads = usb.readsWithData;
    start = std::chrono::steady_clock::now();
    wxArrayString names, sizes;
    if (session.Device()->GetFileList(wxString(), names, sizes) != 0) {
        std::fprintf(stderr, "vadrel_stack_bench: no file list\n");
        return 1;
    }
    for (const wxString& name : names) {
        std::time_t when = 0;
        session.Device()->RecordingTime(name, when);
    }
    const double namesThenTimes = Seconds(start);
    std::printf("seconds %.4f\n", listSeconds);
    std::printf("files %zu\n", files.size());
    std::printf("files_with_time %zu\n", timed);
    std::printf("usb_reads %llu\n", static_cast<unsigned long long>(listReads));
    std::printf("names_then_times_seconds %.4f\n", namesThenTimes);
    session.Release();
    return 0;
}

// The whole card, the folders' contents included (what the window lists
// and `vadrel-cli list -r` shows): the time of one GetAllFiles after
// connecting.
int RunListAll(int clockHz) {
    DeviceSession session(nullptr, nullptr);
    if (!ConnectFirst(session, clockHz, nullptr))
        return 1;
    ResetCounters();
    const auto start = std::chrono::steady_clock::now();
    std::vector<ListedFile> files;
    if (session.Device()->GetAllFiles(files) != 0) {
        std::fprintf(stderr, "vadrel_stack_bench: no file list\n");
        return 1;
    }
    const double seconds = Seconds(start);
    size_t folders = 0;
    for (const ListedFile& f : files)
        folders += f.folder ? 1 : 0;
    std::printf("seconds %.4f\n", seconds);
    std::printf("files %zu\n", files.size() - folders);
    std::printf("folders %zu\n", folders);
    std::printf("usb_reads %llu\n", static_cast<unsigned long long>(usb.readsWithData));
    session.Release();
    return 0;
}

// Deletes every file of the card's root directory in one run of changes,
// as the window's delete and `vadrel-cli download --delete-after` do: the
// time from the first DeleteFile to the end of the run (EndChanges), and the
// first delete apart (it builds the map of which entry owns which cluster:
// the whole tree and the whole FAT are read once).
int RunDelete(int clockHz) {
    DeviceSession session(nullptr, nullptr);
    if (!ConnectFirst(session, clockHz, nullptr))
        return 1;
    std::vector<ListedFile> files;
    if (session.Device()->GetFiles(files) != 0) {
        std::fprintf(stderr, "vadrel_stack_bench: no file list\n");
        return 1;
    }
    ResetCounters();
    const auto start = std::chrono::steady_clock::now();
    double firstSeconds = 0;
    size_t deleted = 0;
    for (const ListedFile& f : files) {
        if (f.folder)
            continue;
        const int result = session.Device()->DeleteFile(wxString(), f.name);
        if (result != kDeviceOk) {
            std::fprintf(stderr, "vadrel_stack_bench: deleting %s failed (%d)\n",
                         static_cast<const char*>(f.name.utf8_str()), result);
            return 1;
        }
        if (deleted++ == 0)
            firstSeconds = Seconds(start);
    }
    if (session.Device()->EndChanges() != kDeviceOk) {
        std::fprintf(stderr, "vadrel_stack_bench: the end of the run failed\n");
        return 1;
    }
    const double seconds = Seconds(start);
    std::printf("seconds %.4f\n", seconds);
    std::printf("first_delete_seconds %.4f\n", firstSeconds);
    std::printf("files %zu\n", deleted);
    std::printf("usb_writes %llu\n", static_cast<unsigned long long>(usb.writes));
    std::printf("usb_reads %llu\n", static_cast<unsigned long long>(usb.readsWithData));
    session.Release();
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vadrel_stack_bench download NAME CLOCK_HZ OUT_DIR [--rss DEVICE_BYTES]\n"
                 "       vadrel_stack_bench connect CLOCK_HZ\n"
                 "       vadrel_stack_bench list CLOCK_HZ\n"
                 "       vadrel_stack_bench list-all CLOCK_HZ\n"
                 "       vadrel_stack_bench delete CLOCK_HZ\n");
    return 2;
}

} // namespace
} // namespace vadrel

int main(int argc, char** argv) {
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk())
        return 2;
    wxLogNull quiet; // the protocol's debug lines, as the command-line tool does
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 5)
        return vadrel::RunDownload(argv[2], std::atoi(argv[3]), argv[4], false, 0);
    if (mode == "download" && argc == 7 && std::string(argv[5]) == "--rss")
        return vadrel::RunDownload(argv[2], std::atoi(argv[3]), argv[4], true, std::atol(argv[6]));
    if (mode == "connect" && argc == 3)
        return vadrel::RunConnect(std::atoi(argv[2]));
    if (mode == "list" && argc == 3)
        return vadrel::RunList(std::atoi(argv[2]));
    if (mode == "list-all" && argc == 3)
        return vadrel::RunListAll(std::atoi(argv[2]));
    if (mode == "delete" && argc == 3)
        return vadrel::RunDelete(std::atoi(argv[2]));
    return vadrel::Usage();
}
