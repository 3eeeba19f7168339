// Thumbnails from the start of the pictures, on the built-in memory and on
// a card: vadrel-cli thumbnails saves the embedded ones as they are, reads no
// more than the start of each picture, and leaves the link in step for the
// downloads after it. The pictures are made with ImageMagick's convert; the
// thumbnail is spliced into an Exif block of the bigger picture byte by byte.
#include "cli/Cli.h"
#include "device/Thumbnail.h"
#include "params/DeviceParameters.h"
#include "session/DeviceSession.h"
#include "session/ThumbnailRead.h"
#include "session/TransferRun.h"
#include "support/CliRun.h"
#include "support/DiskFiles.h"
#include "support/SimWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vadrel {
namespace {

using test::ReadFile;
using test::Tree;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Le16(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}
std::string Entry(uint16_t tag, uint16_t type, uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(1) + (type == 3 ? Le16(value) + Le16(0) : Le32(value));
}

// `jpeg` with an Exif block right after its start-of-image marker whose
// second directory points at `thumbnail`, as a camera writes it.
std::string WithExifThumbnail(const std::string& jpeg, const std::string& thumbnail) {
    const uint32_t ifd1 = 8 + 2 + 12 + 4;
    const uint32_t thumbAt = ifd1 + 2 + 3 * 12 + 4;
    const std::string tiff =
        std::string("II*\0", 4) + Le32(8) + Le16(1) + Entry(0x0112, 3, 1) + Le32(ifd1) + Le16(3) +
        Entry(0x0103, 3, 6) + Entry(0x0201, 4, thumbAt) +
        Entry(0x0202, 4, static_cast<uint32_t>(thumbnail.size())) + Le32(0) + thumbnail;
    const size_t length = 2 + 6 + tiff.size();
    const std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                             static_cast<char>(length & 0xFF) + std::string("Exif\0\0", 6) + tiff;
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// The link's bytes read on one line of the trace, through either stand-in.
size_t BytesRead(const std::string& line) {
    if (line.rfind("FT_Read(", 0) == 0) {
        const size_t arrow = line.find(") -> ");
        return arrow == std::string::npos ? 0 : std::strtoul(line.c_str() + arrow + 5, nullptr, 10);
    }
    if (line.rfind("  packet ", 0) == 0)
        return std::strtoul(line.c_str() + 9, nullptr, 10);
    return 0;
}

size_t TotalRead(const std::string& trace) {
    size_t total = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        total += BytesRead(line);
    return total;
}

// Per file request of the built-in memory ("DSP> KQRF n"): the bytes read
// until the next command to the DSP.
std::map<std::string, size_t> ReadPerFileRequest(const std::string& trace) {
    std::map<std::string, size_t> perFile;
    std::string current;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("DSP> ", 0) == 0)
            current = line.rfind("DSP> KQRF ", 0) == 0 ? line.substr(10) : std::string();
        else if (!current.empty())
            perFile[current] += BytesRead(line);
    }
    return perFile;
}

// A memory's pictures: two carrying thumbnails, one without.
struct Picture {
    std::string path;      // as listed (-r)
    std::string thumbPath; // the thumbnail's place below the output folder; empty: none
    std::string bytes;
    std::string thumbnail;
};

class Thumbnails : public ::testing::TestWithParam<bool> {
protected:
    bool Card() const { return GetParam(); }

    void SetUp() override {
        library = dlopen(SimWorld::LibraryName(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        const std::string made = world.Folder("made");
        auto convert = [&](const std::string& args, const std::string& name) {
            const std::string path = made + "/" + name;
            EXPECT_EQ(Shell("convert " + args + " '" + path + "'"), 0) << args;
            return ReadFile(path);
        };
        // Noise keeps the pictures large: several of the memory's chunks.
        std::string big[3];
        for (int i = 0; i < 3; ++i)
            big[i] = convert("-seed " + std::to_string(i + 1) +
                                 " -size 640x480 xc:gray +noise Random -quality 90",
                             "big" + std::to_string(i) + ".jpg");
        const std::string thumbA = convert("-size 160x120 gradient:red-blue -quality 80", "a.jpg");
        const std::string thumbB =
            convert("-size 160x120 gradient:yellow-green -quality 70", "b.jpg");
        ASSERT_GT(big[0].size(), 3 * kThumbnailProbeBytes);
        if (Card())
            pictures = {{"DCIM/100ABCDE/PICT0001.JPG", "DCIM/100ABCDE/thumb_PICT0001.jpg",
                         WithExifThumbnail(big[0], thumbA), thumbA},
                        {"DCIM/100ABCDE/PICT0002.JPG", "DCIM/100ABCDE/thumb_PICT0002.jpg",
                         WithExifThumbnail(big[1], thumbB), thumbB},
                        {"PICT0003.JPG", "", big[2], ""}};
        else
            pictures = {{"0001_20060921_140509.jpg", "thumb_0001_20060921_140509.jpg",
                         WithExifThumbnail(big[0], thumbA), thumbA},
                        {"0002_20060921_140510.jpg", "thumb_0002_20060921_140510.jpg",
                         WithExifThumbnail(big[1], thumbB), thumbB},
                        {"0003_20060921_140511.jpg", "", big[2], ""}};
        trace = world.Directory() + "/trace.txt";
        Describe();
    }
    void TearDown() override {
        if (library != nullptr)
            dlclose(library);
    }
    void Describe() {
        const std::string sim = "[sim]\ntrace = " + trace + "\n[device]\nname = Vadrel\n";
        if (!Card()) {
            const std::string files = world.Folder("dsp");
            for (const Picture& p : pictures)
                std::ofstream(files + "/" + p.path, std::ios::binary) << p.bytes;
            world.Describe(sim + "dsp_files = " + files + "\n");
            return;
        }
        const std::string image = world.Directory() + "/card.img";
        ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null"), 0);
        ASSERT_EQ(Shell("mmd -i '" + image + "' ::DCIM ::DCIM/100ABCDE"), 0);
        // A picture of less than a block, without a thumbnail.
        ASSERT_EQ(Shell("convert -size 8x8 xc:gray '" + world.Directory() + "/small.jpg' && " +
                        "mcopy -i '" + image + "' '" + world.Directory() + "/small.jpg' " +
                        "::DCIM/SMALL.JPG"),
                  0);
        for (const Picture& p : pictures) {
            const std::string local = world.Directory() + "/upload.jpg";
            std::ofstream(local, std::ios::binary) << p.bytes;
            ASSERT_EQ(Shell("mcopy -i '" + image + "' '" + local + "' '::" + p.path + "'"), 0);
        }
        world.Describe(sim + "destmemory = 0\ncard_image = " + image + "\n");
    }
    void ClearTrace() { std::ofstream(trace, std::ios::trunc); }

    SimWorld world;
    void* library = nullptr;
    std::vector<Picture> pictures;
    std::string trace;
};

TEST_P(Thumbnails, TheEmbeddedThumbnailsAreSavedAsTheyAreFromTheStartOfEachPicture) {
    const std::string out = world.Folder("out");
    ClearTrace();
    const CliResult r = Cli({"--quiet", "thumbnails", "-r", "-o", out});
    EXPECT_EQ(r.status, kCliOk) << r.err;
    std::map<std::string, std::string> expected;
    for (const Picture& p : pictures) {
        if (p.thumbPath.empty())
            EXPECT_TRUE(Contains(r.err, "no embedded thumbnail: " + p.path + "\n")) << r.err;
        else
            expected[p.thumbPath] = p.thumbnail;
    }
    EXPECT_EQ(Tree(out), expected);

    // The downloads right after come whole.
    const std::string copies = world.Folder("copies");
    const CliResult d = Cli({"--quiet", "download", "-r", "-o", copies, "--folders", "none"});
    ASSERT_EQ(d.status, kCliOk) << d.err;
    for (const Picture& p : pictures)
        EXPECT_EQ(ReadFile(copies + "/" + p.path), p.bytes) << p.path;
}

TEST_P(Thumbnails, EachPictureIsReadOnlyAtItsStart) {
    const std::string out = world.Folder("out");
    ClearTrace();
    if (!Card()) {
        // Each picture's request read its first chunk and no more.
        ASSERT_EQ(Cli({"--quiet", "thumbnails", "-o", out}).status, kCliOk);
        const std::map<std::string, size_t> perFile = ReadPerFileRequest(ReadFile(trace));
        ASSERT_EQ(perFile.size(), pictures.size());
        for (const auto& f : perFile)
            EXPECT_LE(f.second, kThumbnailProbeBytes) << "file " << f.first;
        return;
    }
    // A card has no request per file: what a picture's thumbnail costs
    // beyond that of a small picture, read whole, is its start.
    const std::string small = "DCIM/SMALL.JPG";
    ClearTrace();
    ASSERT_EQ(Cli({"--quiet", "thumbnails", "-o", out, small}).status, kCliOk);
    const size_t baseline = TotalRead(ReadFile(trace));
    for (const Picture& p : pictures) {
        ClearTrace();
        const CliResult r = Cli({"--quiet", "thumbnails", "-o", out, p.path});
        EXPECT_EQ(r.status, kCliOk) << r.err;
        const size_t read = TotalRead(ReadFile(trace));
        ASSERT_GE(read, baseline);
        // Each of the card's blocks comes with its start token and CRC.
        EXPECT_LE(read - baseline, kThumbnailProbeBytes + kThumbnailProbeBytes / 512 * 16)
            << p.path << " of " << p.bytes.size() << " bytes";
    }
}

// Within one connection: every thumbnail, then every picture whole.
TEST_P(Thumbnails, TheLinkStaysInStepForTheDownloadsAfterTheThumbnails) {
    DeviceSession session(nullptr, nullptr);
    ASSERT_TRUE(session.LoadLibrary());
    const std::vector<DeviceEntry> devices = session.ScanDevices();
    ASSERT_FALSE(devices.empty());
    DeviceConfig config{};
    InitialDeviceConfig(config);
    ASSERT_EQ(session.Connect(devices.front().label, config), ConnectOutcome::kConnected);
    std::vector<ListedFile> files;
    ASSERT_EQ(session.Device()->GetAllFiles(files), kDeviceOk);
    std::vector<ListedFile> listed;
    for (const Picture& p : pictures) {
        for (const ListedFile& f : files)
            if (f.name == wxString::FromUTF8(p.path.c_str()))
                listed.push_back(f);
        std::vector<uint8_t> jpeg;
        const ThumbnailRead read =
            ReadEmbeddedThumbnail(session.Device(), wxString::FromUTF8(p.path.c_str()), jpeg);
        EXPECT_EQ(read, p.thumbnail.empty() ? ThumbnailRead::kNone : ThumbnailRead::kFound)
            << p.path;
        EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), p.thumbnail) << p.path;
    }
    ASSERT_EQ(listed.size(), pictures.size());
    class Front : public RunFront {
        void ShowMessage(const wxString& text, const wxString&) override { ADD_FAILURE() << text; }
        DialogAnswer AskYesNo(const wxString&, const wxString&, bool) override {
            return DialogAnswer::No;
        }
        DialogAnswer AskYesNoCancel(const wxString&, const wxString&) override {
            return DialogAnswer::Cancel;
        }
    } front;
    const std::string copies = world.Folder("copies");
    TransferRun run(session.Device(), front);
    run.Download(wxString::FromUTF8(copies.c_str()), listed, kFoldersNone, kOverwriteModeReplace);
    EXPECT_EQ(run.Tally().verified.size(), pictures.size());
    for (const Picture& p : pictures)
        EXPECT_EQ(ReadFile(copies + "/" + p.path), p.bytes) << p.path;
    session.Release();
}

INSTANTIATE_TEST_SUITE_P(Memories, Thumbnails, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Card" : "BuiltIn";
                         });

} // namespace
} // namespace vadrel
