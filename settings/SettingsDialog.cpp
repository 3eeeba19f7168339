#include "settings/SettingsDialog.h"

#include "settings/Accessible.h"
#include "settings/Conversions.h"
#include "settings/DTPosPicker.h"
#include "settings/Languages.h"

#include <wx/accel.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/numformatter.h>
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
#include <type_traits>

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

    ExposeDropDownFocus();
    rowControls.assign(Rows().size(), nullptr);
    controls.generalPage = BuildPage(book, RowPage::kGeneral);
    book->AddPage(controls.generalPage, _("General"), true);

    controls.devicePage = BuildPage(book, RowPage::kDevice);
    if (p.VisibleComponents1 & kDevicePageMask) {
        book->AddPage(controls.devicePage, _("Device configuration"), false);
        devicePageInBook = true;
    }

    controls.imagePage = BuildPage(book, RowPage::kImage);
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

SettingsDialog::~SettingsDialog() {
    // The pages go with the book as its children.
    if (wxBookCtrlBase* book = GetBookCtrl())
        RemoveBookPagesBeforeDestroy(book);
}

// One row of the General, Device configuration or Image configuration page.
// A row of a plain kind is built, shown and read back by the loops below from
// this description alone; a custom row names its own two steps.
struct SettingsDialog::Row {
    RowPage page;
    RowKind kind;
    int id;
    // The text beside the control (a radio box's title, the General page's
    // check box's own text); marked for the catalog, translated when built.
    const char* label;
    // Where the General page's check box goes: above the grid, with its text.
    bool aboveGrid;
    // The component whose bit shows the row, or -1 for always shown.
    int component;
    // Where the control (and, for some rows, the label) is kept for inspection.
    void (*keep)(SettingsControls& controls, wxWindow* control);
    void (*keepLabel)(SettingsControls& controls, wxWindow* label);
    // The stored value: a program setting and its changed flag, or a word of
    // the device record.
    int32_t ProgramSettings::*setting;
    int32_t ProgramSettings::*settingChanged;
    int32_t DeviceParameters::*parameter;
    // Choice and radio items, marked for the catalog; kNumbers: numbers
    // written with the language's decimal mark instead.
    std::vector<const char*> items;
    ItemText itemText;
    // Slider: range, the text of the value beside it, the width that text
    // gets and where that label is kept; a range taken from the record keeps
    // its ends in `liveRange`.
    void (*keepValue)(SettingsControls& controls, wxWindow* label);
    int low;
    int high;
    wxString (*valueText)(int value);
    const char* valueWidth;
    Range (*recordRange)(const DeviceParameters& p);
    Range SettingsDialog::*liveRange;
    // Conversions between the stored value and the control's; none is the
    // value itself.
    int (*toControl)(int32_t stored);
    int32_t (*fromControl)(int shown, int32_t stored);
    // A list whose selection is lost (a stored value outside the list) keeps
    // the stored value.
    bool keepUnselected;
    const char* changedMessage; // for the debug log; may be null
    // A custom row: builds its cell into the grid and returns its windows,
    // the labelled control first; reads itself back at OK.
    std::vector<wxWindow*> (SettingsDialog::*build)(wxWindow* page, wxSizer* grid);
    void (SettingsDialog::*read)();
};

namespace {

template <auto field> void Keep(SettingsControls& controls, wxWindow* control) {
    using Control = std::remove_pointer_t<std::remove_reference_t<decltype(controls.*field)>>;
    controls.*field = static_cast<Control*>(control);
}

// A check box whose stored value is any non-zero counts as checked: the
// stored value stays while the box agrees with it.
int32_t FlagFromBox(int checked, int32_t stored) {
    return (checked != 0) == (stored != 0) ? stored : checked;
}

int JpegQualityToSlider(int32_t quality) {
    return std::clamp<int32_t>(quality, kJpegQualityMin, kJpegQualityMax);
}

} // namespace

// The rows in the order they are seen, which is the order the Tab key visits
// them and the order OK reads them back.
const std::vector<SettingsDialog::Row>& SettingsDialog::Rows() {
    using K = RowKind;
    using P = RowPage;
    auto plain = [](P page, K kind, int id, const char* label, int component,
                    void (*keep)(SettingsControls&, wxWindow*), const char* message) {
        Row row{};
        row.page = page;
        row.kind = kind;
        row.id = id;
        row.label = label;
        row.component = component;
        row.keep = keep;
        row.changedMessage = message;
        return row;
    };
    auto setting = [&](K kind, const char* label, void (*keep)(SettingsControls&, wxWindow*),
                       int32_t ProgramSettings::*field, int32_t ProgramSettings::*changed,
                       const char* message) {
        Row row = plain(P::kGeneral, kind, wxID_ANY, label, -1, keep, message);
        row.setting = field;
        row.settingChanged = changed;
        return row;
    };
    auto parameter = [&](P page, K kind, int id, const char* label, int component,
                         void (*keep)(SettingsControls&, wxWindow*),
                         int32_t DeviceParameters::*field, const char* message) {
        Row row = plain(page, kind, id, label, component, keep, message);
        row.parameter = field;
        return row;
    };
    auto slider = [&](P page, int id, const char* label, int component,
                      void (*keep)(SettingsControls&, wxWindow*),
                      void (*keepValue)(SettingsControls&, wxWindow*),
                      int32_t DeviceParameters::*field, int low, int high,
                      int (*toControl)(int32_t), int32_t (*fromControl)(int, int32_t),
                      const char* message) {
        Row row = parameter(page, K::kSlider, id, label, component, keep, field, message);
        row.keepValue = keepValue;
        row.low = low;
        row.high = high;
        row.valueText = Number;
        row.valueWidth = "100";
        row.toControl = toControl;
        row.fromControl = fromControl;
        return row;
    };
    auto custom = [&](P page, const char* label, int component,
                      std::vector<wxWindow*> (SettingsDialog::*build)(wxWindow*, wxSizer*),
                      void (SettingsDialog::*read)()) {
        Row row = plain(page, K::kCustom, wxID_ANY, label, component, nullptr, nullptr);
        row.build = build;
        row.read = read;
        return row;
    };
    auto withItems = [](Row row, std::vector<const char*> items, ItemText text = kTranslated) {
        row.items = std::move(items);
        row.itemText = text;
        return row;
    };
    auto minutes = [](Row row) {
        row.valueText = Minutes;
        row.valueWidth = "88 min";
        return row;
    };

    static const std::vector<Row> rows = [&] {
        std::vector<Row> r;
        // General page
        r.push_back(setting(K::kCheck, N_("&Connect to first device on start up"),
                            Keep<&SettingsControls::autoConnect>, &ProgramSettings::autoConnect,
                            &ProgramSettings::autoConnectChanged, "auto connect changed"));
        r.back().id = ID_AUTO_CONNECT;
        r.back().aboveGrid = true;
        r.push_back(setting(K::kCheck, N_("Connect when a recorder is &plugged in"),
                            Keep<&SettingsControls::connectOnPlug>, &ProgramSettings::connectOnPlug,
                            &ProgramSettings::connectOnPlugChanged, nullptr));
        r.back().aboveGrid = true;
        r.push_back(withItems(
            setting(K::kChoice, N_("&Warn before overwriting files:"),
                    Keep<&SettingsControls::overwriteWarning>, &ProgramSettings::overwriteMode,
                    &ProgramSettings::overwriteModeChanged, "overwrite mode  changed"),
            {N_("Never"), N_("Once for every download"), N_("For every file")}));
        // In the order of the DownloadFolders values.
        r.push_back(withItems(
            setting(K::kChoice, N_("&Sort into folders:"), Keep<&SettingsControls::sortFolders>,
                    &ProgramSettings::downloadFolders, &ProgramSettings::downloadFoldersChanged,
                    "download folders changed"),
            {N_("None"), N_("YYYY/YYYY-MM-DD"), N_("YYYY-MM-DD")}));
        r.back().keepUnselected = true;
        r.push_back(custom(P::kGeneral, N_("&Language\n(needs restart program):"), -1,
                           &SettingsDialog::BuildLanguage, &SettingsDialog::ReadLanguage));

        // Device configuration page
        r.push_back(custom(P::kDevice, N_("Device name:"), kShowDeviceName,
                           &SettingsDialog::BuildDeviceName, &SettingsDialog::StoreDeviceName));
        r.back().keepLabel = Keep<&SettingsControls::nameLabel>;
        r.push_back(
            withItems(parameter(P::kDevice, K::kChoice, ID_SAVE_IMAGES_TO, N_("&Save images to:"),
                                kShowDestination, Keep<&SettingsControls::saveImagesTo>,
                                &DeviceParameters::Destmemory, "dstmemory changed"),
                      {N_("External Multi Media Card (MMC)"), N_("Build in memory")}));
        r.push_back(
            withItems(parameter(P::kDevice, K::kChoice, wxID_ANY, N_("&LED mode:"), kShowLedMode,
                                Keep<&SettingsControls::ledMode>, &DeviceParameters::OneLedMode,
                                "user interface mode changed"),
                      {N_("three LEDs mode"), N_("one LED mode")}));
        r.push_back(minutes(slider(
            P::kDevice, ID_SPLIT_AFTER, N_("&Split video files after:"), kShowSplitFiles,
            Keep<&SettingsControls::splitAfter>, Keep<&SettingsControls::splitAfterValue>,
            &DeviceParameters::FileSplitTime, 0, 0, nullptr, nullptr, "FileSplitTime changed")));
        r.back().recordRange = [](const DeviceParameters& p) {
            return Range{SplitRangeMin(p.FileSplitMinMax), SplitRangeMax(p.FileSplitMinMax)};
        };
        r.back().liveRange = &SettingsDialog::splitAfterRange;
        r.push_back(
            minutes(slider(P::kDevice, ID_STOP_AFTER, N_("&Stop recording after:\n(0 = disabled)"),
                           kShowStopRecording, Keep<&SettingsControls::stopAfter>,
                           Keep<&SettingsControls::stopAfterValue>, &DeviceParameters::AutoStopTime,
                           kAutoStopMin, kAutoStopMax, nullptr, nullptr, "AutoStopTime changed")));
        r.push_back(custom(P::kDevice, N_("&Switch to low memory \nmode below:"), kShowLowMemory,
                           &SettingsDialog::BuildLowMemory, &SettingsDialog::ReadLowMemory));
        r.push_back(parameter(P::kDevice, K::kCheck, ID_COUNTER_RESET,
                              N_("&Reset file counter after erase files:"), kShowCounterReset,
                              Keep<&SettingsControls::counterReset>,
                              &DeviceParameters::CounterResetMode, "checkBoxCounterReset changed"));
        r.back().fromControl = FlagFromBox;
        r.push_back(parameter(P::kDevice, K::kCheck, ID_SET_TIME_ON_CONNECT,
                              N_("&Set time on connect:"), kShowSetTime,
                              Keep<&SettingsControls::setTimeOnConnect>,
                              &DeviceParameters::AutoSetTime, "auto set time"));
        r.back().fromControl = FlagFromBox;
        r.push_back(parameter(P::kDevice, K::kCheck, ID_OVERLAY_ENABLE,
                              N_("Enable date and time overlay:"), kShowOverlayEnable,
                              Keep<&SettingsControls::overlayEnable>,
                              &DeviceParameters::DateTimeOverlay, "oberlay enable changed"));
        r.push_back(withItems(
            parameter(P::kDevice, K::kChoice, ID_OVERLAY_FORMAT, N_("Date and time format:"),
                      kShowOverlayFormat, Keep<&SettingsControls::overlayFormat>,
                      &DeviceParameters::DateTimeFormat, "date and time format change"),
            {N_("ISO8601 (with seconds, 4 digit year)"), N_("ISO8601 (with seconds, 2 digit year)"),
             N_("ISO8601 (without seconds, 4 digit year)"),
             N_("ISO8601 (without seconds, 2 digit year)"),
             N_("American (with seconds, 4 digit year)"),
             N_("American (with seconds, 2 digit year)"),
             N_("American (without seconds, 4 digit year)"),
             N_("American (without seconds, 2 digit year)"),
             N_("German (with seconds, 4 digit year)"), N_("German (with seconds, 2 digit year)"),
             N_("German (without seconds, 4 digit year)"),
             N_("German (without seconds, 2 digit year)")}));
        r.push_back(custom(P::kDevice, N_("Date and time color:"), kShowOverlayColour,
                           &SettingsDialog::BuildOverlayColour, nullptr));
        r.push_back(custom(P::kDevice,
                           N_("Date and time position:\nUse the mouse or the arrow keys to\n"
                              "place the text inside the image."),
                           kShowOverlayPosition, &SettingsDialog::BuildOverlayPosition,
                           &SettingsDialog::ReadOverlayPosition));

        // Image configuration page: two radio boxes side by side, then sliders.
        r.push_back(
            withItems(parameter(P::kImage, K::kRadio, wxID_ANY, N_("Image size"), kShowImageSize,
                                Keep<&SettingsControls::imageSize>, &DeviceParameters::ImageSize,
                                "image size changed"),
                      {N_("Full image"), N_("Full field"), N_("1/4 image"), N_("1/16 image")}));
        // Frame rates are the same numbers in every language, written with the
        // language's decimal mark, as the sizes are.
        r.push_back(withItems(parameter(P::kImage, K::kRadio, wxID_ANY,
                                        N_("Frame rate (frames per second)"), kShowFrameRate,
                                        Keep<&SettingsControls::frameRate>,
                                        &DeviceParameters::FrameRate, "frame rate changed"),
                              {"PAL: 25; NTSC: 30", "PAL: 12.5; NTSC: 15", "PAL: 6.25; NTSC: 7.5",
                               "PAL: 4; NTSC: 4", "PAL: 2; NTSC: 2", "PAL: 1; NTSC: 1"},
                              kNumbers));
        r.push_back(slider(P::kImage, ID_JPEG_QUALITY, N_("&JPEG quality:"), kShowJpegQuality,
                           Keep<&SettingsControls::jpegQuality>,
                           Keep<&SettingsControls::jpegQualityValue>,
                           &DeviceParameters::JpegQuality, kJpegQualityMin, kJpegQualityMax,
                           JpegQualityToSlider, nullptr, "quality changed"));
        r.push_back(slider(
            P::kImage, ID_SATURATION, N_("Saturation:"), kShowSaturation,
            Keep<&SettingsControls::saturation>, Keep<&SettingsControls::saturationValue>,
            &DeviceParameters::Saturation, kSaturationSliderMin, kSaturationSliderMax,
            SaturationToSlider, [](int shown, int32_t) { return SaturationFromSlider(shown); },
            "Saturation changed"));
        r.push_back(slider(
            P::kImage, ID_CONTRAST, N_("Conrast:"), kShowContrast,
            Keep<&SettingsControls::contrast>, Keep<&SettingsControls::contrastValue>,
            &DeviceParameters::Contrast, kContrastSliderMin, kContrastSliderMax, ContrastToSlider,
            [](int shown, int32_t) { return ContrastFromSlider(shown); }, "Contrast changed"));
        r.push_back(slider(
            P::kImage, ID_BRIGHTNESS, N_("Brightness (IRE):"), kShowBrightness,
            Keep<&SettingsControls::brightness>, Keep<&SettingsControls::brightnessValue>,
            &DeviceParameters::Brightness, kBrightnessSliderMin, kBrightnessSliderMax,
            BrightnessToSlider, [](int shown, int32_t) { return BrightnessFromSlider(shown); },
            "Brightness changed"));
        r.push_back(slider(
            P::kImage, ID_HUE, N_("Hue (deg):"), kShowHue, Keep<&SettingsControls::hue>,
            Keep<&SettingsControls::hueValue>, &DeviceParameters::Hue, kHueSliderMin, kHueSliderMax,
            HueToSlider, [](int shown, int32_t) { return HueFromSlider(shown); },
            "SaturationCb changed"));
        return r;
    }();
    return rows;
}

wxPanel* SettingsDialog::BuildPage(wxWindow* book, RowPage which) {
    wxPanel* page = NewPage(book);
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, kGap, kGap);
    grid->AddGrowableCol(1);
    const std::vector<Row>& rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (row.page != which)
            continue;
        if (row.aboveGrid) {
            top->Add(BuildControl(page, row, i), 0, wxALL, kGap);
            continue;
        }
        wxStaticText* label = nullptr;
        if (row.kind != RowKind::kRadio) {
            label = new wxStaticText(page, wxID_ANY, wxGetTranslation(row.label));
            grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        }
        std::vector<wxWindow*> windows;
        if (row.kind == RowKind::kCustom) {
            windows = (this->*row.build)(page, grid);
        } else {
            windows.push_back(BuildControl(page, row, i));
            if (row.kind == RowKind::kSlider) {
                wxBoxSizer* cell = new wxBoxSizer(wxHORIZONTAL);
                cell->Add(windows[0], 1, wxEXPAND);
                wxStaticText* value = AddValueLabel(page, cell, static_cast<wxSlider*>(windows[0]),
                                                    row.valueText, row.valueWidth);
                row.keepValue(controls, value);
                windows.push_back(value);
                grid->Add(cell, 0, wxEXPAND);
            } else {
                grid->Add(windows[0], 0,
                          row.kind == RowKind::kCheck ? int{wxALIGN_CENTER_VERTICAL}
                                                      : int{wxEXPAND});
            }
        }
        if (label != nullptr) {
            LabelControl(label, windows[0]);
            if (row.keepLabel)
                row.keepLabel(controls, label);
            windows.insert(windows.begin(), label);
        }
        if (row.component >= 0) {
            componentWindows[row.component] = windows;
            if (!(*ComponentMask(row.component) & ComponentBit(row.component)))
                ShowComponent(row.component, false);
        }
    }
    if (which == RowPage::kGeneral) {
        top->Add(grid, 0, wxALL | wxEXPAND, kGap);
    } else {
        top->Add(grid, 1, wxALL | wxEXPAND, kGap);
    }
    page->SetSizer(top);
    return page;
}

int32_t SettingsDialog::StoredValue(const Row& row) const {
    return row.page == RowPage::kGeneral ? settings->*row.setting
                                         : config->parameters.*row.parameter;
}

wxWindow* SettingsDialog::BuildControl(wxWindow* page, const Row& row, size_t index) {
    const int32_t stored = StoredValue(row);
    const int shown = row.toControl ? row.toControl(stored) : stored;
    wxArrayString items;
    const wxString mark = wxNumberFormatter::GetDecimalSeparator();
    for (const char* item : row.items) {
        wxString text = row.itemText == kNumbers ? wxString(item) : wxGetTranslation(item);
        if (row.itemText == kNumbers)
            text.Replace(".", mark);
        items.Add(text);
    }
    wxWindow* control = nullptr;
    switch (row.kind) {
    case RowKind::kCheck: {
        // The General page's box carries its own text; a row's box the label beside it.
        auto* box =
            new wxCheckBox(page, row.id, row.aboveGrid ? wxGetTranslation(row.label) : wxString());
        box->SetValue(shown != 0);
        control = box;
        break;
    }
    case RowKind::kChoice: {
        auto* choice = new wxChoice(page, row.id, wxDefaultPosition, wxDefaultSize, items);
        SelectChoice(choice, shown);
        control = choice;
        break;
    }
    case RowKind::kRadio: {
        auto* radio = new wxRadioBox(page, row.id, wxGetTranslation(row.label), wxDefaultPosition,
                                     wxDefaultSize, items, 1, wxRA_SPECIFY_COLS);
        SelectRadio(radio, shown);
        RadioButtonsInScreenOrder(radio);
        control = radio;
        break;
    }
    case RowKind::kSlider: {
        const Range range =
            row.recordRange ? row.recordRange(config->parameters) : Range{row.low, row.high};
        auto* slider =
            new wxSlider(page, row.id, shown, range.low, std::max(range.high, range.low + 1));
        if (row.liveRange)
            SetSliderRange(slider, this->*row.liveRange, range.low, range.high);
        control = slider;
        break;
    }
    case RowKind::kCustom:
        break;
    }
    rowControls[index] = control;
    row.keep(controls, control);
    return control;
}

int SettingsDialog::ControlValue(const Row& row, size_t index) const {
    wxWindow* control = rowControls[index];
    switch (row.kind) {
    case RowKind::kCheck:
        return static_cast<wxCheckBox*>(control)->GetValue() ? 1 : 0;
    case RowKind::kChoice:
        return static_cast<wxChoice*>(control)->GetSelection();
    case RowKind::kRadio:
        return static_cast<wxRadioBox*>(control)->GetSelection();
    case RowKind::kSlider:
        return static_cast<wxSlider*>(control)->GetValue();
    case RowKind::kCustom:
        break;
    }
    return 0;
}

// Stores a row's value when it differs from the stored one and sets the
// row's flag.
void SettingsDialog::ReadRow(const Row& row, size_t index) {
    if (row.kind == RowKind::kCustom) {
        if (row.read)
            (this->*row.read)();
        return;
    }
    const int shown = ControlValue(row, index);
    if (row.keepUnselected && shown == wxNOT_FOUND)
        return;
    if (row.page == RowPage::kGeneral) {
        int32_t& field = settings->*row.setting;
        if (shown == field)
            return;
        if (row.changedMessage != nullptr)
            wxLogDebug("%s", row.changedMessage);
        field = shown;
        settings->*row.settingChanged = 1;
        return;
    }
    int32_t& field = config->parameters.*row.parameter;
    StoreParameter(field, row.fromControl ? row.fromControl(shown, field) : shown,
                   row.changedMessage);
}

void SettingsDialog::StoreParameter(int32_t& field, int32_t value, const char* message) {
    if (value == field)
        return;
    if (message != nullptr)
        wxLogDebug("%s", message);
    field = value;
    config->ParametersChanged = 1;
}

std::vector<wxWindow*> SettingsDialog::BuildLanguage(wxWindow* page, wxSizer* grid) {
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
    grid->Add(controls.language, 0, wxEXPAND);
    return {controls.language};
}

void SettingsDialog::ReadLanguage() {
    const int selected = controls.language->GetSelection();
    const wxString value =
        selected == wxNOT_FOUND || selected >= static_cast<int>(languageValues.size())
            ? wxString()
            : languageValues[selected];
    if (value != settings->language) {
        wxLogDebug("language changed");
        settings->language = value;
        settings->languageChanged = 1;
    }
}

// Device name, shown in the system's 8-bit encoding; bytes that encoding
// cannot convert are shown as Latin-1 so that the name survives the trip.
std::vector<wxWindow*> SettingsDialog::BuildDeviceName(wxWindow* page, wxSizer* grid) {
    const std::string stored(config->DeviceName,
                             strnlen(config->DeviceName, sizeof config->DeviceName));
    wxString shown(stored.c_str(), wxConvLibc);
    if (shown.empty() && !stored.empty()) {
        shown = wxString(stored.c_str(), wxConvISO8859_1);
        nameIsLatin1 = true;
    }
    controls.deviceName = new wxTextCtrl(page, wxID_ANY, shown, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "text");
    controls.deviceName->SetMaxLength(kDeviceNameMaxBytes);
    grid->Add(controls.deviceName, 0, wxEXPAND);
    return {controls.deviceName};
}

std::vector<wxWindow*> SettingsDialog::BuildLowMemory(wxWindow* page, wxSizer* grid) {
    const DeviceParameters& p = config->parameters;
    wxBoxSizer* cell = new wxBoxSizer(wxVERTICAL);
    wxArrayString units;
    units.Add(_("Percent"));
    units.Add(_("MByte"));
    controls.lowMemoryUnit = new wxRadioBox(page, wxID_ANY, _("Unit"), wxDefaultPosition,
                                            wxDefaultSize, units, 2, wxRA_SPECIFY_COLS);
    SelectRadio(controls.lowMemoryUnit, p.LowMemUnit);
    RadioButtonsInScreenOrder(controls.lowMemoryUnit);
    cell->Add(controls.lowMemoryUnit, 0);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    controls.lowMemory =
        new wxSlider(page, ID_LOW_MEMORY, LowMemToSlider(p.LedLowMem, p.LowMemUnit),
                     kLowMemSliderMin, kLowMemSliderMax);
    row->Add(controls.lowMemory, 1, wxEXPAND);
    controls.lowMemoryValue = AddValueLabel(page, row, controls.lowMemory, Number, "100");
    cell->Add(row, 0, wxEXPAND);
    grid->Add(cell, 0, wxEXPAND);
    return {controls.lowMemory, controls.lowMemoryValue, controls.lowMemoryUnit};
}

void SettingsDialog::ReadLowMemory() {
    DeviceParameters& p = config->parameters;
    // The unit first: the threshold is converted with the new unit.
    StoreParameter(p.LowMemUnit, controls.lowMemoryUnit->GetSelection(), "low mem unit changed");
    StoreParameter(p.LedLowMem, LowMemFromSlider(controls.lowMemory->GetValue(), p.LowMemUnit),
                   "low mem led changed");
}

std::vector<wxWindow*> SettingsDialog::BuildOverlayColour(wxWindow* page, wxSizer* grid) {
    controls.overlayColour = new wxButton(page, ID_OVERLAY_COLOUR, _("Choose"));
    const Rgb rgb = OverlayColourToRgb(config->parameters.DateTimeColor);
    controls.overlayColour->SetBackgroundColour(wxColour(rgb.red, rgb.green, rgb.blue));
    grid->Add(controls.overlayColour, 0);
    return {controls.overlayColour};
}

std::vector<wxWindow*> SettingsDialog::BuildOverlayPosition(wxWindow* page, wxSizer* grid) {
    const DeviceParameters& p = config->parameters;
    controls.overlayPosition = new DTPosPicker(
        page, kPickerGridWidth, kPickerGridHeight,
        PositionToGrid(p.DateTimeHorizontalPosition, kPickerGridWidth),
        PositionToGrid(p.DateTimeVerticalPosition, kPickerGridHeight),
        OverlayTextWidth(controls.overlayFormat->GetSelection()), kOverlayTextHeight);
    controls.overlayPosition->SetBlockColour(controls.overlayColour->GetBackgroundColour());
    grid->Add(controls.overlayPosition, 0);
    // The overlay's rows follow its enable box, which comes before them.
    if (p.DateTimeOverlay == 0)
        EnableOverlayControls(false);
    return {controls.overlayPosition};
}

void SettingsDialog::ReadOverlayPosition() {
    DeviceParameters& p = config->parameters;
    const wxPoint position = controls.overlayPosition->GetBlockPosition();
    if (position.x == PositionToGrid(p.DateTimeHorizontalPosition, kPickerGridWidth) &&
        position.y == PositionToGrid(p.DateTimeVerticalPosition, kPickerGridHeight))
        return;
    wxLogDebug("date and time position change");
    p.DateTimeHorizontalPosition = PositionFromGrid(position.x, kPickerGridWidth);
    p.DateTimeVerticalPosition = PositionFromGrid(position.y, kPickerGridHeight);
    config->ParametersChanged = 1;
    wxLogDebug("position: %d; %d", position.x, position.y);
    wxLogDebug("position: %d; %d", static_cast<int>(p.DateTimeHorizontalPosition),
               static_cast<int>(p.DateTimeVerticalPosition));
}

// The value beside a slider, as wide as `widthTemplate`; it follows the
// slider's scrolls.
wxStaticText* SettingsDialog::AddValueLabel(wxWindow* page, wxSizer* row, wxSlider* slider,
                                            wxString (*text)(int), const char* widthTemplate) {
    int width = 0;
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    page->GetTextExtent(widthTemplate, &width, nullptr, nullptr, nullptr, &font);
    wxStaticText* label = new wxStaticText(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    label->SetMinSize(wxSize(width, -1));
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kGap);
    label->SetLabel(text(slider->GetValue()));
    valueLabels.push_back(ValueLabel{slider->GetId(), label, text});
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

wxSlider* SettingsDialog::AddExpertSlider(wxWindow* page, wxSizer* column, const wxString& text,
                                          int id, int value, Range range) {
    wxStaticText* label = new wxStaticText(page, wxID_ANY, text);
    column->Add(label, 0, wxTOP | wxLEFT, kGap);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    wxSlider* slider = new wxSlider(page, id, value, range.low, range.high);
    LabelControl(label, slider);
    row->Add(slider, 1, wxEXPAND);
    AddValueLabel(page, row, slider, Minutes, "88 min");
    column->Add(row, 0, wxEXPAND | wxLEFT, kGap);
    return slider;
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

    splitMinimumRange = Range{0, kSplitRangeMinimumHigh};
    controls.splitMinimum =
        AddExpertSlider(page, left, _("Minimum value for file split range"), ID_SPLIT_MINIMUM,
                        SplitRangeMin(p.FileSplitMinMax), splitMinimumRange);
    controls.splitMinimumValue = valueLabels.back().label;
    splitMaximumRange = Range{kSplitRangeMaximumLow, kSplitRangeMaximumHigh};
    controls.splitMaximum =
        AddExpertSlider(page, left, _("Maximum value for file split range"), ID_SPLIT_MAXIMUM,
                        SplitRangeMax(p.FileSplitMinMax), splitMaximumRange);
    controls.splitMaximumValue = valueLabels.back().label;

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
        RemoveBookPage(book, kDevicePageIndex);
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
        RemoveBookPage(book, imageIndex);
        imagePageInBook = false;
    }

    // Each page is laid out in no less room than it needs: a page that has
    // just come in (a new one has no room yet) or shows more rows would
    // squeeze its controls into the room it had until the toolkit gives it
    // the dialog's grown size, and the toolkit complains about the squeezed
    // controls. The General page, always in the book, has the book's room.
    const wxSize room = controls.generalPage->GetSize();
    for (wxPanel* page :
         {controls.generalPage, controls.devicePage, controls.imagePage, controls.expertPage}) {
        page->InvalidateBestSize();
        wxSize size = page->GetSize();
        size.IncTo(room);
        size.IncTo(page->GetBestSize());
        page->SetSize(size);
        page->Layout();
    }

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
    const auto shown =
        std::find_if(valueLabels.begin(), valueLabels.end(),
                     [&](const ValueLabel& v) { return v.sliderId == event.GetId(); });
    if (shown == valueLabels.end()) {
        event.Skip();
        return;
    }
    shown->label->SetLabel(shown->text(position));
    switch (event.GetId()) {
    case ID_SPLIT_MINIMUM: {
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
        RemoveBookPage(book, book->GetPageCount() - 1);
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
    // The device pages are disabled while the record is not usable (no
    // device, or the user declined the defaults): nothing on them can have
    // been edited, and the values shown must not mark a stale record or name
    // for writing just because they do not survive their controls.
    const bool parametersUsable = config->ParametersValid != 0;
    const std::vector<Row>& rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].page == RowPage::kGeneral || parametersUsable)
            ReadRow(rows[i], i);
    if (parametersUsable) {
        DeviceParameters& p = config->parameters;
        if (controls.splitMinimum->GetValue() != SplitRangeMin(p.FileSplitMinMax))
            StoreParameter(p.FileSplitMinMax,
                           WithSplitRangeMin(p.FileSplitMinMax, controls.splitMinimum->GetValue()),
                           "file split min changed");
        if (controls.splitMaximum->GetValue() != SplitRangeMax(p.FileSplitMinMax))
            StoreParameter(p.FileSplitMinMax,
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
