#include "settings/Accessible.h"

#include <wx/stattext.h>
#include <wx/window.h>

#ifdef __WXGTK__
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
