// Which user-interface languages have a message catalog installed.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

namespace vadrel {

// Descriptions (English names, as the toolkit's language database spells
// them) of every language for which `root`/<canonical name>/`appName`.mo
// exists, in the database's order. The default and the unknown language are
// skipped. The program looks under "." (the working directory).
wxArrayString InstalledLanguages(const wxString& root, const wxString& appName);

} // namespace vadrel
