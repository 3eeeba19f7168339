// The modal preferences dialog: a property sheet with the General page
// (program settings), the Device configuration and Image configuration pages
// (the device parameter record) and the hidden Expert mode page that decides
// which components those two pages offer.
//
// The dialog edits the two records it is handed in place and never talks to
// the device. After OK every edited value is stored and its changed flag set
// (the dialog never clears a flag); the caller writes what the flags ask
// for. After Cancel nothing is stored, except the two edits that take effect
// at once: the component visibility bits and the overlay colour.
#pragma once

#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/propdlg.h>

#include <cstddef>

#include <array>
#include <functional>
#include <vector>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxPanel;
class wxRadioBox;
class wxSlider;
class wxStaticText;
class wxTextCtrl;

namespace vadrel {

class DTPosPicker;

// What the dialog needs from outside besides the two records. An empty
// function gets the program's own behaviour (message box, colour dialog,
// catalogs under the working directory); tests script them.
struct SettingsDialogServices {
    // A modal message box with an OK button and no parent.
    std::function<void(const wxString& text, const wxString& caption)> showMessage;
    // Lets the user pick a colour starting at `initial`; true and `chosen`
    // set when the user confirmed.
    std::function<bool(wxWindow* parent, const wxColour& initial, wxColour& chosen)> chooseColour;
    // Descriptions of the languages whose catalogs are installed.
    std::function<wxArrayString(const wxString& appName)> installedLanguages;
    // Whether OK with a new name tells the user when it takes effect. A
    // caller that programs the name and reports the outcome itself turns
    // this off, so the user reads one message that matches what happened.
    bool announceNewName = true;
};

constexpr int kComponentCount = 19; // expert check boxes, ids 121 to 139

// Every control of the four pages, for the dialog and for inspection.
struct SettingsControls {
    wxPanel* generalPage = nullptr;
    wxPanel* devicePage = nullptr;
    wxPanel* imagePage = nullptr;
    wxPanel* expertPage = nullptr;

    // General page
    wxCheckBox* autoConnect = nullptr;
    wxCheckBox* connectOnPlug = nullptr;
    wxChoice* overwriteWarning = nullptr;
    wxChoice* sortFolders = nullptr;
    wxChoice* language = nullptr;

    // Device configuration page
    wxStaticText* nameLabel = nullptr;
    wxTextCtrl* deviceName = nullptr;
    wxChoice* saveImagesTo = nullptr;
    wxChoice* ledMode = nullptr;
    wxSlider* splitAfter = nullptr;
    wxStaticText* splitAfterValue = nullptr;
    wxSlider* stopAfter = nullptr;
    wxStaticText* stopAfterValue = nullptr;
    wxSlider* lowMemory = nullptr;
    wxStaticText* lowMemoryValue = nullptr;
    wxRadioBox* lowMemoryUnit = nullptr;
    wxCheckBox* counterReset = nullptr;
    wxCheckBox* setTimeOnConnect = nullptr;
    wxCheckBox* overlayEnable = nullptr;
    wxChoice* overlayFormat = nullptr;
    wxButton* overlayColour = nullptr;
    DTPosPicker* overlayPosition = nullptr;

    // Image configuration page
    wxRadioBox* imageSize = nullptr;
    wxRadioBox* frameRate = nullptr;
    wxSlider* jpegQuality = nullptr;
    wxStaticText* jpegQualityValue = nullptr;
    wxSlider* saturation = nullptr;
    wxStaticText* saturationValue = nullptr;
    wxSlider* contrast = nullptr;
    wxStaticText* contrastValue = nullptr;
    wxSlider* brightness = nullptr;
    wxStaticText* brightnessValue = nullptr;
    wxSlider* hue = nullptr;
    wxStaticText* hueValue = nullptr;

    // Expert mode page
    std::array<wxCheckBox*, kComponentCount> components{}; // index = id - 121
    wxSlider* splitMinimum = nullptr;
    wxStaticText* splitMinimumValue = nullptr;
    wxSlider* splitMaximum = nullptr;
    wxStaticText* splitMaximumValue = nullptr;
};

class SettingsDialog : public wxPropertySheetDialog {
public:
    // Window identifiers of the dialog and its controls.
    enum Id {
        ID_AUTO_CONNECT = 101,
        ID_SET_TIME_ON_CONNECT = 102,
        ID_SAVE_IMAGES_TO = 110,
        ID_STOP_AFTER = 111,
        ID_SPLIT_AFTER = 112,
        ID_COUNTER_RESET = 113,
        ID_JPEG_QUALITY = 114,
        ID_LOW_MEMORY = 115,
        ID_SATURATION = 116,
        ID_BRIGHTNESS = 117,
        ID_CONTRAST = 118,
        ID_HUE = 119,
        ID_COMPONENT_FIRST = 121,
        ID_COMPONENT_LAST = 139,
        ID_OVERLAY_ENABLE = 140,
        ID_OVERLAY_COLOUR = 141,
        ID_OVERLAY_FORMAT = 142,
        ID_SPLIT_MINIMUM = 143,
        ID_SPLIT_MAXIMUM = 144,
        ID_EXPERT_ARM = 145,
        ID_EXPERT_TOGGLE = 146,
        ID_SETTINGS_DIALOG = 147,
    };

    // States of the hidden expert key sequence.
    enum ExpertKeyState { kExpertIdle = 0, kExpertArmed = 1, kExpertUsed = 2 };

    // Both records stay owned by the caller and must outlive the dialog.
    SettingsDialog(wxWindow* parent, ProgramSettings* settings, DeviceConfig* config,
                   SettingsDialogServices services = SettingsDialogServices());
    ~SettingsDialog() override;

    // Brings the book in line with VisibleComponents1/VisibleComponents2.
    void UpdatePages();

    const SettingsControls& Controls() const { return controls; }
    int GetExpertKeyState() const { return expertKeyState; }
    bool IsDevicePageInBook() const { return devicePageInBook; }
    bool IsImagePageInBook() const { return imagePageInBook; }
    bool IsExpertPageInBook() const { return expertPageInBook; }

private:
    // Logical range of a slider; the toolkit cannot show a single-value one.
    struct Range {
        int low;
        int high;
    };

    // The pages' rows are described once, in a table (SettingsDialog.cpp).
    enum class RowPage { kGeneral, kDevice, kImage };
    enum class RowKind { kCheck, kChoice, kRadio, kSlider, kCustom };
    enum ItemText { kTranslated, kNumbers };
    struct Row;
    static const std::vector<Row>& Rows();

    // A slider's value label and the text it shows for a position.
    struct ValueLabel {
        int sliderId;
        wxStaticText* label;
        wxString (*text)(int value);
    };

    wxPanel* BuildPage(wxWindow* book, RowPage which);
    wxWindow* BuildControl(wxWindow* page, const Row& row, size_t index);
    wxPanel* BuildExpertPage(wxWindow* book);
    int32_t StoredValue(const Row& row) const;
    int ControlValue(const Row& row, size_t index) const;
    void ReadRow(const Row& row, size_t index);
    void StoreParameter(int32_t& field, int32_t value, const char* message);

    // The rows that are more than one plain control.
    std::vector<wxWindow*> BuildLanguage(wxWindow* page, wxSizer* grid);
    void ReadLanguage();
    std::vector<wxWindow*> BuildDeviceName(wxWindow* page, wxSizer* grid);
    std::vector<wxWindow*> BuildLowMemory(wxWindow* page, wxSizer* grid);
    void ReadLowMemory();
    std::vector<wxWindow*> BuildOverlayColour(wxWindow* page, wxSizer* grid);
    std::vector<wxWindow*> BuildOverlayPosition(wxWindow* page, wxSizer* grid);
    void ReadOverlayPosition();

    wxStaticText* AddValueLabel(wxWindow* page, wxSizer* row, wxSlider* slider,
                                wxString (*text)(int), const char* widthTemplate);
    wxSlider* AddExpertSlider(wxWindow* page, wxSizer* column, const wxString& text, int id,
                              int value, Range range);
    void SetSliderRange(wxSlider* slider, Range& range, int low, int high);
    void EnableOverlayControls(bool enable);
    void ShowComponent(int index, bool show);
    int32_t* ComponentMask(int index);
    static int32_t ComponentBit(int index);
    void StoreDeviceName();

    void OnSliderScroll(wxScrollEvent& event);
    void OnComponentChecked(wxCommandEvent& event);
    void OnOverlayEnable(wxCommandEvent& event);
    void OnOverlayColour(wxCommandEvent& event);
    void OnOverlayFormat(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);
    void OnExpertArm(wxCommandEvent& event);
    void OnExpertToggle(wxCommandEvent& event);

    ProgramSettings* settings;
    DeviceConfig* config;
    SettingsDialogServices services;

    bool devicePageInBook = false;
    bool imagePageInBook = false;
    bool expertPageInBook = false;
    int expertKeyState = kExpertIdle;
    int32_t visibilityEdited = 0;

    SettingsControls controls;
    // The control of each plain row of the table, by row.
    std::vector<wxWindow*> rowControls;
    std::vector<ValueLabel> valueLabels;
    // The rows of the device and image pages that each component shows.
    std::array<std::vector<wxWindow*>, kComponentCount> componentWindows;
    Range splitAfterRange{0, 0};
    Range splitMinimumRange{0, 0};
    Range splitMaximumRange{0, 0};
    // The stored value ("Default" or a language's English description) of
    // each item of the language choice, which shows the languages by their
    // own names.
    wxArrayString languageValues;
    // Whether DeviceName had to be shown as Latin-1 because the current
    // encoding could not convert it; OK converts back the same way.
    bool nameIsLatin1 = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace vadrel
