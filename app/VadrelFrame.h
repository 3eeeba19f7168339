// The program's main window: menus, the file list, the memory display and
// the status bar. Device work goes through the session core; the handlers
// here read the controls, call it and show the outcome.
#pragma once

#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"

#include <wx/frame.h>

#include <memory>

class wxButton;
class wxConfigBase;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxMenuItem;
class wxPanel;
class wxStaticText;

namespace vadrel {

class FileReadThread;

class VadrelFrame : public wxFrame {
public:
    VadrelFrame(wxWindow* parent, const wxString& title);
    ~VadrelFrame() override;

    // File list and memory display.
    void FillFileList();
    void UpdateSelectionInfo();

    const ProgramSettings& Settings() const { return settings; }
    const DeviceConfig& Config() const { return deviceConfig; }

private:
    void ReadProgramSettings();
    void WriteProgramSettings();
    void BuildMenus();
    void BuildControls();
    void ResetFileListColumns();
    void SetAllSelected(int how);  // 1 select, 0 deselect, -1 toggle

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
    void OnItemActivated(wxListEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnSize(wxSizeEvent& event);

    wxMenu* fileMenu = nullptr;
    wxMenu* deviceMenu = nullptr;
    wxMenu* connectMenu = nullptr;
    wxMenu* helpMenu = nullptr;
    std::unique_ptr<wxConfigBase> config;
    wxListCtrl* fileList = nullptr;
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
    wxGauge* progressGauge = nullptr;
    wxGauge* memoryGauge = nullptr;
    ProgramSettings settings;
    DeviceConfig deviceConfig;
    bool downloadRunning = false;
    FileReadThread* downloadThread = nullptr;
    wxPanel* panel = nullptr;
    wxMenuItem* initMmcItem = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace vadrel
