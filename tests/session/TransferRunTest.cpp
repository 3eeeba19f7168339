// The run over a memory's files that the window and the command line share:
// which files reach the memory, what is refused and why, the stop between
// files and the messages of the run. The memory is a stand-in that answers
// each name as told.
#include "session/TransferRun.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>

namespace vadrel {
namespace {

// Downloads write no file, so whatever appears in the download folder was made by the run itself.
class ScriptedMemory : public DeviceInterface {
public:
    explicit ScriptedMemory(ProgressSink* progress)
        : DeviceInterface(progress, 0, 0, 0, 8, 6000000, nullptr) {}
    int Connect() override { return kDeviceOk; }
    bool IsConnected() override { return true; }
    int GetFileList(const wxString&, wxArrayString&, wxArrayString&) override { return kDeviceOk; }
    int DownloadFile(const wxString& folder, const wxString& name, int) override {
        asked.Add(name);
        folders.Add(folder);
        const auto said = messages.find(name);
        // The memory speaks before it returns, so its own message is out by the time the run sees
        // the result code.
        if (said != messages.end())
            ShowMessage(said->second, "Message");
        const auto found = results.find(name);
        return found != results.end() ? found->second : kDownloadDone;
    }
    int DeleteFile(const wxString&, const wxString& name) override {
        // Shared with DownloadFile: a name in the list was handed over by whichever kind of run
        // the test started, and a refused name is missing from it.
        asked.Add(name);
        const auto found = results.find(name);
        return found != results.end() ? found->second : kDeviceOk;
    }
    void Disconnect(int) override {}
    wxString GetMemoryName() override { return "scripted"; }
    int64_t GetFreeMemory() override { return 0; }
    int64_t GetMemorySize() override { return 0; }
    void SetDisconnectAction(int) override {}

    std::map<wxString, int> results;       // by name; kDownloadDone or kDeviceOk otherwise
    std::map<wxString, wxString> messages; // what the memory says itself about a name
    wxArrayString asked;                   // the names the run handed over, in order
    wxArrayString folders;                 // where each download went
};

class RecordingFront : public RunFront {
public:
    void FileEnded(const ListedFile&, int) override { ++ended; }
    // Counts the files reported through FileEnded. With stopAfter 2 the answer is no at 0 and 1
    // and yes from 2 on; with 0 it is yes before the first file.
    bool StopRequested() override { return stopAfter >= 0 && ended >= stopAfter; }
    void ShowMessage(const wxString& text, const wxString&) override { shown.Add(text); }
    DialogAnswer AskYesNo(const wxString&, const wxString&, bool) override {
        return DialogAnswer::No;
    }
    DialogAnswer AskYesNoCancel(const wxString&, const wxString&) override {
        return DialogAnswer::Cancel;
    }
    int ended = 0;
    int stopAfter = -1; // files after which the front asks to stop; -1 never
    wxArrayString shown;
};

class TransferRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vadrel-run-XXXXXX";
        dir = wxString(mkdtemp(pattern));
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }
    // What stands in the download folder, as `find` lists it.
    std::string Entries() {
        std::string list;
        // Leaves out the folder itself, and each entry keeps its line break, so one folder reads
        // "./DCIM\n". If the pipe cannot be opened the result is empty.
        FILE* pipe =
            popen(("cd '" + dir.ToStdString() + "' && find . -mindepth 1 | sort").c_str(), "r");
        char line[1024];
        while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr)
            list += line;
        if (pipe != nullptr)
            pclose(pipe);
        return list;
    }
    static ListedFile File(const char* name, std::time_t recorded = 0) {
        ListedFile file;
        file.name = name;
        file.recorded = recorded;
        return file;
    }
    // Counts messages, not occurrences: a text that holds the part twice adds one.
    static size_t Containing(const wxArrayString& texts, const wxString& part) {
        size_t count = 0;
        for (const wxString& text : texts)
            count += text.Find(part) != wxNOT_FOUND ? 1 : 0;
        return count;
    }

    wxString dir;
    // Has to stand before memory: members are initialised in the order of their declaration, and
    // memory's initialiser reads this pointer.
    ProgressSink* progress = nullptr;
    ScriptedMemory memory{progress};
    RecordingFront front;
};

// One name for each ground of refusal: a device name, a forbidden character, a trailing dot, a
// device name used as a folder, and a control character. The sixth is fine and shows that the run
// goes on after refusals.
TEST_F(TransferRunTest, UnstorableNamesAreRefusedEachWithItsReasonAndLeaveNoFolder) {
    TransferRun run(&memory, front);
    run.Download(dir,
                 {File("CON"), File("a:b"), File("trail."), File("DCIM/AUX/PICT0001.JPG"),
                  File("DCIM/100ABCDE/bell\x1B[2J.jpg"), File("DCIM/100ABCDE/PICT0002.JPG")},
                 kFoldersNone, kOverwriteModeReplace);
    // Only the storable file reached the memory, in its folders.
    EXPECT_EQ(memory.asked, wxArrayString(1, wxString("DCIM/100ABCDE/PICT0002.JPG")));
    // There is no DCIM/AUX, so the refusal comes before any folder is made. The picture is missing
    // too, because ScriptedMemory writes nothing.
    EXPECT_EQ(Entries(), "./DCIM\n./DCIM/100ABCDE\n");
    EXPECT_EQ(run.Tally().failed, 5);
    // The memory's kDownloadDone is enough to be counted here, though no file was written.
    EXPECT_EQ(run.Tally().verified.size(), 1u);
    const wxArrayString& said = run.Messages();
    ASSERT_EQ(said.size(), 5u);
    EXPECT_NE(said[0].Find("Download failed for CON."), wxNOT_FOUND) << said[0];
    EXPECT_NE(said[0].Find("the name of a device"), wxNOT_FOUND) << said[0];
    EXPECT_NE(said[1].Find("< > : \" | ? *"), wxNOT_FOUND) << said[1];
    EXPECT_NE(said[2].Find("ends in a dot or a blank"), wxNOT_FOUND) << said[2];
    EXPECT_NE(said[3].Find("the folder name AUX is not a safe local name"), wxNOT_FOUND) << said[3];
    // The escape byte has to be spelled out as the four characters \x1B. Raw, the sequence ESC [2J
    // would clear the terminal on which the message is printed.
    EXPECT_NE(said[4].Find("bell\\x1B[2J.jpg"), wxNOT_FOUND) << said[4];
    EXPECT_EQ(Containing(said, "another file of this download"), 0u);
    EXPECT_EQ(Containing(said, "\x1B"), 0u) << "a card name reached a message raw";
    // The front hears each message once, as it comes.
    EXPECT_EQ(front.shown, said);
}

TEST_F(TransferRunTest, OnlyARealCollisionIsReported) {
    std::tm day{};
    // tm counts years from 1900 and months from 0, so 106 and 8 stand for September 2006. With
    // tm_isdst at -1 mktime finds out about summer time itself, and noon keeps an hour's shift
    // within the same day, as the folder name below needs.
    day.tm_year = 2006 - 1900;
    day.tm_mon = 8;
    day.tm_mday = 21;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    const std::time_t noon = std::mktime(&day);
    TransferRun run(&memory, front);
    // Two folders' PICT0001.JPG sorted into one day: the second would
    // replace the first. A refused name in between claims nothing.
    run.Download(dir,
                 {File("DCIM/100ABCDE/PICT0001.JPG", noon), File("DCIM/100ABCDE/CON", noon),
                  File("DCIM/101ABCDE/PICT0001.JPG", noon), File("DCIM/101ABCDE/nul.", noon),
                  File("DCIM/101ABCDE/PICT0002.JPG", noon)},
                 kFoldersDay, kOverwriteModeReplace);
    // Only the first and the last file get through. The second PICT0001.JPG would land in
    // 2006-09-21 as well and is turned away before the memory is asked.
    EXPECT_EQ(memory.asked.size(), 2u);
    EXPECT_EQ(memory.folders[0], dir + "/2006-09-21");
    EXPECT_EQ(run.Tally().failed, 3);
    ASSERT_EQ(Containing(run.Messages(), "another file of this download"), 1u);
    // Messages follow the order of the files: CON is 0, the collision 1 and "nul." 2.
    EXPECT_NE(run.Messages()[1].Find("Download failed for DCIM/101ABCDE/PICT0001.JPG."),
              wxNOT_FOUND)
        << run.Messages()[1];
}

TEST_F(TransferRunTest, AFailureTheMemoryExplainedIsNotSaidAgain) {
    // This code says that the memory has already told the user why, so the run counts the failure
    // and adds no text. The plain kDownloadFailed of the second file gets the run's own message,
    // and a kept file gets none.
    memory.results["0001_20060921_140509.jpg"] = kDownloadFailedShown;
    memory.messages["0001_20060921_140509.jpg"] = "Download failed for file: it (the disk is full)";
    memory.results["0002_20060921_140510.jpg"] = kDownloadFailed;
    memory.results["0003_20060921_140511.jpg"] = kDownloadKept;
    TransferRun run(&memory, front);
    run.Download(dir,
                 {File("0001_20060921_140509.jpg"), File("0002_20060921_140510.jpg"),
                  File("0003_20060921_140511.jpg"), File("0004_20060921_140512.jpg")},
                 kFoldersNone, kOverwriteModeReplace);
    // The '\0' turns off wxSplit's escape character, so the text is split at the bars and nowhere
    // else.
    EXPECT_EQ(run.Messages(),
              wxSplit("Download failed for file: it (the disk is full)|Download failed for "
                      "0002_20060921_140510.jpg.",
                      '|', '\0'));
    EXPECT_EQ(run.Tally().failed, 2);
    // The kept file counts as finished as well: 0003 and 0004 make two, and with the two failures
    // all four files are accounted for.
    EXPECT_EQ(run.Tally().finished, 2);
    EXPECT_EQ(run.Tally().kept, 1);
    // Two of the four files failed, so the memory must not be freed.
    EXPECT_FALSE(DecideFreeing(run.Tally(), true, 4).allowed);
}

TEST_F(TransferRunTest, ADeleteRunStopsBetweenFilesAndCountsWhatWentBefore) {
    struct Case {
        int stopAfter;
        size_t deleted;
        bool stopped;
    };
    // In the last row the front would say yes after the fourth file, but nothing is left to skip,
    // so the run counts as complete and not as stopped.
    const Case cases[] = {{-1, 4, false}, {0, 0, true}, {2, 2, true}, {4, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAfter);
        // Memory and front live through all the rows and must be reset, while the run is new in
        // each row and starts its tally at zero.
        memory.asked.Clear();
        front.ended = 0;
        front.stopAfter = c.stopAfter;
        TransferRun run(&memory, front);
        run.Delete(wxSplit("A.JPG|B.JPG|C.JPG|D.JPG", '|', '\0'));
        EXPECT_EQ(memory.asked.size(), c.deleted);
        EXPECT_EQ(run.Deleted(), static_cast<int>(c.deleted));
        EXPECT_EQ(run.Tally().stopped, c.stopped);
        // The number of files given to the run, not of those it got to: it stays 4 even when the
        // stop comes before the first.
        EXPECT_EQ(run.Tally().files, 4);
    }
}

TEST_F(TransferRunTest, AFailedDeleteSaysWhy) {
    memory.results["B.JPG"] = kDeviceNoSuchFile;
    memory.results["C.JPG"] = kDeviceError;
    TransferRun run(&memory, front);
    // B fails in the middle and C is still tried. Only kDeviceNoSuchFile has a reason added to its
    // message; kDeviceError gets the bare sentence.
    run.Delete(wxSplit("A.JPG|B.JPG|C.JPG", '|', '\0'));
    EXPECT_EQ(run.Deleted(), 1);
    EXPECT_EQ(run.Tally().failed, 2);
    EXPECT_EQ(run.Messages(), wxSplit("Deleting of file B.JPG failed: there is no such file on "
                                      "the card|Deleting of file C.JPG failed",
                                      '|', '\0'));
}

} // namespace
} // namespace vadrel
