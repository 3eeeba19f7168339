// The main window's transfers: downloads and deletes on their workers, the
// download folder, the progress in the status bar and the summary at the
// end, and the preview.
#include "app/ConfigFileDialogs.h"
#include "app/FitText.h"
#include "app/FrameDialogs.h"
#include "app/Ids.h"
#include "app/JpegPreviw.h"
#include "app/VadrelFrame.h"
#include "app/Workers.h"
#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "params/ConfigFile.h"
#include "session/DeviceSession.h"
#include "session/DownloadFolders.h"
#include "session/TransferRun.h"
#include "settings/Accessible.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>
#include <ctime>
#include <map>

#include <wx/infobar.h>
#include <wx/sizer.h>
#include <wx/time.h>

namespace vadrel {

namespace {

// The toolkit's own message bar (the one Windows gets) wraps its text at the
// bar's width when it shows it: a bar never laid out yet is a few pixels
// wide and would say one word a line. It gets the panel's width first. The
// bar pushes the controls below it down: the panel is painted anew, so that
// no text is left where a control stood (Windows erases no moved control's
// old place behind a transparent label).
void ShowSummaryMessage(wxInfoBar* bar, const wxString& text, int flags) {
    if (!bar->IsShown())
        bar->SetSize(bar->GetParent()->GetClientSize().GetWidth(), -1);
    bar->ShowMessage(text, flags);
    bar->GetParent()->Refresh();
}

} // namespace

// --- Downloads and deletes ----------------------------------------------------

void VadrelFrame::SetLocalDirectory(const wxString& path) {
    settings.localDirectory = path;
    settings.localDirectoryChanged = 1;
    directoryLabel->SetLabel(FitTextToWidth(this, path, GetClientSize().GetWidth() - 40));
    directoryLabel->SetToolTip(path);
    RefreshDownloadMarks();
    WatchDownloadFolder();
}

bool VadrelFrame::EnsureDownloadDirectory() {
    if (!wxDir::Exists(settings.localDirectory)) {
        wxString chosen;
        if (dialogs->ChooseDirectory(this, _("Invalid directory: Choose download directory"),
                                     settings.localDirectory, chosen))
            SetLocalDirectory(chosen);
    }
    return wxDir::Exists(settings.localDirectory);
}

void VadrelFrame::OnChangeDirectory(wxCommandEvent&) {
    wxString chosen;
    if (dialogs->ChooseDirectory(this, _("Choose download directory"), settings.localDirectory,
                                 chosen))
        SetLocalDirectory(chosen);
}

wxArrayString VadrelFrame::SelectedNames(bool withFolders) const {
    // The names as the device listed them; the rows show them escaped.
    wxArrayString names;
    for (long row : SelectedRows())
        if (withFolders || !RowFile(row).folder)
            names.Add(RowFile(row).name);
    return names;
}

void VadrelFrame::StartDownload(const wxArrayString& names, int selected,
                                const wxString& previewInto) {
    auto* thread =
        new FileReadThread(this, ID_WORK_FINISHED, ID_WORK_FILE, session->Device(), dialogs.get());
    const bool preview = !previewInto.empty();
    thread->SetFiles(preview ? previewInto : settings.localDirectory, names);
    thread->SetOverwriteMode(preview ? kOverwriteModeReplace : settings.overwriteMode);
    thread->SetPreview(preview);
    previewRunFolder = previewInto;
    // Where each file goes below the download folder: its memory's folders,
    // or the day it was recorded, from its entry in the list.
    std::map<wxString, size_t> indexOf;
    for (size_t i = 0; i < listedFiles.size(); ++i)
        indexOf.emplace(listedFiles[i].name, i);
    std::vector<ListedFile> entries;
    for (const wxString& name : names) {
        const auto found = indexOf.find(name);
        entries.push_back(found != indexOf.end() ? listedFiles[found->second] : ListedFile{});
    }
    thread->SetListed(std::move(entries), preview ? kFoldersNone : settings.downloadFolders);
    session->ClearCancel();
    StartRunProgress(names);
    worker.reset(thread);
    downloadThread = thread;
    downloadRunning = true;
    stopRequested = false;
    runSelected = selected;
    ApplyCommandStates();
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        worker.reset();
        downloadThread = nullptr;
        downloadRunning = false;
        runTally = RunTally{};
        runTally.files = static_cast<int>(names.size());
        runTally.stopped = true; // not one file started
        runCounted = true;
        wxCommandEvent finished(wxEVT_MENU, ID_WORK_FINISHED);
        finished.SetInt(preview ? kRunPreview : kRunDownload);
        OnWorkFinished(finished);
    }
}

void VadrelFrame::OnDownloadSelected(wxCommandEvent&) {
    if (downloadRunning) {
        // Stop download: the transfer stops at its next chunk and the
        // worker's end event restores the window. The GUI thread never
        // blocks here, so a question the worker is showing stays answerable.
        stopRequested = true;
        ApplyCommandStates();
        session->RequestCancel();
        return;
    }
    if (DeviceBusy())
        return;
    if (!EnsureDownloadDirectory())
        return;
    if (!session->IsConnected())
        return;
    const wxArrayString names = SelectedNames();
    if (names.empty()) {
        SetStatusText(_("No files selected."), 1);
        return;
    }
    progressGauge->SetValue(0);
    progressGauge->Show();
    StartDownload(names, static_cast<int>(names.size()));
}

void VadrelFrame::OnItemActivated(wxDataViewEvent&) {
    // Enter or a double click downloads the whole selection, as the
    // download button does; it never stops a running download.
    if (!session->IsConnected() || DeviceBusy())
        return;
    if (!downloadButton->IsEnabled())
        return;
    wxCommandEvent command(wxEVT_BUTTON, ID_DOWNLOAD_SELECTED);
    command.SetEventObject(downloadButton);
    GetEventHandler()->ProcessEvent(command);
}

void VadrelFrame::OnDelete(wxCommandEvent&) {
    if (DeviceBusy() || !session->IsConnected())
        return;
    if (!session->TargetIsCard()) {
        // Erasing cannot be undone: the question says what goes, and Enter
        // answers No.
        const int count = static_cast<int>(listedFiles.size());
        const wxString loss =
            count == 1 ? _("The file on the device will be lost. This cannot be undone.")
                       : wxString::Format(_("All %d files on the device will be lost. This cannot "
                                            "be undone."),
                                          count);
        if (dialogs->AskYesNo(_("Do you want to delete all files?") + "\n\n" + loss,
                              _("Delete files?"), false) != DialogAnswer::Yes)
            return;
        // The device takes seconds to erase: on a worker, the window
        // holding back the other commands as during a transfer. The last
        // download's summary speaks of files that go now.
        DismissSummary();
        DeviceInterface* device = session->Device();
        StartJob(kJobErase, _("Erasing the built-in memory..."),
                 [device] { return EraseMemory(device); });
        return;
    }
    // An empty folder may go; one that still holds files is left alone, and
    // the user is told why once the question is answered and the run ended.
    wxArrayString names;
    runRefused.clear();
    for (long row : SelectedRows()) {
        const ListedFile& file = RowFile(row);
        if (file.folder && !file.emptyFolder)
            runRefused.Add(DisplayName(file.name));
        else
            names.Add(file.name);
    }
    if (names.empty()) {
        if (runRefused.empty())
            SetStatusText(_("No files selected."), 1);
        else
            ReportRunMessages();
        return;
    }
    const wxString loss =
        names.size() == 1
            ? _("The selected file will be deleted from the card. This cannot be undone.")
            : wxString::Format(_("The %d selected files will be deleted from the card. This "
                                 "cannot be undone."),
                               static_cast<int>(names.size()));
    if (dialogs->AskYesNo(_("Do you want to delete all selected files?") + "\n\n" + loss,
                          _("Delete files?"), false) != DialogAnswer::Yes) {
        runRefused.clear();
        return;
    }
    DismissSummary();
    StartDelete(names);
}

void VadrelFrame::StartDelete(const wxArrayString& names) {
    auto* thread = new FileDeleteThread(this, ID_WORK_FINISHED, ID_WORK_FILE, session->Device(),
                                        dialogs.get());
    thread->SetFiles(settings.localDirectory, names);
    session->ClearCancel();
    worker.reset(thread);
    runSelected = static_cast<int>(names.size());
    ApplyCommandStates();
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        worker.reset();
        runTally = RunTally{};
        runTally.files = static_cast<int>(names.size());
        runTally.stopped = true;
        runCounted = true;
        wxCommandEvent finished(wxEVT_MENU, ID_WORK_FINISHED);
        finished.SetInt(1);
        OnWorkFinished(finished);
    }
}

FreeDecision VadrelFrame::DecideFreeing() const {
    const int onDevice = static_cast<int>(std::count_if(
        listedFiles.begin(), listedFiles.end(), [](const ListedFile& f) { return !f.folder; }));
    return vadrel::DecideFreeing(runTally, session->TargetIsCard(), onDevice);
}

void VadrelFrame::SayNotFreed(const wxString& reason) {
    // Said where the run's outcome is said: the status and the summary.
    SetStatusText(reason, 1);
    if (summaryBar == nullptr)
        return;
    summaryText += "\n" + reason;
    ShowSummaryMessage(summaryBar, summaryText, wxICON_WARNING);
    panel->Layout();
    UpdateMinimumSize();
}

void VadrelFrame::FreeDeviceAfterDownload() {
    if (!session->IsConnected() || session->Device() == nullptr)
        return;
    const bool card = session->TargetIsCard();
    const FreeDecision decision = DecideFreeing();
    if (!decision.allowed) {
        if (!decision.reason.empty())
            SayNotFreed(decision.reason);
        return;
    }
    const wxString question =
        card ? DeleteAfterQuestion(decision.count) : EraseAfterQuestion(decision.count);
    if (dialogs->AskYesNo(question, _("Delete files?"), false) != DialogAnswer::Yes) {
        SetStatusText(_("Nothing was deleted from the device."), 1);
        return;
    }
    runRefused.clear();
    if (card) {
        StartDelete(runTally.verified);
        return;
    }
    DeviceInterface* device = session->Device();
    StartJob(kJobErase, _("Erasing the built-in memory..."),
             [device] { return EraseMemory(device); });
}

void VadrelFrame::ReportRunMessages() {
    // One box for the whole run, one line (or two) per file.
    wxString text;
    for (const wxString& message : runMessages)
        text += (text.empty() ? "" : "\n") + message;
    for (const wxString& folder : runRefused)
        text += (text.empty() ? "" : "\n") +
                wxString::Format(_("The folder %s is not empty. Delete the files in it first; it "
                                   "was not deleted."),
                                 folder);
    runRefused.clear();
    runMessages.clear();
    if (!text.empty())
        dialogs->ShowMessage(text, _("Error"));
}

void VadrelFrame::EndWorker() {
    if (worker) {
        worker->Wait();
        worker.reset();
    }
    downloadThread = nullptr;
}

void VadrelFrame::OnWorkFinished(wxCommandEvent& event) {
    if (worker) {
        worker->Wait();
        runTally = worker->Tally();
        runMessages = worker->Messages();
        runCounted = true;
        worker.reset();
    }
    EndWorker();
    if (event.GetInt() == kRunPreview) {
        FinishPreview();
        return;
    }
    if (session->DeviceGone()) {
        progressGauge->Hide();
        downloadRunning = false;
        stopRequested = false;
        runCounted = false;
        runMessages.clear(); // what failed, failed for the one reason said below
        ReportDisconnected(event.GetInt() != 0 ? _("Delete") : _("Download"));
        return;
    }
    if (event.GetInt() != 0 && session->IsConnected())
        FillFileList();
    else
        RefreshDownloadMarks();
    progressGauge->Hide();
    downloadRunning = false;
    stopRequested = false;
    ShowFileCommands();
    // A run says what it did; the erase of the built-in memory has no tally.
    const RunKind kind = event.GetInt() != 0 ? kRunDelete : kRunDownload;
    // Folders left alone count as files the run could not delete.
    if (kind == kRunDelete && runCounted) {
        runTally.files += static_cast<int>(runRefused.size());
        runTally.failed += static_cast<int>(runRefused.size());
    }
    SetStatusText(
        runCounted ? RunSummaryText(runTally, kind, runSelected) : _("All files finished."), 1);
    if (kind == kRunDownload && runCounted)
        ShowDownloadSummary();
    const bool freeDevice = kind == kRunDownload && runCounted && deleteAfterCheck->IsChecked();
    runCounted = false;
    ReportRunMessages();
    if (freeDevice)
        FreeDeviceAfterDownload();
    // A free-space count put off while the transfer ran.
    if (session->IsConnected() && session->Device() != nullptr &&
        !session->Device()->FreeMemoryKnown())
        ShowMemory();
}

void VadrelFrame::ShowFileCommands() {
    // The preview and the summary follow the selection that is left.
    const wxString status = GetStatusBar()->GetStatusText(1);
    UpdateSelectionInfo();
    SetStatusText(status, 1);
    ApplyCommandStates();
}

void VadrelFrame::FinishErase(int result) {
    wxCommandEvent finished(wxEVT_MENU, ID_WORK_FINISHED);
    finished.SetInt(1);
    OnWorkFinished(finished);
    if (result != kDeviceOk && !session->DeviceGone()) {
        // The list shows what is left.
        SetStatusText(_("Erasing failed."), 1);
        dialogs->ShowMessage(_("The built-in memory could not be erased: the device did not "
                               "finish. The list shows the files that are left."),
                             _("Error"));
    }
}

void VadrelFrame::OnWorkFile(wxCommandEvent& event) {
    if (downloadRunning) {
        runProgress.NextFile(event.GetInt());
        runFileName = DisplayName(event.GetString());
        ShowDownloadStatus();
        return;
    }
    SetStatusText(DisplayName(event.GetString()), 1);
}

void VadrelFrame::OnDownloadProgress(wxCommandEvent& event) {
    progressGauge->SetValue(event.GetInt());
    progressGauge->SetLabel(wxString::Format("%d %%", event.GetInt()));
    if (downloadRunning) {
        runProgress.FileProgress(event.GetInt());
        ShowDownloadStatus();
    }
}

// --- Preview ------------------------------------------------------------------

void VadrelFrame::OnPreview(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    if (videoRecording) {
        SetStatusText(_("Please wait until the video recording has been stopped."), 0);
        return;
    }
    if (!session->IsConnected())
        return;
    const wxString directory = previewDirectory.Path();
    if (directory.empty()) {
        dialogs->ShowMessage(_("No temporary directory for the preview."), _("error"));
        return;
    }
    // A picture downloaded before opens from the download folder at once;
    // the others come through the worker, as a download does.
    wxArrayString fetch;
    for (long row : SelectedRows()) {
        const ListedFile& file = RowFile(row);
        if (file.folder)
            continue;
        if (!IsJpegName(file.name)) {
            SetStatusText(_("File format not supported for Preview."), 1);
            continue;
        }
        const wxString copy = DownloadedCopy(fileModel->FileAt(static_cast<unsigned>(row)));
        if (copy.empty())
            fetch.Add(file.name);
        else
            OpenPreview(file.name, copy, false);
    }
    if (fetch.empty())
        return;
    progressGauge->SetValue(0);
    progressGauge->Show();
    StartDownload(fetch, static_cast<int>(fetch.size()), directory);
}

wxString VadrelFrame::DownloadedCopy(size_t index) const {
    if (!fileModel->Downloaded(index))
        return wxString();
    const ListedFile& file = listedFiles[index];
    const wxString folder =
        JoinFolders(settings.localDirectory, DownloadSubfolders(file, settings.downloadFolders));
    const wxString path = LocalPath(folder, LocalFileName(file.name));
    return wxFileName::FileExists(path) ? path : wxString();
}

void VadrelFrame::OpenPreview(const wxString& name, const wxString& path, bool ownsFile) {
    SetStatusText(_("File: ") + DisplayName(name), 1);
    auto* preview = new JpegPreviw(this, wxID_ANY, _("Preview of: ") + DisplayName(name));
    preview->ShowImage(path, ownsFile);
    preview->Show(true);
}

void VadrelFrame::FinishPreview() {
    const wxString folder = previewRunFolder;
    previewRunFolder.clear();
    progressGauge->Hide();
    downloadRunning = false;
    stopRequested = false;
    runCounted = false;
    if (session->DeviceGone()) {
        runMessages.clear();
        ReportDisconnected(_("Download"));
        return;
    }
    ShowFileCommands();
    SetStatusText(RunSummaryText(runTally, kRunDownload, runSelected), 1);
    // The pictures that came whole, each in its window; their copies go
    // with the windows.
    for (const wxString& name : runTally.verified) {
        const ListedFile* file = nullptr;
        for (const ListedFile& listed : listedFiles)
            if (listed.name == name)
                file = &listed;
        const wxString place =
            file != nullptr ? JoinFolders(folder, DownloadSubfolders(*file, kFoldersNone)) : folder;
        OpenPreview(name, LocalPath(place, LocalFileName(name)), true);
    }
    ReportRunMessages();
}

// --- Progress and summary ---------------------------------------------------------

namespace {

int64_t NowMs() {
    return wxGetUTCTimeMillis().GetValue();
}

bool DesktopOpensFolder(const wxString& folder) {
    // The desktop's handler for a directory is its file manager.
    return wxLaunchDefaultApplication(folder);
}

} // namespace

void VadrelFrame::BuildSummaryBar(wxSizer* top) {
    if (!folderOpener)
        folderOpener = DesktopOpensFolder;
    summaryBar = new wxInfoBar(panel);
    summaryBar->AddButton(kOpenDownloadFolderId, _("Open download folder"));
    // The bar's close button puts the summary away.
    ShowMessageBarCloseButton(summaryBar, _("Close"));
    summaryBar->Bind(wxEVT_BUTTON, &VadrelFrame::OnSummaryButton, this);
    top->Insert(0, summaryBar, 0, wxEXPAND);
}

void VadrelFrame::StartRunProgress(const wxArrayString& names) {
    std::vector<uint64_t> sizes;
    for (const wxString& name : names) {
        uint64_t size = 0;
        for (const ListedFile& file : listedFiles)
            if (file.name == name) {
                size = file.size;
                break;
            }
        sizes.push_back(size);
    }
    runProgress.Start(sizes, NowMs());
    runFileName.clear();
    runStatus.clear();
    DismissSummary();
}

void VadrelFrame::DismissSummary() {
    if (summaryBar != nullptr && summaryBar->IsShown()) {
        summaryBar->Dismiss();
        panel->Layout();
        UpdateMinimumSize();
    }
}

void VadrelFrame::ShowDownloadStatus() {
    const wxString text =
        runProgress.FileText(runFileName) + " - " + runProgress.BytesText(NowMs());
    if (text == runStatus)
        return; // progress events come faster than the text changes
    runStatus = text;
    SetStatusText(text, 1);
}

void VadrelFrame::ShowDownloadSummary() {
    if (summaryBar == nullptr)
        return;
    const int64_t now = NowMs();
    // The bytes of the files that arrived whole; a failed, kept or stopped
    // file brings none.
    runProgress.Finish(static_cast<int>(runTally.verified.size()));
    summaryText = DownloadSummaryText(runTally, runSelected, runProgress.BytesDone(),
                                      runProgress.Elapsed(now), settings.localDirectory);
    ShowSummaryMessage(summaryBar, summaryText,
                       runTally.failed > 0 || runTally.stopped ? wxICON_WARNING
                                                               : wxICON_INFORMATION);
    summaryBar->SetToolTip(settings.localDirectory);
    panel->Layout();
    // The bar takes height: the least size grows with it, so every text
    // below it still stands whole.
    UpdateMinimumSize();
}

void VadrelFrame::OnSummaryButton(wxCommandEvent& event) {
    if (event.GetId() == kOpenDownloadFolderId)
        OnOpenDownloadFolder(event);
    else
        DismissSummary();
}

void VadrelFrame::OnOpenDownloadFolder(wxCommandEvent&) {
    // The bar stays: the folder may be wanted again.
    if (!folderOpener || !folderOpener(settings.localDirectory))
        SetStatusText(_("The download folder could not be opened."), 0);
}

} // namespace vadrel
