// The program's main window: menus, the file list, the memory display and
// the status bar. Device work goes through the session core; the handlers
// here read the controls, call it and show the outcome.
#pragma once

#include "app/CommandStates.h"
#include "app/FileList.h"
#include "app/RunProgress.h"
#include "app/RunSummary.h"
#include "device/DeviceInterface.h"
#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"
#include "session/DownloadFolders.h"
#include "session/TempDirectory.h"

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/fswatcher.h>
#include <wx/infobar.h> // wxInfoBar may be a macro: never declared ahead
#include <wx/timer.h>

#include <functional>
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
class wxSizer;
class wxStaticText;

namespace vadrel {

class DeviceInterface;
class DeviceJobThread;
class DeviceSession;
struct DeviceEntry;

// How often the window looks for a recorder plugged in or pulled out.
// Where the USB library has hot-plug events (libftdi1's libusb) the watch
// lists the bus only when one came; the D2XX library has none on Linux, and
// there the watch lists it on every tick.
constexpr int kPlugWatchMs = 200;
class FrameDialogs;
class FrameProgress;
class WorkerThread;
enum class RecordOutcome;
enum class ConnectOutcome;
enum class CardStart;
enum class ParameterReadOutcome;
enum class RenameOutcome;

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
    // A device job runs (connecting, erasing the built-in memory, starting
    // the card) or a free-space count is about to start or runs.
    bool JobRunning() const { return job != nullptr || freeCountPending; }

    // Opens a folder in the desktop's file manager; true when it started.
    using FolderOpener = std::function<bool(const wxString& folder)>;
    // Replaces the desktop's opener (tests).
    void SetFolderOpener(FolderOpener opener) { folderOpener = std::move(opener); }
    // The bar that sums up a finished download, with its "open folder" button.
    wxInfoBar* SummaryBar() const { return summaryBar; }
    const wxString& SummaryText() const { return summaryText; }
    static constexpr int kOpenDownloadFolderId = 7030;

    // Connection flow. ConnectToDevice starts the connect sequence on a
    // worker; the window shows it as busy until the sequence has ended.
    void ScanDevices();
    // Fills the Device menu's connect entries with `found`.
    void ListDevices(const std::vector<DeviceEntry>& found);
    // Every kPlugWatchMs: while connected and idle, asks the device whether
    // it is still there (no traffic to its lines) and shows the window
    // disconnected when it left; while disconnected, lists the devices and
    // connects to one just plugged in when the settings ask for it. With
    // hot-plug events, the disconnected window lists the bus only after one.
    void WatchPlug();
    void ConnectToDevice(const wxString& name);
    void ResetToDisconnected();
    // When the device went away during `operation`: lets go of it, shows
    // the disconnected window and says so once (with `recordCut`, that the
    // parameter record may be incomplete). True when it did.
    bool ReportDisconnected(const wxString& operation, bool recordCut = false);
    void SetDeviceTime();

    // What the window is doing and what the command table's conditions
    // look at (FrameCommands.cpp).
    WindowState CurrentState() const;
    WindowFacts CurrentFacts() const;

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
    void BuildFileList();
    wxSizer* BuildMemoryBox();
    void ResetFileListColumns();
    void SetAllSelected(int how); // 1 select, 0 deselect, -1 toggle, 2 new files only
    // The listed entry shown in `row`.
    const ListedFile& RowFile(long row) const;
    // The selection display for the files at `selected` (indices of the files).
    void ShowSelection(const std::vector<size_t>& selected);
    // The selected rows, top to bottom.
    std::vector<long> SelectedRows() const;
    // Marks the rows whose file already stands in the download folder.
    void RefreshDownloadMarks();
    // Watches the download folder: a file put there, changed or removed by
    // anyone renews the marks (shortly after, once for a burst of changes).
    void WatchDownloadFolder();
    void OnFolderChanged(wxFileSystemWatcherEvent& event);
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
    // Suspends the current interface for a command; reconnects afterwards
    // and falls back to the disconnected state when that fails.
    bool SuspendDevice();
    void ResumeDeviceOrReset(bool wasConnected);
    bool EnsureDownloadDirectory();
    void SetLocalDirectory(const wxString& path);
    // The names of the selected rows; folders only when `withFolders`.
    wxArrayString SelectedNames(bool withFolders = false) const;
    // Runs a download of `names`; `selected` files were selected at the start.
    // With `previewInto`, the pictures are fetched into that folder for the
    // preview instead, replacing older copies.
    void StartDownload(const wxArrayString& names, int selected,
                       const wxString& previewInto = wxString());
    // The end of a preview run: a window for each picture that came.
    void FinishPreview();
    // A preview window of the picture `name` at `path`; with `ownsFile` the
    // copy goes with the window.
    void OpenPreview(const wxString& name, const wxString& path, bool ownsFile);
    // Where the listed file `file` stands in the download folder when the
    // download marks know it there; empty otherwise.
    wxString DownloadedCopy(size_t index) const;
    // Deletes `names` on a card on the delete worker.
    void StartDelete(const wxArrayString& names);
    // After a download with "Then delete ..." checked: asks to delete the
    // verified files (a card) or to erase the memory (the built-in memory)
    // when the run allows it, and says why not otherwise.
    void FreeDeviceAfterDownload();
    // Whether the last run allows freeing the device, by the session's rule.
    FreeDecision DecideFreeing() const;
    // Why the device was not freed, in the status and the summary.
    void SayNotFreed(const wxString& reason);
    void EndWorker();
    // Says in one box what the run had to tell (each failed file and why)
    // and which selected folders a delete left alone (they are not empty).
    void ReportRunMessages();
    bool DeviceBusy();
    enum JobKind : int { kJobConnect = 1, kJobErase, kJobCardStart, kJobFreeCount };
    // Device jobs: `work` runs on a thread of its own while the window
    // shows `doing` with a moving gauge (`indicate`) and refuses other
    // device commands; FinishJob takes the result on the GUI thread.
    void StartJob(int kind, const wxString& doing, std::function<int()> work, bool indicate = true);
    void OnJobFinished(wxCommandEvent& event);
    void EndJob();
    void ShowBusy(bool on);
    void FinishConnect(ConnectOutcome outcome);
    void FinishErase(int result);
    void FinishCardStart(CardStart start);
    // The listing a job has read, if one is waiting; else read from the device.
    int TakeFileList(std::vector<ListedFile>& files);
    // The display of the disconnected window (ResetToDisconnected without
    // releasing the session).
    void ShowDisconnected();
    // The selection summary true to the list and every command true to the
    // window's state; status field 1 keeps its text.
    void ShowFileCommands();

    // Commands by state (FrameCommands.cpp): the table applied to the menus
    // and buttons. The gate asks CommandAllowed before any command runs.
    void ApplyCommandStates();
    bool CommandAllowed(int id) const;
    // The "Initialize MMC" item is in the Device menu while a card is connected.
    void ShowInitMmcItem(bool shown);
    // The settings command's steps: defaults offered for what the read
    // found, the edited records written, the outcome of a new name said.
    void OfferDefaults(ParameterReadOutcome read);
    RenameOutcome WriteSettings();
    // The last WriteSettings was cut off by the device going away while the
    // parameter record was to be written.
    bool recordWriteCut = false;
    void ReportRename(RenameOutcome renamed);
    // Completes a typed save name with its extension; false when the user
    // keeps an existing file of that name.
    bool ConfirmSaveTarget(wxString& path, int filter);
    void OnClose(wxCloseEvent& event);
    // Download progress in the status bar and the summary at the end.
    void BuildSummaryBar(wxSizer* top);
    // Tab order as laid out; names for controls without a label.
    void ArrangeForKeyboardAndReaders();
    void StartRunProgress(const wxArrayString& names);
    void ShowDownloadStatus();
    void ShowDownloadSummary();
    // Takes the summary of the last download away: what it says no longer
    // describes the window (another run, another device, no device).
    void DismissSummary();
    void OnOpenDownloadFolder(wxCommandEvent& event);
    // A button of the summary bar: its folder button or its close button.
    void OnSummaryButton(wxCommandEvent& event);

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
    wxString configFile;          // where `config` keeps its data
    bool settingsWritten = false; // at close: written (or reported) once
    wxDataViewCtrl* fileList = nullptr;
    wxObjectDataPtr<FileListModel> fileModel;
    int sortColumn = -1; // the column the rows are sorted by; -1: the device's order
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
    wxCheckBox* deleteAfterCheck = nullptr; // free the device after a verified download
    wxGauge* progressGauge = nullptr;
    wxGauge* memoryGauge = nullptr;
    ProgramSettings settings;
    DeviceConfig deviceConfig;
    bool downloadRunning = false;
    WorkerThread* downloadThread = nullptr; // the running download, also in `worker`
    wxPanel* panel = nullptr;
    wxMenuItem* initMmcItem = nullptr;

    std::shared_ptr<FrameDialogs> dialogs;
    std::unique_ptr<FrameProgress> progress;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<WorkerThread> worker; // the running download or delete
    // The run whose end event is awaited: the files selected when it started,
    // and its tally once its worker has ended (or could not start).
    int runSelected = 0;
    RunTally runTally;
    wxArrayString runRefused;  // folders of the delete run that were not empty
    wxArrayString runMessages; // what the ended run's worker had to tell
    bool runCounted = false;
    int selectionBatch = 0;
    // The entries behind the list's rows; each row's item data is its index.
    std::vector<ListedFile> listedFiles;
    bool freeCountPending = false;
    bool stopRequested = false;    // "Stop download" pressed in the running download
    bool connectCancelled = false; // "Disconnect" pressed during a connect attempt
    bool pictureSelected = false;  // a picture is among the selected rows
    PrivateTempDirectory previewDirectory;
    wxString previewRunFolder; // the running preview's folder; empty in a download
    bool videoRecording = false;

    // The running device job and what it works on; touched by the job's
    // thread only until the window has joined it.
    std::unique_ptr<DeviceJobThread> job;
    wxString jobDoing;
    wxTimer busyTimer;
    wxString connectName;
    DeviceConfig connectConfig{};
    std::vector<ListedFile> jobFiles;
    int jobListed = -1;
    bool jobListPending = false;
    RunProgress runProgress;
    wxString runFileName; // the file the running download is at, as shown
    wxString runStatus;   // the progress text last shown
    wxInfoBar* summaryBar = nullptr;
    wxString summaryText; // what the summary bar says
    FolderOpener folderOpener;
    std::unique_ptr<wxFileSystemWatcher> folderWatcher;
    wxString watchedFolder;
    wxTimer marksTimer;       // renews the marks after the folder changed
    wxTimer plugTimer;        // WatchPlug
    bool plugEvents = false;  // the session's hot-plug watch runs
    bool plugChanged = false; // it reported a recorder coming or going

    wxDECLARE_EVENT_TABLE();
};

} // namespace vadrel
