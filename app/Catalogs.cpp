/*
 * Works out which languages can be offered by testing for catalog files on disk.
 * AvailableLanguages walks the toolkit's language codes and asks CatalogExists about each one,
 * which stops at the first place that holds the file. No result is kept here, so a new call looks
 * at the disk again.
 */
#include "app/Catalogs.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>

namespace vadrel {

wxArrayString InstalledLocaleDirs(const wxString& executableDir) {
    wxArrayString dirs;
#ifdef VADREL_LOCALEDIR_FROM_BINDIR
    dirs.Add(executableDir + "/" + VADREL_LOCALEDIR_FROM_BINDIR);
#endif
#ifdef VADREL_LOCALEDIR
    dirs.Add(VADREL_LOCALEDIR);
#endif
    (void)executableDir;
    return dirs;
}

bool CatalogExists(const wxString& canonical, const wxString& appName,
                   const wxString& executableDir) {
    const wxString file = appName + ".mo";
    if (wxFileName::FileExists("./" + canonical + "/" + file))
        return true;
    // With an empty directory this path would begin at the root, as in "/de/name.mo", so the place
    // is skipped.
    if (!executableDir.empty() &&
        wxFileName::FileExists(executableDir + "/" + canonical + "/" + file))
        return true;
    for (const wxString& dir : InstalledLocaleDirs(executableDir))
        if (wxFileName::FileExists(dir + "/" + canonical + "/LC_MESSAGES/" + file))
            return true;
    return false;
}

wxArrayString AvailableLanguages(const wxString& appName, const wxString& executableDir) {
    wxArrayString languages;
    for (int code = kFirstLanguageCode; code < wxLANGUAGE_USER_DEFINED; ++code) {
        const wxLanguageInfo* info = wxLocale::GetLanguageInfo(code);
        // A code may have no entry, and an empty canonical name would leave the language folder
        // out of the path.
        if (info == nullptr || info->CanonicalName.empty())
            continue;
        if (CatalogExists(info->CanonicalName, appName, executableDir))
            languages.Add(info->Description);
    }
    return languages;
}

wxString ExecutableDir() {
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath(wxPATH_GET_VOLUME);
}

} // namespace vadrel
