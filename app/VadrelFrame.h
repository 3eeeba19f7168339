// The program's main window: menus, the file list, the memory display and
// the status bar. Device work goes through the session core; the handlers
// here read the controls, call it and show the outcome.
#pragma once

#include "app/FileList.h"
#include "app/RunSummary.h"
#include "device/DeviceInterface.h"
#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"
#include "session/TempDirectory.h"

#include <wx/dataview.h>
#include <wx/frame.h>

#include <memory>
#include <vector>

class wxButton;
class wxCheckBox;
class wxConfigBase;
class wxDataViewCtrl;
class wxDataViewEvent;
class wxGauge;
class wxMenu;
class wxMenuItem;
class wxPanel;
class wxStaticText;

namespace vadrel {

class DeviceInterface;
class DeviceSession;
class FrameDialogs;
class FrameProgress;
class WorkerThread;
enum class RecordOutcome;

class VadrelFrame : public wxFrame {
public:
    // `dialogs` answers every modal question; null means the toolkit's boxes.
    VadrelFrame(wxWindow* parent, const wxString& title,
                std::shared_ptr<FrameDialogs> dialogs = nullptr);
    ~VadrelFrame() override;

    // File list and memory display.
    void FillFileList();
    void UpdateSelectionInfo();

    const ProgramSettings& Settings() const { return settings; }
    const DeviceConfig& Config() const { return deviceConfig; }
    DeviceSession& Session() { return *session; }
    bool WorkerRunning() const { return worker != nullptr; }

    // Connection flow.
    void ScanDevices();
    void ConnectToDevice(const wxString& name);
    void ResetToDisconnected();
    void SetDeviceTime();

    // A click on the header of `column` (a FileListColumn): sorts by it,
    // reversed when the rows are sorted by it already.
    void HeaderClicked(unsigned column);

private:
    // Says why a recording did not start (status text and message box).
    void ReportRecordOutcome(RecordOutcome outcome);
    void ReadProgramSettings();
    void WriteProgramSettings();
    void BuildMenus();
    void BuildControls();
    void ResetFileListColumns();
    void SetAllSelected(int how);  // 1 select, 0 deselect, -1 toggle, 2 new files only
    // The listed entry shown in `row`.
    const ListedFile& RowFile(long row) const;
    // The selection display for the files at `selected` (indices of the files).
    void ShowSelection(const std::vector<size_t>& selected);
    // The selected rows, top to bottom.
    std::vector<long> SelectedRows() const;
    // Marks the rows whose file already stands in the download folder.
    void RefreshDownloadMarks();
    // Sorts the rows by `column` and keeps the selected files selected.
    void SortRows(unsigned column, bool ascending);
    // Column widths from their texts; the name column takes the spare width.
    void SizeListColumns();
    void OnListSize(wxSizeEvent& event);
    void OnListKey(wxKeyEvent& event);
    void OnSelectNew(wxCommandEvent& event);
    void OnSelectNewOnConnect(wxCommandEvent& event);
    // The window's least size from its content, status texts included.
    void UpdateMinimumSize();
    // Memory gauge and texts; the free space may still be counting.
    void ShowMemory();
    void FinishFreeCount();
    void StartUp();
    void ShowConnected();
    // Suspends the current interface for a command; reconnects afterwards
    // and falls back to the disconnected state when that fails.
    bool SuspendDevice();
    void ResumeDeviceOrReset(bool wasConnected);
    bool EnsureDownloadDirectory();
    void SetLocalDirectory(const wxString& path);
    // The names of the selected rows; folders only when `withFolders`.
    wxArrayString SelectedNames(bool withFolders = false) const;
    void EnableDuringDownload(bool on, bool includeInitMmc);
    // Runs a download of `names`; `selected` files were selected at the start.
    void StartDownload(const wxArrayString& names, int selected);
    void EndWorker();
    bool DeviceBusy();
    void OnClose(wxCloseEvent& event);
    void EnableInitMmc(bool on);

    // Event table.
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnConnectDevice(wxCommandEvent& event);
    void OnDisconnect(wxCommandEvent& event);
    void OnScanDevices(wxCommandEvent& event);
    void OnInitMmc(wxCommandEvent& event);
    void OnSetTime(wxCommandEvent& event);
    void OnLoadSettings(wxCommandEvent& event);
    void OnSaveSettings(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnRecordJpeg(wxCommandEvent& event);
    void OnStartVideo(wxCommandEvent& event);
    void OnStopVideo(wxCommandEvent& event);
    void OnWorkFinished(wxCommandEvent& event);
    void OnWorkFile(wxCommandEvent& event);
    void OnDownloadProgress(wxCommandEvent& event);
    void OnChangeDirectory(wxCommandEvent& event);
    void OnDownloadSelected(wxCommandEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnDeselectAll(wxCommandEvent& event);
    void OnToggleSelection(wxCommandEvent& event);
    void OnPreview(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnItemActivated(wxDataViewEvent& event);
    void OnSelectionChanged(wxDataViewEvent& event);
    // The arrow on the header the rows are sorted by; none on the others.
    void ShowSortArrow();
    // Every row as high as the first: the control need not measure them all.
    void UseFixedRowHeight();
    // Connects the headers' clicks to HeaderClicked.
    void WatchHeaderClicks();
    void OnSize(wxSizeEvent& event);
    wxStatusBar* OnCreateStatusBar(int number, long style, wxWindowID id,
                                   const wxString& name) override;

    wxMenu* fileMenu = nullptr;
    wxMenu* deviceMenu = nullptr;
    wxMenu* connectMenu = nullptr;
    wxMenu* helpMenu = nullptr;
    std::unique_ptr<wxConfigBase> config;
    wxString configFile;            // where `config` keeps its data
    bool settingsWritten = false;   // at close: written (or reported) once
    wxDataViewCtrl* fileList = nullptr;
    wxObjectDataPtr<FileListModel> fileModel;
    int sortColumn = -1;  // the column the rows are sorted by; -1: the device's order
    bool sortAscending = true;
    wxStaticText* directoryLabel = nullptr;
    wxStaticText* allFilesLabel = nullptr;
    wxStaticText* selectionLabel = nullptr;
    wxStaticText* percentLabel = nullptr;
    wxStaticText* memoryLabel = nullptr;
    wxButton* changeDirectoryButton = nullptr;
    wxButton* downloadButton = nullptr;
    wxButton* previewButton = nullptr;
    wxButton* deleteButton = nullptr;
    wxButton* selectAllButton = nullptr;
    wxButton* deselectAllButton = nullptr;
    wxButton* toggleSelectionButton = nullptr;
    wxButton* selectNewButton = nullptr;
    wxCheckBox* selectNewCheck = nullptr;
    wxGauge* progressGauge = nullptr;
    wxGauge* memoryGauge = nullptr;
    ProgramSettings settings;
    DeviceConfig deviceConfig;
    bool downloadRunning = false;
    WorkerThread* downloadThread = nullptr;  // the running download, also in `worker`
    wxPanel* panel = nullptr;
    wxMenuItem* initMmcItem = nullptr;

    std::shared_ptr<FrameDialogs> dialogs;
    std::unique_ptr<FrameProgress> progress;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<WorkerThread> worker;  // the running download or delete
    // The run whose end event is awaited: the files selected when it started,
    // and its tally once its worker has ended (or could not start).
    int runSelected = 0;
    RunTally runTally;
    bool runCounted = false;
    int selectionBatch = 0;
    // The entries behind the list's rows; each row's item data is its index.
    std::vector<ListedFile> listedFiles;
    bool freeCountPending = false;
    bool initMmcEnabled = true;
    PrivateTempDirectory previewDirectory;

    wxDECLARE_EVENT_TABLE();
};

} // namespace vadrel
