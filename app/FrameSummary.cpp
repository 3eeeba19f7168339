// The main window's account of a download: which file of how many, bytes
// and time left in the status bar while it runs, and at its end a summary
// bar with a button that opens the download folder in the desktop's file
// manager.
#include "app/VadrelFrame.h"


#include <wx/infobar.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/time.h>
#include <wx/utils.h>

namespace vadrel {

namespace {

int64_t NowMs() { return wxGetUTCTimeMillis().GetValue(); }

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
    summaryBar->Bind(wxEVT_BUTTON, &VadrelFrame::OnOpenDownloadFolder, this,
                     kOpenDownloadFolderId);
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
    if (summaryBar != nullptr && summaryBar->IsShown()) {
        summaryBar->Dismiss();
        panel->Layout();
    }
}

void VadrelFrame::ShowDownloadStatus() {
    const wxString text =
        runProgress.FileText(runFileName) + " - " + runProgress.BytesText(NowMs());
    if (text == runStatus)
        return;  // progress events come faster than the text changes
    runStatus = text;
    SetStatusText(text, 1);
}

void VadrelFrame::ShowDownloadSummary() {
    if (summaryBar == nullptr)
        return;
    const int64_t now = NowMs();
    // A file's last chunk may arrive without a progress event of its own: a
    // run that handled every file counts every byte.
    const bool whole = !runTally.stopped && runTally.failed == 0;
    summaryText = DownloadSummaryText(runTally, runSelected,
                                      whole ? runProgress.BytesTotal() : runProgress.BytesDone(),
                                      runProgress.Elapsed(now), settings.localDirectory);
    summaryBar->ShowMessage(summaryText, runTally.failed > 0 || runTally.stopped
                                             ? wxICON_WARNING
                                             : wxICON_INFORMATION);
    summaryBar->SetToolTip(settings.localDirectory);
    panel->Layout();
}

void VadrelFrame::OnOpenDownloadFolder(wxCommandEvent&) {
    // The bar stays: the folder may be wanted again.
    if (!folderOpener || !folderOpener(settings.localDirectory))
        SetStatusText(_("The download folder could not be opened."), 0);
}

} // namespace vadrel
