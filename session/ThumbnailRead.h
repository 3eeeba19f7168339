// A picture's embedded thumbnail, fetched from the device without the
// picture: only the start of the file crosses the link. The window's list
// and the command line's "thumbnails" read them the same way.
//
// The first kThumbnailProbeBytes of the file are asked for; the read ends as
// soon as the bytes that came hold the whole thumbnail (on the built-in
// memory that is after its first chunk, and the DSP is brought back in step
// for the next request). Only when the picture's blocks before and around
// its Exif block run further does a second read fetch what they say they
// need, never more than kThumbnailReadLimit in all.
#pragma once

#include "device/DeviceInterface.h"
#include "session/DownloadFolders.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadrel {

// The most of a picture's start read for its thumbnail.
constexpr size_t kThumbnailReadLimit = 4 * 64 * 1024;

enum class ThumbnailRead {
    kFound,  // the embedded thumbnail, whole
    kNone,   // the picture carries none (or none that is sound)
    kFailed, // the device could not give the file's start
};

// Reads the embedded thumbnail of the picture `name` (a name or path as the
// memory listed it) into `jpeg`. Where the read failed and the memory said
// why, `failure` gets its words.
ThumbnailRead ReadEmbeddedThumbnail(DeviceInterface* device, const wxString& name,
                                    std::vector<uint8_t>& jpeg, wxString* failure = nullptr);

// Whether `name` is a JPEG picture by its extension: "jpg" or "jpeg" in any
// case (cards name their pictures DSC00001.JPG).
bool IsJpegPictureName(const wxString& name);

// The local name of a listed picture's thumbnail: "thumb_" + the last part
// of the name without its extension + ".jpg".
wxString ThumbnailFileName(const wxString& listedName);

// Saves `jpeg` as the thumbnail of `file` below `directory`, in the folders
// the memory keeps it in, under ThumbnailFileName, replacing an older one in
// one step. The name and its folders are checked as a download's are, and
// `targets` keeps a second picture from taking a name the run wrote already.
// True with the saved file's path in `saved`; false with why not in `why`
// (no folder is left behind).
bool SaveThumbnail(const wxString& directory, const ListedFile& file,
                   const std::vector<uint8_t>& jpeg, RunTargets& targets, wxString& saved,
                   wxString& why);

} // namespace vadrel
