// Where the program finds its message catalogs: "./<canonical name>/" under
// the working directory, the same beside the executable, and the installed
// locale directories (<dir>/<canonical name>/LC_MESSAGES/).
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

namespace vadrel {

// Installed locale directories: relative to the executable (a tree installed
// or moved elsewhere), then the configured prefix.
wxArrayString InstalledLocaleDirs(const wxString& executableDir);

// True when `appName`.mo exists for the language in any of the places.
bool CatalogExists(const wxString& canonical, const wxString& appName,
                   const wxString& executableDir);

// Descriptions of the languages that have a catalog, in the toolkit's order.
wxArrayString AvailableLanguages(const wxString& appName, const wxString& executableDir);

// The executable's directory.
wxString ExecutableDir();

// Language codes worth looking at: after the default and "unknown" up to the
// user-defined range.
constexpr int kFirstLanguageCode = 2;

} // namespace vadrel
