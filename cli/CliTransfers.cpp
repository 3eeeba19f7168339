/*
 * Carries out the command line's download, thumbnail, delete and erase commands. A download reads
 * its options, lists the memory, picks files by index and hands copies of them to a TransferRun,
 * which reports back through CliRunFront; the tally of that run then decides whether the device
 * may be freed. Helpers return kCliOk or a status that the caller passes straight on, so options
 * are checked before the device is listed, and the choice of files before a transfer starts.
 * Downloaded files and saved thumbnails are named on standard output, while messages, questions
 * and summaries go to standard error, so the output can be piped.
 */
#include "cli/CliCommands.h"
#include "session/ThumbnailRead.h"

#include <wx/dir.h>
#include <wx/intl.h>

namespace vadrel::cli {

namespace {

// The command line's side of a run: a progress bar while a file's bytes
// move, the memory's and the run's messages on standard error (each after the
// name of the file it is about), the downloaded files' names on standard
// output, and Ctrl+C or SIGTERM taken between files.
class CliRunFront : public RunFront {
public:
    // `mode` is the --overwrite choice of a download; empty for a delete.
    CliRunFront(std::ostream& out, std::ostream& err, TerminalDialogs& dialogs,
                CliProgress& progress, const std::string& mode)
        : out(out), err(err), dialogs(dialogs), progress(progress), mode(mode) {}

    // Files kept because nobody could be asked: refused, not kept on purpose.
    int Unasked() const { return unasked; }

    // The subject set here stays in force until FileEnded clears it, so a message the device layer
    // shows during the transfer is printed after this file's name.
    void TransferStarting(const ListedFile& file, size_t index, size_t count) override {
        // `index` counts from 0 and the display from 1: index 0 of 3 is shown as file 1 of 3.
        progress.StartFile(DisplayName(file.name), static_cast<int64_t>(file.size),
                           static_cast<int>(index + 1), static_cast<int>(count));
        dialogs.SetSubject(DisplayName(file.name));
    }
    void FileEnded(const ListedFile& file, int result) override {
        if (mode.empty())
            return; // a delete says only its failures
        // The subject is cleared and the progress ended before a result is printed. The lines
        // below write the name themselves, and a later message that is not about this file must
        // not carry its name.
        dialogs.SetSubject(wxString());
        progress.EndFile();
        const std::string name = Shown(file.name);
        switch (result) {
        case kDownloadDone:
            out << name << "\n";
            break;
        case kDownloadKept:
            // Without a terminal the dialogs answer No or Cancel by themselves, so a file kept in
            // "ask" mode was never decided on by the user. It is counted here, and Download adds
            // the count to its failures; a file kept under "never" or "skip" is not counted.
            if (mode == "ask" && !dialogs.Interactive()) {
                ++unasked;
                err << name << ": "
                    << Narrow(_("exists; not overwritten without a terminal to ask "
                                "(use --overwrite always, never or skip)"))
                    << std::endl;
            } else {
                err << name << ": "
                    << (mode == "skip" ? "exists, skipped" : "exists, not overwritten")
                    << std::endl;
            }
            break;
        case kDownloadStopped:
            err << name << ": " << Narrow(_("stopped; nothing of it was kept")) << std::endl;
            break;
        // The local file exists in this case, but its name goes to standard error only, so a
        // reader of standard output gets no clip that was left unrepaired.
        case kDownloadRepairFailed:
            err << name << ": " << Narrow(_("kept as it came from the device, not repaired"))
                << std::endl;
            break;
        default:
            break;
        }
    }
    // Lets the run notice Ctrl+C or SIGTERM by asking, so the signal need not break into a file
    // that is under way.
    bool StopRequested() override { return Interrupted(); }
    void ShowMessage(const wxString& text, const wxString& caption) override {
        dialogs.ShowMessage(text, caption);
    }
    // Without a terminal this returns No at once and AskYesNoCancel returns Cancel; nothing is
    // read from standard input then.
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override {
        return dialogs.AskYesNo(text, caption, defaultYes);
    }
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override {
        return dialogs.AskYesNoCancel(text, caption);
    }

private:
    // The four references belong to the Cli that creates the front. A front is a local of one
    // command and must not outlive it.
    std::ostream& out;
    std::ostream& err;
    TerminalDialogs& dialogs;
    CliProgress& progress;
    // Also tells the two uses apart: an empty mode makes FileEnded return at once, so a download
    // must always pass a mode that is not empty.
    std::string mode;
    int unasked = 0;
};

// "never" and "skip" both become kOverwriteModeKeep; they differ only in the words FileEnded
// prints. Other text would end up there too, which is why ReadDownloadOptions rejects it first.
int DeviceOverwriteMode(const std::string& mode) {
    return mode == "always" ? kOverwriteModeReplace
           : mode == "ask"  ? kOverwriteModeAskEach
                            : kOverwriteModeKeep;
}

} // namespace

namespace {

// A run of deletes whose end the card did not take: which of its deletes
// reached the card is not known, so the files counted as deleted are named.
std::string UnfinishedDeletesText(const wxArrayString& deleted) {
    // Limits the length of the message: of 7 deleted files the first 5 are named, followed by "
    // and 2 more". With exactly 5 the ending is left out.
    constexpr size_t kNamed = 5;
    std::string names;
    for (size_t i = 0; i < deleted.size() && i < kNamed; ++i)
        names += (i > 0 ? ", " : "") + Shown(deleted[i]);
    if (deleted.size() > kNamed)
        names += " and " + std::to_string(deleted.size() - kNamed) + " more";
    // With no file counted as deleted there is nothing to name, and the text stops after its first
    // half.
    return "the card did not take a write at the end of the deletes" +
           (names.empty() ? std::string() : "; it may still hold " + names);
}

} // namespace

int Cli::Download() {
    DownloadRequest request;
    if (const int status = ReadDownloadOptions(request); status != kCliOk)
        return status;
    // Named paths are looked up among everything the memory holds.
    std::vector<ListedFile> files;
    if (const int status = Listing(files, request.recursive || !request.wanted.empty());
        status != kCliOk)
        return status;
    // Positions in `files`, which therefore must not be sorted or changed until the copies below
    // are made.
    std::vector<size_t> chosen;
    size_t filesOnDevice = 0;
    if (const int status = ChooseFiles(request, files, chosen, filesOnDevice); status != kCliOk)
        return status;
    std::vector<ListedFile> wanted;
    for (size_t i : chosen)
        wanted.push_back(files[i]);
    CliRunFront front(out, err, dialogs, progress, request.mode);
    TransferRun run(session.Device(), front);
    run.Download(request.directory, wanted, request.folders, DeviceOverwriteMode(request.mode));
    // The run does not know about files kept for lack of a terminal, so they are added here: 2
    // failed and 1 unasked out of 10 chosen give "3 of 10 files failed".
    const int failures = run.Tally().failed + front.Unasked();
    int status = kCliOk;
    if (request.deleteAfter || request.eraseAfter)
        status = FreeDevice(request, run.Tally(), static_cast<int>(filesOnDevice));
    // Checked after the freeing step, so failed files decide the result of the command even when
    // FreeDevice returned kCliOk.
    if (failures > 0)
        return Fail(std::to_string(failures) + " of " + std::to_string(chosen.size()) +
                    " files failed");
    return status;
}

// Starts from the stored settings and lets the arguments override them from left to right, so the
// last of a repeated option wins. An option that takes a value but stands last fails its `i + 1`
// test and falls through to "unknown download option".
int Cli::ReadDownloadOptions(DownloadRequest& request) {
    request.directory = settings.localDirectory;
    request.folders = settings.downloadFolders;
    for (size_t i = 0; i < options.args.size(); ++i) {
        const std::string& a = options.args[i];
        if (a == "-o" && i + 1 < options.args.size())
            request.directory = Wide(options.args[++i]);
        else if (a == "--overwrite" && i + 1 < options.args.size())
            request.mode = options.args[++i];
        else if (a == "--folders" && i + 1 < options.args.size()) {
            if (!ParseDownloadFolders(options.args[++i], request.folders))
                return Fail("--folders takes none, year-day or day", kCliUsage);
        } else if (a == "-r" || a == "--recursive")
            request.recursive = true;
        else if (a == "--delete-after")
            request.deleteAfter = true;
        else if (a == "--erase-after")
            request.eraseAfter = true;
        else if (a == "--yes" || a == "-y")
            request.yes = true;
        else if (!a.empty() && a[0] == '-')
            return Fail("unknown download option " + a, kCliUsage);
        else
            request.wanted.push_back(a);
    }
    // An empty mode, also one given as an empty argument, is replaced before the check below,
    // because CliRunFront takes an empty mode for a delete.
    if (request.mode.empty())
        request.mode = settings.overwriteMode == kOverwriteNever ? "always" : "ask";
    if (request.mode != "never" && request.mode != "ask" && request.mode != "always" &&
        request.mode != "skip")
        return Fail("--overwrite takes never, ask, always or skip", kCliUsage);
    // This test and the next demand opposite targets, so --delete-after and --erase-after can't
    // both get through, and FreeDevice has only one of them to carry out.
    if (request.deleteAfter && !session.TargetIsCard())
        return Fail("--delete-after deletes files on a memory card; the built-in memory is "
                    "erased whole: use --erase-after");
    if (request.eraseAfter && session.TargetIsCard())
        return Fail("--erase-after erases the built-in memory; on a memory card use "
                    "--delete-after");
    // The directory is not created here; a mistyped path ends the command before the device is
    // listed.
    if (!wxDir::Exists(request.directory))
        return Fail("the download directory " + Narrow(request.directory) + " does not exist");
    return kCliOk;
}

int Cli::ChooseFiles(const DownloadRequest& request, const std::vector<ListedFile>& files,
                     std::vector<size_t>& chosen, size_t& filesOnDevice) {
    // Names must match the listed name exactly. The first unknown name or folder ends the command,
    // so a typing error in the last name costs no transfer of the earlier ones.
    for (const std::string& w : request.wanted) {
        const wxString name = Wide(w);
        size_t index = 0;
        while (index < files.size() && files[index].name != name)
            ++index;
        if (index == files.size())
            return Fail("no file named " + Shown(name) + " on the device");
        if (files[index].folder)
            return Fail(Shown(name) + " is a folder, not a file");
        chosen.push_back(index);
    }
    // Everything means every file: folders are not downloaded as files.
    filesOnDevice = 0;
    // Files are counted even when names were given, since FreeDevice needs the total. A listing of
    // 3 files and 1 folder gives a count of 3; without names all 3 are chosen, with one name only
    // that one.
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i].folder) {
            ++filesOnDevice;
            if (request.wanted.empty())
                chosen.push_back(i);
        }
    if (request.eraseAfter && chosen.size() != filesOnDevice)
        return Fail("--erase-after needs every file of the built-in memory: it can only be "
                    "erased whole; nothing was downloaded");
    return kCliOk;
}

// Decides from the download's tally whether anything may be removed, asks unless --yes was given,
// then either erases the whole built-in memory or deletes the verified files one by one from the
// card.
int Cli::FreeDevice(const DownloadRequest& request, const RunTally& tally, int filesOnDevice) {
    // An interrupt anywhere in the download stops it, even after its last file.
    RunTally ended = tally;
    ended.stopped = ended.stopped || Interrupted();
    const FreeDecision decision = DecideFreeing(ended, !request.eraseAfter, filesOnDevice);
    // A refusal without a reason is no error: the command then ends as if no freeing had been
    // asked for.
    if (!decision.allowed)
        return decision.reason.empty() ? kCliOk : Fail(Narrow(decision.reason));
    const wxString question = request.eraseAfter ? EraseAfterQuestion(decision.count)
                                                 : DeleteAfterQuestion(decision.count);
    // --yes skips the question altogether. Without a terminal, or when the input ends, the answer
    // is No, so nothing is removed without consent.
    if (!request.yes &&
        dialogs.AskYesNo(question, _("Delete files?"), false) != DialogAnswer::Yes) {
        const std::string what = request.eraseAfter ? "the device was not erased"
                                                    : "nothing was deleted from the device";
        return Fail(dialogs.Interactive() ? what : what + ": no terminal to ask (add --yes)");
    }
    if (request.eraseAfter) {
        if (EraseMemory(session.Device()) != kDeviceOk)
            return Fail("the built-in memory could not be erased");
        err << decision.count << " files erased from the device" << std::endl;
        return kCliOk;
    }
    // Ctrl+C or SIGTERM stops the deletes between two files; what was
    // deleted by then is said.
    CliRunFront front(out, err, dialogs, progress, std::string());
    TransferRun run(session.Device(), front);
    // Only the names the download recorded as verified are passed on. This second run keeps its
    // own tally, so the counts below are about deletes, not downloads.
    run.Delete(tally.verified);
    if (session.DeviceGone())
        return kCliFailed;
    // Printed before the checks for failures, so a run that was stopped or partly failed still
    // says how far it got, such as 3 of 5.
    err << "deleted from the device: " << run.Deleted() << " of " << tally.verified.size()
        << " downloaded files" << std::endl;
    // Comes before the failed count: once the end of the run is in doubt, the files counted as
    // deleted matter more than those known to have failed.
    if (run.Tally().unfinished)
        return Fail(UnfinishedDeletesText(run.DeletedNames()));
    if (run.Tally().failed > 0)
        return Fail(std::to_string(run.Tally().failed) + " files could not be deleted");
    return kCliOk;
}

int Cli::Thumbnails() {
    wxString directory = settings.localDirectory;
    bool recursive = false;
    std::vector<std::string> named;
    for (size_t i = 0; i < options.args.size(); ++i) {
        const std::string& a = options.args[i];
        if (a == "-o" && i + 1 < options.args.size())
            directory = Wide(options.args[++i]);
        else if (a == "-r" || a == "--recursive")
            recursive = true;
        else if (!a.empty() && a[0] == '-')
            return Fail("unknown thumbnails option " + a, kCliUsage);
        else
            named.push_back(a);
    }
    if (!wxDir::Exists(directory))
        return Fail("the directory " + Narrow(directory) + " does not exist");
    std::vector<ListedFile> files;
    // Naming a picture forces the recursive listing, so one inside a folder is found without -r.
    if (const int status = Listing(files, recursive || !named.empty()); status != kCliOk)
        return status;
    std::vector<ListedFile> pictures;
    // All names are checked before the first thumbnail is read. A named file that is no JPEG
    // picture is an error, whereas without names such files are passed over silently.
    for (const std::string& w : named) {
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const ListedFile& f) { return f.name == Wide(w); });
        if (found == files.end())
            return Fail("no file named " + Shown(Wide(w)) + " on the device");
        if (found->folder || !IsJpegPictureName(found->name))
            return Fail(Shown(Wide(w)) + " is not a JPEG picture");
        pictures.push_back(*found);
    }
    if (named.empty())
        std::copy_if(files.begin(), files.end(), std::back_inserter(pictures),
                     [](const ListedFile& f) { return !f.folder && IsJpegPictureName(f.name); });
    const int failed = SaveThumbnails(directory, pictures);
    if (failed > 0)
        return Fail(std::to_string(failed) + " of " + std::to_string(pictures.size()) +
                    " thumbnails failed");
    return kCliOk;
}

// Returns how many thumbnails failed. Pictures not reached because of an interrupt or a lost
// device are not part of that count.
int Cli::SaveThumbnails(const wxString& directory, const std::vector<ListedFile>& pictures) {
    // One object for the whole loop, handed to each SaveThumbnail call; it must not be created
    // anew per picture.
    RunTargets targets;
    int failed = 0;
    for (const ListedFile& picture : pictures) {
        if (Interrupted() || session.DeviceGone())
            break; // said once at the end
        std::vector<uint8_t> jpeg;
        wxString why;
        const ThumbnailRead read =
            ReadEmbeddedThumbnail(session.Device(), picture.name, jpeg, &why);
        // A picture without an embedded thumbnail gets a line on standard error but is not a
        // failure, so it leaves the exit status alone.
        if (read == ThumbnailRead::kNone) {
            err << "no embedded thumbnail: " << Shown(picture.name) << std::endl;
            continue;
        }
        wxString saved;
        // SaveThumbnail runs only when the read found something. Both steps are given `why`, so
        // the message below can explain either a failed read or a failed save.
        if (read == ThumbnailRead::kFound &&
            SaveThumbnail(directory, picture, jpeg, targets, saved, why)) {
            out << Shown(saved) << "\n";
            continue;
        }
        // If the device vanished during this picture, the loop ends without blaming the picture or
        // counting it.
        if (session.DeviceGone())
            break;
        ++failed;
        err << Narrow(wxString::Format(_("The thumbnail of %s could not be saved"),
                                       DisplayName(picture.name)))
            << (why.empty() ? "" : ": " + Narrow(why)) << std::endl;
    }
    return failed;
}

int Cli::Delete() {
    if (options.args.empty())
        return Fail("delete needs the names of the files", kCliUsage);
    // Tested before any name is handed to the run, since the built-in memory can only be erased
    // whole.
    if (!session.TargetIsCard())
        return Fail("single files can only be deleted on a memory card; use \"erase\" for the "
                    "built-in memory");
    wxArrayString names;
    for (const std::string& name : options.args)
        names.Add(Wide(name));
    CliRunFront front(out, err, dialogs, progress, std::string());
    TransferRun run(session.Device(), front);
    // The names go to the run as typed, without a listing to check them against first.
    run.Delete(names);
    if (session.DeviceGone())
        return kCliFailed;
    if (run.Tally().unfinished)
        return Fail(UnfinishedDeletesText(run.DeletedNames()));
    // No summary is printed here; the exit status alone tells that some deletes failed.
    return run.Tally().failed == 0 ? kCliOk : kCliFailed;
}

int Cli::Erase() {
    if (session.TargetIsCard())
        return Fail("the device records to its memory card; delete files with \"delete\"");
    bool yes = false;
    for (const std::string& a : options.args)
        yes = yes || a == "--yes" || a == "-y";
    // With --yes the dialog is never reached. Otherwise anything but a clear yes, including a
    // missing terminal, leaves the memory untouched.
    if (!yes && dialogs.AskYesNo(_("Do you want to delete all files?"), _("Delete files?"),
                                 false) != DialogAnswer::Yes)
        return Fail("not erased");
    if (EraseMemory(session.Device()) != kDeviceOk)
        return Fail("the built-in memory could not be erased");
    return kCliOk;
}

} // namespace vadrel::cli
