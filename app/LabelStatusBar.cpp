#include "app/LabelStatusBar.h"

#include <wx/stattext.h>

#include <algorithm>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace vadrel {

namespace {
const int kPadding = 12;    // around a field's text
const int kLeastField = 60; // no field narrower than this

// Tells assistive technology that the bar is a status bar, so that a screen
// reader's "read the status bar" command finds it and reads its labels.
void MarkAsStatusBar(wxWindow* bar) {
#ifdef __WXGTK__
    // The toolkit's accessibility libraries are loaded with the toolkit;
    // ATK_ROLE_STATUSBAR of its role enumeration.
    using AccessibleFn = void* (*)(void*);
    using SetRoleFn = void (*)(void*, int);
    const int kAtkRoleStatusbar = 53;
    const auto accessible =
        reinterpret_cast<AccessibleFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
    const auto setRole = reinterpret_cast<SetRoleFn>(dlsym(RTLD_DEFAULT, "atk_object_set_role"));
    if (accessible == nullptr || setRole == nullptr || bar->GetHandle() == nullptr)
        return;
    if (void* object = accessible(bar->GetHandle()))
        setRole(object, kAtkRoleStatusbar);
#else
    (void)bar;
#endif
}
} // namespace

LabelStatusBar::LabelStatusBar(wxWindow* parent, int fields, long style, wxWindowID id,
                               const wxString& name)
    : wxStatusBar(parent, id, style, name) {
    SetFieldsCount(fields);
    for (int i = 0; i < fields; ++i) {
        labels.push_back(new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition,
                                          wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END,
                                          wxString::Format("status_field_%d", i)));
        minimumWidths.push_back(kLeastField);
    }
    covers.resize(labels.size());
    Bind(wxEVT_SIZE, &LabelStatusBar::OnSize, this);
    ShareWidths();
    MarkAsStatusBar(this);
}

wxStaticText* LabelStatusBar::FieldLabel(int field) const {
    return field >= 0 && field < static_cast<int>(labels.size()) ? labels[field] : nullptr;
}

bool LabelStatusBar::Covered(int field) const {
    const Cover& cover = covers[field];
    return cover.window != nullptr && cover.window->IsShown();
}

void LabelStatusBar::CoverField(int field, wxWindow* window, int width) {
    if (field < 0 || field >= static_cast<int>(labels.size()))
        return;
    covers[field] = Cover{window, width};
    // Shown or hidden, the field takes its new width at once.
    window->Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        ShareWidths();
    });
    ShareWidths();
}

int LabelStatusBar::NeededWidth(int field) const {
    if (Covered(field))
        return std::max(covers[field].width, minimumWidths[field]);
    const wxString text = GetStatusText(field);
    const int width = text.empty() ? 0 : GetTextExtent(text).GetWidth() + kPadding;
    return std::max(width, minimumWidths[field]);
}

int LabelStatusBar::LeastTotalWidth() const {
    int total = 0;
    for (int i = 0; i < static_cast<int>(labels.size()); ++i)
        total += std::max(minimumWidths[i], Covered(i) ? covers[i].width : 0) + GetBorderX();
    return total;
}

void LabelStatusBar::DoUpdateStatusText(int field) {
    if (field < 0 || field >= static_cast<int>(labels.size()))
        return;
    const wxString text = GetStatusText(field);
    wxStaticText* label = labels[field];
    if (label->GetLabelText() == text)
        return;
    // The text is shown as it is: no mnemonic markers.
    wxString escaped = text;
    escaped.Replace("&", "&&");
    label->SetLabel(escaped);
    label->SetToolTip(text.empty() ? wxString() : text);
    ShareWidths();
}

void LabelStatusBar::ShareWidths() {
    // Each field gets a share of the bar in proportion to the width its text
    // needs: where the bar is wide enough, every text stands whole.
    std::vector<int> widths;
    for (int i = 0; i < static_cast<int>(labels.size()); ++i)
        widths.push_back(-NeededWidth(i));
    SetStatusWidths(static_cast<int>(widths.size()), widths.data());
    PlaceLabels();
}

void LabelStatusBar::OnSize(wxSizeEvent& event) {
    event.Skip();
    PlaceLabels();
}

void LabelStatusBar::PlaceLabels() {
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        wxRect rect;
        if (!GetFieldRect(i, rect))
            continue;
        if (Covered(i))
            covers[i].window->SetSize(rect);
        labels[i]->Show(!Covered(i)); // nothing stands under a cover
        const int height = labels[i]->GetBestSize().GetHeight();
        rect.Deflate(kPadding / 2, 0);
        rect.y += std::max(0, (rect.height - height) / 2);
        rect.height = std::min(rect.height, height);
        labels[i]->SetSize(rect);
    }
}

} // namespace vadrel
