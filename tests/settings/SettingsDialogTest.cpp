/*
 * Runs the real settings dialog on a device record and program settings held in memory and checks
 * what the controls show and what gets stored. A test prepares `config` and `settings`, calls
 * Open, acts on the controls, and then presses OK or drops the dialog, which stands for Cancel.
 * The order matters, because the dialog reads its values when it is built and holds pointers to
 * both objects. Most edits wait for OK, but the component boxes and the chosen overlay colour
 * write to the record at once. Message box, colour chooser and language lookup are replaced by
 * functions that record their calls.
 */
#include "settings/SettingsDialog.h"

#include "settings/Conversions.h"
#include "settings/DTPosPicker.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vadrel {
namespace {

using namespace vadrel::testing;

constexpr int32_t kMByte = 1048576;

// A usable record whose every value survives the trip through its control,
// so OK without edits stores nothing.
DeviceConfig UsableConfig() {
    DeviceConfig c;
    InitialDeviceConfig(c);
    SetDeviceName(c, "Vadrel Cam");
    c.DeviceNameValid = 1;
    DeviceParameters& p = c.parameters;
    p.Destmemory = 1;
    p.OneLedMode = 0;
    p.AutoStopTime = 10;
    p.FileSplitTime = 3;
    p.FileSplitMinMax = 0x0001003C; // 1 to 60 minutes
    p.LedLowMem = 3;
    p.LowMemUnit = 0;
    p.CounterResetMode = 0;
    p.AutoSetTime = 1;
    // The mask has bits 0 to 12 set except 0x40, and the next one the seven image bits, so both
    // device pages and their rows are visible.
    p.VisibleComponents1 = 0x1FBF;
    p.VisibleComponents2 = 0x7F;
    p.ImageSize = 1;
    p.FrameRate = 2;
    p.JpegQuality = 80;
    p.Brightness = 0;
    p.Saturation = 128;
    p.Contrast = 128;
    p.Hue = 0;
    p.DateTimeOverlay = 1;
    p.DateTimeFormat = 0;
    p.DateTimeColor = 0x808080;
    // 511 is what grid column 23 of 45 stores. The rounder 500 would also show in column 23 but be
    // written back as 511, and tests that expect no change would fail. Vertically 500 is exactly
    // row 15 of 30.
    p.DateTimeHorizontalPosition = 511;
    p.DateTimeVerticalPosition = 500;
    // Marks the parameters as usable, which enables the device pages, and starts with a clear
    // changed mark so that a test can see the dialog set it.
    c.ParametersValid = 1;
    c.ParametersChanged = 0;
    return c;
}

ProgramSettings DefaultSettings() {
    ProgramSettings s;
    s.localDirectory = "/tmp";
    s.autoConnect = 0;
    s.overwriteMode = 1;
    // Has to be one of the languages that the fixture offers, or the choice would open without a
    // selection and OK would store a change.
    s.language = "German";
    s.appName = "vadrel";
    return s;
}

// One call to the message service, kept so that a test can check the wording and count the
// notices.
struct Message {
    wxString text;
    wxString caption;
};

// Holds the objects the dialog works on and the answers of its replaced services. Tests change
// these members first and then call Open, as often as they need.
class DialogTest : public ::testing::Test {
protected:
    DialogTest() : settings(DefaultSettings()), config(UsableConfig()) {}

    SettingsDialog* Open() {
        SettingsDialogServices services;
        services.showMessage = [this](const wxString& text, const wxString& caption) {
            messages.push_back({text, caption});
        };
        // An invalid `colourAnswer`, the initial state, plays a user who cancels: `chosen` is left
        // alone and false is returned. The colour offered is recorded in both cases.
        services.chooseColour = [this](wxWindow*, const wxColour& initial, wxColour& chosen) {
            colourOffered.push_back(initial);
            if (!colourAnswer.IsOk())
                return false;
            chosen = colourAnswer;
            return true;
        };
        services.installedLanguages = [this](const wxString& appName) {
            languageQueries.push_back(appName);
            return languages;
        };
        // The new dialog is built before reset deletes the previous one. Opening again thus
        // discards the old dialog without OK, and what the old one has already written is read by
        // the new one.
        dialog.reset(new SettingsDialog(nullptr, &settings, &config, services));
        return dialog.get();
    }

    // Looks the controls up through the current dialog on each call, so it follows a second Open.
    // Pointers taken from it before that are dead afterwards, and it needs a dialog to be open.
    const SettingsControls& C() const { return dialog->Controls(); }

    // Read from the book on each call, in tab order, so a page that is inserted or removed shows
    // up in the next result.
    std::vector<wxString> PageTitles() const {
        std::vector<wxString> titles;
        wxBookCtrlBase* book = dialog->GetBookCtrl();
        for (size_t i = 0; i < book->GetPageCount(); ++i)
            titles.push_back(book->GetPageText(i));
        return titles;
    }

    // Sends the button's event without a modal loop. The handler stores its values, and the dialog
    // object stays alive for further checks until the next Open or reset.
    void PressOk() { ClickButton(dialog->FindWindow(wxID_OK)); }

    // Sends the two commands of the accelerator table in their working order. One call brings the
    // expert page in and the next call takes it out.
    void ExpertKeys() {
        Command(dialog.get(), SettingsDialog::ID_EXPERT_ARM);
        Command(dialog.get(), SettingsDialog::ID_EXPERT_TOGGLE);
    }

    ToolkitAssertsFail asserts;
    ProgramSettings settings;
    DeviceConfig config;
    // Stands in for the installed catalogs and leaves out "Default", which the dialog adds itself
    // as the first item.
    wxArrayString languages = [] {
        wxArrayString l;
        l.Add("French");
        l.Add("German");
        return l;
    }();
    std::vector<Message> messages;
    std::vector<wxColour> colourOffered;
    std::vector<wxString> languageQueries;
    wxColour colourAnswer;
    // Declared last and so destroyed first, while the record, the settings and the lists that its
    // services write to still exist.
    std::unique_ptr<SettingsDialog> dialog;
};

using Titles = std::vector<wxString>;

TEST_F(DialogTest, IsBuiltAsThePreferencesSheet) {
    Open();
    EXPECT_EQ(dialog->GetId(), SettingsDialog::ID_SETTINGS_DIALOG);
    EXPECT_EQ(dialog->GetTitle(), "Preferences");
    EXPECT_EQ(dialog->GetName(), "dialog");
    EXPECT_NE(dialog->FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dialog->FindWindow(wxID_CANCEL), nullptr);
    EXPECT_EQ(PageTitles(), (Titles{"General", "Device configuration", "Image configuration"}));
    EXPECT_EQ(dialog->GetBookCtrl()->GetSelection(), 0);
    // The expert page is created with the dialog but is not in the book, so it has to stay hidden
    // until the key sequence inserts it.
    EXPECT_FALSE(C().expertPage->IsShown());
    EXPECT_EQ(dialog->GetExpertKeyState(), SettingsDialog::kExpertIdle);
    // Fixed identifiers of the controls the event table and OK refer to.
    const std::pair<int, wxWindow*> ids[] = {
        {101, C().autoConnect},   {102, C().setTimeOnConnect}, {110, C().saveImagesTo},
        {111, C().stopAfter},     {112, C().splitAfter},       {113, C().counterReset},
        {114, C().jpegQuality},   {115, C().lowMemory},        {116, C().saturation},
        {117, C().brightness},    {118, C().contrast},         {119, C().hue},
        {121, C().components[0]}, {139, C().components[18]},   {140, C().overlayEnable},
        {141, C().overlayColour}, {142, C().overlayFormat},    {143, C().splitMinimum},
        {144, C().splitMaximum},
    };
    for (const auto& [id, window] : ids)
        EXPECT_EQ(window->GetId(), id);
}

// The two component masks of a record and the page titles that the book must then have, in order.
struct PageCase {
    int32_t visible1;
    int32_t visible2;
    Titles titles;
};

TEST_F(DialogTest, PagesAreInTheBookByTheirMasks) {
    // The image page needs at least one of the low seven bits of the second mask. The device page
    // ignores 0x40, 0x100 and the overlay bits 0x1E00, so 0x1E40 leaves it out while 0x80 alone
    // brings it in.
    const PageCase cases[] = {
        {0x1FBF, 0x7F, {"General", "Device configuration", "Image configuration"}},
        {0x100, 0x7F, {"General", "Image configuration"}}, // set time alone does not count
        {0x1E40, 0, {"General"}},                          // nor 0x40 and the overlay bits
        {0x80, 0, {"General", "Device configuration"}},
        {0x01, 0x04, {"General", "Device configuration", "Image configuration"}},
        {0, 0x80, {"General"}}, // above the image bits
        {0, 0, {"General"}},
    };
    for (const PageCase& c : cases) {
        // Set before Open, because the pages are put into the book while the dialog is being
        // built.
        config.parameters.VisibleComponents1 = c.visible1;
        config.parameters.VisibleComponents2 = c.visible2;
        Open();
        EXPECT_EQ(PageTitles(), c.titles) << std::hex << c.visible1 << " " << c.visible2;
        // A page is visible only while it is in the book.
        if (!dialog->IsDevicePageInBook()) {
            // The page and its controls exist even when it is left out, so it must be hidden
            // explicitly.
            EXPECT_FALSE(C().devicePage->IsShown());
        }
        if (!dialog->IsImagePageInBook()) {
            EXPECT_FALSE(C().imagePage->IsShown());
        }
        // The expert page goes in after whatever pages are there, so its index runs from 1 to 3
        // across these cases.
        ExpertKeys();
        ASSERT_FALSE(PageTitles().empty());
        EXPECT_EQ(PageTitles().back(), "Expert mode");
        EXPECT_EQ(PageTitles().size(), c.titles.size() + 1);
    }
}

TEST_F(DialogTest, ExpertPageFollowsTheKeySequence) {
    Open();
    // The toggle command acts only in the armed state and moves on to the used state. Each
    // insertion or removal therefore needs a new arm command first.
    Command(dialog.get(), SettingsDialog::ID_EXPERT_TOGGLE); // P first: nothing
    EXPECT_EQ(dialog->GetExpertKeyState(), SettingsDialog::kExpertIdle);
    EXPECT_EQ(PageTitles().size(), 3u);

    Command(dialog.get(), SettingsDialog::ID_EXPERT_ARM);
    EXPECT_EQ(dialog->GetExpertKeyState(), SettingsDialog::kExpertArmed);
    Command(dialog.get(), SettingsDialog::ID_EXPERT_TOGGLE);
    EXPECT_EQ(dialog->GetExpertKeyState(), SettingsDialog::kExpertUsed);
    ASSERT_EQ(PageTitles().size(), 4u);
    EXPECT_EQ(PageTitles()[3], "Expert mode");
    // The inserted page is also selected, so the user sees at once that the sequence worked.
    EXPECT_EQ(dialog->GetBookCtrl()->GetSelection(), 3);
    EXPECT_TRUE(C().expertPage->IsShown());

    Command(dialog.get(), SettingsDialog::ID_EXPERT_TOGGLE); // used: nothing
    EXPECT_EQ(PageTitles().size(), 4u);
    EXPECT_EQ(dialog->GetExpertKeyState(), SettingsDialog::kExpertUsed);

    ExpertKeys(); // armed again: removes it
    EXPECT_EQ(PageTitles(), (Titles{"General", "Device configuration", "Image configuration"}));
    EXPECT_FALSE(C().expertPage->IsShown());
    EXPECT_FALSE(dialog->IsExpertPageInBook());

    // The accelerator table carries the two commands.
    EXPECT_TRUE(dialog->GetAcceleratorTable()->IsOk());
}

TEST_F(DialogTest, ComponentBoxesInsertAndRemovePagesInTheirPlace) {
    config.parameters.VisibleComponents1 = 0;
    config.parameters.VisibleComponents2 = 0x7F;
    Open();
    // With the expert page already in the book, the other pages must go in before it; simply
    // appending them would put them behind it.
    ExpertKeys();
    ASSERT_EQ(PageTitles(), (Titles{"General", "Image configuration", "Expert mode"}));

    ClickCheckBox(C().components[0], true); // device name
    EXPECT_EQ(PageTitles(),
              (Titles{"General", "Device configuration", "Image configuration", "Expert mode"}));
    EXPECT_EQ(config.parameters.VisibleComponents1, 0x1);

    // Boxes 8 to 14 are the seven image bits. The page leaves the book when the last of them is
    // cleared.
    for (int i = 8; i <= 14; ++i) // all image components off
        ClickCheckBox(C().components[i], false);
    EXPECT_EQ(config.parameters.VisibleComponents2, 0);
    EXPECT_EQ(PageTitles(), (Titles{"General", "Device configuration", "Expert mode"}));

    ClickCheckBox(C().components[10], true); // JPEG quality back: index 2
    EXPECT_EQ(PageTitles(),
              (Titles{"General", "Device configuration", "Image configuration", "Expert mode"}));
    ClickCheckBox(C().components[0], false);
    // 0x100 is written to the mask like the other bits but does not count for the device page,
    // which left the book with the click before.
    ClickCheckBox(C().components[7], true); // set time alone keeps the page out
    EXPECT_EQ(config.parameters.VisibleComponents1, 0x100);
    EXPECT_EQ(PageTitles(), (Titles{"General", "Image configuration", "Expert mode"}));
}

TEST_F(DialogTest, ComponentBoxHidesItsRowAtOnceAndCancelKeepsTheBit) {
    Open();
    ExpertKeys();
    ASSERT_TRUE(C().deviceName->IsShown());
    // The handler writes the record at once: 0x1FBF without bit 0 is 0x1FBE. Box 13 below clears
    // 0x20 in the image mask, giving 0x5F.
    ClickCheckBox(C().components[0], false);
    EXPECT_FALSE(C().deviceName->IsShown());
    EXPECT_FALSE(C().nameLabel->IsShown());
    EXPECT_EQ(config.parameters.VisibleComponents1, 0x1FBE);
    ClickCheckBox(C().components[13], false); // contrast
    EXPECT_FALSE(C().contrast->IsShown());
    EXPECT_FALSE(C().contrastValue->IsShown());
    EXPECT_EQ(config.parameters.VisibleComponents2, 0x5F);
    // Destroying the dialog without OK leaves the new masks in the record, but the changed mark
    // stays 0 because for the component boxes it is set only at OK.
    dialog.reset(); // Cancel
    EXPECT_EQ(config.parameters.VisibleComponents1, 0x1FBE);
    EXPECT_EQ(config.parameters.VisibleComponents2, 0x5F);
    EXPECT_EQ(config.ParametersChanged, 0);
}

TEST_F(DialogTest, RowsWhoseBitIsClearAreHiddenAtBuild) {
    // 0x01 is the name and 0x20 the low memory row. A row is shown or hidden as a whole, so the
    // slider's unit and value label must follow their bit too.
    config.parameters.VisibleComponents1 = 0x0021; // name and low memory
    config.parameters.VisibleComponents2 = 0x04;   // JPEG quality
    Open();
    EXPECT_TRUE(C().deviceName->IsShown());
    EXPECT_TRUE(C().lowMemory->IsShown());
    EXPECT_TRUE(C().lowMemoryUnit->IsShown());
    EXPECT_TRUE(C().lowMemoryValue->IsShown());
    for (wxWindow* hidden : std::initializer_list<wxWindow*>{
             C().saveImagesTo, C().ledMode, C().splitAfter, C().splitAfterValue, C().stopAfter,
             C().counterReset, C().setTimeOnConnect, C().overlayEnable, C().overlayFormat,
             C().overlayColour, C().overlayPosition, C().imageSize, C().frameRate, C().saturation,
             C().brightness, C().hue})
        EXPECT_FALSE(hidden->IsShown()) << hidden->GetId();
    EXPECT_TRUE(C().jpegQuality->IsShown());
    // The expert page's boxes mirror the masks at build: box 0 is bit 0 of the first mask, box 10
    // is 0x04 of the second.
    EXPECT_TRUE(C().components[0]->GetValue());
    EXPECT_FALSE(C().components[1]->GetValue());
    EXPECT_TRUE(C().components[10]->GetValue());
}

TEST_F(DialogTest, ToggledComponentMarksTheParametersChangedAtOk) {
    Open();
    ExpertKeys();
    // Off and on again leaves the mask as it was, yet OK still marks the parameters. What counts
    // is that a box was used, not whether the mask differs.
    ClickCheckBox(C().components[4], false);
    ClickCheckBox(C().components[4], true);
    PressOk();
    EXPECT_EQ(config.ParametersChanged, 1);
    EXPECT_EQ(config.parameters.VisibleComponents1, 0x1FBF);
}

TEST_F(DialogTest, OkWithoutEditsStoresNothing) {
    // The byte comparison below takes in the whole record, its flags and the name buffer included,
    // so one field written back differently is enough to fail.
    const DeviceConfig before = config;
    const ProgramSettings settingsBefore = settings;
    Open();
    // The real modal run: OK stores and then ends the dialog with wxID_OK.
    dialog->CallAfter([this] { PressOk(); });
    // ShowModal blocks, so the press has to be queued beforehand; it runs once the modal loop is
    // up.
    EXPECT_EQ(dialog->ShowModal(), wxID_OK);
    EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0);
    EXPECT_EQ(
        settings.autoConnectChanged + settings.overwriteModeChanged + settings.languageChanged, 0);
    EXPECT_EQ(settings.language, settingsBefore.language);
    EXPECT_TRUE(messages.empty());
}

// `stored` puts a value into the record that its control cannot hold, and `expect` checks what OK
// wrote in its place. `what` names the case in a failure message.
struct TripCase {
    const char* what;
    std::function<void(DeviceParameters&)> stored;
    std::function<void(const DeviceParameters&)> expect;
};

TEST_F(DialogTest, AStoredValueThatDoesNotSurviveItsControlIsStoredBackChanged) {
    const TripCase cases[] = {
        {"saturation 1 shows 0", [](DeviceParameters& p) { p.Saturation = 1; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.Saturation, 0); }},
        {"low memory not whole MByte",
         [](DeviceParameters& p) {
             // The unit makes the threshold a byte count. 5 MByte and one byte shows as 5 and is
             // written back as exactly 5 MByte.
             p.LowMemUnit = 1;
             p.LedLowMem = 5 * kMByte + 1;
         },
         [](const DeviceParameters& p) { EXPECT_EQ(p.LedLowMem, 5 * kMByte); }},
        {"JPEG quality above the slider", [](DeviceParameters& p) { p.JpegQuality = 95; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.JpegQuality, 90); }},
        {"split time above the range",
         [](DeviceParameters& p) {
             // The range is 5 to 15, so the split time slider cannot show 30 and opens at its
             // upper end, 15.
             p.FileSplitMinMax = 0x0005000F;
             p.FileSplitTime = 30;
         },
         [](const DeviceParameters& p) { EXPECT_EQ(p.FileSplitTime, 15); }},
        {"split range maximum 0 opens at 1", [](DeviceParameters& p) { p.FileSplitMinMax = 0; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.FileSplitMinMax, 0x00000001); }},
        {"overlay flag 5 is stored as 1", [](DeviceParameters& p) { p.DateTimeOverlay = 5; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.DateTimeOverlay, 1); }},
        {"destination outside the list", [](DeviceParameters& p) { p.Destmemory = 7; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.Destmemory, -1); }},
        {"format outside the list", [](DeviceParameters& p) { p.DateTimeFormat = 12; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.DateTimeFormat, -1); }},
        {"image size outside the radio box", [](DeviceParameters& p) { p.ImageSize = 9; },
         [](const DeviceParameters& p) { EXPECT_EQ(p.ImageSize, 0); }},
        {"position between grid units",
         [](DeviceParameters& p) { p.DateTimeHorizontalPosition = 1000; },
         [](const DeviceParameters& p) {
             // 45 units is past the last place where the 21 unit wide text fits, but opening the
             // dialog does not pull a stored position inside, so OK gives 1000 again.
             EXPECT_EQ(p.DateTimeHorizontalPosition, 1000); // 45 units, as stored
         }},
    };
    for (const TripCase& c : cases) {
        // Names the case in failures raised inside the lambdas, which on their own would point
        // only to a shared source line.
        SCOPED_TRACE(c.what);
        // Each case starts from a clean record, so a value or changed mark left by the case before
        // cannot hide or cause a failure.
        config = UsableConfig();
        c.stored(config.parameters);
        Open();
        PressOk();
        c.expect(config.parameters);
    }
    // Each case above except the last one changed the record.
    for (size_t i = 0; i + 1 < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        config = UsableConfig();
        cases[i].stored(config.parameters);
        Open();
        PressOk();
        EXPECT_EQ(config.ParametersChanged, 1);
    }
}

TEST_F(DialogTest, ValuesThatSurviveTheirControlsStoreNothing) {
    // OK compares the box with whether the field is non-zero, so 5 and -1 stay as they are. The
    // overlay flag is treated differently: there a stored 5 is replaced by 1.
    config.parameters.CounterResetMode = 5; // any non-zero counts as checked
    config.parameters.AutoSetTime = -1;
    // -126 shows as -99 and converts back to -126; hue -64 shows as -45, and -63.5 rounds back to
    // -64. Values like these must not count as edits.
    config.parameters.Brightness = -126;
    config.parameters.Hue = -64;
    config.parameters.Saturation = 255;
    // 0x1E is 30 and 0x14 is 20. Opening the dialog must not put such a range in order, because OK
    // would then store a change that the user did not make.
    config.parameters.FileSplitMinMax = 0x001E0014; // minimum 30 above maximum 20
    config.parameters.FileSplitTime = 30;
    Open();
    EXPECT_EQ(C().splitAfter->GetValue(), 30);
    EXPECT_FALSE(C().splitAfter->IsEnabled()) << "an unordered range fixes the split time";
    EXPECT_EQ(C().splitMinimum->GetValue(), 30);
    EXPECT_EQ(C().splitMaximum->GetValue(), 20);
    EXPECT_EQ(C().brightness->GetValue(), -99);
    EXPECT_EQ(C().hue->GetValue(), -45);
    EXPECT_EQ(C().saturation->GetValue(), 100);
    PressOk();
    EXPECT_EQ(config.ParametersChanged, 0);
    EXPECT_EQ(config.parameters.CounterResetMode, 5);
    EXPECT_EQ(config.parameters.FileSplitMinMax, 0x001E0014);
}

TEST_F(DialogTest, EditedControlsAreStoredWithTheirConversions) {
    Open();
    // The expected record values follow from the scales: saturation 50 gives 127.5 and so 128,
    // contrast 100 gives 255, brightness -100 gives -127 and hue 90 gives 127.
    MoveSlider(C().saturation, 50);
    MoveSlider(C().contrast, 100);
    MoveSlider(C().brightness, -100);
    MoveSlider(C().hue, 90);
    MoveSlider(C().jpegQuality, 5);
    MoveSlider(C().stopAfter, 30);
    MoveSlider(C().splitAfter, 42);
    // Setting a control from code sends no event, so the values set this way reach the record only
    // because OK reads each control.
    C().imageSize->SetSelection(3);
    C().frameRate->SetSelection(5);
    C().saveImagesTo->SetSelection(0);
    C().ledMode->SetSelection(1);
    C().counterReset->SetValue(true);
    C().setTimeOnConnect->SetValue(false);
    C().overlayEnable->SetValue(false);
    // Sent with its event, because the format also sets the width of the block in the picker,
    // which is positioned next.
    SelectItem(C().overlayFormat, 11);
    C().overlayPosition->SetBlockPosition(0, 0);
    PressOk();
    const DeviceParameters& p = config.parameters;
    EXPECT_EQ(p.Saturation, 128);
    EXPECT_EQ(p.Contrast, 255);
    EXPECT_EQ(p.Brightness, -127);
    EXPECT_EQ(p.Hue, 127);
    EXPECT_EQ(p.JpegQuality, 5);
    EXPECT_EQ(p.AutoStopTime, 30);
    EXPECT_EQ(p.FileSplitTime, 42);
    EXPECT_EQ(p.ImageSize, 3);
    EXPECT_EQ(p.FrameRate, 5);
    EXPECT_EQ(p.Destmemory, 0);
    EXPECT_EQ(p.OneLedMode, 1);
    EXPECT_EQ(p.CounterResetMode, 1);
    EXPECT_EQ(p.AutoSetTime, 0);
    EXPECT_EQ(p.DateTimeOverlay, 0);
    EXPECT_EQ(p.DateTimeFormat, 11);
    EXPECT_EQ(p.DateTimeHorizontalPosition, 0);
    EXPECT_EQ(p.DateTimeVerticalPosition, 0);
    EXPECT_EQ(config.ParametersChanged, 1);
}

TEST_F(DialogTest, LowMemoryUnitIsStoredFirstAndConvertsTheThreshold) {
    config.parameters.LedLowMem = 10;
    Open();
    EXPECT_EQ(C().lowMemory->GetValue(), 10);
    // OK must store the unit before it converts the threshold. With the old unit 0 the slider's 10
    // would be stored as 10 instead of 10 * 1048576.
    C().lowMemoryUnit->SetSelection(1);
    PressOk();
    EXPECT_EQ(config.parameters.LowMemUnit, 1);
    EXPECT_EQ(config.parameters.LedLowMem, 10 * kMByte);
}

TEST_F(DialogTest, SliderScrollsUpdateTheirValueLabels) {
    config.parameters.Saturation = 128;
    Open();
    EXPECT_EQ(C().saturationValue->GetLabel(), "50");
    EXPECT_EQ(C().stopAfterValue->GetLabel(), "10 min");
    EXPECT_EQ(C().splitAfterValue->GetLabel(), "3 min");
    // These labels show the bare number, while the time sliders add " min". The value 7 lies
    // within the range of each slider listed, so none of them clamps it.
    const std::pair<wxSlider*, wxStaticText*> sliders[] = {
        {C().jpegQuality, C().jpegQualityValue},
        {C().saturation, C().saturationValue},
        {C().contrast, C().contrastValue},
        {C().brightness, C().brightnessValue},
        {C().hue, C().hueValue},
        {C().lowMemory, C().lowMemoryValue},
    };
    for (const auto& [slider, label] : sliders) {
        MoveSlider(slider, 7);
        EXPECT_EQ(label->GetLabel(), "7") << slider->GetId();
    }
    MoveSlider(C().hue, -45);
    EXPECT_EQ(C().hueValue->GetLabel(), "-45");
    MoveSlider(C().stopAfter, 12);
    EXPECT_EQ(C().stopAfterValue->GetLabel(), "12 min");
    MoveSlider(C().splitAfter, 59);
    EXPECT_EQ(C().splitAfterValue->GetLabel(), "59 min");
    EXPECT_EQ(config.parameters.Saturation, 128) << "the record waits for OK";
}

TEST_F(DialogTest, SplitRangeSlidersKeepTheRangeOrdered) {
    Open(); // 1 to 60
    // The maximum has to stay at least one above the minimum, so a minimum of 59 leaves only 60
    // for it and the slider is disabled. The split time, 3 until now, is pulled up to 59.
    MoveSlider(C().splitMinimum, 59);
    EXPECT_EQ(C().splitMaximum->GetValue(), 60);
    EXPECT_FALSE(C().splitMaximum->IsEnabled()) << "a range of exactly 60";
    EXPECT_EQ(C().splitAfter->GetMin(), 59);
    EXPECT_EQ(C().splitAfter->GetMax(), 60);
    EXPECT_EQ(C().splitAfter->GetValue(), 59);
    EXPECT_EQ(C().splitAfterValue->GetLabel(), "59 min");
    EXPECT_EQ(C().splitMinimumValue->GetLabel(), "59 min");

    // Lowering the minimum gives the maximum its room back and enables its slider, which the next
    // move needs.
    MoveSlider(C().splitMinimum, 0);
    EXPECT_TRUE(C().splitMaximum->IsEnabled());
    // The mirror case: a maximum of 1 leaves only 0 for the minimum. The split time, still 59 from
    // the step before, is pulled down to 1.
    MoveSlider(C().splitMaximum, 1);
    EXPECT_EQ(C().splitMinimum->GetValue(), 0);
    EXPECT_FALSE(C().splitMinimum->IsEnabled()) << "a range of exactly 0";
    EXPECT_EQ(C().splitAfter->GetMin(), 0);
    EXPECT_EQ(C().splitAfter->GetMax(), 1);
    EXPECT_EQ(C().splitAfter->GetValue(), 1);
    EXPECT_EQ(C().splitMaximumValue->GetLabel(), "1 min");

    PressOk();
    // Minimum 0 in the upper half and maximum 1 in the lower half give 0x00000001.
    EXPECT_EQ(config.parameters.FileSplitMinMax, 0x00000001);
    EXPECT_EQ(config.parameters.FileSplitTime, 1);
}

TEST_F(DialogTest, MinimumPassingTheSplitMaximumTakesTheMaximumSlidersValue) {
    config.parameters.FileSplitMinMax = 0x0005000F; // 5 to 15
    config.parameters.FileSplitTime = 10;
    Open();
    // 20 passes the old maximum of 15, so the maximum slider is pushed to its new lower limit, 20
    // + 1 = 21. The split time slider takes the range 20 to 21, and its value goes from 10 to 20.
    MoveSlider(C().splitMinimum, 20);
    EXPECT_EQ(C().splitMaximum->GetValue(), 21);
    EXPECT_EQ(C().splitMaximumValue->GetLabel(), "21 min");
    EXPECT_EQ(C().splitAfter->GetMin(), 20);
    EXPECT_EQ(C().splitAfter->GetMax(), 21);
    EXPECT_EQ(C().splitAfter->GetValue(), 20);

    PressOk();
    // 0x14 is 20 and 0x15 is 21: OK stores the pushed maximum along with the minimum the user
    // moved.
    EXPECT_EQ(config.parameters.FileSplitMinMax, 0x00140015);
    EXPECT_EQ(config.parameters.FileSplitTime, 20);
}

TEST_F(DialogTest, MaximumPassingTheSplitMinimumTakesTheMinimumSlidersValue) {
    config.parameters.FileSplitMinMax = 0x0005000F; // 5 to 15
    config.parameters.FileSplitTime = 10;
    Open();
    // The minimum slider is pushed down to 3 - 1 = 2, and the split time falls from 10 to the new
    // maximum 3. Labels have to follow as well, although only one slider was moved by hand.
    MoveSlider(C().splitMaximum, 3); // below the split minimum 5
    EXPECT_EQ(C().splitMinimum->GetValue(), 2);
    EXPECT_EQ(C().splitMinimumValue->GetLabel(), "2 min");
    EXPECT_EQ(C().splitAfter->GetMin(), 2);
    EXPECT_EQ(C().splitAfter->GetMax(), 3);
    EXPECT_EQ(C().splitAfter->GetValue(), 3);
    EXPECT_EQ(C().splitAfterValue->GetLabel(), "3 min");
    PressOk();
    EXPECT_EQ(config.parameters.FileSplitMinMax, 0x00020003);
    EXPECT_EQ(config.parameters.FileSplitTime, 3);
}

TEST_F(DialogTest, OverlayControlsFollowTheEnableBox) {
    // The controls must start out disabled from the stored flag. After that it is the box's event
    // that switches them, which is why ClickCheckBox is used and not SetValue alone.
    config.parameters.DateTimeOverlay = 0;
    Open();
    EXPECT_FALSE(C().overlayFormat->IsEnabled());
    EXPECT_FALSE(C().overlayColour->IsEnabled());
    EXPECT_FALSE(C().overlayPosition->IsEnabled());
    ClickCheckBox(C().overlayEnable, true);
    EXPECT_TRUE(C().overlayFormat->IsEnabled());
    EXPECT_TRUE(C().overlayColour->IsEnabled());
    EXPECT_TRUE(C().overlayPosition->IsEnabled());
    ClickCheckBox(C().overlayEnable, false);
    EXPECT_FALSE(C().overlayPosition->IsEnabled());
}

TEST_F(DialogTest, OverlayFormatSizesTheBlockAndPositionMapsToUnits) {
    config.parameters.DateTimeHorizontalPosition = 500;
    config.parameters.DateTimeVerticalPosition = 500;
    Open();
    // 500 is 22.5 columns and rounds to 23, and exactly 15 rows. Format 0 is 21 units wide, which
    // is 42 pixels; format 4 below is 23 units and so 46.
    EXPECT_EQ(C().overlayPosition->GetBlockPosition(), wxPoint(23, 15));
    EXPECT_EQ(C().overlayPosition->GetBlockPixelSize(), wxSize(42, 4));
    SelectItem(C().overlayFormat, 4); // American with seconds, 4-digit year
    EXPECT_EQ(C().overlayPosition->GetBlockPixelSize(), wxSize(46, 4));

    // There is no item 40, so nothing is selected, and the block takes the fallback width of 23
    // units.
    config.parameters.DateTimeFormat = 40; // from a file: no item, the widest text
    Open();
    EXPECT_EQ(C().overlayFormat->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(C().overlayPosition->GetBlockPixelSize(), wxSize(46, 4));
}

TEST_F(DialogTest, ChosenColourIsStoredAtOnceAndSurvivesCancel) {
    config.parameters.DateTimeColor = 0x800000;
    Open();
    EXPECT_EQ(C().overlayColour->GetBackgroundColour(), wxColour(0, 255, 0));
    EXPECT_EQ(C().overlayPosition->GetBlockColour(), wxColour(0, 255, 0));

    // `colourAnswer` is still invalid, so the service returns false. The button offers its present
    // colour as the starting point, and neither the record nor the changed mark may move.
    ClickButton(C().overlayColour); // the user cancels the colour dialog
    ASSERT_EQ(colourOffered.size(), 1u);
    EXPECT_EQ(colourOffered[0], wxColour(0, 255, 0));
    EXPECT_EQ(config.parameters.DateTimeColor, 0x800000);
    EXPECT_EQ(config.ParametersChanged, 0);

    colourAnswer = wxColour(255, 0, 0);
    ClickButton(C().overlayColour);
    // Colour and changed mark are both written by the button's handler without waiting for OK. A
    // component box, by contrast, leaves the mark to OK.
    EXPECT_EQ(config.parameters.DateTimeColor, 0x4C55FF);
    EXPECT_EQ(config.ParametersChanged, 1);
    // Button and block show the chosen colour itself. Converting the stored 0x4C55FF back would
    // give (250, 1, 1) instead.
    EXPECT_EQ(C().overlayColour->GetBackgroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(C().overlayPosition->GetBlockColour(), wxColour(255, 0, 0));
    dialog.reset(); // Cancel
    EXPECT_EQ(config.parameters.DateTimeColor, 0x4C55FF);
    EXPECT_EQ(config.ParametersChanged, 1);
}

TEST_F(DialogTest, CancelKeepsEverythingElse) {
    // None of the edits below is of the kind that writes to the record at once, so after Cancel it
    // has to match this copy byte for byte.
    const DeviceConfig before = config;
    Open();
    C().autoConnect->SetValue(true);
    C().overwriteWarning->SetSelection(2);
    C().language->SetSelection(0);
    C().deviceName->SetValue("Other");
    MoveSlider(C().saturation, 3);
    C().imageSize->SetSelection(0);
    dialog->CallAfter([this] { ClickButton(dialog->FindWindow(wxID_CANCEL)); });
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    // Destroys the dialog before the comparison, so that anything stored during its destruction
    // would be noticed too.
    dialog.reset();
    EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0);
    EXPECT_EQ(settings.autoConnect, 0);
    EXPECT_EQ(settings.overwriteMode, 1);
    EXPECT_EQ(settings.language, "German");
    EXPECT_EQ(
        settings.autoConnectChanged + settings.overwriteModeChanged + settings.languageChanged, 0);
}

TEST_F(DialogTest, GeneralPageStoresTheProgramSettings) {
    Open();
    ASSERT_EQ(languageQueries, std::vector<wxString>{"vadrel"});
    // The "Default" item comes first and is followed by the two languages of the fixture.
    ASSERT_EQ(C().language->GetCount(), 3u);
    EXPECT_EQ(C().language->GetString(0), "Default");
    // Each language by its own name, the English one beside it; the setting
    // keeps the English description.
    EXPECT_EQ(C().language->GetString(1), wxString::FromUTF8("Fran\u00e7ais (French)"));
    EXPECT_EQ(C().language->GetStringSelection(), "Deutsch (German)");
    EXPECT_EQ(C().overwriteWarning->GetSelection(), 1);
    EXPECT_FALSE(C().autoConnect->GetValue());

    C().autoConnect->SetValue(true);
    C().overwriteWarning->SetSelection(2);
    C().language->SetSelection(1);
    PressOk();
    EXPECT_EQ(settings.language, "French");
    // Cleared so that the second OK has to set it again for its own change of language.
    settings.languageChanged = 0;
    Open();
    EXPECT_EQ(C().language->GetSelection(), 1) << "the stored description finds its item again";
    C().autoConnect->SetValue(true);
    C().overwriteWarning->SetSelection(2);
    // Item 0 is stored as the word "Default" and not as an empty setting.
    C().language->SetSelection(0);
    PressOk();
    EXPECT_EQ(settings.autoConnect, 1);
    EXPECT_EQ(settings.autoConnectChanged, 1);
    EXPECT_EQ(settings.overwriteMode, 2);
    EXPECT_EQ(settings.overwriteModeChanged, 1);
    EXPECT_EQ(settings.language, "Default");
    EXPECT_EQ(settings.languageChanged, 1);
    // Program settings and the device record are marked separately: edits on this page must not
    // mark the parameters as changed.
    EXPECT_EQ(config.ParametersChanged, 0);
}

TEST_F(DialogTest, LanguageWithoutCatalogOpensUnselectedAndOkStoresEmpty) {
    settings.language = "Klingon";
    // 3 shows as a ticked box, but OK compares the number itself with the box's 1, so it is
    // replaced and marked although nobody clicked. The counter reset field would keep such a
    // value.
    settings.autoConnect = 3; // compared without conversion
    Open();
    EXPECT_EQ(C().language->GetSelection(), wxNOT_FOUND);
    EXPECT_TRUE(C().autoConnect->GetValue());
    PressOk();
    // With nothing selected the choice reads back as an empty string, which differs from the
    // stored name, so the setting is replaced and marked.
    EXPECT_EQ(settings.language, "");
    EXPECT_EQ(settings.languageChanged, 1);
    EXPECT_EQ(settings.autoConnect, 1);
    EXPECT_EQ(settings.autoConnectChanged, 1);
}

TEST_F(DialogTest, NewDeviceNameShowsTheNoticeOnce) {
    Open();
    EXPECT_EQ(C().deviceName->GetValue(), "Vadrel Cam");
    C().deviceName->SetValue("Garden");
    PressOk();
    EXPECT_STREQ(config.DeviceName, "Garden");
    EXPECT_EQ(config.DeviceNameChanged, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Modified device name become valid after disconnecting and reconnecting the USB "
              "device");
    EXPECT_EQ(messages[0].caption, "Message");
    EXPECT_EQ(config.ParametersChanged, 0) << "the name is not a parameter";

    // The second round starts with a clear flag and the name already stored. Confirming it
    // unchanged must neither set the flag nor show the notice again.
    messages.clear();
    config.DeviceNameChanged = 0;
    Open();
    PressOk();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(config.DeviceNameChanged, 0);
}

TEST_F(DialogTest, DeviceNameNeverExceedsItsField) {
    Open();
    // The longest name that fits: kDeviceNameBytes - 1 single-byte characters and the terminator
    // fill the field exactly.
    C().deviceName->ChangeValue(wxString('n', kDeviceNameBytes - 1));
    PressOk();
    EXPECT_EQ(std::string(config.DeviceName), std::string(kDeviceNameBytes - 1, 'n'));

    // 63 characters of two bytes each: whole characters are dropped until
    // the name fits, none is cut in half.
    Open();
    C().deviceName->ChangeValue(wxString(wxUniChar(0xE9), kDeviceNameBytes - 1));
    PressOk();
    std::string expected;
    // 31 characters take 62 bytes. A 32nd would make 64 and leave no room for the terminator in
    // the 64 byte field.
    for (int i = 0; i < 31; ++i)
        expected += "\xC3\xA9";
    EXPECT_EQ(std::string(config.DeviceName), expected);
}

TEST_F(DialogTest, NameBytesTheEncodingCannotShowSurviveTheTrip) {
    SetDeviceName(config, "Kamera \xE9t\xE9"); // Latin-1, not valid in the test's encoding
    const DeviceConfig before = config;
    Open();
    EXPECT_FALSE(C().deviceName->GetValue().empty());
    // The field shows some readable text in place of the bytes. OK with that text untouched must
    // keep the original bytes, or merely confirming the dialog would rename the device and show
    // the notice.
    PressOk();
    EXPECT_EQ(std::memcmp(before.DeviceName, config.DeviceName, kDeviceNameBytes), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(DialogTest, WithoutUsableParametersTheDevicePagesAreDisabledAndNothingIsMarked) {
    // The flag alone decides whether the device pages can be used. They are still in the book as
    // the masks say, only disabled.
    config.ParametersValid = 0;
    // With usable parameters OK would replace these two by 0 and 90. Here they must stay as they
    // are, because the disabled pages are not stored.
    config.parameters.Saturation = 1; // would not survive its slider
    config.parameters.JpegQuality = 95;
    SetDeviceName(config, "");
    Open();
    EXPECT_EQ(PageTitles(), (Titles{"General", "Device configuration", "Image configuration"}));
    EXPECT_FALSE(C().devicePage->IsEnabled());
    EXPECT_FALSE(C().imagePage->IsEnabled());
    EXPECT_EQ(C().saturation->GetValue(), 0) << "disabled pages still show their values";
    ExpertKeys();
    // Box 2 clears 0x04 at once, giving 0x1FBB. Unlike a toggle on a usable record, it does not
    // lead to a changed mark at OK.
    ClickCheckBox(C().components[2], false); // the expert page still works on the record
    C().autoConnect->SetValue(true);
    PressOk();
    // The general page does not depend on the device, so its edit is stored even though the device
    // pages are skipped.
    EXPECT_EQ(settings.autoConnectChanged, 1);
    EXPECT_EQ(config.ParametersChanged, 0);
    EXPECT_EQ(config.parameters.Saturation, 1);
    EXPECT_EQ(config.parameters.JpegQuality, 95);
    EXPECT_EQ(config.parameters.VisibleComponents1, 0x1FBB);
    EXPECT_EQ(config.DeviceNameChanged, 0);
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace vadrel
