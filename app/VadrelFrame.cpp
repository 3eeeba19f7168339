#include "app/VadrelFrame.h"

#include "app/CommandGate.h"
#include "app/FitText.h"
#include "app/FrameDialogs.h"
#include "app/FrameProgress.h"
#include "app/JpegPreviw.h"
#include "app/Workers.h"
#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "session/DeviceSession.h"
#include "app/Ids.h"
#include "app/SizeText.h"
#include "session/ProgramStore.h"
#include "settings/Accessible.h"

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/gauge.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <initializer_list>
#include <cstdint>

namespace vadrel {

// clang-format off
wxBEGIN_EVENT_TABLE(VadrelFrame, wxFrame)
    EVT_MENU(wxID_EXIT, VadrelFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, VadrelFrame::OnAbout)
    EVT_MENU_RANGE(ID_CONNECT_DEVICE_FIRST, ID_CONNECT_DEVICE_LAST, VadrelFrame::OnConnectDevice)
    EVT_MENU(ID_DISCONNECT, VadrelFrame::OnDisconnect)
    EVT_MENU(ID_SCAN_DEVICES, VadrelFrame::OnScanDevices)
    EVT_MENU(ID_INIT_MMC, VadrelFrame::OnInitMmc)
    EVT_MENU(ID_SET_TIME, VadrelFrame::OnSetTime)
    EVT_MENU(ID_LOAD_SETTINGS, VadrelFrame::OnLoadSettings)
    EVT_MENU(ID_SAVE_SETTINGS, VadrelFrame::OnSaveSettings)
    EVT_MENU(ID_SETTINGS, VadrelFrame::OnSettings)
    EVT_MENU(ID_RECORD_JPEG, VadrelFrame::OnRecordJpeg)
    EVT_MENU(ID_START_VIDEO, VadrelFrame::OnStartVideo)
    EVT_MENU(ID_STOP_VIDEO, VadrelFrame::OnStopVideo)
    EVT_MENU(ID_WORK_FINISHED, VadrelFrame::OnWorkFinished)
    EVT_MENU(ID_WORK_FILE, VadrelFrame::OnWorkFile)
    EVT_MENU(ID_DOWNLOAD_PROGRESS, VadrelFrame::OnDownloadProgress)
    EVT_MENU(ID_JOB_FINISHED, VadrelFrame::OnJobFinished)
    EVT_BUTTON(ID_CHANGE_DIRECTORY, VadrelFrame::OnChangeDirectory)
    EVT_BUTTON(ID_DOWNLOAD_SELECTED, VadrelFrame::OnDownloadSelected)
    EVT_BUTTON(ID_SELECT_ALL, VadrelFrame::OnSelectAll)
    EVT_BUTTON(ID_DESELECT_ALL, VadrelFrame::OnDeselectAll)
    EVT_BUTTON(ID_TOGGLE_SELECTION, VadrelFrame::OnToggleSelection)
    EVT_BUTTON(ID_PREVIEW, VadrelFrame::OnPreview)
    EVT_BUTTON(ID_DELETE, VadrelFrame::OnDelete)
    EVT_LIST_ITEM_ACTIVATED(ID_FILE_LIST, VadrelFrame::OnItemActivated)
    EVT_LIST_ITEM_SELECTED(ID_FILE_LIST, VadrelFrame::OnItemSelected)
    EVT_LIST_ITEM_DESELECTED(ID_FILE_LIST, VadrelFrame::OnItemDeselected)
    EVT_LIST_COL_CLICK(ID_FILE_LIST, VadrelFrame::OnColumnClick)
    EVT_SIZE(VadrelFrame::OnSize)
    EVT_CLOSE(VadrelFrame::OnClose)
wxEND_EVENT_TABLE()
// clang-format on

VadrelFrame::VadrelFrame(wxWindow* parent, const wxString& title,
                         std::shared_ptr<FrameDialogs> frameDialogs)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
              "frame"),
      dialogs(std::move(frameDialogs)) {
    if (!dialogs)
        dialogs = std::make_shared<MessageBoxDialogs>();
    ReadProgramSettings();
    downloadRunning = false;

    panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                        "panel");
    directoryLabel = new wxStaticText(panel, wxID_ANY, settings.localDirectory,
                                      wxDefaultPosition, wxDefaultSize, 0, "staticText");
    directoryLabel->SetToolTip(settings.localDirectory);

    BuildMenus();

    CreateStatusBar(3, wxSTB_DEFAULT_STYLE, 0, "status_line");
    // Field 1 carries the longest texts (file names, activity).
    const int widths[3] = {-2, -3, -2};
    SetStatusWidths(3, widths);
    SetStatusText("", 0);
    SetStatusText(_("Not connected"), 1);

    BuildControls();

    const std::vector<wxAcceleratorEntry> accelerators = FrameAccelerators();
    SetAcceleratorTable(
        wxAcceleratorTable(static_cast<int>(accelerators.size()), accelerators.data()));
    // Ahead of the event table: an accelerator of a disabled item does nothing.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (MenuCommandEnabled(GetMenuBar(), event.GetId()))
            event.Skip();
    });

    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
        wxImage::AddHandler(new wxJPEGHandler);

    busyTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { progressGauge->Pulse(); });
    progress = std::make_unique<FrameProgress>(this);
    session = std::make_unique<DeviceSession>(progress.get(), dialogs.get());
    session->SetLines(settings);
    StartUp();
}

VadrelFrame::~VadrelFrame() {
    WriteProgramSettings();
    Hide();
    if (worker) {
        // Closing normally waits for the worker; this covers a window
        // destroyed without a close event.
        session->RequestCancel();
        dialogs->Close();
        EndWorker();
    }
    EndJob();
    session.reset();
    // The item is owned by the menu only while it is in it.
    if (deviceMenu->FindChildItem(ID_INIT_MMC) == nullptr)
        delete initMmcItem;
    config.reset();
}

void VadrelFrame::ReadProgramSettings() {
    config = OpenProgramStore();
    configFile = ProgramStoreFile();
    vadrel::ReadProgramSettings(*config, settings);
    settings.appName = wxTheApp != nullptr ? wxTheApp->GetAppName() : wxString();
    InitialDeviceConfig(deviceConfig);
}

void VadrelFrame::WriteProgramSettings() {
    // Written when the window closes (or, destroyed without closing, in its
    // destructor), whichever comes first; a failure is said once.
    if (!config || settingsWritten)
        return;
    settingsWritten = true;
    if (SaveProgramSettings(*config, configFile, settings) != kStoreOk && dialogs)
        dialogs->ShowMessage(wxString::Format(_("The program settings could not be saved in %s."),
                                              configFile.empty() ? wxString(kStoreName) : configFile),
                             _("Error"));
}

void VadrelFrame::BuildMenus() {
    fileMenu = new wxMenu;
    fileMenu->Append(ID_LOAD_SETTINGS, _("Load Settings..."),
                     _("Load a device configuration from file."));
    fileMenu->Append(ID_SAVE_SETTINGS, _("Save Settings..."),
                     _("Save current device configuration into a file"));
    fileMenu->Append(ID_SETTINGS, _("Settings..."), _("Configuration of program and device"));
    fileMenu->Append(wxID_EXIT, _("&Quit\tAlt-F4"), _("Quit the application"));
    fileMenu->Enable(ID_LOAD_SETTINGS, false);
    fileMenu->Enable(ID_SAVE_SETTINGS, false);

    deviceMenu = new wxMenu;
    connectMenu = new wxMenu;
    deviceMenu->Append(ID_SCAN_DEVICES, _("&Scan USB devices"),
                       _("Scan for new connected Vadrel devices"));
    deviceMenu->Append(ID_CONNECT_MENU, _("&Connect to device"), connectMenu,
                       _("Connect to a Vadrel device"));
    deviceMenu->Append(ID_DISCONNECT, _("&Disconnect from device"),
                       _("Disconnect from a Vadrel device"));
    deviceMenu->Enable(ID_DISCONNECT, false);
    initMmcItem = new wxMenuItem(deviceMenu, ID_INIT_MMC, _("&Initialize MMC"),
                                 _("Initialize MMC after remove"), wxITEM_NORMAL);
    deviceMenu->Append(ID_SET_TIME, _("Set device time to PC time"),
                       _("Set the time of the device to time of the PC"));
    deviceMenu->Enable(ID_SET_TIME, false);
    deviceMenu->AppendSeparator();
    deviceMenu->Append(ID_RECORD_JPEG, _("Record &JPEG\tCtrl-J"), _("Record a single JPEG image."));
    deviceMenu->Append(ID_START_VIDEO, _("Start &video recording\tCtrl-V"),
                       _("Start recording a video clip."));
    deviceMenu->Append(ID_STOP_VIDEO, _("Stop video recording"), _("Stop recording a video clip."));
    deviceMenu->Enable(ID_RECORD_JPEG, false);
    deviceMenu->Enable(ID_START_VIDEO, false);
    deviceMenu->Enable(ID_STOP_VIDEO, false);

    helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("&About...\tF1"), _("Show info about this application"));

    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    menuBar->Append(deviceMenu, _("&Device"));
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);
}

void VadrelFrame::BuildControls() {
    fileList = new wxListCtrl(panel, ID_FILE_LIST, wxDefaultPosition, wxDefaultSize, wxLC_REPORT,
                              wxDefaultValidator, "listCtrl");
    ResetFileListColumns();

    changeDirectoryButton = new wxButton(panel, ID_CHANGE_DIRECTORY, _("Change download directory"));
    downloadButton = new wxButton(panel, ID_DOWNLOAD_SELECTED, _("Download selected files"));
    previewButton = new wxButton(panel, ID_PREVIEW, _("Preview image"));
    deleteButton = new wxButton(panel, ID_DELETE, _("Delete selected files"));
    selectAllButton = new wxButton(panel, ID_SELECT_ALL, _("Select all"));
    deselectAllButton = new wxButton(panel, ID_DESELECT_ALL, _("Deselect all"));
    toggleSelectionButton = new wxButton(panel, ID_TOGGLE_SELECTION, _("Toggle selection"));
    downloadButton->Enable(false);
    previewButton->Enable(false);
    deleteButton->Enable(false);

    auto* sizeHeading = new wxStaticText(panel, wxID_ANY, _("File size (KByte): "));
    allFilesLabel = new wxStaticText(panel, wxID_ANY, wxString::Format(_("All files: %d"), 0));
    selectionLabel = new wxStaticText(panel, wxID_ANY, wxString::Format(_("Selection: %d"), 0));

    auto* selectionColumn = new wxBoxSizer(wxVERTICAL);
    selectionColumn->Add(selectAllButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(deselectAllButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(toggleSelectionButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(sizeHeading, 0, wxLEFT, 10);
    selectionColumn->Add(allFilesLabel, 0, wxLEFT, 10);
    selectionColumn->Add(selectionLabel, 0, wxLEFT, 10);

    auto* listRow = new wxBoxSizer(wxHORIZONTAL);
    listRow->Add(fileList, 1, wxEXPAND | wxALL, 10);
    listRow->Add(selectionColumn, 0, wxALIGN_CENTER_VERTICAL);

    auto* memoryBox = new wxStaticBox(panel, wxID_ANY, _("Memory usage"), wxDefaultPosition,
                                      wxDefaultSize, 0, "groupBox");
    auto* memorySizer = new wxStaticBoxSizer(memoryBox, wxVERTICAL);
    percentLabel = new wxStaticText(memoryBox, wxID_ANY, "0 %");
    memoryLabel = new wxStaticText(memoryBox, wxID_ANY, _("Available: 0 kB; Free: 0 kB"));
    memoryGauge = new wxGauge(memoryBox, wxID_ANY, 100, wxDefaultPosition,
                              wxSize(-1, percentLabel->GetBestSize().GetHeight()),
                              wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    auto* gaugeRow = new wxBoxSizer(wxHORIZONTAL);
    gaugeRow->Add(memoryGauge, 1, wxALL, 5);
    gaugeRow->Add(percentLabel, 0, wxALL, 5);
    memorySizer->Add(gaugeRow, 0, wxEXPAND);
    memorySizer->Add(memoryLabel, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* downloadRow = new wxGridSizer(1, 2, 0, 0);
    downloadRow->Add(changeDirectoryButton, 0, wxEXPAND | wxALL, 5);
    downloadRow->Add(downloadButton, 0, wxEXPAND | wxALL, 5);
    auto* deleteRow = new wxGridSizer(1, 2, 0, 0);
    deleteRow->Add(deleteButton, 0, wxEXPAND | wxALL, 5);
    deleteRow->Add(previewButton, 0, wxEXPAND | wxALL, 5);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(listRow, 1, wxEXPAND);
    top->Add(memorySizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(directoryLabel, 0, wxLEFT | wxRIGHT, 5);
    top->Add(downloadRow, 0, wxEXPAND);
    top->Add(deleteRow, 0, wxEXPAND);

    progressGauge = new wxGauge(GetStatusBar(), wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                                wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    progressGauge->Hide();

    BuildSummaryBar(top);
    ArrangeForKeyboardAndReaders();
    panel->SetSizer(top);
    top->Fit(panel);
    top->SetSizeHints(this);
    const wxSize minimum = GetMinSize();
    SetSize(minimum.GetWidth(), minimum.GetHeight() * 3 / 2);
}

void VadrelFrame::ArrangeForKeyboardAndReaders() {
    // Tab follows the layout: the summary bar above the list, the list, the
    // selection buttons beside it, then the button rows left to right.
    summaryBar->MoveBeforeInTabOrder(fileList);
    wxWindow* previous = fileList;
    for (wxWindow* next : std::initializer_list<wxWindow*>{
             selectAllButton, deselectAllButton, toggleSelectionButton, changeDirectoryButton,
             downloadButton, deleteButton, previewButton}) {
        next->MoveAfterInTabOrder(previous);
        previous = next;
    }
    // Gauges have no label of their own for a screen reader to say.
    SetAccessibleName(memoryGauge, _("Memory usage"));
    SetAccessibleName(progressGauge, _("Download progress"));
}

void VadrelFrame::ResetFileListColumns() {
    fileList->ClearAll();
    fileList->InsertColumn(0, _("File name"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    fileList->InsertColumn(1, _("Size"), wxLIST_FORMAT_RIGHT, wxLIST_AUTOSIZE);
}

void VadrelFrame::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (GetStatusBar() != nullptr && progressGauge != nullptr) {
        wxRect rect;
        GetStatusBar()->GetFieldRect(0, rect);
        progressGauge->SetSize(rect);
    }
    if (directoryLabel != nullptr)
        directoryLabel->SetLabel(
            FitTextToWidth(this, settings.localDirectory, GetClientSize().GetWidth() - 40));
}

void VadrelFrame::OnQuit(wxCommandEvent&) { Close(false); }

// --- File list and memory display -------------------------------------------

void VadrelFrame::FillFileList() {
    SetStatusText(_("connected, reading files..."), 1);
    ResetFileListColumns();
    listedFiles.clear();
    std::vector<ListedFile> files;
    DeviceInterface* device = session->Device();
    const int listed = TakeFileList(files);
    if (listed != kDeviceOk) {
        // Part of a list is never shown as the whole list.
        wxLogDebug("reading files faild");
        SetStatusText(_("connection failed"), 1);
        if (listed == kDeviceListUnbounded)
            dialogs->ShowMessage(_("The device's file list did not end: it names more files "
                                   "than the memory can hold. The list cannot be shown; "
                                   "reconnect the device."),
                                 _("Error"));
        else if (device != nullptr)
            dialogs->ShowMessage(_("The file list could not be read from the device."),
                                 _("Error"));
        return;
    }
    listedFiles = std::move(files);
    uint64_t total = 0;
    fileList->Freeze();
    for (size_t i = 0; i < listedFiles.size(); ++i) {
        const ListedFile& file = listedFiles[i];
        const long row = fileList->InsertItem(static_cast<long>(i), DisplayName(file.name));
        fileList->SetItem(row, 1, file.folder ? _("folder") : FileSizeText(static_cast<int64_t>(file.size)));
        fileList->SetItemData(row, static_cast<long>(i));
        total += file.size;
    }
    fileList->Thaw();
    allFilesLabel->SetLabel(wxString::Format(_("All files: %d"), static_cast<int>(std::min<uint64_t>(total >> 10, INT32_MAX))));
    if (!listedFiles.empty()) {
        SetAllSelected(1);
        fileList->SetColumnWidth(0, wxLIST_AUTOSIZE);
        fileList->SetColumnWidth(1, wxLIST_AUTOSIZE);
    } else {
        UpdateSelectionInfo();  // nothing selected: the summary says so
    }
    ShowMemory();
    SetStatusText(_("connected"), 1);
    panel->Layout();
}

void VadrelFrame::ShowMemory() {
    DeviceInterface* device = session->Device();
    if (device == nullptr)
        return;
    const int64_t memoryTotal = device->GetMemorySize();
    if (!device->FreeMemoryKnown()) {
        // A large card's free space is counted after the list is shown.
        memoryLabel->SetLabel(_("Available: ") + AvailableText(memoryTotal) + _("Free: ") +
                              _("counting..."));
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
                          (memoryFree < 0 ? _("unknown") : FreeText(memoryFree)));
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
    StartJob(kJobFreeCount, _("counting free space..."), [device] {
        device->GetFreeMemory();
        return 0;
    }, false);
    freeCountPending = false;
}

const ListedFile& VadrelFrame::RowFile(long row) const {
    return listedFiles[static_cast<size_t>(fileList->GetItemData(row))];
}

void VadrelFrame::UpdateSelectionInfo() {
    previewButton->Enable(false);
    uint64_t total = 0;
    int count = 0;
    for (long row = fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = fileList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const ListedFile& file = RowFile(row);
        total += file.size;
        ++count;
        if (!file.folder && IsJpegName(file.name))
            previewButton->Enable(true);
    }
    SetStatusText(wxString::Format(_("%d files selected"), count), 1);
    selectionLabel->SetLabel(wxString::Format(_("Selection: %d"), static_cast<int>(std::min<uint64_t>(total >> 10, INT32_MAX))));
}

void VadrelFrame::SetAllSelected(int how) {
    // Each changed row fires a selection event; the summary is computed once
    // for the whole batch instead of once per row. Folders are no files to
    // download: selecting all or toggling leaves them unselected.
    ++selectionBatch;
    const int rows = fileList->GetItemCount();
    bool changed = false;
    for (int row = 0; row < rows; ++row) {
        const bool was = fileList->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
        const bool on = !RowFile(row).folder && (how < 0 ? !was : how > 0);
        if (on != was) {
            fileList->SetItemState(row, on ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
            changed = true;
        }
    }
    --selectionBatch;
    if (changed)
        UpdateSelectionInfo();
    fileList->SetFocus();
}

void VadrelFrame::OnSelectAll(wxCommandEvent&) { SetAllSelected(1); }
void VadrelFrame::OnDeselectAll(wxCommandEvent&) { SetAllSelected(0); }
void VadrelFrame::OnToggleSelection(wxCommandEvent&) { SetAllSelected(-1); }

void VadrelFrame::OnItemSelected(wxListEvent&) {
    if (selectionBatch == 0)
        UpdateSelectionInfo();
}

void VadrelFrame::OnItemDeselected(wxListEvent&) {
    if (selectionBatch == 0)
        UpdateSelectionInfo();
}

namespace {

uint64_t SizeOfRow(wxIntPtr item, wxIntPtr files) {
    return (*reinterpret_cast<const std::vector<ListedFile>*>(files))[static_cast<size_t>(item)].size;
}

int wxCALLBACK LargestFirst(wxIntPtr a, wxIntPtr b, wxIntPtr files) {
    const uint64_t x = SizeOfRow(a, files), y = SizeOfRow(b, files);
    return x == y ? 0 : (x > y ? -1 : 1);
}

int wxCALLBACK SmallestFirst(wxIntPtr a, wxIntPtr b, wxIntPtr files) {
    const uint64_t x = SizeOfRow(a, files), y = SizeOfRow(b, files);
    return x == y ? 0 : (x < y ? -1 : 1);
}

} // namespace

void VadrelFrame::OnColumnClick(wxListEvent& event) {
    const auto files = reinterpret_cast<wxIntPtr>(&listedFiles);
    if (event.GetColumn() == 0)
        fileList->SortItems(LargestFirst, files);
    else if (event.GetColumn() == 1)
        fileList->SortItems(SmallestFirst, files);
}

void VadrelFrame::OnDownloadProgress(wxCommandEvent& event) {
    progressGauge->SetValue(event.GetInt());
    progressGauge->SetLabel(wxString::Format("%d %%", event.GetInt()));
    if (downloadRunning) {
        runProgress.FileProgress(event.GetInt());
        ShowDownloadStatus();
    }
}

} // namespace vadrel
