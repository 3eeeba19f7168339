/*
 * Checks that the program's settings go to the configuration file and come back, and that the
 * device's clock words are right for a given instant. A setting is written only when its changed
 * flag is set; reading fills in defaults, replaces impossible values and clears the flags. The
 * file tests write through one store, let it go so that the data reaches the file, and look at the
 * result through a new one. The clock tests set the process's time zone first, because part of the
 * result is local time.
 */
#include "session/ProgramStore.h"
#include "session/DeviceClock.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <sys/stat.h>

namespace vadrel {
namespace {

// A store backed by a file of its own, so each test sees exactly what was written.
class StoreFile : public ::testing::Test {
protected:
    // CreateTempFileName also makes the file, empty, so a test starts with a store that exists and
    // holds nothing.
    void SetUp() override { path = wxFileName::CreateTempFileName("vadrel-store"); }
    void TearDown() override { wxRemoveFile(path); }
    // Uses the local file alone, so no system-wide configuration mixes in. wxFileConfig reads the
    // file when it is made and writes changes at the latest when it is destroyed, which is why the
    // tests close one store in a block before they open the next.
    std::unique_ptr<wxFileConfig> Open() {
        return std::make_unique<wxFileConfig>("", "", path, "", wxCONFIG_USE_LOCAL_FILE);
    }
    wxString path;
};

TEST_F(StoreFile, EmptyStoreGivesDefaultsAndWritesNothing) {
    ProgramSettings s;
    {
        auto store = Open();
        ReadProgramSettings(*store, s);
        WriteProgramSettings(*store, s);
    }
    EXPECT_EQ(s.resetLine, 6);
    EXPECT_EQ(s.chipSelectMmcLine, 5);
    EXPECT_EQ(s.chipSelectDspLine, 4);
    EXPECT_EQ(s.chipSelectNorLine, 3);
    EXPECT_EQ(s.deactivateDspLine, 7);
    EXPECT_EQ(s.spiClock, 6000000);
    EXPECT_EQ(s.autoConnect, 0);
    EXPECT_EQ(s.overwriteMode, 0);
    EXPECT_EQ(s.language, "Default");
    EXPECT_EQ(s.localDirectory, DefaultLocalDirectory());
    // A new store sees what is really in the file. No entries means that neither reading the
    // defaults nor writing without a flag left anything behind.
    auto store = Open();
    EXPECT_EQ(store->GetNumberOfEntries(), 0u);
}

TEST_F(StoreFile, OnlyChangedSettingsAreWritten) {
    ProgramSettings s;
    {
        auto store = Open();
        // Reading comes first because it clears the flags; after the changes below it would undo
        // the mark on the language.
        ReadProgramSettings(*store, s);
        s.language = "German";
        s.languageChanged = 1;
        s.overwriteMode = 2; // changed value without its flag stays unwritten
        WriteProgramSettings(*store, s);
    }
    auto store = Open();
    EXPECT_EQ(store->GetNumberOfEntries(), 1u);
    EXPECT_EQ(store->Read("Language", ""), "German");
    EXPECT_FALSE(store->HasEntry("OverwriteMode"));
}

TEST_F(StoreFile, ReadClearsChangedFlagsAndKeepsStoredValues) {
    {
        auto store = Open();
        store->Write("SPI Clock", 3000000L);
        store->Write("Chip select DSP", 9L);
        store->Write("LocalDirectory", "/tmp/pictures");
    }
    ProgramSettings s;
    // Set beforehand, so that the zeros at the end show that reading clears the flags and not that
    // they were never set.
    s.spiClockChanged = 1;
    s.localDirectoryChanged = 1;
    auto store = Open();
    ReadProgramSettings(*store, s);
    EXPECT_EQ(s.spiClock, 3000000);
    EXPECT_EQ(s.chipSelectDspLine, 9);
    EXPECT_EQ(s.localDirectory, "/tmp/pictures");
    EXPECT_EQ(s.spiClockChanged, 0);
    EXPECT_EQ(s.localDirectoryChanged, 0);
}

// The lines go up to 15: 16 and -1 fall back to the defaults 6 and 5, while 15 itself is kept. A
// clock of 0 falls back to 6000000.
TEST_F(StoreFile, ImpossibleLinesAndClocksFallBackToDefaults) {
    {
        auto store = Open();
        store->Write("Reset", 16L);
        store->Write("Chip select MMC", -1L);
        store->Write("Chip select NOR", 15L);
        store->Write("SPI Clock", 0L);
    }
    ProgramSettings s;
    auto store = Open();
    ReadProgramSettings(*store, s);
    EXPECT_EQ(s.resetLine, 6);
    EXPECT_EQ(s.chipSelectMmcLine, 5);
    EXPECT_EQ(s.chipSelectNorLine, 15);
    EXPECT_EQ(s.spiClock, 6000000);
}

// Every setting the program writes is read back under the same key, and
// writing one marks nothing else.
TEST_F(StoreFile, EverySettingRoundTripsAlone) {
    using PS = ProgramSettings;
    struct Row {
        const char* key;
        // A pointer to the member, so the same loop can set and check a different flag for each
        // row through s.*row.changed.
        int32_t PS::*changed;
        void (*set)(PS&);
        bool (*holds)(const PS&);
    };
    // The values are chosen to differ from the defaults, such as 1 for the reset line instead of
    // 6. Otherwise a setting that was not read back would pass unnoticed.
    const Row rows[] = {
        {"LocalDirectory", &PS::localDirectoryChanged, [](PS& s) { s.localDirectory = "/tmp/x"; },
         [](const PS& s) { return s.localDirectory == "/tmp/x"; }},
        {"Reset", &PS::resetLineChanged, [](PS& s) { s.resetLine = 1; },
         [](const PS& s) { return s.resetLine == 1; }},
        {"Chip select MMC", &PS::chipSelectMmcLineChanged, [](PS& s) { s.chipSelectMmcLine = 2; },
         [](const PS& s) { return s.chipSelectMmcLine == 2; }},
        {"Chip select DSP", &PS::chipSelectDspLineChanged, [](PS& s) { s.chipSelectDspLine = 10; },
         [](const PS& s) { return s.chipSelectDspLine == 10; }},
        {"Chip select NOR", &PS::chipSelectNorLineChanged, [](PS& s) { s.chipSelectNorLine = 11; },
         [](const PS& s) { return s.chipSelectNorLine == 11; }},
        {"Deactivate DSP", &PS::deactivateDspLineChanged, [](PS& s) { s.deactivateDspLine = 12; },
         [](const PS& s) { return s.deactivateDspLine == 12; }},
        {"SPI Clock", &PS::spiClockChanged, [](PS& s) { s.spiClock = 1500000; },
         [](const PS& s) { return s.spiClock == 1500000; }},
        {"AutoConnect", &PS::autoConnectChanged, [](PS& s) { s.autoConnect = 1; },
         [](const PS& s) { return s.autoConnect == 1; }},
        {"ConnectOnPlug", &PS::connectOnPlugChanged, [](PS& s) { s.connectOnPlug = 1; },
         [](const PS& s) { return s.connectOnPlug == 1; }},
        {"OverwriteMode", &PS::overwriteModeChanged, [](PS& s) { s.overwriteMode = 2; },
         [](const PS& s) { return s.overwriteMode == 2; }},
        {"Language", &PS::languageChanged, [](PS& s) { s.language = "German"; },
         [](const PS& s) { return s.language == "German"; }},
        {"SelectNewFiles", &PS::selectNewFilesChanged, [](PS& s) { s.selectNewFiles = 1; },
         [](const PS& s) { return s.selectNewFiles == 1; }},
        {"DownloadFolders", &PS::downloadFoldersChanged,
         [](PS& s) { s.downloadFolders = kFoldersDay; },
         [](const PS& s) { return s.downloadFolders == kFoldersDay; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Without this the previous row's entry would still be in the file and the count of 1
        // below would fail.
        wxRemoveFile(path);
        {
            PS s;
            row.set(s);
            s.*row.changed = 1;
            auto store = Open();
            WriteProgramSettings(*store, s);
        }
        auto store = Open();
        EXPECT_EQ(store->GetNumberOfEntries(), 1u);
        EXPECT_TRUE(store->HasEntry(row.key));
        // A fresh object that knows nothing of the row's value, so what it holds afterwards came
        // from the file.
        PS back;
        ReadProgramSettings(*store, back);
        EXPECT_TRUE(row.holds(back));
        EXPECT_EQ(back.*row.changed, 0);
    }
}

TEST_F(StoreFile, UsbLibraryIsReadButNeverWritten) {
    {
        auto store = Open();
        store->Write("UsbLibrary", "libftdi");
    }
    ProgramSettings s;
    {
        auto store = Open();
        ReadProgramSettings(*store, s);
    }
    EXPECT_EQ(s.usbLibrary, "libftdi");
    // Removes the entry written by hand above; if the key is there at the end,
    // WriteProgramSettings put it there.
    wxRemoveFile(path);
    s.usbLibrary = "d2xx";
    auto store = Open();
    WriteProgramSettings(*store, s);
    EXPECT_FALSE(store->HasEntry("UsbLibrary"));
}

// Counts the toolkit's error messages instead of printing them.
class ErrorCount : public wxLog {
public:
    int errors = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override {
        // The toolkit numbers its levels from the most severe upwards, so this takes in errors and
        // fatal errors and leaves out warnings.
        if (level <= wxLOG_Error)
            ++errors;
    }
};

struct SaveCase {
    const char* what;
    bool changed; // a setting was changed
    bool blocked; // the folder's parent is a plain file: it cannot be made
    int result;
    // Stands for the file and its folder together: with nothing changed, not even the folder is
    // made.
    bool written;
};

TEST(SaveProgramSettings, MakesTheMissingFolderOrSaysItCouldNot) {
    const SaveCase cases[] = {
        {"no folder yet", true, false, kStoreOk, true},
        {"nothing changed", false, false, kStoreOk, false},
        {"a folder that cannot be made", true, true, kStoreNotWritten, false},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/vadrel-store-XXXXXX";
        const wxString root = mkdtemp(pattern);
        if (c.blocked)
            std::ofstream((root + "/home").ToStdString()) << "a file";
        // Neither home nor .config exists at first, so two levels have to be made. In the blocked
        // case home is a plain file and nothing can be made below it.
        const wxString folder = root + "/home/.config";
        const wxString file = folder + "/Telvor Vadrel.conf";
        // SetActiveTarget hands back the old target and leaves its ownership to the caller. The
        // old one is put back before this one is deleted, so the toolkit is not left with a
        // deleted log.
        ErrorCount* log = new ErrorCount;
        wxLog* previous = wxLog::SetActiveTarget(log);
        {
            ProgramSettings s;
            s.language = "German";
            s.languageChanged = c.changed ? 1 : 0;
            // Destroyed while the counting log is still active: if the store tried to write again
            // on its way out and failed, the message would be counted.
            wxFileConfig store("", "", file, "", wxCONFIG_USE_LOCAL_FILE);
            EXPECT_EQ(SaveProgramSettings(store, file, s), c.result);
        } // deleting the store tries nothing more
        wxLog::SetActiveTarget(previous);
        EXPECT_EQ(log->errors, 0) << "the caller reports, once";
        delete log;
        EXPECT_EQ(wxFileName::FileExists(file), c.written);
        EXPECT_EQ(wxFileName::DirExists(folder), c.written);
        if (c.written) {
            struct stat info {};
            ASSERT_EQ(stat(folder.fn_str(), &info), 0);
            // The folder is open to its owner alone, whatever the usual mask would allow.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            wxFileConfig back("", "", file, "", wxCONFIG_USE_LOCAL_FILE);
            EXPECT_EQ(back.Read("Language", ""), "German");
        }
        wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
    }
}

class WithTimeZone : public ::testing::Test {
protected:
    void Use(const char* zone) {
        setenv("TZ", zone, 1);
        // The C library takes up a changed TZ reliably only after tzset, so the two calls belong
        // together, here and in TearDown.
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(WithTimeZone, EpochIsDay2440588) {
    Use("UTC0");
    const DeviceClockWords w = DeviceClockFor(0);
    // The Julian day number of 1 January 1970, from which later days are counted on.
    EXPECT_EQ(w.dayNumber, 2440588);
    EXPECT_EQ(w.timeWord, 0u);
}

TEST_F(WithTimeZone, DateIsUtcTimeIsLocal) {
    // 2006-09-21 22:30:15 UTC is 00:30:15 on the 22nd two hours east of UTC:
    // the day number stays on the 21st, the time word carries local time.
    Use("EET-2");
    const std::time_t instant = 1158877815;
    const DeviceClockWords w = DeviceClockFor(instant);
    // 1158877815 seconds are 13412 whole days and 81015 seconds; 2440588 + 13412 = 2454000. The
    // local date, already the 22nd, does not raise it.
    EXPECT_EQ(w.dayNumber, 2454000);
    // One byte each for hour, minute and second: 0x00, 0x1E and 0x0F are 00:30:15 local time. In
    // UTC the hour would be 22, or 0x16.
    EXPECT_EQ(w.timeWord, 0x001E0Fu);
    EXPECT_EQ(w.localDay, 22);
    EXPECT_EQ(w.localMonth, 9);
    EXPECT_EQ(w.localYear, 2006);
}

} // namespace
} // namespace vadrel
