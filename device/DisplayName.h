// Names from a device are data: a crafted name can carry escape sequences,
// line ends or tabs that would forge output lines or drive a terminal. Every
// front end shows names through DisplayName.
#pragma once

#include <wx/string.h>

namespace vadrel {

// `name` with control characters written out: "\n", "\r", "\t", other C0
// characters and DEL as "\xHH", C1 characters (U+0080 to U+009F) as
// "\u00HH", the invisible characters that reorder or hide text (the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069, zero-width
// characters, U+2028, U+2029, U+FEFF and the like) as "\uHHHH", and the
// backslash itself as "\\", so that the shown text stands for one name only.
// Every other character stays as it is.
wxString DisplayName(const wxString& name);

} // namespace vadrel
