#include "session/ThumbnailRead.h"

#include "device/ByteSource.h"
#include "device/DisplayName.h"
#include "device/LocalFile.h"
#include "device/Thumbnail.h"
#include "session/DownloadFolders.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>

namespace vadrel {

namespace {

// Keeps the start of a file, up to `limit` bytes, and ends the read once
// those bytes tell where the thumbnail is or that there is none.
class HeadSink : public ByteSink {
public:
    HeadSink(std::vector<uint8_t>& head, size_t limit) : head(head), limit(limit) {}

    void Begin(const SourceFile& info) override { fileSize = info.size; }
    bool Take(const uint8_t* data, size_t length) override {
        const size_t room = limit > head.size() ? limit - head.size() : 0;
        head.insert(head.end(), data, data + std::min(length, room));
        found = FindExifThumbnail(head.data(), head.size());
        return found.status == ExifThumbnail::kNeedMore && head.size() < limit;
    }

    uint64_t FileSize() const { return fileSize; }

private:
    std::vector<uint8_t>& head;
    size_t limit;
    uint64_t fileSize = 0;
    ExifThumbnail found;
};

} // namespace

ThumbnailRead ReadEmbeddedThumbnail(DeviceInterface* device, const wxString& name,
                                    std::vector<uint8_t>& jpeg, wxString* failure) {
    jpeg.clear();
    // Every memory that holds files hands them out as bytes.
    auto* source = dynamic_cast<ByteSource*>(device);
    if (source == nullptr)
        return ThumbnailRead::kFailed;
    std::vector<uint8_t> head;
    size_t limit = kThumbnailProbeBytes;
    // Each round asks for more than the one before, up to the limit: the
    // loop ends within a few reads.
    for (;;) {
        HeadSink sink(head, limit);
        const size_t have = head.size();
        if (source->ReadFile(name, have, limit - have, sink) == SourceRead::kFailed) {
            if (failure != nullptr)
                *failure = source->ReadFailure(name);
            return ThumbnailRead::kFailed;
        }
        const ExifThumbnail found = FindExifThumbnail(head.data(), head.size());
        if (found.status == ExifThumbnail::kFound) {
            jpeg.assign(head.begin() + static_cast<long>(found.offset),
                        head.begin() + static_cast<long>(found.offset + found.length));
            return ThumbnailRead::kFound;
        }
        // The file ended, or its blocks ask for more than a thumbnail is
        // worth: none.
        if (found.status != ExifThumbnail::kNeedMore || head.size() < limit ||
            head.size() >= sink.FileSize() || found.needed > kThumbnailReadLimit)
            return ThumbnailRead::kNone;
        limit = found.needed;
    }
}

bool IsJpegPictureName(const wxString& name) {
    const wxString extension = wxFileName(name).GetExt().Lower();
    return extension == "jpg" || extension == "jpeg";
}

wxString ThumbnailFileName(const wxString& listedName) {
    const wxString local = LocalFileName(listedName);
    const int dot = local.Find('.', true);
    const wxString stem = dot == wxNOT_FOUND || dot == 0 ? local : local.Left(dot);
    return "thumb_" + stem + ".jpg";
}

bool SaveThumbnail(const wxString& directory, const ListedFile& file,
                   const std::vector<uint8_t>& jpeg, RunTargets& targets, wxString& saved,
                   wxString& why) {
    const wxString localName = ThumbnailFileName(file.name);
    const wxString problem = LocalNameProblem(localName);
    if (!problem.empty()) {
        why = wxString::Format(_("the name %s is not a safe local name: %s"),
                               DisplayName(localName), problem);
        return false;
    }
    DownloadFolderMaker folder;
    if (!folder.Make(directory, DownloadSubfolders(file, kFoldersNone))) {
        why = folder.ErrorText();
        return false;
    }
    const wxString path = LocalPath(folder.Folder(), localName);
    if (!targets.Claim(path)) {
        why = SameTargetText(localName, folder.Folder());
        folder.RemoveEmptyMade();
        return false;
    }
    // Written beside its name and moved into place whole, as a download is.
    LocalDownloadFile out;
    if (!out.Open(folder.Folder(), localName) || !out.Write(jpeg.data(), jpeg.size()) ||
        !out.Commit()) {
        why = out.ErrorText();
        out.Abandon(); // before its folders, which it would keep from going
        folder.RemoveEmptyMade();
        return false;
    }
    saved = path;
    return true;
}

} // namespace vadrel
