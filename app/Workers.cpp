#include "app/Workers.h"

#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "device/UserDialogs.h"

#include <wx/event.h>
#include <wx/intl.h>

namespace vadrel {

WorkerThread::WorkerThread(wxEvtHandler* window, int finishedId, int fileId,
                           DeviceInterface* device, UserDialogs* dialogs)
    : wxThread(wxTHREAD_JOINABLE), window(window), device(device), dialogs(dialogs),
      finishedId(finishedId), fileId(fileId) {}

void WorkerThread::SetFiles(const wxString& dir, const wxArrayString& files) {
    directory = dir;
    names = files;
}

void WorkerThread::PostFile(const wxString& name) {
    auto* event = new wxCommandEvent(wxEVT_MENU, fileId);
    event->SetString(name);
    wxQueueEvent(window, event);
}

void WorkerThread::PostFinished(int kind) {
    auto* event = new wxCommandEvent(wxEVT_MENU, finishedId);
    event->SetInt(kind);
    wxQueueEvent(window, event);
}

wxThread::ExitCode FileReadThread::Entry() {
    if (device->IsConnected()) {
        for (const wxString& name : names) {
            PostFile(name);
            // A failure the interface has explained already gets no second box.
            if (device->DownloadFile(directory, name, overwriteMode) == kDownloadFailed &&
                dialogs != nullptr)
                dialogs->ShowMessage(wxString::Format(_("Download failed for %s."), DisplayName(name)),
                                     _("Error"));
            if (device->CancelRequested() || TestDestroy())
                break;
        }
    }
    PostFinished(0);
    return nullptr;
}

wxThread::ExitCode FileDeleteThread::Entry() {
    if (device->IsConnected()) {
        for (const wxString& name : names) {
            PostFile(name);
            if (device->DeleteFile(directory, name) != 0 && dialogs != nullptr)
                dialogs->ShowMessage(wxString::Format(_("Deleting of file %s failed"), DisplayName(name)),
                                     _("Error"));
            if (device->CancelRequested() || TestDestroy())
                break;
        }
    }
    PostFinished(1);
    return nullptr;
}

} // namespace vadrel
