// What the settings dialog's files share: the components the Expert mode
// page shows and hides, the pages' figures and small page helpers.
#pragma once

#include "settings/SettingsDialog.h"

#include <wx/panel.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace vadrel {

// A component's bit in VisibleComponents1 (word 1) or VisibleComponents2
// (word 2), by check box id - 121.
struct ComponentDef {
    int word;
    int32_t bit;
};
inline constexpr ComponentDef kComponentBits[kComponentCount] = {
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
inline constexpr int32_t kDevicePageMask = 0xBF;
inline constexpr int32_t kImagePageMask = 0x7F;

inline constexpr int kDevicePageIndex = 1;
inline constexpr int kSplitRangeMinimumHigh = 59;
inline constexpr int kSplitRangeMaximumLow = 1;
inline constexpr int kSplitRangeMaximumHigh = 60;
inline constexpr int kGap = 5;
inline constexpr size_t kDeviceNameMaxBytes = kDeviceNameBytes - 1;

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

// A new page of the book, with the dialog's background.
wxPanel* NewPage(wxWindow* book);
// A number of minutes as the sliders' value labels show it.
wxString Minutes(int value);
// A number as the sliders' value labels show it.
wxString Number(int value);

} // namespace vadrel
