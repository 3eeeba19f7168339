#include "settings/Accessible.h"

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>
#include <vector>

#ifdef __WXGTK__
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#endif

namespace vadrel {

wxString AccessibleNameFromLabel(const wxString& label) {
    wxString text = wxControl::RemoveMnemonics(label);
    text.Replace("\n", " ");
    text.Replace("\t", " ");
    while (text.Replace("  ", " ") > 0) {
    }
    text.Trim(true).Trim(false);
    if (text.EndsWith(":"))
        text.RemoveLast();
    return text.Trim(true);
}

#ifdef __WXGTK__

namespace {

// The widget that takes the focus: some controls wrap it in a box.
GtkWidget* FocusWidget(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr)
        return nullptr;
    // A list scrolls in a window of its own, which the toolkit lets take
    // the focus too; the list inside is what a screen reader reads.
    if (GTK_IS_SCROLLED_WINDOW(widget)) {
        GtkWidget* inside = gtk_bin_get_child(GTK_BIN(widget));
        if (inside != nullptr && gtk_widget_get_can_focus(inside))
            return inside;
    }
    if (GTK_IS_LABEL(widget) || gtk_widget_get_can_focus(widget) || !GTK_IS_CONTAINER(widget))
        return widget;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = widget;
    for (GList* child = children; child != nullptr; child = child->next)
        if (gtk_widget_get_can_focus(GTK_WIDGET(child->data))) {
            found = GTK_WIDGET(child->data);
            break;
        }
    g_list_free(children);
    return found;
}

AtkObject* Accessible(wxWindow* window) {
    GtkWidget* widget = FocusWidget(window);
    return widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
}

// The message bar's own close button: the one button in it without a text.
void FindCloseButton(GtkWidget* widget, gpointer found) {
    auto* result = static_cast<GtkWidget**>(found);
    if (*result != nullptr)
        return;
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) == nullptr) {
        *result = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), FindCloseButton, found);
}

// A drop-down list keeps the keyboard focus in a button of its own that the
// accessibility layer does not show, so the list itself would say it can
// take no focus and has none. Its accessible type here says what the user
// has: the list is focusable, and focused while its button holds the focus.
AtkObjectClass* dropDownParentClass = nullptr;

AtkStateSet* DropDownStates(AtkObject* object) {
    AtkStateSet* states = dropDownParentClass->ref_state_set(object);
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    if (widget == nullptr || GTK_IS_ENTRY(gtk_bin_get_child(GTK_BIN(widget))))
        return states; // gone, or a list with an entry, which shows its own focus
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GtkWidget* focus =
        GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    if (focus != nullptr && gtk_widget_has_focus(focus) &&
        (focus == widget || gtk_widget_is_ancestor(focus, widget)))
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    return states;
}

void DropDownClassInit(gpointer klass, gpointer) {
    dropDownParentClass = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
    ATK_OBJECT_CLASS(klass)->ref_state_set = DropDownStates;
}

GType DropDownAccessibleType() {
    static const GType type = [] {
        GTypeQuery parent;
        g_type_query(GTK_TYPE_COMBO_BOX_ACCESSIBLE, &parent);
        return g_type_register_static_simple(
            GTK_TYPE_COMBO_BOX_ACCESSIBLE, "VadrelDropDownAccessible", parent.class_size,
            DropDownClassInit, parent.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

// A panel the program draws itself is a plain container to the toolkit,
// without a value. The accessible type of the toolkit port's panel widget is
// replaced by one derived from it with the value interface; the value comes
// from a function stored on the widget.
const char kValueKey[] = "vadrel-accessible-value";
using ValueSource = std::function<AccessibleValue()>;

AccessibleValue ValueOf(AtkValue* object, bool* known = nullptr) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    auto* source = widget != nullptr
                       ? static_cast<ValueSource*>(g_object_get_data(G_OBJECT(widget), kValueKey))
                       : nullptr;
    if (known != nullptr)
        *known = source != nullptr;
    return source != nullptr ? (*source)() : AccessibleValue();
}

void ValueAndText(AtkValue* object, gdouble* value, gchar** text) {
    bool known = false;
    const AccessibleValue v = ValueOf(object, &known);
    if (value != nullptr)
        *value = v.value;
    if (text != nullptr)
        *text = known ? g_strdup(v.text.utf8_str()) : nullptr;
}

// The bridge reads the range's limits without a check: there is always one.
AtkRange* ValueRange(AtkValue* object) {
    const AccessibleValue v = ValueOf(object);
    return atk_range_new(v.minimum, v.maximum, nullptr);
}

gdouble ValueIncrement(AtkValue*) {
    return 1;
}

// The older calls, for readers that still use them.
void CurrentValue(AtkValue* object, GValue* value) {
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, ValueOf(object).value);
}
void MinimumValue(AtkValue* object, GValue* value) {
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, ValueOf(object).minimum);
}
void MaximumValue(AtkValue* object, GValue* value) {
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, ValueOf(object).maximum);
}
void MinimumIncrement(AtkValue*, GValue* value) {
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, 1);
}

void ValueInterfaceInit(gpointer iface, gpointer) {
    auto* value = static_cast<AtkValueIface*>(iface);
    value->get_value_and_text = ValueAndText;
    value->get_range = ValueRange;
    value->get_increment = ValueIncrement;
    value->get_current_value = CurrentValue;
    value->get_minimum_value = MinimumValue;
    value->get_maximum_value = MaximumValue;
    value->get_minimum_increment = MinimumIncrement;
}

void DeleteValueSource(gpointer source) {
    delete static_cast<ValueSource*>(source);
}

// The accessible type the toolkit gives widgets of `widgetType`, seen on a
// widget made and dropped for the purpose.
GType AccessibleTypeOf(GType widgetType) {
    GtkWidget* probe = GTK_WIDGET(g_object_new(widgetType, nullptr));
    g_object_ref_sink(probe);
    const GType type = G_OBJECT_TYPE(gtk_widget_get_accessible(probe));
    gtk_widget_destroy(probe);
    g_object_unref(probe);
    return type;
}

// The first grid at or below `widget`.
GtkWidget* FindGrid(GtkWidget* widget) {
    if (GTK_IS_GRID(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
        found = FindGrid(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

} // namespace

void RadioButtonsInScreenOrder(wxWindow* radioBox) {
    GtkWidget* widget = radioBox->GetHandle();
    GtkWidget* grid = widget != nullptr ? FindGrid(widget) : nullptr;
    if (grid == nullptr)
        return;
    struct Cell {
        GtkWidget* child;
        int left, top, width, height;
    };
    std::vector<Cell> cells;
    GList* children = gtk_container_get_children(GTK_CONTAINER(grid));
    for (GList* child = children; child != nullptr; child = child->next) {
        Cell cell{GTK_WIDGET(child->data), 0, 0, 1, 1};
        gtk_container_child_get(GTK_CONTAINER(grid), cell.child, "left-attach", &cell.left,
                                "top-attach", &cell.top, "width", &cell.width, "height",
                                &cell.height, nullptr);
        cells.push_back(cell);
    }
    g_list_free(children);
    // The grid puts each child it is given in front of the others: given
    // from the last on screen to the first, it holds them in screen order.
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.top != b.top ? a.top > b.top : a.left > b.left;
    });
    for (const Cell& cell : cells) {
        g_object_ref(cell.child);
        gtk_container_remove(GTK_CONTAINER(grid), cell.child);
    }
    for (const Cell& cell : cells) {
        gtk_grid_attach(GTK_GRID(grid), cell.child, cell.left, cell.top, cell.width, cell.height);
        g_object_unref(cell.child);
    }
}

// A page's tab asks for its label while the page leaves the book, and the
// label is gone by then; a book that shows no tabs asks for none.
void RemoveBookPage(wxBookCtrlBase* book, size_t index) {
    GtkWidget* widget = book->GetHandle();
    if (widget == nullptr || !GTK_IS_NOTEBOOK(widget)) {
        book->RemovePage(index);
        return;
    }
    const gboolean tabs = gtk_notebook_get_show_tabs(GTK_NOTEBOOK(widget));
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(widget), FALSE);
    book->RemovePage(index);
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(widget), tabs);
}

void RemoveBookPagesBeforeDestroy(wxBookCtrlBase* book) {
    GtkWidget* widget = book->GetHandle();
    if (widget != nullptr && GTK_IS_NOTEBOOK(widget))
        gtk_notebook_set_show_tabs(GTK_NOTEBOOK(widget), FALSE);
    while (book->GetPageCount() > 0)
        book->RemovePage(book->GetPageCount() - 1);
}

void PrepareAccessibleValues() {
    static bool prepared = false;
    // The port's panel widget type, registered when the first window was made.
    const GType panelType = g_type_from_name("wxPizza");
    if (prepared || panelType == 0)
        return;
    prepared = true;
    const GType parent = AccessibleTypeOf(panelType);
    if (!g_type_is_a(parent, GTK_TYPE_ACCESSIBLE) || g_type_is_a(parent, ATK_TYPE_VALUE))
        return;
    GTypeQuery query;
    g_type_query(parent, &query);
    const GType type =
        g_type_register_static_simple(parent, "VadrelValuePanelAccessible", query.class_size,
                                      nullptr, query.instance_size, nullptr, GTypeFlags(0));
    const GInterfaceInfo value = {ValueInterfaceInit, nullptr, nullptr};
    g_type_add_interface_static(type, ATK_TYPE_VALUE, &value);
    gpointer klass = g_type_class_ref(panelType);
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), type);
    g_type_class_unref(klass);
}

void ExposeValue(wxWindow* control, std::function<AccessibleValue()> value) {
    GtkWidget* widget = control->GetHandle();
    if (widget == nullptr)
        return;
    g_object_set_data_full(G_OBJECT(widget), kValueKey, new ValueSource(std::move(value)),
                           DeleteValueSource);
}

void ValueChanged(wxWindow* control) {
    GtkWidget* widget = control->GetHandle();
    if (widget == nullptr || g_object_get_data(G_OBJECT(widget), kValueKey) == nullptr)
        return;
    AtkObject* object = gtk_widget_get_accessible(widget);
    if (!ATK_IS_VALUE(object))
        return;
    const AccessibleValue v = ValueOf(ATK_VALUE(object));
    const wxScopedCharBuffer text = v.text.utf8_str();
    g_signal_emit_by_name(object, "value-changed", v.value, text.data());
    g_object_notify(G_OBJECT(object), "accessible-value");
}

bool GetAccessibleValue(wxWindow* control, AccessibleValue& value) {
    GtkWidget* widget = control->GetHandle();
    AtkObject* object = widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
    if (object == nullptr || !ATK_IS_VALUE(object))
        return false;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(object), &value.value, &text);
    if (text == nullptr)
        return false;
    value.text = wxString::FromUTF8(text);
    g_free(text);
    AtkRange* range = atk_value_get_range(ATK_VALUE(object));
    value.minimum = atk_range_get_lower_limit(range);
    value.maximum = atk_range_get_upper_limit(range);
    atk_range_free(range);
    return true;
}

void ShowMessageBarCloseButton(wxWindow* bar, const wxString& name) {
    GtkWidget* widget = bar->GetHandle();
    if (widget == nullptr || !GTK_IS_INFO_BAR(widget))
        return;
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(widget), TRUE);
    GtkWidget* close = nullptr;
    gtk_container_forall(GTK_CONTAINER(widget), FindCloseButton, &close);
    if (close == nullptr)
        return;
    gtk_widget_set_tooltip_text(close, name.utf8_str());
    atk_object_set_name(gtk_widget_get_accessible(close), name.utf8_str());
}

void ExposeDropDownFocus() {
    for (GType type : {GTK_TYPE_COMBO_BOX, GTK_TYPE_COMBO_BOX_TEXT}) {
        gpointer klass = g_type_class_ref(type);
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), DropDownAccessibleType());
        g_type_class_unref(klass);
    }
}

void LabelControl(wxStaticText* label, wxWindow* control) {
    GtkWidget* labelWidget = label->GetHandle();
    GtkWidget* target = FocusWidget(control);
    if (labelWidget != nullptr && GTK_IS_LABEL(labelWidget) && target != nullptr)
        gtk_label_set_mnemonic_widget(GTK_LABEL(labelWidget), target);
    SetAccessibleName(control, AccessibleNameFromLabel(label->GetLabel()));
}

void SetButtonTextWithoutMnemonic(wxWindow* button, const wxString& text) {
    GtkWidget* widget = button->GetHandle();
    if (widget == nullptr || !GTK_IS_BUTTON(widget))
        return;
    // The stock flag is how the toolkit keeps the stock text and mnemonic.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_button_set_use_stock(GTK_BUTTON(widget), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_button_set_use_underline(GTK_BUTTON(widget), FALSE);
    gtk_button_set_label(GTK_BUTTON(widget), wxControl::RemoveMnemonics(text).utf8_str());
}

namespace {

void NameShownMessageBoxes(const wxString& title) {
    // The toolkit's message dialog names itself after its kind
    // ("Information", "Question") and keeps that name when its title is set.
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr; window = window->next) {
        GtkWidget* widget = GTK_WIDGET(window->data);
        if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget))
            continue;
        if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
            atk_object_set_role(accessible, ATK_ROLE_ALERT);
            atk_object_set_name(accessible, title.utf8_str());
        }
    }
    g_list_free(windows);
}

} // namespace

int ShowMessageBox(const wxString& text, const wxString& caption, long style) {
    wxMessageDialog box(nullptr, text, caption, style);
    // Runs within the box's modal loop, once the box is on the screen.
    wxTheApp->CallAfter([caption] { NameShownMessageBoxes(caption); });
    return box.ShowModal();
}

void SetAccessibleName(wxWindow* control, const wxString& name) {
    if (AtkObject* object = Accessible(control))
        atk_object_set_name(object, name.utf8_str());
}

void SetAccessibleDescription(wxWindow* control, const wxString& description) {
    if (AtkObject* object = Accessible(control))
        atk_object_set_description(object, description.utf8_str());
}

wxString GetAccessibleName(wxWindow* control) {
    AtkObject* object = Accessible(control);
    const char* name = object != nullptr ? atk_object_get_name(object) : nullptr;
    return name != nullptr ? wxString::FromUTF8(name) : wxString();
}

wxString GetAccessibleDescription(wxWindow* control) {
    AtkObject* object = Accessible(control);
    const char* text = object != nullptr ? atk_object_get_description(object) : nullptr;
    return text != nullptr ? wxString::FromUTF8(text) : wxString();
}

wxWindow* MnemonicTarget(wxStaticText* label) {
    GtkWidget* labelWidget = label->GetHandle();
    if (labelWidget == nullptr || !GTK_IS_LABEL(labelWidget))
        return nullptr;
    GtkWidget* target = gtk_label_get_mnemonic_widget(GTK_LABEL(labelWidget));
    if (target == nullptr)
        return nullptr;
    for (wxWindow* sibling : label->GetParent()->GetChildren())
        if (FocusWidget(sibling) == target)
            return sibling;
    return nullptr;
}

#else

void ExposeDropDownFocus() {}
void RemoveBookPage(wxBookCtrlBase* book, size_t index) {
    book->RemovePage(index);
}
void RemoveBookPagesBeforeDestroy(wxBookCtrlBase* book) {
    while (book->GetPageCount() > 0)
        book->RemovePage(book->GetPageCount() - 1);
}
void RadioButtonsInScreenOrder(wxWindow*) {}
void PrepareAccessibleValues() {}
void ExposeValue(wxWindow*, std::function<AccessibleValue()>) {}
void ValueChanged(wxWindow*) {}
bool GetAccessibleValue(wxWindow*, AccessibleValue&) {
    return false;
}
void LabelControl(wxStaticText* label, wxWindow* control) {
    SetAccessibleName(control, AccessibleNameFromLabel(label->GetLabel()));
}
void SetButtonTextWithoutMnemonic(wxWindow* button, const wxString& text) {
    button->SetLabel(wxControl::EscapeMnemonics(wxControl::RemoveMnemonics(text)));
}
void SetAccessibleName(wxWindow*, const wxString&) {}
int ShowMessageBox(const wxString& text, const wxString& caption, long style) {
    wxMessageDialog box(nullptr, text, caption, style);
    return box.ShowModal();
}
void ShowMessageBarCloseButton(wxWindow*, const wxString&) {}
void SetAccessibleDescription(wxWindow*, const wxString&) {}
wxString GetAccessibleName(wxWindow*) {
    return wxString();
}
wxString GetAccessibleDescription(wxWindow*) {
    return wxString();
}
wxWindow* MnemonicTarget(wxStaticText*) {
    return nullptr;
}

#endif

} // namespace vadrel
