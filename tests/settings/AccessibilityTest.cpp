// The settings dialog as assistive technologies see it: every control
// carries the name of its label, every label mnemonic leads to its control
// and no two mnemonics of a page collide, the Tab key visits the controls in
// the order they are seen, and the overlay position picker works from the
// keyboard.
#include "settings/Accessible.h"
#include "settings/DTPosPicker.h"
#include "settings/SettingsDialog.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <map>
#include <memory>
#include <vector>

namespace vadrel {
namespace {

using namespace vadrel::testing;

// The fields are set after the two calls, so they hold whatever those calls chose for them.
DeviceConfig EveryComponentShown() {
    DeviceConfig c;
    InitialDeviceConfig(c);
    ChooseDefaultParameters(c);
    c.parameters.VisibleComponents1 = 0x1FBF;
    c.parameters.VisibleComponents2 = 0x7F;
    c.parameters.DateTimeOverlay = 1;
    c.ParametersValid = 1;
    return c;
}

class DialogAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        settings.appName = "vadrel";
        settings.language = "Default";
        SettingsDialogServices services;
        // An empty list keeps the dialog independent of the translations installed on the machine.
        services.installedLanguages = [](const wxString&) { return wxArrayString(); };
        dialog = std::make_unique<SettingsDialog>(nullptr, &settings, &config, services);
    }
    void TearDown() override {
        // Destroy takes over the deletion of the window, so the unique_ptr must give the pointer
        // up; letting it delete the dialog as well would free it twice.
        dialog->Destroy();
        dialog.release();
    }

    // Declared first, so it is in place before the configuration and the dialog are built, and
    // goes last.
    ToolkitAssertsFail asserts;
    ProgramSettings settings;
    DeviceConfig config = EveryComponentShown();
    std::unique_ptr<SettingsDialog> dialog;
};

// The controls of a page in the order the Tab key visits them: the page's
// children in their order, without the texts, which take no focus.
std::vector<wxWindow*> TabOrder(wxWindow* page) {
    // Reads the list of children and presses no key. Anything that is not a wxStaticText is
    // listed, so a new kind of child that takes no focus would have to be left out here too.
    std::vector<wxWindow*> order;
    for (wxWindow* child : page->GetChildren())
        if (dynamic_cast<wxStaticText*>(child) == nullptr)
            order.push_back(child);
    return order;
}

TEST_F(DialogAccessibility, EveryControlIsNamedByItsLabel) {
    const SettingsControls& c = dialog->Controls();
    const std::vector<std::pair<wxWindow*, const char*>> names = {
        {c.overwriteWarning, "Warn before overwriting files"},
        {c.sortFolders, "Sort into folders"},
        {c.language, "Language (needs restart program)"},
        {c.deviceName, "Device name"},
        {c.saveImagesTo, "Save images to"},
        {c.ledMode, "LED mode"},
        {c.splitAfter, "Split video files after"},
        {c.stopAfter, "Stop recording after: (0 = disabled)"},
        {c.lowMemory, "Switch to low memory mode below"},
        {c.counterReset, "Reset file counter after erase files"},
        {c.setTimeOnConnect, "Set time on connect"},
        {c.overlayEnable, "Enable date and time overlay"},
        {c.overlayFormat, "Date and time format"},
        {c.overlayColour, "Date and time color"},
        {c.overlayPosition,
         "Date and time position: Use the mouse or the arrow keys to place the text inside "
         "the image."},
        {c.jpegQuality, "JPEG quality"},
        {c.saturation, "Saturation"},
        {c.contrast, "Conrast"},
        {c.brightness, "Brightness (IRE)"},
        {c.hue, "Hue (deg)"},
        {c.splitMinimum, "Minimum value for file split range"},
        {c.splitMaximum, "Maximum value for file split range"},
    };
    // The names are compared on GTK only; elsewhere the loop checks nothing and the casts just
    // keep the compiler from warning about unused variables.
    for (const auto& [control, name] : names) {
#ifdef __WXGTK__
        EXPECT_EQ(GetAccessibleName(control), name);
#else
        (void)control;
        (void)name;
#endif
    }
}

TEST(AccessibleName, IsTheLabelWithoutMarkersBreaksOrTrailingColon) {
    // Only a colon at the very end is dropped, so the one after "recording" and its "after" stays
    // when more text follows. A blank before a line break and the break together become one blank,
    // and a doubled & stands for a real one.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"&Warn before overwriting files:", "Warn before overwriting files"},
        {"&Switch to low memory \nmode below:", "Switch to low memory mode below"},
        {"&Stop recording after:\n(0 = disabled)", "Stop recording after: (0 = disabled)"},
        {"Rock && Roll", "Rock & Roll"},
        {"Hue (deg):", "Hue (deg)"},
        {"", ""},
    };
    for (const auto& [label, name] : cases)
        EXPECT_EQ(AccessibleNameFromLabel(label), name) << label;
}

TEST_F(DialogAccessibility, EveryLabelMnemonicLeadsToItsControl) {
    const SettingsControls& c = dialog->Controls();
    // Each page's label with a mnemonic, and the control beside it.
    std::map<wxString, wxWindow*> expected = {
        {"&Warn before overwriting files:", c.overwriteWarning},
        {"&Sort into folders:", c.sortFolders},
        {"&Language\n(needs restart program):", c.language},
        {"&Save images to:", c.saveImagesTo},
        {"&LED mode:", c.ledMode},
        {"&Split video files after:", c.splitAfter},
        {"&Stop recording after:\n(0 = disabled)", c.stopAfter},
        {"&Switch to low memory \nmode below:", c.lowMemory},
        {"&Reset file counter after erase files:", c.counterReset},
        {"&Set time on connect:", c.setTimeOnConnect},
        {"&JPEG quality:", c.jpegQuality},
    };
    // The lookup in the loop rejects a label the table does not know; this count notices one that
    // has vanished or lost its mnemonic.
    int labels = 0;
    for (wxWindow* page : {c.generalPage, c.devicePage, c.imagePage, c.expertPage})
        for (wxWindow* child : page->GetChildren()) {
            auto* label = dynamic_cast<wxStaticText*>(child);
            // GetLabel keeps the & markers, which is why the table's keys carry them too. A
            // doubled & would also match here and need an entry.
            if (label == nullptr || label->GetLabel().Find('&') == wxNOT_FOUND)
                continue;
            ++labels;
            // Has to stop the test before the lookup with [], which would insert an empty entry
            // for an unknown label and so raise the size the final count is compared with.
            ASSERT_EQ(expected.count(label->GetLabel()), 1u) << label->GetLabel();
#ifdef __WXGTK__
            EXPECT_EQ(MnemonicTarget(label), expected[label->GetLabel()]) << label->GetLabel();
#endif
        }
    EXPECT_EQ(labels, static_cast<int>(expected.size()));
}

TEST_F(DialogAccessibility, TabVisitsEveryPageInTheOrderItIsSeen) {
    const SettingsControls& c = dialog->Controls();
    // The vectors are compared whole, so a control that is added, dropped or moved on a page fails
    // the test until its list is brought up to date.
    EXPECT_EQ(TabOrder(c.generalPage),
              (std::vector<wxWindow*>{c.autoConnect, c.connectOnPlug, c.overwriteWarning,
                                      c.sortFolders, c.language}));
    EXPECT_EQ(TabOrder(c.devicePage),
              (std::vector<wxWindow*>{c.deviceName, c.saveImagesTo, c.ledMode, c.splitAfter,
                                      c.stopAfter, c.lowMemoryUnit, c.lowMemory, c.counterReset,
                                      c.setTimeOnConnect, c.overlayEnable, c.overlayFormat,
                                      c.overlayColour, c.overlayPosition}));
    EXPECT_EQ(TabOrder(c.imagePage),
              (std::vector<wxWindow*>{c.imageSize, c.frameRate, c.jpegQuality, c.saturation,
                                      c.contrast, c.brightness, c.hue}));
    // Two columns: the left one top to bottom (the device components, then
    // the range sliders), then the right one.
    std::vector<wxWindow*> expert;
    // The ids begin at 121, so id 128 is components[7] and 136 is components[15]. The left column
    // jumps from 128 to 136, because 129 to 135 make up the right one.
    for (int id : {121, 122, 123, 124, 125, 126, 127, 128, 136, 137, 138, 139})
        expert.push_back(c.components[id - 121]);
    expert.push_back(c.splitMinimum);
    expert.push_back(c.splitMaximum);
    for (int id = 129; id <= 135; ++id)
        expert.push_back(c.components[id - 121]);
    EXPECT_EQ(TabOrder(c.expertPage), expert);
    // And the visual order agrees: down the page, in the device page's
    // single column.
    c.devicePage->SetSize(c.devicePage->GetBestSize());
    c.devicePage->Layout();
    // Below any valid position, so a first control at 0 passes. The comparison is strict: two
    // controls at the same height would fail, and the unit and the value of the low memory setting
    // therefore need different heights.
    int previous = -1;
    for (wxWindow* control : TabOrder(c.devicePage)) {
        const int top = control->GetPosition().y;
        EXPECT_GT(top, previous) << control->GetName();
        previous = top;
    }
}

#ifdef __WXGTK__
// The key of a window's mnemonic: of its own label (buttons, check boxes)
// or of the label whose mnemonic leads to it; GDK_KEY_VoidSymbol for none.
guint OwnMnemonic(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_mnemonic_keyval(GTK_LABEL(widget));
    // Check boxes come this way too, since GTK's check button derives from its button. The text
    // may sit inside nested containers, so the search goes down through them.
    if (GTK_IS_BUTTON(widget)) {
        guint key = GDK_KEY_VoidSymbol;
        // A std::function because the lambda calls itself. gtk_container_foreach takes a plain C
        // callback, which cannot capture, so the address of find travels as user data; the call
        // returns only after visiting the children, so find is still alive.
        std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
            // Once a key is found later labels are passed over, while a label without a mnemonic
            // leaves the value at VoidSymbol and the search goes on.
            if (GTK_IS_LABEL(w) && key == GDK_KEY_VoidSymbol)
                key = gtk_label_get_mnemonic_keyval(GTK_LABEL(w));
            else if (GTK_IS_CONTAINER(w))
                gtk_container_foreach(
                    GTK_CONTAINER(w),
                    [](GtkWidget* c, gpointer f) {
                        (*static_cast<std::function<void(GtkWidget*)>*>(f))(c);
                    },
                    &find);
        };
        find(widget);
        return key;
    }
    return GDK_KEY_VoidSymbol;
}

// Alt+C belongs to "&Connect to first device on start up": the Cancel
// button (Escape) keeps no mnemonic that would take it.
TEST_F(DialogAccessibility, NoTwoMnemonicsOfTheGeneralPageCollide) {
    const SettingsControls& c = dialog->Controls();
    // The OK and Cancel buttons belong to the dialog, not to the page, but they answer to Alt keys
    // while the page is shown and so compete with its mnemonics.
    std::vector<wxWindow*> owners = {c.autoConnect, dialog->FindWindow(wxID_OK),
                                     dialog->FindWindow(wxID_CANCEL)};
    for (wxWindow* child : c.generalPage->GetChildren())
        if (dynamic_cast<wxStaticText*>(child) != nullptr)
            owners.push_back(child);
    std::map<guint, wxString> seen;
    for (wxWindow* owner : owners) {
        ASSERT_NE(owner, nullptr);
        // Lowered so that a mnemonic on a capital and one on a small letter count as the same Alt
        // key.
        const guint key = gdk_keyval_to_lower(OwnMnemonic(owner));
        // Owners without a mnemonic share this value and would otherwise be reported as colliding.
        if (key == GDK_KEY_VoidSymbol)
            continue;
        // The text after << is evaluated only on failure, so seen[key] there adds no entry in a
        // passing run.
        EXPECT_EQ(seen.count(key), 0u) << "Alt+" << gdk_keyval_name(key) << " is taken by both \""
                                       << seen[key] << "\" and \"" << owner->GetLabel() << "\"";
        seen[key] = owner->GetLabel();
    }
    // Makes sure that Alt+C is in use at all; without it the test would also pass if the check box
    // had lost its mnemonic.
    EXPECT_EQ(seen.count(GDK_KEY_c), 1u);
    EXPECT_EQ(OwnMnemonic(dialog->FindWindow(wxID_CANCEL)), static_cast<guint>(GDK_KEY_VoidSymbol));
}
#endif

} // namespace
} // namespace vadrel
