// The USB chip: enumeration, the library version, the MPSSE engine, the
// pins, the EEPROM, link faults, the trace and the timed mode.
#include "SimHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace vadrel::simtest {
namespace {

// A chip has two channels by default, named with the separator, a space unless set, and the
// letter. A single-channel chip is listed under its bare name.
TEST(SimChip, ListsEveryChannelOfEveryChipInOrder) {
    UseConfig("[device]\nname = Vadrel\n"
              "[device]\nname = Cam 2\nseparator = -\n"
              "[device]\nname = USB Serial Converter\nkind = single\n");
    EXPECT_EQ(ListDescriptions(), (std::vector<std::string>{"Vadrel A", "Vadrel B", "Cam 2-A",
                                                            "Cam 2-B", "USB Serial Converter"}));
}

TEST(SimChip, DemoDeviceWithoutDescription) {
    unsetenv("VADREL_SIM_CONFIG");
    EXPECT_EQ(ListDescriptions(), (std::vector<std::string>{"Vadrel A", "Vadrel B"}));
}

// In turn: a misspelt key, a value out of range, a key before any section, an unknown section and
// a card image that does not exist. Each must give an empty list, not the demo device that appears
// without a description.
TEST(SimChip, BadDescriptionAttachesNothing) {
    struct Case {
        const char* text;
    } cases[] = {{"[device]\nnmae = x\n"},
                 {"[device]\nnor_type = 9\n"},
                 {"name = x\n"},
                 {"[gadget]\n"},
                 {"[device]\ncard_image = /nonexistent/card.img\n"}};
    for (const auto& c : cases) {
        UseConfig(c.text);
        EXPECT_TRUE(ListDescriptions().empty()) << c.text;
    }
}

// Each dotted part fills one byte, so 3.00.05 becomes 0x030005. A hexadecimal value is taken as it
// stands, and without a setting the version is 0x030204.
TEST(SimChip, LibraryVersionIsSettable) {
    struct Case {
        const char* setting;
        uint32_t expected;
    } cases[] = {{"", 0x030204},
                 {"library_version = 3.00.05\n", 0x030005},
                 {"library_version = 0x030100\n", 0x030100}};
    for (const auto& c : cases) {
        UseConfig(std::string("[sim]\n") + c.setting + "[device]\n");
        uint32_t version = 0;
        ASSERT_EQ(Sim().GetLibraryVersion(&version), 0u);
        EXPECT_EQ(version, c.expected) << c.setting;
    }
}

TEST(SimChip, OpenByDescriptionOnlyOnce) {
    UseConfig("[device]\nname = Vadrel\n");
    const Api& a = Sim();
    void* h1 = nullptr;
    void* h2 = nullptr;
    // The 2 asks D2XX to open by description. The cast is needed only because OpenEx takes a plain
    // void pointer.
    ASSERT_EQ(a.OpenEx(const_cast<char*>("Vadrel A"), 2, &h1), 0u);
    EXPECT_NE(a.OpenEx(const_cast<char*>("Vadrel A"), 2, &h2), 0u);
    EXPECT_EQ(a.OpenEx(const_cast<char*>("Vadrel B"), 2, &h2), 0u);
    // The name must include the channel letter. h2 already holds channel B, and the failed open
    // must leave it alone, as the last Close still uses it.
    EXPECT_NE(a.OpenEx(const_cast<char*>("Vadrel"), 2, &h2), 0u);
    EXPECT_EQ(a.Close(h1), 0u);
    EXPECT_NE(a.Close(h1), 0u); // no longer a valid handle
    EXPECT_EQ(a.Close(h2), 0u);
}

// The synchronisation of a freshly opened channel with the bad-command echo.
TEST(SimChip, SynchronisesWithBadCommandEcho) {
    UseConfig("[device]\n");
    Host host;
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host.Queued(), 0u);
    host.Write({0xAA});
    ASSERT_EQ(host.Queued(), 2u);
    EXPECT_EQ(host.Read(2), (std::vector<uint8_t>{0xFA, 0xAA}));
    host.Write({0xAB});
    EXPECT_EQ(host.Read(2), (std::vector<uint8_t>{0xFA, 0xAB}));
    // Of these commands only 0x81, the read of the low pins, answers. One byte followed by an
    // empty queue therefore shows that the echoes are used up and the stream is in step.
    host.Write({0x85, 0x82, 0x00, 0x00, 0x81});
    EXPECT_EQ(host.Read(1).size(), 1u);
    EXPECT_EQ(host.Queued(), 0u);
}

TEST(SimChip, EchoesEveryOpcodeItDoesNotKnow) {
    UseConfig("[device]\n");
    Host host;
    // 0x8A is a real command on the later high-speed chips; here it has to be refused like the
    // others.
    for (uint8_t op : {0x00, 0x12, 0x8A, 0x8F, 0xAA, 0xFF}) {
        host.Write({op});
        EXPECT_EQ(host.Read(2), (std::vector<uint8_t>{0xFA, op}));
    }
    // Known commands answer nothing of the kind.
    host.Write({0x85, 0x87, 0x86, 0x00, 0x00, 0x80, 0x78, 0x7B});
    // The 0x00 operands count too: the loop above showed that 0x00 as an opcode is echoed, so an
    // empty queue proves that operands are consumed with their command.
    EXPECT_EQ(host.Queued(), 0u);
}

TEST(SimChip, PinsReadBackDrivenLevelsAndPullUps) {
    UseConfig("[device]\n");
    Host host;
    // Outputs: SK, DO, selects and reset; all high except DO and SK.
    host.Write({0x80, 0x78, 0x7B});
    EXPECT_EQ(host.ReadLow(), 0x78 | 0x84); // inputs DI (2) and line 7 read high
    // Direction 0x7B leaves bits 2 and 7 as inputs, which is the 0x84 in both checks. Here the
    // result is 0x8C: the driven lines follow the new level and the inputs stay high.
    host.Write({0x80, 0x08, 0x7B});
    EXPECT_EQ(host.ReadLow(), 0x08 | 0x84);
    // ACBUS: inputs pulled up except the ready line, low while the DSP is
    // not attached; a driven ACBUS line reads its level.
    EXPECT_EQ(host.ReadHigh(), 0xFE);
    host.Write({0x82, 0x00, 0x02});
    EXPECT_EQ(host.ReadHigh(), 0xFC);
}

// The writes break off inside the length of the 0x11 command and again before and inside the
// length of the 0x20 command. The engine must keep the unfinished part, and the flash its
// selection, for the three identification bytes to come out right.
TEST(SimChip, CommandSplitAcrossWritesCompletes) {
    UseConfig("[device]\nnor_type = 3\n");
    Host host;
    host.Write({0x80, uint8_t(0x78 & ~(1 << kCsNor)), 0x7B, 0x11, 0x00});
    host.Write({0x00, 0x9F, 0x20});
    host.Write({0x02});
    host.Write({0x00, 0x87, 0x80, 0x78, 0x7B});
    EXPECT_EQ(host.Read(3), (std::vector<uint8_t>{0xC2, 0x20, 0x12}));
}

// Direction 0x78 in place of 0x7B turns the clock and data outputs into inputs. The flash never
// sees the command, yet the engine still returns the three bytes asked for, read from a line that
// is pulled high.
TEST(SimChip, NoClockWhileClockLineIsAnInput) {
    UseConfig("[device]\nnor_type = 3\n");
    Host host;
    host.Write(
        {0x80, uint8_t(0x78 & ~(1 << kCsNor)), 0x78, 0x11, 0x00, 0x00, 0x9F, 0x20, 0x02, 0x00});
    EXPECT_EQ(host.Read(3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

TEST(SimChip, EepromHoldsTheNameAndRenameShowsAfterPortCycle) {
    UseConfig("[device]\nname = Vadrel\nserial = VA77\n");
    void* h = nullptr;
    ASSERT_EQ(Sim().OpenEx(const_cast<char*>("Vadrel A"), 2, &h), 0u);
    char manufacturer[32], id[16], description[64], serial[16];
    // The caller provides the string buffers, and EE_Read writes the texts through the pointers in
    // the structure.
    ProgramData data{};
    // The signature, with its first half zero, and the version tell the library which structure
    // layout it was given. Version 1 includes the FT2232 fields checked below, such as Rev5.
    data.Signature2 = 0xFFFFFFFF;
    data.Version = 1;
    data.Manufacturer = manufacturer;
    data.ManufacturerId = id;
    data.Description = description;
    data.SerialNumber = serial;
    ASSERT_EQ(Sim().EE_Read(h, &data), 0u);
    EXPECT_STREQ(description, "Vadrel");
    EXPECT_STREQ(serial, "VA77");
    EXPECT_EQ(data.Rev5, 1);

    char newName[] = "Garden Cam";
    char maker[] = "Telvor";
    char empty[] = "";
    ProgramData program{};
    program.Signature2 = 0xFFFFFFFF;
    program.Version = 1;
    program.VendorId = 0x0403;
    program.ProductId = 0x7C35;
    program.Manufacturer = maker;
    program.ManufacturerId = empty;
    program.Description = newName;
    program.SerialNumber = empty;
    program.MaxPower = 300;
    program.USBVersion5 = 0x0200;
    program.AIsHighCurrent = 1;
    ASSERT_EQ(Sim().EE_Program(h, &program), 0u);
    EXPECT_EQ(ListDescriptions()[0], "Vadrel A"); // not until it re-enumerates
    ASSERT_EQ(Sim().CyclePort(h), 0u);
    EXPECT_EQ(ListDescriptions(), (std::vector<std::string>{"Garden Cam A", "Garden Cam B"}));

    ProgramData back{};
    back.Signature2 = 0xFFFFFFFF;
    back.Version = 1;
    back.Manufacturer = manufacturer;
    back.ManufacturerId = id;
    back.Description = description;
    back.SerialNumber = serial;
    // Uses the handle opened before the port cycle, which must therefore still work afterwards.
    ASSERT_EQ(Sim().EE_Read(h, &back), 0u);
    EXPECT_STREQ(description, "Garden Cam");
    EXPECT_EQ(back.ProductId, 0x7C35);
    EXPECT_EQ(back.MaxPower, 300);
    EXPECT_EQ(back.USBVersion5, 0x0200);
    EXPECT_EQ(back.AIsHighCurrent, 1);

    // A description that does not fit the EEPROM's 64-byte string is refused.
    std::string tooLong(64, 'x');
    // With its terminator the text needs 65 bytes. All other fields are those accepted above, so a
    // refusal can only come from the description.
    program.Description = tooLong.data();
    EXPECT_NE(Sim().EE_Program(h, &program), 0u);
    Sim().Close(h);
}

// Both faults are set for the first call, so a single attempt at each must fail. The open itself
// is not affected.
TEST(SimChip, EepromAndPortFaults) {
    UseConfig("[device]\nfault_ee_program = 1\nfault_cycle_port = 1\n");
    void* h = nullptr;
    ASSERT_EQ(Sim().OpenEx(const_cast<char*>("Vadrel A"), 2, &h), 0u);
    char name[] = "New";
    ProgramData program{};
    program.Signature2 = 0xFFFFFFFF;
    program.Version = 1;
    program.Description = name;
    EXPECT_NE(Sim().EE_Program(h, &program), 0u);
    EXPECT_NE(Sim().CyclePort(h), 0u);
    Sim().Close(h);
}

TEST(SimChip, VariantWithoutCyclePort) {
    // This build of the library lies in its own directory. It is loaded with RTLD_LOCAL so that
    // its symbols, which have the same names, do not serve lookups made elsewhere in the process.
    std::string path = std::string(VADREL_SIM_DIR) + "/nocycle/libftd2xx.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlsym(library, "FT_CyclePort"), nullptr);
    EXPECT_NE(dlsym(library, "FT_EE_ReadEx"), nullptr);
    dlclose(library);
}

TEST(SimChip, ShortWriteAtTheKthCall) {
    UseConfig("[device]\nfault_short_write = 3\n");
    Host host; // its set-up writes once (call 1)
    uint8_t bytes[] = {0xAA, 0xAB};
    uint32_t written = 0;
    ASSERT_EQ(Sim().Write(host.handle(), bytes, 2, &written), 0u);
    EXPECT_EQ(written, 2u);
    // The third write in all, counting the set-up. The call still reports success, and only the
    // count shows that one of two bytes was taken. The next write is whole again: a plain number
    // strikes once.
    ASSERT_EQ(Sim().Write(host.handle(), bytes, 2, &written), 0u);
    EXPECT_EQ(written, 1u);
    ASSERT_EQ(Sim().Write(host.handle(), bytes, 2, &written), 0u);
    EXPECT_EQ(written, 2u);
}

TEST(SimChip, NoReadDataFromTheKthCallOn) {
    UseConfig("[device]\nfault_no_read_data = 2+\n");
    Host host;
    host.Write({0xAA});
    uint8_t buffer[2];
    uint32_t got = 0;
    ASSERT_EQ(Sim().Read(host.handle(), buffer, 1, &got), 0u);
    EXPECT_EQ(got, 1u);
    // The plus sign makes the fault last from the second read on. Each read succeeds with a count
    // of zero, as after a timeout.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Sim().Read(host.handle(), buffer, 1, &got), 0u);
        EXPECT_EQ(got, 0u);
    }
    // The echo was two bytes and one was read, so the other is held back and not lost.
    EXPECT_EQ(host.Queued(), 1u);
}

TEST(SimChip, TraceShowsCallsPinsAndDecodedTransactions) {
    std::string card = ScratchDir() + "/trace_card.img";
    { std::ofstream(card, std::ios::binary) << std::string(1 << 20, '\0'); }
    std::string tracePath = ScratchDir() + "/trace.txt";
    UseConfig("[sim]\ntrace = " + tracePath + "\n[device]\ncard_image = " + card + "\n");
    {
        // The inner block closes the device before the trace is read; the FT_Close line would be
        // missing otherwise.
        Host host;
        host.Transfer(kCsNor, {0x9F}, 3);
        host.Handshake();
        host.Transfer(kCsDsp, Bytes("KQRV"), 0);
        std::vector<uint8_t> idle(10, 0xFF);
        host.Transfer(kCsMmc, {0x40, 0, 0, 0, 0, 0x95}, 2);
        // 0x51 is 0x40 plus 17, and the argument bytes 0, 0, 4, 0 form 0x400, which is how the
        // trace must print it.
        host.Transfer(kCsMmc, {0x51, 0, 0, 0x04, 0, 0x95}, 2);
    }
    std::ifstream in(tracePath);
    std::stringstream text;
    text << in.rdbuf();
    // Each fragment is looked for anywhere in the trace, so their order is not tested.
    for (const char* expected :
         {"FT_OpenEx(\"Vadrel A\"", "FT_Write(dev0:A, ", "GPIO ADBUS", "CS_NOR=L", "NOR> 9F",
          "DSP> KQRV", "MMC> CMD0 arg 0x0", "MMC> CMD17 arg 0x400", "FT_Close(dev0:A)"}) {
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
    }
}

TEST(SimChip, TimedModeHoldsDataForItsWireTime) {
    UseConfig("[sim]\ntimed = 1\nusb_latency_us = 2000\n[device]\n");
    Host host;
    // 285.7 kHz: 4096 bytes take about 115 ms on the wire.
    host.Write({0x86, 0x14, 0x00, 0x20, 0xFF, 0x0F, 0x87});
    // Divisor 0x0014 gives 12 MHz / (2 * 21), about 285.7 kHz, and length 0x0FFF means 4096 bytes.
    // Asked right after the write, the queue cannot hold them all yet.
    EXPECT_LT(host.Queued(), 4096u);
    std::vector<uint8_t> buffer(4096);
    uint32_t got = 0;
    // The read timeout of 2000 ms is well above the 115 ms on the wire, so the single Read below
    // can wait for all the data.
    ASSERT_EQ(Sim().SetTimeouts(host.handle(), 2000, 100), 0u);
    ASSERT_EQ(Sim().Read(host.handle(), buffer.data(), 4096, &got), 0u);
    EXPECT_EQ(got, 4096u);
}

// The host's synchronisation loop writes the bad command until the echo is
// queued. In timed mode answers wait for the latency timer, so every echo of
// the loop must arrive before the answers that follow it.
TEST(SimChip, TimedSynchronisationLeavesNoStrayEchoes) {
    UseConfig("[sim]\ntimed = 1\n[device]\n");
    Host host;
    // A latency of 16 ms keeps the two-byte echo back long enough for the loop below to write
    // several times.
    ASSERT_EQ(Sim().SetLatencyTimer(host.handle(), 16), 0u);
    // Takes only what was queued when it started; bytes that arrive later stay. That is why an
    // echo delivered late would show in the reads at the end. A failed assertion leaves just this
    // lambda, not the test.
    auto drain = [&host] {
        uint32_t queued = host.Queued();
        while (queued > 0) {
            uint8_t buffer[20];
            uint32_t got = 0;
            ASSERT_EQ(Sim().Read(host.handle(), buffer, std::min<uint32_t>(queued, 20), &got), 0u);
            ASSERT_GT(got, 0u);
            queued -= got;
        }
    };
    int writes = 0;
    do {
        host.Write({0xAA});
        ++writes;
    } while (host.Queued() < 2);
    drain();
    host.Write({0xAB});
    while (host.Queued() < 1) {
    }
    drain();
    host.Write({0x85, 0x82, 0x00, 0x00, 0x81});
    auto low = host.Read(1);
    host.Write({0x83});
    auto high = host.Read(1);
    // Proves that the loop really wrote again while the first echo was held back; with a single
    // write there would be no extra echoes to go astray.
    EXPECT_GT(writes, 1);
    // A leftover echo would put 0xFA, 0xAA or 0xAB here in place of the pin levels.
    EXPECT_EQ(low, std::vector<uint8_t>{0xFC});
    EXPECT_EQ(high, std::vector<uint8_t>{0xFE});
}

} // namespace
} // namespace vadrel::simtest
