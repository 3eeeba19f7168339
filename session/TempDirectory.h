// Where preview copies go: a private folder of the program's own, created
// fresh inside the temporary directory, so no other user can put a link in
// the way of the write.
#pragma once

#include <wx/string.h>

namespace vadrel {

// The temporary directory: TMPDIR, else TMP, else TEMP (the first that is
// set and not empty), else the system's, else ".".
wxString TemporaryBase();

class PrivateTempDirectory {
public:
    PrivateTempDirectory() = default;
    ~PrivateTempDirectory(); // removes the folder and what is left in it
    PrivateTempDirectory(const PrivateTempDirectory&) = delete;
    PrivateTempDirectory& operator=(const PrivateTempDirectory&) = delete;

    // The folder, created on first use (readable only by this user);
    // empty when it could not be created.
    wxString Path();

private:
    wxString path;
};

} // namespace vadrel
