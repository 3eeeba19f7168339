#include "cli/Cli.h"

#include "cli/TerminalDialogs.h"
#include "device/DeviceInterface.h"
#include "device/LocalFile.h"
#include "params/ConfigFile.h"
#include "session/DeviceSession.h"
#include "session/ProgramStore.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vadrel {

namespace {

const char* const kUsage =
    "usage: vadrel-cli [-d NAME] [--quiet] COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  devices                         list attached devices\n"
    "  info                            memory, firmware, name and parameters\n"
    "  list                            files: name, size in bytes, recording time\n"
    "  download [-o DIR] [--overwrite never|ask|always|skip] [NAME...]\n"
    "                                  download the named files (all when none is named)\n"
    "  delete NAME...                  delete files on a memory card\n"
    "  erase [--yes]                   erase the built-in memory\n"
    "  record picture|start-video|stop-video\n"
    "  set-time                        set the device clock from this computer's clock\n"
    "  config show|save FILE|load FILE|set KEY=VALUE...\n"
    "  rename NEWNAME                  program a new device name\n"
    "\n"
    "options:\n"
    "  -d NAME      the device to use (default: the first one found)\n"
    "  --quiet      no progress bar\n"
    "  --help       this text; COMMAND --help for the command's own\n"
    "  --version    the program version\n";

std::map<std::string, std::string> CommandHelp() {
    return {
        {"devices", "usage: vadrel-cli devices\nLists the attached devices, one name per line.\n"},
        {"info", "usage: vadrel-cli [-d NAME] info\nShows the memory, its size and free space, the "
                 "firmware version, the device name and the parameter record.\n"},
        {"list", "usage: vadrel-cli [-d NAME] list\nOne file per line: name, a tab, the size in "
                 "bytes, a tab, the recording time.\n"},
        {"download",
         "usage: vadrel-cli [-d NAME] download [-o DIR] [--overwrite MODE] [NAME...]\n"
         "Downloads the named files, or all files, into DIR (default: the program's download\n"
         "directory). Clips are repaired. MODE for files that exist already:\n"
         "  never   keep the local file and say so\n"
         "  ask     ask for each file (no terminal: keep it)\n"
         "  always  replace it\n"
         "  skip    keep it silently: only new files are downloaded\n"
         "Without --overwrite the program's overwrite setting decides (Never: always, else ask).\n"},
        {"delete", "usage: vadrel-cli [-d NAME] delete NAME...\nDeletes files on a memory card.\n"},
        {"erase", "usage: vadrel-cli [-d NAME] erase [--yes]\nErases every file of the built-in "
                  "memory; asks first unless --yes is given.\n"},
        {"record", "usage: vadrel-cli [-d NAME] record picture|start-video|stop-video\n"},
        {"set-time", "usage: vadrel-cli [-d NAME] set-time\nSets the device clock from this "
                     "computer's clock.\n"},
        {"config",
         "usage: vadrel-cli [-d NAME] config show|save FILE|load FILE|set KEY=VALUE...\n"
         "show prints the record as a configuration file; save writes one (.bin: the raw\n"
         "96-byte record); load writes a configuration file's values to the device; set\n"
         "changes single fields and writes the record.\n"},
        {"rename", "usage: vadrel-cli [-d NAME] rename NEWNAME\nPrograms a new device name (at "
                   "most 63 characters).\n"},
    };
}

std::string Narrow(const wxString& s) { return std::string(s.mb_str(wxConvUTF8)); }
wxString Wide(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

bool IsTerminal(int fd) {
#ifdef _WIN32
    (void)fd;
    return false;
#else
    return isatty(fd) != 0;
#endif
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
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int percent) override { Draw(percent); }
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
            << " MiB/s  file " << fileIndex << " of " << fileCount << " " << fileName
            << std::flush;
    }

    std::ostream& err;
    bool enabled;
    bool drawn = false;
    std::string fileName;
    int64_t fileSize = 0;
    int fileIndex = 0;
    int fileCount = 0;
    std::chrono::steady_clock::time_point started;
};

struct Options {
    std::string device;
    bool quiet = false;
    std::string command;
    std::vector<std::string> args;
};

class Cli {
public:
    Cli(std::ostream& out, std::ostream& err)
        : out(out), err(err), dialogs(IsTerminal(0)), progress(err, IsTerminal(2)),
          session(&progress, &dialogs) {}

    int Run(const std::vector<std::string>& argv);

private:
    int Fail(const std::string& message, int status = kCliFailed) {
        err << "vadrel-cli: " << message << std::endl;
        return status;
    }
    int Connect();
    int Devices();
    int Info();
    int List();
    int Download();
    int Delete();
    int Erase();
    int Record();
    int SetTime();
    int Config();
    int Rename();
    int Listing(wxArrayString& names, wxArrayString& sizes);

    std::ostream& out;
    std::ostream& err;
    Options options;
    ProgramSettings settings;
    DeviceConfig config{};
    TerminalDialogs dialogs;
    CliProgress progress;
    DeviceSession session;
};

int Cli::Run(const std::vector<std::string>& argv) {
    size_t i = 0;
    for (; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "-d" && i + 1 < argv.size()) {
            options.device = argv[++i];
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a == "--help" || a == "-h") {
            out << kUsage;
            return kCliOk;
        } else if (a == "--version") {
            out << "vadrel-cli " << VADREL_VERSION << "\n";
            return kCliOk;
        } else if (!a.empty() && a[0] == '-') {
            err << kUsage;
            return Fail("unknown option " + a, kCliUsage);
        } else {
            break;
        }
    }
    if (i == argv.size()) {
        err << kUsage;
        return Fail("no command given", kCliUsage);
    }
    options.command = argv[i];
    options.args.assign(argv.begin() + static_cast<long>(i) + 1, argv.end());
    const auto help = CommandHelp();
    const auto found = help.find(options.command);
    if (found == help.end()) {
        err << kUsage;
        return Fail("unknown command " + options.command, kCliUsage);
    }
    for (const std::string& a : options.args)
        if (a == "--help" || a == "-h") {
            out << found->second;
            return kCliOk;
        }
    if (options.quiet)
        progress.Disable();

    auto store = OpenProgramStore();
    ReadProgramSettings(*store, settings);
    InitialDeviceConfig(config);
    session.SetLines(settings);

    const std::string& c = options.command;
    if (c == "devices")
        return Devices();
    if (const int status = Connect(); status != kCliOk)
        return status;
    if (c == "info")
        return Info();
    if (c == "list")
        return List();
    if (c == "download")
        return Download();
    if (c == "delete")
        return Delete();
    if (c == "erase")
        return Erase();
    if (c == "record")
        return Record();
    if (c == "set-time")
        return SetTime();
    if (c == "config")
        return Config();
    return Rename();
}

int Cli::Devices() {
    if (!session.LoadLibrary())
        return Fail("the USB library (libftd2xx) could not be loaded", kCliNoDevice);
    for (const DeviceEntry& d : session.ScanDevices())
        out << Narrow(d.name) << "\n";
    return kCliOk;
}

int Cli::Connect() {
    if (!session.LoadLibrary())
        return Fail("the USB library (libftd2xx) could not be loaded", kCliNoDevice);
    const std::vector<DeviceEntry> devices = session.ScanDevices();
    if (devices.empty())
        return Fail("no device found", kCliNoDevice);
    wxString name = devices.front().name;
    if (!options.device.empty()) {
        name = Wide(options.device);
        bool known = false;
        for (const DeviceEntry& d : devices)
            known = known || d.name == name;
        if (!known)
            return Fail("no device named \"" + options.device + "\"", kCliNoDevice);
    }
    switch (session.Connect(name, config)) {
    case ConnectOutcome::kConnected:
        return kCliOk;
    case ConnectOutcome::kLinkFailed:
        return Fail("could not open the device \"" + Narrow(name) + "\"");
    case ConnectOutcome::kParametersUnreachable:
        return Fail("could not read the parameters from the device");
    case ConnectOutcome::kParametersInvalid:
        return Fail("the device parameters are invalid; write new ones with "
                    "\"config load\" or in the window's settings");
    case ConnectOutcome::kMemoryFailed:
        return Fail("the device's memory (" + Narrow(session.MemoryName()) +
                    ") did not connect");
    }
    return kCliFailed;
}

int Cli::Listing(wxArrayString& names, wxArrayString& sizes) {
    const int listed = session.Device()->GetFileList(wxString(), names, sizes);
    if (listed == kDeviceListUnbounded)
        return Fail("the device's file list did not end: it names more files than the "
                    "memory can hold; nothing listed");
    if (listed != kDeviceOk)
        return Fail("the file list could not be read");
    return kCliOk;
}

int Cli::Info() {
    DeviceInterface* device = session.Device();
    out << "memory=" << Narrow(device->GetMemoryName()) << "\n";
    out << "size=" << device->GetMemorySize() << "\n";
    out << "free=" << device->GetFreeMemory() << "\n";
    const bool was = session.Suspend();
    const uint32_t firmware = session.ReadFirmwareVersion();
    DeviceConfig read{};
    InitialDeviceConfig(read);
    const ParameterReadOutcome outcome = session.ReadParameters(read);
    if (was)
        session.Resume();
    if (firmware != 0)
        out << "firmware=" << (static_cast<int32_t>(firmware) >> 24) << "."
            << ((firmware >> 16) & 0xFF) << "." << ((firmware >> 8) & 0xFF) << "."
            << (firmware & 0xFF) << "\n";
    else
        out << "firmware=not available\n";
    out << "name=" << (read.DeviceNameValid ? read.DeviceName : "") << "\n";
    if (outcome != ParameterReadOutcome::kRead)
        return Fail("the parameter record could not be read");
    for (const wxString& line : ConfigLines(read.parameters))
        out << Narrow(line) << "\n";
    return kCliOk;
}

int Cli::List() {
    wxArrayString names, sizes;
    if (const int status = Listing(names, sizes); status != kCliOk)
        return status;
    for (size_t i = 0; i < names.size(); ++i) {
        out << Narrow(names[i]) << "\t" << Narrow(sizes[i]);
        std::time_t when = 0;
        if (session.Device()->RecordingTime(names[i], when)) {
            std::tm local{};
            localtime_r(&when, &local);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            out << "\t" << text;
        }
        out << "\n";
    }
    return kCliOk;
}

int Cli::Download() {
    wxString directory = settings.localDirectory;
    std::string mode;
    std::vector<std::string> wanted;
    for (size_t i = 0; i < options.args.size(); ++i) {
        const std::string& a = options.args[i];
        if (a == "-o" && i + 1 < options.args.size())
            directory = Wide(options.args[++i]);
        else if (a == "--overwrite" && i + 1 < options.args.size())
            mode = options.args[++i];
        else if (!a.empty() && a[0] == '-')
            return Fail("unknown download option " + a, kCliUsage);
        else
            wanted.push_back(a);
    }
    if (mode.empty())
        mode = settings.overwriteMode == kOverwriteNever ? "always" : "ask";
    if (mode != "never" && mode != "ask" && mode != "always" && mode != "skip")
        return Fail("--overwrite takes never, ask, always or skip", kCliUsage);
    if (!wxDir::Exists(directory))
        return Fail("the download directory " + Narrow(directory) + " does not exist");

    wxArrayString names, sizes;
    if (const int status = Listing(names, sizes); status != kCliOk)
        return status;
    std::vector<size_t> chosen;
    for (const std::string& w : wanted) {
        const int index = names.Index(Wide(w));
        if (index == wxNOT_FOUND)
            return Fail("no file named " + w + " on the device");
        chosen.push_back(static_cast<size_t>(index));
    }
    if (wanted.empty())
        for (size_t i = 0; i < names.size(); ++i)
            chosen.push_back(i);

    const int deviceMode = mode == "ask" ? kOverwriteAskEachFile : kOverwriteNever;
    int failures = 0;
    int index = 0;
    for (size_t i : chosen) {
        ++index;
        const wxString& name = names[i];
        if (wxFileName::Exists(LocalPath(directory, name))) {
            if (mode == "skip")
                continue;
            if (mode == "never") {
                err << Narrow(name) << ": exists, not overwritten" << std::endl;
                continue;
            }
        }
        long size = 0;
        sizes[i].ToLong(&size);
        progress.StartFile(name, size, index, static_cast<int>(chosen.size()));
        const int messagesBefore = dialogs.MessagesShown();
        const int result = session.Device()->DownloadFile(directory, name, deviceMode);
        progress.EndFile();
        if (result != 0) {
            ++failures;
            err << "Download failed for " << Narrow(name) << "." << std::endl;
        } else if (dialogs.MessagesShown() == messagesBefore) {
            out << Narrow(name) << "\n";
        }
    }
    if (failures > 0)
        return Fail(std::to_string(failures) + " of " + std::to_string(chosen.size()) +
                    " files failed");
    return kCliOk;
}

int Cli::Delete() {
    if (options.args.empty())
        return Fail("delete needs the names of the files", kCliUsage);
    if (!session.TargetIsCard())
        return Fail("single files can only be deleted on a memory card; use \"erase\" for the "
                    "built-in memory");
    int failures = 0;
    for (const std::string& name : options.args) {
        const int result = session.Device()->DeleteFile(wxString(), Wide(name));
        if (result != 0) {
            ++failures;
            err << "Deleting of file " << name << " failed (" << result << ")" << std::endl;
        }
    }
    return failures == 0 ? kCliOk : kCliFailed;
}

int Cli::Erase() {
    if (session.TargetIsCard())
        return Fail("the device records to its memory card; delete files with \"delete\"");
    bool yes = false;
    for (const std::string& a : options.args)
        yes = yes || a == "--yes" || a == "-y";
    if (!yes && dialogs.AskYesNo(_("Do you want to delete all files?"), _("Delete files?"),
                                 false) != DialogAnswer::Yes)
        return Fail("not erased");
    if (session.Device()->DeleteFile(wxString(), wxString()) != 0)
        return Fail("the built-in memory could not be erased");
    return kCliOk;
}

std::string RecordFailure(RecordOutcome outcome) {
    switch (outcome) {
    case RecordOutcome::kNotReady:
        return "the device did not start recording: it was not ready to take the command";
    case RecordOutcome::kSendFailed:
        return "the device did not start recording: the command could not be sent";
    case RecordOutcome::kNoRecording:
        return "the device did not start recording: recording commands go to the built-in "
               "memory only";
    case RecordOutcome::kNotConnected:
        return "the device did not start recording: its memory is not connected";
    case RecordOutcome::kStarted:
        break;
    }
    return "recording started";
}

int Cli::Record() {
    if (options.args.size() != 1)
        return Fail("record takes picture, start-video or stop-video", kCliUsage);
    const std::string& what = options.args[0];
    if (what == "picture") {
        const RecordOutcome outcome = session.ReleaseWithAction(kDisconnectRecordPicture);
        const bool answered = session.Resume() == kSessionOk;
        if (outcome != RecordOutcome::kStarted)
            return Fail(RecordFailure(outcome));
        if (!answered)
            return Fail("the device did not answer after recording");
        return kCliOk;
    }
    if (what == "start-video") {
        // The device records while it is released; "stop-video" connects again.
        const RecordOutcome outcome = session.ReleaseWithAction(kDisconnectRecordClip);
        if (outcome != RecordOutcome::kStarted) {
            session.Resume();
            return Fail(RecordFailure(outcome));
        }
        return kCliOk;
    }
    if (what == "stop-video")
        return kCliOk;  // connecting ended the recording
    return Fail("record takes picture, start-video or stop-video", kCliUsage);
}

int Cli::SetTime() {
    const bool was = session.Suspend();
    const int result = session.SetDeviceTime(std::time(nullptr));
    if (was && session.Resume() != kSessionOk)
        return Fail("the device did not answer after setting the clock");
    return result == kSessionOk ? kCliOk : Fail("the device clock could not be set");
}

int Cli::Config() {
    if (options.args.empty())
        return Fail("config takes show, save FILE, load FILE or set KEY=VALUE...", kCliUsage);
    const std::string& what = options.args[0];
    const bool was = session.Suspend();
    DeviceParameters record{};
    int status = kCliOk;
    if (what == "show" || what == "save" || what == "set") {
        const int read = session.ReadRecord(record);
        if (read != 0) {
            status = Fail("the parameter record could not be read");
        } else if (what == "show") {
            for (const wxString& line : ConfigLines(record))
                out << Narrow(line) << "\n";
        } else if (what == "save") {
            if (options.args.size() != 2) {
                status = Fail("config save takes a file name", kCliUsage);
            } else {
                const wxString path = Wide(options.args[1]);
                const bool raw = wxFileName(path).GetExt().Lower() == "bin";
                const int saved = raw ? SaveConfigRaw(path, record) : SaveConfigText(path, record);
                if (saved != kConfigOk)
                    status = Fail("the file " + options.args[1] + " could not be written");
            }
        } else {
            // Every field as it is, then the new values: the scan keeps the
            // last value of a key.
            wxArrayString all = ConfigLines(record);
            bool known = options.args.size() > 1;
            for (size_t i = 1; i < options.args.size(); ++i) {
                const wxString line = Wide(options.args[i]);
                wxArrayString one;
                one.Add(line);
                DeviceParameters scratch = record;
                uint32_t seen = 0;
                ParseConfigLines(one, scratch, &seen);
                if (seen == 0 || !line.Contains("=")) {
                    known = false;
                    err << "vadrel-cli: not a KEY=VALUE with a configuration key: "
                        << options.args[i] << std::endl;
                }
                all.Add(line);
            }
            DeviceParameters changed = record;
            if (!known || ParseConfigLines(all, changed) != kConfigOk)
                status = Fail("config set takes KEY=VALUE pairs with the configuration keys",
                              kCliUsage);
            else if (session.WriteRecord(changed) != 0)
                status = Fail("the parameter record could not be written");
        }
    } else if (what == "load") {
        if (options.args.size() != 2) {
            status = Fail("config load takes a file name", kCliUsage);
        } else {
            const int loaded = LoadConfigText(Wide(options.args[1]), record);
            if (loaded == kConfigCannotOpen)
                status = Fail("the file " + options.args[1] + " could not be read");
            else if (loaded != kConfigOk)
                status = Fail("invalid configuration file: not every key is there; nothing written");
            else if (session.WriteRecord(record) != 0)
                status = Fail("the parameter record could not be written");
        }
    } else {
        status = Fail("config takes show, save FILE, load FILE or set KEY=VALUE...", kCliUsage);
    }
    if (was)
        session.Resume();
    return status;
}

int Cli::Rename() {
    if (options.args.size() != 1 || options.args[0].empty())
        return Fail("rename takes the new name", kCliUsage);
    const std::string& name = options.args[0];
    if (name.size() > kDeviceNameBytes - 1)
        return Fail("a device name has at most 63 characters", kCliUsage);
    session.Suspend();
    DeviceConfig named{};
    InitialDeviceConfig(named);
    SetDeviceName(named, name.c_str());
    named.DeviceNameChanged = 1;
    switch (session.WriteName(named)) {
    case RenameOutcome::kRenamed:
        out << "renamed; the device is now listed as \"" << name << "\"\n";
        return kCliOk;
    case RenameOutcome::kCycleFailed:
        return Fail("the name was programmed; please disconnect and reconnect the device");
    case RenameOutcome::kWriteFailed:
    case RenameOutcome::kUnchanged:
        break;
    }
    return Fail("the new name could not be programmed");
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Debug lines of the device layer stay out of a script's output.
    wxLogNull quiet;
    Cli cli(out, err);
    return cli.Run(args);
}

} // namespace vadrel
