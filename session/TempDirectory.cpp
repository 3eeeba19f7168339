/*
 * Picks the temporary directory and keeps one private preview folder in it, made on first request,
 * reused while it exists and removed with its contents at the end.
 */
#include "session/TempDirectory.h"

#include "platform/Files.h"

#include <wx/filename.h>
#include <wx/utils.h>

namespace vadrel {

wxString TemporaryBase() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
        wxString value;
        if (wxGetEnv(variable, &value) && !value.empty())
            return value;
    }
    wxString system = wxFileName::GetTempDir();
    return system.empty() ? wxString(".") : system;
}

PrivateTempDirectory::~PrivateTempDirectory() {
    if (!path.empty())
        wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE);
}

wxString PrivateTempDirectory::Path() {
    // A folder deleted in the meantime is replaced by a fresh one.
    if (!path.empty() && wxFileName::DirExists(path))
        return path;
    path.clear();
    const wxString base = TemporaryBase();
    const auto native = base.fn_str();
    // `text` points into memory held by `native` or `base`; both must outlive MakePrivateFolder's
    // call.
    const PathChar* text = native;
    if (text == nullptr)
        return path;
    const PathString made = MakePrivateFolder(text, "vadrel-preview-");
    if (!made.empty())
        path = wxString(made.c_str(), wxConvFile);
    return path;
}

} // namespace vadrel
