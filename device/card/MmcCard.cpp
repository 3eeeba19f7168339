// MultiMediaCard driver in SPI mode. See MmcCard.h for the contract.
#include "device/card/MmcCard.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/ByteOrder.h"

namespace vadrel {

namespace {

// Command indices of the MMC SPI mode (the only commands this driver sends).
constexpr uint8_t kCmdGoIdleState = 0;
constexpr uint8_t kCmdSendOpCond = 1;
constexpr uint8_t kCmdSendCsd = 9;
constexpr uint8_t kCmdStopTransmission = 12;
constexpr uint8_t kCmdSendStatus = 13;
constexpr uint8_t kCmdSetBlockLen = 16;
constexpr uint8_t kCmdReadSingleBlock = 17;
constexpr uint8_t kCmdReadMultipleBlock = 18;
constexpr uint8_t kCmdWriteBlock = 24;

constexpr uint8_t kCommandStart = 0x40; // start bit 0, transmission bit 1
// Every command carries its CRC7 (shifted left, end bit 1): the card checks
// it in SPI mode once CRC_ON_OFF has turned its checking on.
constexpr uint8_t kCommandEndBit = 0x01;
constexpr uint32_t kCommandFrameLength = 6;
constexpr uint8_t kCmdCrcOnOff = 59;
constexpr uint32_t kCrcOn = 1;

constexpr uint8_t kStartToken = 0xFE; // single and multiple block reads, single block write
constexpr uint8_t kIdleByte = 0xFF;
constexpr uint8_t kResponseBusyBit = 0x80; // R1 bytes have the top bit clear
constexpr uint8_t kR1Idle = 0x01;
constexpr uint8_t kR1Ready = 0x00;
constexpr uint8_t kDataResponseMask = 0x1F;
constexpr uint8_t kDataAccepted = 0x05;
constexpr uint8_t kDataCrcError = 0x0B;

// Poll limits.
constexpr int kR1PollLimit = 8; // Ncr: the card answers within 8 bytes
constexpr int kStatusPollLimit = 10;
constexpr int kGoIdleAttempts = 51;
constexpr int kSendOpCondAttempts = 200;
constexpr int kInitialIdleBytes = 10; // 80 clocks with the card deselected
constexpr uint32_t kIdleGapBytes = 4; // between two GO_IDLE_STATE attempts

// Transfers.
constexpr uint32_t kSingleBlockTransfer = 1024; // R1, a short access time, 512 data, CRC
constexpr uint32_t kCrcLength = 2;
constexpr uint32_t kStopResponseBytes = 9; // stuff byte, R1 and busy after CMD12
constexpr uint32_t kCsdTransfer = 33;
constexpr uint32_t kCsdLength = 16;
constexpr uint32_t kCsdTokenSearch = 8;
constexpr uint32_t kCsdTaac = 1;
constexpr uint32_t kCsdNsac = 2;
constexpr uint32_t kCsdCrcByte = 15;

// Partition table in sector 0.
constexpr uint32_t kPartitionTableOffset = 446;
constexpr uint32_t kPartitionEntryLength = 16;
constexpr uint32_t kPartitionEntries = 4;
constexpr uint32_t kPartitionFirstSector = 8;
constexpr uint32_t kPartitionSectorCount = 12;
constexpr uint32_t kSectorLength = 512;

// Access time figures of the CSD (TAAC time values in tenths; NSAC in units of
// 100 clocks).
constexpr uint32_t kTaacValueTenths[16] = {0,  10, 12, 13, 15, 20, 25, 30,
                                           35, 40, 45, 50, 55, 60, 70, 80};
constexpr uint32_t kNsacClockUnit = 100;
constexpr uint32_t kAccessTimeFactor = 10;       // the card may take ten times the typical time
constexpr uint32_t kMaxTaacMicroseconds = 80000; // 8.0 x 10 ms
constexpr uint32_t kMaxNsacClocks = 255 * kNsacClockUnit;
// Below this many bytes a start-token wait would give up on any real card.
constexpr uint32_t kMinTokenTimeout = 256;
// Bytes allowed per block for the card's access time when sizing a multiple
// block transfer, at least.
constexpr uint32_t kMinAccessMargin = 16;

// Source of idle bytes: the card reads 0xFF as "nothing".
const uint8_t kIdleBlock[kIdleGapBytes] = {kIdleByte, kIdleByte, kIdleByte, kIdleByte};

// A CRC16 as the card sends it: most significant byte first.
uint16_t Load16BE(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Data error token of a read: 0000 xxxx instead of the start token.
bool IsTokenWaitByte(uint8_t b) {
    return b == kIdleByte;
}

int Select(MmcCard* card) {
    return card->setPins(card->link, card->chipSelectMask, 0, 0);
}
int Deselect(MmcCard* card) {
    return card->setPins(card->link, card->chipSelectMask, 1, 0);
}
// One byte with the card deselected gives it the clocks it needs to release
// its data output; flushing sends the queued deselect along.
int SendIdleByte(MmcCard* card) {
    return card->send(card->link, kIdleBlock, 1, 1);
}

// Deselects in every case; false when the link failed doing so.
bool EndExchange(MmcCard* card) {
    const int deselected = Deselect(card);
    const int idle = SendIdleByte(card);
    return deselected == 0 && idle == 0;
}

int QueueCommand(MmcCard* card, uint8_t index, uint32_t argument) {
    uint8_t frame[kCommandFrameLength];
    frame[0] = static_cast<uint8_t>(kCommandStart | index);
    frame[1] = static_cast<uint8_t>(argument >> 24);
    frame[2] = static_cast<uint8_t>(argument >> 16);
    frame[3] = static_cast<uint8_t>(argument >> 8);
    frame[4] = static_cast<uint8_t>(argument);
    frame[5] = static_cast<uint8_t>(MmcCrc7(frame, kCommandFrameLength - 1) << 1 | kCommandEndBit);
    return card->send(card->link, frame, kCommandFrameLength, 0);
}

// Polls single bytes for R1; each receive also transmits what is queued.
// kMmcOk with *r1 set, kMmcNoResponse or kMmcLinkFailed.
MmcResult PollR1(MmcCard* card, uint8_t* r1) {
    for (int i = 0; i < kR1PollLimit; ++i) {
        uint8_t byte = kIdleByte;
        if (card->receive(card->link, &byte, 1) != 0)
            return kMmcLinkFailed;
        if ((byte & kResponseBusyBit) == 0) {
            *r1 = byte;
            return kMmcOk;
        }
    }
    return kMmcNoResponse;
}

// Select, command, R1, deselect, idle byte. kMmcOk with *r1, kMmcNoResponse
// or kMmcLinkFailed.
MmcResult ShortExchange(MmcCard* card, uint8_t index, uint32_t argument, uint8_t* r1) {
    MmcResult result = kMmcLinkFailed;
    if (Select(card) == 0 && QueueCommand(card, index, argument) == 0)
        result = PollR1(card, r1);
    if (!EndExchange(card))
        result = kMmcLinkFailed;
    return result;
}

// Index of the first byte with the top bit clear in data[from, from + limit).
int FindResponse(const uint8_t* data, uint32_t from, uint32_t limit, uint32_t size) {
    for (uint32_t i = from; i < from + limit && i < size; ++i) {
        if ((data[i] & kResponseBusyBit) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// True when partition-relative [address, address + length) lies on the card.
bool OnCard(const MmcCard* card, uint32_t address, uint32_t length) {
    const uint64_t start = uint64_t{card->partitionBase} + address;
    return start + length <= card->cardBytes && start + length <= kMmcMaxCardBytes;
}

// ---- CRC16 of data blocks --------------------------------------------------

// Table k holds the CRC of a byte followed by k zero bytes, so eight bytes
// fold in with eight look-ups.
struct Crc16Tables {
    uint16_t t[8][256];
};

constexpr Crc16Tables BuildCrc16Tables() {
    Crc16Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>((c & 0x8000) != 0 ? (c << 1) ^ 0x1021 : c << 1);
        tables.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t previous = tables.t[k - 1][i];
            tables.t[k][i] = static_cast<uint16_t>((previous << 8) ^ tables.t[0][previous >> 8]);
        }
    }
    return tables;
}

constexpr Crc16Tables kCrc16 = BuildCrc16Tables();

// ---- Read-ahead and the open block stream -----------------------------------

// Asks for `count` more bytes: at once with read-ahead, else at collect time.
int Request(MmcCard* card, uint32_t count) {
    MmcStream& s = card->stream;
    if (card->request != nullptr && card->request(card->link, count) != 0)
        return -1;
    s.owed[s.owedCount++] = count;
    return 0;
}

// Collects the oldest request into `destination`; *count: its size.
int CollectInto(MmcCard* card, uint8_t* destination, uint32_t* count = nullptr) {
    MmcStream& s = card->stream;
    const uint32_t size = s.owed[0];
    if (count != nullptr)
        *count = size;
    s.owed[0] = s.owed[1];
    --s.owedCount;
    if (card->collect != nullptr) {
        if (card->collect(card->link, destination, size) == 0)
            return 0;
        s.owedCount = 0; // the link dropped every answer still owed
        return -1;
    }
    return card->receive(card->link, destination, size);
}

// Collects (and drops) every answer still owed.
bool CollectOwed(MmcCard* card) {
    bool ok = true;
    while (card->stream.owedCount > 0) {
        if (CollectInto(card, card->buffer) != 0)
            ok = false;
    }
    return ok;
}

// STOP_TRANSMISSION, the clocks its answer needs, deselect.
bool StopStream(MmcCard* card) {
    const int stop = QueueCommand(card, kCmdStopTransmission, 0);
    // The stop command's answer is never looked at: clocking the same bytes
    // out with the queue saves a read round trip per multiple-block read.
    static const uint8_t kStopClocks[kStopResponseBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF};
    const int clocks = card->send(card->link, kStopClocks, kStopResponseBytes, 0);
    const bool ended = EndExchange(card);
    return stop == 0 && clocks == 0 && ended;
}

MmcResult EndStreamIfOpen(MmcCard* card) {
    MmcStream& s = card->stream;
    if (!s.open)
        return kMmcOk;
    s.open = false;
    s.position = s.fill = 0;
    // STOP_TRANSMISSION also after a failure, so the card does not keep
    // streaming blocks into the next command.
    const bool collected = CollectOwed(card);
    const bool stopped = StopStream(card);
    return collected && stopped ? kMmcOk : kMmcLinkFailed;
}

// ---- Single block read ------------------------------------------------------

// One READ_SINGLE_BLOCK. kMmcOk, kMmcReadFailed, kMmcDataCorrupt (the CRC16
// did not match) or kMmcLinkFailed. The block is copied to the destination
// only after it passed its check.
MmcResult ReadSingleBlockOnce(MmcCard* card, uint32_t address, uint8_t* destination,
                              uint32_t length) {
    if (Select(card) != 0) {
        EndExchange(card);
        return kMmcLinkFailed;
    }
    MmcResult result = kMmcLinkFailed;
    uint8_t* buffer = card->buffer;
    const uint32_t transfer = std::min(kSingleBlockTransfer, card->bufferSize);
    uint8_t block[kSectorLength];
    do {
        if (QueueCommand(card, kCmdReadSingleBlock, card->partitionBase + address) != 0)
            break;
        if (card->receive(card->link, buffer, transfer) != 0)
            break;
        result = kMmcReadFailed;
        int r1 = FindResponse(buffer, 0, kR1PollLimit, transfer);
        // An R1 with error bits means the card sends no data block.
        if (r1 < 0 || buffer[r1] != kR1Ready)
            break;
        uint32_t pos = static_cast<uint32_t>(r1) + 1;
        // Wait for the start token; the card sends 0xFF during its access
        // time. Anything else is a data error token: no block follows.
        uint32_t examined = 0;
        bool token = false;
        bool linkFailed = false;
        bool errorToken = false;
        while (examined < card->tokenTimeout) {
            if (pos == transfer) {
                if (card->receive(card->link, buffer, transfer) != 0) {
                    linkFailed = true;
                    break;
                }
                pos = 0;
            }
            ++examined;
            const uint8_t b = buffer[pos++];
            if (b == kStartToken) {
                token = true;
                break;
            }
            if (!IsTokenWaitByte(b)) {
                errorToken = true;
                break;
            }
        }
        if (linkFailed) {
            result = kMmcLinkFailed;
            break;
        }
        if (!token || errorToken)
            break;
        // The block, then its two CRC bytes.
        uint8_t crc[kCrcLength];
        uint32_t copied = 0;
        while (copied < length + kCrcLength) {
            if (pos == transfer) {
                // Only what is missing: the CRC alone is two bytes.
                const uint32_t missing = std::min(transfer, length + kCrcLength - copied);
                if (card->receive(card->link, buffer, missing) != 0) {
                    linkFailed = true;
                    break;
                }
                pos = transfer - missing;
                std::memmove(buffer + pos, buffer, missing);
            }
            const uint32_t n = std::min(length + kCrcLength - copied, transfer - pos);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t at = copied + i;
                if (at < length) {
                    block[at] = buffer[pos + i];
                } else {
                    crc[at - length] = buffer[pos + i];
                }
            }
            copied += n;
            pos += n;
        }
        if (linkFailed) {
            result = kMmcLinkFailed;
            break;
        }
        if (MmcCrc16(block, length) != Load16BE(crc)) {
            result = kMmcDataCorrupt;
            break;
        }
        std::memcpy(destination, block, length);
        result = kMmcOk;
    } while (false);
    if (!EndExchange(card) && result == kMmcOk)
        result = kMmcLinkFailed;
    return result;
}

MmcResult ReadSingleBlock(MmcCard* card, uint32_t address, uint8_t* destination, uint32_t length) {
    if (!OnCard(card, address, length))
        return kMmcOutOfRange;
    if (EndStreamIfOpen(card) != kMmcOk)
        return kMmcLinkFailed;
    MmcResult result = ReadSingleBlockOnce(card, address, destination, length);
    for (uint32_t retry = 0; result == kMmcDataCorrupt && retry < kMmcCrcRetries; ++retry) {
        ++card->readRetries;
        result = ReadSingleBlockOnce(card, address, destination, length);
    }
    return result;
}

} // namespace

// ---- Multiple block read ---------------------------------------------------

namespace {

enum class ReadState { WaitR1, WaitToken, Copying, Crc };

// The walk through a stream of blocks: every block is passed whole, its CRC16
// checked, and the data bytes in [skip, skip + length) copied out.
struct MultiRead {
    ReadState state = ReadState::WaitR1;
    uint32_t polled = 0;    // bytes examined in the current R1 or token wait
    uint32_t blockLeft = 0; // data bytes of the current block not yet passed
    uint32_t crcLeft = 0;
    uint8_t crc[kCrcLength] = {};
    uint16_t computed = 0; // CRC16 of the current block so far
    uint32_t skip = 0;     // leading data bytes (of the first block) to leave out
    uint32_t copied = 0;
    uint32_t blocksLeft = 0; // blocks still to pass, the current one included
    // Where the current block began: copied and skip then.
    uint32_t blockCopied = 0;
    uint32_t blockSkip = 0;
};

enum class WalkResult { kGoOn, kFailed, kCorrupt };

// Bytes the walk still needs from the card, with `margin` bytes per block for
// the card's access time.
uint32_t BytesStillNeeded(const MultiRead& walk, uint32_t margin) {
    if (walk.blocksLeft == 0)
        return 0;
    uint64_t need = 0;
    uint64_t blocks = walk.blocksLeft;
    switch (walk.state) {
    case ReadState::Copying:
        need += walk.blockLeft + kCrcLength;
        --blocks;
        break;
    case ReadState::Crc:
        need += walk.crcLeft;
        --blocks;
        break;
    case ReadState::WaitR1:
        need += kR1PollLimit - walk.polled;
        break;
    case ReadState::WaitToken:
        break;
    }
    need += blocks * (uint64_t{margin} + 1 + kSectorLength + kCrcLength);
    return static_cast<uint32_t>(std::min<uint64_t>(need, 0xFFFFFFFFu));
}

// Walks received bytes until they are used up, the last block passed its
// check, or the card failed (no R1, an error R1, an error token, no token in
// time: kFailed) or a block failed its CRC16 (kCorrupt; the walk then stands
// at the start of that block). *used: bytes taken.
WalkResult WalkTransfer(MmcCard* card, MultiRead& walk, const uint8_t* data, uint32_t size,
                        uint8_t* destination, uint32_t length, uint32_t* used) {
    uint32_t i = 0;
    WalkResult result = WalkResult::kGoOn;
    while (i < size && walk.blocksLeft > 0 && result == WalkResult::kGoOn) {
        switch (walk.state) {
        case ReadState::WaitR1: {
            ++walk.polled;
            const uint8_t b = data[i++];
            if ((b & kResponseBusyBit) == 0) {
                if (b != kR1Ready)
                    result = WalkResult::kFailed; // refused: no data follows
                walk.state = ReadState::WaitToken;
                walk.polled = 0;
            } else if (walk.polled >= static_cast<uint32_t>(kR1PollLimit)) {
                result = WalkResult::kFailed;
            }
            break;
        }
        case ReadState::WaitToken: {
            // The time-out counts afresh for every block.
            if (walk.polled >= card->tokenTimeout) {
                result = WalkResult::kFailed;
                break;
            }
            ++walk.polled;
            const uint8_t b = data[i++];
            if (b == kStartToken) {
                walk.state = ReadState::Copying;
                walk.blockLeft = kSectorLength;
                walk.computed = 0;
                walk.blockCopied = walk.copied;
                walk.blockSkip = walk.skip;
                walk.polled = 0;
            } else if (!IsTokenWaitByte(b)) {
                result = WalkResult::kFailed; // data error token
            }
            break;
        }
        case ReadState::Copying: {
            const uint32_t n = std::min(walk.blockLeft, size - i);
            walk.computed = MmcCrc16(data + i, n, walk.computed);
            uint32_t at = 0;
            if (walk.skip > 0) {
                at = std::min(n, walk.skip);
                walk.skip -= at;
            }
            const uint32_t take = std::min(n - at, length - walk.copied);
            std::memcpy(destination + walk.copied, data + i + at, take);
            walk.copied += take;
            i += n;
            walk.blockLeft -= n;
            if (walk.blockLeft == 0) {
                walk.state = ReadState::Crc;
                walk.crcLeft = kCrcLength;
            }
            break;
        }
        case ReadState::Crc:
            walk.crc[kCrcLength - walk.crcLeft] = data[i++];
            if (--walk.crcLeft == 0) {
                if (Load16BE(walk.crc) != walk.computed) {
                    // Back to the block's start: it is read again.
                    walk.copied = walk.blockCopied;
                    walk.skip = walk.blockSkip;
                    result = WalkResult::kCorrupt;
                    break;
                }
                --walk.blocksLeft;
                walk.state = ReadState::WaitToken;
                walk.polled = 0;
            }
            break;
        }
    }
    if (result == WalkResult::kGoOn && walk.state == ReadState::WaitToken && walk.blocksLeft > 0 &&
        walk.polled >= card->tokenTimeout) {
        result = WalkResult::kFailed;
    }
    *used = i;
    return result;
}

// Starts a stream at card byte address `first`: READ_MULTIPLE_BLOCK queued,
// sent with the first request.
bool StartStream(MmcCard* card, uint32_t first) {
    MmcStream& s = card->stream;
    s.open = true;
    s.position = s.fill = 0;
    s.owedCount = 0;
    s.nextBlock = first;
    if (Select(card) != 0 || QueueCommand(card, kCmdReadMultipleBlock, first) != 0)
        return false;
    return true;
}

// Requests ahead so that the wire stays busy: what the walk still needs
// beyond what is owed, and for a long read that may be continued, a whole
// buffer more.
int RequestAhead(MmcCard* card, const MultiRead& walk, uint32_t margin, bool keepStreaming) {
    MmcStream& s = card->stream;
    const uint32_t limit = card->request != nullptr ? 2 : 1;
    while (s.owedCount < limit) {
        uint64_t owed = s.fill - s.position;
        for (uint32_t k = 0; k < s.owedCount; ++k)
            owed += s.owed[k];
        const uint32_t need = BytesStillNeeded(walk, margin);
        uint32_t ask = 0;
        if (need > owed) {
            ask = static_cast<uint32_t>(std::min<uint64_t>(card->bufferSize, need - owed));
        } else if (keepStreaming && card->request != nullptr &&
                   owed - (s.owedCount > 0 ? s.owed[0] : 0) < kMmcStreamAhead) {
            // Once the oldest request is collected, a stream's worth must
            // still be on its way.
            ask = std::min(card->bufferSize, kMmcStreamAhead);
        }
        if (ask == 0)
            break;
        if (Request(card, ask) != 0)
            return -1;
    }
    return 0;
}

// One pass over the stream from card byte address `first`; the walk is set
// up by the caller. Leaves the stream open.
MmcResult WalkStream(MmcCard* card, MultiRead& walk, uint8_t* destination, uint32_t length,
                     bool keepStreaming) {
    MmcStream& s = card->stream;
    // Without read-ahead every transfer is a round trip: the card's stated
    // access time per block keeps them few. With it, a short estimate only
    // means one more request, made before the wire runs dry.
    const uint32_t margin = card->request != nullptr
                                ? kMinAccessMargin
                                : std::max<uint32_t>(kMinAccessMargin, card->accessBytes);
    while (walk.blocksLeft > 0) {
        if (s.position == s.fill) {
            if (RequestAhead(card, walk, margin, keepStreaming) != 0)
                return kMmcLinkFailed;
            uint32_t got = 0;
            if (s.owedCount == 0 || CollectInto(card, card->buffer, &got) != 0)
                return kMmcLinkFailed;
            s.position = 0;
            s.fill = got;
        }
        uint32_t used = 0;
        const WalkResult walked = WalkTransfer(card, walk, card->buffer + s.position,
                                               s.fill - s.position, destination, length, &used);
        s.position += used;
        if (walked == WalkResult::kFailed)
            return kMmcReadFailed;
        if (walked == WalkResult::kCorrupt)
            return kMmcDataCorrupt;
    }
    // Before this read's last bytes are taken, the next transfer is on its way.
    if (RequestAhead(card, walk, margin, keepStreaming) != 0)
        return kMmcLinkFailed;
    return kMmcOk;
}

MmcResult ReadMultipleBlocks(MmcCard* card, uint32_t address, uint8_t* destination,
                             uint32_t length) {
    // Whole blocks are streamed: the last one must lie on the card too.
    const uint64_t start = uint64_t{card->partitionBase} + address;
    const uint64_t end = (start + length + kSectorLength - 1) / kSectorLength * kSectorLength;
    if (end > card->cardBytes || end > kMmcMaxCardBytes)
        return kMmcOutOfRange;
    uint32_t first = static_cast<uint32_t>(start - start % kSectorLength);

    MultiRead walk;
    walk.skip = static_cast<uint32_t>(start % kSectorLength);
    walk.blocksLeft = static_cast<uint32_t>((end - first) / kSectorLength);
    // A long read keeps the stream open for the read that continues it.
    const bool keepStreaming = card->request != nullptr && length >= kMmcStreamMinLength;
    uint32_t retries = 0;
    MmcResult result = kMmcOk;
    for (;;) {
        MmcStream& s = card->stream;
        const bool continues = s.open && s.nextBlock == first && walk.skip == 0;
        if (!continues) {
            if (EndStreamIfOpen(card) != kMmcOk)
                return kMmcLinkFailed;
            if (!StartStream(card, first)) {
                result = kMmcLinkFailed;
                break;
            }
            walk.state = ReadState::WaitR1;
        } else {
            walk.state = ReadState::WaitToken;
        }
        walk.polled = 0;
        const uint32_t blocksBefore = walk.blocksLeft;
        result = walk.blocksLeft > 0 ? WalkStream(card, walk, destination, length, keepStreaming)
                                     : kMmcOk;
        s.nextBlock += (blocksBefore - walk.blocksLeft) * kSectorLength;
        if (result != kMmcDataCorrupt || retries == kMmcCrcRetries)
            break;
        // The stream is ahead of the bad block: stop it and read that block
        // (and the rest) again.
        ++retries;
        ++card->readRetries;
        first = s.nextBlock;
        if (EndStreamIfOpen(card) != kMmcOk)
            return kMmcLinkFailed;
    }
    if (result != kMmcOk || !keepStreaming) {
        const MmcResult ended = EndStreamIfOpen(card);
        if (result == kMmcOk)
            result = ended;
    }
    return result;
}

} // namespace

namespace {

// SEND_STATUS: kMmcOk, kMmcNoResponse, kMmcStatusError (status byte in
// lastResponse) or kMmcLinkFailed.
MmcResult ReadStatus(MmcCard* card) {
    MmcResult result = kMmcNoResponse;
    if (Select(card) != 0 || QueueCommand(card, kCmdSendStatus, 0) != 0) {
        result = kMmcLinkFailed;
    } else {
        for (int i = 0; i < kStatusPollLimit; ++i) {
            uint8_t first = kIdleByte;
            if (card->receive(card->link, &first, 1) != 0) {
                result = kMmcLinkFailed;
                break;
            }
            if ((first & kResponseBusyBit) == 0) {
                uint8_t second = kIdleByte;
                if (card->receive(card->link, &second, 1) != 0) {
                    result = kMmcLinkFailed;
                    break;
                }
                result = first == 0 && second == 0 ? kMmcOk : kMmcStatusError;
                card->lastResponse = first != 0 ? first : second;
                break;
            }
        }
    }
    if (!EndExchange(card))
        result = kMmcLinkFailed;
    return result;
}

// Reads the 16-byte CSD. kMmcOk with the CSD (its CRC7 checked), kMmcReadFailed
// when the card gave no usable CSD, kMmcLinkFailed.
MmcResult ReadCsd(MmcCard* card, uint8_t* csd) {
    MmcResult result = kMmcLinkFailed;
    uint8_t data[kCsdTransfer];
    if (Select(card) == 0 && QueueCommand(card, kCmdSendCsd, 0) == 0 &&
        card->receive(card->link, data, kCsdTransfer) == 0) {
        result = kMmcReadFailed;
        const int r1 = FindResponse(data, 0, kR1PollLimit, kCsdTransfer);
        if (r1 >= 0 && data[r1] == kR1Ready) {
            for (uint32_t i = static_cast<uint32_t>(r1) + 1;
                 i < static_cast<uint32_t>(r1) + 1 + kCsdTokenSearch && i < kCsdTransfer; ++i) {
                if (data[i] == kStartToken) {
                    if (kCsdTransfer - (i + 1) > kCsdLength &&
                        MmcCapacityFromCsd(data + i + 1) != 0) {
                        std::memcpy(csd, data + i + 1, kCsdLength);
                        result = kMmcOk;
                    }
                    break;
                }
                if (!IsTokenWaitByte(data[i]))
                    break;
            }
        }
    }
    if (!EndExchange(card))
        result = kMmcLinkFailed;
    return result;
}

uint32_t CsdBits(const uint8_t* csd, int high, int low) {
    uint32_t value = 0;
    for (int bit = high; bit >= low; --bit) {
        value = value << 1 | ((csd[15 - bit / 8] >> (bit % 8)) & 1u);
    }
    return value;
}

struct PartitionEntry {
    uint32_t firstSector;
    uint32_t sectors;
};

// The largest entry that lies within the card (of equal ones the first).
// kMmcOk with *base, or kMmcBadPartition when entries exist but none fits.
MmcResult ChoosePartition(const PartitionEntry* entries, uint64_t cardBytes, uint32_t* base) {
    const uint64_t cardSectors = std::min(cardBytes, kMmcMaxCardBytes) / kSectorLength;
    bool any = false;
    bool found = false;
    uint32_t bestSectors = 0;
    for (uint32_t i = 0; i < kPartitionEntries; ++i) {
        const PartitionEntry& e = entries[i];
        if (e.sectors == 0)
            continue;
        any = true;
        // 64-bit sums: a wrapped end would mount another place of the card.
        if (uint64_t{e.firstSector} + e.sectors > cardSectors)
            continue;
        if (!found || e.sectors > bestSectors) {
            found = true;
            bestSectors = e.sectors;
            *base = static_cast<uint32_t>(uint64_t{e.firstSector} * kSectorLength);
        }
    }
    if (!any) {
        *base = 0; // no table: the volume starts at sector 0
        return kMmcOk;
    }
    return found ? kMmcOk : kMmcBadPartition;
}

void SleepFor(MmcCard* card, uint32_t milliseconds) {
    if (card->sleep != nullptr) {
        card->sleep(card->link, milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Waits while the card programs a block (it holds its output low). kMmcOk,
// kMmcNoResponse (still busy at the limit, last byte in *last) or
// kMmcLinkFailed.
MmcResult WaitWhileBusy(MmcCard* card, uint8_t* last) {
    for (uint32_t i = 0; i < kMmcWriteBusyQuickPolls; ++i) {
        if (card->receive(card->link, last, 1) != 0)
            return kMmcLinkFailed;
        if (*last == kIdleByte)
            return kMmcOk;
    }
    // Then a sleep and a poll's worth of clock bytes, alternately; both count
    // as waited time.
    const uint64_t bytesPerPoll =
        std::max<uint64_t>(1, uint64_t{card->clockHz} * kMmcWriteBusyPollMs / 8000);
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<uint64_t>(bytesPerPoll, card->bufferSize));
    const uint64_t chunkMicros = card->clockHz > 0 ? uint64_t{chunk} * 8000000 / card->clockHz : 0;
    uint64_t waitedMicros = 0;
    const uint64_t limitMicros = uint64_t{card->writeBusyLimitMs} * 1000;
    while (waitedMicros < limitMicros) {
        SleepFor(card, kMmcWriteBusyPollMs);
        waitedMicros += uint64_t{kMmcWriteBusyPollMs} * 1000 + chunkMicros;
        if (card->receive(card->link, card->buffer, chunk) != 0)
            return kMmcLinkFailed;
        for (uint32_t i = 0; i < chunk; ++i) {
            *last = card->buffer[i];
            if (*last == kIdleByte)
                return kMmcOk;
        }
    }
    return kMmcNoResponse;
}

} // namespace

const char* MmcResultName(int result) {
    switch (result) {
    case kMmcOk:
        return "ok";
    case kMmcNoResponse:
        return "no response from the card";
    case kMmcClockFailed:
        return "the initialisation clock could not be set";
    case kMmcNoIdleState:
        return "the card did not enter idle state";
    case kMmcStatusError:
        return "the card reported an error status";
    case kMmcStillIdle:
        return "the card did not finish its power-up";
    case kMmcWriteRefused:
        return "the card refused the write";
    case kMmcCardError:
        return "the card refused a start-up command";
    case kMmcReadFailed:
        return "the card read failed";
    case kMmcLinkFailed:
        return "the USB link failed";
    case kMmcBadPartition:
        return "no partition lies within the card";
    case kMmcOutOfRange:
        return "address beyond the card";
    case kMmcDataCorrupt:
        return "the card's data did not pass its check";
    default:
        return "unknown result";
    }
}

uint8_t MmcCrc7(const uint8_t* data, uint32_t length) {
    uint8_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t in = static_cast<uint8_t>((data[i] >> bit) & 1u);
            const uint8_t top = static_cast<uint8_t>((crc >> 6) & 1u);
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if ((in ^ top) != 0)
                crc ^= 0x09;
        }
    }
    return crc;
}

uint64_t MmcCapacityFromCsd(const uint8_t* csd) {
    if ((csd[kCsdCrcByte] >> 1) != MmcCrc7(csd, kCsdCrcByte))
        return 0;
    const uint64_t cSize = CsdBits(csd, 73, 62);
    const uint32_t mult = CsdBits(csd, 49, 47);
    const uint32_t readBlockLength = CsdBits(csd, 83, 80);
    // READ_BL_LEN is 9 to 11 on every card; anything larger is no CSD.
    if (readBlockLength > 11)
        return 0;
    return (cSize + 1) << (mult + 2) << readBlockLength;
}

uint32_t MmcTokenTimeoutFromCsd(uint8_t taac, uint8_t nsac, uint32_t clockHz) {
    const uint32_t unit = taac & 0x07;
    const uint32_t value = kTaacValueTenths[(taac >> 3) & 0x0F];
    uint64_t q = clockHz;
    for (uint32_t i = 0; i < 10 - unit; ++i)
        q /= 10;
    const uint64_t bytes = (kAccessTimeFactor * (q * value + uint64_t{kNsacClockUnit} * nsac)) / 8;
    return static_cast<uint32_t>(
        std::max<uint64_t>(kMinTokenTimeout, std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
}

uint32_t MmcSafeTokenTimeout(uint32_t clockHz) {
    const uint64_t clocks =
        static_cast<uint64_t>(clockHz) * kMaxTaacMicroseconds / 1000000 + kMaxNsacClocks;
    const uint64_t bytes = (clocks + 7) / 8;
    return static_cast<uint32_t>(
        std::max<uint64_t>(kMinTokenTimeout, std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
}

namespace {

// What the start-up steps hand on to each other.
struct StartUp {
    PartitionEntry entries[kPartitionEntries];
};

// One command whose R1 must say the card is ready; otherwise the card's
// answer is kept in lastResponse.
MmcResult ExpectReady(MmcCard* card, uint8_t index, uint32_t argument) {
    uint8_t r1 = 0;
    const MmcResult exchange = ShortExchange(card, index, argument, &r1);
    if (exchange != kMmcOk)
        return exchange;
    if (r1 != kR1Ready) {
        card->lastResponse = r1;
        return kMmcCardError;
    }
    return kMmcOk;
}

// The slow clock, then GO_IDLE_STATE with chip select low, which puts the
// card into SPI mode. A link that fails is no card still starting: the
// start-up ends at once.
MmcResult EnterSpiMode(MmcCard* card, StartUp&) {
    if (card->setClock(card->link, kMmcInitClockHz) != 0)
        return kMmcClockFailed;
    if (card->setPins(card->link, card->chipSelectMask, 1, 1) != 0)
        return kMmcLinkFailed;
    // At least 74 clocks with the card deselected before the first command.
    for (int i = 0; i < kInitialIdleBytes; ++i) {
        if (card->send(card->link, kIdleBlock, 1, 1) != 0)
            return kMmcLinkFailed;
    }
    uint8_t r1 = 0;
    for (int attempt = 0; attempt < kGoIdleAttempts; ++attempt) {
        if (attempt > 0 && card->send(card->link, kIdleBlock, kIdleGapBytes, 1) != 0)
            return kMmcLinkFailed;
        const MmcResult exchange = ShortExchange(card, kCmdGoIdleState, 0, &r1);
        if (exchange == kMmcLinkFailed)
            return kMmcLinkFailed;
        if (exchange == kMmcOk && r1 == kR1Idle)
            return kMmcOk;
    }
    return kMmcNoIdleState;
}

// SEND_OP_COND until the card has finished its power-up.
MmcResult WaitForPowerUp(MmcCard* card, StartUp&) {
    MmcResult exchange = kMmcNoResponse;
    uint8_t r1 = 0;
    for (int attempt = 0; attempt < kSendOpCondAttempts; ++attempt) {
        exchange = ShortExchange(card, kCmdSendOpCond, 0, &r1);
        if (exchange == kMmcLinkFailed)
            return kMmcLinkFailed;
        if (exchange == kMmcOk && r1 == kR1Ready)
            break;
    }
    if (exchange != kMmcOk)
        return exchange;
    if (r1 != kR1Ready) {
        card->lastResponse = r1;
        return r1 == kR1Idle ? kMmcStillIdle : kMmcCardError;
    }
    return kMmcOk;
}

MmcResult CheckStatus(MmcCard* card, StartUp&) {
    return ReadStatus(card);
}

MmcResult UseWorkingClock(MmcCard* card, StartUp&) {
    if (card->setClock(card->link, card->clockHz) != 0)
        return kMmcLinkFailed;
    card->partitionBase = 0;
    // Until the CSD tells the card's access time, wait as long as any card may
    // take, or the partition table read below gives up on a slow card.
    card->tokenTimeout = MmcSafeTokenTimeout(card->clockHz);
    return kMmcOk;
}

// The partition table's entries, read one by one in blocks of their length.
MmcResult ReadPartitionTable(MmcCard* card, StartUp& s) {
    const MmcResult length = ExpectReady(card, kCmdSetBlockLen, kPartitionEntryLength);
    if (length != kMmcOk)
        return length;
    for (uint32_t i = 0; i < kPartitionEntries; ++i) {
        uint8_t entry[kPartitionEntryLength];
        const MmcResult read = ReadSingleBlock(
            card, kPartitionTableOffset + kPartitionEntryLength * i, entry, kPartitionEntryLength);
        if (read != kMmcOk)
            return read == kMmcLinkFailed ? kMmcLinkFailed : kMmcReadFailed;
        s.entries[i].firstSector = Load32LE(entry + kPartitionFirstSector);
        s.entries[i].sectors = Load32LE(entry + kPartitionSectorCount);
    }
    return kMmcOk;
}

MmcResult UseWholeBlocks(MmcCard* card, StartUp&) {
    return ExpectReady(card, kCmdSetBlockLen, kMmcBlockLength);
}

// The card's access time and capacity from its CSD, where it gives one.
MmcResult ReadCardFacts(MmcCard* card, StartUp&) {
    uint8_t csd[kCsdLength] = {};
    const MmcResult csdRead = ReadCsd(card, csd);
    if (csdRead == kMmcLinkFailed)
        return kMmcLinkFailed;
    if (csdRead == kMmcOk) {
        const uint32_t cardTimeout =
            MmcTokenTimeoutFromCsd(csd[kCsdTaac], csd[kCsdNsac], card->clockHz);
        // Never shorter than before the CSD, at least the card's own time.
        card->tokenTimeout = std::max(card->tokenTimeout, cardTimeout);
        card->accessBytes = std::max(kMinAccessMargin, cardTimeout / kAccessTimeFactor);
        card->cardBytes = std::min(MmcCapacityFromCsd(csd), kMmcMaxCardBytes);
    }
    return kMmcOk;
}

MmcResult UsePartition(MmcCard* card, StartUp& s) {
    uint32_t base = 0;
    const MmcResult partition = ChoosePartition(s.entries, card->cardBytes, &base);
    if (partition != kMmcOk)
        return partition;
    card->partitionBase = base;
    return kMmcOk;
}

// Last, the card's own CRC checking: a block damaged on its way to the
// card is then refused instead of written. A card that refuses the command
// keeps working without it.
MmcResult AskForCrcChecks(MmcCard* card, StartUp&) {
    uint8_t r1 = 0;
    const MmcResult exchange = ShortExchange(card, kCmdCrcOnOff, kCrcOn, &r1);
    if (exchange == kMmcLinkFailed)
        return kMmcLinkFailed;
    card->crcChecked = exchange == kMmcOk && r1 == kR1Ready;
    if (!card->crcChecked)
        card->lastResponse = exchange == kMmcOk ? r1 : 0;
    return kMmcOk;
}

// The start-up in its order; the first step that fails ends it.
using StartStep = MmcResult (*)(MmcCard* card, StartUp& s);
constexpr StartStep kStartSteps[] = {
    EnterSpiMode,   WaitForPowerUp, CheckStatus,  UseWorkingClock, ReadPartitionTable,
    UseWholeBlocks, ReadCardFacts,  UsePartition, AskForCrcChecks,
};

} // namespace

MmcResult MmcInit(MmcCard* card, void* link, MmcReceiveFn receive, MmcSendFn send,
                  MmcSetPinsFn setPins, MmcSetClockFn setClock, MmcSleepFn sleep,
                  uint16_t chipSelectMask, uint8_t* buffer, uint32_t bufferSize, uint32_t clockHz) {
    card->link = link;
    card->receive = receive;
    card->send = send;
    card->setPins = setPins;
    card->setClock = setClock;
    card->sleep = sleep;
    card->chipSelectMask = chipSelectMask;
    card->buffer = buffer;
    card->bufferSize = bufferSize;
    card->clockHz = clockHz;
    card->partitionBase = 0;
    card->tokenTimeout = 0;
    card->lastErrorClass = 0;
    card->lastErrorDetail = 0;
    card->lastResponse = 0;
    card->crcChecked = false;
    card->readRetries = 0;
    card->writeRetries = 0;
    card->lastReadFailure = kMmcOk;
    card->request = nullptr;
    card->collect = nullptr;
    card->stream = MmcStream{};
    card->writeBusyLimitMs = kMmcWriteBusyLimitMs;
    card->cardBytes = kMmcMaxCardBytes;
    card->accessBytes = kMinAccessMargin;
    if (buffer == nullptr || bufferSize < kMmcMinBufferSize)
        return kMmcReadFailed;

    StartUp startUp{};
    for (StartStep step : kStartSteps) {
        const MmcResult result = step(card, startUp);
        if (result != kMmcOk)
            return result;
    }
    return kMmcOk;
}

MmcResult MmcRead(MmcCard* card, uint32_t address, uint8_t* destination, uint16_t length) {
    const MmcResult result = length == kMmcBlockLength && address % kMmcBlockLength == 0
                                 ? ReadSingleBlock(card, address, destination, length)
                                 : ReadMultipleBlocks(card, address, destination, length);
    if (result != kMmcOk)
        card->lastReadFailure = result;
    return result;
}

namespace {

// One WRITE_BLOCK with the block's CRC16; the result as MmcWriteBlock's.
MmcResult WriteBlockOnce(MmcCard* card, uint32_t address, const uint8_t* data, uint16_t length) {
    MmcResult result = kMmcOk;
    uint8_t r1 = 0;
    if (Select(card) != 0 ||
        QueueCommand(card, kCmdWriteBlock, card->partitionBase + address) != 0) {
        result = kMmcLinkFailed;
        card->lastErrorDetail = 0;
    } else {
        const MmcResult polled = PollR1(card, &r1);
        if (polled != kMmcOk) {
            result = polled;
            card->lastErrorDetail = 0;
        } else if (r1 != kR1Ready) {
            card->lastErrorDetail = r1;
            result = kMmcWriteRefused;
        }
    }
    if (result == kMmcOk) {
        // One gap byte, then the start token; the CRC16 follows the data.
        const uint8_t head[2] = {kIdleByte, kStartToken};
        const uint16_t crc16 = MmcCrc16(data, length);
        const uint8_t crc[kCrcLength] = {static_cast<uint8_t>(crc16 >> 8),
                                         static_cast<uint8_t>(crc16)};
        uint8_t response = 0;
        if (card->send(card->link, head, sizeof head, 0) != 0 ||
            card->send(card->link, data, length, 0) != 0 ||
            card->send(card->link, crc, sizeof crc, 0) != 0 ||
            card->receive(card->link, &response, 1) != 0) {
            result = kMmcLinkFailed;
            card->lastErrorDetail = 0;
        } else if ((response & kDataResponseMask) != kDataAccepted) {
            card->lastErrorDetail = response & kDataResponseMask;
            result = kMmcWriteRefused;
        } else {
            uint8_t last = 0;
            result = WaitWhileBusy(card, &last);
            card->lastErrorDetail = result == kMmcOk ? 0 : last;
        }
    }
    if (!EndExchange(card) && result == kMmcOk) {
        result = kMmcLinkFailed;
        card->lastErrorDetail = 0;
    }
    return result;
}

} // namespace

MmcResult MmcWriteBlock(MmcCard* card, uint32_t address, const uint8_t* data, uint16_t length) {
    // The card takes exactly one block after WRITE_BLOCK; any other length
    // would leave it waiting for data (and overrun the link's queue).
    if (length != kMmcBlockLength || !OnCard(card, address, length)) {
        const MmcResult refused = length != kMmcBlockLength ? kMmcWriteRefused : kMmcOutOfRange;
        card->lastErrorClass = refused;
        card->lastErrorDetail = 0;
        return refused;
    }
    MmcResult result = EndStreamIfOpen(card);
    if (result != kMmcOk) {
        card->lastErrorDetail = 0;
    } else {
        result = WriteBlockOnce(card, address, data, length);
        // A block that reached the card damaged was not written: send it again.
        for (uint32_t retry = 0; result == kMmcWriteRefused &&
                                 card->lastErrorDetail == kDataCrcError && retry < kMmcCrcRetries;
             ++retry) {
            ++card->writeRetries;
            result = WriteBlockOnce(card, address, data, length);
        }
    }
    if (result != kMmcOk)
        card->lastErrorClass = static_cast<uint32_t>(result);
    return result;
}

void MmcSetReadAhead(MmcCard* card, MmcRequestFn request, MmcCollectFn collect) {
    const bool both = request != nullptr && collect != nullptr;
    card->request = both ? request : nullptr;
    card->collect = both ? collect : nullptr;
}

MmcResult MmcEndStream(MmcCard* card) {
    return EndStreamIfOpen(card);
}

uint16_t MmcCrc16(const uint8_t* data, uint32_t length, uint16_t crc) {
    const auto& t = kCrc16.t;
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* d = data + i;
        crc =
            static_cast<uint16_t>(t[7][d[0] ^ (crc >> 8)] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^
                                  t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t MmcTakeLastError(MmcCard* card) {
    const uint32_t value = card->lastErrorClass + card->lastErrorDetail * 65536u;
    card->lastErrorClass = 0;
    card->lastErrorDetail = 0;
    return value;
}

// The card's byte addresses are 32 bits wide: beyond them lies no card.
int MmcReadOp(void* card, uint64_t address, uint8_t* destination, uint16_t length) {
    if (address > 0xFFFFFFFFu)
        return kMmcOutOfRange;
    return MmcRead(static_cast<MmcCard*>(card), static_cast<uint32_t>(address), destination,
                   length);
}

int MmcWriteOp(void* card, uint64_t address, const uint8_t* source, uint16_t length) {
    if (address > 0xFFFFFFFFu)
        return kMmcOutOfRange;
    return MmcWriteBlock(static_cast<MmcCard*>(card), static_cast<uint32_t>(address), source,
                         length);
}

} // namespace vadrel
