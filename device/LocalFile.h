// Where downloaded files land on the PC.
//
// Names come from the device and are data, not paths: only a plain file
// name may become a local file. A download is written into a hidden
// temporary file beside its target (".NAME.part-XXXXXX", the name cut to
// its first 32 characters) and moved into
// place only when it is complete, so a file under its final name is always
// a whole one: a transfer that fails or is stopped removes its temporary
// file, and an older local file stays as it was.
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

// `directory` and `name` joined with the platform's separator; empty when
// `name` is not a plain file name.
wxString LocalPath(const wxString& directory, const wxString& name);

// The reason of a failed local file operation in words ("the disk is
// full", "permission denied", ...), from an errno value.
wxString LocalFileErrorText(int error);

class LocalDownloadFile {
public:
    LocalDownloadFile() = default;
    ~LocalDownloadFile();  // an open download is abandoned
    LocalDownloadFile(const LocalDownloadFile&) = delete;
    LocalDownloadFile& operator=(const LocalDownloadFile&) = delete;

    // Creates the temporary file for `name` in `directory`, with the
    // permissions every new file of the user gets (the process's file mode
    // creation mask applies at creation). False when the name is not a plain
    // file name or the file cannot be created (ErrorText() says why).
    bool Open(const wxString& directory, const wxString& name);
    // The open temporary file, for reading and writing ("w+b").
    std::FILE* Handle() const { return file; }
    // Writes all of `data`; false on a short write (ErrorText() says why).
    bool Write(const void* data, size_t length);
    // Closes the file and moves it over the target. False when that failed
    // (the temporary file is removed, an older target stays).
    bool Commit();
    // Gives up: the temporary file and the partial data in it go; an older
    // target stays as it was.
    void Abandon();

    // Sets the target's modification time (after Commit).
    bool SetModificationTime(std::time_t when) const;

    const wxString& TargetPath() const { return target; }
    // The temporary file while one is open; empty otherwise.
    const wxString& TemporaryPath() const { return temporary; }
    bool TargetExisted() const { return targetExisted; }
    // Why the last Open, Write or Commit failed.
    wxString ErrorText() const { return LocalFileErrorText(lastError); }

private:
    void RemoveTemporary();

    std::FILE* file = nullptr;
    wxString target;
    wxString temporary;
    bool targetExisted = false;
    int lastError = 0;
};

} // namespace vadrel
