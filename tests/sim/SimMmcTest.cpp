// The memory card in SPI mode, backed by an image made with mkfs.fat.
#include "SimHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vadrel::simtest {
namespace {

// Drives a simulated memory card with raw SPI command frames and compares what comes back with the
// bytes of the image file on disk. Each test builds an image with MakeImage, names it and the
// wanted behaviour through UseConfig, and only then constructs a Host. Frame, Command and FindR1
// reduce a command to its one-byte R1 answer, while ReadBlock also walks the data phase that
// follows. Data commands come after InitCard or an equivalent start-up, because the card begins in
// the idle state.
constexpr uint32_t kPartitionStart = 2048; // sectors

// Six bytes: the index with the start pattern 0x40, the argument high byte first, and a CRC byte.
// Frame(17, 446) gives 51 00 00 01 BE 95. 0x95 is the right CRC for command 0 with a zero
// argument, and the tests expect the other commands to be answered with it too.
std::vector<uint8_t> Frame(uint8_t index, uint32_t arg) {
    return {uint8_t(0x40 | index), uint8_t(arg >> 24), uint8_t(arg >> 16),
            uint8_t(arg >> 8),     uint8_t(arg),       0x95};
}

// First byte with the top bit clear within the first 8, or -1.
int FindR1(const std::vector<uint8_t>& bytes, size_t from = 0) {
    // The window is counted from `from` and cut at the end of the input, so index 7 is the last
    // place an answer counts when starting at 0.
    for (size_t i = from; i < bytes.size() && i < from + 8; ++i) {
        if ((bytes[i] & 0x80) == 0) {
            return int(i);
        }
    }
    return -1;
}

// Returns R1 alone, or -1 if none came within the 8 bytes read. Commands whose answer has more
// bytes need Transfer, Answer or ReadBlock instead.
int Command(Host& host, uint8_t index, uint32_t arg) {
    auto in = host.Transfer(kCsMmc, Frame(index, arg), 8);
    int at = FindR1(in);
    return at < 0 ? -1 : in[size_t(at)];
}

// A FAT image, with a partition table in front when `partitioned`.
std::string MakeImage(const std::string& name, bool partitioned) {
    std::string dir = ScratchDir();
    std::string fs = dir + "/" + name + ".fs";
    std::string image = dir + "/" + name + ".img";
    // mkfs.fat -C creates its output file and refuses one that already exists, so a leftover from
    // an earlier call has to go first.
    std::filesystem::remove(fs);
    std::ofstream(dir + "/hello.txt") << "Hello from the card\n";
    // The size is given in 1024-byte blocks, so the volume is 8 MiB or 16384 sectors. One sector
    // per cluster keeps the cluster count high enough for FAT16.
    std::string cmd = "mkfs.fat -C -F 16 -s 1 -n VADREL '" + fs +
                      "' 8192 >/dev/null && mcopy -i '" + fs + "' '" + dir +
                      "/hello.txt' ::HELLO.TXT";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "cannot make " << fs;
        return image;
    }
    std::vector<char> volume(std::filesystem::file_size(fs));
    std::ifstream(fs, std::ios::binary).read(volume.data(), long(volume.size()));
    std::vector<char> disk;
    if (partitioned) {
        disk.assign(kPartitionStart * 512, 0);
        // The first partition entry starts at byte 446 of sector 0: type at offset 4, first sector
        // at 8, sector count at 12.
        char* entry = &disk[446];
        entry[4] = 0x06; // FAT16
        uint32_t sectors = uint32_t(volume.size() / 512);
        for (int k = 0; k < 4; ++k) {
            // Both fields are little-endian: start 2048 (0x800) is stored as 00 08 00 00, and
            // 16384 sectors (0x4000) as 00 40 00 00.
            entry[8 + k] = char(kPartitionStart >> (8 * k));
            entry[12 + k] = char(sectors >> (8 * k));
        }
        disk[510] = 0x55;
        disk[511] = char(0xAA);
    }
    disk.insert(disk.end(), volume.begin(), volume.end());
    std::ofstream(image, std::ios::binary).write(disk.data(), long(disk.size()));
    return image;
}

std::vector<uint8_t> FileBytes(const std::string& path, size_t offset, size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(long(offset));
    std::vector<uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), long(n));
    return bytes;
}

// Brings the card to transfer state; returns the CMD1 attempts needed.
int InitCard(Host& host) {
    // Ten bytes of 0xFF give the card 80 clocks before its first command; the length field of 0x11
    // holds the count minus one, hence 9.
    host.Write({0x11, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Command(host, 0, 0), 0x01);
    for (int attempt = 1; attempt <= 200; ++attempt) {
        if (Command(host, 1, 0) == 0x00) {
            return attempt;
        }
    }
    // Zero means that the card was still not ready after 200 attempts, so callers can tell failure
    // from any real count.
    return 0;
}

// A single-block read of `length` bytes: data after R1 and the start token.
std::vector<uint8_t> ReadBlock(Host& host, uint8_t command, uint32_t address, size_t length,
                               size_t blocks = 1) {
    std::vector<uint8_t> out = Frame(command, address);
    // 1024 bytes per block leave room for the R1 gap, idle bytes, the token, up to 512 data bytes
    // and two CRC bytes.
    auto in = host.Transfer(kCsMmc, out, 1024 * blocks);
    int r1 = FindR1(in);
    EXPECT_EQ(r1 >= 0 ? in[size_t(r1)] : 0xFF, 0x00);
    std::vector<uint8_t> data;
    size_t pos = size_t(r1 + 1);
    for (size_t b = 0; b < blocks; ++b) {
        // The card sends 0xFF while it prepares data. The first other byte has to be the token
        // 0xFE; anything else ends the read with the blocks gathered so far.
        while (pos < in.size() && in[pos] == 0xFF) {
            ++pos;
        }
        EXPECT_LT(pos, in.size());
        if (pos >= in.size() || in[pos] != 0xFE) {
            ADD_FAILURE() << "no start token";
            return data;
        }
        data.insert(data.end(), in.begin() + long(pos + 1), in.begin() + long(pos + 1 + length));
        // Steps over the token, the data and the two CRC bytes, which are not compared, to the
        // idle bytes before the next block.
        pos += 1 + length + 2;
    }
    return data;
}

TEST(SimMmc, InitialisesAndAnswersStatusAndCsd) {
    std::string image = MakeImage("plain", false);
    struct Case {
        int taac, nsac;
    } cases[] = {{0x26, 0}, {0x0F, 0x19}};
    for (const auto& c : cases) {
        UseConfig("[device]\ncard_image = " + image + "\ncard_taac = " + std::to_string(c.taac) +
                  "\ncard_nsac = " + std::to_string(c.nsac) + "\ncard_op_cond_polls = 4\n");
        Host host;
        EXPECT_EQ(Command(host, 13, 0), -1); // no answer before GO_IDLE_STATE
        // Four polls answer idle (0x01) and the fifth answers 0x00.
        EXPECT_EQ(InitCard(host), 5);
        // Status has a second byte after R1, which Command would drop.
        auto status = host.Transfer(kCsMmc, Frame(13, 0), 8);
        int r1 = FindR1(status);
        ASSERT_GE(r1, 0);
        EXPECT_EQ(status[size_t(r1)], 0);
        EXPECT_EQ(status[size_t(r1) + 1], 0);
        auto csd = ReadBlock(host, 9, 0, 16);
        ASSERT_EQ(csd.size(), 16u);
        EXPECT_EQ(csd[1], c.taac);
        EXPECT_EQ(csd[2], c.nsac);
        EXPECT_EQ(csd[5] & 0x0F, 9); // 512-byte blocks
        EXPECT_EQ(csd[15] & 1, 1);
        // Capacity from C_SIZE and C_SIZE_MULT covers the image.
        uint32_t cSize = ((csd[6] & 0x03) << 10) | (csd[7] << 2) | (csd[8] >> 6);
        uint32_t mult = ((csd[9] & 0x03) << 1) | (csd[10] >> 7);
        // The capacity is (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) blocks of 2^9 bytes. For the 8 MiB
        // image, a multiplier field of 7 would go with a C_SIZE of 31: 32 << 18 = 8388608.
        EXPECT_EQ(uint64_t(cSize + 1) << (mult + 2 + 9), std::filesystem::file_size(image));
    }
}

TEST(SimMmc, ReadsPartitionTableSectorsAndMultipleBlocks) {
    std::string image = MakeImage("parted", true);
    UseConfig("[device]\ncard_image = " + image + "\n");
    Host host;
    ASSERT_GT(InitCard(host), 0);
    // Command 16 sets the block length, so the next read brings just the 16 bytes of the partition
    // entry. It is set back to 512 before whole sectors are read.
    ASSERT_EQ(Command(host, 16, 16), 0);
    auto entry = ReadBlock(host, 17, 446, 16);
    ASSERT_EQ(entry.size(), 16u);
    EXPECT_EQ(Le32(&entry[8]), kPartitionStart);
    ASSERT_EQ(Command(host, 16, 512), 0);
    const uint32_t base = kPartitionStart * 512;
    auto boot = ReadBlock(host, 17, base, 512);
    EXPECT_EQ(boot, FileBytes(image, base, 512));
    EXPECT_EQ(boot[510], 0x55);
    // Multiple blocks until STOP_TRANSMISSION, from a byte address.
    const uint32_t from = base + 1024;
    // The card goes on sending blocks until it is stopped; ReadBlock keeps the first three and
    // drops whatever else was clocked in.
    auto blocks = ReadBlock(host, 18, from, 512, 3);
    EXPECT_EQ(blocks, FileBytes(image, from, 3 * 512));
    auto stop = host.Transfer(kCsMmc, Frame(12, 0), 9);
    EXPECT_GE(FindR1(stop), 0);
    EXPECT_EQ(Command(host, 13, 0), 0); // back in step after the stop
}

TEST(SimMmc, ResponseAfterConfiguredGap) {
    std::string image = MakeImage("gap", false);
    UseConfig("[device]\ncard_image = " + image + "\ncard_ncr = 7\n");
    Host host;
    host.Write({0x11, 0, 0, 0xFF});
    auto in = host.Transfer(kCsMmc, Frame(0, 0), 8);
    // With a gap of 7, indexes 0 to 6 are idle and R1 is the last of the 8 bytes read, also the
    // last position FindR1 accepts.
    EXPECT_EQ(FindR1(in), 7);
    EXPECT_EQ(in[7], 0x01);
}

TEST(SimMmc, WriteBlockProtocol) {
    struct Case {
        const char* setting;
        bool accepted;
        bool busyForever;
    } cases[] = {{"", true, false},
                 {"fault_card_refuse_write = 1\n", false, false},
                 {"fault_card_busy = 1\n", true, true}};
    for (const auto& c : cases) {
        // The image is rebuilt for every case. Otherwise the block written by the first case would
        // still be there, and the refused write would seem to have gone through.
        std::string image = MakeImage("wp", false);
        UseConfig("[device]\ncard_image = " + image + "\ncard_write_busy = 5\n" + c.setting);
        Host host;
        ASSERT_GT(InitCard(host), 0);
        std::vector<uint8_t> block(512);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = uint8_t(i ^ 0xA5);
        }
        // Select, command, R1 poll, then in the same selection token, data,
        // CRC and the data response, then busy polls.
        host.Drive(kCsMmc, false);
        // 0x58 is command 24 (0x40 | 24) for byte address 0x1000, the offset checked in the file
        // below. 0x20 with length 7 then reads 8 bytes.
        host.Write({0x11, 5, 0, 0x58, 0, 0, 0x10, 0, 0x95, 0x20, 7, 0, 0x87});
        auto r1 = host.Read(8);
        ASSERT_GE(FindR1(r1), 0);
        EXPECT_EQ(r1[size_t(FindR1(r1))], 0);
        // The length 0x0203 is 515, one less than the 516 bytes sent: a 0xFF, the token 0xFE, 512
        // data bytes and two CRC bytes. A wrong count would make the chip take data as commands.
        std::vector<uint8_t> data = {0x11, 0x03, 0x02, 0xFF, 0xFE};
        data.resize(data.size() + block.size());
        std::copy(block.begin(), block.end(), data.end() - long(block.size()));
        for (uint8_t b : {0xFF, 0xFF, 0x20, 0x00, 0x00, 0x87}) {
            data.push_back(b);
        }
        host.Write(data);
        uint8_t response = host.Read(1)[0];
        // Only the low five bits carry the verdict, 00101 meaning accepted, so 0xE5 counts as well
        // as 0x05.
        EXPECT_EQ((response & 0x1F) == 0x05, c.accepted) << c.setting;
        int busy = 0;
        // Counts the one-byte reads before the line returns to 0xFF. The cap of 1000 ends the loop
        // for the card that stays busy, whose block is nevertheless stored.
        for (; busy < 1000; ++busy) {
            host.Write({0x20, 0, 0, 0x87});
            if (host.Read(1)[0] == 0xFF) {
                break;
            }
        }
        host.Drive(kCsMmc, true);
        if (c.busyForever) {
            EXPECT_EQ(busy, 1000);
        } else {
            EXPECT_EQ(busy, c.accepted ? 5 : 0);
        }
        auto written = FileBytes(image, 0x1000, 512);
        EXPECT_EQ(written == block, c.accepted) << c.setting;
    }
}

TEST(SimMmc, GoIdleAnsweredOnlyOnAttemptK) {
    std::string image = MakeImage("cmd0", false);
    struct Case {
        const char* value;
        int answeredOn;
    } cases[] = {{"3", 3}, {"51", 51}, {"never", 0}};
    // The value 51 succeeds on the very last attempt the loop makes, which separates it from
    // "never", where `answered` stays 0.
    for (const auto& c : cases) {
        UseConfig("[device]\ncard_image = " + image + "\nfault_card_cmd0 = " + c.value + "\n");
        Host host;
        int answered = 0;
        for (int attempt = 1; attempt <= 51 && answered == 0; ++attempt) {
            if (Command(host, 0, 0) == 0x01) {
                answered = attempt;
            }
        }
        EXPECT_EQ(answered, c.answeredOn) << c.value;
    }
}

TEST(SimMmc, OpCondNeverCompletes) {
    std::string image = MakeImage("opcond", false);
    UseConfig("[device]\ncard_image = " + image + "\nfault_card_op_cond = 1\n");
    Host host;
    EXPECT_EQ(InitCard(host), 0);
    EXPECT_EQ(Command(host, 1, 0), 0x01);
}

// The R1 and the `extra` bytes after it of one command.
std::vector<uint8_t> Answer(Host& host, uint8_t index, uint32_t arg, size_t extra) {
    // R1 may stand at index 7, so 8 + `extra` bytes are needed at the least. The result is empty
    // without an R1, otherwise exactly 1 + `extra` bytes long.
    auto in = host.Transfer(kCsMmc, Frame(index, arg), 9 + extra);
    const int at = FindR1(in);
    if (at < 0)
        return {};
    return {in.begin() + at, in.begin() + at + 1 + long(extra)};
}

TEST(SimMmc, SdKindsAnswerTheirStartUpCommands) {
    std::string image = MakeImage("sd", false);
    struct Case {
        const char* kind;
        bool ifCond, refusesCmd1, blocks;
    };
    const Case cases[] = {{"sd1", false, false, false},
                          {"sd2", true, false, false},
                          {"sdhc", true, true, true},
                          {"sdxc", true, true, true}};
    for (const Case& c : cases) {
        UseConfig("[device]\ncard_image = " + image + "\ncard_kind = " + c.kind +
                  "\ncard_op_cond_polls = 2\n");
        Host host;
        host.Write({0x11, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        ASSERT_EQ(Command(host, 0, 0), 0x01) << c.kind;
        // The argument holds a voltage range of 1 and the check pattern 0xAA, which a card that
        // knows the command echoes. One that does not sets the illegal-command bit: 0x05 is idle
        // (0x01) plus illegal (0x04).
        const auto ifCond = Answer(host, 8, 0x1AA, 4);
        ASSERT_EQ(ifCond.size(), 5u) << c.kind;
        if (c.ifCond) {
            EXPECT_EQ(ifCond, (std::vector<uint8_t>{0x01, 0, 0, 0x01, 0xAA})) << c.kind;
        } else {
            EXPECT_EQ(ifCond[0], 0x05) << c.kind;
        }
        EXPECT_EQ(Command(host, 41, 0x40000000), 0x05) << c.kind; // without APP_CMD first
        EXPECT_EQ(Command(host, 1, 0), c.refusesCmd1 ? 0x05 : 0x01) << c.kind;
        // A high-capacity card stays idle for a host without HCS.
        bool readyWithoutHcs = false;
        bool ready = false;
        for (uint32_t hcs : {0u, 0x40000000u}) {
            for (int i = 0; i < 5 && !ready; ++i) {
                // Command 55 makes only the next command an application command, so it is repeated
                // before each 41.
                EXPECT_LE(Command(host, 55, 0), 0x01) << c.kind;
                const int r1 = Command(host, 41, hcs);
                EXPECT_LE(r1, 0x01) << c.kind;
                ready = r1 == 0x00;
                // Once `ready` is set the inner loop no longer runs, so the pass with HCS cannot
                // overwrite a success reached without it.
                readyWithoutHcs = ready && hcs == 0;
            }
        }
        EXPECT_TRUE(ready) << c.kind;
        EXPECT_EQ(readyWithoutHcs, !c.blocks) << c.kind;
        const auto ocr = Answer(host, 58, 0, 4);
        ASSERT_EQ(ocr.size(), 5u) << c.kind;
        EXPECT_EQ(ocr[0], 0x00) << c.kind;
        // 0x80 says power-up is finished; 0x40 marks a card addressed by block number.
        EXPECT_EQ(ocr[1], c.blocks ? 0xC0 : 0x80) << c.kind;
        // Sector 1 of the image: block number 1, or byte address 512.
        EXPECT_EQ(ReadBlock(host, 17, c.blocks ? 1 : 512, 512), FileBytes(image, 512, 512))
            << c.kind;
        const auto csd = ReadBlock(host, 9, 0, 16);
        ASSERT_EQ(csd.size(), 16u) << c.kind;
        EXPECT_EQ(csd[0] >> 6, c.blocks ? 1 : 0) << c.kind; // CSD version
    }
}

TEST(SimMmc, LateTokensBusyStopAndAccessTime) {
    std::string image = MakeImage("wire", false);
    UseConfig("[device]\ncard_image = " + image +
              "\ncard_token_late_bits = 3\ncard_stop_busy = 20\ncard_access_us = 1000\n");
    Host host;
    InitCard(host);
    // 1 ms at 6 MHz: 750 idle bytes, then the token 3 bits late: 0xFF, then
    // 0001 1111 (the token's last bits and the data's first ones).
    auto in = host.Transfer(kCsMmc, Frame(17, 512), 1400);
    const int r1 = FindR1(in);
    ASSERT_GE(r1, 0);
    size_t pos = size_t(r1) + 1;
    while (pos < in.size() && in[pos] == 0xFF)
        ++pos;
    // Leaves at least 514 bytes after the token byte. ReadBlock does not fit here, as it expects a
    // token on a byte boundary.
    ASSERT_LT(pos, in.size() - 514);
    EXPECT_GE(pos - size_t(r1) - 1, 750u);
    const auto data = FileBytes(image, 512, 512);
    // The token's first five bits end a byte of 0xFF, so this byte holds its last three, 110, and
    // the top five data bits. A first data byte of 0xF8 would give 0xC0 | 0x1F = 0xDF.
    EXPECT_EQ(in[pos], uint8_t(0xFE << 5 | data[0] >> 3));
    EXPECT_EQ(in[pos + 1], uint8_t(data[0] << 5 | data[1] >> 3));
    // STOP_TRANSMISSION's busy time outlasts a deselect; a command sent
    // meanwhile is ignored.
    host.Transfer(kCsMmc, Frame(18, 0), 600);
    auto stop = host.Transfer(kCsMmc, Frame(12, 0), 4);
    auto busy = host.Transfer(kCsMmc, Frame(13, 0), 12);
    EXPECT_EQ(std::count(busy.begin(), busy.end(), 0x00), 12) << "still busy";
    auto after = host.Transfer(kCsMmc, {}, 16);
    // The first of these bytes may still be busy, so only the last is checked.
    EXPECT_EQ(after.back(), 0xFF);
    EXPECT_EQ(Command(host, 13, 0), 0x00);
}

} // namespace
} // namespace vadrel::simtest
