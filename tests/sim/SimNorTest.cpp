// The configuration flash: identification of every type, the record,
// erase, program and the backing file.
#include "SimHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vadrel::simtest {
namespace {

// Talks to a simulated SPI flash chip with its own opcodes: each Transfer sends one command, and
// the bytes read back are the evidence. A change to the memory takes a fixed order, which the
// tests follow: write enable (0x06), erase or program, then WaitReady until the status bit clears.
// Erasing sets bits to 1 and programming can only clear them. Each test calls UseConfig before it
// constructs its Host, and several look at the 96-byte record at 0x20000, judged by RecordSum.
std::vector<uint8_t> ReadFlash(Host& host, uint32_t address, size_t n) {
    return host.Transfer(
        kCsNor, {0x03, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}, n);
}

// Adds the 24 little-endian words modulo 2^32. A valid record sums to 0, so one of its words has
// to balance the others.
uint32_t RecordSum(const std::vector<uint8_t>& record) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 96; i += 4) {
        sum += Le32(&record[i]);
    }
    return sum;
}

// Status polls until write-in-progress clears; returns the polls that saw it set.
int WaitReady(Host& host) {
    int busy = 0;
    while (host.Transfer(kCsNor, {0x05}, 1)[0] & 0x01) {
        // Gives up after 101 busy polls, so a chip that never gets ready fails the caller's count
        // instead of hanging the test.
        if (++busy > 100) {
            break;
        }
    }
    return busy;
}

// Types 6 to 8 leave 0x9F unanswered (0xFF) and can be told apart only by the 0xAB signature. Both
// answers are needed: types 3 and 7 share the signature 0x12.
TEST(SimNor, IdentifiesEveryChipType) {
    struct Case {
        int type;
        std::vector<uint8_t> jedec;
        uint8_t signature;
    } cases[] = {
        {1, {0xC2, 0x20, 0x10}, 0x10}, {2, {0xC2, 0x20, 0x11}, 0x11}, {3, {0xC2, 0x20, 0x12}, 0x12},
        {4, {0xC2, 0x20, 0x13}, 0x13}, {5, {0xC2, 0x20, 0x14}, 0x14}, {6, {0xFF, 0xFF, 0xFF}, 0x10},
        {7, {0xFF, 0xFF, 0xFF}, 0x12}, {8, {0xFF, 0xFF, 0xFF}, 0x13},
    };
    for (const auto& c : cases) {
        UseConfig("[device]\nnor_type = " + std::to_string(c.type) + "\n");
        Host host;
        EXPECT_EQ(host.Transfer(kCsNor, {0x9F}, 3), c.jedec) << c.type;
        // 0xAB is followed by three dummy bytes before the signature comes out.
        EXPECT_EQ(host.Transfer(kCsNor, {0xAB, 0, 0, 0}, 1), std::vector<uint8_t>{c.signature})
            << c.type;
    }
}

TEST(SimNor, HoldsAValidRecordNamingTheDestination) {
    for (int dest : {0, 1}) {
        UseConfig("[device]\ndestmemory = " + std::to_string(dest) + "\n");
        Host host;
        auto record = ReadFlash(host, 0x20000, 96);
        EXPECT_EQ(Le32(&record[0]), uint32_t(dest));
        EXPECT_EQ(RecordSum(record), 0u);
        EXPECT_EQ(Le32(&record[52]), 80u); // JpegQuality
    }
}

TEST(SimNor, RecordFaults) {
    UseConfig("[device]\nfault_record = invalid\n");
    {
        Host host;
        EXPECT_NE(RecordSum(ReadFlash(host, 0x20000, 96)), 0u);
    }
    UseConfig("[device]\nfault_record = erased\n");
    {
        Host host;
        // An erased record fails the checksum too: 24 words of 0xFFFFFFFF add up to 0xFFFFFFE8.
        EXPECT_EQ(ReadFlash(host, 0x20000, 96), std::vector<uint8_t>(96, 0xFF));
    }
}

TEST(SimNor, EraseAndProgramNeedWriteEnableAndOnlyClearBits) {
    struct Case {
        int type;
        uint8_t erase;
        uint32_t unit;
    } cases[] = {{3, 0x20, 4096}, {8, 0xD8, 65536}};
    for (const auto& c : cases) {
        UseConfig("[device]\nnor_type = " + std::to_string(c.type) + "\nnor_busy = 3\n");
        Host host;
        // Without write enable nothing happens.
        host.Transfer(kCsNor, {c.erase, 0x02, 0x00, 0x00}, 0);
        EXPECT_EQ(WaitReady(host), 0);
        // The record's first word is not all ones, so reading 0xFF here would mean the erase had
        // been carried out.
        EXPECT_NE(ReadFlash(host, 0x20000, 4), std::vector<uint8_t>(4, 0xFF));

        host.Transfer(kCsNor, {0x06}, 0);
        EXPECT_EQ(host.Transfer(kCsNor, {0x05}, 1)[0] & 0x02, 0x02); // write enable latched
        // The address 0x20010 is not at the start of a unit; the whole unit around it is erased,
        // from 0x20000 on.
        host.Transfer(kCsNor, {c.erase, 0x02, 0x00, 0x10}, 0);
        EXPECT_EQ(WaitReady(host), 3);
        EXPECT_EQ(ReadFlash(host, 0x20000, 96), std::vector<uint8_t>(96, 0xFF));
        EXPECT_EQ(ReadFlash(host, 0x20000 + c.unit - 2, 2), std::vector<uint8_t>(2, 0xFF));
        EXPECT_NE(ReadFlash(host, 0x20000 + c.unit, 1)[0], 0x00);

        // Program, then program again: bits only go from 1 to 0.
        for (uint8_t value : {0xF0, 0x3C}) {
            // Every program needs its own write enable, as the latch does not outlast the one
            // before.
            host.Transfer(kCsNor, {0x06}, 0);
            host.Transfer(kCsNor, {0x02, 0x02, 0x00, 0x00, value, value}, 0);
            EXPECT_EQ(WaitReady(host), 3);
        }
        // 0xF0 & 0x3C = 0x30 in the two programmed bytes; the third was never programmed and keeps
        // its erased value.
        EXPECT_EQ(ReadFlash(host, 0x20000, 3), (std::vector<uint8_t>{0x30, 0x30, 0xFF}));
        // A program is refused without a new write enable.
        host.Transfer(kCsNor, {0x02, 0x02, 0x00, 0x00, 0x00}, 0);
        EXPECT_EQ(ReadFlash(host, 0x20000, 1)[0], 0x30);
    }
}

TEST(SimNor, PageProgramWrapsWithinItsPage) {
    UseConfig("[device]\nnor_type = 4\n");
    Host host;
    host.Transfer(kCsNor, {0x06}, 0);
    host.Transfer(kCsNor, {0x20, 0x03, 0x00, 0x00}, 0);
    WaitReady(host);
    host.Transfer(kCsNor, {0x06}, 0);
    // 0x300FF is the last byte of a 256-byte page. 0x11 lands there, and 0x22 goes back to 0x30000
    // instead of on to 0x30100.
    host.Transfer(kCsNor, {0x02, 0x03, 0x00, 0xFF, 0x11, 0x22}, 0);
    WaitReady(host);
    EXPECT_EQ(ReadFlash(host, 0x300FF, 2), (std::vector<uint8_t>{0x11, 0xFF}));
    EXPECT_EQ(ReadFlash(host, 0x30000, 1)[0], 0x22);
}

TEST(SimNor, BackingFileKeepsWhatWasWritten) {
    std::string path = ScratchDir() + "/flash.bin";
    // A file from an earlier run could already hold 0x5A and hide a write that was lost.
    std::filesystem::remove(path);
    std::string config = "[device]\nnor_type = 5\nnor_file = " + path + "\n";
    UseConfig(config);
    {
        Host host;
        host.Transfer(kCsNor, {0x06}, 0);
        host.Transfer(kCsNor, {0x20, 0x04, 0x00, 0x00}, 0);
        WaitReady(host);
        host.Transfer(kCsNor, {0x06}, 0);
        host.Transfer(kCsNor, {0x02, 0x04, 0x00, 0x00, 0x5A}, 0);
        WaitReady(host);
    }
    // Type 5 is a chip of 1 MiB, and the file holds all of it, not just the sector written.
    EXPECT_EQ(std::filesystem::file_size(path), 256u * 4096u);
    UseConfig(config); // a new world reads the same file
    Host host;
    EXPECT_EQ(ReadFlash(host, 0x40000, 1)[0], 0x5A);
    EXPECT_EQ(RecordSum(ReadFlash(host, 0x20000, 96)), 0u);
}

TEST(SimNor, SmallChipsHoldNoRecord) {
    // The signatures 0x10 and 0x11 of types 1 and 2 stand for 2^16 and 2^17 bytes, so the record's
    // address 0x20000 lies past their end.
    for (int type : {1, 2, 6}) {
        UseConfig("[device]\nnor_type = " + std::to_string(type) + "\n");
        Host host;
        // Reads wrap around the chip; an all-erased chip answers 0xFF.
        EXPECT_EQ(ReadFlash(host, 0x00000, 96), std::vector<uint8_t>(96, 0xFF)) << type;
    }
}

} // namespace
} // namespace vadrel::simtest
