// The cable through the D2XX front: a device unplugged at the k-th call
// with traffic or while its presence file is missing, and what it keeps.
#include "SimHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vadrel::simtest {
namespace {

// Each test describes the device with UseConfig before it makes any D2XX call, through Sim() or
// through a Host that holds an open handle until its scope ends. The checks compare status codes
// and device lists around the loss, then what a second Host finds in the flash and the card. The
// first Host must be gone before the second opens.
constexpr Status kIoError = 4;

void Touch(const std::string& path) {
    std::ofstream(path) << "plugged\n";
}

std::vector<uint8_t> ReadFlash(Host& host, uint32_t address, size_t n) {
    return host.Transfer(
        kCsNor, {0x03, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}, n);
}

// The card's first answer to a command (-1: it answers nothing).
int CardCommand(Host& host, uint8_t index) {
    // Index 17 goes out as 0x51 with a zero argument. The fixed checksum 0x95 is the right one for
    // index 0 only.
    const std::vector<uint8_t> in =
        host.Transfer(kCsMmc, {uint8_t(0x40 | index), 0, 0, 0, 0, 0x95}, 8);
    for (uint8_t b : in) {
        // A response byte has its top bit clear, so the 0xFF filler clocked in ahead of it is
        // skipped.
        if ((b & 0x80) == 0) {
            return b;
        }
    }
    return -1;
}

TEST(SimUnplug, TheKthCallWithTrafficFindsTheDeviceGone) {
    UseConfig("[device]\nunplug_at = 3\n");
    Host host; // its set-up writes once (call 1)
    uint8_t bytes[] = {0xAA};
    uint8_t buffer[4];
    uint32_t n = 0;
    ASSERT_EQ(Sim().Write(host.handle(), bytes, 1, &n), 0u);       // call 2
    EXPECT_EQ(Sim().Read(host.handle(), buffer, 2, &n), kIoError); // call 3
    EXPECT_EQ(Sim().Write(host.handle(), bytes, 1, &n), kIoError);
    uint32_t queued = 0;
    EXPECT_EQ(Sim().GetQueueStatus(host.handle(), &queued), kIoError);
    EXPECT_EQ(Sim().SetBitMode(host.handle(), 0, 2), kIoError);
    EXPECT_EQ(Sim().Purge(host.handle(), 3), kIoError);
    EXPECT_TRUE(ListDescriptions().empty());
    // Starts nonzero so that the 0 below must come from the call.
    uint32_t count = 99;
    ASSERT_EQ(Sim().ListDevices(&count, nullptr, 0x80000000u), 0u);
    EXPECT_EQ(count, 0u);
    void* other = nullptr;
    EXPECT_NE(Sim().OpenEx(const_cast<char*>("Vadrel B"), 2, &other), 0u);
    // The handle of the gone device still closes (the Host does it).
}

TEST(SimUnplug, PresenceFileUnplugsAndThePlugInPowersUpFresh) {
    const std::string dir = ScratchDir();
    const std::string plug = dir + "/plugged";
    const std::string flash = dir + "/unplug-flash.bin";
    const std::string card = dir + "/unplug-card.img";
    // A flash file left by an earlier run could already hold 0x5A and satisfy the final check.
    std::filesystem::remove(flash);
    std::ofstream(card, std::ios::binary) << std::string(1 << 20, '\0');
    Touch(plug);
    UseConfig("[device]\npresent = " + plug + "\nnor_file = " + flash + "\ncard_image = " + card +
              "\n");
    {
        Host host;
        EXPECT_EQ(host.Handshake(), 1);
        EXPECT_TRUE(host.ReadHigh() & 0x01) << "the DSP holds the ready line until released";
        EXPECT_EQ(CardCommand(host, 0), 0x01) << "GO_IDLE_STATE";
        // 0x05 is the idle bit 0x01 plus the illegal-command bit 0x04.
        EXPECT_EQ(CardCommand(host, 17), 0x05) << "an idle card refuses reads";
        // One page program carried out, a second one cut off before its
        // chip select rises.
        host.Transfer(kCsNor, {0x06}, 0);
        host.Transfer(kCsNor, {0x02, 0x00, 0x10, 0x00, 0x5A}, 0);
        // Bit 0 of the status is set while the chip is busy. A busy chip ignores a new write
        // enable, so the first program has to finish here.
        while (host.Transfer(kCsNor, {0x05}, 1)[0] & 0x01) {
        }
        host.Transfer(kCsNor, {0x06}, 0);
        host.Drive(kCsNor, false);
        // 0x11 clocks out length plus one bytes: 0x0004 gives five, 02 00 10 01 00, a program of
        // 0x00 at 0x1001. Transfer is not used because the select has to stay low.
        host.Write({0x11, 0x04, 0x00, 0x02, 0x00, 0x10, 0x01, 0x00});

        std::filesystem::remove(plug);
        EXPECT_TRUE(ListDescriptions().empty());
        uint32_t queued = 0;
        EXPECT_EQ(Sim().GetQueueStatus(host.handle(), &queued), kIoError);
        Touch(plug);
        EXPECT_EQ(ListDescriptions(), (std::vector<std::string>{"Vadrel A", "Vadrel B"}));
        EXPECT_EQ(Sim().GetQueueStatus(host.handle(), &queued), kIoError)
            << "an old handle stays gone";
        void* other = nullptr;
        EXPECT_NE(Sim().OpenEx(const_cast<char*>("Vadrel A"), 2, &other), 0u)
            << "until it is closed";
    }
    Host fresh;
    EXPECT_FALSE(fresh.ReadHigh() & 0x01) << "a fresh DSP waits for the handshake";
    EXPECT_EQ(CardCommand(fresh, 17), -1) << "a fresh card answers nothing before GO_IDLE_STATE";
    EXPECT_EQ(fresh.Handshake(), 1);
    // 0x1000 kept the finished 0x5A, while 0x1001 still reads erased because its program never
    // started.
    EXPECT_EQ(ReadFlash(fresh, 0x1000, 2), (std::vector<uint8_t>{0x5A, 0xFF}));
    EXPECT_EQ(CardCommand(fresh, 0), 0x01);
}

// No Host is opened here, so listing alone has to notice the file appear.
TEST(SimUnplug, DeviceMissingFromTheStartIsNotListed) {
    const std::string plug = ScratchDir() + "/not-yet";
    std::filesystem::remove(plug);
    UseConfig("[device]\npresent = " + plug + "\n");
    EXPECT_TRUE(ListDescriptions().empty());
    Touch(plug);
    EXPECT_EQ(ListDescriptions(), (std::vector<std::string>{"Vadrel A", "Vadrel B"}));
    std::filesystem::remove(plug);
}

} // namespace
} // namespace vadrel::simtest
