#include "app/Workers.h"

#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "device/UserDialogs.h"
#include "session/DownloadFolders.h"

#include <wx/event.h>
#include <wx/intl.h>

namespace vadrel {

void RunMessages::ShowMessage(const wxString& text, const wxString&) {
    if (texts.Index(text) == wxNOT_FOUND)
        texts.Add(text);
}

DialogAnswer RunMessages::AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) {
    if (user == nullptr)
        return defaultYes ? DialogAnswer::Yes : DialogAnswer::No;
    return user->AskYesNo(text, caption, defaultYes);
}

DialogAnswer RunMessages::AskYesNoCancel(const wxString& text, const wxString& caption) {
    return user != nullptr ? user->AskYesNoCancel(text, caption) : DialogAnswer::Cancel;
}

DeviceMessagesDuringRun::DeviceMessagesDuringRun(DeviceInterface* device, UserDialogs* run)
    : device(device), before(device->GetUserDialogs()) {
    device->SetUserDialogs(run);
}

DeviceMessagesDuringRun::~DeviceMessagesDuringRun() {
    device->SetUserDialogs(before);
}

WorkerThread::WorkerThread(wxEvtHandler* window, int finishedId, int fileId,
                           DeviceInterface* device, UserDialogs* dialogs)
    : wxThread(wxTHREAD_JOINABLE), window(window), device(device), dialogs(dialogs),
      finishedId(finishedId), fileId(fileId), messages(dialogs) {}

void WorkerThread::SetFiles(const wxString& dir, const wxArrayString& files) {
    directory = dir;
    names = files;
}

void WorkerThread::PostFile(const wxString& name) {
    auto* event = new wxCommandEvent(wxEVT_MENU, fileId);
    event->SetString(name);
    event->SetInt(static_cast<int>(tally.verified.size()));
    wxQueueEvent(window, event);
}

void WorkerThread::PostFinished(int kind) {
    auto* event = new wxCommandEvent(wxEVT_MENU, finishedId);
    event->SetInt(kind);
    wxQueueEvent(window, event);
}

bool WorkerThread::StopBeforeNextFile() {
    if (!device->CancelRequested() && !TestDestroy())
        return false;
    tally.stopped = true;
    return true;
}

void WorkerThread::RunFiles(int kind, const std::function<void()>& start,
                            const std::function<bool(size_t index)>& runFile,
                            const std::function<void()>& end) {
    tally.files = static_cast<int>(names.size());
    if (!device->IsConnected())
        tally.stopped = !names.empty();
    else {
        const DeviceMessagesDuringRun collected(device, &messages);
        start();
        for (size_t index = 0; index < names.size(); ++index) {
            // A Stop that came while the previous file ended, or while its
            // message was shown, lets no further file start.
            if (StopBeforeNextFile())
                break;
            PostFile(names[index]);
            if (!runFile(index))
                break;
        }
        end();
    }
    PostFinished(kind);
}

wxThread::ExitCode FileReadThread::Entry() {
    RunTargets targets;
    RunFiles(
        kRunDownload,
        [this] { RemoveAbandonedDownloads(directory); }, // what killed runs left in the folder
        [this, &targets](size_t index) { return DownloadOne(index, targets); });
    return nullptr;
}

bool FileReadThread::DownloadOne(size_t index, RunTargets& targets) {
    const wxString& name = names[index];
    DownloadFolderMaker folder;
    if (!PrepareTarget(index, targets, folder))
        return true;
    const int result = device->DownloadFile(folder.Folder(), name, overwriteMode);
    if (result != kDownloadDone)
        folder.RemoveEmptyMade(); // nothing came: no empty folders left
    if (result == kDownloadDone || result == kDownloadKept) {
        ++tally.finished;
        if (result == kDownloadDone)
            tally.verified.Add(name);
        else
            ++tally.kept;
    } else if (result == kDownloadStopped) {
        tally.stopped = true;
        return false;
    } else {
        ++tally.failed;
        if (device->DeviceGone())
            return false; // the window says so once
        // A failure the interface has explained already gets no second box.
        if (result == kDownloadFailed)
            messages.ShowMessage(wxString::Format(_("Download failed for %s."), DisplayName(name)),
                                 _("Error"));
    }
    return true;
}

bool FileReadThread::PrepareTarget(size_t index, RunTargets& targets, DownloadFolderMaker& folder) {
    const wxString& name = names[index];
    wxString why;
    if (!folder.Make(directory, index < subfolders.size() ? subfolders[index] : wxArrayString()))
        why = folder.ErrorText();
    else if (!targets.Claim(LocalPath(folder.Folder(), LocalFileName(name))))
        why = SameTargetText(LocalFileName(name), folder.Folder());
    if (why.empty())
        return true;
    ++tally.failed;
    messages.ShowMessage(wxString::Format(_("Download failed for %s."), DisplayName(name)) + "\n(" +
                             why + ")",
                         _("Error"));
    return false;
}

wxThread::ExitCode FileDeleteThread::Entry() {
    RunFiles(
        kRunDelete, [] {},
        [this](size_t index) {
            const wxString& name = names[index];
            if (device->DeleteFile(directory, name) == kDeviceOk) {
                ++tally.finished;
            } else {
                ++tally.failed;
                if (device->DeviceGone())
                    return false; // the window says so once
                const wxString why = device->FailureText();
                messages.ShowMessage(
                    wxString::Format(_("Deleting of file %s failed"), DisplayName(name)) +
                        (why.empty() ? wxString() : "\n(" + why + ")"),
                    _("Error"));
            }
            return true;
        },
        [this] {
            // What the run of deletes kept back goes to the card now.
            if (device->EndChanges() != kDeviceOk && !device->DeviceGone())
                messages.ShowMessage(_("The card did not take the end of the deletes; files "
                                       "counted as deleted may still be on it."),
                                     _("Error"));
        });
    return nullptr;
}

DeviceJobThread::DeviceJobThread(wxEvtHandler* window, int finishedId, int kind,
                                 std::function<int()> work)
    : wxThread(wxTHREAD_JOINABLE), window(window), finishedId(finishedId), kind(kind),
      work(std::move(work)) {}

wxThread::ExitCode DeviceJobThread::Entry() {
    const int result = work();
    auto* event = new wxCommandEvent(wxEVT_MENU, finishedId);
    event->SetInt(kind);
    event->SetExtraLong(result);
    wxQueueEvent(window, event);
    return nullptr;
}

} // namespace vadrel
