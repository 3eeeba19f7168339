// Thumbnails kept between runs, in the user's cache folder (on Linux the XDG
// cache directory, on Windows the local application data folder), so that a
// reconnect shows them at once.
//
// A thumbnail is found by its key: the recorder's serial number, the file's
// path on the memory, its size and its recording time. A file changed on the
// device (another picture under the same name) has another key. Each stored
// thumbnail carries its key, so two keys that share a file name never give
// each other's picture.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace vadrel {

struct ThumbnailKey {
    wxString serial;   // the recorder's USB serial number
    wxString path;     // the file's name or path on the memory, as listed
    uint64_t size = 0; // bytes
    std::time_t recorded = 0;
};

class ThumbnailCache {
public:
    // The cache in `folder` (created when the first thumbnail is stored).
    explicit ThumbnailCache(const wxString& folder);
    // <the user's cache folder>/vadrel/thumbnails.
    static wxString DefaultFolder();

    // The stored thumbnail of `key` (JPEG bytes); false when there is none.
    bool Find(const ThumbnailKey& key, std::vector<uint8_t>& jpeg) const;
    // Stores `jpeg` for `key`, replacing what was there, in one step: a
    // thumbnail is found whole or not at all. False when it could not be
    // written (the cache is then simply without it).
    bool Store(const ThumbnailKey& key, const uint8_t* jpeg, size_t bytes) const;

private:
    wxString FileOf(const std::string& keyText) const;
    wxString folder;
};

} // namespace vadrel
