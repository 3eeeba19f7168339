#include "session/DeviceClock.h"
#include "session/ProgramStore.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>

#include <cstdlib>
#include <ctime>

namespace vadrel {
namespace {

// A store backed by a file of its own, so each test sees exactly what was written.
class StoreFile : public ::testing::Test {
protected:
    void SetUp() override { path = wxFileName::CreateTempFileName("vadrel-store"); }
    void TearDown() override { wxRemoveFile(path); }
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
    auto store = Open();
    EXPECT_EQ(store->GetNumberOfEntries(), 0u);
}

TEST_F(StoreFile, OnlyChangedSettingsAreWritten) {
    ProgramSettings s;
    {
        auto store = Open();
        ReadProgramSettings(*store, s);
        s.language = "German";
        s.languageChanged = 1;
        s.overwriteMode = 2;  // changed value without its flag stays unwritten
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

class WithTimeZone : public ::testing::Test {
protected:
    void Use(const char* zone) {
        setenv("TZ", zone, 1);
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
    EXPECT_EQ(w.dayNumber, 2440588);
    EXPECT_EQ(w.timeWord, 0u);
}

TEST_F(WithTimeZone, DateIsUtcTimeIsLocal) {
    // 2006-09-21 22:30:15 UTC is 00:30:15 on the 22nd two hours east of UTC:
    // the day number stays on the 21st, the time word carries local time.
    Use("EET-2");
    const std::time_t instant = 1158877815;
    const DeviceClockWords w = DeviceClockFor(instant);
    EXPECT_EQ(w.dayNumber, 2454000);
    EXPECT_EQ(w.timeWord, 0x001E0Fu);
    EXPECT_EQ(w.localDay, 22);
    EXPECT_EQ(w.localMonth, 9);
    EXPECT_EQ(w.localYear, 2006);
}

} // namespace
} // namespace vadrel
