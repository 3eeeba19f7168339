#include "device/Thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vadrel {
namespace {

using Bytes = std::vector<uint8_t>;

// A TIFF writer in either byte order.
struct Tiff {
    bool little;
    Bytes out;
    void U16(uint32_t v) {
        if (little) {
            out.push_back(v & 0xFF);
            out.push_back(v >> 8 & 0xFF);
        } else {
            out.push_back(v >> 8 & 0xFF);
            out.push_back(v & 0xFF);
        }
    }
    void U32(uint32_t v) {
        if (little) {
            U16(v & 0xFFFF);
            U16(v >> 16);
        } else {
            U16(v >> 16);
            U16(v & 0xFFFF);
        }
    }
    void Entry(uint16_t tag, uint16_t type, uint32_t value) {
        U16(tag);
        U16(type);
        U32(1);
        if (type == 3) {
            U16(value);
            U16(0);
        } else {
            U32(value);
        }
    }
};

const Bytes kThumb = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 0xFF, 0xD9};

// What a camera's picture can look like, and what can be wrong with it.
struct Shape {
    bool little = true;
    bool jfifFirst = false;        // a JFIF APP0 block before the Exif block
    uint16_t compression = 6;      // the thumbnail's Compression tag
    int32_t offsetShift = 0;       // added to the thumbnail's recorded offset
    uint32_t lengthOverride = 0;   // a recorded length other than the real one
    bool ifd1PointsToIfd0 = false; // a directory chain that loops
    uint16_t ifd1Count = 3;        // the thumbnail directory's entry count
    size_t padding = 0;            // bytes of other Exif data before the thumbnail
    Bytes thumbnail = kThumb;
};

// The picture's bytes and where its thumbnail really is.
struct Picture {
    Bytes bytes;
    size_t thumbAt = 0;
};

Picture MakePicture(const Shape& s) {
    Tiff t{s.little, {}};
    t.out.push_back(s.little ? 'I' : 'M');
    t.out.push_back(s.little ? 'I' : 'M');
    t.U16(42);
    t.U32(8);
    // IFD0: one entry (Orientation), then the link to IFD1.
    t.U16(1);
    t.Entry(0x0112, 3, 1);
    const uint32_t ifd1 = 8 + 2 + 12 + 4;
    t.U32(s.ifd1PointsToIfd0 ? 8 : ifd1);
    // IFD1: compression, offset, length, no next directory.
    const uint32_t thumbAt = static_cast<uint32_t>(ifd1 + 2 + 12 * uint32_t{3} + 4 + s.padding);
    t.U16(s.ifd1Count);
    t.Entry(0x0103, 3, s.compression);
    t.Entry(0x0201, 4, static_cast<uint32_t>(static_cast<int32_t>(thumbAt) + s.offsetShift));
    t.Entry(0x0202, 4,
            s.lengthOverride != 0 ? s.lengthOverride : static_cast<uint32_t>(s.thumbnail.size()));
    t.U32(0);
    t.out.insert(t.out.end(), s.padding, 0xAA);
    t.out.insert(t.out.end(), s.thumbnail.begin(), s.thumbnail.end());

    Picture p;
    p.bytes = {0xFF, 0xD8};
    if (s.jfifFirst) {
        const Bytes app0 = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        p.bytes.insert(p.bytes.end(), app0.begin(), app0.end());
    }
    const size_t length = 2 + 6 + t.out.size();
    p.bytes.insert(p.bytes.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
    p.thumbAt = p.bytes.size() + thumbAt;
    p.bytes.insert(p.bytes.end(), t.out.begin(), t.out.end());
    // The picture's own tables and image data follow.
    p.bytes.insert(p.bytes.end(), {0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xDA, 0, 2, 9, 9, 0xFF, 0xD9});
    return p;
}

TEST(ExifThumbnail, FoundInEitherByteOrderAndAfterJfif) {
    for (const bool little : {true, false}) {
        for (const bool jfif : {false, true}) {
            Shape s;
            s.little = little;
            s.jfifFirst = jfif;
            const Picture p = MakePicture(s);
            const ExifThumbnail t = FindExifThumbnail(p.bytes.data(), p.bytes.size());
            ASSERT_EQ(t.status, ExifThumbnail::kFound) << little << jfif;
            EXPECT_EQ(t.offset, p.thumbAt);
            EXPECT_EQ(Bytes(p.bytes.begin() + t.offset, p.bytes.begin() + t.offset + t.length),
                      kThumb);
        }
    }
}

TEST(ExifThumbnail, DamagedOrMissingThumbnailsAreNone) {
    struct Case {
        const char* what;
        Shape shape;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        Shape s;
        change(s);
        cases.push_back({what, s});
    };
    add("uncompressed thumbnail", [](Shape& s) { s.compression = 1; });
    add("offset past the block", [](Shape& s) { s.offsetShift = 4000; });
    add("offset not at a JPEG", [](Shape& s) { s.offsetShift = -2; });
    add("length past the block", [](Shape& s) { s.lengthOverride = 100000; });
    add("directories that loop", [](Shape& s) { s.ifd1PointsToIfd0 = true; });
    add("entry count past the block", [](Shape& s) { s.ifd1Count = 0xFFFF; });
    add("too short to be a JPEG", [](Shape& s) { s.thumbnail = {0xFF, 0xD8}; });
    for (const Case& c : cases) {
        const Picture p = MakePicture(c.shape);
        const ExifThumbnail t = FindExifThumbnail(p.bytes.data(), p.bytes.size());
        EXPECT_EQ(t.status, ExifThumbnail::kNone) << c.what;
    }
}

TEST(ExifThumbnail, PicturesWithoutExifAndOtherFilesHaveNone) {
    const Bytes plain = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
    const Bytes clip = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    const Bytes empty = {};
    for (const Bytes* b : {&plain, &clip, &empty})
        EXPECT_EQ(FindExifThumbnail(b->data(), b->size()).status, ExifThumbnail::kNone);
}

// A start shorter than the Exif block asks for what it lacks; with that
// much the thumbnail is found. No cut of a picture finds a thumbnail that is
// not all inside the cut.
TEST(ExifThumbnail, AShortStartSaysHowMuchMoreItNeeds) {
    Shape s;
    s.padding = 5000;
    const Picture p = MakePicture(s);
    const ExifThumbnail first = FindExifThumbnail(p.bytes.data(), 100);
    ASSERT_EQ(first.status, ExifThumbnail::kNeedMore);
    ASSERT_LE(first.needed, p.bytes.size());
    EXPECT_GE(first.needed, p.thumbAt + kThumb.size());
    const ExifThumbnail second = FindExifThumbnail(p.bytes.data(), first.needed);
    ASSERT_EQ(second.status, ExifThumbnail::kFound);
    EXPECT_EQ(second.offset, p.thumbAt);

    for (size_t cut = 0; cut <= p.bytes.size(); ++cut) {
        const Bytes head(p.bytes.begin(), p.bytes.begin() + cut); // exact size for ASan
        const ExifThumbnail t = FindExifThumbnail(head.data(), head.size());
        if (t.status == ExifThumbnail::kFound) {
            EXPECT_LE(t.offset + t.length, cut);
        } else if (t.status == ExifThumbnail::kNeedMore) {
            EXPECT_GT(t.needed, cut);
        }
    }
}

Bytes AviHead(uint32_t usPerFrame, uint32_t frames, uint32_t width, uint32_t height) {
    Bytes b(88, 0);
    auto put = [&](size_t at, const char* four) { std::memcpy(b.data() + at, four, 4); };
    auto word = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, "RIFF");
    put(8, "AVI ");
    put(12, "LIST");
    put(20, "hdrl");
    put(24, "avih");
    word(28, 56);
    word(32, usPerFrame);
    word(48, frames);
    word(64, width);
    word(68, height);
    return b;
}

TEST(AviSummary, ReadsTheMainHeaderAndRefusesOtherFiles) {
    const Bytes clip = AviHead(40000, 250, 640, 480);
    const AviSummary s = ReadAviSummary(clip.data(), clip.size());
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.DurationMs(), 10000u);
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);

    // A clip still unrepaired tells no length yet.
    const Bytes fresh = AviHead(40000, 0, 640, 480);
    EXPECT_EQ(ReadAviSummary(fresh.data(), fresh.size()).DurationMs(), 0u);

    Bytes notAvi = clip;
    std::memcpy(notAvi.data() + 8, "WAVE", 4);
    Bytes shortHeader = clip;
    shortHeader[28] = 40;
    const Bytes cut(clip.begin(), clip.begin() + 60);
    for (const Bytes* b : {&std::as_const(notAvi), &std::as_const(shortHeader), &cut})
        EXPECT_FALSE(ReadAviSummary(b->data(), b->size()).valid);
}

} // namespace
} // namespace vadrel
