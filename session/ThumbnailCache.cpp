/*
 * Keeps thumbnails as single files in one folder, each named after a hash of its key's text. Store
 * writes a record of magic, key length, key text and JPEG bytes; Find builds the same text, opens
 * the file of that hash and accepts it when all of these fit. There is no index, so the files
 * alone say what is cached. A change to the key text or the record layout must be made for both
 * sides, and records stored before it no longer match.
 */
#include "session/ThumbnailCache.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstring>
#include <string>

namespace vadrel {

namespace {

constexpr char kMagic[4] = {'V', 'T', 'H', '1'};
// A thumbnail is a few kilobytes; anything far larger is no thumbnail of ours.
constexpr size_t kLargestThumbnail = 1024 * 1024;

// The line breaks keep neighbouring numbers apart: size 12 with time 3 gives "12\n3", size 1 with
// time 23 gives "1\n23".
std::string KeyText(const ThumbnailKey& key) {
    const wxScopedCharBuffer serial = key.serial.utf8_str();
    const wxScopedCharBuffer path = key.path.utf8_str();
    std::string text(serial.data(), serial.length());
    text += '\n';
    text.append(path.data(), path.length());
    text += '\n' + std::to_string(key.size) + '\n' +
            std::to_string(static_cast<long long>(key.recorded));
    return text;
}

// FNV-1a, 64 bits: spreads the keys over file names.
uint64_t Hash(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Low byte first on any machine: 300 (0x12C) becomes 2C 01 00 00. GetU32 reverses this.
void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
}

uint32_t GetU32(const unsigned char* p) {
    // The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // run into a sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

ThumbnailCache::ThumbnailCache(const wxString& cacheFolder) : folder(cacheFolder) {}

wxString ThumbnailCache::DefaultFolder() {
    wxStandardPaths& paths = wxStandardPaths::Get();
#ifdef __UNIX__
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
#endif
    wxFileName name = wxFileName::DirName(paths.GetUserDir(wxStandardPaths::Dir_Cache));
    name.AppendDir("vadrel");
    name.AppendDir("thumbnails");
    return name.GetPath();
}

wxString ThumbnailCache::FileOf(const std::string& keyText) const {
    return wxFileName(folder, wxString::Format("%016llx.thumb",
                                               static_cast<unsigned long long>(Hash(keyText))))
        .GetFullPath();
}

bool ThumbnailCache::Find(const ThumbnailKey& key, std::vector<uint8_t>& jpeg) const {
    const std::string text = KeyText(key);
    const wxString path = FileOf(text);
    if (!wxFileName::FileExists(path))
        return false;
    wxLogNull quiet;
    wxFFile file(path, "rb");
    if (!file.IsOpened())
        return false;
    const wxFileOffset length = file.Length();
    // 8 is the magic and the key length. The upper bound is the largest record Store writes for
    // this key, checked before memory is taken for it.
    if (length < 8 || static_cast<uint64_t>(length) > kLargestThumbnail + text.size() + 8)
        return false;
    std::vector<unsigned char> all(static_cast<size_t>(length));
    if (file.Read(all.data(), all.size()) != all.size())
        return false;
    if (std::memcmp(all.data(), kMagic, 4) != 0)
        return false;
    const uint32_t keyBytes = GetU32(all.data() + 4);
    // The lengths are compared first, which keeps memcmp inside both buffers.
    if (keyBytes != text.size() || all.size() - 8 < keyBytes ||
        std::memcmp(all.data() + 8, text.data(), keyBytes) != 0)
        return false; // another key that shares the file name
    // `jpeg` is left untouched by the failures above; from here on its old content is gone.
    jpeg.assign(all.begin() + 8 + keyBytes, all.end());
    return !jpeg.empty();
}

bool ThumbnailCache::Store(const ThumbnailKey& key, const uint8_t* jpeg, size_t bytes) const {
    // The same limit as in Find, so nothing is stored that could not be read back.
    if (bytes == 0 || bytes > kLargestThumbnail)
        return false;
    wxLogNull quiet;
    if (!wxFileName::DirExists(folder) && !wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL))
        return false;
    const std::string text = KeyText(key);
    std::string record(kMagic, sizeof kMagic);
    PutU32(record, static_cast<uint32_t>(text.size()));
    record += text;
    record.append(reinterpret_cast<const char*>(jpeg), bytes);
    const wxString path = FileOf(text);
    // Written beside its place and renamed into it: a reader never sees a
    // thumbnail half written.
    const wxString temporary = path + wxString::Format(".%lu.part", wxGetProcessId());
    bool ok = false;
    {
        // The block closes the file before the rename, which Windows can refuse for an open file.
        wxFFile file(temporary, "wb");
        // Close belongs to the test: buffered bytes may reach the disk only then, and a full disk
        // shows up there.
        ok = file.IsOpened() && file.Write(record.data(), record.size()) == record.size() &&
             file.Close();
    }
    ok = ok && wxRenameFile(temporary, path, true);
    if (!ok)
        wxRemoveFile(temporary);
    return ok;
}

} // namespace vadrel
