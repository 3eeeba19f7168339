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
    EVT_BUTTON(ID_SELECT_NEW, VadrelFrame::OnSelectNew)
    EVT_CHECKBOX(ID_SELECT_NEW_ON_CONNECT, VadrelFrame::OnSelectNewOnConnect)
    EVT_DATAVIEW_ITEM_ACTIVATED(ID_FILE_LIST, VadrelFrame::OnItemActivated)
    EVT_DATAVIEW_SELECTION_CHANGED(ID_FILE_LIST, VadrelFrame::OnSelectionChanged)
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

    panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    directoryLabel = new wxStaticText(panel, wxID_ANY, settings.localDirectory, wxDefaultPosition,
                                      wxDefaultSize, 0, "staticText");
    directoryLabel->SetToolTip(settings.localDirectory);

    BuildMenus();

    // The fields share the bar by the widths of their texts (LabelStatusBar).
    CreateStatusBar(3, wxSTB_DEFAULT_STYLE, 0, "status_line");
    SetStatusText("", 0);
    SetStatusText(_("Not connected"), 1);

    BuildControls();

    const std::vector<wxAcceleratorEntry> accelerators = FrameAccelerators();
    SetAcceleratorTable(
        wxAcceleratorTable(static_cast<int>(accelerators.size()), accelerators.data()));
    // Ahead of the event table: an accelerator of a disabled item does nothing.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (CommandAllowed(event.GetId()))
            event.Skip();
    });

    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
        wxImage::AddHandler(new wxJPEGHandler);

    busyTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { progressGauge->Pulse(); });
    progress = std::make_unique<FrameProgress>(this);
    session = std::make_unique<DeviceSession>(progress.get(), dialogs.get());
    session->SetLines(settings);
    ApplyCommandStates();
    StartUp();
    plugTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { WatchPlug(); });
    plugTimer.Start(kPlugWatchMs);
}

VadrelFrame::~VadrelFrame() {
    // No hot-plug news may arrive for a window on its way out.
    session->StopPlugWatch();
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
        dialogs->ShowMessage(
            wxString::Format(_("The program settings could not be saved in %s."),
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

    deviceMenu = new wxMenu;
    connectMenu = new wxMenu;
    deviceMenu->Append(ID_SCAN_DEVICES, _("&Scan USB devices"),
                       _("Scan for new connected Vadrel devices"));
    deviceMenu->Append(ID_CONNECT_MENU, _("&Connect to device"), connectMenu,
                       _("Connect to a Vadrel device"));
    deviceMenu->Append(ID_DISCONNECT, _("&Disconnect from device"),
                       _("Disconnect from a Vadrel device"));
    initMmcItem = new wxMenuItem(deviceMenu, ID_INIT_MMC, _("&Initialize MMC"),
                                 _("Initialize MMC after remove"), wxITEM_NORMAL);
    deviceMenu->Append(ID_SET_TIME, _("Set device time to PC time"),
                       _("Set the time of the device to time of the PC"));
    deviceMenu->AppendSeparator();
    deviceMenu->Append(ID_RECORD_JPEG, _("Record &JPEG\tCtrl-J"), _("Record a single JPEG image."));
    deviceMenu->Append(ID_START_VIDEO, _("Start &video recording\tCtrl-V"),
                       _("Start recording a video clip."));
    deviceMenu->Append(ID_STOP_VIDEO, _("Stop video recording"), _("Stop recording a video clip."));

    helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("&About...\tF1"), _("Show info about this application"));

    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    menuBar->Append(deviceMenu, _("&Device"));
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);
}

// The file list and its columns, sized once for rows of one height.
void VadrelFrame::BuildFileList() {
    fileList = new wxDataViewCtrl(panel, ID_FILE_LIST, wxDefaultPosition, wxDefaultSize,
                                  wxDV_MULTIPLE | wxDV_ROW_LINES, wxDefaultValidator, "listCtrl");
    fileModel = new FileListModel;
    fileList->AssociateModel(fileModel.get());
    // Fixed widths (set from the texts below) and one height for every row:
    // the control then never measures the rows, which keeps a list of any
    // length as fast as a short one.
    fileList
        ->AppendTextColumn(_("File name"), kColumnName, wxDATAVIEW_CELL_INERT, 200, wxALIGN_LEFT,
                           wxDATAVIEW_COL_SORTABLE | wxDATAVIEW_COL_RESIZABLE)
        ->GetRenderer()
        ->EnableEllipsize(wxELLIPSIZE_MIDDLE);
    fileList->AppendTextColumn(_("Size"), kColumnSize, wxDATAVIEW_CELL_INERT, 80, wxALIGN_RIGHT,
                               wxDATAVIEW_COL_SORTABLE | wxDATAVIEW_COL_RESIZABLE);
    fileList->AppendTextColumn(_("Downloaded"), kColumnDownloaded, wxDATAVIEW_CELL_INERT, 80,
                               wxALIGN_LEFT, wxDATAVIEW_COL_SORTABLE | wxDATAVIEW_COL_RESIZABLE);
    fileList->Bind(wxEVT_SIZE, &VadrelFrame::OnListSize, this);
    fileList->Bind(wxEVT_CHAR_HOOK, &VadrelFrame::OnListKey, this);
    WatchHeaderClicks();
    UseFixedRowHeight();
    ResetFileListColumns();
}

// The memory usage box: gauge, percentage and the sizes in words.
wxSizer* VadrelFrame::BuildMemoryBox() {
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
    return memorySizer;
}

void VadrelFrame::BuildControls() {
    BuildFileList();

    changeDirectoryButton =
        new wxButton(panel, ID_CHANGE_DIRECTORY, _("Change download directory"));
    downloadButton = new wxButton(panel, ID_DOWNLOAD_SELECTED, _("Download selected files"));
    previewButton = new wxButton(panel, ID_PREVIEW, _("Preview image"));
    deleteButton = new wxButton(panel, ID_DELETE, _("Delete selected files"));
    selectAllButton = new wxButton(panel, ID_SELECT_ALL, _("Select all"));
    deselectAllButton = new wxButton(panel, ID_DESELECT_ALL, _("Deselect all"));
    toggleSelectionButton = new wxButton(panel, ID_TOGGLE_SELECTION, _("Toggle selection"));
    selectNewButton = new wxButton(panel, ID_SELECT_NEW, _("Select new files"));
    selectNewButton->SetToolTip(_("Select the files that are not yet in the download directory"));
    selectNewCheck = new wxCheckBox(panel, ID_SELECT_NEW_ON_CONNECT,
                                    _("Select only new files after connecting"));
    selectNewCheck->SetValue(settings.selectNewFiles != 0);
    // Not kept between runs of the program: freeing the device is chosen
    // each time.
    deleteAfterCheck = new wxCheckBox(panel, ID_DELETE_AFTER,
                                      _("Then delete the downloaded files from the device"));
    deleteAfterCheck->SetToolTip(_("After a download in which every file was written, read back "
                                   "and found whole, asks to delete them from the device"));

    auto* sizeHeading = new wxStaticText(panel, wxID_ANY, _("File size (KByte): "));
    allFilesLabel = new wxStaticText(panel, wxID_ANY, wxString::Format(_("All files: %d"), 0));
    selectionLabel = new wxStaticText(panel, wxID_ANY, wxString::Format(_("Selection: %d"), 0));

    auto* selectionColumn = new wxBoxSizer(wxVERTICAL);
    selectionColumn->Add(selectAllButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(selectNewButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(deselectAllButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(toggleSelectionButton, 0, wxEXPAND | wxALL, 10);
    selectionColumn->Add(selectNewCheck, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    selectionColumn->Add(sizeHeading, 0, wxLEFT, 10);
    selectionColumn->Add(allFilesLabel, 0, wxLEFT, 10);
    selectionColumn->Add(selectionLabel, 0, wxLEFT, 10);

    auto* listRow = new wxBoxSizer(wxHORIZONTAL);
    listRow->Add(fileList, 1, wxEXPAND | wxALL, 10);
    listRow->Add(selectionColumn, 0, wxALIGN_CENTER_VERTICAL);

    wxSizer* memorySizer = BuildMemoryBox();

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
    top->Add(deleteAfterCheck, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    top->Add(deleteRow, 0, wxEXPAND);

    progressGauge = new wxGauge(GetStatusBar(), wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                                wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    progressGauge->Hide();
    if (auto* bar = dynamic_cast<LabelStatusBar*>(GetStatusBar()))
        bar->CoverField(0, progressGauge, FromDIP(160));

    BuildSummaryBar(top);
    ArrangeForKeyboardAndReaders();
    panel->SetSizer(top);
    SizeListColumns();
    UpdateMinimumSize();
    // A little more than the least size, but never more than the screen
    // holds (large fonts make the least size wide).
    const wxSize minimum = GetMinSize();
    const wxRect screen = wxDisplay(this).GetClientArea();
    SetSize(
        std::max(minimum.GetWidth(), std::min(minimum.GetWidth() * 5 / 4, screen.GetWidth())),
        std::max(minimum.GetHeight(), std::min(minimum.GetHeight() * 3 / 2, screen.GetHeight())));
}

namespace {

#ifdef __WXGTK__
// A header's "clicked" signal: sent for a mouse click, the keyboard and the
// "click" action of assistive technology alike (the control's own header
// event comes for mouse presses only). The control does not sort a virtual
// list; the window sorts the rows and sets the arrow.
struct HeaderWatch {
    VadrelFrame* frame;
    unsigned column;
};

void OnHeaderSignal(void*, void* data) {
    auto* watch = static_cast<HeaderWatch*>(data);
    watch->frame->CallAfter([watch] { watch->frame->HeaderClicked(watch->column); });
}

void ForgetHeaderWatch(void* data, void*) {
    delete static_cast<HeaderWatch*>(data);
}
#endif

} // namespace

void VadrelFrame::WatchHeaderClicks() {
#ifdef __WXGTK__
    using Callback = void (*)();
    using ConnectFn =
        unsigned long (*)(void*, const char*, Callback, void*, void (*)(void*, void*), int);
    // The toolkit's signal library is loaded with the toolkit itself.
    static const auto connect =
        reinterpret_cast<ConnectFn>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    if (connect == nullptr)
        return;
    for (unsigned i = 0; i < fileList->GetColumnCount(); ++i) {
        wxDataViewColumn* shown = fileList->GetColumn(i);
        connect(shown->GetGtkHandle(), "clicked", reinterpret_cast<Callback>(&OnHeaderSignal),
                new HeaderWatch{this, shown->GetModelColumn()}, &ForgetHeaderWatch, 0);
    }
#endif
}

void VadrelFrame::UseFixedRowHeight() {
#ifdef __WXGTK__
    using FixedHeightFn = void (*)(void*, int);
    static const auto fixedHeight =
        reinterpret_cast<FixedHeightFn>(dlsym(RTLD_DEFAULT, "gtk_tree_view_set_fixed_height_mode"));
    if (fixedHeight != nullptr && fileList->GtkGetTreeView() != nullptr)
        fixedHeight(fileList->GtkGetTreeView(), 1);
#endif
}

wxStatusBar* VadrelFrame::OnCreateStatusBar(int number, long style, wxWindowID id,
                                            const wxString& name) {
    return new LabelStatusBar(this, number, style, id, name);
}

void VadrelFrame::UpdateMinimumSize() {
    // The content's least size, a list that shows its headers and a few
    // rows whole included. The status bar's fields count at their least
    // widths, not by their texts of the moment: the least size does not
    // change with every status, and a text that does not fit is shortened
    // (whole in its tooltip).
    wxSizer* top = panel->GetSizer();
    const wxSize content = ClientToWindowSize(top->GetMinSize());
    int width = content.GetWidth();
    if (auto* bar = dynamic_cast<LabelStatusBar*>(GetStatusBar()))
        width = std::max(width, bar->LeastTotalWidth() +
                                    (GetSize().GetWidth() - GetClientSize().GetWidth()));
    SetMinClientSize(wxDefaultSize);
    SetMinSize(wxSize(width, content.GetHeight()));
}

void VadrelFrame::ArrangeForKeyboardAndReaders() {
    // Tab follows the layout: the summary bar above the list, the list, the
    // selection buttons beside it, then the button rows left to right.
    summaryBar->MoveBeforeInTabOrder(fileList);
    wxWindow* previous = fileList;
    for (wxWindow* next : std::initializer_list<wxWindow*>{
             selectAllButton, selectNewButton, deselectAllButton, toggleSelectionButton,
             selectNewCheck, changeDirectoryButton, downloadButton, deleteAfterCheck, deleteButton,
             previewButton}) {
        next->MoveAfterInTabOrder(previous);
        previous = next;
    }
    // The list and the gauges have no label of their own for a screen
    // reader to say.
    SetAccessibleName(fileList, _("Files on the device"));
    SetAccessibleName(memoryGauge, _("Memory usage"));
    SetAccessibleName(progressGauge, _("Download progress"));
}

void VadrelFrame::ResetFileListColumns() {
    // An empty list; the order and the sort arrow go with the rows.
    fileModel->Clear();
    sortColumn = -1;
    sortAscending = true;
    for (unsigned i = 0; i < fileList->GetColumnCount(); ++i)
        fileList->GetColumn(i)->UnsetAsSortKey();
    SizeListColumns();
}

namespace {

// The width a column needs for its header and for `texts`.
int ColumnWidth(wxWindow* list, const wxString& header, const std::vector<wxString>& texts) {
    // The header carries the sort arrow beside its title.
    int width = list->GetTextExtent(header).GetWidth() + 40;
    for (const wxString& text : texts)
        width = std::max(width, list->GetTextExtent(text).GetWidth() + 16);
    return width;
}

} // namespace

void VadrelFrame::SizeListColumns() {
    if (fileList == nullptr || fileList->GetColumnCount() < kFileListColumns)
        return;
    // Sizes and marks have few forms: their widest texts are known.
    const int sizeWidth = ColumnWidth(
        fileList, _("Size"), {"1023.9 kB", "1023.9 MB", "1024 B", "4095.9 GB", _("folder")});
    const int markWidth = ColumnWidth(fileList, _("Downloaded"), {_("yes")});
    // The device's own names ("0001_20060921_140509.jpg") fit whole; longer
    // ones are shortened in the middle rather than pushing the size out of
    // view (the whole name stays in the cell for assistive technology).
    const int nameWidth = ColumnWidth(fileList, _("File name"), {"0000_00000000_000000.jpg"});
    fileList->GetColumn(kColumnSize)->SetWidth(sizeWidth);
    fileList->GetColumn(kColumnDownloaded)->SetWidth(markWidth);
    // The name column takes the width the others leave (a scroll bar and
    // the frame of the list taken off), at least what its longest name needs.
    const int spare = fileList->GetClientSize().GetWidth() - sizeWidth - markWidth -
                      wxSystemSettings::GetMetric(wxSYS_VSCROLL_X) - 4;
    fileList->GetColumn(kColumnName)->SetWidth(std::max(nameWidth, spare));
    fileList->SetMinSize(
        wxSize(nameWidth + sizeWidth + markWidth + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X) + 8,
               6 * fileList->GetCharHeight()));
}

void VadrelFrame::OnListSize(wxSizeEvent& event) {
    event.Skip();
    SizeListColumns();
}

void VadrelFrame::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (directoryLabel != nullptr)
        directoryLabel->SetLabel(
            FitTextToWidth(this, settings.localDirectory, GetClientSize().GetWidth() - 40));
}

void VadrelFrame::OnQuit(wxCommandEvent&) {
    Close(false);
}

void VadrelFrame::OnClose(wxCloseEvent& event) {
    // A running worker is stopped at its next chunk and waited for before
    // the window goes; questions it may be waiting on are answered "no".
    if (worker || job) {
        session->RequestCancel();
        dialogs->Close();
        EndWorker();
        EndJob();
    }
    WriteProgramSettings();
    event.Skip();
}

} // namespace vadrel
