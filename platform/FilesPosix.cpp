/*
 * Implements the file operations of a download folder on POSIX calls. A download's file is created
 * together with an exclusive flock that lives as long as its stream, and the clean-up removes a
 * file only after winning that same lock. Both sides compare the inode behind their descriptor
 * with the one behind the name, because a name can change hands between two calls. The functions
 * for flushing, stamping and moving are thin, so their order is the caller's to keep.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vadrel {

namespace {

// Bytes read back per call.
constexpr size_t kReadBackChunk = 65536;

} // namespace

std::FILE* CreateHeldFile(const PathChar* path) {
    // Created with 0666, the kernel applies the process's creation mask, so
    // the file gets the permissions any new file of the user gets without
    // anybody changing the mask, which is process-wide. A file that lost its
    // name between the creation and the lock (to a clean-up) is given up.
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat opened {
    }, named{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || lstat(path, &named) != 0 ||
        named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
        // Closing drops the lock with the descriptor. The file is not unlinked, since the name may
        // stand for another file by now, and EEXIST gives the caller the same answer as a name
        // that was taken from the start.
        close(fd);
        errno = EEXIST;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        // close and unlink may overwrite errno, so the error of fdopen is carried across them.
        const int error = errno;
        close(fd);
        unlink(path);
        errno = error;
    }
    return file;
}

bool RemoveUnheldFile(const PathChar* folder, const PathString& name) {
    const int dirFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    bool removed = false;
    // A held lock means a running download, and it keeps its file.
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat opened {
        }, named{};
        // The chain stops at the first test that fails, with the removal last. The name is
        // compared after the lock is won: a file renamed since openat would otherwise leave its
        // old name to a newcomer, and that one would be removed. O_NONBLOCK above keeps a FIFO of
        // this name from blocking the open.
        removed = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                  opened.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                  fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                  named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
                  unlinkat(dirFd, name.c_str(), 0) == 0;
        close(fd);
    }
    close(dirFd);
    return removed;
}

bool FolderNames(const PathChar* folder, std::vector<PathString>& names) {
    DIR* dir = opendir(folder);
    if (dir == nullptr)
        return false;
    // The names are added to whatever the vector already holds.
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    return true;
}

bool RegularFileStatus(const PathChar* path, FileStatus& status) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one here, unlike in EnsureFolder,
    // which uses lstat.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    status.size = static_cast<uint64_t>(info.st_size);
    status.modified = info.st_mtime;
    return true;
}

bool EnsureFolder(const PathChar* path, bool& made) {
    made = false;
    struct stat info {};
    if (::lstat(path, &info) != 0) {
        // When somebody else makes the folder between lstat and mkdir, mkdir fails with EEXIST:
        // `made` stays false and the second lstat decides whether a folder stands there.
        made = errno == ENOENT && ::mkdir(path, 0777) == 0;
        if (!made && errno != EEXIST)
            return false;
        if (::lstat(path, &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void RemoveEmptyFolder(const PathChar* path) {
    ::rmdir(path);
}

std::FILE* OpenForReading(const PathChar* path) {
    return std::fopen(path, "rb");
}

int StampFileTime(int fd, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    return futimens(fd, times);
}

int SyncFile(int fd) {
    return fsync(fd);
}

int MoveIntoPlace(const PathChar* from, const PathChar* to) {
    return std::rename(from, to);
}

int SyncFolder(const PathChar* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int result = fsync(fd);
    // close may change errno, and the caller needs the one fsync left.
    const int error = errno;
    close(fd);
    errno = error;
    return result;
}

int64_t ReadBack(std::FILE* file, const std::function<void(const uint8_t*, size_t)>& take) {
    const int fd = fileno(file);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<uint8_t> chunk(kReadBackChunk);
    int64_t offset = 0;
    for (;;) {
        // pread leaves the descriptor's position alone, which is why the stream stays at its end.
        // A file of 70000 bytes typically arrives as 65536 and 4464 bytes, then a read of 0 ends
        // the loop and 70000 is returned.
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            return offset;
        take(chunk.data(), static_cast<size_t>(got));
        offset += got;
    }
}

// Some special file systems answer a flush so.
bool SyncUnsupported(int error) {
    return error == EINVAL || error == ENOTSUP || error == EROFS;
}

PathString MakePrivateFolder(const PathString& base, const char* prefix) {
    // mkdtemp creates the folder with mode 0700 under a fresh name.
    PathString pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the suffix over the six X in place, so it needs a writable buffer with a
    // terminating zero.
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) != nullptr ? PathString(buffer.data()) : PathString();
}

bool SystemStoresFileName(const std::u32string&) {
    return true;
}

} // namespace vadrel
