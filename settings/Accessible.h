// What assistive technologies (a screen reader on the desktop's
// accessibility bus) learn about a control beyond what the toolkit tells
// them: its name, taken from the label beside it, and that label's mnemonic.
//
// The toolkit's own window name is an internal identifier and never reaches
// the accessibility bus, so these go to the native widgets. Where the
// toolkit port has no such layer the calls do nothing.
#pragma once

#include <wx/string.h>

#include <cstddef>

#include <functional>

class wxBookCtrlBase;
class wxStaticText;
class wxWindow;

namespace vadrel {

// The name a label gives its control: the label's text without mnemonic
// markers, its line breaks as spaces, runs of blanks as one and without a
// trailing colon ("&Stop recording after:\n(0 = disabled)" names the slider
// "Stop recording after: (0 = disabled)").
wxString AccessibleNameFromLabel(const wxString& label);

// `label` names `control`: its mnemonic moves the focus to (or toggles)
// `control`, the two are related as label and labelled, and `control` gets
// the label's text as its accessible name.
void LabelControl(wxStaticText* label, wxWindow* control);

// Shows `text` on a push button without any mnemonic, also where the
// toolkit would put its stock mnemonic back (the stock Cancel button).
void SetButtonTextWithoutMnemonic(wxWindow* button, const wxString& text);

// Drop-down lists made after this call say on the accessibility bus that
// they take the keyboard focus, and that they hold it while they do (the
// toolkit keeps that focus in a part it does not show).
void ExposeDropDownFocus();

// A value a control tells assistive technology: a number in [minimum,
// maximum] that a screen reader can follow, and the text it reads for it.
struct AccessibleValue {
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    wxString text;
};

// Panels made after this call can tell a value on the accessibility bus
// (the toolkit gives a plain panel none); a panel without a value given by
// ExposeValue tells 0 in [0, 0] and no text.
void PrepareAccessibleValues();

// `control`, a panel the program draws itself and made after
// PrepareAccessibleValues, tells its value as `value` returns it, read
// whenever asked. ValueChanged tells listeners that the value is new.
void ExposeValue(wxWindow* control, std::function<AccessibleValue()> value);
void ValueChanged(wxWindow* control);

// The value as the accessibility layer tells it; false where the control
// tells none or there is no such layer. For tests.
bool GetAccessibleValue(wxWindow* control, AccessibleValue& value);

// Puts a radio box's buttons in the order they are shown (top to bottom,
// left to right) for assistive technology, which reads them in the order
// the toolkit holds them: the toolkit's grid holds the last placed first.
void RadioButtonsInScreenOrder(wxWindow* radioBox);

// Shows a modal message box (wxMessageDialog's styles) and returns the id of
// the button that closed it. Assistive technology hears it as an alert
// named by its caption: the toolkit's own box names itself after its kind
// ("Information", "Question") whatever its title.
int ShowMessageBox(const wxString& text, const wxString& caption, long style);

// Removes the page at `index` from `book` (the page stays, as a child of
// the book). The toolkit's accessibility layer reads the tab of a page being
// removed after the tab is gone, and complains; the tabs are hidden while
// it happens, in one step with nothing drawn between.
void RemoveBookPage(wxBookCtrlBase* book, size_t index);

// Removes every page from `book` before it is destroyed (which would remove
// them as above), without the toolkit's complaint. The book is left
// without tabs: for a book whose window is going.
void RemoveBookPagesBeforeDestroy(wxBookCtrlBase* book);

// Sets the accessible name of a control that has no label beside it.
void SetAccessibleName(wxWindow* control, const wxString& name);

// Sets the accessible description (read after the name, e.g. a value).
void SetAccessibleDescription(wxWindow* control, const wxString& description);

// Shows the close button the toolkit's message bar keeps hidden once the bar
// has buttons of its own, and names it `name` for assistive technology (the
// toolkit leaves it without a name). The button answers as any of the bar's
// buttons, with an id of no button the program added.
void ShowMessageBarCloseButton(wxWindow* bar, const wxString& name);

// The accessible name and description as the accessibility layer holds
// them; empty where there is no such layer. For tests.
wxString GetAccessibleName(wxWindow* control);
wxString GetAccessibleDescription(wxWindow* control);

// The control a label's mnemonic leads to, or null. For tests.
wxWindow* MnemonicTarget(wxStaticText* label);

} // namespace vadrel
