// A status bar whose fields are text labels: assistive technology reads each
// field as a label (the drawn fields of the plain status bar are invisible to
// it), and a screen reader hears a field's new text as a change of that
// label. Texts are set the usual way (SetStatusText on the bar or the frame).
// The fields are sized from their texts: the widths share the bar in
// proportion to what each text needs, and a field that is still too narrow
// ends its text with "..." and shows it whole as a tooltip.
#pragma once

#include <wx/statusbr.h>

#include <vector>

class wxStaticText;

namespace vadrel {

class LabelStatusBar : public wxStatusBar {
public:
    LabelStatusBar(wxWindow* parent, int fields, long style, wxWindowID id, const wxString& name);

    // The label showing field `field` (for tests and the accessibility tree).
    wxStaticText* FieldLabel(int field) const;
    // The width a field's text needs, padding included.
    int NeededWidth(int field) const;
    // The least width of the bar whatever its texts: each field at its least.
    int LeastTotalWidth() const;
    // `window`, a child of the bar, covers field `field` while it is shown
    // (a progress gauge): it is kept in the field's place whenever the
    // fields are laid out again, the field's text is hidden under it, and
    // the field is at least `width` wide meanwhile.
    void CoverField(int field, wxWindow* window, int width);

protected:
    void DoUpdateStatusText(int field) override;
#ifndef __WXMSW__
    // The generic bar draws the texts itself; the labels show them instead.
    // (Windows' native bar draws only the texts it is given, and
    // DoUpdateStatusText gives it none.)
    void DrawFieldText(wxDC&, const wxRect&, int, int) override {}
#endif

private:
    void OnSize(wxSizeEvent& event);
    void PlaceLabels();
    void ShareWidths();

    bool Covered(int field) const;

    std::vector<wxStaticText*> labels;
    std::vector<int> minimumWidths; // per field, whatever its text
    struct Cover {
        wxWindow* window = nullptr;
        int width = 0;
    };
    std::vector<Cover> covers; // per field
};

} // namespace vadrel
