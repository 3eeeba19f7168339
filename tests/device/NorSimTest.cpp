// The configuration flash against the simulated chips.
#include "SimDevice.h"

#include "device/NORInterface.h"
#include "params/DeviceParameters.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vadrel {
namespace {

// Checks how NORInterface identifies a flash chip, and how it writes and reads the configuration
// record. Each test picks a chip type or a fault through Start, connects, and compares result
// codes, the caller's DeviceConfig and the recorded traffic. SampleConfig supplies a record with
// both state flags set, so a call that clears a flag or leaves the record alone can be told apart.
// The record lives at 0x20000 on chips that have one.
constexpr int kCsNor = 3, kCsDsp = 4, kReset = 6, kReady = 8, kClock = 6000000;

using NorSim = test::SimDevice;

// InitialDeviceConfig gives the remaining fields their values first. The sample includes a
// negative number and values spread over several bytes, so a lost sign or a wrong byte order
// changes the record.
DeviceConfig SampleConfig() {
    DeviceConfig config;
    InitialDeviceConfig(config);
    config.parameters.Destmemory = 1;
    config.parameters.JpegQuality = 77;
    config.parameters.Brightness = -50;
    config.parameters.FileSplitMinMax = 0x00010030;
    config.parameters.DateTimeColor = 0x00EB8080;
    config.ParametersValid = 1;
    config.ParametersChanged = 1;
    return config;
}

TEST_F(NorSim, EachFlashTypeIsIdentified) {
    struct Case {
        int type;
        uint32_t configurationAddress;
    };
    const Case cases[] = {{1, nor::kNoAddress}, {2, nor::kNoAddress}, {3, 0x20000}, {4, 0x20000},
                          {5, 0x20000},         {6, nor::kNoAddress}, {7, 0x20000}, {8, 0x20000}};
    // The fixture is set up once per test, not once per pass, so the loop restarts it by hand to
    // give each chip type a fresh simulator.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TearDown();
        SetUp();
        Start("nor_type = " + std::to_string(c.type));
        NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
        ASSERT_EQ(nor.Connect(), kDeviceOk);
        EXPECT_EQ(nor.GetFlashType(), c.type);
        EXPECT_EQ(nor.GetConfigurationAddress(), c.configurationAddress);
        nor.Disconnect(0);
    }
}

TEST_F(NorSim, SmallChipsHaveNoConfigurationAndTheFlashIsNotTouched) {
    for (int type : {1, 2, 6}) {
        SCOPED_TRACE(type);
        TearDown();
        SetUp();
        Start("nor_type = " + std::to_string(type));
        NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
        ASSERT_EQ(nor.Connect(), kDeviceOk);
        ClearRecord();
        DeviceConfig config = SampleConfig();
        DeviceConfig before = config;
        EXPECT_EQ(nor.ReadConfiguration(config), kConfigReadFailed);
        EXPECT_EQ(nor.WriteConfiguration(config), kDeviceError);
        // Comparing the whole struct also covers the valid and changed flags, which must stay as
        // the caller had them.
        EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0);
        EXPECT_TRUE(Traffic().mosi.empty()) << "no command reached the flash";
    }
}

TEST_F(NorSim, AWrittenRecordReadsBack) {
    Start("nor_type = 4");
    NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
    DeviceConfig config = SampleConfig();
    EXPECT_EQ(nor.WriteConfiguration(config), kDeviceError) << "not connected";
    EXPECT_EQ(nor.ReadConfiguration(config), kConfigNotConnected);
    ASSERT_EQ(nor.Connect(), kDeviceOk);
    ClearRecord();
    ASSERT_EQ(nor.WriteConfiguration(config), kDeviceOk);
    EXPECT_EQ(config.ParametersChanged, 0);
    test::SpiTraffic t = Traffic();
    // The command byte is followed by the address, high byte first: 02 00 00 is 0x20000. The
    // explicit length keeps the zero bytes in the string.
    EXPECT_EQ(t.Count(std::string("\x20\x02\x00\x00", 4)), 1u) << "4 KiB erase at 0x20000";

    DeviceConfig readBack;
    InitialDeviceConfig(readBack);
    // Set to 1 beforehand so that the 0 expected later can come only from the read.
    readBack.ParametersChanged = 1;
    ASSERT_EQ(nor.ReadConfiguration(readBack), kConfigReadOk);
    EXPECT_EQ(readBack.ParametersValid, 1);
    EXPECT_EQ(readBack.ParametersChanged, 0);
    // The stored record is sealed, so the expected copy is sealed before the comparison. Both are
    // compared in their byte form, which leaves struct padding out of it.
    DeviceParameters expected = config.parameters;
    SealParameters(expected);
    uint8_t a[kParameterBytes], b[kParameterBytes];
    ParametersToBytes(expected, a);
    ParametersToBytes(readBack.parameters, b);
    EXPECT_EQ(std::memcmp(a, b, kParameterBytes), 0);
    EXPECT_EQ(readBack.parameters.Brightness, -50);
}

// Type 8 erases with D8 where type 4 uses 20; the address is the same.
TEST_F(NorSim, SixtyFourKilobyteChipsEraseWithTheirCommand) {
    Start("nor_type = 8");
    NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
    ASSERT_EQ(nor.Connect(), kDeviceOk);
    DeviceConfig config = SampleConfig();
    ClearRecord();
    ASSERT_EQ(nor.WriteConfiguration(config), kDeviceOk);
    EXPECT_EQ(Traffic().Count(std::string("\xD8\x02\x00\x00", 4)), 1u);
    DeviceConfig readBack = SampleConfig();
    EXPECT_EQ(nor.ReadConfiguration(readBack), kConfigReadOk);
}

TEST_F(NorSim, AnErasedSectorIsAChecksumError) {
    Start("nor_type = 4\nfault_record = erased");
    NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
    ASSERT_EQ(nor.Connect(), kDeviceOk);
    DeviceConfig config = SampleConfig();
    DeviceConfig before = config;
    // Connected, but with no valid record: this has its own result, distinct from a chip without a
    // configuration area and from a missing connection.
    EXPECT_EQ(nor.ReadConfiguration(config), kConfigChecksumError);
    EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0)
        << "the caller's record is untouched";
}

TEST_F(NorSim, StuckWriteInProgressBitEndsTheWait) {
    Start("nor_type = 4\nnor_busy = 100000");
    NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
    ASSERT_EQ(nor.Connect(), kDeviceOk);
    DeviceConfig config = SampleConfig();
    ClearRecord();
    EXPECT_EQ(nor.WriteConfiguration(config), kDeviceError);
    // The flag stays set because the record was not stored, so the change still counts as unsaved.
    EXPECT_EQ(config.ParametersChanged, 1);
    test::SpiTraffic t = Traffic();
    // Write enable, erase and the status reads; nothing programmed.
    EXPECT_EQ(t.mosi.size(), 1u + 4u + static_cast<size_t>(nor::kCompletionPolls));
    EXPECT_EQ(t.readLengths.size(), static_cast<size_t>(nor::kCompletionPolls));
}

TEST_F(NorSim, ReadyNeverRisingFailsTheConnect) {
    Start("fault_ready = never");
    NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
    EXPECT_EQ(nor.Connect(), kDeviceError);
    EXPECT_FALSE(nor.IsConnected());
    EXPECT_EQ(SleepsOf(200), 9);
}

// A connected flash lists no files and still reports success; the error is kept for a missing
// connection.
TEST_F(NorSim, FileOperationsAreRefused) {
    Start("nor_type = 4");
    NORInterface nor(nullptr, kCsNor, kCsDsp, kReset, kReady, kClock, &link);
    wxArrayString names, sizes;
    EXPECT_EQ(nor.GetFileList("", names, sizes), kDeviceError);
    ASSERT_EQ(nor.Connect(), kDeviceOk);
    EXPECT_EQ(nor.GetFileList("", names, sizes), kDeviceOk);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(nor.GetMemoryName(), "Nor Flash");
    EXPECT_EQ(nor.GetMemorySize(), 0);
}

} // namespace
} // namespace vadrel
