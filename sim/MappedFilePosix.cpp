/*
 * Maps a file into memory through POSIX calls, so stores through the data pointer reach the file
 * itself. Both open methods first release any earlier mapping, then open, check the size and map.
 * Each failure fills the error text and goes through Close, leaving the object empty and reusable.
 */
#include "MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vadrel::sim {

MappedFile::~MappedFile() {
    Close();
}

void MappedFile::Close() {
    // Also runs on half-opened objects, so each resource is checked separately; munmap needs size_
    // before it is reset.
    if (data_ != nullptr) {
        munmap(data_, size_);
        data_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
    writable_ = false;
}

bool MappedFile::OpenExisting(const std::string& path, std::string& error) {
    Close();
    writable_ = true;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        writable_ = false;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat st {};
    // A length of zero is refused because mmap rejects empty mappings.
    if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size <= 0) {
        error = "cannot open " + path + ": " + (fd_ < 0 ? std::strerror(errno) : "empty file");
        Close();
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    void* p =
        mmap(nullptr, size_, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        data_ = nullptr;
        Close();
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    return true;
}

bool MappedFile::OpenSized(const std::string& path, size_t size, uint8_t fill, bool& created,
                           std::string& error) {
    Close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    size_t old = static_cast<size_t>(st.st_size);
    created = old == 0;
    // Sizing comes before mapping, since touching pages past the file's end raises SIGBUS. A
    // longer file is cut to size.
    if (old != size && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        error = "cannot resize " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    writable_ = true;
    // ftruncate grows with zeros, so the new tail needs filling: old 100, size 256 sets bytes 100
    // to 255 and keeps the first 100.
    if (old < size) {
        std::memset(data_ + old, fill, size - old);
    }
    return true;
}

} // namespace vadrel::sim
