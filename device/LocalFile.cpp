#include "device/LocalFile.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vadrel {

namespace {

// Fresh names tried before creating the temporary file is given up.
constexpr int kTemporaryNameTries = 64;
constexpr size_t kTemporarySuffixLength = 6;
// Characters of the target's name shown in the temporary file's name. A
// file system allows 255 bytes per name: a long name in full, with the dot
// and the suffix around it, would not fit, and the file could never be
// downloaded.
constexpr size_t kTemporaryNameCharacters = 32;

// A suffix that no other download of this or another process is likely to
// use at the same moment; creation is exclusive, so a clash only costs a try.
wxString RandomSuffix() {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    std::mt19937 generator(device() ^ (counter.fetch_add(1) * 2654435761u));
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    wxString suffix;
    for (size_t i = 0; i < kTemporarySuffixLength; ++i)
        suffix += kLetters[pick(generator)];
    return suffix;
}

} // namespace

bool IsPlainFileName(const wxString& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (wxUniChar c : name) {
        const auto code = static_cast<uint32_t>(c.GetValue());
        if (code < 0x20 || code == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

wxString LocalPath(const wxString& directory, const wxString& name) {
    // The toolkit asserts on a name with a separator in it: such a name never
    // becomes a path (and no file of that path exists).
    if (!IsPlainFileName(name))
        return wxString();
    return wxFileName(directory, name).GetFullPath();
}

wxString LocalFileErrorText(int error) {
    switch (error) {
    case 0:
        return wxString();
    case ENOSPC:
        return _("the disk is full");
#ifdef EDQUOT
    case EDQUOT:
        return _("the disk quota is exhausted");
#endif
    case EACCES:
    case EPERM:
        return _("permission denied");
    case EROFS:
        return _("the disk is read-only");
    case EFBIG:
        return _("the file is too large for this disk");
    default:
        return wxString(std::strerror(error), *wxConvCurrent);
    }
}

LocalDownloadFile::~LocalDownloadFile() { Abandon(); }

bool LocalDownloadFile::Open(const wxString& directory, const wxString& name) {
    Abandon();
    lastError = 0;
    if (!IsPlainFileName(name)) {
        lastError = EINVAL;
        return false;
    }
    target = LocalPath(directory, name);
    targetExisted = wxFileName::Exists(target);
#ifdef _WIN32
    temporary = wxFileName::CreateTempFileName(
        LocalPath(directory, "." + name.Left(kTemporaryNameCharacters) + ".part"));
    if (temporary.empty()) {
        lastError = errno;
        return false;
    }
    file = _wfopen(temporary.wc_str(), L"w+b");
#else
    // A fresh name created exclusively (and never through a symbolic link):
    // nothing another user prepared in the directory can redirect the write.
    // Created with 0666, the kernel applies the process's creation mask, so
    // the download gets the permissions any new file of the user gets
    // without anybody changing the mask, which is process-wide.
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
        temporary = LocalPath(directory, "." + name.Left(kTemporaryNameCharacters) + ".part-" +
                                             RandomSuffix());
        fd = open(temporary.fn_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        lastError = errno;
        temporary.clear();
        return false;
    }
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
        lastError = errno;
        close(fd);
    }
#endif
    if (file == nullptr) {
        if (lastError == 0)
            lastError = errno;
        RemoveTemporary();
        return false;
    }
    return true;
}

bool LocalDownloadFile::Write(const void* data, size_t length) {
    if (file == nullptr)
        return false;
    errno = 0;
    if (std::fwrite(data, 1, length, file) == length)
        return true;
    lastError = errno != 0 ? errno : EIO;
    return false;
}

bool LocalDownloadFile::Commit() {
    if (file == nullptr)
        return false;
    // Buffered bytes reach the disk at the close: a full disk shows there.
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed)
        lastError = errno != 0 ? errno : EIO;
    file = nullptr;
    if (closed) {
        wxLogNull quiet;  // the reason goes back to the caller
        if (wxRenameFile(temporary, target, true)) {
            temporary.clear();
            return true;
        }
        lastError = errno != 0 ? errno : EIO;
    }
    RemoveTemporary();
    return false;
}

void LocalDownloadFile::Abandon() {
    if (file == nullptr)
        return;
    std::fclose(file);
    file = nullptr;
    RemoveTemporary();
}

void LocalDownloadFile::RemoveTemporary() {
    if (temporary.empty())
        return;
    wxLogNull quiet;
    wxRemoveFile(temporary);
    temporary.clear();
}

bool LocalDownloadFile::SetModificationTime(std::time_t when) const {
    wxFileName name(target);
    const wxDateTime time(when);
    return name.SetTimes(&time, &time, nullptr);
}

} // namespace vadrel
