#include "device/LocalFile.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vadrel {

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
    return wxFileName(directory, name).GetFullPath();
}

LocalDownloadFile::~LocalDownloadFile() { Abandon(); }

bool LocalDownloadFile::Open(const wxString& directory, const wxString& name) {
    Abandon();
    if (!IsPlainFileName(name))
        return false;
    target = LocalPath(directory, name);
    targetExisted = wxFileName::Exists(target);
#ifdef _WIN32
    temporary = wxFileName::CreateTempFileName(LocalPath(directory, "." + name + ".part"));
    if (temporary.empty())
        return false;
    file = _wfopen(temporary.wc_str(), L"w+b");
#else
    // A fresh name created exclusively: nothing another user prepared in the
    // directory can redirect the write.
    wxString pattern = LocalPath(directory, "." + name + ".part-XXXXXX");
    wxCharBuffer buffer = pattern.fn_str();
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        return false;
    temporary = wxString(buffer.data(), *wxConvFileName);
    // mkstemp makes the file private; the download gets the permissions any
    // new file of the user gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file = fdopen(fd, "w+b");
    if (file == nullptr)
        close(fd);
#endif
    if (file == nullptr) {
        wxRemoveFile(temporary);
        temporary.clear();
        return false;
    }
    return true;
}

bool LocalDownloadFile::Write(const void* data, size_t length) {
    return file != nullptr && std::fwrite(data, 1, length, file) == length;
}

bool LocalDownloadFile::Commit() {
    if (file == nullptr)
        return false;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (closed && wxRenameFile(temporary, target, true)) {
        temporary.clear();
        return true;
    }
    wxRemoveFile(temporary);
    temporary.clear();
    return false;
}

void LocalDownloadFile::Abandon() {
    if (file == nullptr)
        return;
    std::fclose(file);
    file = nullptr;
    if (!targetExisted && wxRenameFile(temporary, target, false)) {
        temporary.clear();
        return;
    }
    wxRemoveFile(temporary);
    temporary.clear();
}

bool LocalDownloadFile::SetModificationTime(std::time_t when) const {
    wxFileName name(target);
    const wxDateTime time(when);
    return name.SetTimes(&time, &time, nullptr);
}

} // namespace vadrel
