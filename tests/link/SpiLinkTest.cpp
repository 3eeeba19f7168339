// The MPSSE engine byte for byte, against the fake entry-point table.
#include "link/SpiLink.h"
#include "link/FakeD2xx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vadrel {
namespace {

using test::AttachFake;
using test::FakeChip;
using Bytes = std::vector<uint8_t>;

class SpiLinkTest : public ::testing::Test {
protected:
    void SetUp() override { AttachFake(link, chip); }
    SpiLink link;
    FakeChip chip;
};

// A requested clock and the two operand bytes of the divisor command, low byte first.
struct ClockCase {
    int hz;
    uint8_t low, high;
};

// The divisor is 6000000 / hz - 1, limited to 16 bits. 285714 Hz gives 21 - 1 = 20 = 0x14, 300000
// Hz gives 19 = 0x13, and 12 MHz ends at 0, the fastest setting.
TEST_F(SpiLinkTest, ClockDivisorIsSentDirectlyWithoutTouchingTheQueue) {
    const ClockCase cases[] =
        {
            {6000000, 0x00, 0x00}, {3000000, 0x01, 0x00}, {2000000, 0x02, 0x00},
            {285714, 0x14, 0x00},  {300000, 0x13, 0x00},  {12000000, 0x00, 0x00},
            {50, 0xFF, 0xFF}, // 119999 does not fit in 16 bits: the slowest clock
        };
    for (const ClockCase& c : cases) {
        chip.writes.clear();
        // Leaves a three-byte pin command in the queue, to show that setting the clock neither
        // sends nor drops it.
        ASSERT_EQ(LinkSetPins(link, 0x0010, false, false), kLinkOk);
        ASSERT_EQ(LinkSetClock(link, c.hz), kLinkOk) << c.hz;
        ASSERT_EQ(chip.writes.size(), 1u);
        EXPECT_EQ(chip.writes[0], (Bytes{0x86, c.low, c.high})) << c.hz;
        EXPECT_EQ(link.commandLength, 3u) << "queued pins stay queued";
        // Drops the queued pin command by hand, so the next case starts with an empty queue.
        link.commandLength = 0;
    }
    EXPECT_EQ(LinkSetClock(link, 0), kLinkError);
    EXPECT_EQ(LinkSetClock(link, -5), kLinkError);
}

TEST_F(SpiLinkTest, LinesUseTheCommandOfTheirByte) {
    link.direction = 0x0F13;
    ASSERT_EQ(LinkSetPin(link, 7, LinkPin::kHigh), kLinkOk);
    ASSERT_EQ(LinkSetPin(link, 8, LinkPin::kHigh), kLinkOk);
    ASSERT_EQ(LinkSetPin(link, 4, LinkPin::kOutput), kLinkOk);
    ASSERT_EQ(LinkSetPin(link, 9, LinkPin::kInput), kLinkOk);
    ASSERT_EQ(chip.writes.size(), 4u);
    EXPECT_EQ(chip.writes[0], (Bytes{0x80, 0x80, 0x13}));
    EXPECT_EQ(chip.writes[1], (Bytes{0x82, 0x01, 0x0F}));
    EXPECT_EQ(chip.writes[2], (Bytes{0x80, 0x80, 0x13})); // bit 4 was already an output
    EXPECT_EQ(chip.writes[3], (Bytes{0x82, 0x01, 0x0D}));
    EXPECT_EQ(LinkSetPin(link, 16, LinkPin::kHigh), kLinkError);
    EXPECT_EQ(LinkSetPin(link, -1, LinkPin::kOutput), kLinkError);
}

// The mask 0x0118 touches both bytes, so two commands share one write: levels 0x18 with direction
// 0x78, then 0x01 with 0x01. The last argument sends the queue at once.
TEST_F(SpiLinkTest, PinMaskQueuesTheCommandsOfBothBytes) {
    link.direction = 0x0178;
    link.levels = 0x0000;
    ASSERT_EQ(LinkSetPins(link, 0x0118, true, true), kLinkOk);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0], (Bytes{0x80, 0x18, 0x78, 0x82, 0x01, 0x01}));
    ASSERT_EQ(LinkSetPins(link, 0x0008, false, true), kLinkOk);
    // Clearing bit 3 turns 0x18 into 0x10. The mask has no high bits, so no 0x82 command is sent.
    EXPECT_EQ(chip.writes[1], (Bytes{0x80, 0x10, 0x78}));
}

TEST_F(SpiLinkTest, MaskAboveTheFourAcbusLinesOnlyChangesTheShadow) {
    ASSERT_EQ(LinkSetPins(link, 0xF000, true, false), kLinkOk);
    EXPECT_EQ(link.levels, 0xF000);
    EXPECT_EQ(link.commandLength, 0u);
}

// Chip select is queued and not sent, so it shares one USB write with the read. The expected bytes
// are the pin command, 0x20 with length 0 for one byte, and 0x87, which makes the chip send its
// answer at once.
TEST_F(SpiLinkTest, QueuedSelectGoesOutAheadOfTheReadInOneWrite) {
    link.direction = 0x0013;
    link.levels = 0x0010;
    ASSERT_EQ(LinkSetPins(link, 0x0010, false, false), kLinkOk);
    EXPECT_EQ(link.commandLength, 3u);
    EXPECT_TRUE(chip.writes.empty());
    chip.miso = [] { return uint8_t{0x4B}; };
    uint8_t byte = 0;
    ASSERT_EQ(LinkRead(link, &byte, 1), kLinkOk);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0], (Bytes{0x80, 0x00, 0x13, 0x20, 0x00, 0x00, 0x87}));
    EXPECT_EQ(byte, 0x4B);
    EXPECT_EQ(chip.sleptMs, 10u) << "every read waits at least one 10 ms poll";
}

// The length field holds the count minus one: 511 = 0x01FF, sent as FF 01. With the three command
// bytes in front, 512 data bytes take 515.
TEST_F(SpiLinkTest, WriteOf512BytesQueues515) {
    Bytes data(512, 0x62);
    ASSERT_EQ(LinkWrite(link, data.data(), 512, false), kLinkOk);
    EXPECT_EQ(link.commandLength, 515u);
    EXPECT_EQ(link.commandBuffer[0], 0x11);
    EXPECT_EQ(link.commandBuffer[1], 0xFF);
    EXPECT_EQ(link.commandBuffer[2], 0x01);
    EXPECT_TRUE(chip.writes.empty());
    ASSERT_EQ(LinkFlush(link), kLinkOk);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0].size(), 515u);
    EXPECT_EQ(chip.mosi, data);
    EXPECT_EQ(link.commandLength, 0u);
}

// Data too large for the queue goes out directly, but the pin command queued earlier must leave
// first, or the bytes would be clocked before the line changes. The length field is 1999 = 0x07CF,
// sent as CF 07.
TEST_F(SpiLinkTest, WritesLargerThanTheBufferKeepTheirOrder) {
    link.direction = 0x0013;
    ASSERT_EQ(LinkSetPins(link, 0x0010, false, false), kLinkOk);
    Bytes data(2000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(LinkWrite(link, data.data(), 2000, false), kLinkOk);
    ASSERT_EQ(LinkSetPins(link, 0x0010, true, true), kLinkOk);
    ASSERT_EQ(chip.writes.size(), 3u);
    EXPECT_EQ(chip.writes[0], (Bytes{0x80, 0x00, 0x13}));
    ASSERT_EQ(chip.writes[1].size(), 2003u);
    EXPECT_EQ(Bytes(chip.writes[1].begin(), chip.writes[1].begin() + 3), (Bytes{0x11, 0xCF, 0x07}));
    EXPECT_EQ(chip.writes[2], (Bytes{0x80, 0x10, 0x13}));
    EXPECT_EQ(chip.mosi, data);
}

// Each write needs 1003 bytes with its command, and both would need 2006. The first is therefore
// sent although neither call asked for a flush.
TEST_F(SpiLinkTest, QueueNeverOverflowsTheBuffer) {
    Bytes data(1000, 1);
    ASSERT_EQ(LinkWrite(link, data.data(), 1000, false), kLinkOk);
    ASSERT_EQ(LinkWrite(link, data.data(), 1000, false), kLinkOk);
    EXPECT_EQ(chip.writes.size(), 1u) << "the first write went out to make room";
    EXPECT_EQ(link.commandLength, 1003u);
}

// Commands left over from a failed send would otherwise go out ahead of the next, unrelated
// command.
TEST_F(SpiLinkTest, FailedSendEmptiesTheQueue) {
    chip.failWrite = true;
    uint8_t b = 0x4B;
    ASSERT_EQ(LinkWrite(link, &b, 1, true), kLinkError);
    EXPECT_EQ(link.commandLength, 0u);
}

// The value keeps the line's position in the 16-bit word: 0x01 from the high byte comes back as
// 0x0100 and not as 1.
TEST_F(SpiLinkTest, ReadPinReturnsTheHighByteShifted) {
    chip.gpioHighInput = 0x01;
    chip.gpioLowInput = 0x40;
    uint16_t value = 0;
    ASSERT_EQ(LinkReadPin(link, 8, value), kLinkOk);
    EXPECT_EQ(value, 0x0100);
    EXPECT_EQ(chip.writes.back(), (Bytes{0x83}));
    ASSERT_EQ(LinkReadPin(link, 6, value), kLinkOk);
    EXPECT_EQ(value, 0x0040);
    EXPECT_EQ(chip.writes.back(), (Bytes{0x81}));
    // The fake now reports success with zero bytes, which has to count as a failure and not as a
    // level of 0.
    chip.shortReadPin = 1;
    EXPECT_EQ(LinkReadPin(link, 8, value), kLinkError);
}

struct DeadlineCase {
    uint64_t readyAfterMs; // the answer is there this long after the request
    uint32_t length;
    int clockHz;
    int expected;
};

// The read's deadline is a time: the budget of 10 ms polls, one period short
// (990 ms at 6 MHz), widened by the wire time beyond 6 MHz at slower clocks.
TEST_F(SpiLinkTest, ReadGivesUpAtItsDeadline) {
    // The plain budget is 100 polls of 10 ms less one period, so an answer after 980 ms is taken
    // and one after 1000 ms is not. At 285714 Hz it is 264 polls, or 2640 - 10 = 2630 ms.
    const DeadlineCase cases[] = {
        {0, 1, 6000000, kLinkOk},
        {980, 1, 6000000, kLinkOk},
        {1000, 1, 6000000, kLinkError},
        {1000, 61440, 6000000, kLinkError}, // 6 MHz keeps the plain budget
        {100000, 4, 6000000, kLinkError},   // never there
        // 285714 Hz: 61440 bytes need 1.72 s on the wire; the budget grows
        // by the 164 polls beyond their 6 MHz time (2630 ms in all).
        {2000, 61440, 285714, kLinkOk},
        {2620, 61440, 285714, kLinkOk},
        {2700, 61440, 285714, kLinkError},
    };
    for (const DeadlineCase& c : cases) {
        // Each case on a fresh chip: a read that gave up leaves the link
        // waiting for the rest of its answer, which a new chip would not owe.
        SpiLink link;
        FakeChip chip;
        AttachFake(link, chip);
        ASSERT_EQ(LinkSetClock(link, c.clockHz), kLinkOk);
        chip.readyAfterMs = c.readyAfterMs;
        chip.miso = [] { return uint8_t{0x5A}; };
        Bytes destination(c.length);
        EXPECT_EQ(LinkRead(link, destination.data(), c.length), c.expected)
            << c.readyAfterMs << " " << c.length << " " << c.clockHz;
        // The buffer is only compared after success; a failed read promises nothing about its
        // contents.
        if (c.expected == kLinkOk) {
            EXPECT_EQ(destination, Bytes(c.length, 0x5A));
        }
    }
}

// A long answer is taken within a millisecond of its arrival (the loop
// sleeps until it is due on the wire, then looks finely), not at the next
// 10 ms poll; and waiting for it costs a handful of looks, not a spin.
TEST_F(SpiLinkTest, ALongAnswerIsTakenAsSoonAsItIsThereWithoutSpinning) {
    struct Case {
        uint64_t readyAfterMs;
        uint32_t length;
        int clockHz;
    };
    // Wire time is length times 8 bits over the clock: 61440 bytes take 81.92 ms at 6 MHz and
    // 163.84 ms at 3 MHz.
    const Case cases[] = {
        {83, 61440, 6000000},  // 82 ms on the wire, 1 ms over the USB
        {86, 61440, 6000000},  // a few ms late
        {166, 61440, 3000000}, // twice the wire time at half the clock
        {3, 512, 6000000},     // a card block: shorter than a poll
    };
    for (const Case& c : cases) {
        SpiLink link;
        FakeChip chip;
        AttachFake(link, chip);
        ASSERT_EQ(LinkSetClock(link, c.clockHz), kLinkOk);
        chip.readyAfterMs = c.readyAfterMs;
        Bytes destination(c.length);
        const uint64_t before = chip.sleptMs;
        ASSERT_EQ(LinkRead(link, destination.data(), c.length), kLinkOk) << c.readyAfterMs;
        const uint64_t took = chip.sleptMs - before;
        // Allows one millisecond past arrival, or one poll period if that is longer. For the 3 ms
        // case both bounds meet, so the read must take exactly one period.
        EXPECT_LE(took, std::max<uint64_t>(c.readyAfterMs + 1, kLinkReadPollMs)) << c.readyAfterMs;
        EXPECT_GE(took, kLinkReadPollMs) << "a read lasts at least one poll period";
        EXPECT_LE(chip.sleepCalls, 20) << c.readyAfterMs;
    }
    // A chip that does not answer the read (its echo, which puts the stream
    // back in step afterwards, comes at once): the looks fall back to the
    // poll period.
    SpiLink link;
    FakeChip chip;
    AttachFake(link, chip);
    // The read command is consumed without an answer, but an unknown opcode still gets its echo,
    // so bringing the stream back in step costs no second long wait.
    chip.answers = [](uint32_t) { return false; };
    uint8_t byte = 0;
    EXPECT_EQ(LinkRead(link, &byte, 1), kLinkError);
    // Waiting out the 990 ms budget in 1 ms steps would need close to a thousand sleeps.
    EXPECT_LE(chip.sleepCalls, 150) << "a second's wait in 10 ms polls, not 1 ms looks";
}

// The four 0x5A bytes are held back until the next write, which is the bad command sent after
// giving up. They land in rx ahead of its echo, so the link must discard everything up to the
// echo. Bytes left behind would show up in the second read.
TEST_F(SpiLinkTest, LateAnswerOfAReadThatGaveUpIsNeverTakenForTheNext) {
    chip.lateReads = 1;
    chip.miso = [] { return uint8_t{0x5A}; };
    Bytes first(4);
    EXPECT_EQ(LinkRead(link, first.data(), 4), kLinkError);
    EXPECT_FALSE(link.inputStale) << "the stream is back in step once the echo came";
    chip.miso = [] { return uint8_t{0x11}; };
    Bytes second(4);
    ASSERT_EQ(LinkRead(link, second.data(), 4), kLinkOk);
    EXPECT_EQ(second, Bytes(4, 0x11));
    EXPECT_TRUE(chip.rx.empty());
}

TEST_F(SpiLinkTest, StaleCopyOfTheEchoInTheLateAnswerIsNotTakenForTheEcho) {
    chip.lateReads = 1;
    // The lambda keeps its counter between calls, so the answer runs on through the three-byte
    // pattern.
    chip.miso = [n = 0]() mutable {
        const uint8_t bytes[] = {kMpsseBadCommandEcho, kMpsseBadCommandB, 0x33};
        return bytes[n++ % 3];
    };
    Bytes first(5); // FA AB 33 FA AB: ends like the echo itself
    EXPECT_EQ(LinkRead(link, first.data(), 5), kLinkError);
    chip.miso = [] { return uint8_t{0x22}; };
    uint8_t pin = 0;
    chip.gpioHighInput = 0x01;
    uint16_t value = 0;
    // If the copy inside the late answer had been taken for the echo, the real echo would still be
    // waiting and its first byte would be read as the pin value.
    ASSERT_EQ(LinkReadPin(link, 8, value), kLinkOk);
    EXPECT_EQ(value, 0x0100);
    ASSERT_EQ(LinkRead(link, &pin, 1), kLinkOk);
    EXPECT_EQ(pin, 0x22);
}

// With no echo in sight the link cannot tell old bytes from new, so it stays marked stale and
// refuses pin reads as well as data reads. Failing is the rule here, because a wrong byte would
// look like a valid one.
TEST_F(SpiLinkTest, SilentChipKeepsEveryReadFailingUntilTheStreamIsInStep) {
    chip.readyAfterPolls = 1000000; // nothing arrives for a long time
    chip.miso = [] { return uint8_t{0x5A}; };
    Bytes answer(4);
    EXPECT_EQ(LinkRead(link, answer.data(), 4), kLinkError);
    EXPECT_TRUE(link.inputStale);
    EXPECT_EQ(chip.calls.back(), "Purge(1)");
    uint16_t value = 0;
    EXPECT_EQ(LinkReadPin(link, 8, value), kLinkError);
    EXPECT_EQ(LinkRead(link, answer.data(), 4), kLinkError);
    // The chip answers again: the next read first finds the echo, then its own bytes.
    chip.readyAfterPolls = 0;
    // The assignment replaces whatever had piled up in rx, earlier echoes included, so the echo
    // must come from a command that the next read sends itself.
    chip.rx = {0x5A, 0x5A}; // owed bytes that turn up after all
    chip.miso = [] { return uint8_t{0x11}; };
    ASSERT_EQ(LinkRead(link, answer.data(), 4), kLinkOk);
    EXPECT_EQ(answer, Bytes(4, 0x11));
    EXPECT_FALSE(link.inputStale);
}

// Polling comes first and sleeping after it. A limit of 1800 ms at 200 ms gives nine polls;
// success on the ninth has slept only eight times, 1600 ms, and success on the first has not slept
// at all.
TEST_F(SpiLinkTest, WaitPollsUntilItsLimitThroughTheSleepHook) {
    struct Case {
        uint32_t limitMs, pollMs;
        int doneOnPoll; // 0: never
        LinkWaitResult expected;
        int polls;
        uint64_t sleptMs;
    };
    const Case cases[] = {
        {1800, 200, 0, LinkWaitResult::kTimedOut, 9, 1800}, // nine polls, each followed by a sleep
        {1800, 200, 9, LinkWaitResult::kDone, 9, 1600},
        {1800, 200, 1, LinkWaitResult::kDone, 1, 0},
        {1000, 1, 0, LinkWaitResult::kTimedOut, 1000, 1000},
    };
    for (const Case& c : cases) {
        // A new chip per case starts the fake clock at zero, so the total slept and LinkNowMs can
        // be compared directly.
        SpiLink link;
        FakeChip chip;
        AttachFake(link, chip);
        int polls = 0;
        const LinkWaitResult r = LinkWaitUntil(link, c.limitMs, c.pollMs, [&] {
            ++polls;
            return polls == c.doneOnPoll ? LinkPoll::kDone : LinkPoll::kAgain;
        });
        EXPECT_EQ(r, c.expected) << c.limitMs << " " << c.doneOnPoll;
        EXPECT_EQ(polls, c.polls);
        EXPECT_EQ(chip.sleptMs, c.sleptMs);
        EXPECT_EQ(LinkNowMs(link), c.sleptMs);
    }
    SpiLink link;
    FakeChip chip;
    AttachFake(link, chip);
    int polls = 0;
    // A failed poll ends the wait at once: the third of ten possible polls is the last.
    EXPECT_EQ(LinkWaitUntil(link, 100, 10,
                            [&] { return ++polls == 3 ? LinkPoll::kFailed : LinkPoll::kAgain; }),
              LinkWaitResult::kFailed);
    EXPECT_EQ(polls, 3);
}

// The process-wide hook serves every link without one of its own; a link's
// own hook wins; without either the link sleeps for real.
TEST(LinkDefaultSleep, ServesLinksWithoutAHookOfTheirOwn) {
    struct Slept {
        uint64_t ms = 0;
    };
    // Without captures the lambda converts to a plain function pointer; the context argument tells
    // it which counter to raise.
    const LinkSleepFn count = [](void* context, uint32_t ms) {
        static_cast<Slept*>(context)->ms += ms;
    };
    Slept byDefault, byOwn;
    // This hook outlives the test unless it is cleared, and it points at a local variable, so the
    // reset further down must stay.
    LinkSetDefaultSleep(count, &byDefault);
    SpiLink plain, own;
    own.sleep = count;
    own.sleepContext = &byOwn;
    LinkSleep(plain, 60000);
    LinkSleep(own, 250);
    EXPECT_EQ(byDefault.ms, 60000u);
    EXPECT_EQ(byOwn.ms, 250u);
    EXPECT_EQ(LinkNowMs(plain), 60000u);
    EXPECT_EQ(LinkNowMs(own), 250u);
    // A wait of a minute on the hooked clock: its polls, none of its time.
    int polls = 0;
    EXPECT_EQ(LinkWaitUntil(plain, 60000, 1000,
                            [&] {
                                ++polls;
                                return LinkPoll::kAgain;
                            }),
              LinkWaitResult::kTimedOut);
    EXPECT_EQ(polls, 60);

    LinkSetDefaultSleep(nullptr, nullptr);
    // Taken only after the hook is gone, because the hooked clock and the steady clock do not
    // share a starting point.
    const uint64_t before = LinkNowMs(plain);
    LinkSleep(plain, 20);
    // The count is 60000 from the first sleep plus 60000 from the wait; the 20 ms just slept must
    // not appear in it.
    EXPECT_EQ(byDefault.ms, 120000u);
    EXPECT_GE(LinkNowMs(plain) - before, 20u); // the steady clock again
    LinkSleep(own, 5);
    EXPECT_EQ(byOwn.ms, 255u);
}

// The second argument is the clock divisor. 61440 bytes take 81.92 ms at divisor 0 and 21 times
// that at 20; the extra 1638.4 ms round up to 164 polls on top of 100. Even one byte at a slower
// clock adds a whole poll.
TEST(LinkReadPollLimit, WidensOnlyBelowSixMegahertz) {
    EXPECT_EQ(LinkReadPollLimit(1, 0), 100u);
    EXPECT_EQ(LinkReadPollLimit(65536, 0), 100u);
    EXPECT_EQ(LinkReadPollLimit(61440, 20), 264u);
    EXPECT_EQ(LinkReadPollLimit(61440, 1), 109u); // 3 MHz: 82 ms more, rounded up
    EXPECT_EQ(LinkReadPollLimit(1, 20), 101u);
}

// Each byte carries its own index modulo 256, so a lost or repeated byte shifts all that follow.
// The length field is 299 = 0x012B, sent as 2B 01.
TEST_F(SpiLinkTest, ReadCollectsAnswerInPiecesAndNoMoreThanAsked) {
    chip.miso = [n = 0]() mutable { return static_cast<uint8_t>(n++); };
    Bytes destination(300);
    ASSERT_EQ(LinkRead(link, destination.data(), 300), kLinkOk);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(destination[i], static_cast<uint8_t>(i));
    EXPECT_EQ(chip.writes[0], (Bytes{0x20, 0x2B, 0x01, 0x87}));
}

TEST_F(SpiLinkTest, InitMpsseRunsItsStepsInOrder) {
    chip.rx = {1, 2, 3}; // stale input
    chip.gpioLowInput = 0xF7;
    chip.gpioHighInput = 0x05;
    ASSERT_EQ(LinkInitMpsse(link), kLinkOk);
    const std::vector<std::string> calls = {"SetLatencyTimer(16)",  "SetUSBParameters(32768,0)",
                                            "SetBitMode(0,0)",      "SetBitMode(0,2)",
                                            "SetTimeouts(100,100)", "SetTimeouts(100,100)"};
    EXPECT_EQ(chip.calls, calls);
    const std::vector<Bytes> writes = {{0xAA}, {0xAB}, {0x85, 0x82, 0x00, 0x00, 0x81}, {0x83}};
    EXPECT_EQ(chip.writes, writes);
    EXPECT_TRUE(chip.rx.empty());
    EXPECT_EQ(link.direction, 0x0003);
    EXPECT_EQ(link.levels, 0x05F4);
}

// The reset of the bit mode is the first call that can fail here; neither the switch to mode 2 nor
// any command may follow it.
TEST_F(SpiLinkTest, InitMpsseStopsAtTheFirstFailingCall) {
    chip.failSetBitMode = true;
    EXPECT_EQ(LinkInitMpsse(link), kLinkError);
    EXPECT_EQ(chip.calls.back(), "SetBitMode(0,0)");
    EXPECT_TRUE(chip.writes.empty());
}

// The length does not count the terminator, so 20 characters need 21 bytes. Filling with X makes a
// missing terminator visible.
TEST_F(SpiLinkTest, ReadNameIsCutToTheGivenLength) {
    chip.eepromDescription = "abcdefghijklmnopqrstuvwxyz0123"; // 30 characters
    char name[21];
    std::memset(name, 'X', sizeof name);
    ASSERT_EQ(LinkReadName(link, name, 20), kLinkOk);
    EXPECT_STREQ(name, "abcdefghijklmnopqrst");
}

TEST_F(SpiLinkTest, WriteNameProgramsTheTemplateWithTheFirst63Characters) {
    std::string longName(70, 'n');
    // Marks the last character that may be kept, so a cut one place too early or too late changes
    // the result.
    longName[62] = 'E';
    ASSERT_EQ(LinkWriteName(link, longName.c_str()), kLinkOk);
    const FtProgramData& d = chip.programmed;
    EXPECT_EQ(chip.programmedDescription, longName.substr(0, 63));
    EXPECT_EQ(chip.programmedManufacturer, "Telvor");
    EXPECT_EQ(d.Signature1, 0u);
    EXPECT_EQ(d.Signature2, 0xFFFFFFFFu);
    EXPECT_EQ(d.Version, 1u);
    EXPECT_EQ(d.VendorId, 0x0403);
    EXPECT_EQ(d.ProductId, 0x7C35);
    EXPECT_EQ(d.MaxPower, 300);
    EXPECT_EQ(d.PnP, 1);
    EXPECT_EQ(d.SelfPowered, 0);
    EXPECT_EQ(d.Rev4, 0);
    EXPECT_EQ(d.USBVersion, 0);
    EXPECT_EQ(d.Rev5, 1);
    EXPECT_EQ(d.USBVersion5, 0x0200);
    EXPECT_EQ(d.AIsHighCurrent, 1);
    EXPECT_EQ(d.BIsHighCurrent, 0);
    // The flags are checked as one sum, so a failure here does not say which of them was set.
    EXPECT_EQ(d.IFAIsFifo + d.IFAIsFifoTar + d.IFAIsFastSer + d.AIsVCP + d.IFBIsFifo +
                  d.IFBIsFifoTar + d.IFBIsFastSer + d.BIsVCP,
              0);
}

TEST_F(SpiLinkTest, CyclePortNeedsTheOptionalEntryPoint) {
    EXPECT_EQ(LinkCyclePort(link), kLinkOk);
    EXPECT_EQ(chip.cyclePortCalls, 1);
    link.ft.FT_CyclePort = nullptr;
    EXPECT_EQ(LinkCyclePort(link), kLinkError);
    // The count stays at 1, so the second call was refused before reaching the chip.
    EXPECT_EQ(chip.cyclePortCalls, 1);
}

// No fake is attached, so the table is empty and each function has to check before calling through
// it. Closing and unloading must simply do nothing.
TEST(SpiLinkBinding, NothingIsCalledWithoutALibrary) {
    SpiLink link;
    uint8_t byte = 0;
    uint16_t pin = 0;
    EXPECT_EQ(LinkOpen(link, "Vadrel A"), kLinkError);
    EXPECT_FALSE(LinkIsOpen(link));
    EXPECT_EQ(LinkCountDevices(link), kLinkError);
    EXPECT_EQ(LinkRead(link, &byte, 1), kLinkError);
    EXPECT_EQ(LinkWrite(link, &byte, 1, true), kLinkError);
    EXPECT_EQ(LinkReadPin(link, 8, pin), kLinkError);
    EXPECT_EQ(LinkSetClock(link, 6000000), kLinkError);
    EXPECT_EQ(LinkInitMpsse(link), kLinkError);
    EXPECT_EQ(LinkCyclePort(link), kLinkError);
    LinkClose(link);
    LinkUnload(link);
}

TEST(SpiLinkBinding, OpenAndCloseCallTheLibraryAsDocumented) {
    SpiLink link;
    FakeChip chip;
    AttachFake(link, chip, false);
    LinkClose(link);
    EXPECT_TRUE(chip.calls.empty()) << "closing a closed link does nothing";
    ASSERT_EQ(LinkOpen(link, "Vadrel A"), kLinkOk);
    EXPECT_TRUE(LinkIsOpen(link));
    // The refused second open leaves no entry in the log compared below, so it is turned away
    // before the library is called.
    EXPECT_EQ(LinkOpen(link, "Vadrel A"), kLinkError) << "one channel per link";
    LinkClose(link);
    const std::vector<std::string> calls = {"OpenEx(Vadrel A,2)", "Purge(3)", "SetBitMode(0,2)",
                                            "SetBitMode(0,0)", "Close"};
    EXPECT_EQ(chip.calls, calls);
    EXPECT_FALSE(LinkIsOpen(link));
}

// Only descriptions ending in A are offered, with that letter removed and the library's own index
// kept. The unreadable entry 4 is skipped without ending the list, so index 5 still appears, with
// an empty name.
TEST(SpiLinkBinding, ListingOffersChannelAOfEachDeviceInIndexOrder) {
    SpiLink link;
    FakeChip chip;
    AttachFake(link, chip, false);
    chip.descriptions = {"Vadrel A", "Vadrel B", "Serial cable", "Cam2A", "Broken A", "A"};
    chip.unreadableIndex = 4;
    std::vector<LinkDevice> devices = LinkListDevices(link);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].index, 0);
    EXPECT_EQ(devices[0].name, "Vadrel ");
    EXPECT_EQ(devices[1].index, 3);
    EXPECT_EQ(devices[1].name, "Cam2");
    EXPECT_EQ(devices[2].index, 5);
    EXPECT_EQ(devices[2].name, "");
    EXPECT_EQ(LinkChannelDescription("Vadrel ", 'B'), "Vadrel B");
}

// The minimum itself is accepted: 0x030100 passes the Windows rule while 0x0300FF, just below it,
// fails. The same word can pass on one platform only, as the lower Linux minimum shows.
TEST(SpiLinkBinding, VersionRule) {
    struct Case {
        uint32_t version, minimum;
        bool accepted;
    };
    const Case cases[] = {
        {0x030000, kD2xxMinVersionWindows, false}, {0x0300FF, kD2xxMinVersionWindows, false},
        {0x030100, kD2xxMinVersionWindows, true},  {0x030115, kD2xxMinVersionWindows, true},
        {0x040000, kD2xxMinVersionWindows, true},  {0x02FFFF, kD2xxMinVersionWindows, false},
        {0x00FFFF, kD2xxMinVersionLinux, false},   {0x010000, kD2xxMinVersionLinux, true},
        {0x010427, kD2xxMinVersionLinux, true},    {0x030115, kD2xxMinVersionLinux, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkVersionAccepted(c.version, c.minimum), c.accepted) << std::hex << c.version;
}

} // namespace
} // namespace vadrel
