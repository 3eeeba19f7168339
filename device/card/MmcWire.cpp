// The card driver's wire. See MmcWire.h.
#include "device/card/MmcWire.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vadrel::mmc_wire {

// Carries commands to a card over an SPI link and makes sense of what comes back. Exchange runs a
// complete command: Select lowers chip select and waits out a pending busy state, QueueCommand
// frames the command, ReceiveResponse picks R1 out of the received bytes, and EndExchange releases
// the card. Receive and SleepFor both advance ownClockMicros, so the busy wait's time limit still
// runs out on a link without a clock. The token functions keep no card state; they recover data
// and write responses that are not byte-aligned.
const uint8_t kIdleBlock[kIdleGapBytes] = {kIdleByte, kIdleByte, kIdleByte, kIdleByte};

namespace {

constexpr uint8_t kCommandStart = 0x40; // start bit 0, transmission bit 1
// Every command carries its CRC7 (shifted left, end bit 1): the card checks
// it in SPI mode once CRC_ON_OFF has turned its checking on, and SEND_IF_COND
// always.
constexpr uint8_t kCommandEndBit = 0x01;
constexpr uint32_t kCommandFrameLength = 6;

} // namespace

uint64_t NowMs(MmcCard* card) {
    if (card->now != nullptr)
        return card->now(card->link);
    return card->ownClockMicros / 1000;
}

void SleepFor(MmcCard* card, uint32_t milliseconds) {
    if (card->sleep != nullptr) {
        card->sleep(card->link, milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    card->ownClockMicros += uint64_t{milliseconds} * 1000;
}

// Clock bits over 8000 gives bytes per millisecond: 400000 Hz for 1 ms is 50 bytes. The 64-bit
// product avoids overflow before the clamp.
uint32_t BytesInMs(const MmcCard* card, uint32_t milliseconds) {
    const uint64_t bytes = uint64_t{card->clockHz} * milliseconds / 8000;
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
}

int Receive(MmcCard* card, uint8_t* destination, uint32_t count) {
    // Falls back to the start-up clock while wireClockHz is zero, which also keeps the division
    // below defined.
    const uint32_t hz = card->wireClockHz != 0 ? card->wireClockHz : kMmcInitClockHz;
    card->ownClockMicros += uint64_t{count} * 8000000 / hz;
    return card->receive(card->link, destination, count);
}

MmcResult Select(MmcCard* card) {
    if (card->setPins(card->link, card->chipSelectMask, 0, 0) != 0)
        return kMmcLinkFailed;
    // The flag is cleared only once the card is seen idle, so after a timeout or link failure the
    // next select waits again.
    if (!card->mayBeBusy)
        return kMmcOk;
    uint8_t last = 0;
    const MmcResult ready = WaitWhileBusy(card, card->writeBusyLimitMs, &last);
    if (ready == kMmcOk)
        card->mayBeBusy = false;
    return ready;
}

int Deselect(MmcCard* card) {
    return card->setPins(card->link, card->chipSelectMask, 1, 0);
}

// One byte with the card deselected gives it the clocks it needs to release
// its data output; flushing sends the queued deselect along.
bool EndExchange(MmcCard* card) {
    const int deselected = Deselect(card);
    const int idle = card->send(card->link, kIdleBlock, 1, 1);
    return deselected == 0 && idle == 0;
}

int QueueCommand(MmcCard* card, uint8_t index, uint32_t argument) {
    uint8_t frame[kCommandFrameLength];
    frame[0] = static_cast<uint8_t>(kCommandStart | index);
    frame[1] = static_cast<uint8_t>(argument >> 24);
    frame[2] = static_cast<uint8_t>(argument >> 16);
    frame[3] = static_cast<uint8_t>(argument >> 8);
    frame[4] = static_cast<uint8_t>(argument);
    // The CRC covers the five bytes before it. CMD0 with argument 0 has CRC7 0x4A, so its last
    // byte is 0x95.
    frame[5] = static_cast<uint8_t>(MmcCrc7(frame, kCommandFrameLength - 1) << 1 | kCommandEndBit);
    return card->send(card->link, frame, kCommandFrameLength, 0);
}

int FindResponse(const uint8_t* data, uint32_t from, uint32_t limit, uint32_t size) {
    for (uint32_t i = from; i < from + limit && i < size; ++i) {
        if ((data[i] & kResponseBusyBit) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

MmcResult ReceiveResponse(MmcCard* card, uint32_t extraBytes, Response* response) {
    // extraBytes must not exceed the size of extra. With R1 at the last window position, index 8,
    // four extra bytes end at index 12, the last of the 13.
    uint8_t bytes[kR1Window + sizeof response->extra];
    const uint32_t count = kR1Window + extraBytes;
    if (Receive(card, bytes, count) != 0)
        return kMmcLinkFailed;
    const int r1 = FindResponse(bytes, 0, kR1Window, count);
    if (r1 < 0)
        return kMmcNoResponse;
    response->r1 = bytes[r1];
    for (uint32_t i = 0; i < extraBytes; ++i)
        response->extra[i] = bytes[static_cast<uint32_t>(r1) + 1 + i];
    return kMmcOk;
}

MmcResult Exchange(MmcCard* card, uint8_t index, uint32_t argument, uint32_t extraBytes,
                   Response* response) {
    MmcResult result = Select(card);
    if (result == kMmcOk)
        result = QueueCommand(card, index, argument) == 0
                     ? ReceiveResponse(card, extraBytes, response)
                     : kMmcLinkFailed;
    // Runs after a failed step too, so the card is never left selected; a link failure here
    // replaces the earlier result.
    if (!EndExchange(card))
        result = kMmcLinkFailed;
    return result;
}

bool TakeTokenByte(uint8_t b, TokenShift* shift) {
    if (b == kIdleByte)
        return false;
    // Ends within the byte because 0xFF was excluded above. 0xF5 (11110101) has its first 0 at
    // position 4, so lead is 3 and the low bits 101 are data.
    uint32_t zero = 0; // position of the first 0 bit, from the top
    while (((b << zero) & 0x80) != 0)
        ++zero;
    shift->lead = 7 - zero;
    shift->carry = b;
    return true;
}

bool LooksLikeErrorToken(uint8_t b) {
    return (b & 0xF0) == 0 && (b & 0x0F) != 0;
}

void Unshift(TokenShift* shift, uint8_t* bytes, uint32_t n) {
    if (shift->lead == 0)
        return;
    const uint32_t lead = shift->lead;
    uint8_t carry = shift->carry;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t in = bytes[i];
        // With lead 3, carry 0xF5 and input 0xA0, this gives 0xA0 | 0x14 = 0xB4. The last input
        // stays in carry, so a block can be converted in consecutive pieces.
        bytes[i] = static_cast<uint8_t>(carry << (8 - lead) | in >> lead);
        carry = in;
    }
    shift->carry = carry;
}

uint8_t FindDataResponse(const uint8_t* bytes, uint32_t count, uint32_t* tail) {
    uint32_t pattern = 0;
    for (uint32_t i = 0; i < 4; ++i)
        pattern = pattern << 8 | (i < count ? bytes[i] : kIdleByte);
    // The first three bits of a byte-aligned token are undefined.
    pattern |= 0xE0000000u;
    uint32_t ones = 0;
    while ((pattern & 0x80000000u) != 0) {
        // Five token bits must remain after the leading ones, so 27 is the most that fit in 32. On
        // this return *tail is left unset.
        if (++ones > 27)
            return 0xFF;
        pattern <<= 1;
    }
    *tail = (ones + 5 + 7) / 8;
    // Bytes F9 7F start with five ones, then 00101: the result is 0x05 and *tail is 2.
    return static_cast<uint8_t>(pattern >> 27);
}

MmcResult WaitWhileBusy(MmcCard* card, uint32_t limitMs, uint8_t* last) {
    const uint64_t start = NowMs(card);
    for (uint32_t i = 0; i < kMmcWriteBusyQuickPolls; ++i) {
        if (Receive(card, last, 1) != 0)
            return kMmcLinkFailed;
        if (*last == kIdleByte)
            return kMmcOk;
        if (NowMs(card) - start >= limitMs)
            break;
    }
    const uint32_t chunk = std::min(BytesInMs(card, kMmcWriteBusyPollMs), card->bufferSize);
    while (NowMs(card) - start < limitMs) {
        SleepFor(card, kMmcWriteBusyPollMs);
        // Overwrites the card's shared buffer, so its contents do not survive a wait, including
        // one started by Select.
        if (Receive(card, card->buffer, chunk) != 0)
            return kMmcLinkFailed;
        for (uint32_t i = 0; i < chunk; ++i) {
            *last = card->buffer[i];
            if (*last == kIdleByte)
                return kMmcOk;
        }
    }
    card->mayBeBusy = true;
    return kMmcBusy;
}

// Bit 127 is the top bit of csd[0] and bit 0 the lowest of csd[15]. Bits 9..6 join the low two
// bits of csd[14] to the top two of csd[15]. A range wider than 32 bits loses its high end.
uint32_t CsdBits(const uint8_t* csd, int high, int low) {
    uint32_t value = 0;
    for (int bit = high; bit >= low; --bit)
        value = value << 1 | ((csd[15 - bit / 8] >> (bit % 8)) & 1u);
    return value;
}

} // namespace vadrel::mmc_wire
