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

wxString LanguageChoiceText(const wxString& description) {
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(description);
    if (info == nullptr || info->Description != description)
        return description;
    const wxString own = info->DescriptionNative;
    if (own.empty() || own == description)
        return description;
    // The toolkit writes some own names in lower case, as inside a sentence.
    return own.Left(1).Upper() + own.Mid(1) + " (" + description + ")";
}

} // namespace vadrel
