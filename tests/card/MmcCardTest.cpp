// The card driver against a scripted card.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card/ScriptedCard.h"
#include "device/card/MmcCard.h"

namespace vadrel {
namespace {

using test::ScriptedCard;

constexpr uint32_t kTransfer = 61440;

struct Rig {
    ScriptedCard card;
    MmcCard mmc;
    std::vector<uint8_t> buffer;
    explicit Rig(uint32_t bufferSize = kTransfer) : buffer(bufferSize) {}
    int Init(uint32_t clockHz = 6000000) { return card.Init(&mmc, buffer, clockHz); }
    // Reads and checks that nothing beyond `length` was written.
    std::vector<uint8_t> Read(uint32_t address, uint16_t length, int* result) {
        std::vector<uint8_t> out(length + 16u, 0xCC);
        *result = MmcRead(&mmc, address, out.data(), length);
        for (uint32_t i = length; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xCC) << "wrote past the end";
        out.resize(length);
        return out;
    }
    std::vector<uint8_t> Expected(uint32_t address, uint32_t length) const {
        return {card.memory.begin() + address, card.memory.begin() + address + length};
    }
};

TEST(MmcInitTest, SendsCommandsInOrderAndPicksLargestPartition) {
    Rig rig;
    rig.card.SetPartition(0, 8, 100);
    rig.card.SetPartition(1, 200, 300);
    rig.card.SetPartition(2, 600, 300); // equal to slot 1: the first wins
    rig.card.SetPartition(3, 1000, 2);
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.partitionBase, 200u * 512);
    EXPECT_FALSE(rig.card.selected);

    // The kind first: SEND_IF_COND and APP_CMD are illegal commands to a
    // MultiMediaCard, which then starts as it always has.
    std::vector<std::pair<int, uint32_t>> expected = {
        {0, 0},    {8, 0x1AA}, {55, 0},   {1, 0},    {13, 0}, {16, 16}, {17, 446},
        {17, 462}, {17, 478},  {17, 494}, {16, 512}, {9, 0},  {59, 1}};
    ASSERT_EQ(rig.card.commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rig.card.commands[i].index, expected[i].first) << i;
        EXPECT_EQ(rig.card.commands[i].argument, expected[i].second) << i;
    }
    ASSERT_EQ(rig.card.clocks.size(), 2u);
    EXPECT_EQ(rig.card.clocks[0], 400000u);
    EXPECT_EQ(rig.card.clocks[1], 6000000u);
    // TAAC 0x26 (1.5 ms) at 6 MHz: ten times that is 11250 bytes, shorter
    // than the time-out before the CSD, which stays.
    EXPECT_EQ(rig.mmc.tokenTimeout, MmcSafeTokenTimeout(6000000));
    EXPECT_EQ(rig.mmc.accessBytes, 1125u);
    EXPECT_EQ(rig.mmc.cardBytes, uint64_t{1} << 20);
    // Every frame carries its CRC7, and the card checks data CRCs from now on.
    EXPECT_EQ(rig.card.badCommandCrcs, 0);
    EXPECT_TRUE(rig.mmc.crcChecked);
    EXPECT_TRUE(rig.card.crcOn);
    EXPECT_EQ(rig.mmc.kind, MmcKind::kMmc);
    EXPECT_FALSE(rig.mmc.blockAddressed);
}

TEST(MmcInitTest, AllZeroPartitionTableGivesBaseZero) {
    Rig rig;
    rig.card.ClearPartitionTable();
    rig.card.memory[446 + 8] = 0x55; // a first sector without sectors is ignored
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.partitionBase, 0u);
}

TEST(MmcInitTest, RetryLimits) {
    struct Case {
        int idleOn, readyOn, r1Delay, expected, goIdleSent;
    };
    const Case cases[] = {
        {51, 1, 0, kMmcOk, 51},                                  // idle on the last allowed attempt
        {52, 1, 0, kMmcNoIdleState, 51},                         // never within the limit
        {0, 1, 0, kMmcNoIdleState, 51},  {1, 200, 0, kMmcOk, 1}, // ready on the 200th SEND_OP_COND
        {1, 201, 0, kMmcStillIdle, 1},   {1, 1, 8, kMmcOk, 1},   // Ncr of 8 bytes: R1 in the ninth
        {1, 1, 9, kMmcNoIdleState, 51},                          // one byte too late
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.card.SetPartition(0, 4, 10);
        rig.card.idleOnAttempt = c.idleOn;
        rig.card.readyOnAttempt = c.readyOn;
        rig.card.r1Delay = c.r1Delay;
        EXPECT_EQ(rig.Init(), c.expected) << c.idleOn << " " << c.readyOn << " " << c.r1Delay;
        EXPECT_EQ(rig.card.CountCommands(0), c.goIdleSent);
        if (c.readyOn > 200) {
            EXPECT_EQ(rig.card.CountCommands(1), 200);
        }
        EXPECT_FALSE(rig.card.selected);
    }
}

TEST(MmcInitTest, R1InNinthByteWorksForReadsAndWrites) {
    Rig rig;
    rig.card.r1Delay = 8;
    rig.card.SetPartition(0, 16, 1000);
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.partitionBase, 16u * 512);
    int result = -1;
    EXPECT_EQ(rig.Read(1024, 512, &result), rig.Expected(16 * 512 + 1024, 512));
    EXPECT_EQ(result, kMmcOk);
    EXPECT_EQ(rig.Read(1000, 700, &result), rig.Expected(16 * 512 + 1000, 700));
    EXPECT_EQ(result, kMmcOk);
    std::vector<uint8_t> block(512, 0x3C);
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 2048, block.data(), 512), kMmcOk);
    EXPECT_EQ(rig.Expected(16 * 512 + 2048, 512), block);
}

TEST(MmcInitTest, StatusAndClockFailures) {
    struct Case {
        uint8_t first, second;
        bool answer;
        int expected;
    };
    const Case cases[] = {
        {0x00, 0x00, true, kMmcOk},
        {0x04, 0x00, true, kMmcStatusError}, // error bits in the first byte
        {0x00, 0x01, true, kMmcStatusError}, // error bits only in the second byte
        {0x00, 0x00, false, kMmcNoResponse}, // no answer
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.card.statusFirst = c.first;
        rig.card.statusSecond = c.second;
        rig.card.answerStatus = c.answer;
        EXPECT_EQ(rig.Init(), c.expected);
        EXPECT_FALSE(rig.card.selected);
        // The card's own byte is kept beside the result, never as the result.
        if (c.expected == kMmcStatusError) {
            EXPECT_EQ(rig.mmc.lastResponse, c.first != 0 ? c.first : c.second);
        }
    }
    Rig rig;
    rig.card.clockFailures = 1;
    EXPECT_EQ(rig.Init(), kMmcClockFailed);
    EXPECT_TRUE(rig.card.commands.empty());
}

TEST(MmcInitTest, SlowCardReadsPartitionTableBeforeCsdIsKnown) {
    // 1.2 ms of access time at 6 MHz: far more than any time-out of zero.
    Rig rig;
    rig.card.accessBytes = 900;
    rig.card.SetPartition(1, 40, 500);
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.partitionBase, 40u * 512);
}

TEST(MmcInitTest, UnreadableCsdKeepsSafeTimeout) {
    Rig rig;
    rig.card.answerCsd = false;
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.tokenTimeout, MmcSafeTokenTimeout(6000000));
    EXPECT_FALSE(rig.card.selected);
}

TEST(MmcTokenTimeoutTest, FromCsd) {
    EXPECT_EQ(MmcTokenTimeoutFromCsd(0x26, 0, 6000000), 11250u);
    // 10 ms x 8.0 at 6 MHz: ten times 60000 bytes, no longer cut to 16 bits.
    EXPECT_EQ(MmcTokenTimeoutFromCsd(0x7F, 0, 6000000), 600000u);
    EXPECT_EQ(MmcTokenTimeoutFromCsd(0x7F, 255, 6000000), 600000u + 10u * 25500u / 8u);
    // NSAC counts 100 clocks: 10 x 100 x 50 / 8.
    EXPECT_EQ(MmcTokenTimeoutFromCsd(0x08, 50, 6000000), 6250u);
    // A reserved TAAC value would mean no wait at all.
    EXPECT_EQ(MmcTokenTimeoutFromCsd(0x00, 0, 6000000), 256u);
    // The safe time-out covers the longest access time the CSD can express.
    EXPECT_EQ(MmcSafeTokenTimeout(6000000), (6000000u * 80 / 1000 + 25500 + 7) / 8);
    EXPECT_EQ(MmcSafeTokenTimeout(400000), (400000u * 80 / 1000 + 25500 + 7) / 8);
}

TEST(MmcInitTest, SlowCardReadsAfterTheCsd) {
    // TAAC 0x7F states 80 ms; a card that takes 70000 byte times (93 ms at
    // 6 MHz, beyond any 16-bit count) before each token still reads.
    Rig rig;
    rig.card.SetCsd(0x7F, 0, rig.card.memory.size());
    rig.card.SetPartition(0, 4, 100);
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.tokenTimeout, 600000u);
    rig.card.accessBytes = 70000;
    int result = -1;
    EXPECT_EQ(rig.Read(1024, 512, &result), rig.Expected(4 * 512 + 1024, 512));
    EXPECT_EQ(result, kMmcOk);
    EXPECT_EQ(rig.Read(100, 2000, &result), rig.Expected(4 * 512 + 100, 2000));
    EXPECT_EQ(result, kMmcOk);
}

TEST(MmcInitTest, BadCsdKeepsSafeTimeoutAndFullAddressRange) {
    Rig rig;
    rig.card.csd[15] ^= 0x02; // CRC7 no longer matches
    ASSERT_EQ(rig.Init(), kMmcOk);
    EXPECT_EQ(rig.mmc.tokenTimeout, MmcSafeTokenTimeout(6000000));
    EXPECT_EQ(rig.mmc.cardBytes, kMmcMaxByteAddressed);
}

TEST(MmcInitTest, LinkFailureEndsTheStartUpAtOnce) {
    // A receive that fails is the link, not a busy card: no retries.
    for (int64_t from : {0, 1, 3, 6, 9}) {
        Rig rig;
        rig.card.SetPartition(0, 4, 10);
        rig.card.failReceivesFrom = from;
        EXPECT_EQ(rig.Init(), kMmcLinkFailed) << from;
        EXPECT_LE(rig.card.commands.size(), 10u) << from;
        EXPECT_LE(rig.card.CountCommands(1), 2) << from;
    }
}

TEST(MmcInitTest, PartitionsAreCheckedAgainstTheCardsCapacity) {
    // The card holds 1 MiB = 2048 sectors.
    struct Case {
        const char* what;
        uint32_t first[4], sectors[4];
        int expected;
        uint32_t base;
    };
    const Case cases[] = {
        {"inside", {8, 0, 0, 0}, {2040, 0, 0, 0}, kMmcOk, 8 * 512},
        {"one sector beyond", {8, 0, 0, 0}, {2041, 0, 0, 0}, kMmcBadPartition, 0},
        // Start x 512 wraps to 0 in 32 bits: never mounted at the card's start.
        {"start wraps", {0x00800000, 0, 0, 0}, {100, 0, 0, 0}, kMmcBadPartition, 0},
        // First + count wraps in 32 bits.
        {"end wraps", {0xFFFFFF00, 0, 0, 0}, {0x200, 0, 0, 0}, kMmcBadPartition, 0},
        // A larger entry beyond the card is passed over for one inside.
        {"larger one beyond", {16, 100, 0, 0}, {100000, 50, 0, 0}, kMmcOk, 100 * 512},
        {"no table", {0, 0, 0, 0}, {0, 0, 0, 0}, kMmcOk, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (int i = 0; i < 4; ++i)
            rig.card.SetPartition(i, c.first[i], c.sectors[i]);
        EXPECT_EQ(rig.Init(), c.expected) << c.what;
        if (c.expected == kMmcOk) {
            EXPECT_EQ(rig.mmc.partitionBase, c.base) << c.what;
        }
        EXPECT_FALSE(rig.card.selected) << c.what;
    }
}

TEST(MmcReadTest, AddressesBeyondTheCardAreNeverSent) {
    Rig rig;
    rig.card.SetPartition(0, 1024, 1024); // the card's second half
    ASSERT_EQ(rig.Init(), kMmcOk);
    rig.card.commands.clear();
    std::vector<uint8_t> block(512, 1);
    int result = -1;
    rig.Read(1023 * 512, 512, &result);
    EXPECT_EQ(result, kMmcOk);
    rig.Read(1024 * 512, 512, &result);
    EXPECT_EQ(result, kMmcOutOfRange);
    rig.Read(1024 * 512 - 10, 20, &result);
    EXPECT_EQ(result, kMmcOutOfRange);
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 1024 * 512, block.data(), 512), kMmcOutOfRange);
    // A partition-relative address that wraps 32 bits with the base.
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 0xFFFFFE00u, block.data(), 512), kMmcOutOfRange);
    ASSERT_EQ(rig.card.commands.size(), 1u); // only the read inside the card
}

TEST(MmcReadTest, RefusedReadsAndErrorTokensFail) {
    // An R1 with error bits or a data error token means no block follows;
    // the bytes after it are never taken as data.
    for (bool token : {false, true}) {
        Rig rig;
        ASSERT_EQ(rig.Init(), kMmcOk);
        if (token) {
            rig.card.errorToken = true;
        } else {
            rig.card.readR1 = 0x20;
        }
        int result = -1;
        rig.Read(1024, 512, &result);
        EXPECT_EQ(result, kMmcReadFailed) << token;
        rig.Read(100, 300, &result);
        EXPECT_EQ(result, kMmcReadFailed) << token;
        EXPECT_FALSE(rig.card.selected);
        EXPECT_EQ(rig.card.commands.back().index, 12);
    }
}

TEST(MmcReadTest, PathsAndAddresses) {
    Rig rig;
    rig.card.SetPartition(0, 2, 1000);
    ASSERT_EQ(rig.Init(), kMmcOk);
    const uint32_t base = 2 * 512;

    rig.card.commands.clear();
    int result = -1;
    EXPECT_EQ(rig.Read(1024, 512, &result), rig.Expected(base + 1024, 512));
    EXPECT_EQ(result, kMmcOk);
    ASSERT_EQ(rig.card.commands.size(), 1u);
    EXPECT_EQ(rig.card.commands[0].index, 17);
    EXPECT_EQ(rig.card.commands[0].argument, base + 1024);

    rig.card.commands.clear();
    EXPECT_EQ(rig.Read(1000, 512, &result), rig.Expected(base + 1000, 512));
    EXPECT_EQ(result, kMmcOk);
    ASSERT_EQ(rig.card.commands.size(), 2u);
    EXPECT_EQ(rig.card.commands[0].index, 18);
    EXPECT_EQ(rig.card.commands[0].argument, base + 512);
    EXPECT_EQ(rig.card.commands[1].index, 12);
    EXPECT_FALSE(rig.card.selected);

    // Aligned but longer, and a read that ends inside a block.
    EXPECT_EQ(rig.Read(512, 4096, &result), rig.Expected(base + 512, 4096));
    EXPECT_EQ(result, kMmcOk);
    EXPECT_EQ(rig.Read(3, 1, &result), rig.Expected(base + 3, 1));
    EXPECT_EQ(result, kMmcOk);
    // Length 0 still ends the command cleanly.
    rig.card.commands.clear();
    EXPECT_EQ(MmcRead(&rig.mmc, 0, nullptr, 0), kMmcOk);
    ASSERT_EQ(rig.card.commands.size(), 2u);
    EXPECT_EQ(rig.card.commands[1].index, 12);
}

TEST(MmcReadTest, ShortReadsClockOnlyWhatTheyNeed) {
    Rig rig;
    ASSERT_EQ(rig.Init(), kMmcOk);
    rig.card.receives.clear();
    int result = -1;
    EXPECT_EQ(rig.Read(100, 200, &result), rig.Expected(100, 200));
    EXPECT_EQ(result, kMmcOk);
    uint64_t clocked = 0;
    for (uint32_t n : rig.card.receives)
        clocked += n;
    EXPECT_LT(clocked, 2048u); // not a whole 61440-byte buffer
}

TEST(MmcReadTest, DataAndCrcStraddlingTransfers) {
    // With R1 first and 253 access bytes every block takes 768 bytes, so the
    // 80th block's first CRC byte is the last byte of the first 61440-byte
    // transfer and its second CRC byte the first of the next.
    Rig rig;
    rig.card.accessBytes = 253;
    rig.card.ClearPartitionTable();
    ASSERT_EQ(rig.Init(), kMmcOk);
    rig.card.receives.clear();
    int result = -1;
    EXPECT_EQ(rig.Read(0, 65535, &result), rig.Expected(0, 65535));
    EXPECT_EQ(result, kMmcOk);
    ASSERT_GE(rig.card.receives.size(), 2u);
    EXPECT_EQ(rig.card.receives[0], kTransfer);

    // Data that continues across a transfer end: 3 access bytes put the
    // boundary inside a block.
    rig.card.accessBytes = 3;
    EXPECT_EQ(rig.Read(700, 65000, &result), rig.Expected(700, 65000));
    EXPECT_EQ(result, kMmcOk);
}

TEST(MmcReadTest, EveryStraddlePositionWithSmallTransfers) {
    // A small transfer buffer moves the transfer boundaries through every
    // state of the walk: R1, token wait, data, both CRC bytes.
    for (uint32_t access : {0u, 1u, 2u, 5u, 40u, 513u}) {
        for (uint32_t bufferSize : {1024u, 1031u, 1537u}) {
            Rig rig(bufferSize);
            rig.card.accessBytes = access;
            rig.card.ClearPartitionTable();
            ASSERT_EQ(rig.Init(), kMmcOk);
            for (uint32_t address : {0u, 1u, 511u, 513u, 1000u}) {
                for (uint16_t length : {1, 511, 512, 513, 1500, 5000}) {
                    int result = -1;
                    auto got = rig.Read(address, length, &result);
                    ASSERT_EQ(result, kMmcOk)
                        << access << " " << bufferSize << " " << address << " " << length;
                    ASSERT_EQ(got, rig.Expected(address, length))
                        << access << " " << bufferSize << " " << address << " " << length;
                }
            }
        }
    }
}

TEST(MmcReadTest, TokenTimeoutBoundary) {
    // At 6 MHz the time-out is the safe one (TAAC 0x26 asks for less): that
    // many bytes may be examined; the token is the (access + 1)th byte after R1.
    const uint32_t limit = MmcSafeTokenTimeout(6000000);
    for (uint32_t access : {limit - 1, limit}) {
        Rig rig;
        rig.card.ClearPartitionTable();
        ASSERT_EQ(rig.Init(), kMmcOk);
        ASSERT_EQ(rig.mmc.tokenTimeout, limit);
        rig.card.accessBytes = access;
        const bool inTime = access < limit;
        int result = -1;
        rig.Read(1024, 512, &result); // single block
        EXPECT_EQ(result, inTime ? kMmcOk : kMmcReadFailed) << access;
        rig.Read(1000, 512, &result); // multiple blocks
        EXPECT_EQ(result, inTime ? kMmcOk : kMmcReadFailed) << access;
        EXPECT_FALSE(rig.card.selected);
        // A failed multiple-block read still stops the card's stream.
        EXPECT_EQ(rig.card.commands.back().index, 12);
    }
}

TEST(MmcReadTest, MissingR1Fails) {
    Rig rig;
    ASSERT_EQ(rig.Init(), kMmcOk);
    rig.card.r1Delay = 9;
    int result = -1;
    rig.Read(1024, 512, &result);
    EXPECT_EQ(result, kMmcReadFailed);
    rig.Read(10, 100, &result);
    EXPECT_EQ(result, kMmcReadFailed);
    EXPECT_FALSE(rig.card.selected);
}

TEST(MmcWriteTest, ResponsesAndLastError) {
    Rig rig;
    rig.card.SetPartition(0, 8, 1000);
    ASSERT_EQ(rig.Init(), kMmcOk);
    std::vector<uint8_t> block(512);
    for (int i = 0; i < 512; ++i)
        block[i] = static_cast<uint8_t>(i * 3 + 1);

    rig.card.dataResponse = 0xE5;
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 4096, block.data(), 512), kMmcOk);
    EXPECT_EQ(rig.Expected(8 * 512 + 4096, 512), block);
    EXPECT_EQ(rig.card.commands.back().argument, 8u * 512 + 4096);
    EXPECT_EQ(MmcTakeLastError(&rig.mmc), 0u);

    rig.card.dataResponse = 0x0B; // CRC error
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 0, block.data(), 512), kMmcWriteRefused);
    EXPECT_EQ(rig.mmc.lastErrorDetail, 0x0Bu);
    EXPECT_EQ(MmcTakeLastError(&rig.mmc), 70u + 11u * 65536u);
    EXPECT_EQ(MmcTakeLastError(&rig.mmc), 0u);
    EXPECT_FALSE(rig.card.selected);

    rig.card.dataResponse = 0xE5;
    rig.card.writeR1 = 0x20; // address error
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 0, block.data(), 512), kMmcWriteRefused);
    EXPECT_EQ(MmcTakeLastError(&rig.mmc), 70u + 0x20u * 65536u);

    rig.card.writeR1 = 0x00;
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 0, block.data(), 100), kMmcWriteRefused);
}

TEST(MmcWriteTest, BusyWaitIsBoundedInTime) {
    Rig rig;
    ASSERT_EQ(rig.Init(), kMmcOk);
    std::vector<uint8_t> block(512, 0x11);
    rig.card.busyBytes = 1000; // a card busy for a while is waited for
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 512, block.data(), 512), kMmcOk);
    EXPECT_EQ(rig.Expected(512, 512), block);

    // A card that stays busy: the wait paces itself with the sleep hook and
    // ends once sleeps and wire time make up the stated limit.
    rig.card.busyForever = true;
    rig.card.receives.clear();
    rig.card.sleptMs = 0;
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 512, block.data(), 512), kMmcBusy);
    uint64_t clocked = 0;
    for (uint32_t n : rig.card.receives)
        clocked += n;
    const uint64_t wireMs = clocked * 8 / 6000; // bytes at 6 MHz
    EXPECT_GE(rig.card.sleptMs + wireMs, kMmcWriteBusyLimitMs);
    EXPECT_LE(rig.card.sleptMs + wireMs, kMmcWriteBusyLimitMs + 10);
    EXPECT_GT(rig.card.sleptMs, 0u);
    EXPECT_EQ(MmcTakeLastError(&rig.mmc), 0x4Du); // detail: the last busy byte, 0
    EXPECT_FALSE(rig.card.selected);

    // A shorter limit is kept as well.
    rig.mmc.writeBusyLimitMs = 0;
    rig.card.receives.clear();
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 512, block.data(), 512), kMmcBusy);
    EXPECT_LE(rig.card.receives.size(), 4u);
}

TEST(MmcWriteTest, LinkFailureIsNoCardAnswer) {
    Rig rig;
    ASSERT_EQ(rig.Init(), kMmcOk);
    std::vector<uint8_t> block(512, 0x22);
    rig.card.failReceivesFrom = rig.card.receiveCalls;
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 512, block.data(), 512), kMmcLinkFailed);
    EXPECT_EQ(MmcTakeLastError(&rig.mmc), static_cast<uint32_t>(kMmcLinkFailed));
    int result = -1;
    rig.Read(1024, 512, &result);
    EXPECT_EQ(result, kMmcLinkFailed);
}

TEST(MmcInitTest, RefusesTooSmallBuffer) {
    Rig rig(512);
    EXPECT_EQ(rig.Init(), kMmcReadFailed);
    EXPECT_TRUE(rig.card.commands.empty());
}

// ---- CRC16 of data blocks ----------------------------------------------------

TEST(MmcCrcTest, KnownValuesAndContinuation) {
    // CRC-16/XMODEM of "123456789" is 0x31C3; a block of zeros has CRC 0.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(MmcCrc16(digits, 9), 0x31C3);
    std::vector<uint8_t> zeros(512, 0);
    EXPECT_EQ(MmcCrc16(zeros.data(), 512), 0);
    // 512 bytes of 0xFF, as cards document it: 0x7FA1.
    std::vector<uint8_t> ones(512, 0xFF);
    EXPECT_EQ(MmcCrc16(ones.data(), 512), 0x7FA1);
    // Continued in pieces of every size gives the same as in one go.
    std::vector<uint8_t> data(700);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint16_t whole = MmcCrc16(data.data(), 700);
    for (uint32_t split = 0; split <= 700; split += 37) {
        EXPECT_EQ(MmcCrc16(data.data() + split, 700 - split, MmcCrc16(data.data(), split)), whole)
            << split;
    }
}

// A bit flipped on the wire in block `flipBlock` (counted from the first
// block of the read), `repeats` times in a row.
struct ReadFlipCase {
    const char* what;
    uint32_t address;
    uint16_t length;
    int flipBlock;
    int repeats;
    int result;
    uint32_t retries;
};

TEST(MmcCrcTest, ReadBlocksFailingTheirCheckAreReadAgain) {
    const ReadFlipCase cases[] = {
        {"single block, once", 1024, 512, 1, 1, kMmcOk, 1},
        {"single block, three times", 1024, 512, 1, 3, kMmcOk, 3},
        {"single block, every time", 1024, 512, 1, 4, kMmcDataCorrupt, 3},
        {"first of several blocks", 512, 4096, 1, 1, kMmcOk, 1},
        {"middle block", 512, 4096, 4, 2, kMmcOk, 2},
        {"last block, only partly wanted", 100, 1500, 3, 1, kMmcOk, 1},
        {"first block, only partly wanted", 500, 1000, 1, 1, kMmcOk, 1},
        {"one block of many, every time", 0, 20000, 20, 4, kMmcDataCorrupt, 3},
        {"two blocks apart", 0, 20000, 5, 1, kMmcOk, 1},
    };
    for (const ReadFlipCase& c : cases) {
        Rig rig;
        ASSERT_EQ(rig.Init(), kMmcOk);
        rig.card.flipReadAddress = (c.address / 512 + c.flipBlock - 1) * 512;
        rig.card.flipRepeats = c.repeats;
        int result = -1;
        std::vector<uint8_t> got = rig.Read(c.address, c.length, &result);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(rig.mmc.readRetries, c.retries) << c.what;
        if (result == kMmcOk) {
            EXPECT_EQ(got, rig.Expected(c.address, c.length)) << c.what;
        }
        EXPECT_FALSE(rig.card.selected) << c.what;
        // The card answers the next read as before.
        rig.card.flipReadAddress = -1;
        EXPECT_EQ(rig.Read(c.address, c.length, &result), rig.Expected(c.address, c.length))
            << c.what;
        EXPECT_EQ(result, kMmcOk) << c.what;
    }
}

TEST(MmcCrcTest, WrittenBlocksCarryTheirCrcAndAreSentAgainOnCrcError) {
    struct Case {
        const char* what;
        bool refuseCrcOnOff;
        int repeats;
        int result;
        uint32_t retries;
        bool stored; // the card holds exactly the block
    };
    const Case cases[] = {
        {"flipped once", false, 1, kMmcOk, 1, true},
        {"flipped three times", false, 3, kMmcOk, 3, true},
        {"flipped every time", false, 4, kMmcWriteRefused, 3, false},
        // Without the card's check the damaged block is stored: nothing can
        // tell, which is why the check is turned on.
        {"card without CRC checking", true, 1, kMmcOk, 0, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.card.refuseCrcOnOff = c.refuseCrcOnOff;
        ASSERT_EQ(rig.Init(), kMmcOk) << c.what;
        EXPECT_EQ(rig.mmc.crcChecked, !c.refuseCrcOnOff) << c.what;
        std::vector<uint8_t> block(512);
        for (int i = 0; i < 512; ++i)
            block[i] = static_cast<uint8_t>(i * 5 + 3);
        rig.card.flipWriteBlock = rig.card.blocksWritten + 1;
        rig.card.flipRepeats = c.repeats;
        EXPECT_EQ(MmcWriteBlock(&rig.mmc, 8192, block.data(), 512), c.result) << c.what;
        EXPECT_EQ(rig.mmc.writeRetries, c.retries) << c.what;
        EXPECT_EQ(rig.Expected(8192, 512) == block, c.stored) << c.what;
        if (c.result != kMmcOk) {
            EXPECT_EQ(MmcTakeLastError(&rig.mmc), 70u + 0x0Bu * 65536u) << c.what;
        }
        EXPECT_FALSE(rig.card.selected) << c.what;
    }
}

// ---- Read-ahead --------------------------------------------------------------

TEST(MmcReadAheadTest, LongReadsStreamOnAndTheNextTransferIsAskedForFirst) {
    Rig rig(65536);
    ASSERT_EQ(rig.Init(), kMmcOk);
    MmcSetReadAhead(&rig.mmc, ScriptedCard::Request, ScriptedCard::Collect);
    rig.card.commands.clear();
    const uint16_t chunk = 61440;
    for (uint32_t k = 0; k < 6; ++k) {
        int result = -1;
        EXPECT_EQ(rig.Read(k * chunk, chunk, &result), rig.Expected(k * chunk, chunk)) << k;
        EXPECT_EQ(result, kMmcOk) << k;
        // Between reads the stream stays open with a transfer on its way.
        EXPECT_TRUE(rig.card.selected);
        EXPECT_FALSE(rig.card.owed.empty());
    }
    // One READ_MULTIPLE_BLOCK for all six reads.
    ASSERT_EQ(rig.card.commands.size(), 1u);
    EXPECT_EQ(rig.card.commands[0].index, 18);
    // Every collect came after a later request was made: never was the
    // wire left without a transfer to clock, except at the very first.
    int64_t requested = 0;
    int64_t collected = 0;
    for (size_t i = 0; i < rig.card.aheadLog.size(); ++i) {
        const int64_t e = rig.card.aheadLog[i];
        if (e > 0) {
            requested += e;
        } else {
            collected -= e;
            EXPECT_GT(requested, collected) << "collect " << i << " left nothing on its way";
        }
    }
    // A read elsewhere ends the stream first; then it reads the right bytes.
    int result = -1;
    EXPECT_EQ(rig.Read(100, 300, &result), rig.Expected(100, 300));
    EXPECT_EQ(result, kMmcOk);
    EXPECT_TRUE(rig.card.owed.empty());
    EXPECT_FALSE(rig.card.selected);
    ASSERT_GE(rig.card.commands.size(), 3u);
    EXPECT_EQ(rig.card.commands[1].index, 12);
    EXPECT_EQ(rig.card.commands[2].index, 18);
}

TEST(MmcReadAheadTest, EndStreamWritesAndBadBlocksLeaveTheCardClean) {
    Rig rig(65536);
    ASSERT_EQ(rig.Init(), kMmcOk);
    MmcSetReadAhead(&rig.mmc, ScriptedCard::Request, ScriptedCard::Collect);
    int result = -1;
    rig.Read(0, 40000, &result);
    ASSERT_EQ(result, kMmcOk);
    ASSERT_TRUE(rig.card.selected);
    EXPECT_EQ(MmcEndStream(&rig.mmc), kMmcOk);
    EXPECT_FALSE(rig.card.selected);
    EXPECT_TRUE(rig.card.owed.empty());
    EXPECT_EQ(rig.card.commands.back().index, 12);
    EXPECT_EQ(MmcEndStream(&rig.mmc), kMmcOk); // nothing open: nothing sent
    EXPECT_EQ(rig.card.commands.back().index, 12);

    // A write in the middle of streaming ends the stream first.
    rig.Read(0, 40000, &result);
    std::vector<uint8_t> block(512, 0x5C);
    EXPECT_EQ(MmcWriteBlock(&rig.mmc, 512 * 200, block.data(), 512), kMmcOk);
    EXPECT_EQ(rig.Expected(512 * 200, 512), block);
    EXPECT_TRUE(rig.card.owed.empty());

    // A bad block in a continued stream is read again from a new command.
    rig.Read(0, 40000, &result);
    // (A block beyond what the last collect already brought in.)
    rig.card.flipReadAddress = 40448 + 70 * 512;
    rig.card.flipRepeats = 1;
    EXPECT_EQ(rig.Read(40448, 40000, &result), rig.Expected(40448, 40000));
    EXPECT_EQ(result, kMmcOk);
    EXPECT_GE(rig.mmc.readRetries, 1u);
    EXPECT_EQ(MmcEndStream(&rig.mmc), kMmcOk);
    EXPECT_FALSE(rig.card.selected);
}

} // namespace
} // namespace vadrel

// ---- SD cards: start-up by kind, block addresses, late tokens, busy ---------

namespace vadrel {
namespace {

using test::ScriptedKind;

constexpr uint64_t kGiB = uint64_t{1} << 30;

struct KindCase {
    const char* what;
    ScriptedKind kind;
    uint64_t bytes;
    MmcKind expected;
    bool blockAddressed;
    // The start-up's commands up to SEND_STATUS.
    std::vector<std::pair<int, uint32_t>> commands;
};

TEST(MmcSdInitTest, EveryKindStartsWithItsOwnCommands) {
    const KindCase cases[] = {
        {"SD 1.x",
         ScriptedKind::kSd1,
         1 << 20,
         MmcKind::kSd1,
         false,
         {{0, 0}, {8, 0x1AA}, {55, 0}, {41, 0}, {13, 0}, {16, 512}, {17, 0}, {9, 0}, {59, 1}}},
        {"SD 2.0",
         ScriptedKind::kSd2,
         1 << 20,
         MmcKind::kSd2,
         false,
         {{0, 0},
          {8, 0x1AA},
          {55, 0},
          {41, 0x40000000},
          {58, 0},
          {13, 0},
          {16, 512},
          {17, 0},
          {9, 0},
          {59, 1}}},
        // No SET_BLOCKLEN: block addresses, sector 0 is block 0.
        {"SDHC",
         ScriptedKind::kSdhc,
         8 * kGiB,
         MmcKind::kSdhc,
         true,
         {{0, 0},
          {8, 0x1AA},
          {55, 0},
          {41, 0x40000000},
          {58, 0},
          {13, 0},
          {17, 0},
          {9, 0},
          {59, 1}}},
        {"SDXC",
         ScriptedKind::kSdhc,
         64 * kGiB,
         MmcKind::kSdxc,
         true,
         {{0, 0},
          {8, 0x1AA},
          {55, 0},
          {41, 0x40000000},
          {58, 0},
          {13, 0},
          {17, 0},
          {9, 0},
          {59, 1}}},
    };
    for (const KindCase& c : cases) {
        Rig rig;
        rig.card.BecomeSd(c.kind, c.bytes);
        rig.card.sdReadyOnAttempt = 5;
        ASSERT_EQ(rig.Init(), kMmcOk) << c.what;
        EXPECT_EQ(rig.mmc.kind, c.expected) << c.what;
        EXPECT_EQ(rig.mmc.blockAddressed, c.blockAddressed) << c.what;
        EXPECT_EQ(rig.mmc.cardBytes, c.bytes) << c.what;
        // ACMD41 repeated until the card left idle state, nothing else.
        EXPECT_EQ(rig.card.CountCommands(41), 5) << c.what;
        EXPECT_EQ(rig.card.CountCommands(1), 0) << c.what;
        std::vector<std::pair<int, uint32_t>> seen;
        for (const auto& command : rig.card.commands)
            if (command.index != 55 && command.index != 41)
                seen.emplace_back(command.index, command.argument);
        std::vector<std::pair<int, uint32_t>> expected;
        for (const auto& command : c.commands)
            if (command.first != 55 && command.first != 41)
                expected.push_back(command);
        EXPECT_EQ(seen, expected) << c.what;
        // SD cards wait the SD specification's read access time, in wire time.
        EXPECT_EQ(rig.mmc.tokenTimeout, 6000000u / 8 / 10) << c.what;
        EXPECT_EQ(rig.mmc.writeBusyLimitMs, c.blockAddressed ? 500u : 250u) << c.what;
        EXPECT_EQ(rig.card.badCommandCrcs, 0) << c.what;
        EXPECT_FALSE(rig.card.selected) << c.what;
    }
}

TEST(MmcSdInitTest, LimitsEndWithTheirCause) {
    // An SD card that never leaves idle state: ACMD41 for one second of the
    // card's clock, then "did not start".
    {
        Rig rig;
        rig.card.BecomeSd(ScriptedKind::kSdhc, 8 * kGiB);
        rig.card.sdReadyOnAttempt = 0;
        EXPECT_EQ(rig.Init(), kMmcNotStarted);
        EXPECT_EQ(rig.mmc.kind, MmcKind::kSd2);
        const uint64_t wireMs = rig.card.bytesClocked * 8 / 400; // at 400 kHz
        EXPECT_GE(rig.card.sleptMs + wireMs, kSdInitLimitMs);
        EXPECT_LE(rig.card.sleptMs, kSdInitLimitMs + 5);
        EXPECT_FALSE(rig.card.selected);
    }
    // A card that echoes another check pattern is not used.
    {
        Rig rig;
        rig.card.BecomeSd(ScriptedKind::kSd2, 1 << 20);
        rig.card.badIfCondPattern = true;
        EXPECT_EQ(rig.Init(), kMmcBadVoltage);
        EXPECT_EQ(rig.card.CountCommands(41), 0);
    }
    // An empty slot (the data line stays high): 51 GO_IDLE_STATE attempts,
    // one round trip each, and nothing else.
    {
        Rig rig;
        rig.card.idleOnAttempt = 0;
        EXPECT_EQ(rig.Init(), kMmcNoIdleState);
        EXPECT_EQ(rig.card.commands.size(), 51u);
        EXPECT_EQ(rig.card.receives.size(), 51u);
        EXPECT_EQ(rig.card.sleptMs, 0u);
    }
}

TEST(MmcSdTransferTest, SdhcAddressesBlocksBeyondFourGiB) {
    Rig rig;
    rig.card.BecomeSd(ScriptedKind::kSdhc, 8 * kGiB);
    rig.card.SetPartition(0, 8192, static_cast<uint32_t>(8 * kGiB / 512 - 8192));
    ASSERT_EQ(rig.Init(), kMmcOk);
    ASSERT_EQ(rig.mmc.partitionBase, 8192u * 512);
    std::vector<uint8_t> block(512);
    for (uint32_t i = 0; i < 512; ++i)
        block[i] = static_cast<uint8_t>(i * 5 + 3);
    // 6 GiB into the partition: block (8192 * 512 + 6 GiB) / 512 on the card.
    const uint64_t address = 6 * kGiB;
    const uint32_t cardBlock = static_cast<uint32_t>((8192 * 512 + address) / 512);
    ASSERT_EQ(MmcWriteBlock(&rig.mmc, address, block.data(), 512), kMmcOk);
    EXPECT_EQ(rig.card.commands.back().index, 24);
    EXPECT_EQ(rig.card.commands.back().argument, cardBlock);
    ASSERT_EQ(MmcWriteBlock(&rig.mmc, address + 512, block.data(), 512), kMmcOk);
    std::vector<uint8_t> back(512);
    ASSERT_EQ(MmcRead(&rig.mmc, address, back.data(), 512), kMmcOk);
    EXPECT_EQ(back, block);
    EXPECT_EQ(rig.card.commands.back().argument, cardBlock);
    // An unaligned read across the two blocks streams from the first.
    std::vector<uint8_t> across(600);
    ASSERT_EQ(MmcRead(&rig.mmc, address + 300, across.data(), 600), kMmcOk);
    for (uint32_t i = 0; i < 600; ++i)
        ASSERT_EQ(across[i], block[(300 + i) % 512]) << i;
    // The card's end.
    EXPECT_EQ(MmcRead(&rig.mmc, 8 * kGiB - 8192 * 512, back.data(), 512), kMmcOutOfRange);
}

TEST(MmcSdTransferTest, TokensLateByAnyNumberOfBits) {
    for (ScriptedKind kind : {ScriptedKind::kMmc, ScriptedKind::kSdhc}) {
        for (uint32_t late = 0; late < 8; ++late) {
            Rig rig;
            if (kind == ScriptedKind::kSdhc)
                rig.card.BecomeSd(kind, 1 << 20);
            rig.card.tokenLateBits = late;
            rig.card.SetPartition(0, 4, 1000);
            ASSERT_EQ(rig.Init(), kMmcOk) << late;
            EXPECT_EQ(rig.mmc.cardBytes, uint64_t{1} << 20) << late; // the CSD was read
            int result = -1;
            EXPECT_EQ(rig.Read(1024, 512, &result), rig.Expected(4 * 512 + 1024, 512)) << late;
            EXPECT_EQ(result, kMmcOk) << late;
            EXPECT_EQ(rig.Read(700, 5000, &result), rig.Expected(4 * 512 + 700, 5000)) << late;
            EXPECT_EQ(result, kMmcOk) << late;
            std::vector<uint8_t> block(512, static_cast<uint8_t>(0x40 + late));
            for (uint32_t busy : {0u, 3u}) {
                rig.card.busyBytes = busy;
                EXPECT_EQ(MmcWriteBlock(&rig.mmc, 2048, block.data(), 512), kMmcOk) << late;
                EXPECT_EQ(rig.Expected(4 * 512 + 2048, 512), block) << late;
            }
            rig.card.dataResponse = 0xEB; // CRC error, late as well
            EXPECT_EQ(MmcWriteBlock(&rig.mmc, 2048, block.data(), 512), kMmcWriteRefused);
            EXPECT_EQ(rig.mmc.lastErrorDetail, 0x0Bu) << late;
            EXPECT_EQ(rig.mmc.readRetries, 0u) << late;
        }
    }
}

TEST(MmcSdTransferTest, BusyAfterStopTransmissionIsAwaitedBeforeTheNextCommand) {
    for (uint32_t busy : {0u, 1u, 8u, 3000u}) {
        Rig rig;
        rig.card.stopBusyBytes = busy;
        ASSERT_EQ(rig.Init(), kMmcOk);
        int result = -1;
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(rig.Read(100, 3000, &result), rig.Expected(100, 3000)) << busy;
            EXPECT_EQ(result, kMmcOk) << busy;
            EXPECT_EQ(rig.Read(1024, 512, &result), rig.Expected(1024, 512)) << busy;
            EXPECT_EQ(result, kMmcOk) << busy;
            std::vector<uint8_t> block(512, static_cast<uint8_t>(round));
            EXPECT_EQ(rig.Read(0, 700, &result), rig.Expected(0, 700)) << busy;
            EXPECT_EQ(MmcWriteBlock(&rig.mmc, 4096, block.data(), 512), kMmcOk) << busy;
        }
        // The end of a stream waits too: the bus is free when it returns.
        EXPECT_EQ(rig.Read(100, 3000, &result), rig.Expected(100, 3000)) << busy;
        EXPECT_EQ(MmcEndStream(&rig.mmc), kMmcOk);
        EXPECT_EQ(rig.card.selectBusyBytes, 0u) << busy;
        EXPECT_EQ(rig.card.bytesWhileBusy, 0u) << busy;
        EXPECT_FALSE(rig.card.selected);
    }
}

TEST(MmcSdTransferTest, WriteBusyLimitIsTheKindsTime) {
    struct Case {
        ScriptedKind kind;
        uint32_t limitMs;
    };
    for (const Case& c : {Case{ScriptedKind::kSd2, 250}, Case{ScriptedKind::kSdhc, 500}}) {
        Rig rig;
        rig.card.BecomeSd(c.kind, 1 << 20);
        ASSERT_EQ(rig.Init(), kMmcOk);
        std::vector<uint8_t> block(512, 0x5A);
        rig.card.busyForever = true;
        rig.card.sleptMs = 0;
        const uint64_t clockedBefore = rig.card.bytesClocked;
        EXPECT_EQ(MmcWriteBlock(&rig.mmc, 512, block.data(), 512), kMmcBusy);
        const uint64_t wireMs = (rig.card.bytesClocked - clockedBefore) * 8 / 6000;
        EXPECT_GE(rig.card.sleptMs + wireMs, c.limitMs);
        EXPECT_LE(rig.card.sleptMs + wireMs, c.limitMs + 5);
    }
}

} // namespace
} // namespace vadrel
