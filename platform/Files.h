// The files of a download folder, the system's way. Paths are the system's
// own text, as wxString::fn_str() gives it: UTF-16 on Windows, bytes in the
// file-name encoding elsewhere. Failures set errno (on Windows the system's
// error is translated to the nearest errno value).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace vadrel {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using PathString = std::basic_string<PathChar>;

// Creates the file `path` exclusively (never through a symbolic link), with
// the permissions any new file of the user gets, and holds it: while the
// stream is open an exclusive lock on it says that it is in use (see
// RemoveUnheldFile), and it can still be renamed. The stream is opened
// "w+b". Null with errno set when the file cannot be created; EEXIST when
// the name is taken.
std::FILE* CreateHeldFile(const PathChar* path);

// Removes the file `name` in `folder` when it is a regular file of this user
// that no stream of CreateHeldFile holds, never waiting and never through a
// link. True when it was removed.
bool RemoveUnheldFile(const PathChar* folder, const PathString& name);

// The names in `folder`, without "." and ".."; false when it cannot be read.
bool FolderNames(const PathChar* folder, std::vector<PathString>& names);

// The size and modification time of the regular file at `path`; false when
// there is none.
struct FileStatus {
    uint64_t size = 0;
    std::time_t modified = 0;
};
bool RegularFileStatus(const PathChar* path, FileStatus& status);

// Makes the folder `path` unless one stands there already; `made` says
// whether it was made now. False with errno set when it cannot be made, and
// with ENOTDIR when something else stands there (a link to a folder
// included: a download never goes through one).
bool EnsureFolder(const PathChar* path, bool& made);

// Removes the folder `path` when it is empty; nothing otherwise.
void RemoveEmptyFolder(const PathChar* path);

// Opens the file at `path` for reading ("rb"); null with errno set.
std::FILE* OpenForReading(const PathChar* path);

// The steps that make a written file last, in the order a commit takes them
// (each 0 on success, -1 with errno set):
// the file's modification (and access) time,
int StampFileTime(int fd, std::time_t when);
// the file's data and metadata flushed to the disk,
int SyncFile(int fd);
// the file moved over `to` in one step (on Windows written through to the
// disk before it returns),
int MoveIntoPlace(const PathChar* from, const PathChar* to);
// and the folder's entries flushed to the disk (nothing more to do where
// the move was written through).
int SyncFolder(const PathChar* folder);
// Reads the file of the flushed stream `file` from its start, from the disk
// where the system allows it (its cached pages dropped first), handing each
// piece to `take`; the stream stays at its end. The bytes read, or -1 with
// errno set.
int64_t ReadBack(std::FILE* file, const std::function<void(const uint8_t*, size_t)>& take);
// True for the errors of a file system that cannot flush: nothing is lost by
// going on without.
bool SyncUnsupported(int error);

// Creates a fresh folder inside `base` named `prefix` (ASCII) plus a random suffix,
// under a name nobody could have prepared, readable only by this user (on
// Windows the user's own temporary folder keeps it to the user). Empty when
// it could not be created.
PathString MakePrivateFolder(const PathString& base, const char* prefix);

// True when the system can store a file of this name (a plain name, already
// free of separators and control characters): Windows refuses the
// characters < > : " / \ | ? *, a name ending in a dot or a blank and the
// device names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (with any
// extension); elsewhere every such name can be stored.
bool SystemStoresFileName(const std::u32string& name);

// Windows' rule of SystemStoresFileName, on every platform (for the tests).
bool WindowsStoresFileName(const std::u32string& name);

} // namespace vadrel
