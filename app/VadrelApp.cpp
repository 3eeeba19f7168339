#include "app/VadrelApp.h"

#include "app/VadrelFrame.h"
#include "session/ProgramStore.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "resources/vadrel_icon.xpm"

namespace vadrel {

namespace {

// Codes 0 and 1 stand for the system default and for no particular language.
constexpr int kFirstLanguageCode = 2;
constexpr int kLastLanguageCode = 229;

// Where an installed program keeps its catalogs, as <dir>/<lang>/LC_MESSAGES:
// relative to the executable (a tree installed or moved elsewhere), then the
// configured prefix.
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

void AddCatalogs(wxLocale& locale, const wxString& appName, const wxString& canonical,
                 const wxString& executableDir) {
    wxLocale::AddCatalogLookupPathPrefix(".");
    wxLocale::AddCatalogLookupPathPrefix(executableDir);
    for (const wxString& dir : InstalledLocaleDirs(executableDir))
        wxLocale::AddCatalogLookupPathPrefix(dir);
    locale.AddCatalog(appName);
    locale.AddCatalog(canonical);
}

// The catalog of a language: under the working directory as the program
// always looked, beside the executable, or where the program is installed.
bool CatalogExists(const wxString& canonical, const wxString& appName,
                   const wxString& executableDir) {
    const wxString file = appName + ".mo";
    if (wxFileName::FileExists("./" + canonical + "/" + file))
        return true;
    if (wxFileName::FileExists(executableDir + "/" + canonical + "/" + file))
        return true;
    for (const wxString& dir : InstalledLocaleDirs(executableDir))
        if (wxFileName::FileExists(dir + "/" + canonical + "/LC_MESSAGES/" + file))
            return true;
    return false;
}

} // namespace

void SetUpLanguage(wxLocale& locale, const wxString& language, const wxString& appName,
                   const wxString& executableDir) {
    if (language != "Default") {
        for (int code = kFirstLanguageCode; code <= kLastLanguageCode; ++code) {
            const wxLanguageInfo* info = wxLocale::GetLanguageInfo(code);
            if (info == nullptr || info->Description != language)
                continue;
            if (!CatalogExists(info->CanonicalName, appName, executableDir))
                continue;
            if (locale.Init(code, wxLOCALE_DONT_LOAD_DEFAULT))
                AddCatalogs(locale, appName, info->CanonicalName, executableDir);
            else
                wxLogError(_("This language is not supported by the system."));
            return;
        }
        return;
    }
    if (!locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_DONT_LOAD_DEFAULT)) {
        wxLogError(_("This language is not supported by the system."));
        return;
    }
    AddCatalogs(locale, appName, locale.GetCanonicalName(), executableDir);
}

bool VadrelApp::OnInit() {
    wxString language = ReadStoredLanguage();

    wxFileName executable(".");
    if (argc > 0)
        executable = wxFileName(argv[0]);
    executable.MakeAbsolute();
    SetUpLanguage(locale, language, GetAppName(), executable.GetPath(wxPATH_GET_VOLUME));

    auto* frame = new VadrelFrame(nullptr, _("Vadrel picture download and control"));
    frame->SetIcon(wxIcon(vadrel_icon_xpm));
    frame->Show(true);
    return true;
}

int VadrelApp::OnExit() { return 0; }

} // namespace vadrel
