// The built-in memory's protocol against the simulated DSP and its faults.
#include "SimDevice.h"

#include "device/NANDInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace vadrel {
namespace {

// Runs connect, list, erase, set-time and release against a simulated DSP, with one fault or
// setting chosen in the text passed to Start. The tests judge the interface by its results and by
// the recorded traffic and sleeps, so retry counts and poll limits are part of what is fixed here.
// ClearRecord separates the traffic of Connect from that of the call under test; where it is
// missing, the counts cover the whole session.
constexpr int kCsDsp = 4, kReset = 6, kReady = 8, kClock = 6000000;

class TestNand : public NANDInterface {
public:
    explicit TestNand(SpiLink* link, UserDialogs* dialogs = nullptr)
        : NANDInterface(nullptr, kCsDsp, kCsDsp, kReset, kReady, kClock, link, dialogs) {}
    // Sets the flag without any traffic, for the test in which the ready line never rises and
    // Connect could not succeed.
    void ForceConnected() { connected = true; }
};

class NandSim : public test::SimDevice {
protected:
    // A built-in memory holding exactly the named (empty-bodied) files.
    std::string Files(const std::vector<std::string>& names) {
        // Each file gets 100 bytes plus the length of its name. With no names the folder stays
        // empty, which gives an empty memory. The returned line ends in a newline so that further
        // settings can be appended.
        std::string folder = MakeFolder("dsp");
        for (const std::string& n : names)
            WriteFile(folder + "/" + n, std::vector<uint8_t>(100 + n.size(), 0x55));
        return "dsp_files = " + folder + "\n";
    }
};

// A wait of 200 follows each poll that finds the line low. Success on the ninth poll leaves eight
// such waits; a line that never rises gives nine.
TEST_F(NandSim, ReadyOnTheNinthPollConnects) {
    Start("fault_ready = 9");
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    EXPECT_TRUE(nand.IsConnected());
    EXPECT_EQ(SleepsOf(400), 1);
    EXPECT_EQ(SleepsOf(200), 8);
    EXPECT_NE(nand.GetMemorySize(), 0);
    EXPECT_NE(nand.GetFirmwareVersion(), 0u);
}

TEST_F(NandSim, ReadyNeverRisingFailsAfterNinePolls) {
    Start("fault_ready = never");
    TestNand nand(&link);
    EXPECT_EQ(nand.Connect(), kDeviceError);
    EXPECT_FALSE(nand.IsConnected());
    EXPECT_EQ(SleepsOf(200), 9);
    EXPECT_EQ(Traffic().Count("KQRV"), 0u);
}

TEST_F(NandSim, FiveWrongVersionHeadersFailAfterFiveResynchronisations) {
    Start("fault_version_header = 5");
    TestNand nand(&link);
    EXPECT_EQ(nand.Connect(), kDeviceError);
    EXPECT_FALSE(nand.IsConnected());
    test::SpiTraffic t = Traffic();
    EXPECT_EQ(t.Count("KQRV"), 5u);
    EXPECT_GE(t.Count(std::string(512, 'b')), 5u);
}

// The limit is five queries: four bad headers leave one good attempt, while a fifth bad one fails
// the connect.
TEST_F(NandSim, FourWrongVersionHeadersStillConnect) {
    Start("fault_version_header = 4");
    TestNand nand(&link);
    EXPECT_EQ(nand.Connect(), kDeviceOk);
    EXPECT_EQ(Traffic().Count("KQRV"), 5u);
}

// A wrong header is worth another try, but a failed transfer ends the connect at once, hence one
// query instead of five.
TEST_F(NandSim, VersionQueryWhoseTransferFailsFailsTheConnect) {
    Start("");
    FailReadsAfter("KQRV");
    TestNand nand(&link);
    EXPECT_EQ(nand.Connect(), kDeviceError);
    EXPECT_FALSE(nand.IsConnected());
    EXPECT_EQ(Traffic().Count("KQRV"), 1u) << "a failed transfer is not retried";
}

// Each of the five attempts still reads its 15-byte reply although no token came.
TEST_F(NandSim, VersionQueryWithoutTokenStillReadsTheReply) {
    Start("fault_no_token = KQRV");
    TestNand nand(&link);
    EXPECT_EQ(nand.Connect(), kDeviceError);
    test::SpiTraffic t = Traffic();
    EXPECT_EQ(t.Count("KQRV"), 5u);
    EXPECT_EQ(std::count(t.readLengths.begin(), t.readLengths.end(), 15u), 5);
}

TEST_F(NandSim, SixteenFilesNeedASecondBlock) {
    std::vector<std::string> names;
    for (int i = 1; i <= 16; ++i)
        names.push_back(wxString::Format("%04d_20060921_1405%02d.jpg", i, i).ToStdString());
    Start(Files(names));
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    // Drops the reads made by Connect, so that the two 512-byte reads counted below belong to the
    // listing.
    ClearRecord();
    wxArrayString listed, sizes;
    ASSERT_EQ(nand.GetFileList("", listed, sizes), kDeviceOk);
    ASSERT_EQ(listed.size(), 16u);
    ASSERT_EQ(sizes.size(), 16u);
    EXPECT_EQ(listed[0], "0001_20060921_140501.jpg");
    EXPECT_EQ(listed[15], "0016_20060921_140516.jpg");
    test::SpiTraffic t = Traffic();
    EXPECT_EQ(std::count(t.readLengths.begin(), t.readLengths.end(), 512u), 2);
    // The DSP is in step afterwards: the list can be read again.
    wxArrayString again, againSizes;
    EXPECT_EQ(nand.GetFileList("", again, againSizes), kDeviceOk);
    EXPECT_EQ(again, listed);
}

TEST_F(NandSim, EmptyMemoryListsNothing) {
    Start(Files({}));
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    wxArrayString listed, sizes;
    EXPECT_EQ(nand.GetFileList("", listed, sizes), kDeviceOk);
    EXPECT_TRUE(listed.empty());
}

TEST_F(NandSim, NumbersAboveTheShownRangeKeepTheirRealNumber) {
    // Files without a recorder name take the next numbers from 9999 on.
    Start(Files({"a.jpg", "b.jpg"}) + "dsp_first_number = 9999\n");
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    wxArrayString listed, sizes;
    ASSERT_EQ(nand.GetFileList("", listed, sizes), kDeviceOk);
    ASSERT_EQ(listed.size(), 2u);
    // Keyed by the first five characters, because the rest of these names is not fixed by the test
    // and the order of the list is not assumed. Number 9999 is listed as 0000 and 10000 as 0001,
    // so the prefix alone does not give the number.
    std::map<wxString, uint32_t> byPrefix;
    for (const wxString& name : listed) {
        uint32_t number = 0;
        ASSERT_TRUE(nand.FileNumberForName(name, number)) << name;
        byPrefix[name.Left(5)] = number;
    }
    EXPECT_EQ(byPrefix["0000_"], 9999u);
    EXPECT_EQ(byPrefix["0001_"], 10000u);
}

TEST_F(NandSim, EraseEmptiesTheMemory) {
    Start(Files({"0001_20060921_140509.jpg", "0002_20060921_140510.avi"}));
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    // The name plays no part: the call erases the whole memory, so both files are gone afterwards.
    ASSERT_EQ(nand.DeleteFile("", "ignored"), kDeviceOk);
    EXPECT_EQ(nand.GetFreeMemory(), nand.GetMemorySize()) << "figures refreshed after erase";
    wxArrayString listed, sizes;
    ASSERT_EQ(nand.GetFileList("", listed, sizes), kDeviceOk);
    EXPECT_TRUE(listed.empty());
}

// Each poll is one read and one wait of 100, so giving up after 200 polls leaves 200 of both.
TEST_F(NandSim, EraseThatNeverSeesReadyFailsAfter200Polls) {
    Start("fault_erase_forever = yes");
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    ClearRecord();
    EXPECT_EQ(nand.DeleteFile("", ""), kDeviceError);
    EXPECT_EQ(SleepsOf(100), 200);
    EXPECT_EQ(Traffic().readLengths.size(), 200u);
}

TEST_F(NandSim, SetTimeIsAnswered) {
    Start("");
    TestNand nand(&link);
    EXPECT_EQ(nand.SetTime(2454000, 14 << 16 | 5 << 8 | 9), kDeviceError) << "not connected";
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    EXPECT_EQ(nand.SetTime(2454000, 14 << 16 | 5 << 8 | 9), kDeviceOk);
    // 2454000 is 0x2571F0 and goes out low byte first as F0 71 25 00. The packed time follows the
    // same order, so 9, 5 and 14 come out reversed. A count of one also shows that the call before
    // Connect sent nothing.
    const uint8_t expected[] = {'K', 'Q', 'W', 'T', 0xF0, 0x71, 0x25, 0, 9, 5, 14, 0};
    EXPECT_EQ(Traffic().Count(std::string(expected, expected + 12)), 1u);
}

TEST_F(NandSim, ReleaseSendsTheRecordingAction) {
    Start("");
    TestNand nand(&link);
    ASSERT_EQ(nand.Connect(), kDeviceOk);
    ClearRecord();
    nand.SetDisconnectAction(kDisconnectRecordClip);
    nand.Disconnect(0);
    EXPECT_FALSE(nand.IsConnected());
    EXPECT_EQ(nand.GetDisconnectAction(), kDisconnectNone);
    // The explicit length makes the action byte part of the match. The action is back to none
    // afterwards, so it applies to one release.
    EXPECT_EQ(Traffic().Count(std::string("KQWP\x02", 5)), 1u);
}

// The release is skipped on the wire, yet the interface still ends up disconnected and the pending
// action is dropped.
TEST_F(NandSim, ReleaseWhileReadyIsLowSendsNothing) {
    Start("fault_ready = never");
    TestNand nand(&link);
    nand.ForceConnected();
    nand.SetDisconnectAction(kDisconnectRecordPicture);
    ClearRecord();
    nand.Disconnect(1);
    EXPECT_FALSE(nand.IsConnected());
    EXPECT_EQ(nand.GetDisconnectAction(), kDisconnectNone);
    EXPECT_TRUE(Traffic().mosi.empty());
}

TEST_F(NandSim, DestroyingAConnectedInterfaceReleasesTheDsp) {
    Start("");
    {
        // The inner block makes the destructor run before the traffic is examined. With no action
        // set, the release carries a zero.
        TestNand nand(&link);
        ASSERT_EQ(nand.Connect(), kDeviceOk);
        ClearRecord();
    }
    EXPECT_EQ(Traffic().Count(std::string("KQWP\x00", 5)), 1u);
}

TEST_F(NandSim, OperationsNeedAConnection) {
    Start("");
    TestNand nand(&link);
    wxArrayString listed, sizes;
    EXPECT_EQ(nand.GetFileList("", listed, sizes), kDeviceError);
    EXPECT_EQ(nand.DeleteFile("", ""), kDeviceError);
    EXPECT_EQ(nand.DownloadFile(scratch, "0001_20060921_140509.jpg", 0), kDeviceError);
    EXPECT_TRUE(Traffic().mosi.empty());
}

TEST_F(NandSim, CancelOnlySetsTheFlag) {
    Start("");
    // Declared before the interface and so destroyed after it, which keeps the sink pointer valid
    // for the interface's whole life.
    struct Sink : ProgressSink {
        void WorkFile(const wxString&) override {}
        void DownloadProgress(int) override {}
        void WorkFinished(int) override {}
    } sink;
    TestNand nand(&link);
    nand.SetProgressSink(&sink);
    sink.RequestCancel();
    EXPECT_TRUE(nand.CancelRequested());
    EXPECT_TRUE(Traffic().mosi.empty());
}

} // namespace
} // namespace vadrel
