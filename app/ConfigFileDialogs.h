// Where the configuration file dialogs start and what name a saved file
// gets. No window here: the rules are reached by tests directly.
#pragma once

#include <wx/string.h>

namespace vadrel {

// The folder to start in: `documents` when that folder exists, else `home`.
wxString ConfigFileFolder(const wxString& documents, const wxString& home);
// The same for this user: the documents folder (as the desktop's user
// folders name it) or the home folder.
wxString UserConfigFileFolder();

// The file a save writes: a name typed without an extension gets the one
// of the chosen filter (0 ".cfg", 1 ".bin"); with "All files" (or any
// other filter), and for a name that has an extension, the name as typed.
wxString WithConfigExtension(const wxString& path, int filterIndex);

} // namespace vadrel
