/*
 * Maps a file into memory through the Win32 file mapping calls, so that its bytes can be used as
 * plain memory. One opener takes an existing non-empty file and settles for read-only access if it
 * must; the other creates or resizes a file to a wanted length. Both begin with Close and call it
 * again on failure, so an object holds one complete mapping or nothing.
 */
#include "MappedFile.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace vadrel::sim {

namespace {

std::string SystemError() {
    return "error " + std::to_string(GetLastError());
}

} // namespace

MappedFile::~MappedFile() {
    Close();
}

void MappedFile::Close() {
    // The view goes first, then the mapping, then the descriptor: the reverse of how they were
    // made. Each is reset once released, so a call after a half-finished open releases just what
    // is held.
    if (data_ != nullptr) {
        FlushViewOfFile(data_, 0);
        UnmapViewOfFile(data_);
        data_ = nullptr;
    }
    if (mapping_ != nullptr) {
        CloseHandle(mapping_);
        mapping_ = nullptr;
    }
    if (fd_ >= 0) {
        // _close also closes the OS handle that _get_osfhandle gave out, so that handle needs no
        // CloseHandle.
        _close(fd_);
        fd_ = -1;
    }
    size_ = 0;
    writable_ = false;
}

bool MappedFile::OpenExisting(const std::string& path, std::string& error) {
    Close();
    writable_ = true;
    fd_ = _open(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) {
        writable_ = false;
        fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    }
    const long long length = fd_ < 0 ? -1 : _filelengthi64(fd_);
    // Windows cannot map a file of zero length, so an empty file is refused with its own text;
    // errno says nothing about it.
    if (fd_ < 0 || length <= 0) {
        error = "cannot open " + path + ": " + (fd_ < 0 ? std::strerror(errno) : "empty file");
        Close();
        return false;
    }
    size_ = static_cast<size_t>(length);
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    mapping_ = CreateFileMappingW(file, nullptr, writable_ ? PAGE_READWRITE : PAGE_READONLY, 0, 0,
                                  nullptr);
    void* p =
        mapping_ == nullptr
            ? nullptr
            : MapViewOfFile(mapping_, writable_ ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size_);
    if (p == nullptr) {
        error = "cannot map " + path + ": " + SystemError();
        Close();
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    return true;
}

bool MappedFile::OpenSized(const std::string& path, size_t size, uint8_t fill, bool& created,
                           std::string& error) {
    Close();
    fd_ = _open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    const long long length = fd_ < 0 ? -1 : _filelengthi64(fd_);
    if (fd_ < 0 || length < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    const size_t old = static_cast<size_t>(length);
    created = old == 0;
    if (old != size && _chsize_s(fd_, static_cast<long long>(size)) != 0) {
        error = "cannot resize " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    void* p = mapping_ == nullptr ? nullptr : MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size);
    if (p == nullptr) {
        error = "cannot map " + path + ": " + SystemError();
        Close();
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    writable_ = true;
    // The fill goes to the new tail alone. With 512 old bytes and a size of 2048, bytes 512 to
    // 2047 are set and the first 512 keep their contents.
    if (old < size) {
        std::memset(data_ + old, fill, size - old);
    }
    return true;
}

} // namespace vadrel::sim
