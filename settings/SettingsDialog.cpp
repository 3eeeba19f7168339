#include "settings/SettingsDialog.h"

#include "settings/Accessible.h"
#include "settings/Conversions.h"
#include "settings/DTPosPicker.h"
#include "settings/Languages.h"

#include <wx/numformatter.h>
#include <wx/accel.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vadrel {

namespace {

// A component's bit in VisibleComponents1 (word 1) or VisibleComponents2
// (word 2), by check box id - 121.
struct ComponentDef {
    int word;
    int32_t bit;
};
constexpr ComponentDef kComponentBits[kComponentCount] = {
    {1, 0x0001}, {1, 0x0002}, {1, 0x0004}, {1, 0x0008}, {1, 0x0010}, {1, 0x0020}, {1, 0x0080},
    {1, 0x0100}, {2, 0x01},   {2, 0x02},   {2, 0x04},   {2, 0x08},   {2, 0x10},   {2, 0x20},
    {2, 0x40},   {1, 0x0200}, {1, 0x0400}, {1, 0x0800}, {1, 0x1000},
};

// Components by index, as the pages use them.
enum Component {
    kShowDeviceName = 0,
    kShowDestination = 1,
    kShowLedMode = 2,
    kShowSplitFiles = 3,
    kShowStopRecording = 4,
    kShowLowMemory = 5,
    kShowCounterReset = 6,
    kShowSetTime = 7,
    kShowImageSize = 8,
    kShowFrameRate = 9,
    kShowJpegQuality = 10,
    kShowBrightness = 11,
    kShowSaturation = 12,
    kShowContrast = 13,
    kShowHue = 14,
    kShowOverlayEnable = 15,
    kShowOverlayFormat = 16,
    kShowOverlayColour = 17,
    kShowOverlayPosition = 18,
};

// The device page is in the book while one of its components 0x01 to 0x20 or
// 0x80 is visible; the clock and overlay components alone do not keep it
// there. The image page while any of its seven components is.
constexpr int32_t kDevicePageMask = 0xBF;
constexpr int32_t kImagePageMask = 0x7F;

constexpr int kDevicePageIndex = 1;
constexpr int kSplitRangeMinimumHigh = 59;
constexpr int kSplitRangeMaximumLow = 1;
constexpr int kSplitRangeMaximumHigh = 60;
constexpr int kGap = 5;
constexpr size_t kDeviceNameMaxBytes = kDeviceNameBytes - 1;

wxPanel* NewPage(wxWindow* book) {
    return new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
}

// A stored value outside the list selects nothing (and reads back as -1).
void SelectChoice(wxChoice* choice, int32_t index) {
    if (index >= 0 && static_cast<unsigned>(index) < choice->GetCount())
        choice->SetSelection(index);
    else
        choice->SetSelection(wxNOT_FOUND);
}

// A stored value outside the list keeps the radio box's default selection.
void SelectRadio(wxRadioBox* radio, int32_t index) {
    if (index >= 0 && static_cast<unsigned>(index) < radio->GetCount())
        radio->SetSelection(index);
}

wxString Minutes(int value) {
    return wxString::Format(_("%d min"), value);
}

wxString Number(int value) {
    return wxString::Format("%d", value);
}

// The device name in 8-bit form; falls back to UTF-8 for text the chosen
// encoding cannot hold.
std::string EncodeName(const wxString& text, const wxMBConv& conv) {
    const wxScopedCharBuffer bytes = text.mb_str(conv);
    if (bytes.length() == 0 && !text.empty()) {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return std::string(utf8.data(), utf8.length());
    }
    return std::string(bytes.data(), bytes.length());
}

bool DefaultChooseColour(wxWindow* parent, const wxColour& initial, wxColour& chosen) {
    wxColourData data;
    data.SetColour(initial);
    wxColourDialog dialog(parent, &data);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetColourData().GetColour();
    return true;
}

} // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, ProgramSettings* programSettings,
                               DeviceConfig* deviceConfig, SettingsDialogServices dialogServices)
    : settings(programSettings), config(deviceConfig), services(std::move(dialogServices)) {
    if (!services.showMessage)
        services.showMessage = [](const wxString& text, const wxString& caption) {
            wxMessageBox(text, caption, wxOK | wxCENTRE, nullptr);
        };
    if (!services.chooseColour)
        services.chooseColour = DefaultChooseColour;
    if (!services.installedLanguages)
        services.installedLanguages = [](const wxString& appName) {
            return InstalledLanguages(".", appName);
        };

    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    devicePageInBook = imagePageInBook = expertPageInBook = false;
    Create(parent, ID_SETTINGS_DIALOG, _("Preferences"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxWANTS_CHARS | wxRESIZE_BORDER, "dialog");
    CreateButtons(wxOK | wxCANCEL);
    // Escape cancels; the button's own mnemonic would take Alt+C from the
    // General page's "&Connect to first device on start up".
    if (wxWindow* cancel = FindWindow(wxID_CANCEL))
        SetButtonTextWithoutMnemonic(cancel, wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS));

    wxBookCtrlBase* book = GetBookCtrl();
    const DeviceParameters& p = config->parameters;

    controls.generalPage = BuildGeneralPage(book);
    book->AddPage(controls.generalPage, _("General"), true);

    controls.devicePage = BuildDevicePage(book);
    if (p.VisibleComponents1 & kDevicePageMask) {
        book->AddPage(controls.devicePage, _("Device configuration"), false);
        devicePageInBook = true;
    }

    controls.imagePage = BuildImagePage(book);
    if (p.VisibleComponents2 & kImagePageMask) {
        book->AddPage(controls.imagePage, _("Image configuration"), false);
        imagePageInBook = true;
    }

    controls.expertPage = BuildExpertPage(book);

    // Disabled pages still show their values.
    const bool parametersUsable = config->ParametersValid != 0;
    controls.devicePage->Enable(parametersUsable);
    controls.imagePage->Enable(parametersUsable);
    controls.expertPage->Hide();
    if (!devicePageInBook)
        controls.devicePage->Hide();
    if (!imagePageInBook)
        controls.imagePage->Hide();

    LayoutDialog();

    wxAcceleratorEntry keys[2];
    keys[0].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'R', ID_EXPERT_ARM);
    keys[1].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'P', ID_EXPERT_TOGGLE);
    SetAcceleratorTable(wxAcceleratorTable(2, keys));

    expertKeyState = kExpertIdle;
    visibilityEdited = config->ParametersChanged;
}

wxPanel* SettingsDialog::BuildGeneralPage(wxWindow* book) {
    wxPanel* page = NewPage(book);
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);

    controls.autoConnect =
        new wxCheckBox(page, ID_AUTO_CONNECT, _("&Connect to first device on start up"));
    controls.autoConnect->SetValue(settings->autoConnect != 0);
    top->Add(controls.autoConnect, 0, wxALL, kGap);
    controls.connectOnPlug = new wxCheckBox(page, wxID_ANY, _("Connect when a recorder is &plugged in"));
    controls.connectOnPlug->SetValue(settings->connectOnPlug != 0);
    top->Add(controls.connectOnPlug, 0, wxALL, kGap);

    wxFlexGridSizer* grid = new wxFlexGridSizer(2, kGap, kGap);
    grid->AddGrowableCol(1);

    wxStaticText* warningLabel =
        new wxStaticText(page, wxID_ANY, _("&Warn before overwriting files:"));
    grid->Add(warningLabel, 0, wxALIGN_CENTER_VERTICAL);
    wxArrayString warnings;
    warnings.Add(_("Never"));
    warnings.Add(_("Once for every download"));
    warnings.Add(_("For every file"));
    controls.overwriteWarning =
        new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, warnings);
    SelectChoice(controls.overwriteWarning, settings->overwriteMode);
    LabelControl(warningLabel, controls.overwriteWarning);
    grid->Add(controls.overwriteWarning, 0, wxEXPAND);

    wxStaticText* foldersLabel = new wxStaticText(page, wxID_ANY, _("&Sort into folders:"));
    grid->Add(foldersLabel, 0, wxALIGN_CENTER_VERTICAL);
    wxArrayString schemes;  // in the order of the DownloadFolders values
    schemes.Add(_("None"));
    schemes.Add(_("YYYY/YYYY-MM-DD"));
    schemes.Add(_("YYYY-MM-DD"));
    controls.sortFolders = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, schemes);
    SelectChoice(controls.sortFolders, settings->downloadFolders);
    LabelControl(foldersLabel, controls.sortFolders);
    grid->Add(controls.sortFolders, 0, wxEXPAND);

    wxStaticText* languageLabel =
        new wxStaticText(page, wxID_ANY, _("&Language\n(needs restart program):"));
    grid->Add(languageLabel, 0, wxALIGN_CENTER_VERTICAL);
    languageValues.Clear();
    languageValues.Add("Default");
    for (const wxString& language : services.installedLanguages(settings->appName))
        languageValues.Add(language);
    wxArrayString languages;
    // The stored value stays "Default"; the list shows it in the user's language.
    for (const wxString& language : languageValues)
        languages.Add(language == "Default" ? _("Default") : LanguageChoiceText(language));
    controls.language = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, languages);
    controls.language->SetSelection(languageValues.Index(settings->language, true));
    LabelControl(languageLabel, controls.language);
    grid->Add(controls.language, 0, wxEXPAND);

    top->Add(grid, 0, wxALL | wxEXPAND, kGap);
    page->SetSizer(top);
    return page;
}

wxStaticText* SettingsDialog::AddValueLabel(wxWindow* page, wxSizer* row,
                                            const wxString& widthTemplate) {
    int width = 0;
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    page->GetTextExtent(widthTemplate, &width, nullptr, nullptr, nullptr, &font);
    wxStaticText* label = new wxStaticText(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    label->SetMinSize(wxSize(width, -1));
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kGap);
    return label;
}

// The toolkit cannot show a slider of a single value, so such a range fixes
// the slider at that value, disabled. A range whose ends are out of order is
// taken as its lower end alone.
void SettingsDialog::SetSliderRange(wxSlider* slider, Range& range, int low, int high) {
    if (high < low)
        high = low;
    range = Range{low, high};
    if (low == high) {
        slider->SetRange(low, low + 1);
        slider->SetValue(low);
        slider->Disable();
    } else {
        slider->SetRange(low, high);
        slider->Enable();
    }
}

wxPanel* SettingsDialog::BuildDevicePage(wxWindow* book) {
    wxPanel* page = NewPage(book);
    const DeviceParameters& p = config->parameters;
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, kGap, kGap);
    grid->AddGrowableCol(1);
    auto addLabel = [&](const wxString& text) {
        wxStaticText* label = new wxStaticText(page, wxID_ANY, text);
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        return label;
    };

    // Device name, shown in the system's 8-bit encoding; bytes that encoding
    // cannot convert are shown as Latin-1 so that the name survives the trip.
    {
        wxStaticText* label = addLabel(_("Device name:"));
        const std::string stored(config->DeviceName,
                                 strnlen(config->DeviceName, sizeof config->DeviceName));
        wxString shown(stored.c_str(), wxConvLibc);
        if (shown.empty() && !stored.empty()) {
            shown = wxString(stored.c_str(), wxConvISO8859_1);
            nameIsLatin1 = true;
        }
        controls.nameLabel = label;
        controls.deviceName = new wxTextCtrl(page, wxID_ANY, shown, wxDefaultPosition,
                                             wxDefaultSize, 0, wxDefaultValidator, "text");
        controls.deviceName->SetMaxLength(kDeviceNameMaxBytes);
        grid->Add(controls.deviceName, 0, wxEXPAND);
        LabelControl(label, controls.deviceName);
        componentWindows[kShowDeviceName] = {label, controls.deviceName};
    }
    {
        wxStaticText* label = addLabel(_("&Save images to:"));
        wxArrayString items;
        items.Add(_("External Multi Media Card (MMC)"));
        items.Add(_("Build in memory"));
        controls.saveImagesTo =
            new wxChoice(page, ID_SAVE_IMAGES_TO, wxDefaultPosition, wxDefaultSize, items);
        SelectChoice(controls.saveImagesTo, p.Destmemory);
        grid->Add(controls.saveImagesTo, 0, wxEXPAND);
        LabelControl(label, controls.saveImagesTo);
        componentWindows[kShowDestination] = {label, controls.saveImagesTo};
    }
    {
        wxStaticText* label = addLabel(_("&LED mode:"));
        wxArrayString items;
        items.Add(_("three LEDs mode"));
        items.Add(_("one LED mode"));
        controls.ledMode = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
        SelectChoice(controls.ledMode, p.OneLedMode);
        grid->Add(controls.ledMode, 0, wxEXPAND);
        LabelControl(label, controls.ledMode);
        componentWindows[kShowLedMode] = {label, controls.ledMode};
    }
    {
        wxStaticText* label = addLabel(_("&Split video files after:"));
        const int low = SplitRangeMin(p.FileSplitMinMax);
        const int high = SplitRangeMax(p.FileSplitMinMax);
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        controls.splitAfter =
            new wxSlider(page, ID_SPLIT_AFTER, p.FileSplitTime, low, std::max(high, low + 1));
        SetSliderRange(controls.splitAfter, splitAfterRange, low, high);
        row->Add(controls.splitAfter, 1, wxEXPAND);
        controls.splitAfterValue = AddValueLabel(page, row, "88 min");
        controls.splitAfterValue->SetLabel(Minutes(controls.splitAfter->GetValue()));
        grid->Add(row, 0, wxEXPAND);
        LabelControl(label, controls.splitAfter);
        componentWindows[kShowSplitFiles] = {label, controls.splitAfter, controls.splitAfterValue};
    }
    {
        wxStaticText* label = addLabel(_("&Stop recording after:\n(0 = disabled)"));
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        controls.stopAfter =
            new wxSlider(page, ID_STOP_AFTER, p.AutoStopTime, kAutoStopMin, kAutoStopMax);
        row->Add(controls.stopAfter, 1, wxEXPAND);
        controls.stopAfterValue = AddValueLabel(page, row, "88 min");
        controls.stopAfterValue->SetLabel(Minutes(controls.stopAfter->GetValue()));
        grid->Add(row, 0, wxEXPAND);
        LabelControl(label, controls.stopAfter);
        componentWindows[kShowStopRecording] = {label, controls.stopAfter, controls.stopAfterValue};
    }
    {
        wxStaticText* label = addLabel(_("&Switch to low memory \nmode below:"));
        wxBoxSizer* cell = new wxBoxSizer(wxVERTICAL);
        wxArrayString units;
        units.Add(_("Percent"));
        units.Add(_("MByte"));
        controls.lowMemoryUnit = new wxRadioBox(page, wxID_ANY, _("Unit"), wxDefaultPosition,
                                                wxDefaultSize, units, 2, wxRA_SPECIFY_COLS);
        SelectRadio(controls.lowMemoryUnit, p.LowMemUnit);
        cell->Add(controls.lowMemoryUnit, 0);
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        controls.lowMemory =
            new wxSlider(page, ID_LOW_MEMORY, LowMemToSlider(p.LedLowMem, p.LowMemUnit),
                         kLowMemSliderMin, kLowMemSliderMax);
        row->Add(controls.lowMemory, 1, wxEXPAND);
        controls.lowMemoryValue = AddValueLabel(page, row, "100");
        controls.lowMemoryValue->SetLabel(Number(controls.lowMemory->GetValue()));
        cell->Add(row, 0, wxEXPAND);
        grid->Add(cell, 0, wxEXPAND);
        LabelControl(label, controls.lowMemory);
        componentWindows[kShowLowMemory] = {label, controls.lowMemory, controls.lowMemoryValue,
                                            controls.lowMemoryUnit};
    }
    auto addCheckRow = [&](const wxString& text, int id, int32_t value, int component) {
        wxStaticText* label = addLabel(text);
        wxCheckBox* box = new wxCheckBox(page, id, wxEmptyString);
        box->SetValue(value != 0);
        grid->Add(box, 0, wxALIGN_CENTER_VERTICAL);
        LabelControl(label, box);
        componentWindows[component] = {label, box};
        return box;
    };
    controls.counterReset = addCheckRow(_("&Reset file counter after erase files:"),
                                        ID_COUNTER_RESET, p.CounterResetMode, kShowCounterReset);
    controls.setTimeOnConnect = addCheckRow(_("&Set time on connect:"), ID_SET_TIME_ON_CONNECT,
                                            p.AutoSetTime, kShowSetTime);
    controls.overlayEnable = addCheckRow(_("Enable date and time overlay:"), ID_OVERLAY_ENABLE,
                                         p.DateTimeOverlay, kShowOverlayEnable);
    {
        wxStaticText* label = addLabel(_("Date and time format:"));
        wxArrayString formats;
        formats.Add(_("ISO8601 (with seconds, 4 digit year)"));
        formats.Add(_("ISO8601 (with seconds, 2 digit year)"));
        formats.Add(_("ISO8601 (without seconds, 4 digit year)"));
        formats.Add(_("ISO8601 (without seconds, 2 digit year)"));
        formats.Add(_("American (with seconds, 4 digit year)"));
        formats.Add(_("American (with seconds, 2 digit year)"));
        formats.Add(_("American (without seconds, 4 digit year)"));
        formats.Add(_("American (without seconds, 2 digit year)"));
        formats.Add(_("German (with seconds, 4 digit year)"));
        formats.Add(_("German (with seconds, 2 digit year)"));
        formats.Add(_("German (without seconds, 4 digit year)"));
        formats.Add(_("German (without seconds, 2 digit year)"));
        controls.overlayFormat =
            new wxChoice(page, ID_OVERLAY_FORMAT, wxDefaultPosition, wxDefaultSize, formats);
        SelectChoice(controls.overlayFormat, p.DateTimeFormat);
        grid->Add(controls.overlayFormat, 0, wxEXPAND);
        LabelControl(label, controls.overlayFormat);
        componentWindows[kShowOverlayFormat] = {label, controls.overlayFormat};
    }
    {
        wxStaticText* label = addLabel(_("Date and time color:"));
        controls.overlayColour = new wxButton(page, ID_OVERLAY_COLOUR, _("Choose"));
        const Rgb rgb = OverlayColourToRgb(p.DateTimeColor);
        controls.overlayColour->SetBackgroundColour(wxColour(rgb.red, rgb.green, rgb.blue));
        grid->Add(controls.overlayColour, 0);
        LabelControl(label, controls.overlayColour);
        componentWindows[kShowOverlayColour] = {label, controls.overlayColour};
    }
    {
        wxStaticText* label = addLabel(
            _("Date and time position:\nPlease use mouse to position \ntext inside the image."));
        controls.overlayPosition = new DTPosPicker(
            page, kPickerGridWidth, kPickerGridHeight,
            PositionToGrid(p.DateTimeHorizontalPosition, kPickerGridWidth),
            PositionToGrid(p.DateTimeVerticalPosition, kPickerGridHeight),
            OverlayTextWidth(controls.overlayFormat->GetSelection()), kOverlayTextHeight);
        controls.overlayPosition->SetBlockColour(controls.overlayColour->GetBackgroundColour());
        grid->Add(controls.overlayPosition, 0);
        LabelControl(label, controls.overlayPosition);
        componentWindows[kShowOverlayPosition] = {label, controls.overlayPosition};
    }
    if (p.DateTimeOverlay == 0)
        EnableOverlayControls(false);

    for (int component :
         {kShowDeviceName, kShowDestination, kShowLedMode, kShowSplitFiles, kShowStopRecording,
          kShowLowMemory, kShowCounterReset, kShowSetTime, kShowOverlayEnable, kShowOverlayFormat,
          kShowOverlayColour, kShowOverlayPosition}) {
        if (!(*ComponentMask(component) & ComponentBit(component)))
            ShowComponent(component, false);
    }

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxALL | wxEXPAND, kGap);
    page->SetSizer(top);
    return page;
}

wxPanel* SettingsDialog::BuildImagePage(wxWindow* book) {
    wxPanel* page = NewPage(book);
    const DeviceParameters& p = config->parameters;
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, kGap, kGap);
    grid->AddGrowableCol(1);

    wxArrayString sizes;
    sizes.Add(_("Full image"));
    sizes.Add(_("Full field"));
    sizes.Add(_("1/4 image"));
    sizes.Add(_("1/16 image"));
    controls.imageSize = new wxRadioBox(page, wxID_ANY, _("Image size"), wxDefaultPosition,
                                        wxDefaultSize, sizes, 1, wxRA_SPECIFY_COLS);
    SelectRadio(controls.imageSize, p.ImageSize);
    grid->Add(controls.imageSize, 0, wxEXPAND);
    componentWindows[kShowImageSize] = {controls.imageSize};

    // Frame rates are the same numbers in every language, written with the
    // language's decimal mark, as the sizes are.
    const wxString mark = wxNumberFormatter::GetDecimalSeparator();
    wxArrayString rates;
    rates.Add("PAL: 25; NTSC: 30");
    rates.Add("PAL: 12" + mark + "5; NTSC: 15");
    rates.Add("PAL: 6" + mark + "25; NTSC: 7" + mark + "5");
    rates.Add("PAL: 4; NTSC: 4");
    rates.Add("PAL: 2; NTSC: 2");
    rates.Add("PAL: 1; NTSC: 1");
    controls.frameRate =
        new wxRadioBox(page, wxID_ANY, _("Frame rate (frames per second)"), wxDefaultPosition,
                       wxDefaultSize, rates, 1, wxRA_SPECIFY_COLS);
    SelectRadio(controls.frameRate, p.FrameRate);
    grid->Add(controls.frameRate, 0, wxEXPAND);
    componentWindows[kShowFrameRate] = {controls.frameRate};

    auto addSliderRow = [&](const wxString& text, int id, int value, int low, int high,
                            wxSlider*& slider, wxStaticText*& valueLabel, int component) {
        wxStaticText* label = new wxStaticText(page, wxID_ANY, text);
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        slider = new wxSlider(page, id, value, low, high);
        row->Add(slider, 1, wxEXPAND);
        valueLabel = AddValueLabel(page, row, "100");
        valueLabel->SetLabel(Number(slider->GetValue()));
        grid->Add(row, 0, wxEXPAND);
        LabelControl(label, slider);
        componentWindows[component] = {label, slider, valueLabel};
    };
    addSliderRow(_("&JPEG quality:"), ID_JPEG_QUALITY,
                 std::clamp<int32_t>(p.JpegQuality, kJpegQualityMin, kJpegQualityMax),
                 kJpegQualityMin, kJpegQualityMax, controls.jpegQuality, controls.jpegQualityValue,
                 kShowJpegQuality);
    addSliderRow(_("Saturation:"), ID_SATURATION, SaturationToSlider(p.Saturation),
                 kSaturationSliderMin, kSaturationSliderMax, controls.saturation,
                 controls.saturationValue, kShowSaturation);
    addSliderRow(_("Conrast:"), ID_CONTRAST, ContrastToSlider(p.Contrast), kContrastSliderMin,
                 kContrastSliderMax, controls.contrast, controls.contrastValue, kShowContrast);
    addSliderRow(_("Brightness (IRE):"), ID_BRIGHTNESS, BrightnessToSlider(p.Brightness),
                 kBrightnessSliderMin, kBrightnessSliderMax, controls.brightness,
                 controls.brightnessValue, kShowBrightness);
    addSliderRow(_("Hue (deg):"), ID_HUE, HueToSlider(p.Hue), kHueSliderMin, kHueSliderMax,
                 controls.hue, controls.hueValue, kShowHue);

    for (int component = kShowImageSize; component <= kShowHue; ++component) {
        if (!(*ComponentMask(component) & ComponentBit(component)))
            ShowComponent(component, false);
    }

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxALL | wxEXPAND, kGap);
    page->SetSizer(top);
    return page;
}

wxPanel* SettingsDialog::BuildExpertPage(wxWindow* book) {
    wxPanel* page = NewPage(book);
    const DeviceParameters& p = config->parameters;
    const wxString labels[kComponentCount] = {
        _("Show 'Device name' component"),
        _("Show 'Destination memory' component"),
        _("Show 'LED mode' component"),
        _("Show 'Split files' component"),
        _("Show 'Stop recording after' component"),
        _("Show 'Low memory' component"),
        _("Show 'File counter reset' component"),
        _("Show 'Set time on connect' component"),
        _("Show 'Image size' component"),
        _("Show 'Frame rate' component"),
        _("Show 'JPEG quality' component"),
        _("Show 'Birghtness' component"),
        _("Show 'Saturation' component"),
        _("Show 'Contrast' component"),
        _("Show 'Hue' component"),
        _("Show 'Date time enable' component"),
        _("Show 'Date and time format' component"),
        _("Show 'Date and time color' component"),
        _("Show 'Date and time position' component"),
    };
    // Controls are made in the order they are seen, which is the order the
    // Tab key visits them: the left column top to bottom, then the right.
    auto addComponent = [&](wxSizer* column, int i) {
        controls.components[i] = new wxCheckBox(page, ID_COMPONENT_FIRST + i, labels[i]);
        controls.components[i]->SetValue((*ComponentMask(i) & ComponentBit(i)) != 0);
        column->Add(controls.components[i], 0, wxALL, 2);
    };
    wxBoxSizer* left = new wxBoxSizer(wxVERTICAL);
    for (int i : {kShowDeviceName, kShowDestination, kShowLedMode, kShowSplitFiles,
                  kShowStopRecording, kShowLowMemory, kShowCounterReset, kShowSetTime,
                  kShowOverlayEnable, kShowOverlayFormat, kShowOverlayColour, kShowOverlayPosition})
        addComponent(left, i);

    wxStaticText* minimumLabel =
        new wxStaticText(page, wxID_ANY, _("Minimum value for file split range"));
    left->Add(minimumLabel, 0, wxTOP | wxLEFT, kGap);
    wxBoxSizer* minimumRow = new wxBoxSizer(wxHORIZONTAL);
    controls.splitMinimum = new wxSlider(page, ID_SPLIT_MINIMUM, SplitRangeMin(p.FileSplitMinMax),
                                         0, kSplitRangeMinimumHigh);
    splitMinimumRange = Range{0, kSplitRangeMinimumHigh};
    LabelControl(minimumLabel, controls.splitMinimum);
    minimumRow->Add(controls.splitMinimum, 1, wxEXPAND);
    controls.splitMinimumValue = AddValueLabel(page, minimumRow, "88 min");
    controls.splitMinimumValue->SetLabel(Minutes(controls.splitMinimum->GetValue()));
    left->Add(minimumRow, 0, wxEXPAND | wxLEFT, kGap);

    wxStaticText* maximumLabel =
        new wxStaticText(page, wxID_ANY, _("Maximum value for file split range"));
    left->Add(maximumLabel, 0, wxTOP | wxLEFT, kGap);
    wxBoxSizer* maximumRow = new wxBoxSizer(wxHORIZONTAL);
    controls.splitMaximum = new wxSlider(page, ID_SPLIT_MAXIMUM, SplitRangeMax(p.FileSplitMinMax),
                                         kSplitRangeMaximumLow, kSplitRangeMaximumHigh);
    splitMaximumRange = Range{kSplitRangeMaximumLow, kSplitRangeMaximumHigh};
    LabelControl(maximumLabel, controls.splitMaximum);
    maximumRow->Add(controls.splitMaximum, 1, wxEXPAND);
    controls.splitMaximumValue = AddValueLabel(page, maximumRow, "88 min");
    controls.splitMaximumValue->SetLabel(Minutes(controls.splitMaximum->GetValue()));
    left->Add(maximumRow, 0, wxEXPAND | wxLEFT, kGap);

    wxBoxSizer* right = new wxBoxSizer(wxVERTICAL);
    for (int i = kShowImageSize; i <= kShowHue; ++i)
        addComponent(right, i);

    wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(left, 1, wxALL | wxEXPAND, kGap);
    top->Add(right, 1, wxALL | wxEXPAND, kGap);
    page->SetSizer(top);
    return page;
}

int32_t* SettingsDialog::ComponentMask(int index) {
    DeviceParameters& p = config->parameters;
    return kComponentBits[index].word == 1 ? &p.VisibleComponents1 : &p.VisibleComponents2;
}

int32_t SettingsDialog::ComponentBit(int index) {
    return kComponentBits[index].bit;
}

void SettingsDialog::ShowComponent(int index, bool show) {
    for (wxWindow* window : componentWindows[index])
        window->Show(show);
}

void SettingsDialog::EnableOverlayControls(bool enable) {
    controls.overlayFormat->Enable(enable);
    controls.overlayColour->Enable(enable);
    controls.overlayPosition->Enable(enable);
}

void SettingsDialog::UpdatePages() {
    wxBookCtrlBase* book = GetBookCtrl();
    const DeviceParameters& p = config->parameters;

    if (p.VisibleComponents1 & kDevicePageMask) {
        if (!devicePageInBook) {
            controls.devicePage->Show();
            book->InsertPage(kDevicePageIndex, controls.devicePage, _("Device configuration"),
                             false);
            devicePageInBook = true;
        }
    } else if (devicePageInBook) {
        controls.devicePage->Hide();
        book->RemovePage(kDevicePageIndex);
        devicePageInBook = false;
    }

    const size_t imageIndex = devicePageInBook ? 2 : 1;
    if (p.VisibleComponents2 & kImagePageMask) {
        if (!imagePageInBook) {
            controls.imagePage->Show();
            book->InsertPage(imageIndex, controls.imagePage, _("Image configuration"), false);
            imagePageInBook = true;
        }
    } else if (imagePageInBook) {
        controls.imagePage->Hide();
        book->RemovePage(imageIndex);
        imagePageInBook = false;
    }

    for (wxPanel* page :
         {controls.generalPage, controls.devicePage, controls.imagePage, controls.expertPage})
        page->Layout();

    // A page that became visible may need more room than the dialog has:
    // grow it, never shrink it under the user's hands.
    book->InvalidateBestSize();
    InvalidateBestSize();
    const wxSize wanted = GetBestSize();
    const wxSize now = GetSize();
    if (wanted.x > now.x || wanted.y > now.y)
        SetSize(wxSize(std::max(wanted.x, now.x), std::max(wanted.y, now.y)));
}

void SettingsDialog::OnSliderScroll(wxScrollEvent& event) {
    const int position = event.GetPosition();
    switch (event.GetId()) {
    case ID_STOP_AFTER:
        controls.stopAfterValue->SetLabel(Minutes(position));
        break;
    case ID_SPLIT_AFTER:
        controls.splitAfterValue->SetLabel(Minutes(position));
        break;
    case ID_LOW_MEMORY:
        controls.lowMemoryValue->SetLabel(Number(position));
        break;
    case ID_JPEG_QUALITY:
        controls.jpegQualityValue->SetLabel(Number(position));
        break;
    case ID_SATURATION:
        controls.saturationValue->SetLabel(Number(position));
        break;
    case ID_BRIGHTNESS:
        controls.brightnessValue->SetLabel(Number(position));
        break;
    case ID_CONTRAST:
        controls.contrastValue->SetLabel(Number(position));
        break;
    case ID_HUE:
        controls.hueValue->SetLabel(Number(position));
        break;
    case ID_SPLIT_MINIMUM: {
        controls.splitMinimumValue->SetLabel(Minutes(position));
        // The maximum slider is pushed up to stay above the new minimum. When
        // the new minimum passes the split slider's maximum, the split range
        // takes the maximum slider's new value as its upper end, so it stays
        // ordered and inside both range sliders.
        int high = splitAfterRange.high;
        if (high < position)
            high = std::max(controls.splitMaximum->GetValue(), position + 1);
        SetSliderRange(controls.splitAfter, splitAfterRange, position, high);
        SetSliderRange(controls.splitMaximum, splitMaximumRange, position + 1,
                       kSplitRangeMaximumHigh);
        controls.splitMaximumValue->SetLabel(Minutes(controls.splitMaximum->GetValue()));
        controls.splitAfterValue->SetLabel(Minutes(controls.splitAfter->GetValue()));
        break;
    }
    case ID_SPLIT_MAXIMUM: {
        controls.splitMaximumValue->SetLabel(Minutes(position));
        // Mirror image: the minimum slider is pushed down below the new
        // maximum, and a split range whose minimum would pass the new maximum
        // takes the minimum slider's new value as its lower end.
        int low = splitAfterRange.low;
        if (low > position)
            low = std::min(controls.splitMinimum->GetValue(), position - 1);
        SetSliderRange(controls.splitAfter, splitAfterRange, low, position);
        SetSliderRange(controls.splitMinimum, splitMinimumRange, 0, position - 1);
        controls.splitMinimumValue->SetLabel(Minutes(controls.splitMinimum->GetValue()));
        controls.splitAfterValue->SetLabel(Minutes(controls.splitAfter->GetValue()));
        break;
    }
    default:
        event.Skip();
        break;
    }
}

void SettingsDialog::OnComponentChecked(wxCommandEvent& event) {
    const int index = event.GetId() - ID_COMPONENT_FIRST;
    const bool checked = controls.components[index]->GetValue();
    ShowComponent(index, checked);
    // The mask changes in the record at once; Cancel does not restore it.
    int32_t* mask = ComponentMask(index);
    if (checked)
        *mask |= ComponentBit(index);
    else
        *mask &= ~ComponentBit(index);
    visibilityEdited = 1;
    UpdatePages();
}

void SettingsDialog::OnOverlayEnable(wxCommandEvent&) {
    EnableOverlayControls(controls.overlayEnable->GetValue());
}

void SettingsDialog::OnOverlayColour(wxCommandEvent&) {
    // The button sits on a page that is disabled while the record is not
    // usable; a stale record is never marked for writing.
    if (config->ParametersValid == 0)
        return;
    wxColour chosen;
    if (!services.chooseColour(this, controls.overlayColour->GetBackgroundColour(), chosen))
        return;
    controls.overlayPosition->SetBlockColour(chosen);
    controls.overlayColour->SetBackgroundColour(chosen);

    DeviceParameters& p = config->parameters;
    const int red = chosen.Red(), green = chosen.Green(), blue = chosen.Blue();
    const int32_t colour = OverlayColourFromRgb(red, green, blue);
    wxLogDebug("old color: 0x%X", static_cast<unsigned>(p.DateTimeColor));
    wxLogDebug("red: 0x%X; green: 0x%X; blue: 0x%X", red, green, blue);
    wxLogDebug("Y: 0x%X; Cb: 0x%X; Cr: 0x%X", (colour >> 16) & 0xFF, (colour >> 8) & 0xFF,
               colour & 0xFF);
    // Stored at once: the colour stays chosen even if the dialog is cancelled.
    p.DateTimeColor = colour;
    config->ParametersChanged = 1;
    wxLogDebug("new color: 0x%X", static_cast<unsigned>(colour));
}

void SettingsDialog::OnOverlayFormat(wxCommandEvent&) {
    controls.overlayPosition->SetBlockSize(OverlayTextWidth(controls.overlayFormat->GetSelection()),
                                           kOverlayTextHeight);
}

void SettingsDialog::OnExpertArm(wxCommandEvent&) {
    expertKeyState = kExpertArmed;
}

void SettingsDialog::OnExpertToggle(wxCommandEvent&) {
    if (expertKeyState != kExpertArmed)
        return;
    expertKeyState = kExpertUsed;
    wxBookCtrlBase* book = GetBookCtrl();
    if (expertPageInBook) {
        controls.expertPage->Hide();
        book->RemovePage(book->GetPageCount() - 1);
        expertPageInBook = false;
    } else {
        controls.expertPage->Show();
        book->AddPage(controls.expertPage, _("Expert mode"), true);
        expertPageInBook = true;
    }
    UpdatePages();
}

void SettingsDialog::StoreDeviceName() {
    // 63 bytes and the terminator: characters are dropped from the end until
    // the converted name fits, so a multibyte character is never cut in half.
    const wxMBConv& conv = nameIsLatin1 ? static_cast<const wxMBConv&>(wxConvISO8859_1)
                                        : static_cast<const wxMBConv&>(wxConvLibc);
    wxString text = controls.deviceName->GetValue();
    std::string bytes = EncodeName(text, conv);
    while (bytes.size() > kDeviceNameMaxBytes) {
        text.RemoveLast();
        bytes = EncodeName(text, conv);
    }
    const std::string stored(config->DeviceName,
                             strnlen(config->DeviceName, sizeof config->DeviceName));
    if (bytes == stored)
        return;
    wxLogDebug("device name changed");
    SetDeviceName(*config, bytes.c_str());
    config->DeviceNameChanged = 1;
    if (services.announceNewName)
        services.showMessage(_("Modified device name become valid after disconnecting and "
                               "reconnecting the USB device"),
                             "Message");
}

void SettingsDialog::OnOk(wxCommandEvent& event) {
    // Rows in a fixed order; each stores the control's value when it differs
    // from the stored one and sets the row's flag.
    {
        const int32_t value = controls.autoConnect->GetValue() ? 1 : 0;
        if (value != settings->autoConnect) {
            wxLogDebug("auto connect changed");
            settings->autoConnect = value;
            settings->autoConnectChanged = 1;
        }
    }
    {
        const int32_t value = controls.connectOnPlug->GetValue() ? 1 : 0;
        if (value != settings->connectOnPlug) {
            settings->connectOnPlug = value;
            settings->connectOnPlugChanged = 1;
        }
    }
    {
        const int32_t value = controls.overwriteWarning->GetSelection();
        if (value != settings->overwriteMode) {
            wxLogDebug("overwrite mode  changed");
            settings->overwriteMode = value;
            settings->overwriteModeChanged = 1;
        }
    }
    {
        const int32_t value = controls.sortFolders->GetSelection();
        if (value != wxNOT_FOUND && value != settings->downloadFolders) {
            wxLogDebug("download folders changed");
            settings->downloadFolders = value;
            settings->downloadFoldersChanged = 1;
        }
    }
    {
        const int selected = controls.language->GetSelection();
        const wxString value = selected == wxNOT_FOUND || selected >= static_cast<int>(languageValues.size())
                                   ? wxString()
                                   : languageValues[selected];
        if (value != settings->language) {
            wxLogDebug("language changed");
            settings->language = value;
            settings->languageChanged = 1;
        }
    }

    // The device pages are disabled while the record is not usable (no
    // device, or the user declined the defaults): nothing on them can have
    // been edited, and the values shown must not mark a stale record or name
    // for writing just because they do not survive their controls.
    if (config->ParametersValid != 0) {
        StoreDeviceName();

        DeviceParameters& p = config->parameters;
        auto store = [this](int32_t& field, int32_t value, const char* message) {
            if (value == field)
                return;
            wxLogDebug("%s", message);
            field = value;
            config->ParametersChanged = 1;
        };
        // A check box whose stored value is any non-zero counts as checked.
        auto storeFlag = [this](int32_t& field, bool checked, const char* message) {
            if (checked == (field != 0))
                return;
            wxLogDebug("%s", message);
            field = checked ? 1 : 0;
            config->ParametersChanged = 1;
        };

        store(p.ImageSize, controls.imageSize->GetSelection(), "image size changed");
        store(p.FrameRate, controls.frameRate->GetSelection(), "frame rate changed");
        store(p.Destmemory, controls.saveImagesTo->GetSelection(), "dstmemory changed");
        store(p.OneLedMode, controls.ledMode->GetSelection(), "user interface mode changed");
        store(p.AutoStopTime, controls.stopAfter->GetValue(), "AutoStopTime changed");
        store(p.FileSplitTime, controls.splitAfter->GetValue(), "FileSplitTime changed");
        storeFlag(p.CounterResetMode, controls.counterReset->GetValue(),
                  "checkBoxCounterReset changed");
        storeFlag(p.AutoSetTime, controls.setTimeOnConnect->GetValue(), "auto set time");
        {
            const wxPoint position = controls.overlayPosition->GetBlockPosition();
            if (position.x != PositionToGrid(p.DateTimeHorizontalPosition, kPickerGridWidth) ||
                position.y != PositionToGrid(p.DateTimeVerticalPosition, kPickerGridHeight)) {
                wxLogDebug("date and time position change");
                p.DateTimeHorizontalPosition = PositionFromGrid(position.x, kPickerGridWidth);
                p.DateTimeVerticalPosition = PositionFromGrid(position.y, kPickerGridHeight);
                config->ParametersChanged = 1;
                wxLogDebug("position: %d; %d", position.x, position.y);
                wxLogDebug("position: %d; %d", static_cast<int>(p.DateTimeHorizontalPosition),
                           static_cast<int>(p.DateTimeVerticalPosition));
            }
        }
        store(p.DateTimeFormat, controls.overlayFormat->GetSelection(),
              "date and time format change");
        store(p.JpegQuality, controls.jpegQuality->GetValue(), "quality changed");
        // The unit first: the threshold is converted with the new unit.
        store(p.LowMemUnit, controls.lowMemoryUnit->GetSelection(), "low mem unit changed");
        store(p.LedLowMem, LowMemFromSlider(controls.lowMemory->GetValue(), p.LowMemUnit),
              "low mem led changed");
        store(p.Saturation, SaturationFromSlider(controls.saturation->GetValue()),
              "Saturation changed");
        store(p.Brightness, BrightnessFromSlider(controls.brightness->GetValue()),
              "Brightness changed");
        store(p.Contrast, ContrastFromSlider(controls.contrast->GetValue()), "Contrast changed");
        store(p.Hue, HueFromSlider(controls.hue->GetValue()), "SaturationCb changed");
        store(p.DateTimeOverlay, controls.overlayEnable->GetValue() ? 1 : 0,
              "oberlay enable changed");
        if (controls.splitMinimum->GetValue() != SplitRangeMin(p.FileSplitMinMax))
            store(p.FileSplitMinMax,
                  WithSplitRangeMin(p.FileSplitMinMax, controls.splitMinimum->GetValue()),
                  "file split min changed");
        if (controls.splitMaximum->GetValue() != SplitRangeMax(p.FileSplitMinMax))
            store(p.FileSplitMinMax,
                  WithSplitRangeMax(p.FileSplitMinMax, controls.splitMaximum->GetValue()),
                  "file split max changed");
        if (visibilityEdited != config->ParametersChanged) {
            wxLogDebug("Show parameter changed");
            config->ParametersChanged = 1;
        }
    }
    event.Skip(); // the toolkit's own OK processing ends the dialog
}

// clang-format off
wxBEGIN_EVENT_TABLE(SettingsDialog, wxPropertySheetDialog)
    EVT_COMMAND_SCROLL(ID_STOP_AFTER, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_SPLIT_AFTER, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_JPEG_QUALITY, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_LOW_MEMORY, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_SATURATION, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_BRIGHTNESS, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_CONTRAST, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_HUE, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_SPLIT_MINIMUM, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_SCROLL(ID_SPLIT_MAXIMUM, SettingsDialog::OnSliderScroll)
    EVT_COMMAND_RANGE(ID_COMPONENT_FIRST, ID_COMPONENT_LAST, wxEVT_CHECKBOX,
                      SettingsDialog::OnComponentChecked)
    EVT_CHECKBOX(ID_OVERLAY_ENABLE, SettingsDialog::OnOverlayEnable)
    EVT_BUTTON(ID_OVERLAY_COLOUR, SettingsDialog::OnOverlayColour)
    EVT_CHOICE(ID_OVERLAY_FORMAT, SettingsDialog::OnOverlayFormat)
    EVT_BUTTON(wxID_OK, SettingsDialog::OnOk)
    EVT_MENU(ID_EXPERT_ARM, SettingsDialog::OnExpertArm)
    EVT_MENU(ID_EXPERT_TOGGLE, SettingsDialog::OnExpertToggle)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace vadrel
