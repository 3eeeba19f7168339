/*
 * Tries ever shorter candidates against a measuring function; FitTextToWidth supplies one backed
 * by a device context, so the search itself needs no window.
 */
#include "app/FitText.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/window.h>

namespace vadrel {

wxString FitTextWith(const std::function<int(const wxString&)>& measure, const wxString& text,
                     int maxWidth) {
    const size_t half = text.length() / 2;
    if (half == 0 || maxWidth < 0)
        return wxString();
    wxString candidate = text;
    // For "abcdef" the candidates are the text itself, "abc....def", "ab....ef" and "a....f".
    for (size_t i = 0; measure(candidate) > maxWidth && i < half; ++i) {
        const size_t n = half - i;
        candidate = text.Left(n) + "...." + text.Right(n);
    }
    return candidate;
}

wxString FitTextToWidth(wxWindow* window, const wxString& text, int maxWidth) {
    wxClientDC dc(window);
    // The font must be set before measuring, as the extents depend on it.
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    return FitTextWith(
        [&dc](const wxString& s) {
            wxCoord w = 0, h = 0;
            dc.GetTextExtent(s, &w, &h);
            return static_cast<int>(w);
        },
        text, maxWidth);
}

} // namespace vadrel
