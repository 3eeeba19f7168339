// The libusb stand-in driven through libusb's own API (linked directly, the
// demo world behind it): the chip's packets, its vendor requests and
// EEPROM, and the rules on contexts and handles that the real library does
// not check.
#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kVendor = 0x0403;
constexpr uint8_t kOut = 0x40;
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kEndpointOutA = 0x02;
constexpr uint8_t kEndpointInA = 0x81;
constexpr uint16_t kChannelA = 1;

class Libusb : public ::testing::Test {
protected:
    // The description of the world behind the stand-in; empty: the demo.
    virtual std::string Description() const { return ""; }

    void SetUp() override {
        if (Description().empty()) {
            unsetenv("VADREL_SIM_CONFIG");
        } else {
            static int made = 0;
            const std::string path = ::testing::TempDir() + "/libusb-sim-" +
                                     std::to_string(getpid()) + "-" + std::to_string(++made) +
                                     ".ini";
            std::ofstream(path) << Description();
            setenv("VADREL_SIM_CONFIG", path.c_str(), 1);
        }
        ASSERT_EQ(libusb_init(&context), 0);
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context, &list);
        ASSERT_EQ(n, 1);
        libusb_device_descriptor d{};
        ASSERT_EQ(libusb_get_device_descriptor(list[0], &d), 0);
        EXPECT_EQ(d.idVendor, kVendor);
        ASSERT_EQ(libusb_open(list[0], &handle), 0);
        libusb_free_device_list(list, 1);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
        // MPSSE mode: bit mode request, mode in the high byte.
        ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x0B, 0x0200, kChannelA, nullptr, 0, 100),
                  0);
    }
    void TearDown() override {
        if (handle) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        if (context)
            libusb_exit(context);
    }

    void Send(std::vector<uint8_t> bytes) {
        int done = 0;
        ASSERT_EQ(libusb_bulk_transfer(handle, kEndpointOutA, bytes.data(),
                                       static_cast<int>(bytes.size()), &done, 100),
                  0);
        ASSERT_EQ(done, static_cast<int>(bytes.size()));
    }

    std::vector<uint8_t> Receive(int length) {
        std::vector<uint8_t> in(static_cast<size_t>(length));
        int got = -1;
        EXPECT_EQ(libusb_bulk_transfer(handle, kEndpointInA, in.data(), length, &got, 1000), 0);
        in.resize(static_cast<size_t>(std::max(got, 0)));
        return in;
    }

    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
};

// Every packet starts with the two modem-status bytes and carries at most
// 510 data bytes; a transfer ends at a short packet or a full buffer.
TEST_F(Libusb, BulkInPacketsCarryStatusBytesAndAtMost510DataBytes) {
    struct Case {
        uint32_t answer;   // bytes the chip owes (a read of the data line)
        int request;       // the transfer's length
        size_t packets;    // packets the transfer brings
        size_t lastPacket; // size of the last one, status included
    };
    const Case cases[] = {
        {0, 512, 1, 2},                          // idle: the status bytes alone
        {1, 512, 1, 3},       {510, 4096, 2, 2}, // one full packet, then an empty short one ends it
        {1020, 4096, 3, 2},   {1021, 4096, 3, 3},
        {2000, 1024, 2, 512}, // the buffer is full after two packets
    };
    for (const Case& c : cases) {
        if (c.answer > 0) {
            const uint32_t n = c.answer - 1;
            Send({0x20, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x87});
        }
        const std::vector<uint8_t> in = Receive(c.request);
        size_t packets = 0;
        size_t last = 0;
        for (size_t at = 0; at < in.size(); at += 512) {
            ++packets;
            last = std::min<size_t>(512, in.size() - at);
            EXPECT_EQ(in[at], 0x31) << "answer " << c.answer;
            EXPECT_EQ(in[at + 1], 0x60) << "answer " << c.answer;
        }
        EXPECT_EQ(packets, c.packets) << "answer " << c.answer;
        EXPECT_EQ(last, c.lastPacket) << "answer " << c.answer;
        // What the buffer had no room for is still owed.
        ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x00, 2, kChannelA, nullptr, 0, 100), 0);
    }
}

// The purge requests: value 2 empties what waits for the host, value 1 what
// the host sent and the chip has not carried out (the half of a command).
TEST_F(Libusb, PurgeRequestsEmptyTheirOwnBuffer) {
    Send({0xAA});
    ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x00, 1, kChannelA, nullptr, 0, 100), 0);
    EXPECT_EQ(Receive(512).size(), 4u) << "purging the chip's input keeps the answer";
    Send({0xAA});
    ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x00, 2, kChannelA, nullptr, 0, 100), 0);
    EXPECT_EQ(Receive(512).size(), 2u) << "purging towards the host drops it";
    Send({0x20, 0x05}); // half a read command
    ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x00, 1, kChannelA, nullptr, 0, 100), 0);
    Send({0xAB});
    const std::vector<uint8_t> in = Receive(512);
    ASSERT_EQ(in.size(), 4u)
        << "the rest of the dropped command would have been taken as its length";
    EXPECT_EQ(in[2], 0xFA);
    EXPECT_EQ(in[3], 0xAB);
}

TEST_F(Libusb, LatencyTimerIsSetAndReadBack) {
    ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x09, 2, kChannelA, nullptr, 0, 100), 0);
    uint8_t latency = 0;
    ASSERT_EQ(libusb_control_transfer(handle, kIn, 0x0A, 0, kChannelA, &latency, 1, 100), 1);
    EXPECT_EQ(latency, 2);
    EXPECT_EQ(libusb_control_transfer(handle, kOut, 0x09, 0, kChannelA, nullptr, 0, 100),
              LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(handle, kOut, 0x55, 0, kChannelA, nullptr, 0, 100),
              LIBUSB_ERROR_PIPE)
        << "an unknown request stalls";
}

// The 93C56 image: 128 words, the EEPROM type, string descriptors, and the
// checksum over the first 127 words in the last.
TEST_F(Libusb, EepromImageHoldsStringsAndAValidChecksum) {
    std::vector<uint16_t> words(128);
    for (uint16_t i = 0; i < 128; ++i) {
        uint8_t w[2] = {};
        ASSERT_EQ(libusb_control_transfer(handle, kIn, 0x90, 0, i, w, 2, 100), 2);
        words[i] = static_cast<uint16_t>(w[0] | w[1] << 8);
    }
    uint16_t sum = 0xAAAA;
    for (size_t i = 0; i < 127; ++i) {
        sum ^= words[i];
        sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
    }
    EXPECT_EQ(words[127], sum);
    EXPECT_EQ(words[1], kVendor);
    EXPECT_EQ(words[0x14 / 2] & 0xFF, 0x56);
    const size_t product = words[0x10 / 2] & 0xFF;
    const size_t length = words[0x10 / 2] >> 8;
    ASSERT_LT(product + length, 256u);
    std::string text;
    for (size_t at = product + 2; at < product + length; at += 2)
        text.push_back(static_cast<char>(words[at / 2] & 0xFF));
    EXPECT_EQ(text, "Vadrel");
    unsigned char ascii[64] = {};
    ASSERT_EQ(libusb_get_string_descriptor_ascii(handle, 2, ascii, sizeof ascii), 6);
    EXPECT_STREQ(reinterpret_cast<char*>(ascii), "Vadrel");
}

// A port reset that changes nothing keeps the device and its handle.
TEST_F(Libusb, APortResetWithoutChangesIsNotAReenumeration) {
    EXPECT_EQ(libusb_reset_device(handle), 0);
    unsigned char ascii[64] = {};
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 2, ascii, sizeof ascii), 6);
}

TEST_F(Libusb, AnInterfaceIsClaimedOnce) {
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(libusb_get_device(handle), &second), 0);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(second, 1), 0) << "channel B is free";
    libusb_close(second);
}

using LibusbDeathTest = Libusb;

TEST_F(LibusbDeathTest, AHandleOfAnEndedContextStopsTheProgram) {
    EXPECT_DEATH(
        {
            libusb_exit(context);
            uint8_t latency = 0;
            libusb_control_transfer(handle, kIn, 0x0A, 0, kChannelA, &latency, 1, 100);
        },
        "libusb_control_transfer on a handle whose context libusb_exit has ended");
}

TEST_F(LibusbDeathTest, AClosedHandleStopsTheProgram) {
    EXPECT_DEATH(
        {
            libusb_close(handle);
            int got = 0;
            uint8_t in[512];
            libusb_bulk_transfer(handle, kEndpointInA, in, sizeof in, &got, 100);
        },
        "libusb_bulk_transfer on a handle already closed by libusb_close");
}

class LibusbUnplugAt : public Libusb {
protected:
    std::string Description() const override { return "[device]\nunplug_at = 2\n"; }
};

size_t Listed(libusb_context* context) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    libusb_free_device_list(list, 1);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// The k-th transfer (either direction) finds the device gone; from then on
// every call on it answers LIBUSB_ERROR_NO_DEVICE and it is not listed.
TEST_F(LibusbUnplugAt, TheKthTransferFindsTheDeviceGone) {
    Send({0xAA});
    uint8_t in[512];
    int got = -1;
    EXPECT_EQ(libusb_bulk_transfer(handle, kEndpointInA, in, sizeof in, &got, 1000),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(got, 0);
    uint8_t out[] = {0xAB};
    EXPECT_EQ(libusb_bulk_transfer(handle, kEndpointOutA, out, 1, &got, 100),
              LIBUSB_ERROR_NO_DEVICE);
    uint8_t latency = 0;
    EXPECT_EQ(libusb_control_transfer(handle, kIn, 0x0A, 0, kChannelA, &latency, 1, 100),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(Listed(context), 0u);
    libusb_device_handle* again = nullptr;
    EXPECT_EQ(libusb_open(libusb_get_device(handle), &again), LIBUSB_ERROR_NO_DEVICE);
}

class LibusbPresence : public Libusb {
protected:
    std::string Description() const override { return "[device]\npresent = " + plug + "\n"; }
    void SetUp() override {
        std::ofstream(plug) << "plugged\n";
        Libusb::SetUp();
    }
    void TearDown() override {
        Libusb::TearDown();
        std::filesystem::remove(plug);
    }
    const std::string plug = ::testing::TempDir() + "/libusb-plug-" + std::to_string(getpid());
};

// Unplugged, the device leaves the bus; plugged in again it is a new device
// whose chip starts afresh, while the old handle stays gone.
TEST_F(LibusbPresence, UnpluggedAndPluggedInAgainIsANewDevice) {
    ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x09, 2, kChannelA, nullptr, 0, 100), 0);
    std::filesystem::remove(plug);
    uint8_t out[] = {0xAB};
    int got = -1;
    EXPECT_EQ(libusb_bulk_transfer(handle, kEndpointOutA, out, 1, &got, 100),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(Listed(context), 0u);
    std::ofstream(plug) << "plugged\n";
    EXPECT_EQ(libusb_bulk_transfer(handle, kEndpointOutA, out, 1, &got, 100),
              LIBUSB_ERROR_NO_DEVICE);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    handle = nullptr;
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(context, &list), 1);
    ASSERT_EQ(libusb_open(list[0], &handle), 0);
    libusb_free_device_list(list, 1);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    uint8_t latency = 0;
    ASSERT_EQ(libusb_control_transfer(handle, kIn, 0x0A, 0, kChannelA, &latency, 1, 100), 1);
    EXPECT_EQ(latency, 16) << "the chip powered up with its default latency timer";
    ASSERT_EQ(libusb_control_transfer(handle, kOut, 0x0B, 0x0200, kChannelA, nullptr, 0, 100), 0);
    Send({0xAA});
    const std::vector<uint8_t> echo = Receive(512);
    ASSERT_EQ(echo.size(), 4u);
    EXPECT_EQ(echo[3], 0xAA);
}

// Hot-plug: callbacks come from libusb_handle_events* as in libusb, only for
// the identity they were registered for, the recorder leaving and arriving
// again as the cable comes and goes.
TEST_F(LibusbPresence, HotPlugEventsComeFromHandleEventsForTheRegisteredIdentity) {
    ASSERT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);
    std::vector<int> events;
    auto record = [](libusb_context*, libusb_device* device, libusb_hotplug_event event,
                     void* user) {
        libusb_device_descriptor d{};
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
            EXPECT_EQ(libusb_get_device_descriptor(device, &d), 0);
            EXPECT_EQ(d.idProduct, 0x7C35);
        }
        static_cast<std::vector<int>*>(user)->push_back(static_cast<int>(event));
        return 0;
    };
    libusb_hotplug_callback_handle cb = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(
                  context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                  LIBUSB_HOTPLUG_ENUMERATE, kVendor, 0x7C35, LIBUSB_HOTPLUG_MATCH_ANY, record,
                  &events, &cb),
              0);
    EXPECT_EQ(events, (std::vector<int>{LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED}))
        << "the device already there, from the registration";
    events.clear();
    timeval wait = {0, 20000};
    EXPECT_EQ(libusb_handle_events_timeout_completed(context, &wait, nullptr), 0);
    EXPECT_TRUE(events.empty()) << "nothing changed";
    std::filesystem::remove(plug);
    EXPECT_TRUE(events.empty()) << "delivered only from the event handling";
    wait = {1, 0};
    EXPECT_EQ(libusb_handle_events_timeout_completed(context, &wait, nullptr), 0);
    EXPECT_EQ(events, (std::vector<int>{LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT}));
    std::ofstream(plug) << "plugged\n";
    wait = {1, 0};
    EXPECT_EQ(libusb_handle_events_timeout_completed(context, &wait, nullptr), 0);
    EXPECT_EQ(events, (std::vector<int>{LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                        LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED}));
    libusb_hotplug_deregister_callback(context, cb);
    std::filesystem::remove(plug);
    wait = {0, 50000};
    EXPECT_EQ(libusb_handle_events_timeout_completed(context, &wait, nullptr), 0);
    EXPECT_EQ(events.size(), 2u) << "nothing after the callback was deregistered";
}

} // namespace
