/*
 * Turns one command line into an operation on a device and an exit status. RunCli builds a Cli,
 * whose Run reads the global options, looks the command up in the help table, hands the program
 * settings to the session and calls Dispatch. Dispatch decides how far to connect before the
 * command starts: a bare scan, the link alone, or the full Connect with the parameter record.
 * Commands write results to `out` and report errors through Fail, passing its status back up. Run
 * then releases the session, and replaces the command's status when the device has gone or a
 * signal has arrived.
 */
#include "cli/Cli.h"

#include "cli/CliCommands.h"
#include "params/ConfigFile.h"
#include "platform/Time.h"
#include "session/ProgramStore.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>
#include <sstream>

namespace vadrel::cli {

namespace {

// Goes to `out` with status 0 for --help, and to `err` ahead of the message when the global
// options or the command word are wrong, so a script reading the output does not take it for a
// result. The command list here is kept in step with CommandHelp and Dispatch by hand.
const char* const kUsage =
    "usage: vadrel-cli [-d NAME] [--usb d2xx|libftdi|auto] [--quiet] COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  devices                         list attached devices\n"
    "  info                            memory, firmware, name and parameters\n"
    "  list [-r]                       files: name, size in bytes, recording time\n"
    "  download [-o DIR] [--overwrite never|ask|always|skip] [--folders none|year-day|day]\n"
    "           [-r] [--delete-after|--erase-after [--yes]] [NAME...]\n"
    "                                  download the named files (all when none is named)\n"
    "  thumbnails [-r] [-o DIR] [NAME...]\n"
    "                                  save the pictures' embedded thumbnails\n"
    "  delete NAME...                  delete files on a memory card\n"
    "  erase [--yes]                   erase the built-in memory\n"
    "  record picture|start-video|stop-video\n"
    "  set-time                        set the device clock from this computer's clock\n"
    "  config show|save FILE|load [--force] FILE|set [--force] KEY=VALUE...\n"
    "  rename NEWNAME                  program a new device name\n"
    "\n"
    "options:\n"
    "  -d NAME      the device to use (default: the first one found); where names\n"
    "               repeat, as \"devices\" shows it: \"NAME (SERIAL)\"\n"
    "  --usb LIB    the USB library: d2xx, libftdi or auto (D2XX when it loads)\n"
    "  --quiet      no progress bar\n"
    "  --help       this text; COMMAND --help for the command's own\n"
    "  --version    the program version\n";

// The keys double as the list of valid commands: Run refuses a word that has no entry here before
// it touches the device. A new command therefore needs an entry here as well as a branch in
// Dispatch.
std::map<std::string, std::string> CommandHelp() {
    return {
        {"devices",
         "usage: vadrel-cli devices\nLists the attached devices, one name per line; where "
         "names repeat, each with its serial number: \"NAME (SERIAL)\".\n"},
        {"info", "usage: vadrel-cli [-d NAME] info\nShows the memory, its size and free space, the "
                 "firmware version, the device name and the parameter record.\n"},
        {"list",
         "usage: vadrel-cli [-d NAME] list [-r]\nOne file per line: name, a tab, the size in "
         "bytes, a tab, the recording time.\nFolders on a card end in \"/\" (size 0); "
         "control characters in names are shown as \\n, \\t, \\xHH.\n"
         "-r also lists what the card's folders hold, as paths: DCIM/100ABCDE/PICT0001.JPG\n"},
        {"download",
         "usage: vadrel-cli [-d NAME] download [-o DIR] [--overwrite MODE] [--folders SORT] [-r]\n"
         "                  [--delete-after|--erase-after [--yes]] [NAME...]\n"
         "Downloads the named files, or all files, into DIR (default: the program's download\n"
         "directory). Clips are repaired. Files in a card's folders are named by their paths\n"
         "(DCIM/100ABCDE/PICT0001.JPG); -r downloads them all. They go into the same folders\n"
         "below DIR, unless SORT chooses dated folders:\n"
         "  none      as on the device\n"
         "  year-day  DIR/YYYY/YYYY-MM-DD, by the day each file was recorded\n"
         "  day       DIR/YYYY-MM-DD\n"
         "Without --folders the program's \"Sort into folders\" setting decides.\n"
         "Every downloaded file is flushed to the disk, read back and compared with what came.\n"
         "--delete-after then deletes the downloaded files from a memory card, and\n"
         "--erase-after erases the built-in memory (only when downloading all its files);\n"
         "both only when every file was downloaded and none failed, was refused, kept,\n"
         "skipped or stopped, and only after a question (default no) unless --yes is given.\n"
         "MODE for files that exist already:\n"
         "  never   keep the local file and say so\n"
         "  ask     ask for each file (no terminal: keep it, and the download fails)\n"
         "  always  replace it\n"
         "  skip    keep it: only new files are downloaded\n"
         "Without --overwrite the program's overwrite setting decides (Never: always, else ask).\n"
         "Only whole files ever stand under their names; an interrupted download (Ctrl+C)\n"
         "leaves nothing behind. The exit status is 1 when any file failed or was refused.\n"},
        {"thumbnails",
         "usage: vadrel-cli [-d NAME] thumbnails [-r] [-o DIR] [NAME...]\n"
         "Saves the thumbnail a camera embeds in each JPEG picture as thumb_NAME.jpg, for\n"
         "the named pictures or all pictures, into DIR (default: the program's download\n"
         "directory). Only the start of each picture is read from the device. -r takes the\n"
         "pictures in the card's folders as well; their thumbnails go into the same folders\n"
         "below DIR. A picture without an embedded thumbnail is named and skipped. The exit\n"
         "status is 1 when a thumbnail could not be read or saved.\n"},
        {"delete", "usage: vadrel-cli [-d NAME] delete NAME...\nDeletes files on a memory card.\n"},
        {"erase", "usage: vadrel-cli [-d NAME] erase [--yes]\nErases every file of the built-in "
                  "memory; asks first unless --yes is given.\n"},
        {"record", "usage: vadrel-cli [-d NAME] record picture|start-video|stop-video\n"},
        {"set-time", "usage: vadrel-cli [-d NAME] set-time\nSets the device clock from this "
                     "computer's clock.\n"},
        {"config",
         "usage: vadrel-cli [-d NAME] config show|save FILE|load [--force] FILE|"
         "set [--force] KEY=VALUE...\n"
         "show prints the record as a configuration file; save writes one (.bin: the raw\n"
         "96-byte record); load writes a configuration file's values to the device; set\n"
         "changes single fields and writes the record. Values must be numbers; values\n"
         "outside the ranges of the settings dialog are written only with --force.\n"
         "Only the configuration flash is used: load and set repair an invalid record.\n"},
        {"rename", "usage: vadrel-cli [-d NAME] rename NEWNAME\nPrograms a new device name (at "
                   "most 63 characters).\n"},
    };
}

} // namespace

// Global options must stand before the command, because the loop stops at the first argument
// without a leading dash and the rest goes to the command unread. `-d CAM list -r` gives device
// "CAM", command "list" and the arguments {"-r"}.
int Cli::Run(const std::vector<std::string>& argv) {
    size_t i = 0;
    for (; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // The next argument is taken as the value even if it starts with a dash. As the last
        // argument, -d has no value, fails this test and ends below as an unknown option; --usb
        // behaves the same way.
        if (a == "-d" && i + 1 < argv.size()) {
            options.device = argv[++i];
        } else if (a == "--usb" && i + 1 < argv.size()) {
            options.usb = argv[++i];
            // Parsed just to check the spelling before anything is opened. The result is dropped;
            // the text itself goes into the settings further down.
            LinkProvider provider;
            if (!LinkParseProvider(options.usb, provider)) {
                err << kUsage;
                return Fail("unknown USB library " + options.usb + " (d2xx, libftdi or auto)",
                            kCliUsage);
            }
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a == "--help" || a == "-h") {
            // Returns at once, so arguments after --help are not checked.
            out << kUsage;
            return kCliOk;
        } else if (a == "--version") {
            out << "vadrel-cli " << VADREL_VERSION << "\n";
            return kCliOk;
        } else if (!a.empty() && a[0] == '-') {
            err << kUsage;
            return Fail("unknown option " + a, kCliUsage);
        } else {
            // An empty argument also ends up here and is then refused as an unknown command.
            break;
        }
    }
    if (i == argv.size()) {
        err << kUsage;
        return Fail("no command given", kCliUsage);
    }
    options.command = argv[i];
    // `i` is the index of the command word, so the arguments start one past it; the range is empty
    // when the command comes last.
    options.args.assign(argv.begin() + static_cast<long>(i) + 1, argv.end());
    const auto help = CommandHelp();
    const auto found = help.find(options.command);
    if (found == help.end()) {
        err << kUsage;
        return Fail("unknown command " + options.command, kCliUsage);
    }
    // Help wins over whatever else the command was given and is answered before the settings are
    // read or a device is looked for. `delete A -h` deletes nothing.
    for (const std::string& a : options.args)
        if (a == "--help" || a == "-h") {
            out << found->second;
            return kCliOk;
        }
    if (options.quiet)
        progress.Disable();

    auto store = OpenProgramStore();
    // The order matters: the stored settings come first, --usb then overrides the library among
    // them, and SetLines passes the result to the session. With the override placed earlier, the
    // stored value could replace it. Nothing in Run writes the override back to the store.
    ReadProgramSettings(*store, settings);
    if (!options.usb.empty())
        settings.usbLibrary = Wide(options.usb);
    InitialDeviceConfig(config);
    session.SetLines(settings);

    // Lives until Run returns, so its scope covers the release of the device and the interrupt
    // test below as well as the command.
    InterruptCatcher interrupts;
    // Kept instead of returned, because the two checks after the release can outrank it.
    const int status = Dispatch();
    // The device is released here, not at the end of the program, so that
    // a device gone by then is said as well.
    session.Release();
    // Fail stays silent once the device has gone, so this is where the user hears of it. The check
    // comes before the interrupt test: if both apply, the status is kCliFailed. Even a command
    // that returned kCliOk ends as failed here.
    if (session.DeviceGone()) {
        std::string text = options.command + ": " + Narrow(DeviceSession::DisconnectedText());
        if (recordWriteStarted)
            text += " " + Narrow(DeviceSession::RecordMayBeIncompleteText());
        err << "vadrel-cli: " << text << std::endl;
        return kCliFailed;
    }
    if (Interrupted()) {
        err << "vadrel-cli: " << Narrow(_("interrupted")) << std::endl;
        // With the usual signal numbers, SIGINT (2) gives 130 and SIGTERM (15) gives 143, the
        // values a shell expects.
        return kCliInterrupted + InterruptSignal();
    }
    return status;
}

// Commands placed below Connect may use session.Device() and rely on a connected memory; those
// above it must not. `record stop-video` even depends on that Connect for its whole effect.
int Cli::Dispatch() {
    const std::string& c = options.command;
    if (c == "devices")
        return Devices();
    // The configuration flash and the name need only the link: they work
    // with an invalid record and without the memory the record names.
    if (c == "config")
        return Config();
    if (c == "rename")
        return Rename();
    // Connect has already reported its failure through Fail, so the status is just passed on.
    if (const int status = Connect(); status != kCliOk)
        return status;
    if (c == "info")
        return Info();
    if (c == "list")
        return List();
    if (c == "download")
        return Download();
    if (c == "thumbnails")
        return Thumbnails();
    if (c == "delete")
        return Delete();
    if (c == "erase")
        return Erase();
    if (c == "record")
        return Record();
    if (c == "set-time")
        return SetTime();
    // Reached when a command has a help entry but no branch above. No message is printed for it.
    return kCliUsage;
}

// Finding no device is not an error here: the output is empty and the status is kCliOk, whereas
// FindDevice answers the same case with kCliNoDevice. The printed label is a form that -d accepts.
int Cli::Devices() {
    if (!session.LoadLibrary())
        return Fail(std::string("no USB library (") + kLinkLibraryNames + ") could be loaded",
                    kCliNoDevice);
    for (const DeviceEntry& d : session.ScanDevices())
        out << Narrow(d.label) << "\n";
    return kCliOk;
}

// Loads the USB library, scans, and leaves the label of the chosen device in `name`, not the text
// the user typed. With labels "CAM (A1)" and "CAM (B2)", both named "CAM", `-d CAM` picks the
// first and `-d "CAM (B2)"` the second.
int Cli::FindDevice(wxString& name) {
    if (!session.LoadLibrary())
        return Fail(std::string("no USB library (") + kLinkLibraryNames + ") could be loaded",
                    kCliNoDevice);
    const std::vector<DeviceEntry> devices = session.ScanDevices();
    if (devices.empty())
        return Fail("no device found", kCliNoDevice);
    // Relies on the test above, since front() of an empty vector is undefined. Without -d this
    // first device is the answer.
    name = devices.front().label;
    if (!options.device.empty()) {
        // A label names one device; a repeated name the first of its devices.
        const wxString wanted = Wide(options.device);
        // Also keeps the first match: without it in the condition, a later device with the same
        // name would overwrite the choice.
        bool known = false;
        for (const DeviceEntry& d : devices)
            if (!known && (d.label == wanted || d.name == wanted)) {
                known = true;
                name = d.label;
            }
        if (!known)
            return Fail("no device named \"" + options.device + "\"", kCliNoDevice);
    }
    return kCliOk;
}

// Ends with kCliFailed and not kCliNoDevice, because the device was found and then would not open.
int Cli::FailOpen(const wxString& name) {
    const wxString reason = session.OpenFailureReason();
    return Fail("could not open the device \"" + Narrow(name) + "\"" +
                (reason.empty() ? "" : ": " + Narrow(reason)));
}

// Enough for Config and Rename, which use the session's record and name calls and do not go
// through session.Device().
int Cli::OpenLinkOnly() {
    wxString name;
    if (const int status = FindDevice(name); status != kCliOk)
        return status;
    if (!session.OpenLink(name))
        return FailOpen(name);
    return kCliOk;
}

// Maps each outcome of the session's Connect to a message and a status. The switch has no default,
// so a compiler can warn about an outcome added later; until it gets a case it would end as
// kCliFailed without a message.
int Cli::Connect() {
    wxString name;
    if (const int status = FindDevice(name); status != kCliOk)
        return status;
    switch (session.Connect(name, config)) {
    case ConnectOutcome::kConnected:
        return kCliOk;
    case ConnectOutcome::kLinkFailed:
        return FailOpen(name);
    case ConnectOutcome::kParametersUnreachable:
        return Fail(Narrow(_("the configuration flash of the device did not answer")));
    case ConnectOutcome::kParametersUnreadable:
        return Fail(Narrow(_("could not read the parameters from the device")));
    case ConnectOutcome::kParametersInvalid:
        return Fail("the device parameters are invalid; write new ones with "
                    "\"config load\" or in the window's settings");
    // The most specific text comes first: what the memory reported, then why the start failed, and
    // last a general sentence with the memory's name.
    case ConnectOutcome::kMemoryFailed:
        if (!session.MemoryFailure().empty())
            return Fail(Narrow(session.MemoryFailure()));
        if (!session.StartFailure().empty())
            return Fail(Narrow(session.StartFailure()));
        return Fail("the device's memory (" + Narrow(session.MemoryName()) + ") did not connect");
    // Says nothing itself; after an interrupt, Run prints the message and sets the status.
    case ConnectOutcome::kCancelled:
        break;
    }
    return kCliFailed;
}

// Needs a connected device. A caller may use `files` only after kCliOk, as a failed read can leave
// part of a list in it.
int Cli::Listing(std::vector<ListedFile>& files, bool folders) {
    // A list that could not be read whole is no list: nothing is printed or
    // downloaded from part of it.
    const int listed =
        folders ? session.Device()->GetAllFiles(files) : session.Device()->GetFiles(files);
    // Tested before the general failures, so that this message is not displaced by the device's
    // own failure text.
    if (listed == kDeviceListUnbounded)
        return Fail("the device's file list did not end: it names more files than the "
                    "memory can hold; nothing listed");
    if (listed != kDeviceOk && !session.Device()->FailureText().empty())
        return Fail(Narrow(session.Device()->FailureText()));
    if (listed != kDeviceOk)
        return Fail("the file list could not be read from the device");
    return kCliOk;
}

// Prints key=value lines in two stages: first what the connected memory tells, then, with the
// session suspended, the firmware version and the parameter record. Lines already printed stay in
// the output when the record turns out to be unreadable.
int Cli::Info() {
    DeviceInterface* device = session.Device();
    out << "usb=" << Narrow(session.LibraryDescription()) << "\n";
    out << "memory=" << Narrow(device->GetMemoryName()) << "\n";
    if (!device->MediumKind().empty())
        out << "card=" << Narrow(device->MediumKind()) << "\ncard_bytes=" << device->MediumBytes()
            << "\n";
    out << "size=" << device->GetMemorySize() << "\n";
    out << "free=" << device->GetFreeMemory() << "\n";
    // Remembers whether there was anything to suspend, so Resume undoes just that. Resume runs
    // before the results are looked at, which keeps a failed read from leaving the session
    // suspended.
    const bool was = session.Suspend();
    const uint32_t firmware = session.ReadFirmwareVersion();
    // A separate object, so the read does not overwrite the member `config` that Connect was
    // given.
    DeviceConfig read{};
    InitialDeviceConfig(read);
    const ParameterReadOutcome outcome = session.ReadParameters(read);
    if (was)
        session.Resume();
    // Zero counts as no version. Otherwise the four bytes are printed from high to low: 0x01020A03
    // becomes 1.2.10.3. The top byte is shifted as a signed number, so 0xFF there prints as -1.
    if (firmware != 0)
        out << "firmware=" << (static_cast<int32_t>(firmware) >> 24) << "."
            << ((firmware >> 16) & 0xFF) << "." << ((firmware >> 8) & 0xFF) << "."
            << (firmware & 0xFF) << "\n";
    else
        out << "firmware=not available\n";
    // Printed before the outcome is checked, so a valid name is shown even when the record could
    // not be read.
    out << "name=" << (read.DeviceNameValid ? read.DeviceName : "") << "\n";
    if (outcome != ParameterReadOutcome::kRead)
        return Fail("the parameter record could not be read");
    for (const wxString& line : ConfigLines(read.parameters))
        out << Narrow(line) << "\n";
    return kCliOk;
}

// Options are checked before the listing is asked for, and the list is read whole before the first
// line is printed.
int Cli::List() {
    bool folders = false;
    for (const std::string& a : options.args) {
        if (a == "-r" || a == "--recursive")
            folders = true;
        else
            return Fail("unknown list option " + a, kCliUsage);
    }
    std::vector<ListedFile> files;
    if (const int status = Listing(files, folders); status != kCliOk)
        return status;
    for (const ListedFile& f : files) {
        // Shown escapes control characters, so a tab or line break inside a name cannot be
        // mistaken for the end of a column or line.
        out << Shown(f.name) << (f.folder ? "/" : "") << "\t" << f.size;
        // A recording time of 0 means none is known: the third column is left out together with
        // its tab, so readers must accept lines with two columns.
        if (f.recorded != 0) {
            std::tm local{};
            // The format needs 19 characters and a terminator. strftime returns 0 when the text
            // does not fit, and the column is then left out.
            char text[32];
            if (LocalTime(f.recorded, local) &&
                std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) > 0)
                out << "\t" << text;
        }
        out << "\n";
    }
    return kCliOk;
}

namespace {

// Meant for outcomes other than kStarted, which the callers rule out first. The last return gives
// that case a value too.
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

} // namespace

// Works by releasing the device with an action for it to carry out. What happens next differs: a
// picture is followed by a Resume at once, while a started clip leaves the device released after
// the program ends.
int Cli::Record() {
    if (options.args.size() != 1)
        return Fail("record takes picture, start-video or stop-video", kCliUsage);
    const std::string& what = options.args[0];
    if (what == "picture") {
        const RecordOutcome outcome = session.ReleaseWithAction(kDisconnectRecordPicture);
        // Resume is called whether or not the recording started, so the session comes back in both
        // cases. The outcome is then reported ahead of a missing answer, since it is the earlier
        // cause.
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
        // Resume belongs to the failure path alone: connecting is what ends a recording, as
        // stop-video shows, so after a successful start the device must stay released.
        if (outcome != RecordOutcome::kStarted) {
            session.Resume();
            return Fail(RecordFailure(outcome));
        }
        return kCliOk;
    }
    if (what == "stop-video")
        return kCliOk; // connecting ended the recording
    return Fail("record takes picture, start-video or stop-video", kCliUsage);
}

// The clock is set while the session is suspended, from the computer's time in seconds as
// std::time gives it.
int Cli::SetTime() {
    const bool was = session.Suspend();
    const int result = session.SetDeviceTime(std::time(nullptr));
    // Resume is called just when Suspend had something to suspend. If it fails, that is reported
    // even when setting the clock failed as well.
    if (was && session.Resume() != kSessionOk)
        return Fail("the device did not answer after setting the clock");
    return result == kSessionOk ? kCliOk : Fail("the device clock could not be set");
}

// Used by show, save and set; `record` may be used only after kCliOk. ConfigLoad does without it,
// so a configuration file can be loaded over a record that does not read as valid.
int Cli::ConfigRead(DeviceParameters& record) {
    switch (session.ReadRecord(record)) {
    case kRecordOk:
        return kCliOk;
    case kRecordUnreachable:
        return Fail(Narrow(_("the configuration flash of the device did not answer")));
    case kRecordUnreadable:
        return Fail(Narrow(_("could not read the parameters from the device")));
    default:
        return Fail(Narrow(_("the parameters on the device are invalid; write new ones with "
                             "\"config load\"")));
    }
}

int Cli::ConfigWrite(const DeviceParameters& record, const std::vector<int>& outside, bool force) {
    if (!outside.empty()) {
        err << Narrow(_("values outside the ranges of the settings dialog:")) << "\n"
            << Narrow(ConfigRangeReport(record, outside)) << std::endl;
        if (!force)
            return Fail(Narrow(_("nothing written; add --force to write them all the same")));
    }
    // Set before the write, not after it: if the device disappears halfway, Run needs the flag to
    // add that the record may be incomplete.
    recordWriteStarted = true;
    if (session.WriteRecord(record) != kRecordOk)
        return Fail("the parameter record could not be written");
    return kCliOk;
}

// The file must parse completely before ConfigWrite is reached, so a bad file leaves the device's
// record as it was. Here the range check covers the whole record, since each value comes from the
// file; ConfigSet checks just the fields it changes.
int Cli::ConfigLoad(const std::string& file, bool force) {
    DeviceParameters record{};
    ConfigProblem problem;
    switch (LoadConfigText(Wide(file), record, nullptr, &problem)) {
    case kConfigOk:
        return ConfigWrite(record, ConfigKeysOutsideDialogRanges(record), force);
    case kConfigCannotOpen:
        return Fail("the file " + file + " could not be read");
    case kConfigTooLarge:
        return Fail(file + ": " +
                    Narrow(wxString::Format(_("larger than %d bytes: not a configuration file"),
                                            static_cast<int>(kConfigFileMaxBytes))));
    case kConfigNotANumber:
        return Fail(file + ": " + Narrow(ConfigProblemText(problem)) + "; " +
                    Narrow(_("nothing written")));
    default:
        return Fail("invalid configuration file: not every key is there; nothing written");
    }
}

// Works in two passes: each pair is first parsed into a key index and a value, then the device's
// record is read, changed and written back. One bad pair thus stops the command before the record
// is read.
int Cli::ConfigSet(const std::vector<std::string>& pairs, bool force) {
    if (pairs.empty())
        return Fail("config set takes KEY=VALUE pairs with the configuration keys", kCliUsage);
    // Every pair is checked before the device is asked for anything.
    std::vector<std::pair<int, int32_t>> changes;
    for (const std::string& pair : pairs) {
        const wxString line = Wide(pair);
        wxArrayString one;
        one.Add(line);
        DeviceParameters scratch{};
        // One bit for each configuration key found in the line: the key with index 3 sets bit 3,
        // so `seen` is 8.
        uint32_t seen = 0;
        ConfigProblem problem;
        const int parsed = ParseConfigLines(one, scratch, &seen, &problem);
        // An unknown key leaves `seen` at 0. The "=" is tested separately because AfterFirst gives
        // an empty string when there is none, which would leave no value to parse.
        if (seen == 0 || !line.Contains("="))
            return Fail("not a KEY=VALUE with a configuration key: " + pair, kCliUsage);
        if (parsed == kConfigNotANumber)
            return Fail(Narrow(wxString::Format(_("the value of %s is not a number: %s"),
                                                ConfigKey(problem.key), line)),
                        kCliUsage);
        // The parse keeps a record of one line to itself (it lacks the
        // other keys); the value is the checked number after the "=".
        uint32_t value = 0;
        ParseConfigNumber(line.AfterFirst('='), value);
        // Turns the bits back into key indexes: `seen` of 8 adds a change for index 3. The mask
        // has 32 bits, so kConfigKeyCount must not exceed 32. The value is stored as signed, which
        // makes 0xFFFFFFFF -1.
        for (int i = 0; i < kConfigKeyCount; ++i)
            if (seen & (1u << i))
                changes.emplace_back(i, static_cast<int32_t>(value));
    }
    // The write takes a whole record, so the current one is read first; fields that no pair names
    // keep the device's values.
    DeviceParameters record{};
    if (const int status = ConfigRead(record); status != kCliOk)
        return status;
    // Applied in the order given, so for a repeated key the last value stands. The range check
    // must follow this loop because it looks at the values in `record`.
    for (const auto& change : changes)
        ConfigField(record, change.first) = change.second;
    // Only the fields being set must be inside the dialog's ranges; what the
    // device held already is its own business.
    std::vector<int> outside;
    for (const auto& change : changes)
        if (!ConfigValueInDialogRange(record, change.first))
            outside.push_back(change.first);
    return ConfigWrite(record, outside, force);
}

// Checks the form of the subcommand before opening the link, so a mistyped one is refused without
// a device. ConfigLoad and ConfigSet take over for writing; show and save share the read below.
int Cli::Config() {
    bool force = false;
    std::vector<std::string> args;
    for (const std::string& a : options.args) {
        // Accepted at any position: `config --force load F` and `config load F --force` mean the
        // same. For show and save it has no effect.
        if (a == "--force" || a == "-f")
            force = true;
        else
            args.push_back(a);
    }
    const std::string what = args.empty() ? std::string() : args[0];
    const bool known = (what == "show" && args.size() == 1) ||
                       ((what == "save" || what == "load") && args.size() == 2) || what == "set";
    if (!known) {
        if (what == "save" || what == "load")
            return Fail("config " + what + " takes a file name", kCliUsage);
        return Fail("config takes show, save FILE, load FILE or set KEY=VALUE...", kCliUsage);
    }
    if (const int status = OpenLinkOnly(); status != kCliOk)
        return status;
    // Must branch off before the ConfigRead below, or an invalid record on the device would keep
    // the user from loading a new one.
    if (what == "load")
        return ConfigLoad(args[1], force);
    if (what == "set")
        return ConfigSet(std::vector<std::string>(args.begin() + 1, args.end()), force);
    DeviceParameters record{};
    if (const int status = ConfigRead(record); status != kCliOk)
        return status;
    if (what == "show") {
        for (const wxString& line : ConfigLines(record))
            out << Narrow(line) << "\n";
        return kCliOk;
    }
    const wxString path = Wide(args[1]);
    // Compared in lower case, so "backup.BIN" is written raw too. Other extensions, or none, give
    // the text form.
    const bool raw = wxFileName(path).GetExt().Lower() == "bin";
    if ((raw ? SaveConfigRaw(path, record) : SaveConfigText(path, record)) != kConfigOk)
        return Fail("the file " + args[1] + " could not be written");
    return kCliOk;
}

int Cli::Rename() {
    if (options.args.size() != 1 || options.args[0].empty())
        return Fail("rename takes the new name", kCliUsage);
    const std::string& name = options.args[0];
    // One byte is kept for the terminating zero. size() counts bytes, not letters: a letter that
    // takes two bytes in UTF-8 uses up two of the 63. The check stands before the link is opened,
    // so a name that is too long costs no device access.
    if (name.size() > kDeviceNameBytes - 1)
        return Fail("a device name has at most 63 characters", kCliUsage);
    if (const int status = OpenLinkOnly(); status != kCliOk)
        return status;
    // A fresh object with initial values carries the name to WriteName; neither the device's
    // record nor the member `config` is involved.
    DeviceConfig named{};
    InitialDeviceConfig(named);
    SetDeviceName(named, name.c_str());
    named.DeviceNameChanged = 1;
    switch (session.WriteName(named)) {
    case RenameOutcome::kRenamed:
        out << "renamed; the device is now listed as \"" << name << "\"\n";
        return kCliOk;
    // The name is already on the device here, yet the status is kCliFailed, because the user still
    // has to reconnect it.
    case RenameOutcome::kCycleFailed:
        return Fail("the name was programmed; please disconnect and reconnect the device");
    case RenameOutcome::kWriteFailed:
    case RenameOutcome::kUnchanged:
        break;
    }
    return Fail("the new name could not be programmed");
}

} // namespace vadrel::cli

namespace vadrel {

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Debug lines of the device layer stay out of a script's output.
    wxLogNull quiet;
    // Built after the log guard and so destroyed before it: what wxWidgets logs while the session
    // is taken down is silenced as well.
    cli::Cli cli(out, err);
    return cli.Run(args);
}

} // namespace vadrel
