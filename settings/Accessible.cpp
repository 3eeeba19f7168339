#include "settings/Accessible.h"

#include <wx/stattext.h>
#include <wx/window.h>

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
        return g_type_register_static_simple(GTK_TYPE_COMBO_BOX_ACCESSIBLE,
                                             "VadrelDropDownAccessible", parent.class_size,
                                             DropDownClassInit, parent.instance_size, nullptr,
                                             GTypeFlags(0));
    }();
    return type;
}

} // namespace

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
void LabelControl(wxStaticText* label, wxWindow* control) {
    SetAccessibleName(control, AccessibleNameFromLabel(label->GetLabel()));
}
void SetButtonTextWithoutMnemonic(wxWindow* button, const wxString& text) {
    button->SetLabel(wxControl::EscapeMnemonics(wxControl::RemoveMnemonics(text)));
}
void SetAccessibleName(wxWindow*, const wxString&) {}
void ShowMessageBarCloseButton(wxWindow*, const wxString&) {}
void SetAccessibleDescription(wxWindow*, const wxString&) {}
wxString GetAccessibleName(wxWindow*) { return wxString(); }
wxString GetAccessibleDescription(wxWindow*) { return wxString(); }
wxWindow* MnemonicTarget(wxStaticText*) { return nullptr; }

#endif

} // namespace vadrel
