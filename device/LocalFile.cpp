#include "device/LocalFile.h"

#include "platform/Files.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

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
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    std::mt19937 generator(device() ^ (counter.fetch_add(1) * 2654435761u));
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    wxString suffix;
    for (size_t i = 0; i < kTemporarySuffixLength; ++i)
        suffix += kLetters[pick(generator)];
    return suffix;
}

constexpr char kTemporaryMark[] = ".part-";
constexpr size_t kTemporaryMarkLength = sizeof kTemporaryMark - 1;

// ".NAME.part-XXXXXX" with a suffix of letters and digits: a name only a
// download of ours gives a file.
bool IsTemporaryName(const PathString& name) {
    const size_t length = name.size();
    if (length < 2 + kTemporaryMarkLength + kTemporarySuffixLength || name[0] != '.')
        return false;
    const size_t suffix = length - kTemporarySuffixLength;
    for (size_t i = 0; i < kTemporaryMarkLength; ++i)
        if (name[suffix - kTemporaryMarkLength + i] != static_cast<PathChar>(kTemporaryMark[i]))
            return false;
    for (size_t i = suffix; i < length; ++i) {
        const PathChar c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

const LocalFileSyncOps kSystemSyncOps = {StampFileTime, SyncFile, MoveIntoPlace, SyncFolder};
std::atomic<const LocalFileSyncOps*> g_syncOps{&kSystemSyncOps};

struct Crc32Table {
    uint32_t entries[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
    }
};

} // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
    static const Crc32Table table;
    const auto* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = table.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void SetLocalFileSyncOps(const LocalFileSyncOps* ops) {
    g_syncOps.store(ops != nullptr ? ops : &kSystemSyncOps);
}

int RemoveAbandonedDownloads(const wxString& directory) {
    int removed = 0;
    std::vector<PathString> names;
    if (!FolderNames(directory.fn_str(), names))
        return 0;
    for (const PathString& name : names)
        if (IsTemporaryName(name) && RemoveUnheldFile(directory.fn_str(), name)) {
            wxLogDebug("removed the abandoned download %s", wxString(name.c_str(), wxConvFile));
            ++removed;
        }
    return removed;
}

bool IsPlainFileName(const wxString& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    std::u32string text;
    for (wxUniChar c : name) {
        text += static_cast<char32_t>(c.GetValue());
        const auto code = static_cast<uint32_t>(c.GetValue());
        if (code < 0x20 || code == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return SystemStoresFileName(text);
}

wxString LocalNameProblem(const wxString& name) {
    if (name.empty())
        return _("it is empty");
    if (name == "." || name == "..")
        return _("it names a folder itself or the one above it");
    std::u32string text;
    for (wxUniChar c : name) {
        const auto code = static_cast<uint32_t>(c.GetValue());
        text += static_cast<char32_t>(code);
        if (code == '/' || code == '\\')
            return _("it holds a path separator");
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F))
            return _("it holds a control character");
        if (wxString("<>:\"|?*").Find(c) != wxNOT_FOUND)
            return _("it holds one of the characters < > : \" | ? *, which some systems refuse");
    }
    if (name.Last() == '.' || name.Last() == ' ')
        return _("it ends in a dot or a blank, which some systems drop");
    if (!WindowsStoresFileName(text))
        return _(
            "it is the name of a device on some systems (CON, PRN, AUX, NUL, COM1, LPT1, ...)");
    if (!SystemStoresFileName(text))
        return _("this system cannot store it");
    return wxString();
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
    case EBUSY:
        return _("the file is in use by another program");
    default:
        return wxString(std::strerror(error), *wxConvCurrent);
    }
}

LocalDownloadFile::~LocalDownloadFile() {
    Abandon();
}

bool LocalDownloadFile::Open(const wxString& directory, const wxString& name) {
    Abandon();
    lastError = 0;
    mismatch = false;
    verified = false;
    written = 0;
    checksum = 0;
    if (!IsPlainFileName(name)) {
        lastError = EINVAL;
        return false;
    }
    target = LocalPath(directory, name);
    targetExisted = wxFileName::Exists(target);
    // A fresh name created exclusively (and never through a symbolic link):
    // nothing another user prepared in the directory can redirect the write.
    // The file is held from its creation on (see RemoveAbandonedDownloads).
    for (int attempt = 0; attempt < kTemporaryNameTries && file == nullptr; ++attempt) {
        temporary = LocalPath(directory, "." + name.Left(kTemporaryNameCharacters) +
                                             kTemporaryMark + RandomSuffix());
        file = CreateHeldFile(temporary.fn_str());
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr) {
        lastError = errno;
        temporary.clear();
        return false;
    }
    return true;
}

bool LocalDownloadFile::Write(const void* data, size_t length) {
    if (file == nullptr)
        return false;
    errno = 0;
    if (std::fwrite(data, 1, length, file) == length) {
        // Summed as it arrives: the read-back is compared with this.
        checksum = Crc32(checksum, data, length);
        written += length;
        return true;
    }
    lastError = errno != 0 ? errno : EIO;
    return false;
}

wxString LocalDownloadFile::ErrorText() const {
    if (mismatch)
        return _("the file read back from the disk differs from what came from the device");
    return LocalFileErrorText(lastError);
}

bool LocalDownloadFile::ReadBackMatches() {
    uint32_t sum = 0;
    errno = 0;
    const int64_t read = ReadBack(
        file, [&sum](const uint8_t* data, size_t length) { sum = Crc32(sum, data, length); });
    if (read < 0) {
        lastError = errno != 0 ? errno : EIO;
        return false;
    }
    const auto offset = static_cast<uint64_t>(read);
    if (offset == written && sum == checksum)
        return true;
    wxLogDebug("read back %llu bytes (sum %08X) of %llu written (sum %08X)",
               static_cast<unsigned long long>(offset), sum,
               static_cast<unsigned long long>(written), checksum);
    mismatch = true;
    lastError = EIO;
    return false;
}

bool LocalDownloadFile::VerifyWritten() {
    if (file == nullptr)
        return false;
    errno = 0;
    if (std::fflush(file) != 0) {
        lastError = errno != 0 ? errno : EIO;
        return false;
    }
    if (g_syncOps.load()->syncFile(fileno(file)) != 0 && !SyncUnsupported(errno)) {
        lastError = errno != 0 ? errno : EIO;
        return false;
    }
    verified = ReadBackMatches();
    return verified;
}

bool LocalDownloadFile::Commit() {
    if (file == nullptr)
        return false;
    // Data, time, name, folder, in this order: a power cut at any moment
    // leaves either the older file or the whole new one under the name. The
    // file stays open (and held) until it has its name, so a clean-up of
    // another instance never takes it for abandoned.
    const LocalFileSyncOps& ops = *g_syncOps.load();
    errno = 0;
    bool done = std::fflush(file) == 0;
    const int fd = fileno(file);
    if (done && modified != 0 && ops.setTimes(fd, modified) != 0)
        wxLogDebug("the file's time was not set: %s", std::strerror(errno));
    if (done && ops.syncFile(fd) != 0 && !SyncUnsupported(errno))
        done = false;
    // The flushed file read back: what the disk holds is what came.
    if (done && !verified) {
        if (ReadBackMatches())
            verified = true;
        else
            done = false;
    }
    if (done && ops.rename(temporary.fn_str(), target.fn_str()) != 0)
        done = false;
    if (!done && !mismatch)
        lastError = errno != 0 ? errno : EIO;
    if (done) {
        temporary.clear();
        // The file is whole under its name already; an unflushed folder can
        // at worst bring back the older file after a power cut.
        const wxString folder = wxFileName(target).GetPath();
        if (ops.syncDirectory(folder.fn_str()) != 0 && !SyncUnsupported(errno))
            wxLogDebug("the download folder was not flushed: %s", std::strerror(errno));
    }
    errno = 0;
    if (std::fclose(file) != 0 && done) {
        // Everything reached the disk before; a late close error loses nothing.
        wxLogDebug("closing the download failed: %s", std::strerror(errno));
    }
    file = nullptr;
    if (done)
        return true;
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

} // namespace vadrel
