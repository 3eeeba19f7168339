// The DSP: ready handshake, commands, file list and transfer, clips, the
// clock, recordings and its faults.
#include "SimHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vadrel::simtest {
namespace {

// A reply starts with this byte, which PollFor consumes, so callers compare just the three bytes
// after it, such as "QWN".
constexpr uint8_t kToken = 'K';
constexpr uint8_t kWait = 'w';
constexpr uint8_t kReady = 'r';

// Polls single bytes until `token`; returns the number of polls or 0.
int PollFor(Host& host, uint8_t token, int limit) {
    // Counting starts at 1 so that 0 can mean the token was not seen. Each poll is its own select
    // and deselect, and the matching byte is consumed, so the caller's next read starts right
    // behind it.
    for (int poll = 1; poll <= limit; ++poll) {
        auto b = host.Poll(kCsDsp, 1);
        if (!b.empty() && b[0] == token) {
            return poll;
        }
    }
    return 0;
}

std::string MakeFolder(const std::string& name) {
    std::string dir = ScratchDir() + "/" + name;
    // Clears what an earlier use of the same name left behind, since stray files would show up in
    // the file list.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // Host is opened.
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Entry {
    // The order matches the five little-endian words of a 20-byte list entry, and ListFiles fills
    // the struct by position. `type` holds four characters as one word, so tests compare it with
    // memcmp.
    uint32_t number, type, time, date, size;
};

std::vector<Entry> ListFiles(Host& host) {
    std::vector<Entry> entries;
    host.Transfer(kCsDsp, Bytes("KQRN"), 0);
    EXPECT_GT(PollFor(host, kToken, 50), 0);
    EXPECT_EQ(host.Poll(kCsDsp, 3), Bytes("QWN"));
    // Each block must be announced by a ready byte before its 512 bytes are read. The cap of 100
    // blocks makes a list without an end mark fail instead of looping forever.
    for (int block = 0; block < 100; ++block) {
        EXPECT_GT(PollFor(host, kReady, 100), 0);
        auto data = host.Poll(kCsDsp, 512);
        // Sixteen entries of 20 bytes use the first 320 bytes of a block; the rest is ignored.
        for (int i = 0; i < 16; ++i) {
            const uint8_t* e = data.data() + 20 * i;
            // A number of zero or all ones ends the list. With exactly 16 files the first block
            // has no room for it, so the loop goes on and finds it at the start of the second.
            if (Le32(e) == 0 || Le32(e) == 0xFFFFFFFF) {
                return entries;
            }
            entries.push_back({Le32(e), Le32(e + 4), Le32(e + 8), Le32(e + 12), Le32(e + 16)});
        }
    }
    ADD_FAILURE() << "list did not end";
    return entries;
}

std::vector<uint8_t> Download(Host& host, uint32_t number) {
    std::vector<uint8_t> request = Bytes("KQRF");
    for (int i = 0; i < 4; ++i) {
        // The file number goes out low byte first: 12 becomes 0C 00 00 00.
        request.push_back(uint8_t(number >> (8 * i)));
    }
    host.Transfer(kCsDsp, request, 0);
    EXPECT_GT(PollFor(host, kToken, 40), 0);
    auto header = host.Poll(kCsDsp, 3);
    if (header != Bytes("QWF")) {
        return {};
    }
    // The header has the layout of a list entry, so the number is at offset 0 and the size at 16.
    auto fileHeader = host.Poll(kCsDsp, 20);
    EXPECT_EQ(Le32(fileHeader.data()), number);
    uint32_t size = Le32(fileHeader.data() + 16);
    std::vector<uint8_t> data;
    while (data.size() < size) {
        // One read command can carry at most 65536 bytes, so larger files are fetched in pieces.
        // 200000 bytes take three reads of 61440 and a last one of 15680.
        size_t chunk = std::min<size_t>(61440, size - data.size());
        auto part = host.Poll(kCsDsp, chunk);
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

TEST(SimDsp, ReadyLineRisesOnTheConfiguredPoll) {
    struct Case {
        const char* setting;
        // The poll on which Handshake(9) sees the line high. A setting of 9 is just caught by the
        // last poll, while 10 comes too late and gives 0, the same as never.
        int seen;
    } cases[] = {
        {"", 1}, {"fault_ready = 9\n", 9}, {"fault_ready = 10\n", 0}, {"fault_ready = never\n", 0}};
    for (const auto& c : cases) {
        UseConfig(std::string("[device]\n") + c.setting);
        Host host;
        EXPECT_EQ(host.Handshake(9), c.seen) << c.setting;
    }
}

TEST(SimDsp, ReadyDropsOnResetAndRelease) {
    UseConfig("[device]\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    EXPECT_EQ(host.ReadHigh() & 1, 1);
    // This command drops the ready line without touching reset. The second handshake raises it
    // again so that the reset line can be tested separately.
    host.Transfer(kCsDsp, {'K', 'Q', 'W', 'P', 0}, 0);
    EXPECT_EQ(host.ReadHigh() & 1, 0);
    ASSERT_EQ(host.Handshake(), 1);
    host.Drive(kReset, false);
    EXPECT_EQ(host.ReadHigh() & 1, 0);
}

TEST(SimDsp, VersionQueryWithBusyBytesBeforeTheToken) {
    UseConfig("[device]\ndsp_version = 1.2.3.4\ndsp_busy = 3\ndsp_memory_size = 1000000\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    host.Transfer(kCsDsp, Bytes("KQRV"), 0);
    EXPECT_EQ(host.Poll(kCsDsp, 1)[0], kWait);
    EXPECT_EQ(host.Poll(kCsDsp, 1)[0], kWait);
    EXPECT_EQ(host.Poll(kCsDsp, 1)[0], kWait);
    EXPECT_EQ(host.Poll(kCsDsp, 1)[0], kToken);
    auto reply = host.Poll(kCsDsp, 15);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 3), Bytes("QWV"));
    EXPECT_EQ(Le32(&reply[3]), 0x01020304u);
    EXPECT_EQ(Le32(&reply[7]), 1000000u);
    uint32_t used = 0;
    // Free memory must equal the total less the listed sizes. The version reply has been read to
    // its end by now, so the list command starts on a clean exchange.
    for (const auto& e : ListFiles(host)) {
        used += e.size;
    }
    EXPECT_EQ(Le32(&reply[11]), 1000000u - used);
    // With nothing asked the DSP keeps answering that it waits.
    EXPECT_EQ(host.Poll(kCsDsp, 4), (std::vector<uint8_t>{kWait, kWait, kWait, kWait}));
}

TEST(SimDsp, DemoMemoryListsPicturesAndAClip) {
    UseConfig("[device]\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    auto files = ListFiles(host);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].number, 1u);
    // Comparing four bytes includes the terminating zero, so the type must be "jpg" padded with a
    // zero byte.
    EXPECT_EQ(std::memcmp(&files[0].type, "jpg", 4), 0);
    EXPECT_EQ(files[0].date, 2454000u); // 2006-09-21
    // List entries pack the time as hour << 12, minute << 6 and second: 14:05:09 gives 57344 + 320
    // + 9 = 57673. The date is a Julian day number.
    EXPECT_EQ(files[0].time, (14u << 12) | (5u << 6) | 9u);
    EXPECT_EQ(std::memcmp(&files[3].type, "avi", 4), 0);
    auto picture = Download(host, 1);
    ASSERT_EQ(picture.size(), files[0].size);
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8); // a JPEG
}

TEST(SimDsp, FolderContentsWithNamesDatesAndSizes) {
    std::string dir = MakeFolder("dspfiles");
    WriteFile(dir + "/0012_20060921_140509.jpg", std::string(1000, 'a'));
    // The upper-case extension must still be listed as type "jpg", and the leap day checks the
    // date conversion.
    WriteFile(dir + "/0013_20000229_235958.JPG", std::string(3, 'b'));
    WriteFile(dir + "/holiday.jpg", "xyz");
    UseConfig("[device]\ndsp_files = " + dir + "\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    auto files = ListFiles(host);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].number, 12u);
    EXPECT_EQ(files[0].size, 1000u);
    EXPECT_EQ(files[1].number, 13u);
    EXPECT_EQ(files[1].date, 2451604u); // 2000-02-29
    EXPECT_EQ(files[1].time, (23u << 12) | (59u << 6) | 58u);
    EXPECT_EQ(std::memcmp(&files[1].type, "jpg", 4), 0);
    EXPECT_EQ(files[2].number, 14u); // unnamed files take the next number
    EXPECT_EQ(Download(host, 12), std::vector<uint8_t>(1000, 'a'));
    EXPECT_EQ(Download(host, 14), Bytes("xyz"));
}

TEST(SimDsp, SixteenFilesNeedASecondBlockWithTheEndMark) {
    // The counts sit around the 16 entries of a block: 0 and 15 end inside the first, 16 needs a
    // second with just the end mark, and 17 and 33 spill into a second and third.
    for (int count : {0, 15, 16, 17, 33}) {
        std::string dir = MakeFolder("many" + std::to_string(count));
        for (int i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/%04d_20100101_000000.jpg", dir.c_str(), i);
            WriteFile(name, "x");
        }
        UseConfig("[device]\ndsp_files = " + dir + "\ndsp_block_busy = 2\n");
        Host host;
        ASSERT_EQ(host.Handshake(), 1);
        EXPECT_EQ(ListFiles(host).size(), size_t(count));
    }
}

TEST(SimDsp, LargeFileTransfersInChunks) {
    std::string dir = MakeFolder("large");
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, which would make every full 61440-byte chunk
        // identical. Adding i / 251 makes them differ, so a repeated or swapped chunk is noticed.
        content[i] = char(i * 7 + i / 251);
    }
    WriteFile(dir + "/0001_20100101_000000.jpg", content);
    UseConfig("[device]\ndsp_files = " + dir + "\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    EXPECT_EQ(Download(host, 1), std::vector<uint8_t>(content.begin(), content.end()));
}

TEST(SimDsp, UnknownFileAnswersAnErrorHeader) {
    UseConfig("[device]\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    // Polled by hand because Download returns an empty vector both for a refused request and for
    // an empty file. The token still arrives; only the header differs.
    host.Transfer(kCsDsp, {'K', 'Q', 'R', 'F', 99, 0, 0, 0}, 0);
    EXPECT_GT(PollFor(host, kToken, 40), 0);
    EXPECT_NE(host.Poll(kCsDsp, 3), Bytes("QWF"));
}

TEST(SimDsp, EraseTakesAWhileThenEmptiesTheMemory) {
    UseConfig("[device]\ndsp_erase_busy = 30\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    host.Transfer(kCsDsp, Bytes("KQRC"), 0);
    // Thirty busy polls come first, so ready is seen on the 31st.
    EXPECT_EQ(PollFor(host, kReady, 200), 31);
    EXPECT_TRUE(ListFiles(host).empty());
}

TEST(SimDsp, EraseForeverNeverAnswersReady) {
    UseConfig("[device]\nfault_erase_forever = 1\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    host.Transfer(kCsDsp, Bytes("KQRC"), 0);
    EXPECT_EQ(PollFor(host, kReady, 300), 0);
}

TEST(SimDsp, WrongVersionHeaderNTimesThenResync) {
    UseConfig("[device]\nfault_version_header = 2\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    // With a fault count of 2 the first two replies carry a wrong header and the third is right.
    // All 15 bytes are read each time, so no rest of a bad reply runs into the next command.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        host.Transfer(kCsDsp, Bytes("KQRV"), 0);
        ASSERT_GT(PollFor(host, kToken, 10), 0);
        auto reply = host.Poll(kCsDsp, 15);
        bool good = std::vector<uint8_t>(reply.begin(), reply.begin() + 3) == Bytes("QWV");
        EXPECT_EQ(good, attempt == 3) << attempt;
        if (!good) {
            // Resynchronisation: 512 'b', then the DSP answers 'w'.
            host.Transfer(kCsDsp, std::vector<uint8_t>(512, 'b'), 0);
            EXPECT_EQ(host.Poll(kCsDsp, 1)[0], kWait);
        }
    }
}

TEST(SimDsp, WithheldStartTokenPerCommand) {
    UseConfig("[device]\nfault_no_token = KQRN, KQRF\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    host.Transfer(kCsDsp, Bytes("KQRN"), 0);
    EXPECT_EQ(PollFor(host, kToken, 60), 0);
    host.Transfer(kCsDsp, {'K', 'Q', 'R', 'F', 1, 0, 0, 0}, 0);
    EXPECT_EQ(PollFor(host, kToken, 60), 0);
    // A command outside the fault list still gets its token, even straight after two that went
    // unanswered.
    host.Transfer(kCsDsp, Bytes("KQRV"), 0);
    EXPECT_GT(PollFor(host, kToken, 10), 0);
}

TEST(SimDsp, ClockAndRecordedPicture) {
    std::string dir = MakeFolder("record");
    UseConfig("[device]\ndsp_files = " + dir + "\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    std::vector<uint8_t> setTime = Bytes("KQWT");
    // The clock command packs time in whole bytes, unlike the 12 and 6 bit shifts of a list entry.
    // 13:45:30 is 0x000D2D1E and is sent as 1E 2D 0D 00, after the day.
    const uint32_t day = 2455000, time = (13u << 16) | (45u << 8) | 30u;
    for (uint32_t word : {day, time}) {
        for (int i = 0; i < 4; ++i) {
            setTime.push_back(uint8_t(word >> (8 * i)));
        }
    }
    host.Transfer(kCsDsp, setTime, 0);
    ASSERT_GT(PollFor(host, kToken, 20), 0);
    EXPECT_EQ(host.Poll(kCsDsp, 3), Bytes("QWT"));
    host.Transfer(kCsDsp, {'K', 'Q', 'W', 'P', 1}, 0);
    // The handshake is repeated because the command before it gives up the ready line.
    ASSERT_EQ(host.Handshake(), 1);
    auto files = ListFiles(host);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].number, 1u);
    EXPECT_EQ(std::memcmp(&files[0].type, "jpg", 4), 0);
    EXPECT_EQ(files[0].date, day);
    EXPECT_EQ(files[0].time >> 12, 13u);
    // Seconds are not compared, so a clock that has moved on a few seconds since 13:45:30 still
    // passes.
    EXPECT_EQ((files[0].time >> 6) & 63, 45u);
}

TEST(SimDsp, ClipRecordingIsAddedWhenThePcReconnects) {
    std::string dir = MakeFolder("clip");
    UseConfig("[device]\ndsp_files = " + dir + "\n");
    Host host;
    ASSERT_EQ(host.Handshake(), 1);
    host.Transfer(kCsDsp, {'K', 'Q', 'W', 'P', 2}, 0);
    ASSERT_EQ(host.Handshake(), 1);
    auto files = ListFiles(host);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::memcmp(&files[0].type, "avi", 4), 0);
}

// Walks the stored clip the way the size chain describes it and rebuilds a
// standard file with an index, which ffprobe must decode frame by frame.
struct ClipCheck {
    size_t chunks = 0;
    // Chunks whose true size differs from the one stored in the following chunk's header.
    size_t brokenLinks = 0;
    uint32_t trailerFrames = 0;
};

ClipCheck CheckStoredClip(const std::vector<uint8_t>& clip, const std::string& repairedPath) {
    ClipCheck check;
    // The last 68 bytes are the trailer: 12 bytes, then a 56-byte copy of the AVI main header,
    // whose frame total is at its offset 16.
    const size_t t = clip.size() - 68;
    const uint32_t v = Le32(&clip[t]);
    check.trailerFrames = Le32(&clip[t + 12 + 16]);
    // Chunk headers front to back by scanning: each chunk's true size is the
    // size stored in the next chunk (the last one's: V - 4).
    std::vector<size_t> headers;
    // V leads back from the trailer to the last chunk header. With t = 10000 and V = 504 that
    // header is at 9488 and its data of V - 4 = 500 bytes starts at 9496.
    size_t last = t - v - 8;
    for (size_t pos = 228; pos <= last;) {
        headers.push_back(pos);
        if (pos == last) {
            break;
        }
        size_t next = pos + 8;
        while (next < last && std::memcmp(&clip[next], "00dc", 4) != 0) {
            // Chunks start on even offsets, so a step of two bytes cannot miss a header.
            next += 2;
        }
        pos = next;
    }
    check.chunks = headers.size();
    std::vector<uint8_t> fixed(clip.begin(), clip.begin() + long(t));
    std::vector<uint8_t> index;
    for (size_t i = 0; i < headers.size(); ++i) {
        // Sizes come from the distance between headers, not from the stored links, so broken links
        // do not spoil the repair. Headers at 228 and 5236 mean 5000 bytes of data.
        uint32_t size = i + 1 < headers.size() ? uint32_t(headers[i + 1] - headers[i] - 8) : v - 4;
        if (i + 1 < headers.size() && Le32(&clip[headers[i + 1] + 4]) != size) {
            ++check.brokenLinks;
        }
        for (int k = 0; k < 4; ++k) {
            fixed[headers[i] + 4 + k] = uint8_t(size >> (8 * k));
        }
        // An index entry is the chunk id, flags, offset and size. The constant reads "00dc" in
        // little-endian memory, and the offset counts from the start of the file.
        uint32_t entry[4] = {0x63643030, 0, uint32_t(headers[i]), size};
        index.insert(index.end(), reinterpret_cast<uint8_t*>(entry),
                     reinterpret_cast<uint8_t*>(entry) + 16);
    }
    auto put = [&fixed](size_t at, uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            fixed[at + k] = uint8_t(value >> (8 * k));
        }
    };
    // The RIFF size leaves out its own 8-byte header, while the index adds 8 bytes of its own.
    // With 20 entries of 16 bytes the result is t + 320.
    put(4, uint32_t(t + 8 + index.size() - 8));
    // Puts the main header back from the trailer; the next two lines set the stream length in
    // frames and the size of the "movi" list.
    std::memcpy(&fixed[32], &clip[t + 12], 56);
    put(140, uint32_t(headers.size()));
    put(220, uint32_t(t - 224));
    fixed.insert(fixed.end(), {'i', 'd', 'x', '1'});
    for (int k = 0; k < 4; ++k) {
        fixed.push_back(uint8_t(index.size() >> (8 * k)));
    }
    fixed.insert(fixed.end(), index.begin(), index.end());
    std::ofstream(repairedPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(fixed.data()), long(fixed.size()));
    return check;
}

int FfprobeFrames(const std::string& path) {
    std::string out = path + ".frames";
    std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of default=nokey=1:noprint_wrappers=1 '" +
        path + "' > '" + out + "'";
    if (std::system(command.c_str()) != 0) {
        // No expected frame count is negative, so a failed ffprobe run cannot pass for a good
        // result.
        return -1;
    }
    int frames = -1;
    std::ifstream(out) >> frames;
    return frames;
}

TEST(SimDsp, ClipsAreServedInTheStoredFormWithATrailer) {
    std::string dir = MakeFolder("clips");
    std::string source = dir + "/0001_20100101_120000.avi";
    // Two seconds at 10 frames per second give the 20 frames expected below. The source is counted
    // first, so a later mismatch points to the served clip.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 "
                           "-c:v mjpeg -an '" +
                           source + "'")
                              .c_str()),
              0);
    ASSERT_EQ(FfprobeFrames(source), 20);
    struct Case {
        int broken;
    } cases[] = {{0}, {3}};
    for (const auto& c : cases) {
        UseConfig("[device]\ndsp_files = " + dir +
                  "\nclip_broken_sizes = " + std::to_string(c.broken) + "\n");
        Host host;
        ASSERT_EQ(host.Handshake(), 1);
        auto clip = Download(host, 1);
        // Must stop the test here, since the fixed offsets below would otherwise read past a short
        // download.
        ASSERT_GT(clip.size(), 300u);
        EXPECT_EQ(std::memcmp(clip.data(), "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(&clip[224], "movi", 4), 0);
        EXPECT_EQ(std::memcmp(&clip[228], "00dc", 4), 0);
        std::string repaired = dir + "/repaired" + std::to_string(c.broken) + ".avi";
        ClipCheck check = CheckStoredClip(clip, repaired);
        EXPECT_EQ(check.chunks, 20u);
        EXPECT_EQ(check.trailerFrames, 20u);
        EXPECT_EQ(check.brokenLinks, size_t(c.broken));
        EXPECT_EQ(FfprobeFrames(repaired), 20);
    }
}

} // namespace
} // namespace vadrel::simtest
