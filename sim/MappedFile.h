// A file mapped into memory, shared with the file itself: what the card or
// the flash writes goes straight to the backing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vadrel::sim {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps an existing file at its size, read-write when possible, else read-only.
    bool OpenExisting(const std::string& path, std::string& error);
    // Maps the file at exactly `size` bytes, creating or growing it; bytes
    // that the file did not have before are set to `fill`. `created` tells
    // whether the file had no content at all before.
    bool OpenSized(const std::string& path, size_t size, uint8_t fill, bool& created,
                   std::string& error);

    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Writable() const { return writable_; }

private:
    void Close();

    int fd_ = -1;
    void* mapping_ = nullptr; // Windows: the file mapping object
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
};

} // namespace vadrel::sim
