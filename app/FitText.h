#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

namespace vadrel {

// Shortens `text` in its middle with "...." until `measure` says it fits
// into maxWidth pixels. Each step keeps one character less on each side;
// when only one character is left on each side that candidate is returned
// even if it is still too wide. A text shorter than two characters or a
// negative width gives the empty string.
wxString FitTextWith(const std::function<int(const wxString&)>& measure, const wxString& text,
                     int maxWidth);

// FitTextWith measured in `window` with the system's default GUI font.
wxString FitTextToWidth(wxWindow* window, const wxString& text, int maxWidth);

} // namespace vadrel
