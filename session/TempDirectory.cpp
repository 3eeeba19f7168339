#include "session/TempDirectory.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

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
    if (!path.empty() && wxFileName::DirExists(path))
        return path;
    path.clear();
    const wxString base = TemporaryBase();
#ifdef _WIN32
    wxString candidate = wxFileName::CreateTempFileName(base + "\\vadrel-preview-");
    if (!candidate.empty() && wxRemoveFile(candidate) && wxFileName::Mkdir(candidate, 0700))
        path = candidate;
#else
    // mkdtemp creates the folder with mode 0700 under a name nobody could
    // have prepared.
    const std::string pattern = std::string(base.fn_str()) + "/vadrel-preview-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr)
        path = wxString(buffer.data(), wxConvFile);
#endif
    return path;
}

} // namespace vadrel
