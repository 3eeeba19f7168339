// The dialog as the main window uses it. The defaults offered for an
// unusable record, shown in the real settings controls: every value lies
// within its control's range, and OK without edits writes the defaults back
// unchanged. A new name is marked for the window, which says what became of
// it, without a notice of the dialog's own.
#include "settings/SettingsDialog.h"

#include "params/ConfigFile.h"
#include "settings/Conversions.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace vadrel {
namespace {

using namespace vadrel::testing;

// Where the defaults start from: the records a window may hold when the
// user asks for them.
struct Start {
    // Names the start in SCOPED_TRACE, so a failure deep in the loops tells which record it began
    // from.
    const char* what;
    // Must fill the record from scratch: the test declares its DeviceConfig without an initialiser
    // and hands it straight to this function.
    std::function<void(DeviceConfig&)> make;
};

// The two memset entries work on raw bytes and so rely on DeviceConfig staying trivially copyable.
// With 0xFF in each byte a signed integer field reads -1, a value no list index can have.
const Start kStarts[] = {
    {"never read", [](DeviceConfig& c) { InitialDeviceConfig(c); }},
    {"all zero", [](DeviceConfig& c) { std::memset(&c, 0, sizeof c); }},
    {"all ones", [](DeviceConfig& c) { std::memset(&c, 0xFF, sizeof c); }},
    {"split range without the default time",
     [](DeviceConfig& c) {
         InitialDeviceConfig(c);
         // The minimum sits in the high word and the maximum in the low word: 0x0005 is 5 and
         // 0x0030 is 48. The default split time of 3 that the test expects lies below this
         // minimum.
         c.parameters.FileSplitMinMax = 0x00050030; // 5 to 48
     }},
    {"kept fields out of range",
     [](DeviceConfig& c) {
         InitialDeviceConfig(c);
         // Same packing as above, here with minimum 48 and maximum 1, so no split time at all
         // could satisfy the range.
         c.parameters.FileSplitMinMax = 0x00300001; // minimum above maximum
         c.parameters.DateTimeFormat = 12;
         c.parameters.DateTimeColor = 0x01000000;
         c.parameters.DateTimeHorizontalPosition = -1;
         c.parameters.DateTimeVerticalPosition = 1001;
         c.parameters.AutoSetTime = 2;
         c.parameters.DateTimeOverlay = -1;
     }},
};

// One control and the value it must show for the record.
struct Shown {
    // The member's name as text, put into the failure message because the functions below cannot
    // say which control they read.
    const char* control;
    std::function<int(const SettingsControls&)> value;
    // Both limits are read from the live control and not written down here, so the test follows
    // the dialog when a range changes.
    std::function<int(const SettingsControls&)> low;
    std::function<int(const SettingsControls&)> high;
    // Works on the parameters alone, in the control's own units, so that it can be compared
    // directly with what value returns.
    std::function<int(const DeviceParameters&)> expected;
};

// Takes a pointer to member because the table is built before a dialog exists. The returned
// function keeps that pointer and applies it to whichever controls it is given, so one table
// serves the dialog of each start.
std::function<int(const SettingsControls&)> SliderValue(wxSlider* SettingsControls::*s) {
    return [s](const SettingsControls& c) { return (c.*s)->GetValue(); };
}
std::function<int(const SettingsControls&)> SliderMin(wxSlider* SettingsControls::*s) {
    return [s](const SettingsControls& c) { return (c.*s)->GetMin(); };
}
std::function<int(const SettingsControls&)> SliderMax(wxSlider* SettingsControls::*s) {
    return [s](const SettingsControls& c) { return (c.*s)->GetMax(); };
}
// A template because the list controls are of different classes; it needs only GetSelection from
// them. With nothing selected wxWidgets returns wxNOT_FOUND, which is -1 and therefore fails the
// lower limit of 0.
template <typename Control>
std::function<int(const SettingsControls&)> Selection(Control* SettingsControls::*s) {
    return [s](const SettingsControls& c) { return (c.*s)->GetSelection(); };
}
template <typename Control>
std::function<int(const SettingsControls&)> LastItem(Control* SettingsControls::*s) {
    // The count is unsigned, so it is cast before the subtraction. Three items give 2, and an
    // empty control gives -1, which no selection from 0 up can satisfy.
    return [s](const SettingsControls& c) { return static_cast<int>((c.*s)->GetCount()) - 1; };
}
std::function<int(const SettingsControls&)> Zero() {
    return [](const SettingsControls&) { return 0; };
}

// The lambda is passed as one macro argument, so a comma in it must stand inside parentheses. The
// two arguments of LowMemToSlider are fine; a capture list or a braced list with a comma would be
// split and fail to compile.
#define VADREL_SLIDER(member, expect)                                                              \
    {                                                                                              \
#member, SliderValue(&SettingsControls::member), SliderMin(&SettingsControls::member),     \
            SliderMax(&SettingsControls::member), expect                                           \
    }
#define VADREL_SELECTION(member, expect)                                                           \
    {                                                                                              \
#member, Selection(&SettingsControls::member), Zero(),                                     \
            LastItem(&SettingsControls::member), expect                                            \
    }

// Sliders whose scale differs from the stored one go through the same conversion functions that
// Conversions.h offers, and list controls compare the stored number with the item index directly.
// A control without an entry here is not checked, so a new setting needs its own line.
const Shown kShown[] = {
    VADREL_SLIDER(splitAfter, [](const DeviceParameters& p) { return p.FileSplitTime; }),
    VADREL_SLIDER(splitMinimum,
                  [](const DeviceParameters& p) { return SplitRangeMin(p.FileSplitMinMax); }),
    VADREL_SLIDER(splitMaximum,
                  [](const DeviceParameters& p) { return SplitRangeMax(p.FileSplitMinMax); }),
    VADREL_SLIDER(stopAfter, [](const DeviceParameters& p) { return p.AutoStopTime; }),
    VADREL_SLIDER(
        lowMemory,
        [](const DeviceParameters& p) { return LowMemToSlider(p.LedLowMem, p.LowMemUnit); }),
    VADREL_SLIDER(jpegQuality, [](const DeviceParameters& p) { return p.JpegQuality; }),
    VADREL_SLIDER(saturation,
                  [](const DeviceParameters& p) { return SaturationToSlider(p.Saturation); }),
    VADREL_SLIDER(contrast, [](const DeviceParameters& p) { return ContrastToSlider(p.Contrast); }),
    VADREL_SLIDER(brightness,
                  [](const DeviceParameters& p) { return BrightnessToSlider(p.Brightness); }),
    VADREL_SLIDER(hue, [](const DeviceParameters& p) { return HueToSlider(p.Hue); }),
    VADREL_SELECTION(saveImagesTo, [](const DeviceParameters& p) { return p.Destmemory; }),
    VADREL_SELECTION(ledMode, [](const DeviceParameters& p) { return p.OneLedMode; }),
    VADREL_SELECTION(overlayFormat, [](const DeviceParameters& p) { return p.DateTimeFormat; }),
    VADREL_SELECTION(imageSize, [](const DeviceParameters& p) { return p.ImageSize; }),
    VADREL_SELECTION(frameRate, [](const DeviceParameters& p) { return p.FrameRate; }),
    VADREL_SELECTION(lowMemoryUnit, [](const DeviceParameters& p) { return p.LowMemUnit; }),
};

#undef VADREL_SLIDER
#undef VADREL_SELECTION

// The dialog receives a pointer to these settings, so each one is given a fresh object and nothing
// it writes reaches the next round.
ProgramSettings SomeSettings() {
    ProgramSettings s;
    s.localDirectory = "/tmp";
    s.appName = "vadrel";
    s.language = "Default";
    return s;
}

// Each start goes through the same path: spoil the record, choose the defaults, keep a copy, show
// the record in a dialog, compare the controls with the copy, press OK and compare the record with
// the copy again.
TEST(DefaultsInControls, EveryDefaultLiesWithinItsControlAndSurvivesOk) {
    ToolkitAssertsFail asserts;
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.what);
        DeviceConfig config;
        start.make(config);
        // Set after make, since the memset starts overwrite the flags and the name along with
        // everything else.
        config.DeviceNameValid = 1; // the name is not the point here
        config.DeviceNameChanged = 0;
        SetDeviceName(config, "Vadrel");
        ChooseDefaultParameters(config);
        // Has to be a copy: the dialog writes to config through its pointer, and a reference would
        // compare the record with itself after OK.
        const DeviceParameters defaults = config.parameters;
        // The same time is expected from all starts, including the one whose range of 5 to 48
        // excludes it.
        EXPECT_EQ(defaults.FileSplitTime, 3);
        // The record's own rules, key by key.
        for (int key = 0; key < kConfigKeyCount; ++key)
            EXPECT_TRUE(ConfigValueInDialogRange(defaults, key))
                << ConfigKey(key) << "=" << ConfigField(defaults, key);

        ProgramSettings settings = SomeSettings();
        SettingsDialogServices services;
        // Swallows notices, so that none can wait for an answer nobody gives.
        services.showMessage = [](const wxString&, const wxString&) {};
        services.installedLanguages = [](const wxString&) { return wxArrayString(); };
        auto dialog = std::make_unique<SettingsDialog>(nullptr, &settings, &config, services);
        const SettingsControls& c = dialog->Controls();
        for (const Shown& shown : kShown) {
            const int value = shown.value(c);
            EXPECT_GE(value, shown.low(c)) << shown.control;
            EXPECT_LE(value, shown.high(c)) << shown.control;
            // The control shows the default itself, not a limit it was pushed to.
            EXPECT_EQ(value, shown.expected(defaults)) << shown.control;
        }
        // OK without edits writes the defaults as they are.
        dialog->CallAfter([&dialog] { ClickButton(dialog->FindWindow(wxID_OK)); });
        // ShowModal runs its own event loop and returns only when the dialog ends. The click was
        // queued beforehand with CallAfter and is delivered inside that loop; clicking after this
        // call would be too late.
        ASSERT_EQ(dialog->ShowModal(), wxID_OK);
        // Compares by key and not by bytes, so a failure names the setting, and padding in the
        // structure plays no part.
        for (int key = 0; key < kConfigKeyCount; ++key)
            EXPECT_EQ(ConfigField(config.parameters, key), ConfigField(defaults, key))
                << ConfigKey(key);
    }
}

// Runs the same rename twice, differing only in announceNewName. The name and its changed mark
// must come out alike; only the notice may differ.
TEST(WindowUse, ANewNameIsMarkedWithoutANoticeWhenTheCallerReportsIt) {
    ToolkitAssertsFail asserts;
    for (const bool announce : {true, false}) {
        DeviceConfig config;
        InitialDeviceConfig(config);
        SetDeviceName(config, "Old name");
        config.DeviceNameValid = 1;
        config.ParametersValid = 1;
        // Minimum 1 and maximum 48, a range in proper order.
        config.parameters.FileSplitMinMax = 0x00010030;
        config.parameters.VisibleComponents1 = 0x1FBF; // the name row is shown
        ProgramSettings settings = SomeSettings();
        // Declared before the dialog, because the callback holds a reference to it and the dialog
        // must be destroyed first.
        int notices = 0;
        SettingsDialogServices services;
        services.showMessage = [&notices](const wxString&, const wxString&) { ++notices; };
        services.installedLanguages = [](const wxString&) { return wxArrayString(); };
        services.announceNewName = announce;
        SettingsDialog dialog(nullptr, &settings, &config, services);
        // The text has 37 characters, and the check below expects all of them in the record,
        // uncut.
        dialog.Controls().deviceName->SetValue("A name of more than twenty characters");
        // The dialog is not shown modally here, so the checks that follow depend on the click
        // having been handled by the time this returns.
        ClickButton(dialog.FindWindow(wxID_OK));
        EXPECT_STREQ(config.DeviceName, "A name of more than twenty characters");
        EXPECT_EQ(config.DeviceNameChanged, 1);
        EXPECT_EQ(notices, announce ? 1 : 0);
    }
}

} // namespace
} // namespace vadrel
