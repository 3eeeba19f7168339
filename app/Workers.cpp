/*
 * Runs downloads, deletes and single device jobs on threads of their own. Each Entry does its work
 * to the end and then queues one menu event, which the window handles later on its own thread. The
 * setters take no lock, so they must be called before the thread starts.
 */
#include "app/Workers.h"

#include "device/DeviceInterface.h"

#include <wx/event.h>
#include <wx/intl.h>

namespace vadrel {

WorkerThread::WorkerThread(wxEvtHandler* window, int finishedId, int fileId,
                           DeviceInterface* device, UserDialogs* dialogs)
    : wxThread(wxTHREAD_JOINABLE), window(window), device(device), run(device, *this),
      dialogs(dialogs), finishedId(finishedId), fileId(fileId) {}

void WorkerThread::SetFiles(const wxString& dir, const wxArrayString& files) {
    directory = dir;
    names = files;
}

void WorkerThread::FileStarting(const ListedFile& file, size_t, size_t, const RunTally& tally) {
    auto* event = new wxCommandEvent(wxEVT_MENU, fileId);
    event->SetString(file.name);
    event->SetInt(static_cast<int>(tally.verified.size()));
    // The queue takes ownership of the event, so it is not deleted here.
    wxQueueEvent(window, event);
}

DialogAnswer WorkerThread::AskYesNo(const wxString& text, const wxString& caption,
                                    bool defaultYes) {
    // Without dialogs the caller's default stands in for the user, so the run does not wait.
    if (dialogs == nullptr)
        return defaultYes ? DialogAnswer::Yes : DialogAnswer::No;
    return dialogs->AskYesNo(text, caption, defaultYes);
}

DialogAnswer WorkerThread::AskYesNoCancel(const wxString& text, const wxString& caption) {
    // No default is passed here, so without dialogs the answer is Cancel.
    return dialogs != nullptr ? dialogs->AskYesNoCancel(text, caption) : DialogAnswer::Cancel;
}

void WorkerThread::Finish(int kind) {
    auto* event = new wxCommandEvent(wxEVT_MENU, finishedId);
    event->SetInt(kind);
    wxQueueEvent(window, event);
}

wxThread::ExitCode FileReadThread::Entry() {
    // A name the window did not list goes by its name alone.
    std::vector<ListedFile> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // With three names and two listed entries, the third starts as an empty entry and gets
        // only its name.
        files[i] = i < listed.size() ? listed[i] : ListedFile{};
        files[i].name = names[i];
    }
    run.Download(directory, files, folderScheme, overwriteMode);
    Finish(preview ? kRunPreview : kRunDownload);
    return nullptr;
}

wxThread::ExitCode FileDeleteThread::Entry() {
    run.Delete(names, directory);
    Finish(kRunDelete);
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
    // Under RunHere too, the event waits until the event loop next runs.
    wxQueueEvent(window, event);
    return nullptr;
}

} // namespace vadrel
