// What a download leaves on the PC and what it reports, against the
// simulated DSP: the overwrite modes, a local write that fails, a clip that
// cannot be repaired.
#include "SimDevice.h"

#include "device/NANDInterface.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vadrel {
namespace {

constexpr int kCsDsp = 4, kReset = 6, kReady = 8, kClock = 6000000;

// The shifted term changes the pattern from one 512-byte block to the next; 13 * i alone repeats
// every 256 bytes.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return bytes;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class LocalDownload : public test::SimDevice {
protected:
    // Connects and lists as well, so each test can download by name at once. The ASSERT macros
    // leave only this helper, not the test that called it.
    void StartWith(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
        const std::string folder = MakeFolder("dsp");
        for (const auto& f : files)
            WriteFile(folder + "/" + f.first, f.second);
        Start("dsp_files = " + folder + "\n");
        out = MakeFolder("out");
        nand = std::make_unique<NANDInterface>(nullptr, kCsDsp, kCsDsp, kReset, kReady, kClock,
                                               &link, &dialogs);
        ASSERT_EQ(nand->Connect(), kDeviceOk);
        ASSERT_EQ(nand->GetFileList("", names, sizes), kDeviceOk);
    }
    void TearDown() override {
        // Released while the link still exists, since the interface keeps a pointer to it until
        // then.
        nand.reset();
        SimDevice::TearDown();
    }
    // Entries of the download folder, hidden ones included.
    int Entries() { return std::system(("exit $(ls -A '" + out + "' | wc -l)").c_str()) >> 8; }

    test::ScriptedDialogs dialogs;
    std::unique_ptr<NANDInterface> nand;
    wxArrayString names, sizes;
    std::string out;
};

TEST_F(LocalDownload, TheModeDecidesAboutAnExistingFile) {
    const std::string name = "0001_20060921_140509.jpg";
    StartWith({{name, Bytes(900, 1)}});
    // Each row gives the mode, the scripted answers, the expected result, whether the old file is
    // replaced and how many questions are asked. Only the asking mode may put a question, and a No
    // ends like the keeping mode, as kDownloadKept.
    const struct {
        int mode;
        std::vector<DialogAnswer> answers;
        int result;
        bool replaced;
        size_t questions;
    } cases[] = {
        {kOverwriteModeReplace, {}, kDownloadDone, true, 0},
        {kOverwriteModeKeep, {}, kDownloadKept, false, 0},
        {kOverwriteModeAskEach, {DialogAnswer::Yes}, kDownloadDone, true, 1},
        {kOverwriteModeAskEach, {DialogAnswer::No}, kDownloadKept, false, 1},
    };
    for (const auto& c : cases) {
        // Puts the two-byte old file back each time, because a replacing row leaves the 900
        // downloaded bytes behind for the next one.
        WriteFile(out + "/" + name, {7, 7});
        dialogs.questions.clear();
        dialogs.answers = c.answers;
        EXPECT_EQ(nand->DownloadFile(out, name, c.mode), c.result) << c.mode;
        const std::vector<uint8_t> old = {7, 7};
        EXPECT_EQ(ReadAll(out + "/" + name), c.replaced ? Bytes(900, 1) : old) << c.mode;
        EXPECT_EQ(dialogs.questions.size(), c.questions) << c.mode;
        // One entry means that no temporary file stays beside the result, whether the old file was
        // kept or replaced.
        EXPECT_EQ(Entries(), 1);
    }
    // Keeping a file is an outcome, not an error, so no row may show a message.
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(LocalDownload, AFailedLocalWriteIsOneMessageWithItsReason) {
    const std::string big = "0001_20060921_140509.jpg", small = "0002_20060921_140510.jpg";
    StartWith({{big, Bytes(300000, 2)}, {small, Bytes(500, 3)}});
    {
        // The limit of 100000 bytes lies inside the 300000-byte file, so the write fails part way
        // through. The inner scope lifts the limit before the second download.
        FileSizeLimit limit(100000);
        EXPECT_EQ(nand->DownloadFile(out, big, kOverwriteModeReplace), kDownloadFailedShown);
    }
    // Exactly one message: the interface has already told the user, which the result code passes
    // on, and a second report would repeat it.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], "Message: Download failed for file: " + big +
                                       " (the file is too large for this disk)");
    EXPECT_EQ(Entries(), 0) << "nothing of it under its name or beside it";
    // The rest of the file was taken off the DSP: the next download works.
    EXPECT_EQ(nand->DownloadFile(out, small, kOverwriteModeReplace), kDownloadDone);
    // Leftover bytes of the first file still queued at the DSP would turn up here as wrong
    // content.
    EXPECT_EQ(ReadAll(out + "/" + small), Bytes(500, 3));
}

TEST_F(LocalDownload, AFileThatCannotTakeAByteSaysWhy) {
    const std::string name = "0001_20060921_140509.jpg", next = "0002_20060921_140510.jpg";
    StartWith({{name, Bytes(700, 4)}, {next, Bytes(600, 5)}});
    {
        // Creating the file succeeds at a limit of 0 bytes; its first write fails.
        FileSizeLimit limit(0);
        EXPECT_EQ(nand->DownloadFile(out, name, kOverwriteModeReplace), kDownloadFailedShown);
    }
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // Only the reason is looked for. It must survive although not a single byte was stored.
    EXPECT_NE(dialogs.messages[0].Find("(the file is too large for this disk)"), wxNOT_FOUND);
    // Shows that the interface recovers from this early failure too, with the 700 bytes of the
    // first file not taken for the answer to this request.
    EXPECT_EQ(nand->DownloadFile(out, next, kOverwriteModeReplace), kDownloadDone);
}

TEST_F(LocalDownload, AClipThatCannotBeRepairedIsKeptAndIsAFailure) {
    // Not a clip the device stores: the repair finds no trailer in it.
    const std::string clip = "0003_20060921_140511.avi";
    StartWith({{clip, Bytes(5000, 6)}});
    // The transfer itself succeeded, so the result differs from both a finished download and a
    // failed one: the file is there, but it was not repaired.
    EXPECT_EQ(nand->DownloadFile(out, clip, kOverwriteModeReplace), kDownloadRepairFailed);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], "Invalid file.: Unable to repair file.");
    EXPECT_EQ(ReadAll(out + "/" + clip).size(), 5000u) << "the bytes are kept for the user";
    // The clip is the only entry, so the repair attempt leaves no working copy behind.
    EXPECT_EQ(Entries(), 1);
}

} // namespace
} // namespace vadrel
