// The main window's file list and memory display: filling, selecting,
// sorting, the downloaded marks and the list's own keys.
#include "app/VadrelFrame.h"

#include "app/CommandGate.h"
#include "app/FileList.h"
#include "app/FitText.h"
#include "app/FrameDialogs.h"
#include "app/FrameProgress.h"
#include "app/Ids.h"
#include "app/JpegPreviw.h"
#include "app/LabelStatusBar.h"
#include "app/SizeText.h"
#include "app/Workers.h"
#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "session/DeviceSession.h"
#include "session/ProgramStore.h"
#include "settings/Accessible.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dataview.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace vadrel {

// --- File list and memory display -------------------------------------------

void VadrelFrame::FillFileList() {
    SetStatusText(_("connected, reading files..."), 1);
    // The rows shown stay until the new list replaces them in one step.
    std::vector<ListedFile> files;
    DeviceInterface* device = session->Device();
    const int listed = TakeFileList(files);
    // What the list leaves out is named; the rest is shown.
    if (listed == kDeviceListIncomplete && device != nullptr)
        dialogs->ShowMessage(device->FailureText(), _("Error"));
    if (listed != kDeviceOk && listed != kDeviceListIncomplete) {
        // Part of a list is never shown as the whole list.
        fileModel->Clear();
        listedFiles.clear();
        wxLogDebug("reading files faild");
        SetStatusText(_("connection failed"), 1);
        if (listed == kDeviceListUnbounded)
            dialogs->ShowMessage(_("The device's file list did not end: it names more files "
                                   "than the memory can hold. The list cannot be shown; "
                                   "reconnect the device."),
                                 _("Error"));
        else if (device != nullptr)
            dialogs->ShowMessage(_("The file list could not be read from the device."), _("Error"));
        return;
    }
    listedFiles = std::move(files);
    uint64_t total = 0;
    for (const ListedFile& file : listedFiles)
        total += file.size;
    std::vector<char> marks =
        DownloadMarks(settings.localDirectory, listedFiles, settings.downloadFolders);
    // A sort the user chose stays; otherwise the device's order.
    std::vector<size_t> order =
        sortColumn >= 0
            ? SortedOrder(listedFiles, marks, static_cast<unsigned>(sortColumn), sortAscending)
            : SortedOrder(listedFiles, marks, kFileListColumns, true);
    fileModel->Show(&listedFiles, std::move(order), std::move(marks));
    ShowSortArrow();
    allFilesLabel->SetLabel(wxString::Format(
        _("All files: %d"), static_cast<int>(std::min<uint64_t>(total >> 10, INT32_MAX))));
    SizeListColumns();
    if (!listedFiles.empty())
        SetAllSelected(settings.selectNewFiles != 0 ? 2 : 1);
    else
        UpdateSelectionInfo();
    ShowMemory();
    WatchDownloadFolder();
    SetStatusText(_("connected"), 1);
    panel->Layout();
}

namespace {

// The card's kind and capacity, where the memory states them.
wxString MediumText(DeviceInterface* device) {
    const wxString kind = device->MediumKind();
    if (kind.empty())
        return wxString();
    return " (" + wxString::Format(_("%s card of %s"), kind, FreeText(device->MediumBytes())) + ")";
}

} // namespace

void VadrelFrame::ShowMemory() {
    DeviceInterface* device = session->Device();
    if (device == nullptr)
        return;
    const int64_t memoryTotal = device->GetMemorySize();
    if (!device->FreeMemoryKnown()) {
        // A large card's free space is counted after the list is shown.
        memoryLabel->SetLabel(_("Available: ") + AvailableText(memoryTotal) + _("Free: ") +
                              _("counting...") + MediumText(device));
        if (!freeCountPending) {
            freeCountPending = true;
            CallAfter(&VadrelFrame::FinishFreeCount);
        }
        return;
    }
    const int64_t memoryFree = device->GetFreeMemory();
    const int percent = memoryFree < 0 ? 0 : UsedPercent(memoryTotal, memoryFree);
    memoryGauge->SetValue(percent);
    percentLabel->SetLabel(wxString::Format("%d %%", percent));
    memoryLabel->SetLabel(_("Available: ") + AvailableText(memoryTotal) + _("Free: ") +
                          (memoryFree < 0 ? _("unknown") : FreeText(memoryFree)) +
                          MediumText(device));
}

void VadrelFrame::FinishFreeCount() {
    // Only one user of the link at a time: a running transfer counts first
    // when it needs to, and the window counts when it has ended.
    if (worker || job || !session->IsConnected()) {
        freeCountPending = false;
        return;
    }
    DeviceInterface* device = session->Device();
    // Counting a large card takes seconds: the window goes on meanwhile and
    // the memory line says "counting...".
    StartJob(
        kJobFreeCount, _("counting free space..."),
        [device] {
            device->GetFreeMemory();
            return 0;
        },
        false);
    freeCountPending = false;
}

const ListedFile& VadrelFrame::RowFile(long row) const {
    return listedFiles[fileModel->FileAt(static_cast<unsigned>(row))];
}

std::vector<long> VadrelFrame::SelectedRows() const {
    wxDataViewItemArray items;
    fileList->GetSelections(items);
    std::vector<long> rows;
    rows.reserve(items.size());
    for (const wxDataViewItem& item : items) {
        const unsigned row = fileModel->GetRow(item);
        if (row < fileModel->Rows())
            rows.push_back(static_cast<long>(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void VadrelFrame::UpdateSelectionInfo() {
    std::vector<size_t> selected;
    for (long row : SelectedRows())
        selected.push_back(fileModel->FileAt(static_cast<unsigned>(row)));
    ShowSelection(selected);
}

void VadrelFrame::ShowSelection(const std::vector<size_t>& selected) {
    uint64_t total = 0;
    int count = 0;
    bool preview = false;
    for (size_t index : selected) {
        const ListedFile& file = listedFiles[index];
        total += file.size;
        ++count;
        // One picture is enough; the name test is the costly part.
        if (!preview && !file.folder && IsJpegName(file.name))
            preview = true;
    }
    pictureSelected = preview;
    ApplyCommandStates();
    SetStatusText(wxString::Format(_("%d files selected"), count), 1);
    selectionLabel->SetLabel(wxString::Format(
        _("Selection: %d"), static_cast<int>(std::min<uint64_t>(total >> 10, INT32_MAX))));
}

void VadrelFrame::SetAllSelected(int how) {
    // The whole selection is set in one step and summed once. Folders are
    // no files to download: selecting all or toggling leaves them
    // unselected; "new files" are those not yet in the download folder.
    const size_t rows = fileModel->Rows();
    std::vector<char> was(rows, 0);
    if (how < 0)
        for (long row : SelectedRows())
            was[static_cast<size_t>(row)] = 1;
    wxDataViewItemArray items;
    std::vector<size_t> selected;
    bool everyRow = true;
    for (size_t row = 0; row < rows; ++row) {
        const size_t index = fileModel->FileAt(static_cast<unsigned>(row));
        const ListedFile& file = listedFiles[index];
        bool on = false;
        if (!file.folder) {
            if (how == 1)
                on = true;
            else if (how == 2)
                on = !fileModel->Downloaded(index);
            else if (how < 0)
                on = was[row] == 0;
        }
        if (on) {
            items.push_back(fileModel->GetItem(static_cast<unsigned>(row)));
            selected.push_back(index);
        } else {
            everyRow = false;
        }
    }
    if (items.empty())
        fileList->UnselectAll();
    else if (everyRow)
        fileList->SelectAll();
    else
        fileList->SetSelections(items);
    // The summary from what was set, without asking the control back.
    ShowSelection(selected);
    fileList->SetFocus();
}

void VadrelFrame::OnSelectAll(wxCommandEvent&) {
    SetAllSelected(1);
}
void VadrelFrame::OnDeselectAll(wxCommandEvent&) {
    SetAllSelected(0);
}
void VadrelFrame::OnToggleSelection(wxCommandEvent&) {
    SetAllSelected(-1);
}
void VadrelFrame::OnSelectNew(wxCommandEvent&) {
    SetAllSelected(2);
}

void VadrelFrame::OnSelectNewOnConnect(wxCommandEvent& event) {
    settings.selectNewFiles = event.IsChecked() ? 1 : 0;
    settings.selectNewFilesChanged = 1;
}

void VadrelFrame::OnSelectionChanged(wxDataViewEvent&) {
    UpdateSelectionInfo();
}

namespace {
constexpr int kWatchedChanges =
    wxFSW_EVENT_CREATE | wxFSW_EVENT_DELETE | wxFSW_EVENT_RENAME | wxFSW_EVENT_MODIFY;
} // namespace

void VadrelFrame::WatchDownloadFolder() {
    // The watcher needs the running event loop (it is the loop that reads
    // the system's notices); without one the marks are renewed only by the
    // window's own runs.
    if (wxEventLoopBase::GetActive() == nullptr || watchedFolder == settings.localDirectory)
        return;
    if (!folderWatcher) {
        folderWatcher = std::make_unique<wxFileSystemWatcher>();
        folderWatcher->SetOwner(this);
        Bind(wxEVT_FSWATCHER, &VadrelFrame::OnFolderChanged, this);
        marksTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefreshDownloadMarks(); });
    }
    folderWatcher->RemoveAll();
    watchedFolder.clear();
    if (!wxDirExists(settings.localDirectory))
        return;
    wxLogNull quiet; // a folder that cannot be watched keeps the marks as they are
    // The whole tree: a card's folders and the dated folders lie below it.
    if (folderWatcher->AddTree(wxFileName::DirName(settings.localDirectory), kWatchedChanges))
        watchedFolder = settings.localDirectory;
}

void VadrelFrame::OnFolderChanged(wxFileSystemWatcherEvent& event) {
    if (event.IsError())
        return;
    // A folder made in the tree (a new day's folder) is watched as well.
    if (event.GetChangeType() == wxFSW_EVENT_CREATE && wxDirExists(event.GetPath().GetFullPath())) {
        wxLogNull quiet;
        folderWatcher->AddTree(wxFileName::DirName(event.GetPath().GetFullPath()), kWatchedChanges);
    }
    if (listedFiles.empty())
        return;
    // A download writes many times; one look at the folder after the burst.
    if (!marksTimer.IsRunning())
        marksTimer.StartOnce(300);
}

void VadrelFrame::RefreshDownloadMarks() {
    fileModel->SetDownloaded(
        DownloadMarks(settings.localDirectory, listedFiles, settings.downloadFolders));
    // Rows sorted by the mark follow it.
    if (sortColumn == kColumnDownloaded)
        SortRows(kColumnDownloaded, sortAscending);
}

void VadrelFrame::SortRows(unsigned column, bool ascending) {
    std::vector<size_t> selected;
    for (long row : SelectedRows())
        selected.push_back(fileModel->FileAt(static_cast<unsigned>(row)));
    const wxDataViewItem current = fileList->GetCurrentItem();
    const long currentFile =
        current.IsOk() ? static_cast<long>(fileModel->FileAt(fileModel->GetRow(current))) : -1;
    sortColumn = static_cast<int>(column);
    sortAscending = ascending;
    fileModel->Reorder(SortedOrder(listedFiles, fileModel->Marks(), column, ascending));
    // The user's selection stays with its files.
    wxDataViewItemArray items;
    for (size_t index : selected)
        items.push_back(fileModel->GetItem(static_cast<unsigned>(fileModel->RowOf(index))));
    if (items.empty())
        fileList->UnselectAll();
    else
        fileList->SetSelections(items);
    if (currentFile >= 0)
        fileList->SetCurrentItem(fileModel->GetItem(
            static_cast<unsigned>(fileModel->RowOf(static_cast<size_t>(currentFile)))));
    ShowSortArrow();
    UpdateSelectionInfo();
}

void VadrelFrame::ShowSortArrow() {
    // Set even when the arrow already shows it: a new list resets it.
    for (unsigned i = 0; i < fileList->GetColumnCount(); ++i) {
        wxDataViewColumn* shown = fileList->GetColumn(i);
        if (static_cast<int>(shown->GetModelColumn()) != sortColumn)
            shown->UnsetAsSortKey();
        else
            shown->SetSortOrder(sortAscending);
    }
}

void VadrelFrame::HeaderClicked(unsigned column) {
    // The first click on a header sorts up, the next one on it down.
    if (column >= kFileListColumns)
        return;
    SortRows(column, static_cast<int>(column) == sortColumn ? !sortAscending : true);
}

void VadrelFrame::OnListKey(wxKeyEvent& event) {
    // Ctrl+A selects all files; Delete deletes the selection from a card
    // (with the usual question); Enter downloads the whole selection. Enter
    // is taken here, before the list sees it: the toolkit's list first
    // reduces the selection to the row under the cursor and then reports
    // that row's activation.
    if (event.GetKeyCode() == 'A' && event.GetModifiers() == wxMOD_CONTROL) {
        if (fileModel->Rows() > 0)
            SetAllSelected(1);
        return;
    }
    if ((event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) &&
        event.GetModifiers() == wxMOD_NONE) {
        wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, fileList,
                                  fileList->GetCurrentItem());
        OnItemActivated(activated);
        return;
    }
    if ((event.GetKeyCode() == WXK_DELETE || event.GetKeyCode() == WXK_NUMPAD_DELETE) &&
        event.GetModifiers() == wxMOD_NONE) {
        if (session->TargetIsCard() && deleteButton->IsEnabled()) {
            wxCommandEvent command(wxEVT_BUTTON, ID_DELETE);
            command.SetEventObject(deleteButton);
            GetEventHandler()->ProcessEvent(command);
        }
        return;
    }
    event.Skip();
}

} // namespace vadrel
