// Where downloaded files land on the PC.
//
// Names come from the device and are data, not paths: only a plain file
// name may become a local file. A download is written into a temporary file
// beside its target and moved into place only when it is complete, so a
// good local file is never destroyed by a transfer that fails or is
// cancelled. When there was no older file, an incomplete download stays
// under its own name for the user to see.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vadrel {

// True when `name` can be used as a file name inside a download directory:
// not empty, not "." or "..", no path separator, no drive colon, no control
// byte.
bool IsPlainFileName(const wxString& name);

// `directory` and `name` joined with the platform's separator.
wxString LocalPath(const wxString& directory, const wxString& name);

class LocalDownloadFile {
public:
    LocalDownloadFile() = default;
    ~LocalDownloadFile();  // an open download is abandoned
    LocalDownloadFile(const LocalDownloadFile&) = delete;
    LocalDownloadFile& operator=(const LocalDownloadFile&) = delete;

    // Creates the temporary file for `name` in `directory`. False when the
    // name is not a plain file name or the file cannot be created.
    bool Open(const wxString& directory, const wxString& name);
    // The open temporary file, for reading and writing ("w+b").
    std::FILE* Handle() const { return file; }
    // Writes all of `data`; false on a short write.
    bool Write(const void* data, size_t length);
    // Closes the file and moves it over the target. False when that failed
    // (the temporary file is removed, an older target stays).
    bool Commit();
    // Gives up: the older target stays and the temporary file goes; without
    // an older target the partial file is kept under the target's name.
    void Abandon();

    // Sets the target's modification time (after Commit).
    bool SetModificationTime(std::time_t when) const;

    const wxString& TargetPath() const { return target; }
    bool TargetExisted() const { return targetExisted; }

private:
    std::FILE* file = nullptr;
    wxString target;
    wxString temporary;
    bool targetExisted = false;
};

} // namespace vadrel
