#include "settings/Languages.h"

#include <wx/filename.h>
#include <wx/intl.h>

namespace vadrel {

wxArrayString InstalledLanguages(const wxString& root, const wxString& appName) {
    wxArrayString languages;
    // Identifiers below this are the system default and "no particular
    // language"; the database ends before the user-defined range.
    for (int id = wxLANGUAGE_UNKNOWN + 1; id < wxLANGUAGE_USER_DEFINED; ++id) {
        const wxLanguageInfo* info = wxLocale::GetLanguageInfo(id);
        if (!info || info->CanonicalName.empty())
            continue;
        const wxString catalog = root + "/" + info->CanonicalName + "/" + appName + ".mo";
        if (wxFileName::FileExists(catalog))
            languages.Add(info->Description);
    }
    return languages;
}

} // namespace vadrel
