#include "device/Thumbnail.h"

#include <cstring>

namespace vadrel {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kApp1 = 0xE1;
constexpr char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
// Tags of the thumbnail's image file directory.
constexpr uint16_t kTagCompression = 0x0103;
constexpr uint16_t kTagJpegOffset = 0x0201;
constexpr uint16_t kTagJpegLength = 0x0202;
constexpr uint16_t kCompressionOldJpeg = 6;
constexpr size_t kIfdEntryBytes = 12;
// Markers that stand alone, without a length: TEM and the restart markers.
bool StandsAlone(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

uint16_t Big16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The TIFF structure inside an Exif block, in its own byte order. Every read
// is checked against the block's end.
class Tiff {
public:
    Tiff(const uint8_t* start, size_t size) : base(start), size(size) {}
    bool Open() {
        if (size < 8)
            return false;
        if (base[0] == 'I' && base[1] == 'I')
            little = true;
        else if (base[0] == 'M' && base[1] == 'M')
            little = false;
        else
            return false;
        uint16_t magic = 0;
        return Read16(2, magic) && magic == 42;
    }
    bool Read16(size_t at, uint16_t& value) const {
        if (at > size || size - at < 2)
            return false;
        const uint8_t* p = base + at;
        value = little ? static_cast<uint16_t>(p[0] | p[1] << 8) : Big16(p);
        return true;
    }
    bool Read32(size_t at, uint32_t& value) const {
        if (at > size || size - at < 4)
            return false;
        const uint8_t* p = base + at;
        value = little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                          uint32_t{p[3]} << 24)
                       : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                          uint32_t{p[3]});
        return true;
    }
    // The value of an entry of type SHORT or LONG with a count of 1.
    bool EntryValue(size_t entry, uint32_t& value) const {
        uint16_t type = 0;
        uint32_t count = 0;
        if (!Read16(entry + 2, type) || !Read32(entry + 4, count) || count != 1)
            return false;
        if (type == 3) {
            uint16_t shortValue = 0;
            if (!Read16(entry + 8, shortValue))
                return false;
            value = shortValue;
            return true;
        }
        return type == 4 && Read32(entry + 8, value);
    }
    // The offset of the directory after the one at `ifd`, 0 when none.
    bool NextIfd(size_t ifd, uint32_t& next) const {
        uint16_t count = 0;
        return Read16(ifd, count) && Read32(ifd + 2 + size_t{count} * kIfdEntryBytes, next);
    }
    const uint8_t* base;
    size_t size;
    bool little = true;
};

// The thumbnail of the Exif block whose TIFF structure is `tiff`, as an
// offset and length inside it.
bool ThumbnailInTiff(const Tiff& tiff, size_t& offset, size_t& length) {
    uint32_t ifd0 = 0;
    uint32_t ifd1 = 0;
    if (!tiff.Read32(4, ifd0) || !tiff.NextIfd(ifd0, ifd1) || ifd1 == 0 || ifd1 == ifd0)
        return false;
    uint16_t count = 0;
    if (!tiff.Read16(ifd1, count))
        return false;
    uint32_t at = 0;
    uint32_t bytes = 0;
    uint32_t compression = kCompressionOldJpeg;
    bool haveAt = false;
    bool haveBytes = false;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = ifd1 + 2 + size_t{i} * kIfdEntryBytes;
        uint16_t tag = 0;
        if (!tiff.Read16(entry, tag))
            return false;
        if (tag == kTagJpegOffset)
            haveAt = tiff.EntryValue(entry, at);
        else if (tag == kTagJpegLength)
            haveBytes = tiff.EntryValue(entry, bytes);
        else if (tag == kTagCompression && !tiff.EntryValue(entry, compression))
            return false;
    }
    // A thumbnail of uncompressed strips is no JPEG to hand out.
    if (!haveAt || !haveBytes || bytes < 4 || compression != kCompressionOldJpeg)
        return false;
    if (at > tiff.size || tiff.size - at < bytes)
        return false;
    const uint8_t* jpeg = tiff.base + at;
    if (jpeg[0] != kMarker || jpeg[1] != kStartOfImage)
        return false;
    offset = at;
    length = bytes;
    return true;
}

} // namespace

ExifThumbnail FindExifThumbnail(const uint8_t* data, size_t size) {
    ExifThumbnail found;
    if (size < 4 || data[0] != kMarker || data[1] != kStartOfImage)
        return found;
    size_t at = 2;
    // The segments before the image data; each is at least 4 bytes, so the
    // walk ends within size / 4 steps.
    while (at + 4 <= size) {
        if (data[at] != kMarker)
            return found;
        const uint8_t marker = data[at + 1];
        if (marker == kMarker) { // fill byte
            ++at;
            continue;
        }
        if (StandsAlone(marker)) {
            at += 2;
            continue;
        }
        if (marker == kStartOfScan || marker == kEndOfImage)
            return found;
        const size_t segment = Big16(data + at + 2); // counts its own two length bytes
        if (segment < 2)
            return found;
        const size_t end = at + 2 + segment;
        if (marker == kApp1 && segment >= 2 + sizeof kExifId) {
            if (end > size) {
                // An Exif block needs itself whole; another block (its first
                // bytes tell) needs the next segment's header after it too.
                const bool exif = at + 4 + sizeof kExifId > size ||
                                  std::memcmp(data + at + 4, kExifId, sizeof kExifId) == 0;
                found.status = ExifThumbnail::kNeedMore;
                found.needed = exif ? end : end + 4;
                return found;
            }
            if (std::memcmp(data + at + 4, kExifId, sizeof kExifId) == 0) {
                const size_t tiffStart = at + 4 + sizeof kExifId;
                Tiff tiff(data + tiffStart, end - tiffStart);
                size_t offset = 0;
                size_t length = 0;
                if (tiff.Open() && ThumbnailInTiff(tiff, offset, length)) {
                    found.status = ExifThumbnail::kFound;
                    found.offset = tiffStart + offset;
                    found.length = length;
                }
                return found; // one Exif block per picture
            }
        }
        at = end;
    }
    // The segments go on past the bytes handed in: the next one may hold it.
    found.status = ExifThumbnail::kNeedMore;
    found.needed = at + 4;
    return found;
}

AviSummary ReadAviSummary(const uint8_t* data, size_t size) {
    AviSummary summary;
    // RIFF size "AVI " LIST size "hdrl" "avih" 56, then the header's words.
    constexpr size_t kAvih = 32;
    constexpr uint32_t kAvihBytes = 56;
    if (size < kAvih + kAvihBytes || std::memcmp(data, "RIFF", 4) != 0 ||
        std::memcmp(data + 8, "AVI ", 4) != 0 || std::memcmp(data + 12, "LIST", 4) != 0 ||
        std::memcmp(data + 20, "hdrl", 4) != 0 || std::memcmp(data + 24, "avih", 4) != 0)
        return summary;
    auto word = [&](size_t at) {
        return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
               uint32_t{data[at + 3]} << 24;
    };
    if (word(28) < kAvihBytes)
        return summary;
    summary.valid = true;
    summary.microsecondsPerFrame = word(kAvih);
    summary.totalFrames = word(kAvih + 16);
    summary.width = word(kAvih + 32);
    summary.height = word(kAvih + 36);
    return summary;
}

} // namespace vadrel
