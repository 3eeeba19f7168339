// The MPSSE engine: command queue, SPI transfers, GPIO lines, clock and the
// device name in the chip's EEPROM.
#include "link/SpiLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace vadrel {

namespace {

constexpr uint32_t kDrainChunk = 20; // bytes per take while discarding
// Takes while waiting for the bad-command echo are this far apart.
constexpr uint32_t kEchoPollMs = 1;
constexpr uint16_t kInitialDirection = 0x0003; // ADBUS0 SK and ADBUS1 DO out
constexpr uint16_t kClockAndDataOut = 0x0003;  // SK and DO start low

// EEPROM template of the device.
constexpr uint32_t kEepromSignature1 = 0x00000000u;
constexpr uint32_t kEepromSignature2 = 0xFFFFFFFFu;
constexpr uint32_t kEepromVersionDualChannel = 1;
constexpr uint16_t kUsbVendorId = 0x0403;
constexpr uint16_t kUsbProductId = 0x7C35;
constexpr const char* kManufacturer = "Telvor";
constexpr uint16_t kMaxBusPowerMa = 300;
constexpr uint16_t kUsbVersion2 = 0x0200;

bool WriteDirect(SpiLink& link, const uint8_t* bytes, uint32_t length) {
    if (!link.handle || link.gone)
        return false;
    return link.ops.write(link, bytes, length);
}

bool ReadExactly(SpiLink& link, uint8_t* destination, uint32_t length) {
    uint32_t got = 0;
    return !link.gone && link.ops.read(link, destination, length, got) && got == length;
}

// Sends the command buffer; it is empty afterwards whatever the outcome.
LinkResult Send(SpiLink& link) {
    uint32_t length = link.commandLength;
    link.commandLength = 0;
    if (!link.handle)
        return kLinkError;
    if (length == 0)
        return kLinkOk;
    return WriteDirect(link, link.commandBuffer, length) ? kLinkOk : kLinkError;
}

// Makes room for one whole command (at most a buffer's worth) by sending
// what is queued when the command would not fit behind it, so the buffer
// never overflows and a command never straddles two USB writes.
LinkResult MakeRoom(SpiLink& link, size_t length) {
    if (link.commandLength + length > kLinkCommandBufferSize)
        return Send(link);
    return kLinkOk;
}

LinkResult Append(SpiLink& link, const uint8_t* bytes, size_t length) {
    std::memcpy(link.commandBuffer + link.commandLength, bytes, length);
    link.commandLength += static_cast<uint32_t>(length);
    return kLinkOk;
}

LinkResult Queue(SpiLink& link, const uint8_t* bytes, size_t length) {
    if (MakeRoom(link, length) != kLinkOk)
        return kLinkError;
    return Append(link, bytes, length);
}

// Takes what the chip has sent, kDrainChunk bytes at a time, until a take
// brings nothing; `last` and `previous` get the last two bytes seen, `count`
// how many came.
bool TakeAll(SpiLink& link, uint32_t& count, uint8_t& previous, uint8_t& last) {
    uint8_t scratch[kDrainChunk];
    for (;;) {
        uint32_t got = 0;
        if (link.gone || !link.ops.take(link, scratch, kDrainChunk, got))
            return false;
        if (got == 0)
            return true;
        for (uint32_t i = 0; i < got; ++i) {
            previous = last;
            last = scratch[i];
        }
        count += got;
    }
}

// Discards whatever the chip has sent.
bool Drain(SpiLink& link) {
    uint32_t count = 0;
    uint8_t previous = 0, last = 0;
    return TakeAll(link, count, previous, last);
}

bool ValidLine(int line) {
    return line >= 0 && line < kLinkLineCount;
}

uint16_t LineBit(int line) {
    return static_cast<uint16_t>(1u << line);
}

LinkResult QueuePinCommands(SpiLink& link, uint16_t mask) {
    uint8_t bytes[2 * kMpssePinCommandSize];
    size_t length = BuildPinCommands(mask, link.levels, link.direction, bytes);
    return length == 0 ? kLinkOk : Queue(link, bytes, length);
}

} // namespace

// ---------------------------------------------------------------- builders

void BuildDataHeader(uint8_t opcode, uint32_t length, uint8_t out[kMpsseDataHeaderSize]) {
    uint32_t count = length - 1; // the chip counts from 0
    out[0] = opcode;
    out[1] = static_cast<uint8_t>(count);
    out[2] = static_cast<uint8_t>(count >> 8);
}

uint16_t ClockDivisorFor(int frequencyHz) {
    uint32_t divisor = kLinkBaseClockHz / static_cast<uint32_t>(frequencyHz);
    if (divisor > 0)
        --divisor;
    return static_cast<uint16_t>(std::min<uint32_t>(divisor, 0xFFFF));
}

size_t BuildPinCommands(uint16_t mask, uint16_t levels, uint16_t direction, uint8_t* out) {
    size_t length = 0;
    if (mask & 0x00FF) {
        out[length++] = kMpsseSetLowByte;
        out[length++] = static_cast<uint8_t>(levels);
        out[length++] = static_cast<uint8_t>(direction);
    }
    // The chip has four ACBUS lines the device uses (8..11); bits above
    // them change the shadow only.
    if (mask & 0x0F00) {
        out[length++] = kMpsseSetHighByte;
        out[length++] = static_cast<uint8_t>(levels >> 8);
        out[length++] = static_cast<uint8_t>(direction >> 8);
    }
    return length;
}

uint32_t LinkReadPollLimit(uint32_t length, uint16_t clockDivisor) {
    // At 6 MHz / (d + 1) the read takes 8 * length * (d + 1) / 6e6 s on the
    // wire, of which 8 * length * d / 6e6 s is beyond its 6 MHz time; in
    // 10 ms polls that is 8 * length * d / 60000, rounded up.
    uint64_t extraBits = 8ull * length * clockDivisor;
    uint64_t extraPolls = (extraBits + 59999) / 60000;
    return kLinkReadPollBudget + static_cast<uint32_t>(extraPolls);
}

void BuildNameProgramData(const char* name, FtProgramData& data, ProgramDataStrings& storage) {
    std::memset(&data, 0, sizeof data);
    std::memset(&storage, 0, sizeof storage);
    std::strncpy(storage.manufacturer, kManufacturer, sizeof storage.manufacturer - 1);
    std::strncpy(storage.description, name ? name : "", sizeof storage.description - 1);

    data.Signature1 = kEepromSignature1;
    data.Signature2 = kEepromSignature2;
    data.Version = kEepromVersionDualChannel;
    data.VendorId = kUsbVendorId;
    data.ProductId = kUsbProductId;
    data.Manufacturer = storage.manufacturer;
    data.ManufacturerId = storage.manufacturerId;
    data.Description = storage.description;
    data.SerialNumber = storage.serialNumber;
    data.MaxPower = kMaxBusPowerMa;
    data.PnP = 1;
    data.SelfPowered = 0;
    data.RemoteWakeup = 0;
    data.Rev5 = 1;
    data.USBVersion5 = kUsbVersion2;
    data.AIsHighCurrent = 1;
    data.BIsHighCurrent = 0;
}

// ---------------------------------------------------------------- operations

LinkResult LinkInitMpsse(SpiLink& link) {
    link.direction = kInitialDirection;
    link.levels = 0;
    link.commandLength = 0;
    if (!link.handle)
        return kLinkError;
    if (link.gone || !link.ops.prepare(link) || !link.ops.timeouts(link))
        return kLinkError;

    // Stale input from before the mode change.
    if (!Drain(link))
        return kLinkError;

    // Synchronise with the command processor: an unknown opcode is answered
    // with 0xFA and the opcode, so once the echo is there every earlier byte
    // has been consumed. The chip hands the echo over when its latency timer
    // runs out, so the wait is bounded by time rather than by a count.
    const uint8_t badA = kMpsseBadCommandA;
    if (!WriteDirect(link, &badA, 1))
        return kLinkError;
    uint32_t received = 0;
    uint8_t previous = 0, last = 0;
    LinkWaitResult waited = LinkWaitUntil(link, kLinkEchoWaitMs, kEchoPollMs, [&] {
        if (!TakeAll(link, received, previous, last))
            return LinkPoll::kFailed;
        if (received >= 2)
            return LinkPoll::kDone;
        return WriteDirect(link, &badA, 1) ? LinkPoll::kAgain : LinkPoll::kFailed;
    });
    if (waited != LinkWaitResult::kDone)
        return kLinkError;

    // Echoes of the repeated first command may still be on their way (each
    // repetition went out while an earlier echo waited for the latency
    // timer): the second bad command's echo, alone in a round, is the proof
    // that nothing older is owed.
    if (LinkSyncInput(link) != kLinkOk || !link.ops.timeouts(link))
        return kLinkError;

    // Loop-back off, all ACBUS lines inputs at level 0, then read both GPIO
    // bytes so the shadow starts from the lines' actual levels.
    const uint8_t setup[5] = {kMpsseLoopbackOff, kMpsseSetHighByte, 0x00, 0x00, kMpsseReadLowByte};
    uint8_t low = 0;
    uint8_t high = 0;
    if (!WriteDirect(link, setup, sizeof setup) || !ReadExactly(link, &low, 1))
        return kLinkError;
    const uint8_t readHigh = kMpsseReadHighByte;
    if (!WriteDirect(link, &readHigh, 1) || !ReadExactly(link, &high, 1))
        return kLinkError;
    link.levels = static_cast<uint16_t>(((high << 8) | low) & ~kClockAndDataOut);
    link.inputStale = false;
    return kLinkOk;
}

LinkResult LinkWrite(SpiLink& link, const uint8_t* data, uint32_t length, bool send) {
    if (length == 0 || length > kLinkMaxTransfer || !data) {
        link.commandLength = 0;
        return kLinkError;
    }
    uint8_t header[kMpsseDataHeaderSize];
    BuildDataHeader(kMpsseWriteBytesOutFalling, length, header);
    size_t total = kMpsseDataHeaderSize + length;
    if (total <= kLinkCommandBufferSize) {
        if (MakeRoom(link, total) != kLinkOk)
            return kLinkError;
        Append(link, header, kMpsseDataHeaderSize);
        Append(link, data, length);
    } else {
        // Larger than the buffer: what is queued goes first, then the whole
        // command in one USB write.
        if (Send(link) != kLinkOk)
            return kLinkError;
        std::vector<uint8_t> command(header, header + kMpsseDataHeaderSize);
        command.insert(command.end(), data, data + length);
        if (!WriteDirect(link, command.data(), static_cast<uint32_t>(command.size())))
            return kLinkError;
    }
    return send ? Send(link) : kLinkOk;
}

LinkResult LinkRead(SpiLink& link, uint8_t* destination, uint32_t length, LinkPace pace) {
    if (!destination) {
        link.commandLength = 0;
        return kLinkError;
    }
    if (LinkRequestRead(link, length) != kLinkOk)
        return kLinkError;
    return LinkCollectRead(link, destination, length, pace);
}

LinkResult LinkRequestRead(SpiLink& link, uint32_t length) {
    if (length == 0 || length > kLinkMaxTransfer ||
        (link.inputStale && LinkSyncInput(link) != kLinkOk)) {
        link.commandLength = 0;
        return kLinkError;
    }
    uint8_t command[kMpsseReadCommandSize];
    BuildDataHeader(kMpsseReadBytesInRising, length, command);
    command[3] = kMpsseSendImmediate;
    if (Queue(link, command, sizeof command) != kLinkOk || Send(link) != kLinkOk)
        return kLinkError;
    return kLinkOk;
}

namespace {

// How long the chip takes to clock `bytes` in at the link's clock, in whole
// milliseconds: 8 bits a byte at 6 MHz / (divisor + 1).
uint32_t WireMs(const SpiLink& link, uint32_t bytes) {
    return static_cast<uint32_t>(8ull * bytes * (link.clockDivisor + 1u) * 1000u /
                                 kLinkBaseClockHz);
}

} // namespace

LinkResult LinkCollectRead(SpiLink& link, uint8_t* destination, uint32_t length, LinkPace pace) {
    if (length == 0 || length > kLinkMaxTransfer || !destination || link.inputStale)
        return kLinkError;
    // The deadline: the budget of 10 ms polls (about one second plus the
    // transfer's wire time beyond 6 MHz); the take that completes the
    // answer must come before the last poll period of it runs out.
    const uint64_t limitMs =
        static_cast<uint64_t>(LinkReadPollLimit(length, link.clockDivisor) - 1) * kLinkReadPollMs;
    uint32_t received = 0;
    uint32_t idleFinePolls = 0;
    const uint64_t start = LinkNowMs(link);
    // The whole answer is off the wire this long after its request (taken
    // as now: an answer requested earlier is only sooner).
    const uint64_t dueMs = WireMs(link, length);
    for (;;) {
        uint32_t got = 0;
        if (link.gone || !link.ops.take(link, destination + received, length - received, got)) {
            received = length + 1; // failed: nothing to wait for
            break;
        }
        got = std::min(got, length - received);
        received += got;
        if (received == length)
            break;
        const uint64_t elapsed = LinkNowMs(link) - start;
        if (elapsed >= limitMs)
            break;
        // Sleep until the rest is due off the wire (at most one poll
        // period), then look in fine steps: the answer is taken within a
        // millisecond of its arrival, where whole poll periods cost up to
        // 10 ms a chunk. Fine looks that find nothing for a while (a chip
        // that does not answer) fall back to the poll period, so a waiting
        // read never keeps the processor busy.
        idleFinePolls = got > 0 ? 0 : idleFinePolls;
        const uint64_t dueIn =
            std::max<uint64_t>(dueMs > elapsed ? dueMs - elapsed : 0,
                               received > 0 ? WireMs(link, length - received) : 0);
        uint32_t pause = static_cast<uint32_t>(std::min<uint64_t>(dueIn, kLinkReadPollMs));
        if (pause <= kLinkReadFinePollMs) {
            pause = ++idleFinePolls > kLinkReadFinePolls ? kLinkReadPollMs : kLinkReadFinePollMs;
        }
        LinkSleep(link, static_cast<uint32_t>(std::min<uint64_t>(pause, limitMs - elapsed)));
    }
    if (received != length) {
        // Part of the answer (and of any later one requested) is still owed
        // and may come at any time.
        link.inputStale = true;
        if (!link.gone)
            LinkSyncInput(link);
        return kLinkError;
    }
    // A polled read lasts at least one poll period: those protocols count
    // their time-outs in reads of at least 10 ms each. A prompt read (a
    // caller that measures its limits in time) takes what it got at once.
    const uint64_t took = LinkNowMs(link) - start;
    if (pace == LinkPace::kPolled && took < kLinkReadPollMs)
        LinkSleep(link, static_cast<uint32_t>(kLinkReadPollMs - took));
    return kLinkOk;
}

LinkResult LinkSyncInput(SpiLink& link) {
    if (!link.handle || link.gone)
        return kLinkError;
    link.inputStale = true;
    const uint8_t bad = kMpsseBadCommandB;
    bool sent = false;
    uint32_t roundBytes = 0;
    uint8_t previous = 0;
    uint8_t last = 0;
    const LinkWaitResult result = LinkWaitUntil(link, kLinkEchoWaitMs, kEchoPollMs, [&] {
        if (!sent) {
            if (!WriteDirect(link, &bad, 1))
                return LinkPoll::kFailed;
            sent = true;
            roundBytes = 0;
            previous = last = 0;
        }
        if (!TakeAll(link, roundBytes, previous, last))
            return LinkPoll::kFailed;
        if (roundBytes < 2 || previous != kMpsseBadCommandEcho || last != bad)
            return LinkPoll::kAgain;
        // The echo ends what was owed. Only a round that brought nothing but
        // the echo proves it: owed bytes may have held a copy of it.
        if (roundBytes == 2)
            return LinkPoll::kDone;
        sent = false;
        return LinkPoll::kAgain;
    });
    if (result == LinkWaitResult::kDone) {
        link.inputStale = false;
        return kLinkOk;
    }
    link.ops.purge(link, true, false);
    return kLinkError;
}

LinkResult LinkSetPins(SpiLink& link, uint16_t mask, bool level, bool send) {
    if (level)
        link.levels |= mask;
    else
        link.levels &= static_cast<uint16_t>(~mask);
    if (QueuePinCommands(link, mask) != kLinkOk)
        return kLinkError;
    return send ? Send(link) : kLinkOk;
}

LinkResult LinkSetPin(SpiLink& link, int line, LinkPin setting) {
    if (!ValidLine(line))
        return kLinkError;
    const bool direction = setting == LinkPin::kInput || setting == LinkPin::kOutput;
    const bool on = setting == LinkPin::kOutput || setting == LinkPin::kHigh;
    uint16_t& shadow = direction ? link.direction : link.levels;
    const uint16_t bit = LineBit(line);
    if (on)
        shadow |= bit;
    else
        shadow &= static_cast<uint16_t>(~bit);
    // Lines 12..15 exist only in the shadow; their byte still goes out.
    const uint16_t byteMask = line < 8 ? 0x00FF : 0x0F00;
    if (QueuePinCommands(link, byteMask) != kLinkOk)
        return kLinkError;
    return Send(link);
}

LinkResult LinkReadPin(SpiLink& link, int line, uint16_t& value) {
    value = 0;
    if (!ValidLine(line))
        return kLinkError;
    if (link.inputStale && LinkSyncInput(link) != kLinkOk) {
        link.commandLength = 0;
        return kLinkError;
    }
    const bool high = line >= 8;
    const uint8_t opcode = high ? kMpsseReadHighByte : kMpsseReadLowByte;
    if (Queue(link, &opcode, 1) != kLinkOk || Send(link) != kLinkOk)
        return kLinkError;
    uint8_t byte = 0;
    if (!ReadExactly(link, &byte, 1)) {
        // The byte may still come; it must not answer a later read.
        link.inputStale = true;
        if (!link.gone)
            LinkSyncInput(link);
        return kLinkError;
    }
    value = high ? static_cast<uint16_t>(byte << 8) : byte;
    return kLinkOk;
}

LinkResult LinkSetClock(SpiLink& link, int frequencyHz) {
    if (frequencyHz <= 0)
        return kLinkError;
    uint16_t divisor = ClockDivisorFor(frequencyHz);
    const uint8_t command[3] = {kMpsseSetClockDivisor, static_cast<uint8_t>(divisor),
                                static_cast<uint8_t>(divisor >> 8)};
    if (!WriteDirect(link, command, sizeof command))
        return kLinkError;
    link.clockDivisor = divisor;
    return kLinkOk;
}

LinkResult LinkFlush(SpiLink& link) {
    return Send(link);
}

namespace {

struct SleepHook {
    LinkSleepFn sleep;
    void* context;
};

// The hook of links without one of their own (LinkSetDefaultSleep), read by
// whichever thread a link waits on. It changes only while no link waits.
std::atomic<LinkSleepFn> defaultSleep{nullptr};
std::atomic<void*> defaultSleepContext{nullptr};

SleepHook HookOf(const SpiLink& link) {
    if (link.sleep)
        return {link.sleep, link.sleepContext};
    return {defaultSleep.load(), defaultSleepContext.load()};
}

} // namespace

void LinkSetDefaultSleep(LinkSleepFn sleep, void* context) {
    defaultSleepContext.store(context);
    defaultSleep.store(sleep);
}

void LinkSleep(SpiLink& link, uint32_t milliseconds) {
    const SleepHook hook = HookOf(link);
    if (hook.sleep) {
        hook.sleep(hook.context, milliseconds);
        link.hookedMs += milliseconds;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

uint64_t LinkNowMs(SpiLink& link) {
    if (HookOf(link).sleep && !link.sleepKeepsTime)
        return link.hookedMs;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

LinkWaitResult LinkWaitUntil(SpiLink& link, uint32_t limitMs, uint32_t pollMs,
                             const std::function<LinkPoll()>& poll) {
    const uint64_t start = LinkNowMs(link);
    for (;;) {
        if (link.gone)
            return LinkWaitResult::kFailed; // final: nothing to wait for
        switch (poll()) {
        case LinkPoll::kDone:
            return LinkWaitResult::kDone;
        case LinkPoll::kFailed:
            return LinkWaitResult::kFailed;
        case LinkPoll::kAgain:
            break;
        }
        if (pollMs > 0)
            LinkSleep(link, pollMs);
        if (LinkNowMs(link) - start >= limitMs)
            return LinkWaitResult::kTimedOut;
    }
}

LinkResult LinkReadName(SpiLink& link, char* destination, size_t maxLength) {
    if (!destination)
        return kLinkError;
    destination[0] = '\0';
    std::string name;
    if (!link.handle || link.gone || !link.ops.readName(link, name))
        return kLinkError;
    const size_t length = std::min(name.size(), maxLength);
    std::memcpy(destination, name.data(), length);
    destination[length] = '\0';
    return kLinkOk;
}

LinkResult LinkWriteName(SpiLink& link, const char* name) {
    if (!link.handle || link.gone)
        return kLinkError;
    return link.ops.programName(link, name) ? kLinkOk : kLinkError;
}

LinkResult LinkCyclePort(SpiLink& link) {
    if (!link.handle || link.gone)
        return kLinkError;
    return link.ops.reenumerate(link) == LinkReenumerated::kFailed ? kLinkError : kLinkOk;
}

} // namespace vadrel
