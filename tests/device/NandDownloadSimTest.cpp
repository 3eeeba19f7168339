// Downloads from the built-in memory against the simulated DSP.
#include "SimDevice.h"

#include "device/ByteSource.h"
#include "device/NANDInterface.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

namespace vadrel {
namespace {

// Each test fills a simulated DSP's memory from a temporary folder, connects a NANDInterface and
// checks what lands in the output folder, what went over the link and what the user was asked.
// StartWith prepares all tests but the demo clip one and has to run first, because it also creates
// the output folder. RecordingProgress is called back in the middle of a transfer, which is how
// tests cancel or break a download between two chunks. Several tests end with a second download,
// since a protocol left out of step shows up in the next request.
constexpr int kCsDsp = 4, kReset = 6, kReady = 8, kClock = 6000000;

// Both flags act while DownloadFile is still running. They are checked at every report as long as
// they are set, so a test that goes on to another download switches its flag off.
struct RecordingProgress : ProgressSink {
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int percent) override {
        percents.push_back(percent);
        if (cancelOnFirst)
            RequestCancel();
        if (failOnFirst)
            test::SimDevice::FailReadsNow();
    }
    void WorkFinished(int) override {}
    std::vector<int> percents;
    bool cancelOnFirst = false;
    bool failOnFirst = false;
    NANDInterface* target = nullptr;
};

// The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0,
// while byte 256 is 7936 + 1, which is 1 after the cut to eight bits. Data stored a few blocks too
// early or too late therefore does not compare equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return bytes;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class NandDownload : public test::SimDevice {
protected:
    // The extra lines follow dsp_files in the configuration. The ASSERTs leave only this helper,
    // so the test body still runs after a failed connect or listing.
    void StartWith(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                   const std::string& extra = "") {
        std::string folder = MakeFolder("dsp");
        for (const auto& f : files)
            WriteFile(folder + "/" + f.first, f.second);
        Start("dsp_files = " + folder + "\n" + extra);
        out = MakeFolder("out");
        nand = std::make_unique<NANDInterface>(&progress, kCsDsp, kCsDsp, kReset, kReady, kClock,
                                               &link, &dialogs);
        progress.target = nand.get();
        ASSERT_EQ(nand->Connect(), kDeviceOk);
        ASSERT_EQ(nand->GetFileList("", names, sizes), kDeviceOk);
    }
    void TearDown() override {
        // Destroying a connected interface still sends a release over the link, so it has to go
        // before the base class takes the simulator down.
        nand.reset();
        SimDevice::TearDown();
    }

    RecordingProgress progress;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<NANDInterface> nand;
    wxArrayString names, sizes;
    std::string out;
};

// 40 and 81 percent fit chunks of 61440 bytes: 61440 of 150000 is 40.96 percent and 122880 is
// 81.92, both cut to whole numbers. The chunk that completes the file adds no entry, so 100 is not
// expected.
TEST_F(NandDownload, FileArrivesInChunksWithProgress) {
    const std::vector<uint8_t> data = Pattern(150000, 7);
    StartWith({{"0012_20060921_140509.jpg", data}});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(sizes[0], "150000");
    ASSERT_EQ(nand->DownloadFile(out, names[0], 0), kDeviceOk);
    EXPECT_EQ(ReadAll(out + "/0012_20060921_140509.jpg"), data);
    EXPECT_EQ(progress.percents, (std::vector<int>{40, 81}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(NandDownload, ListedNameRequestsTheRealNumber) {
    StartWith({{"x.jpg", Pattern(3000, 1)}}, "dsp_first_number = 10000\n");
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(names[0].StartsWith("0001_"));
    ClearRecord();
    ASSERT_EQ(nand->DownloadFile(out, names[0], 0), kDeviceOk);
    // The listed prefix 0001 stands for number 10000, which is 0x2710 and goes out low byte first.
    // Taking the number from the prefix would request file 1 instead.
    const uint8_t request[] = {'K', 'Q', 'R', 'F', 0x10, 0x27, 0, 0};
    EXPECT_EQ(Traffic().Count(std::string(request, request + 8)), 1u);
    EXPECT_EQ(ReadAll(out + "/" + names[0].ToStdString()), Pattern(3000, 1));
}

// Mode 1 puts one question for the whole series: the single No also decides about the second file,
// for which no answer is scripted.
TEST_F(NandDownload, OverwriteAskedOnceInModeOne) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(500, 1)},
               {"0002_20060921_140510.jpg", Pattern(600, 2)}});
    const std::vector<uint8_t> old = {1, 2, 3};
    WriteFile(out + "/0001_20060921_140509.jpg", old);
    WriteFile(out + "/0002_20060921_140510.jpg", old);
    dialogs.answers = {DialogAnswer::No};
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 1), kDownloadKept);
    EXPECT_EQ(nand->DownloadFile(out, "0002_20060921_140510.jpg", 1), kDownloadKept);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(dialogs.questions[0].Contains(" and all the following files"));
    EXPECT_EQ(ReadAll(out + "/0001_20060921_140509.jpg"), old);
    EXPECT_EQ(ReadAll(out + "/0002_20060921_140510.jpg"), old);
    // The DSP was left waiting for nothing: the next request still works.
    EXPECT_EQ(nand->DownloadFile(out, "0002_20060921_140510.jpg", 0), kDeviceOk);
    EXPECT_EQ(ReadAll(out + "/0002_20060921_140510.jpg"), Pattern(600, 2));
}

TEST_F(NandDownload, OverwriteAskedForEveryFileInModeTwo) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(500, 1)},
               {"0002_20060921_140510.jpg", Pattern(600, 2)}});
    WriteFile(out + "/0001_20060921_140509.jpg", {1});
    WriteFile(out + "/0002_20060921_140510.jpg", {2});
    dialogs.answers = {DialogAnswer::Yes, DialogAnswer::No};
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 2), kDownloadDone);
    EXPECT_EQ(nand->DownloadFile(out, "0002_20060921_140510.jpg", 2), kDownloadKept);
    EXPECT_EQ(dialogs.questions.size(), 2u);
    EXPECT_EQ(ReadAll(out + "/0001_20060921_140509.jpg"), Pattern(500, 1));
    EXPECT_EQ(ReadAll(out + "/0002_20060921_140510.jpg"), std::vector<uint8_t>{2});
}

TEST_F(NandDownload, MissingDirectoryIsReported) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(500, 1)}});
    EXPECT_EQ(nand->DownloadFile(out + "/missing", names[0], 0), kDownloadFailedShown);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].StartsWith("Check download directory: Local directory "));
}

// The record is cleared after the listing, so empty traffic at the end proves that the refusal
// comes before any byte goes to the DSP.
TEST_F(NandDownload, NamesThatAreNotPlainFileNamesAreRefused) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(500, 1)}});
    ClearRecord();
    for (const char* name : {"../0001_x.jpg", "0001/..", "..", "0001_a\\b.jpg", ""})
        EXPECT_EQ(nand->DownloadFile(out, name, 0), kDeviceError) << name;
    EXPECT_TRUE(Traffic().mosi.empty());
}

// Collects what a ByteSource hands over.
struct CollectingSink : ByteSink {
    void Begin(const SourceFile& file) override { info = file; }
    bool Take(const uint8_t* data, size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    SourceFile info;
    std::vector<uint8_t> bytes;
};

// A range can end long before the file does. Each case is therefore followed by a complete
// download of another file, which would go wrong if the DSP were still busy with the first.
TEST_F(NandDownload, APartOfAFileIsReadAndTheDspStaysInStep) {
    const std::vector<uint8_t> data = Pattern(200000, 5);
    StartWith({{"0001_20060921_140509.jpg", data}, {"0002_20060921_140510.jpg", Pattern(700, 6)}});
    // A length past the end is cut to what is there: 200000 - 199990 leaves 10 of the 100 bytes
    // asked for. With chunks of 61440 bytes, the first case takes one full chunk and 4096 bytes of
    // the next.
    const struct {
        uint64_t offset;
        uint64_t length;
        size_t expected; // bytes handed over
    } cases[] = {
        {0, 65536, 65536},       // a thumbnail's first 64 KiB: two chunks, then no more
        {61000, 1000, 1000},     // across the first chunk's end
        {199990, 100, 10},       // up to the file's end
        {0, kWholeFile, 200000}, // all of it
        {200000, kWholeFile, 0}, // nothing after the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        CollectingSink sink;
        ASSERT_EQ(nand->ReadFile("0001_20060921_140509.jpg", c.offset, c.length, sink),
                  SourceRead::kDone);
        EXPECT_EQ(sink.info.size, 200000u);
        // The count is asserted first because std::equal reads as many bytes of data as the sink
        // holds. At offset 200000 the range is empty and starts at data.end(), which is valid.
        ASSERT_EQ(sink.bytes.size(), c.expected);
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), data.begin() + c.offset));
        // The next request is answered as if nothing had been left unread.
        EXPECT_EQ(nand->DownloadFile(out, "0002_20060921_140510.jpg", 0), kDeviceOk);
        EXPECT_EQ(ReadAll(out + "/0002_20060921_140510.jpg"), Pattern(700, 6));
    }
    // The 700-byte downloads in the loop add nothing either: a file that fits in one chunk makes
    // no progress report.
    EXPECT_TRUE(progress.percents.empty()) << "a read of bytes reports no download progress";
}

TEST_F(NandDownload, CancelStopsBetweenChunksAndResynchronises) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(300000, 3)},
               {"0002_20060921_140510.jpg", Pattern(700, 4)}});
    progress.cancelOnFirst = true;
    ASSERT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 0), kDownloadStopped);
    EXPECT_EQ(progress.percents.size(), 1u);
    // Nothing of the stopped file is left, under its name or beside it.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + out + "')\"").c_str()), 0);
    // Both steps are needed: the flag would raise a new request, and ClearCancel withdraws the one
    // already made.
    progress.cancelOnFirst = false;
    progress.ClearCancel(); // a new run
    EXPECT_EQ(nand->DownloadFile(out, "0002_20060921_140510.jpg", 0), kDeviceOk);
    EXPECT_EQ(ReadAll(out + "/0002_20060921_140510.jpg"), Pattern(700, 4));
}

// Reads start to fail after the first progress report, with part of the new file received. The
// older file must survive that, so new data may not replace it before the download is complete.
TEST_F(NandDownload, AFailedChunkIsAFailureAndKeepsTheOlderFile) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(200000, 3)}});
    const std::string local = out + "/0001_20060921_140509.jpg";
    WriteFile(local, Pattern(10, 9));
    progress.failOnFirst = true;
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 0), kDeviceError);
    EXPECT_EQ(ReadAll(local), Pattern(10, 9));
    // No temporary file is left behind beside it.
    EXPECT_EQ(std::system(("test $(ls -A '" + out + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(NandDownload, AFailedChunkWithoutAnOlderFileLeavesNothing) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(200000, 3)}});
    progress.failOnFirst = true;
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 0), kDeviceError);
    // A partial file never stands under the final name, and the temporary
    // one is gone.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + out + "')\"").c_str()), 0);
}

TEST_F(NandDownload, CancelKeepsTheOlderFile) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(300000, 3)}});
    const std::string local = out + "/0001_20060921_140509.jpg";
    WriteFile(local, Pattern(10, 9));
    progress.cancelOnFirst = true;
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 0), kDownloadStopped);
    EXPECT_EQ(ReadAll(local), Pattern(10, 9));
}

TEST_F(NandDownload, TheFileCarriesItsRecordingTime) {
    StartWith({{"0012_20060921_140509.jpg", Pattern(700, 1)}});
    ASSERT_EQ(nand->DownloadFile(out, names[0], 0), kDeviceOk);
    // tm counts years from 1900 and months from 0, so 8 is September. With tm_isdst at -1, mktime
    // works out daylight saving itself; the time in the name is taken as local time.
    std::tm t{};
    t.tm_year = 2006 - 1900;
    t.tm_mon = 8;
    t.tm_mday = 21;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ(wxFileName(out + "/" + names[0].ToStdString()).GetModificationTime().GetTicks(),
              std::mktime(&t));
}

// The question has to come before the request: after a No, no KQRF has gone out and the DSP has no
// file data to send.
TEST_F(NandDownload, SkippedFileSendsNoRequest) {
    StartWith({{"0001_20060921_140509.jpg", Pattern(700, 1)}});
    WriteFile(out + "/0001_20060921_140509.jpg", Pattern(10, 9));
    ClearRecord();
    dialogs.answers.push_back(DialogAnswer::No);
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 2), kDownloadKept);
    EXPECT_EQ(Traffic().Count("KQRF"), 0u);
    // The DSP is still in step: the next download works.
    EXPECT_EQ(nand->DownloadFile(out, "0001_20060921_140509.jpg", 0), kDeviceOk);
    EXPECT_EQ(ReadAll(out + "/0001_20060921_140509.jpg"), Pattern(700, 1));
}

// Start gets no dsp_files here, so the clip comes from the simulator's own contents. The null
// progress sink also covers a download with nobody to report to.
TEST_F(NandDownload, DemoClipIsRepaired) {
    Start("");
    out = MakeFolder("out");
    nand = std::make_unique<NANDInterface>(nullptr, kCsDsp, kCsDsp, kReset, kReady, kClock, &link,
                                           &dialogs);
    ASSERT_EQ(nand->Connect(), kDeviceOk);
    ASSERT_EQ(nand->GetFileList("", names, sizes), kDeviceOk);
    int clip = wxNOT_FOUND;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].EndsWith(".avi"))
            clip = static_cast<int>(i);
    ASSERT_NE(clip, wxNOT_FOUND);
    ASSERT_EQ(nand->DownloadFile(out, names[clip], 0), kDeviceOk);
    std::vector<uint8_t> bytes = ReadAll(out + "/" + names[clip].ToStdString());
    const std::string idx1 = "idx1";
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), idx1.begin(), idx1.end()), bytes.end());
    EXPECT_TRUE(dialogs.messages.empty());
    // An index tag alone does not prove that the clip can be read, so ffprobe counts its frames.
    // csv=p=0 leaves the bare number that the extraction below needs. Without ffprobe installed
    // the ASSERT fails.
    std::string probe =
        "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + out +
        "/" + names[clip].ToStdString() + "' > " + scratch + "/frames.txt";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::ifstream frames(scratch + "/frames.txt");
    int count = 0;
    frames >> count;
    EXPECT_GT(count, 0);
}

} // namespace
} // namespace vadrel
