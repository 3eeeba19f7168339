/*
 * Applies two small rules, one for folders and one for names; UserConfigFileFolder only feeds this
 * user's paths to the first.
 */
#include "app/ConfigFileDialogs.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace vadrel {

wxString ConfigFileFolder(const wxString& documents, const wxString& home) {
    if (!documents.empty() && wxFileName::DirExists(documents))
        return documents;
    return home;
}

wxString UserConfigFileFolder() {
    return ConfigFileFolder(wxStandardPaths::Get().GetDocumentsDir(), wxFileName::GetHomeDir());
}

wxString WithConfigExtension(const wxString& path, int filterIndex) {
    const wxFileName file(path);
    // A path that ends in a separator has no name to extend. Otherwise "a/set" with filter 1
    // becomes "a/set.bin".
    if (file.HasExt() || file.GetName().empty())
        return path;
    switch (filterIndex) {
    case 0:
        return path + ".cfg";
    case 1:
        return path + ".bin";
    default:
        return path;
    }
}

} // namespace vadrel
