/*
 * Builds the preferences dialog from a table of rows, fills its controls from the program settings
 * and the device record, and writes edits back on OK. The constructor calls BuildPage per page,
 * which makes standard controls through BuildControl and leaves custom rows to their own build
 * functions; OnOk walks the same table through ReadRow. The position in the table is the key
 * shared by both passes, as rowControls is indexed by it. In between, the event handlers keep
 * value labels, split sliders and overlay picker in step. The overlay colour does not wait for OK:
 * its handler stores it directly.
 */
#include "settings/SettingsDialog.h"

#include "settings/Accessible.h"
#include "settings/Conversions.h"
#include "settings/DTPosPicker.h"
#include "settings/Languages.h"
#include "settings/SettingsParts.h"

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

wxPanel* NewPage(wxWindow* book) {
    return new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
}

wxString Minutes(int value) {
    return wxString::Format(_("%d min"), value);
}

// Plain digits with nothing to translate; like Minutes, it has the signature AddValueLabel takes
// for turning a slider position into text.
wxString Number(int value) {
    return wxString::Format("%d", value);
}

namespace {

// A stored value outside the list selects nothing (and reads back as -1).
void SelectChoice(wxChoice* choice, int32_t index) {
    // With 4 items, 0 to 3 select an item, while 4 or -1 clear the selection. ReadRow then sees
    // wxNOT_FOUND, which its keepUnselected test relies on.
    if (index >= 0 && static_cast<unsigned>(index) < choice->GetCount())
        choice->SetSelection(index);
    else
        choice->SetSelection(wxNOT_FOUND);
}

// A stored value outside the list keeps the radio box's default selection.
void SelectRadio(wxRadioBox* radio, int32_t index) {
    // Because the default selection stays, the control then shows something other than the stored
    // value, and reading the row back compares as a change.
    if (index >= 0 && static_cast<unsigned>(index) < radio->GetCount())
        radio->SetSelection(index);
}

// The device name in 8-bit form; falls back to UTF-8 for text the chosen
// encoding cannot hold.
std::string EncodeName(const wxString& text, const wxMBConv& conv) {
    const wxScopedCharBuffer bytes = text.mb_str(conv);
    // A failed conversion gives an empty buffer, so an empty result counts as failure only when
    // there was text to convert. An empty name stays empty and takes the normal path.
    if (bytes.length() == 0 && !text.empty()) {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return std::string(utf8.data(), utf8.length());
    }
    return std::string(bytes.data(), bytes.length());
}

// Writes `chosen` only when the user confirms; on false the caller must leave its colour alone.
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

// Both pointers are dereferenced while the pages are built and again on OK, so neither may be null
// and both must outlive the dialog.
SettingsDialog::SettingsDialog(wxWindow* parent, ProgramSettings* programSettings,
                               DeviceConfig* deviceConfig, SettingsDialogServices dialogServices)
    : settings(programSettings), config(deviceConfig), services(std::move(dialogServices)) {
    // Empty services get working defaults here, so later code calls these three without testing
    // them. It must happen before the pages are built, since BuildLanguage already asks for the
    // installed languages.
    if (!services.showMessage)
        services.showMessage = [](const wxString& text, const wxString& caption) {
            ShowMessageBox(text, caption, wxOK | wxCENTRE);
        };
    if (!services.chooseColour)
        services.chooseColour = DefaultChooseColour;
    if (!services.installedLanguages)
        services.installedLanguages = [](const wxString& appName) {
            return InstalledLanguages(".", appName);
        };

    // Lets validation and data transfer descend into the pages, whose controls are not direct
    // children of the dialog.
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
    // One slot per table row, which BuildControl fills by index, so the vector needs its full size
    // before the first page is built. Custom rows built by their own function leave their slot
    // null.
    rowControls.assign(Rows().size(), nullptr);
    controls.generalPage = BuildPage(book, RowPage::kGeneral);
    book->AddPage(controls.generalPage, _("General"), true);

    controls.devicePage = BuildPage(book, RowPage::kDevice);
    // The page joins the book only if at least one of its component bits is set. It is built in
    // either case, because OnOk reads its controls whether or not the user can see them.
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
    // Disabling a page disables the controls on it too, without touching their own enabled state.
    controls.devicePage->Enable(parametersUsable);
    controls.imagePage->Enable(parametersUsable);
    // The pages are children of the book window even when not added to it, so one left out must be
    // hidden or it would be drawn over the others.
    controls.expertPage->Hide();
    if (!devicePageInBook)
        controls.devicePage->Hide();
    if (!imagePageInBook)
        controls.imagePage->Hide();

    // Sizes the dialog to its contents, so it has to follow the last page added to the book.
    LayoutDialog();

    // Accelerators arrive as menu commands, which is why the event table binds these two
    // identifiers with EVT_MENU although the dialog has no menu.
    wxAcceleratorEntry keys[2];
    keys[0].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'R', ID_EXPERT_ARM);
    keys[1].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'P', ID_EXPERT_TOGGLE);
    SetAcceleratorTable(wxAcceleratorTable(2, keys));

    expertKeyState = kExpertIdle;
    // Starts equal to the record's own flag, so that OnOk finds no difference between the two in a
    // dialog nobody edited.
    visibilityEdited = config->ParametersChanged;
}

SettingsDialog::~SettingsDialog() {
    // The pages go with the book as its children.
    if (wxBookCtrlBase* book = GetBookCtrl())
        RemoveBookPagesBeforeDestroy(book);
}

// Takes the rows of one page in table order, which is therefore also the order on screen and of
// the Tab key. The order matters for building as well: a custom row may use controls made by
// earlier rows, as BuildOverlayPosition does with the overlay's format and colour.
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
        // Such a row carries its own text and skips the rest of the loop: it gets no label and no
        // entry in componentWindows, so a visibility bit has no effect on it here.
        if (row.aboveGrid) {
            top->Add(BuildControl(page, row, i), 0, wxALL, kGap);
            continue;
        }
        // A radio box shows its caption in its own frame, so it gets no separate label.
        wxStaticText* label = nullptr;
        if (row.kind != RowKind::kRadio) {
            label = new wxStaticText(page, wxID_ANY, wxGetTranslation(row.label));
            grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        }
        std::vector<wxWindow*> windows;
        if (row.kind == RowKind::kCustom) {
            // A custom build function adds its windows to the grid itself. It must return at least
            // one, with the main control first, since the label is tied to windows[0] below.
            windows = (this->*row.build)(page, grid);
        } else {
            windows.push_back(BuildControl(page, row, i));
            if (row.kind == RowKind::kSlider) {
                wxBoxSizer* cell = new wxBoxSizer(wxHORIZONTAL);
                cell->Add(windows[0], 1, wxEXPAND);
                wxStaticText* value = AddValueLabel(page, cell, static_cast<wxSlider*>(windows[0]),
                                                    row.valueText, row.valueWidth);
                // Called without a test, so a slider row in the grid has to supply keepValue.
                row.keepValue(controls, value);
                windows.push_back(value);
                grid->Add(cell, 0, wxEXPAND);
            } else {
                // The two flags come from different enumerations; int{} gives both arms of the
                // conditional the same type.
                grid->Add(windows[0], 0,
                          row.kind == RowKind::kCheck ? int{wxALIGN_CENTER_VERTICAL}
                                                      : int{wxEXPAND});
            }
        }
        if (label != nullptr) {
            // Has to come before the insertion below, while windows[0] is still the control and
            // not the label itself.
            LabelControl(label, windows[0]);
            if (row.keepLabel)
                row.keepLabel(controls, label);
            windows.insert(windows.begin(), label);
        }
        // A negative component marks a row without a visibility bit. For the others the list holds
        // label, control and any value label, so that they can be shown or hidden together. A row
        // whose bit is clear starts hidden, but its control exists and OnOk still reads it.
        if (row.component >= 0) {
            componentWindows[row.component] = windows;
            if (!(*ComponentMask(row.component) & ComponentBit(row.component)))
                ShowComponent(row.component, false);
        }
    }
    // On the General page the grid keeps its natural height; on the other pages it takes up the
    // spare height.
    if (which == RowPage::kGeneral) {
        top->Add(grid, 0, wxALL | wxEXPAND, kGap);
    } else {
        top->Add(grid, 1, wxALL | wxEXPAND, kGap);
    }
    page->SetSizer(top);
    return page;
}

// The page decides which object the row's member pointer belongs to: General rows must set
// `setting`, the others `parameter`. ReadRow makes the same choice when it writes.
int32_t SettingsDialog::StoredValue(const Row& row) const {
    return row.page == RowPage::kGeneral ? settings->*row.setting
                                         : config->parameters.*row.parameter;
}

// Converts the stored value to control units, makes the control for the row's kind and files it
// twice: by table position for ReadRow, and through row.keep for the handlers that need it by
// name. `index` must be the row's position in Rows().
wxWindow* SettingsDialog::BuildControl(wxWindow* page, const Row& row, size_t index) {
    const int32_t stored = StoredValue(row);
    const int shown = row.toControl ? row.toControl(stored) : stored;
    wxArrayString items;
    const wxString mark = wxNumberFormatter::GetDecimalSeparator();
    for (const char* item : row.items) {
        wxString text = row.itemText == kNumbers ? wxString(item) : wxGetTranslation(item);
        // Numeric items are written with a point in the table and shown with the user's decimal
        // mark: "2.5" becomes "2,5" where that is a comma. Other items are translated instead.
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
        // Some ranges come from the device record and are not fixed in the table, so they are
        // worked out when the control is made.
        const Range range =
            row.recordRange ? row.recordRange(config->parameters) : Range{row.low, row.high};
        // A range of one value, say 5 to 5, is created as 5 to 6 because the slider needs two
        // different ends. For a row with a live range, SetSliderRange then records the true 5 to 5
        // and disables the slider.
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

// The inverse of BuildControl, still in control units. The casts are unchecked and rely on
// BuildControl having filled this slot for the same row. A choice without a selection gives -1.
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
    // A custom row compares and stores in its own read function, and is passed over if it has
    // none; ControlValue would just return 0 for it.
    if (row.kind == RowKind::kCustom) {
        if (row.read)
            (this->*row.read)();
        return;
    }
    const int shown = ControlValue(row, index);
    // Nothing selected means the stored value was not in the list. Leaving here preserves that
    // value, where going on would replace it with one derived from -1.
    if (row.keepUnselected && shown == wxNOT_FOUND)
        return;
    // General settings are compared and stored in control units: fromControl is not applied here,
    // so a conversion made by toControl would not be undone.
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
    // fromControl also receives the old field value, so a conversion can take it into account.
    // StoreParameter then compares in record units.
    StoreParameter(field, row.fromControl ? row.fromControl(shown, field) : shown,
                   row.changedMessage);
}

// `field` must belong to config->parameters, because the flag raised is the one for that record.
// The flag is set but not cleared here, so a change already pending stays pending.
void SettingsDialog::StoreParameter(int32_t& field, int32_t value, const char* message) {
    if (value == field)
        return;
    if (message != nullptr)
        wxLogDebug("%s", message);
    field = value;
    config->ParametersChanged = 1;
}

// languageValues and the visible list run in parallel: the same index gives the value to store and
// the text to show. Entries must be added to both in the same order.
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
    // The match is case-sensitive. A stored language whose catalog is no longer installed is not
    // found, which leaves the list without a selection.
    controls.language->SetSelection(languageValues.Index(settings->language, true));
    grid->Add(controls.language, 0, wxEXPAND);
    return {controls.language};
}

void SettingsDialog::ReadLanguage() {
    const int selected = controls.language->GetSelection();
    // The value is taken from languageValues and not from the visible text, which is translated.
    // No selection reads as an empty string, so a stored language that was not in the list is
    // replaced by that on OK.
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
    // The name may fill its array without a terminator, so the length is bounded by the array's
    // size.
    const std::string stored(config->DeviceName,
                             strnlen(config->DeviceName, sizeof config->DeviceName));
    wxString shown(stored.c_str(), wxConvLibc);
    if (shown.empty() && !stored.empty()) {
        shown = wxString(stored.c_str(), wxConvISO8859_1);
        // Remembered for StoreDeviceName, which must encode with the same conversion. With the
        // other one, a name nobody touched could come out as different bytes and count as changed.
        nameIsLatin1 = true;
    }
    controls.deviceName = new wxTextCtrl(page, wxID_ANY, shown, wxDefaultPosition, wxDefaultSize, 0,
                                         wxDefaultValidator, "text");
    // The control counts characters, not bytes, so a name with multibyte characters can still be
    // too long. StoreDeviceName does the exact trimming.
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
    // The slider position is in the record's current unit. Choosing another unit leaves the slider
    // where it is, and the same number is then read in the new unit.
    controls.lowMemory =
        new wxSlider(page, ID_LOW_MEMORY, LowMemToSlider(p.LedLowMem, p.LowMemUnit),
                     kLowMemSliderMin, kLowMemSliderMax);
    row->Add(controls.lowMemory, 1, wxEXPAND);
    controls.lowMemoryValue = AddValueLabel(page, row, controls.lowMemory, Number, "100");
    cell->Add(row, 0, wxEXPAND);
    grid->Add(cell, 0, wxEXPAND);
    // The slider comes first because BuildPage ties the row's label to the first window.
    return {controls.lowMemory, controls.lowMemoryValue, controls.lowMemoryUnit};
}

void SettingsDialog::ReadLowMemory() {
    DeviceParameters& p = config->parameters;
    // The unit first: the threshold is converted with the new unit.
    StoreParameter(p.LowMemUnit, controls.lowMemoryUnit->GetSelection(), "low mem unit changed");
    // With the slider at 20, the percent unit stores 20 and the megabyte unit 20 * 1048576 =
    // 20971520.
    StoreParameter(p.LedLowMem, LowMemFromSlider(controls.lowMemory->GetValue(), p.LowMemUnit),
                   "low mem led changed");
}

std::vector<wxWindow*> SettingsDialog::BuildOverlayColour(wxWindow* page, wxSizer* grid) {
    controls.overlayColour = new wxButton(page, ID_OVERLAY_COLOUR, _("Choose"));
    const Rgb rgb = OverlayColourToRgb(config->parameters.DateTimeColor);
    // The button's background serves as the dialog's copy of the colour: the position picker and
    // the colour chooser both take their starting colour from it.
    controls.overlayColour->SetBackgroundColour(wxColour(rgb.red, rgb.green, rgb.blue));
    grid->Add(controls.overlayColour, 0);
    return {controls.overlayColour};
}

std::vector<wxWindow*> SettingsDialog::BuildOverlayPosition(wxWindow* page, wxSizer* grid) {
    const DeviceParameters& p = config->parameters;
    // Reads the format's selection and the colour button, so both rows must come earlier in the
    // table; otherwise their pointers are not set yet.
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
    // Compared in grid units, because the grid is much coarser than the per mille of the record:
    // 45 units stand for 1000 steps across. Comparing after conversion to per mille could mark an
    // untouched position as changed and shift it.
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
    // The width is measured from a sample text and then fixed, with automatic resizing off, so a
    // longer or shorter value does not move the slider while it is dragged.
    page->GetTextExtent(widthTemplate, &width, nullptr, nullptr, nullptr, &font);
    wxStaticText* label = new wxStaticText(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    label->SetMinSize(wxSize(width, -1));
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kGap);
    label->SetLabel(text(slider->GetValue()));
    // OnSliderScroll finds the label by the slider's identifier, so each slider with a label needs
    // an identifier of its own and a scroll entry in the event table.
    valueLabels.push_back(ValueLabel{slider->GetId(), label, text});
    return label;
}

// The toolkit cannot show a slider of a single value, so such a range fixes
// the slider at that value, disabled. A range whose ends are out of order is
// taken as its lower end alone.
void SettingsDialog::SetSliderRange(wxSlider* slider, Range& range, int low, int high) {
    if (high < low)
        high = low;
    // Keeps the true range, which the slider cannot report for a single value: for 7 to 7 it says
    // 7 to 8. OnSliderScroll therefore reads the split range from this member and not from the
    // slider.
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

// Touches the three controls without testing them, so it can first be called once the position
// picker, the last of them, exists.
void SettingsDialog::EnableOverlayControls(bool enable) {
    controls.overlayFormat->Enable(enable);
    controls.overlayColour->Enable(enable);
    controls.overlayPosition->Enable(enable);
}

void SettingsDialog::OnSliderScroll(wxScrollEvent& event) {
    const int position = event.GetPosition();
    const auto shown =
        std::find_if(valueLabels.begin(), valueLabels.end(),
                     [&](const ValueLabel& v) { return v.sliderId == event.GetId(); });
    // Without a registered label there is nothing to update, and the event passes on to other
    // handlers.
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
        // Example: the split range ends at 10, the maximum slider stands at 10 and the minimum is
        // dragged to 12. Then high is max(10, 13) = 13, the split slider runs from 12 to 13 and
        // the maximum slider starts at 13. A minimum up to 10 leaves the upper end alone.
        if (high < position)
            high = std::max(controls.splitMaximum->GetValue(), position + 1);
        SetSliderRange(controls.splitAfter, splitAfterRange, position, high);
        SetSliderRange(controls.splitMaximum, splitMaximumRange, position + 1,
                       kSplitRangeMaximumHigh);
        // Changing a slider from code sends no scroll event, so the labels of the two dependent
        // sliders are refreshed by hand.
        controls.splitMaximumValue->SetLabel(Minutes(controls.splitMaximum->GetValue()));
        controls.splitAfterValue->SetLabel(Minutes(controls.splitAfter->GetValue()));
        break;
    }
    case ID_SPLIT_MAXIMUM: {
        // Mirror image: the minimum slider is pushed down below the new
        // maximum, and a split range whose minimum would pass the new maximum
        // takes the minimum slider's new value as its lower end.
        int low = splitAfterRange.low;
        // Example: the split range starts at 10, the minimum slider stands at 10 and the maximum
        // is dragged to 8. Then low is min(10, 7) = 7, the split slider runs from 7 to 8 and the
        // minimum slider ends at 7.
        if (low > position)
            low = std::min(controls.splitMinimum->GetValue(), position - 1);
        SetSliderRange(controls.splitAfter, splitAfterRange, low, position);
        // A maximum of 1 leaves the range 0 to 0, which SetSliderRange shows as a disabled slider
        // at 0.
        SetSliderRange(controls.splitMinimum, splitMinimumRange, 0, position - 1);
        controls.splitMinimumValue->SetLabel(Minutes(controls.splitMinimum->GetValue()));
        controls.splitAfterValue->SetLabel(Minutes(controls.splitAfter->GetValue()));
        break;
    }
    default:
        break;
    }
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
    // Raised even when the same colour is picked again, unlike in StoreParameter, which compares
    // first.
    config->ParametersChanged = 1;
    wxLogDebug("new color: 0x%X", static_cast<unsigned>(colour));
}

void SettingsDialog::OnOverlayFormat(wxCommandEvent&) {
    // Resizing also pulls the block back inside the panel, so choosing a longer format can move
    // the overlay. ReadOverlayPosition then stores the new place on OK.
    controls.overlayPosition->SetBlockSize(OverlayTextWidth(controls.overlayFormat->GetSelection()),
                                           kOverlayTextHeight);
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
        // The whole text is encoded again after each removal, because characters differ in size.
        // In UTF-8, 32 two-byte characters take 64 bytes; dropping one gives 62, which fits the
        // limit of 63.
        bytes = EncodeName(text, conv);
    }
    const std::string stored(config->DeviceName,
                             strnlen(config->DeviceName, sizeof config->DeviceName));
    // Compared as bytes, so neither the flag nor the message is triggered by a name that encodes
    // to what the record already holds.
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
    // The index passed on is the one the controls were built with, so Rows() must give the same
    // order here as in BuildPage.
    const std::vector<Row>& rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].page == RowPage::kGeneral || parametersUsable)
            ReadRow(rows[i], i);
    if (parametersUsable) {
        DeviceParameters& p = config->parameters;
        // Minimum and maximum share one field, so each is compared and replaced separately, and
        // the second step works on the field as the first left it. A minimum of 5 with a maximum
        // of 30 is stored as 0x0005001E.
        if (controls.splitMinimum->GetValue() != SplitRangeMin(p.FileSplitMinMax))
            StoreParameter(p.FileSplitMinMax,
                           WithSplitRangeMin(p.FileSplitMinMax, controls.splitMinimum->GetValue()),
                           "file split min changed");
        if (controls.splitMaximum->GetValue() != SplitRangeMax(p.FileSplitMinMax))
            StoreParameter(p.FileSplitMinMax,
                           WithSplitRangeMax(p.FileSplitMinMax, controls.splitMaximum->GetValue()),
                           "file split max changed");
        // Comes after the rows have been read, so it also holds when one of them has just raised
        // the flag; setting it to 1 again then changes nothing.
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
