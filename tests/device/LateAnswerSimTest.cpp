// Answers that arrive after the host stopped waiting, listings without an end
// mark and equal names, against the simulated device: whatever the fault, no
// exchange succeeds on bytes it did not ask for, and every file reported as
// downloaded is byte for byte the device's file.
#include "SimDevice.h"

#include "device/DspProtocol.h"
#include "device/NANDInterface.h"
#include "device/NORInterface.h"
#include "device/card/MmcCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace vadrel {
namespace {

// NandFaults passes the DSP's chip select in both select positions; the card tests pass the card's
// own select first.
constexpr int kCsMmc = 5, kCsDsp = 4, kReset = 6, kReady = 8, kClock = 6000000;

using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Multiples of 29 repeat every 256 bytes, so without the shifted term all 512-byte blocks would be
// alike. With it byte 0 is the seed and byte 512 the seed plus 1, and blocks less than 256 apart
// differ, which covers the largest file here (130000 bytes, 254 blocks). A stale or swapped block
// then shows up in a comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 29 + seed + (i >> 9));
    return bytes;
}

// A file that cannot be opened reads as empty, so a missing download fails the comparison with its
// non-empty original instead of raising an error here.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The parameter is unsigned char because std::toupper is undefined for negative values, which a
// plain char above 0x7F can have.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

struct Sink : ProgressSink {
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int) override {}
    void WorkFinished(int) override {}
};

// A session of a front end: connect, list, download every file. A failed step
// is tried once more (the exchange after a late answer must succeed on its own
// bytes); every file is compared with the device's.
class Session {
public:
    // Keeps a reference to the device, which must outlive the session.
    Session(DeviceInterface& device, const std::string& out) : device(device), out(out) {}

    // Each step gets one second chance and no more. The ASSERT macros return from this method
    // only, so a calling test goes on to its own checks after a fatal failure here; the failure is
    // still recorded.
    void Run(const Files& expected) {
        if (device.Connect() != kDeviceOk) {
            ++failures;
            ASSERT_EQ(device.Connect(), kDeviceOk) << "connect after a failed one";
        }
        wxArrayString names, sizes;
        if (device.GetFileList("", names, sizes) != kDeviceOk) {
            ++failures;
            // Emptied so that the second listing cannot be mixed with entries of the first; the
            // size check below relies on it.
            names.clear();
            sizes.clear();
            ASSERT_EQ(device.GetFileList("", names, sizes), kDeviceOk) << "listing again";
        }
        // Names are matched without regard to case, by an upper-case key on both sides.
        std::map<std::string, std::vector<uint8_t>> byName;
        for (const auto& f : expected)
            byName[Upper(f.first)] = f.second;
        ASSERT_EQ(names.size(), expected.size());
        for (const wxString& name : names) {
            const std::string key = Upper(name.ToStdString());
            ASSERT_EQ(byName.count(key), 1u) << "a listed name of no file: " << name;
            if (device.DownloadFile(out, name, 0) != kDeviceOk) {
                ++failures;
                ASSERT_EQ(device.DownloadFile(out, name, 0), kDeviceOk) << "again: " << name;
            }
            // The local file is opened under the name as listed, while the upper-case key picks
            // the expected bytes. The check also runs after a repeated download, so the second
            // attempt must replace whatever the first one left.
            EXPECT_EQ(ReadAll(out + "/" + name.ToStdString()), byName[key]) << name;
        }
    }

    // Counts first attempts that failed, at most one per step. Tests read it after Run to see
    // whether an injected fault was noticed.
    int failures = 0;

private:
    DeviceInterface& device;
    std::string out;
};

// ---------------------------------------------------------------- built-in memory

const Files& MemoryFiles() {
    // The last size is exactly 15 * 4096 bytes, while the other two end inside a 4 KiB block, so
    // both kinds of file end are exercised.
    static const Files files = {{"0001_20060921_140509.jpg", Pattern(130000, 1)},
                                {"0002_20060921_140510.jpg", Pattern(900, 2)},
                                {"0003_20060921_140511.jpg", Pattern(61440, 3)}};
    return files;
}

class NandFaults : public test::SimDevice {
protected:
    // The folder is filled before the simulator starts, because its configuration names that
    // folder. The interface is created last, on the link of the started simulator. Lines in extra
    // are appended to the configuration as they stand.
    void StartWith(const Files& files, const std::string& extra) {
        const std::string folder = MakeFolder("dsp");
        for (const auto& f : files)
            WriteFile(folder + "/" + f.first, f.second);
        Start("dsp_files = " + folder + "\n" + extra);
        out = MakeFolder("out");
        nand = std::make_unique<NANDInterface>(&sink, kCsDsp, kCsDsp, kReset, kReady, kClock, &link,
                                               &dialogs);
    }
    void TearDown() override {
        // The interface holds a pointer to the link, so it goes before the base class tears the
        // link down. Left to the member's destructor, it would outlive that teardown.
        nand.reset();
        SimDevice::TearDown();
    }

    Sink sink;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<NANDInterface> nand;
    std::string out;
};

struct LateCase {
    int read;           // the k-th read command counted
    uint32_t minLength; // among reads of at least this many bytes
};

class NandLateAnswer : public NandFaults, public ::testing::WithParamInterface<LateCase> {};

TEST_P(NandLateAnswer, NoExchangeSucceedsOnALateAnswer) {
    const LateCase c = GetParam();
    StartWith(MemoryFiles(), "fault_late_read = " + std::to_string(c.read) +
                                 "\nfault_late_read_min = " + std::to_string(c.minLength) + "\n");
    Session session(*nand, out);
    session.Run(MemoryFiles());
    // The fault can only strike if the session made that many reads of the given length. When k is
    // beyond the last such read nothing was injected and no failure is demanded; otherwise at
    // least one step must have failed, as a late answer accepted in silence is the error looked
    // for.
    size_t counted = 0;
    for (uint32_t length : Traffic().readLengths)
        counted += length >= c.minLength ? 1 : 0;
    if (counted >= static_cast<size_t>(c.read)) {
        EXPECT_GE(session.failures, 1) << "the late read went unnoticed";
    }
}

// The first group walks through the reads one by one, whatever their length. The second counts
// only reads as long as a name block, so it hits the first three of those however many short reads
// come before them.
std::vector<LateCase> NandCases() {
    std::vector<LateCase> cases;
    for (int k = 1; k <= 40; ++k)
        cases.push_back({k, 1});
    for (int k = 1; k <= 3; ++k)
        cases.push_back({k, dsp::kNameBlockSize});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRead, NandLateAnswer, ::testing::ValuesIn(NandCases()));

// Guards the range of NandCases: a fault-free session must stay below 40 reads, or the sweep would
// stop before the end. If the exchange grows past that, raise the upper limit there and here
// together.
TEST_F(NandFaults, CleanSessionMakesFewerReadsThanTheSweepCovers) {
    StartWith(MemoryFiles(), "");
    Session session(*nand, out);
    session.Run(MemoryFiles());
    EXPECT_EQ(session.failures, 0);
    EXPECT_LT(Traffic().readLengths.size(), 40u);
}

TEST_F(NandFaults, ListingWithoutEndMarkFailsAtTheLimitAndTheDspAnswersAgain) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(100, 1)}}, "fault_list_no_end = 1\n");
    ASSERT_EQ(nand->Connect(), kDeviceOk);
    // Drops the traffic of Connect, so the count below covers the listing alone.
    ClearRecord();
    wxArrayString names, sizes;
    // An entry put in beforehand shows whether a failed listing clears or extends the caller's
    // array.
    names.Add("kept");
    EXPECT_EQ(nand->GetFileList("", names, sizes), kDeviceListUnbounded);
    EXPECT_EQ(names.size(), 1u) << "the caller's list stays as it was";
    EXPECT_TRUE(sizes.empty());
    const auto lengths = Traffic().readLengths;
    // Demands the exact limit: fewer reads would mean giving up on a listing that could still be
    // valid, more would mean the bound is not kept.
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), dsp::kNameBlockSize),
              dsp::MaxNameBlocks(static_cast<uint32_t>(nand->GetMemorySize())));
    // The DSP was put back at a command start.
    EXPECT_EQ(nand->SetTime(2454000, 0x0E0509), kDeviceOk);
}

TEST_F(NandFaults, NumbersThatShowAlikeGetNamesOfTheirOwn) {
    // Number 1 and number 10000 (shown as 0001) with the same date, time and type.
    const std::string folder = MakeFolder("dsp");
    const std::vector<uint8_t> first = Pattern(700, 1), second = Pattern(800, 2);
    WriteFile(folder + "/0001_20060921_140509.jpg", first);
    WriteFile(folder + "/x.jpg", second);
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 106 and 8 mean September 2006.
    t.tm_year = 2006 - 1900;
    t.tm_mon = 8;
    t.tm_mday = 21;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    // In the middle of its second, so no rounding moves it to the next.
    const timespec when[2] = {{timegm(&t), 500000000}, {timegm(&t), 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/x.jpg").c_str(), when, 0), 0);
    // The file x.jpg carries no number or date in its name. It gets number 10000 from this setting
    // and its date and time from the modification time set above.
    Start("dsp_files = " + folder + "\ndsp_first_number = 10000\n");
    out = MakeFolder("out");
    nand = std::make_unique<NANDInterface>(&sink, kCsDsp, kCsDsp, kReset, kReady, kClock, &link,
                                           &dialogs);
    ASSERT_EQ(nand->Connect(), kDeviceOk);
    wxArrayString names, sizes;
    ASSERT_EQ(nand->GetFileList("", names, sizes), kDeviceOk);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "0001_20060921_140509.jpg");
    // The first file listed keeps the plain name; the later one gets -2 before the extension.
    EXPECT_EQ(names[1], "0001_20060921_140509-2.jpg");
    uint32_t number = 0;
    // The digits of the name say 1, so the right answer can only come from what the listing
    // remembered. Reading them back would fetch the other file, which the different sizes of 700
    // and 800 bytes would reveal.
    ASSERT_TRUE(nand->FileNumberForName(names[1], number));
    EXPECT_EQ(number, 10000u);
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(nand->DownloadFile(out, names[i], 0), kDeviceOk) << names[i];
    EXPECT_EQ(ReadAll(out + "/" + names[0].ToStdString()), first);
    EXPECT_EQ(ReadAll(out + "/" + names[1].ToStdString()), second);
    // A name the listing did not give has no number, whatever its digits say.
    ClearRecord();
    EXPECT_EQ(nand->DownloadFile(out, "0002_20060921_140509.jpg", 0), kDeviceError);
    // The refusal must come before any read command is sent, not as an answer from the DSP.
    EXPECT_EQ(Traffic().Count("KQRF"), 0u);
}

TEST_F(NandFaults, ReleaseWithTheReadyLineLowSendsNothingAndSaysSo) {
    StartWith(MemoryFiles(), "fault_ready_low_deselected = 1\n");
    ASSERT_EQ(nand->Connect(), kDeviceOk);
    ClearRecord();
    EXPECT_EQ(nand->ReleaseWithAction(kDisconnectRecordClip), kDeviceNotReady);
    EXPECT_EQ(Traffic().Count("KQWP"), 0u);
    // The interface counts as disconnected even though nothing could be sent, and the requested
    // action is forgotten with it.
    EXPECT_FALSE(nand->IsConnected());
    EXPECT_EQ(nand->GetDisconnectAction(), kDisconnectNone) << "no action rides on a later release";
}

TEST_F(NandFaults, ReleaseWithTheReadyLineHighSendsTheAction) {
    StartWith(MemoryFiles(), "");
    ASSERT_EQ(nand->Connect(), kDeviceOk);
    ClearRecord();
    EXPECT_EQ(nand->ReleaseWithAction(kDisconnectRecordPicture), kDeviceOk);
    const test::SpiTraffic t = Traffic();
    // The action is the single byte after the four letters: 1 for a picture here, 2 for a clip in
    // the command layout test.
    const std::string release = "KQWP\x01";
    EXPECT_EQ(t.Count(release), 1u);
}

// ---------------------------------------------------------------- memory card

// The card driver over the link: the DSP lets go of the bus (the handshake of
// the configuration-flash interface, on the card's chip select), then the
// driver reads blocks of an image whose every block differs.
class BusBorrower : public NORInterface {
public:
    using NORInterface::BorrowBusFromDsp;
    using NORInterface::NORInterface;
};

// This and the next four functions adapt the link to the card driver's callbacks. The driver hands
// back the pointer given to MmcInit, which must therefore be a SpiLink, and passes its flags as
// int.
int Receive(void* link, uint8_t* destination, uint32_t count) {
    return LinkRead(*static_cast<SpiLink*>(link), destination, count);
}
int Send(void* link, const uint8_t* bytes, uint32_t count, int flush) {
    return LinkWrite(*static_cast<SpiLink*>(link), bytes, count, flush != 0);
}
// Pins come as a bit mask, not as a number, which is why the chip select is given to MmcInit as 1
// shifted by kCsMmc.
int SetPins(void* link, uint16_t mask, int level, int flush) {
    return LinkSetPins(*static_cast<SpiLink*>(link), mask, level != 0, flush != 0);
}
int SetClock(void* link, uint32_t hz) {
    return LinkSetClock(*static_cast<SpiLink*>(link), static_cast<int>(hz));
}
void Sleep(void* link, uint32_t milliseconds) {
    LinkSleep(*static_cast<SpiLink*>(link), milliseconds);
}

constexpr uint32_t kCardBlocks = 24;

class CardLateAnswer : public test::SimDevice, public ::testing::WithParamInterface<int> {};

TEST_P(CardLateAnswer, NoBlockReadReturnsAnotherBlocksBytes) {
    // No partition table (block 0 is zeros), so the whole card is the
    // partition. Every other block differs from every other.
    std::vector<uint8_t> image(kCardBlocks * 512, 0);
    // Block b starts with the byte b * 7, which stays below 256 up to block 23 (161), so the first
    // byte alone tells the blocks apart. More than 36 blocks would make it wrap.
    for (uint32_t b = 1; b < kCardBlocks; ++b)
        for (uint32_t i = 0; i < 512; ++i)
            image[b * 512 + i] = static_cast<uint8_t>(b * 7 + i + (i >> 8) * 3);
    const std::string path = scratch + "/card.img";
    WriteFile(path, image);
    // The minimum of 512 bytes keeps shorter reads out of the count, so k numbers the reads long
    // enough to carry a block.
    Start("card_image = " + path + "\ndestmemory = 0\nfault_late_read = " +
          std::to_string(GetParam()) + "\nfault_late_read_min = 512\n");
    BusBorrower bus(nullptr, kCsMmc, kCsDsp, kReset, kReady, kClock, &link);
    ASSERT_EQ(bus.BorrowBusFromDsp(), kDeviceOk);
    std::vector<uint8_t> buffer(kLinkMaxTransfer);
    MmcCard card{};
    // A lambda because the start-up may have to be repeated with the same card structure and
    // buffer.
    auto init = [&] {
        return MmcInit(&card, &link, Receive, Send, SetPins, SetClock, Sleep, nullptr,
                       static_cast<uint16_t>(1u << kCsMmc), buffer.data(),
                       static_cast<uint32_t>(buffer.size()), kClock);
    };
    int failures = 0;
    if (init() != kMmcOk) {
        ++failures;
        ASSERT_EQ(init(), kMmcOk) << "initialising again";
    }
    // With a base of 0, byte offset b * 512 on the volume is the same offset in the image, which
    // the comparison below needs.
    ASSERT_EQ(card.partitionBase, 0u);
    for (uint32_t b = 0; b < kCardBlocks; ++b) {
        // A fresh zeroed buffer for each block: a read that reports success without delivering
        // data leaves zeros, which match block 0 only.
        std::vector<uint8_t> block(512);
        if (MmcRead(&card, b * 512, block.data(), 512) != kMmcOk) {
            ++failures;
            ASSERT_EQ(MmcRead(&card, b * 512, block.data(), 512), kMmcOk) << "block " << b;
        }
        EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + b * 512)) << b;
    }
    size_t counted = 0;
    for (uint32_t length : Traffic().readLengths)
        counted += length >= 512 ? 1 : 0;
    if (counted >= static_cast<size_t>(GetParam())) {
        EXPECT_GE(failures, 1) << "the late read went unnoticed";
    }
}

// The upper end is excluded, so k runs from 1 to 29.
INSTANTIATE_TEST_SUITE_P(EveryBlockRead, CardLateAnswer, ::testing::Range(1, 30));

// At most 29 long reads in a clean run means the range above reaches each of them. The image can
// stay all zeros, as no contents are compared. The fixture's own interface is never created here,
// and resetting the empty pointer in TearDown does nothing.
TEST_F(NandFaults, CardSweepCoversEveryBlockRead) {
    // The card sweep above reaches past the block reads of its clean run.
    std::vector<uint8_t> image(kCardBlocks * 512, 0);
    const std::string path = scratch + "/card.img";
    WriteFile(path, image);
    Start("card_image = " + path + "\ndestmemory = 0\n");
    BusBorrower bus(nullptr, kCsMmc, kCsDsp, kReset, kReady, kClock, &link);
    ASSERT_EQ(bus.BorrowBusFromDsp(), kDeviceOk);
    std::vector<uint8_t> buffer(kLinkMaxTransfer);
    MmcCard card{};
    ASSERT_EQ(MmcInit(&card, &link, Receive, Send, SetPins, SetClock, Sleep, nullptr,
                      static_cast<uint16_t>(1u << kCsMmc), buffer.data(),
                      static_cast<uint32_t>(buffer.size()), kClock),
              kMmcOk);
    std::vector<uint8_t> block(512);
    for (uint32_t b = 0; b < kCardBlocks; ++b)
        ASSERT_EQ(MmcRead(&card, b * 512, block.data(), 512), kMmcOk);
    size_t counted = 0;
    for (uint32_t length : Traffic().readLengths)
        counted += length >= 512 ? 1 : 0;
    EXPECT_LT(counted, 30u);
}

} // namespace
} // namespace vadrel
