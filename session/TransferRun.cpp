/*
 * Runs a list of downloads or deletes on one device and keeps the tally that decides whether the
 * device may be freed afterwards. Download and Delete give Loop a step for one file; Loop looks
 * for a stop before each file and puts the collector in as the device's dialogs while it runs.
 * Messages from the steps and from the device meet in Say, while questions go straight to the
 * front end. The tally, the shown messages and the claimed names live in the object and are not
 * cleared between calls.
 */
#include "session/TransferRun.h"

#include "device/DisplayName.h"
#include "device/LocalFile.h"

#include <wx/intl.h>

namespace vadrel {

RunOutcome OutcomeOf(const RunTally& tally) {
    RunOutcome run;
    run.files = tally.files;
    // Verified files are kept as names, so their number comes from the list; the other figures are
    // plain counts.
    run.verified = static_cast<int>(tally.verified.size());
    run.kept = tally.kept;
    run.failed = tally.failed;
    run.stopped = tally.stopped;
    return run;
}

// `filesOnDevice` matters for the built-in memory alone; for a card it is ignored.
FreeDecision DecideFreeing(const RunTally& tally, bool card, int filesOnDevice) {
    return card ? DecideDeleteAfter(OutcomeOf(tally))
                : DecideEraseAfter(OutcomeOf(tally), filesOnDevice);
}

void RunFront::FileStarting(const ListedFile&, size_t, size_t, const RunTally&) {}
void RunFront::TransferStarting(const ListedFile&, size_t, size_t) {}
void RunFront::FileEnded(const ListedFile&, int) {}
bool RunFront::StopRequested() {
    // With this answer a run can still be stopped, through the device's CancelRequested.
    return false;
}

void TransferRun::Collector::ShowMessage(const wxString& text, const wxString& caption) {
    // Through Say, so a message the device repeats for file after file is shown once.
    run.Say(text, caption);
}

DialogAnswer TransferRun::Collector::AskYesNo(const wxString& text, const wxString& caption,
                                              bool defaultYes) {
    // Questions are not filtered as messages are: the same one may come again for the next file,
    // and its answer is needed each time.
    return run.front.AskYesNo(text, caption, defaultYes);
}

DialogAnswer TransferRun::Collector::AskYesNoCancel(const wxString& text, const wxString& caption) {
    return run.front.AskYesNoCancel(text, caption);
}

TransferRun::TransferRun(DeviceInterface* device, RunFront& front) : device(device), front(front) {}

void TransferRun::Say(const wxString& text, const wxString& caption) {
    // The text alone decides; the caption is not compared. A text that names its file differs from
    // file to file and is shown for each.
    if (messages.Index(text) != wxNOT_FOUND)
        return;
    // Noted before it is shown, so the same text raised while the message is still open is dropped
    // too.
    messages.Add(text);
    front.ShowMessage(text, caption);
}

template <typename One> void TransferRun::Loop(const std::vector<ListedFile>& files, One one) {
    // Set before the connection check: a run that could not start still shows how many files it
    // was given.
    tally.files = static_cast<int>(files.size());
    if (device == nullptr || !device->IsConnected()) {
        // An empty list has nothing to stop, even without a device.
        tally.stopped = !files.empty();
        return;
    }
    // The loop is left by break, not by return, so the dialogs found here are put back after it.
    UserDialogs* before = device->GetUserDialogs();
    device->SetUserDialogs(&collector);
    for (size_t index = 0; index < files.size(); ++index) {
        // A Stop that came while the previous file ended, or while its
        // message was shown, lets no further file start.
        if (device->CancelRequested() || front.StopRequested()) {
            tally.stopped = true;
            break;
        }
        front.FileStarting(files[index], index, files.size(), tally);
        // A step that returns false has already put the cause in the tally, as a stop or a
        // failure.
        if (!one(files[index], index))
            break;
    }
    device->SetUserDialogs(before);
}

void TransferRun::Download(const wxString& directory, const std::vector<ListedFile>& files,
                           int32_t scheme, int overwriteMode) {
    // What killed runs left in the folder goes first.
    if (device != nullptr && device->IsConnected())
        RemoveAbandonedDownloads(directory);
    Loop(files, [&](const ListedFile& file, size_t index) {
        return DownloadOne(file, directory, scheme, overwriteMode, index, files.size());
    });
}

// True means that the folder exists and the path is claimed. A refusal is counted and reported
// here, so the caller simply goes on. The claim comes after Make because it needs the folder Make
// arrived at, and it is not given back when the download fails later: a second file for that path
// is refused all the same.
bool TransferRun::PrepareTarget(const ListedFile& file, const wxString& directory, int32_t scheme,
                                DownloadFolderMaker& folder) {
    // Every name is checked before anything is made: a refused file leaves
    // no folder behind.
    const wxString localName = LocalFileName(file.name);
    const wxString problem = LocalNameProblem(localName);
    wxString why;
    if (!problem.empty())
        why = wxString::Format(_("the name %s is not a safe local name: %s"),
                               DisplayName(localName), problem);
    else if (!folder.Make(directory, DownloadSubfolders(file, scheme)))
        why = folder.ErrorText();
    else if (!targets.Claim(LocalPath(folder.Folder(), localName))) {
        why = SameTargetText(localName, folder.Folder());
        folder.RemoveEmptyMade();
    }
    if (why.empty())
        return true;
    ++tally.failed;
    Say(wxString::Format(_("Download failed for %s."), DisplayName(file.name)) + "\n(" + why + ")",
        _("Error"));
    return false;
}

bool TransferRun::DownloadOne(const ListedFile& file, const wxString& directory, int32_t scheme,
                              int overwriteMode, size_t index, size_t count) {
    DownloadFolderMaker folder;
    // A refused file does not end the run. It has had its FileStarting, but gets no
    // TransferStarting or FileEnded.
    if (!PrepareTarget(file, directory, scheme, folder))
        return true;
    front.TransferStarting(file, index, count);
    // Loop has checked that the device is there and connected.
    const int result = device->DownloadFile(folder.Folder(), file.name, overwriteMode);
    front.FileEnded(file, result);
    if (result != kDownloadDone)
        folder.RemoveEmptyMade(); // nothing came: no empty folders left
    switch (result) {
    case kDownloadDone:
        ++tally.finished;
        tally.verified.Add(file.name);
        return true;
    // Counts as finished but not as verified: five files with one kept give finished 5, verified
    // 4, kept 1, and that one is enough to rule out freeing.
    case kDownloadKept:
        ++tally.finished;
        ++tally.kept;
        return true;
    case kDownloadStopped:
        tally.stopped = true;
        return false;
    default:
        break;
    }
    // Reached by kDownloadFailed and by any result without a case of its own.
    ++tally.failed;
    if (device->DeviceGone())
        return false; // the front end says so once
    // A failure the memory has explained already gets no second message.
    if (result == kDownloadFailed)
        Say(wxString::Format(_("Download failed for %s."), DisplayName(file.name)), _("Error"));
    return true;
}

void TransferRun::Delete(const wxArrayString& names, const wxString& directory) {
    // Only the names are known here; the other fields the front end sees in FileStarting keep
    // their defaults.
    std::vector<ListedFile> files(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        files[i].name = names[i];
    // EndChanges below is called even when the loop ended early on a stop, since deletes already
    // made may still be held back.
    Loop(files, [&](const ListedFile& file, size_t) { return DeleteOne(file, directory); });
    // What the memory kept back for the end of the run (a card writes its
    // FAT once per run) goes to it now; until it has, the deletes are not
    // done.
    if (device == nullptr || !device->IsConnected() || device->EndChanges() == kDeviceOk ||
        device->DeviceGone())
        return;
    // The deletes stay counted as finished; this flag is what tells that they may not have reached
    // the card.
    tally.unfinished = true;
    Say(_("The card did not take the end of the deletes; files counted as deleted may still be "
          "on it."),
        _("Error"));
}

bool TransferRun::DeleteOne(const ListedFile& file, const wxString& directory) {
    const int result = device->DeleteFile(directory, file.name);
    front.FileEnded(file, result);
    if (result == kDeviceOk) {
        ++tally.finished;
        deleted.Add(file.name);
        return true;
    }
    ++tally.failed;
    if (device->DeviceGone())
        return false; // the front end says so once
    // The device's own words are fetched right after the failed delete, before another request.
    Say(DeleteFailedText(file.name, result, device->FailureText()), _("Error"));
    return true;
}

wxString DeleteFailedText(const wxString& name, int result, const wxString& detail) {
    const wxString text = wxString::Format(_("Deleting of file %s failed"), DisplayName(name));
    // The memory's own words win over the general text for `result`. With a detail of "locked" the
    // message ends in "failed: locked"; with neither text it ends at "failed".
    const wxString reason = detail.empty() ? wxString(DeviceResultText(result)) : detail;
    return reason.empty() ? text : text + ": " + reason;
}

int EraseMemory(DeviceInterface* device) {
    if (device == nullptr)
        return kDeviceError;
    // No file is named: directory and name both go in empty, and the device's result is returned
    // unchanged.
    return device->DeleteFile(wxString(), wxString());
}

} // namespace vadrel
