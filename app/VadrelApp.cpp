#include "app/VadrelApp.h"

#include "app/Catalogs.h"
#include "app/VadrelFrame.h"
#include "session/ProgramStore.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "resources/vadrel_icon.xpm"

namespace vadrel {

namespace {

// The toolkit's own catalog translates its stock texts (the Cancel and OK
// buttons, the standard dialogs) where it is installed.
constexpr int kLocaleFlags = wxLOCALE_LOAD_DEFAULT;

void AddCatalogs(wxLocale& locale, const wxString& appName, const wxString& canonical,
                 const wxString& executableDir) {
    wxLocale::AddCatalogLookupPathPrefix(".");
    wxLocale::AddCatalogLookupPathPrefix(executableDir);
    for (const wxString& dir : InstalledLocaleDirs(executableDir))
        wxLocale::AddCatalogLookupPathPrefix(dir);
    locale.AddCatalog(appName);
    locale.AddCatalog(canonical);
}

// A system that gives the program no window (no window station, or one that
// refuses) ends the start with a message: the main window's controls would
// be built on nothing.
bool WindowsCanBeMade() {
    auto* probe = new wxFrame;
    const bool made = probe->Create(nullptr, wxID_ANY, "probe") && probe->GetHandle() != nullptr;
    delete probe;
    return made;
}

} // namespace

void SetUpLanguage(wxLocale& locale, const wxString& language, const wxString& appName,
                   const wxString& executableDir) {
    if (language != "Default") {
        for (int code = kFirstLanguageCode; code < wxLANGUAGE_USER_DEFINED; ++code) {
            const wxLanguageInfo* info = wxLocale::GetLanguageInfo(code);
            if (info == nullptr || info->Description != language)
                continue;
            if (!CatalogExists(info->CanonicalName, appName, executableDir))
                continue;
            if (locale.Init(code, kLocaleFlags))
                AddCatalogs(locale, appName, info->CanonicalName, executableDir);
            else
                wxLogError(_("This language is not supported by the system."));
            return;
        }
        return;
    }
    if (!locale.Init(wxLANGUAGE_DEFAULT, kLocaleFlags)) {
        wxLogError(_("This language is not supported by the system."));
        return;
    }
    AddCatalogs(locale, appName, locale.GetCanonicalName(), executableDir);
}

bool VadrelApp::OnInit() {
    wxString language = ReadStoredLanguage();

    // The executable's directory as the system reports it: argument 0 is only
    // a bare name when the program was found on the search path.
    SetUpLanguage(locale, language, GetAppName(), ExecutableDir());

    if (!WindowsCanBeMade()) {
        wxSafeShowMessage(_("Vadrel"), _("The program's window could not be created."));
        return false;
    }
    auto* frame = new VadrelFrame(nullptr, _("Vadrel picture download and control"));
    frame->SetIcon(wxIcon(vadrel_icon_xpm));
    frame->Show(true);
    return true;
}

int VadrelApp::OnExit() {
    return 0;
}

} // namespace vadrel
