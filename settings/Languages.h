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

// How the language choice shows a language description ("German"): in the
// language's own name with the English one beside it ("Deutsch (German)"),
// or the description alone where the two agree ("English") or the toolkit
// knows no own name. "Default" and unknown descriptions stay as they are.
wxString LanguageChoiceText(const wxString& description);

} // namespace vadrel
