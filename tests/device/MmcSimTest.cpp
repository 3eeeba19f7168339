// The memory card interface through the simulated device: a slow card, a
// link that fails while the card starts, and bits flipped on the wire in
// every block read or written in turn.
#include "SimDevice.h"
#include "device/MMCInterface.h"

#include "device/fat/Fat.h"
#include "device/fat/FatFile.h"
#include "support/FsckRule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace vadrel::test {
namespace {

class MmcSim : public SimDevice {
protected:
    // A FAT16 card image holding one file of `size` bytes.
    std::string MakeCard(const std::string& name, size_t size) {
        const std::string image = scratch + "/card.img";
        content.resize(size);
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        WriteFile(scratch + "/" + name, content);
        const std::string command = "mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null && " +
                                    "MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + scratch +
                                    "/" + name + "' ::";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return image;
    }
    std::vector<uint8_t> content;
    ScriptedDialogs dialogs;
};

TEST_F(MmcSim, ACardWithALongStatedAccessTimeReads) {
    // TAAC 0x7F states 80 ms. The card takes 60000 byte times (80 ms at
    // 6 MHz) before every data block: beyond a time-out cut to 16 bits, within
    // ten times its stated time.
    const std::string image = MakeCard("SLOW.JPG", 70000);
    Start("destmemory = 0\ncard_image = " + image + "\ncard_taac = 0x7F\ncard_read_gap = 60000");
    MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
    ASSERT_EQ(card.Connect(), kDeviceOk);
    wxArrayString names, sizes;
    ASSERT_EQ(card.GetFileList(wxString(), names, sizes), kDeviceOk);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "SLOW.JPG");
    const std::string target = MakeFolder("out");
    ASSERT_EQ(card.DownloadFile(target, "SLOW.JPG", 0), kDeviceOk);
    std::ifstream in(target + "/SLOW.JPG", std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == content);
    card.Disconnect(0);
}

TEST_F(MmcSim, APartOfAFileIsReadFromItsFirstClustersOn) {
    const std::string image = MakeCard("PICT0001.JPG", 200000);
    Start("destmemory = 0\ncard_image = " + image);
    MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
    ASSERT_EQ(card.Connect(), kDeviceOk);
    struct Collect : ByteSink {
        void Begin(const SourceFile& file) override { size = file.size; }
        bool Take(const uint8_t* data, size_t length) override {
            bytes.insert(bytes.end(), data, data + length);
            return true;
        }
        uint64_t size = 0;
        std::vector<uint8_t> bytes;
    };
    const struct {
        uint64_t offset;
        uint64_t length;
        size_t expected;
    } cases[] = {
        {0, 65536, 65536}, {61000, 1000, 1000}, {199990, 100, 10}, {0, kWholeFile, 200000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Collect sink;
        ASSERT_EQ(card.ReadFile("PICT0001.JPG", c.offset, c.length, sink), SourceRead::kDone);
        EXPECT_EQ(sink.size, 200000u);
        ASSERT_EQ(sink.bytes.size(), c.expected);
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), content.begin() + c.offset));
    }
    // The card answers a whole download after the parts.
    const std::string target = MakeFolder("out");
    ASSERT_EQ(card.DownloadFile(target, "PICT0001.JPG", 0), kDeviceOk);
    std::ifstream in(target + "/PICT0001.JPG", std::ios::binary);
    EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == content);
    card.Disconnect(0);
}

TEST_F(MmcSim, ALinkFailureEndsTheCardStartUpAtOnce) {
    const std::string image = MakeCard("A.JPG", 100);
    Start("destmemory = 0\ncard_image = " + image);
    // Every USB read fails from the first GO_IDLE_STATE frame on (its
    // command byte and argument; the search compares plain characters).
    FailReadsAfter(std::string("\x40\x00\x00\x00\x00", 5));
    MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
    EXPECT_EQ(card.Connect(), kDeviceError);
    // One attempt, not one per retry of a card that seems busy.
    const SpiTraffic traffic = Traffic();
    EXPECT_EQ(traffic.Count(std::string("\x40\x00\x00\x00\x00\x95", 6)), 1u);
    EXPECT_EQ(traffic.Count(std::string("\x41\x00\x00\x00\x00\xF9", 6)), 0u);
}

// ---- Bits flipped on the wire -------------------------------------------------

class MmcFlipSweep : public MmcSim {
protected:
    struct CardContent {
        std::string name;
        std::vector<uint8_t> data;
    };
    // A FAT16 card image holding `files`, made with mkfs.fat and mcopy.
    std::string MakeCardWith(const std::vector<CardContent>& files) {
        const std::string image = scratch + "/sweep.img";
        std::string command = "mkfs.fat -F 16 -C '" + image + "' 20480 >/dev/null";
        for (const CardContent& f : files) {
            WriteFile(scratch + "/" + f.name, f.data);
            command += " && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + scratch + "/" +
                       f.name + "' ::";
        }
        EXPECT_EQ(std::system(command.c_str()), 0);
        return image;
    }
    // Starts the simulator afresh (a new world) with `faultLine`, tracing.
    void Restart(const std::string& image, const std::string& faultLine) {
        LinkClose(link);
        LinkUnload(link);
        std::remove(TracePath().c_str());
        Start("destmemory = 0\ncard_image = " + image + "\n" + faultLine, "trace = " + TracePath());
    }
    std::string TracePath() const { return scratch + "/trace.txt"; }
    bool TraceHas(const std::string& text) const {
        std::ifstream in(TracePath());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // In one read: a card image is megabytes, too many for a byte-wise copy
    // in a sanitized build.
    static std::vector<uint8_t> ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    static std::vector<uint8_t> Pattern(size_t size, int seed) {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(i * (7 + seed) + (i >> 9) * seed + seed);
        return data;
    }
    // The runs a sweep makes at most: far more blocks than these cards move.
    static constexpr int kMaxRuns = 3000;
};

TEST_F(MmcFlipSweep, AReadBlockFlippedAnywhereNeverReachesAFile) {
    const std::vector<CardContent> files = {{"A.JPG", Pattern(70000, 1)},
                                            {"B.TXT", Pattern(1000, 2)},
                                            {"Long picture name.jpeg", Pattern(40000, 3)}};
    const std::string image = MakeCardWith(files);
    int runs = 0;
    uint32_t retries = 0;
    for (int k = 1; k <= kMaxRuns; ++k) {
        Restart(image, "fault_card_read_flip = " + std::to_string(k));
        dialogs.messages.clear();
        MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
        ASSERT_EQ(card.Connect(), kDeviceOk) << "flip in read block " << k;
        std::vector<ListedFile> listed;
        ASSERT_EQ(card.GetFiles(listed), kDeviceOk) << k;
        ASSERT_EQ(listed.size(), files.size()) << k;
        const std::string target = MakeFolder("out" + std::to_string(k));
        for (const CardContent& f : files) {
            const int result = card.DownloadFile(target, wxString::FromUTF8(f.name), 0);
            if (result == kDownloadDone) {
                ASSERT_TRUE(ReadAll(target + "/" + f.name) == f.data)
                    << f.name << " differs, flip in block " << k;
            } else {
                // Only a failure that names the file and why.
                ASSERT_EQ(result, kDownloadFailedShown) << f.name << ", flip in block " << k;
                ASSERT_FALSE(dialogs.messages.empty());
                EXPECT_NE(dialogs.messages.back().find("the card's data did not pass its check: " +
                                                       f.name),
                          wxString::npos)
                    << dialogs.messages.back();
            }
        }
        retries += card.ReadRetries();
        card.Disconnect(0);
        ++runs;
        if (!TraceHas("bit flipped in read block"))
            break; // past the last block the connection and downloads read
    }
    ASSERT_LT(runs, kMaxRuns) << "the sweep never got past the last block";
    // One flip per run: caught and read again, or in a block clocked ahead
    // that no read took (the stream ended before it).
    EXPECT_GT(retries, 0u);
    EXPECT_LE(retries, static_cast<uint32_t>(runs - 1));
    std::printf("read flip sweep: %d runs, %u blocks read again\n", runs, retries);
}

// The card driver and the FAT module straight over the link (the memory card
// interface neither creates files nor exposes its volume).
struct DirectCard {
    MmcCard mmc{};
    FatVolume volume{};
    FatSectorBuffer buffers[3]{};
    std::vector<uint8_t> transfer = std::vector<uint8_t>(kLinkMaxTransfer);
    static int Receive(void* l, uint8_t* d, uint32_t n) {
        return LinkRead(*static_cast<SpiLink*>(l), d, n);
    }
    static int Send(void* l, const uint8_t* b, uint32_t n, int flush) {
        return LinkWrite(*static_cast<SpiLink*>(l), b, n, flush != 0);
    }
    static int SetPins(void* l, uint16_t mask, int level, int flush) {
        return LinkSetPins(*static_cast<SpiLink*>(l), mask, level != 0, flush != 0);
    }
    static int SetClock(void* l, uint32_t hz) {
        return LinkSetClock(*static_cast<SpiLink*>(l), static_cast<int>(hz));
    }
    bool Start(SpiLink& link) {
        // The DSP stays deselected; the card's chip select is an output.
        if (LinkSetPin(link, 4, LinkPin::kOutput) != kLinkOk ||
            LinkSetPin(link, 4, LinkPin::kHigh) != kLinkOk ||
            LinkSetPin(link, 5, LinkPin::kOutput) != kLinkOk)
            return false;
        if (MmcInit(&mmc, &link, Receive, Send, SetPins, SetClock, nullptr, nullptr, 1u << 5,
                    transfer.data(), static_cast<uint32_t>(transfer.size()), 6000000) != kMmcOk)
            return false;
        return FatMount(&volume, &mmc, MmcReadOp, MmcWriteOp, buffers) <= kFatHadIoErrors;
    }
};

TEST_F(MmcFlipSweep, AWrittenBlockFlippedAnywhereLeavesTheCleanRunsImage) {
    const std::vector<CardContent> files = {{"KEEP.JPG", Pattern(9000, 4)},
                                            {"Gone picture.jpeg", Pattern(5000, 5)}};
    const std::string pristine = MakeCardWith(files);
    const std::string image = scratch + "/work.img";
    const std::vector<uint8_t> newData = Pattern(6000, 6);
    struct Operation {
        const char* what;
        std::function<bool(SpiLink&, ScriptedDialogs&, uint32_t&)>
            run; // false: the operation failed
    };
    const Operation operations[] = {
        {"delete",
         [](SpiLink& link, ScriptedDialogs& dialogs, uint32_t& retries) {
             MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
             if (card.Connect() != kDeviceOk)
                 return false;
             const int result = card.DeleteFile(wxString(), "Gone picture.jpeg");
             const int ended = card.EndChanges();
             retries += card.WriteRetries();
             card.Disconnect(0);
             return result == kDeviceOk && ended == kDeviceOk;
         }},
        {"file creation",
         [&newData](SpiLink& link, ScriptedDialogs&, uint32_t& retries) {
             DirectCard direct;
             if (!direct.Start(link))
                 return false;
             FatFile file{};
             bool ok = FatOpen(&direct.volume, "New picture.jpeg", "w", &file) != nullptr;
             ok = ok && FatWrite(newData.data(), 1, static_cast<uint32_t>(newData.size()), &file) ==
                            newData.size();
             ok = ok && FatClose(&file) == kFatOk;
             retries += direct.mmc.writeRetries;
             return ok;
         }},
    };
    for (const Operation& op : operations) {
        // The clean run's image.
        ASSERT_EQ(std::system(("cp '" + pristine + "' '" + image + "'").c_str()), 0);
        Restart(image, "");
        uint32_t cleanRetries = 0;
        ASSERT_TRUE(op.run(link, dialogs, cleanRetries)) << op.what;
        LinkClose(link);
        const std::vector<uint8_t> clean = ReadAll(image);
        int runs = 0;
        uint32_t retries = 0;
        for (int k = 1; k <= kMaxRuns; ++k) {
            ASSERT_EQ(std::system(("cp '" + pristine + "' '" + image + "'").c_str()), 0);
            Restart(image, "fault_card_write_flip = " + std::to_string(k));
            const bool done = op.run(link, dialogs, retries);
            LinkClose(link);
            ++runs;
            if (done) {
                ASSERT_TRUE(ReadAll(image) == clean) << op.what << ", flip in written block " << k;
            } else {
                FILE* pipe = popen(("fsck.fat -n '" + image + "' 2>&1").c_str(), "r");
                ASSERT_NE(pipe, nullptr);
                std::string report;
                char chunk[4096];
                for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
                    report.append(chunk, n);
                pclose(pipe);
                EXPECT_EQ(UnacceptableFsckLines(report, true), "")
                    << op.what << ", flip " << k << "\n"
                    << report;
            }
            if (!TraceHas("bit flipped in written block"))
                break;
        }
        ASSERT_LT(runs, kMaxRuns) << op.what;
        EXPECT_EQ(retries, static_cast<uint32_t>(runs - 1)) << op.what;
        std::printf("write flip sweep, %s: %d runs, %u blocks written again\n", op.what, runs,
                    retries);
    }
}

// Deleting 40 files in one run, as the window and `--delete-after` do:
// at most three card block writes per file (the simulator's trace counts
// them), the volume clean at the end, the two other files untouched.
TEST_F(MmcFlipSweep, AFortyFileDeleteWritesAtMostThreeBlocksAFile) {
    std::vector<CardContent> files;
    for (int i = 1; i <= 42; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Picture number %02d.jpeg", i);
        files.push_back({name, Pattern(1500 + 100 * static_cast<size_t>(i), i)});
    }
    const std::string image = MakeCardWith(files);
    Restart(image, "");
    MMCInterface card(nullptr, 5, 4, 6, 8, 6000000, &link, &dialogs);
    ASSERT_EQ(card.Connect(), kDeviceOk);
    std::vector<ListedFile> listed;
    ASSERT_EQ(card.GetFiles(listed), kDeviceOk);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(card.DeleteFile(wxString(), wxString::FromUTF8(files[i].name)), kDeviceOk) << i;
    ASSERT_EQ(card.EndChanges(), kDeviceOk);
    card.Disconnect(0);
    LinkClose(link);
    int writes = 0;
    std::ifstream trace(TracePath());
    for (std::string line; std::getline(trace, line);)
        writes += line.find("MMC  block of 512 bytes at") != std::string::npos &&
                  line.find(" written") != std::string::npos;
    EXPECT_GT(writes, 0);
    EXPECT_LE(writes, 3 * 40);
    std::printf("40-file delete: %d card block writes\n", writes);
    FILE* pipe = popen(("fsck.fat -n '" + image + "' >/dev/null 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pclose(pipe), 0) << "fsck.fat -n finds fault with the card";
    const std::string kept = scratch + "/kept.jpeg";
    for (int i = 40; i < 42; ++i) {
        ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image +
                               "' '::" + files[i].name + "' '" + kept + "'")
                                  .c_str()),
                  0);
        EXPECT_TRUE(ReadAll(kept) == files[i].data) << files[i].name;
    }
}

} // namespace
} // namespace vadrel::test
