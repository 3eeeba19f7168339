// A memory's files as bytes. A memory that holds files hands them out through
// a ByteSource: a file read from an offset, up to a length, into a ByteSink.
// The download to a local file (DeviceInterface::DownloadThrough) is one such
// reader; a reader that wants only the start of a file (a picture's first
// 64 KiB for a thumbnail) asks for that much, and the memory stops there,
// leaving its link in step for the next request.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vadrel {

class LocalDownloadFile;

// What a memory tells of a file as its read begins.
struct SourceFile {
    uint64_t size = 0;        // the whole file's bytes
    std::time_t recorded = 0; // device-local recording time; 0 when not known
    bool clip = false;        // a clip to be repaired once it is whole
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Called once before the first bytes.
    virtual void Begin(const SourceFile& file) = 0;
    // The next bytes of the file, in order; false ends the read.
    virtual bool Take(const uint8_t* data, size_t length) = 0;
};

// How a read ended.
enum class SourceRead {
    kDone,   // every byte asked for went to the sink
    kEnded,  // the sink ended it
    kFailed, // the memory could not give the file (not there, a read failed)
};

constexpr uint64_t kWholeFile = UINT64_MAX;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads the file `name` from byte `offset` on, `length` bytes at most
    // (fewer at its end; kWholeFile for all of it), into `sink`.
    virtual SourceRead ReadFile(const wxString& name, uint64_t offset, uint64_t length,
                                ByteSink& sink) = 0;
    // Why the last ReadFile failed, in words for the user; empty when there
    // is no more to say than that it failed.
    virtual wxString ReadFailure(const wxString& /*name*/) const { return wxString(); }
    // Called when a whole file has arrived in `file`, before it takes its
    // name: the memory's own last step (the built-in memory repairs a clip).
    // kDownloadDone, kDownloadRepairFailed (kept as it came), or
    // kDownloadFailed when the local file failed (file.ErrorText() says why).
    virtual int FinishFile(LocalDownloadFile& file, const SourceFile& info);
};

} // namespace vadrel
