#pragma once

#include <wx/app.h>
#include <wx/intl.h>

namespace vadrel {

class VadrelApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    wxLocale locale;
};

// Chooses the interface language from the stored "Language" setting and
// loads the message catalogs into `locale`. Catalogs are looked up under the
// working directory and the executable's directory.
void SetUpLanguage(wxLocale& locale, const wxString& language, const wxString& appName,
                   const wxString& executableDir);

} // namespace vadrel
