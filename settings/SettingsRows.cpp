// The rows of the General, Device configuration and Image configuration
// pages, as one table.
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

namespace {

// The field is a template argument, so each use yields a plain function with no captured state,
// which fits the function pointers keep and keepValue in a row. The control type is deduced from
// the field itself, so a new field needs no code here.
template <auto field> void Keep(SettingsControls& controls, wxWindow* control) {
    using Control = std::remove_pointer_t<std::remove_reference_t<decltype(controls.*field)>>;
    // static_cast makes no run-time check. The row's kind must therefore create the very control
    // type that the field declares, and pairing a check box row with a field of another control
    // type would compile and then go wrong in use.
    controls.*field = static_cast<Control*>(control);
}

// A check box whose stored value is any non-zero counts as checked: the
// stored value stays while the box agrees with it.
int32_t FlagFromBox(int checked, int32_t stored) {
    // A stored 5 with the box checked gives back 5, and with the box cleared it gives 0. A stored
    // 0 with the box checked gives the box's own value. Returning the stored number when both
    // agree keeps an untouched box from looking like an edit.
    return (checked != 0) == (stored != 0) ? stored : checked;
}

int JpegQualityToSlider(int32_t quality) {
    // The type is spelled out because std::clamp wants its three arguments in one type. A stored
    // quality beyond either limit is shown at the nearest end of the slider.
    return std::clamp<int32_t>(quality, kJpegQualityMin, kJpegQualityMax);
}

} // namespace

// The rows in the order they are seen, which is the order the Tab key visits
// them and the order OK reads them back.
const std::vector<SettingsDialog::Row>& SettingsDialog::Rows() {
    using K = RowKind;
    using P = RowPage;
    // Base of the other helpers, which call it and then fill in what is special to their kind.
    // Messages and labels are kept as bare pointers, so callers pass string literals or null.
    auto plain = [](P page, K kind, int id, const char* label, int component,
                    void (*keep)(SettingsControls&, wxWindow*), const char* message) {
        // The empty braces matter: a member that no helper sets gets its default or zero instead
        // of garbage, so an unset function pointer reads as null.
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
    // Rows that edit the program's own settings. They are always on the General page and carry two
    // member pointers, one for the value and one for the flag that belongs to it, so both must
    // name the same setting. The component is -1 here, where device rows pass a kShow constant.
    auto setting = [&](K kind, const char* label, void (*keep)(SettingsControls&, wxWindow*),
                       int32_t ProgramSettings::*field, int32_t ProgramSettings::*changed,
                       const char* message) {
        Row row = plain(P::kGeneral, kind, wxID_ANY, label, -1, keep, message);
        row.setting = field;
        row.settingChanged = changed;
        return row;
    };
    // Rows bound to one field of the device parameters. There is no changed flag to pass, unlike
    // for program settings, and no conversion is set; a row that needs one gets it afterwards.
    auto parameter = [&](P page, K kind, int id, const char* label, int component,
                         void (*keep)(SettingsControls&, wxWindow*),
                         int32_t DeviceParameters::*field, const char* message) {
        Row row = plain(page, kind, id, label, component, keep, message);
        row.parameter = field;
        return row;
    };
    // A slider row has two controls to remember, the slider through keep and the text beside it
    // through keepValue. The limits low and high are in slider units, so when a conversion is
    // given they must match the result of toControl, not the device's number. Null conversions are
    // allowed and are used by the rows counted in minutes.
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
        // Plain numbers are the default; the minutes helper replaces both the text function and
        // the width sample after this.
        row.valueText = Number;
        row.valueWidth = "100";
        row.toControl = toControl;
        row.fromControl = fromControl;
        return row;
    };
    // For rows that the generic kinds can't express: the dialog's own member functions create the
    // controls and read them back. Hence no control to keep and no message are passed. The read
    // function may be null.
    auto custom = [&](P page, const char* label, int component,
                      std::vector<wxWindow*> (SettingsDialog::*build)(wxWindow*, wxSizer*),
                      void (SettingsDialog::*read)()) {
        Row row = plain(page, K::kCustom, wxID_ANY, label, component, nullptr, nullptr);
        row.build = build;
        row.read = read;
        return row;
    };
    // Takes the row by value and returns the altered copy, so it can wrap a call of any other
    // helper inside push_back. The items are pointers to literals, which live as long as the
    // program. Their order is significant, since a position in the list is all that tells one
    // choice from the next.
    auto withItems = [](Row row, std::vector<const char*> items, ItemText text = kTranslated) {
        row.items = std::move(items);
        row.itemText = text;
        return row;
    };
    // Text and width are changed together because a number with its unit takes more room than the
    // three digits of the slider default.
    auto minutes = [](Row row) {
        row.valueText = Minutes;
        row.valueWidth = "88 min";
        return row;
    };

    // Built once, on the first call, and shared by all later calls. For that reason N_ only marks
    // the labels for translation here: a text translated at this point would stay in whatever
    // language was active at the first call. The helpers capture each other by reference, which
    // holds because the whole build ends before this function returns.
    static const std::vector<Row> rows = [&] {
        std::vector<Row> r;
        // General page
        r.push_back(setting(K::kCheck, N_("&Connect to first device on start up"),
                            Keep<&SettingsControls::autoConnect>, &ProgramSettings::autoConnect,
                            &ProgramSettings::autoConnectChanged, "auto connect changed"));
        // The setting helper passes wxID_ANY, so a row that needs a known id gets it afterwards.
        // Such lines act on the row pushed last and must stay directly behind its push_back; a row
        // inserted between them would receive the id instead.
        r.back().id = ID_AUTO_CONNECT;
        r.back().aboveGrid = true;
        // The null message is deliberate input for this row, so whoever prints changedMessage has
        // to allow for null.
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
        // This is the one choice row that sets the mark, so a change in how it is handled affects
        // the folder setting alone.
        r.back().keepUnselected = true;
        // Neither a setting pointer nor a component is given, so this row's value passes solely
        // through the two dialog functions.
        r.push_back(custom(P::kGeneral, N_("&Language\n(needs restart program):"), -1,
                           &SettingsDialog::BuildLanguage, &SettingsDialog::ReadLanguage));

        // Device configuration page
        r.push_back(custom(P::kDevice, N_("Device name:"), kShowDeviceName,
                           &SettingsDialog::BuildDeviceName, &SettingsDialog::StoreDeviceName));
        // The custom helper has no argument for the label. This row stores the pointer to its
        // label as well, which gives the dialog a way to reach the text after the page is built.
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
        // The limits 0 and 0 are only placeholders. This row takes its range from the device's
        // parameters through recordRange below, so it can't be known when the table is built.
        r.push_back(minutes(slider(
            P::kDevice, ID_SPLIT_AFTER, N_("&Split video files after:"), kShowSplitFiles,
            Keep<&SettingsControls::splitAfter>, Keep<&SettingsControls::splitAfterValue>,
            &DeviceParameters::FileSplitTime, 0, 0, nullptr, nullptr, "FileSplitTime changed")));
        // Both ends of the range are packed into the single field FileSplitMinMax, and the two
        // functions take them apart. The lambda captures nothing and depends on its argument
        // alone, so it works for whichever device's parameters it is given.
        r.back().recordRange = [](const DeviceParameters& p) {
            return Range{SplitRangeMin(p.FileSplitMinMax), SplitRangeMax(p.FileSplitMinMax)};
        };
        // Points at a member of the dialog, not at a value, because the table is shared while the
        // range belongs to one open dialog.
        r.back().liveRange = &SettingsDialog::splitAfterRange;
        // In contrast to the split time above, the limits are constants, so the row needs neither
        // recordRange nor liveRange.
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
        // Attached after the push because the parameter helper takes no conversion. With it, a
        // device that stores some other non-zero number for "on" keeps that number when the user
        // leaves the box checked.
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
        // Three groups of four, in a regular order: each group lists seconds before no seconds,
        // and the four digit year before the two digit one. The position is therefore 4 times the
        // group, plus 2 without seconds, plus 1 for the short year. The German format without
        // seconds and with a short year is 8 + 2 + 1 = 11. Reordering the list would change what a
        // stored number means.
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
        // The read function is null for this row alone among the custom ones, so code that walks
        // the table must test it before calling.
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
        // Only the way to the slider is converted, to bring an odd stored value into range;
        // nothing is set for the way back.
        r.push_back(slider(P::kImage, ID_JPEG_QUALITY, N_("&JPEG quality:"), kShowJpegQuality,
                           Keep<&SettingsControls::jpegQuality>,
                           Keep<&SettingsControls::jpegQualityValue>,
                           &DeviceParameters::JpegQuality, kJpegQualityMin, kJpegQualityMax,
                           JpegQualityToSlider, nullptr, "quality changed"));
        // The conversion back needs just the slider position, but the row's function type also
        // hands over the stored value. The lambda drops that second argument, and having no
        // capture it converts to the plain function pointer the row holds. The next three sliders
        // do the same.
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
    // The vector is constant and lives until the program ends, so references to its rows stay
    // valid between calls.
    return rows;
}

} // namespace vadrel
