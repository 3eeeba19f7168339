#include "platform/Files.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <vector>

namespace vadrel {

namespace {

// Bytes read back per call.
constexpr size_t kReadBackChunk = 65536;
// The byte whose lock marks a held file: far beyond any data (a lock there
// keeps no reader or writer of the file's bytes out).
constexpr DWORD kHeldByteLow = 0xFFFFFFFEu;
constexpr DWORD kHeldByteHigh = 0x7FFFFFFFu;

int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return ENOTSUP;
    default:
        return EIO;
    }
}

int Failed() {
    errno = ErrnoOf(GetLastError());
    return -1;
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

OVERLAPPED HeldByte() {
    OVERLAPPED at{};
    at.Offset = kHeldByteLow;
    at.OffsetHigh = kHeldByteHigh;
    return at;
}

} // namespace

// Shared for reading and deleting only: no other program writes into the
// file while it is held, and MoveFileEx can still give it its name.
std::FILE* CreateHeldFile(const PathChar* path) {
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    OVERLAPPED at = HeldByte();
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        Failed();
        CloseHandle(handle);
        DeleteFileW(path);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(path);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        _close(fd);
        DeleteFileW(path);
        errno = error;
    }
    return file;
}

// The file is removed through the handle that found its lock free, so the
// file removed is the file checked.
bool RemoveUnheldFile(const PathChar* folder, const PathString& name) {
    const PathString path = PathString(folder) + L"\\" + name;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool removed = false;
    BY_HANDLE_FILE_INFORMATION info{};
    OVERLAPPED at = HeldByte();
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        removed =
            SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) != 0;
        at = HeldByte();
        UnlockFileEx(handle, 0, 1, 0, &at);
    }
    CloseHandle(handle);
    return removed;
}

bool FolderNames(const PathChar* folder, std::vector<PathString>& names) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((PathString(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const PathString name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr int64_t kEpochOffset = 11644473600LL; // seconds from 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000ULL;

bool RegularFileStatus(const PathChar* path, FileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    status.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    status.modified =
        static_cast<std::time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochOffset);
    return true;
}

bool EnsureFolder(const PathChar* path, bool& made) {
    made = CreateDirectoryW(path, nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
        Failed();
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Failed();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void RemoveEmptyFolder(const PathChar* path) {
    RemoveDirectoryW(path);
}

std::FILE* OpenForReading(const PathChar* path) {
    return _wfopen(path, L"rb");
}

int StampFileTime(int fd, std::time_t when) {
    const uint64_t ticks =
        static_cast<uint64_t>(static_cast<int64_t>(when) + kEpochOffset) * kTicksPerSecond;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    return ::SetFileTime(HandleOf(fd), nullptr, &time, &time) ? 0 : Failed();
}

int SyncFile(int fd) {
    return FlushFileBuffers(HandleOf(fd)) ? 0 : Failed();
}

// Windows refuses to replace a file another program holds open with "access
// denied", the same answer as for a read-only file or a folder without the
// right to write: the target is opened for deletion, sharing everything, to
// tell the two apart, and a sharing violation there means the file is in use.
int MoveIntoPlace(const PathChar* from, const PathChar* to) {
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        HANDLE probe =
            CreateFileW(to, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
        else if (GetLastError() == ERROR_SHARING_VIOLATION ||
                 GetLastError() == ERROR_LOCK_VIOLATION) {
            errno = EBUSY;
            return -1;
        }
    }
    errno = ErrnoOf(error);
    return -1;
}

// MOVEFILE_WRITE_THROUGH has put the new entry on the disk already.
int SyncFolder(const PathChar*) {
    return 0;
}

int64_t ReadBack(std::FILE* file, const std::function<void(const uint8_t*, size_t)>& take) {
    // The system offers no way to drop a file's cached pages: the stream
    // reads what the cache holds of the flushed file.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    std::vector<uint8_t> chunk(kReadBackChunk);
    int64_t offset = 0;
    for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;
         offset += static_cast<int64_t>(got))
        take(chunk.data(), got);
    std::fseek(file, 0, SEEK_END);
    return offset;
}

bool SyncUnsupported(int error) {
    return error == ENOTSUP || error == EINVAL;
}

// CreateDirectory fails on a name that exists (a folder, a file or a link):
// a folder it creates is a fresh one.
PathString MakePrivateFolder(const PathString& base, const char* prefix) {
    constexpr int kTries = 64;
    static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        PathString path = base + L"\\";
        for (const char* c = prefix; *c; ++c)
            path += static_cast<wchar_t>(*c);
        for (int i = 0; i < 6; ++i)
            path += kLetters[random() % (sizeof kLetters / sizeof kLetters[0] - 1)];
        if (CreateDirectoryW(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return PathString();
}

bool SystemStoresFileName(const std::u32string& name) {
    return WindowsStoresFileName(name);
}

} // namespace vadrel
