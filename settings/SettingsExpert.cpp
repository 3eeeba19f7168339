// The Expert mode page: which components the other pages show, the split
// range sliders, and the book's pages coming and going with them.
#include "settings/SettingsDialog.h"

#include "settings/Accessible.h"
#include "settings/Conversions.h"
#include "settings/SettingsParts.h"

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>

namespace vadrel {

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

} // namespace vadrel
