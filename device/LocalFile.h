// Where downloaded files land on the PC.
//
// Names come from the device and are data, not paths: only a plain file
// name may become a local file. A download is written into a hidden
// temporary file beside its target (".NAME.part-XXXXXX", the name cut to
// its first 32 characters) and moved into
// place only when it is complete, so a file under its final name is always
// a whole one: a transfer that fails or is stopped removes its temporary
// file, and an older local file stays as it was. A whole one even after a
// power cut: the data and its time reach the disk before the rename, and the
// rename reaches it before Commit returns.
//
// Every byte written is summed as it arrives (CRC-32). Before the file takes
// its name, it is flushed to the disk and read back, and what the disk gives
// back must have the sum and the length of what was written: a download that
// Commit accepts is on the disk as it came from the device.
//
// While a download holds its temporary file, it holds an exclusive lock on
// it (platform/Files.h). A temporary file of ours whose lock can be taken
// belongs to no running download: a run that was killed left it, and
// RemoveAbandonedDownloads clears it away.
#pragma once

#include "platform/Files.h"

#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vadrel {

// True when `name` can be used as a file name inside a download directory:
// not empty, not "." or "..", no path separator, no drive colon, no control
// byte, and a name the system can store (on Windows none of its reserved
// device names and characters, see SystemStoresFileName).
bool IsPlainFileName(const wxString& name);

// Why `name` cannot be a local file or folder name on this system or on
// another the files may be copied to, in a few words ("it ends in a dot or a
// blank, which some systems drop"); empty when it can. Stricter than
// IsPlainFileName: a name from a device must be storable everywhere (no
// device names such as CON, no < > : " | ? *, no trailing dot or blank, no
// control character of C0, DEL or C1).
wxString LocalNameProblem(const wxString& name);

// `directory` and `name` joined with the platform's separator; empty when
// `name` is not a plain file name.
wxString LocalPath(const wxString& directory, const wxString& name);

// The reason of a failed local file operation in words ("the disk is
// full", "permission denied", "the file is in use by another program", ...),
// from an errno value.
wxString LocalFileErrorText(int error);

// Removes the hidden temporary files (".NAME.part-XXXXXX") in `directory`
// that no running download holds: regular files of this user, by our exact
// name pattern, whose lock is free. Called when a download run starts. Returns
// how many were removed.
int RemoveAbandonedDownloads(const wxString& directory);

// The calls that make a commit last, in the order Commit makes them (the
// system's are those of platform/Files.h); a test replaces them to see the
// order and to fail one. Paths are the system's text (PathChar).
struct LocalFileSyncOps {
    int (*setTimes)(int fd, std::time_t when);               // the file's modification time
    int (*syncFile)(int fd);                                 // data and metadata to the disk
    int (*rename)(const PathChar* from, const PathChar* to); // over the target, in one step
    int (*syncDirectory)(const PathChar* directory);         // the directory entry to the disk
};
// The operations in use; null restores the system's.
void SetLocalFileSyncOps(const LocalFileSyncOps* ops);

class LocalDownloadFile {
public:
    LocalDownloadFile() = default;
    ~LocalDownloadFile(); // an open download is abandoned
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
    // Flushes the data to the disk, gives the file the time set before, reads
    // it back from the disk and compares it with what was written (unless
    // VerifyWritten did so already), moves it over the target and flushes the
    // folder, in this order. False when any step failed or the read-back
    // differs (the temporary file is removed, an older target stays).
    bool Commit();
    // Flushes what was written so far to the disk and reads it back: true
    // when the disk holds exactly the bytes written (their length and sum).
    // For a file that is changed through Handle() after its transfer (a clip
    // being repaired): the check is made on the bytes as they came, and
    // Commit then does not make it again.
    bool VerifyWritten();
    // True once the written bytes were read back from the disk unchanged.
    bool Verified() const { return verified; }
    // Bytes written through Write and their CRC-32.
    uint64_t BytesWritten() const { return written; }
    uint32_t Checksum() const { return checksum; }
    // Gives up: the temporary file and the partial data in it go; an older
    // target stays as it was.
    void Abandon();

    // The modification time the file gets at Commit (before it takes its
    // name); 0 keeps the time of writing.
    void SetModificationTime(std::time_t when) { modified = when; }

    const wxString& TargetPath() const { return target; }
    // The temporary file while one is open; empty otherwise.
    const wxString& TemporaryPath() const { return temporary; }
    bool TargetExisted() const { return targetExisted; }
    // Why the last Open, Write or Commit failed.
    wxString ErrorText() const;

private:
    void RemoveTemporary();
    // Reads the open file back from its start: true when it holds `written`
    // bytes whose sum is `checksum`.
    bool ReadBackMatches();

    std::FILE* file = nullptr;
    wxString target;
    wxString temporary;
    bool targetExisted = false;
    std::time_t modified = 0;
    int lastError = 0;
    bool mismatch = false; // the read-back differed from what was written
    bool verified = false;
    uint64_t written = 0;
    uint32_t checksum = 0;
};

// CRC-32 (the polynomial of zlib and PNG) of `length` bytes, continuing from
// `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

} // namespace vadrel
