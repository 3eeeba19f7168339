// Block transfers: single and multiple block reads with their stream kept
// open for the next read, and block writes. See MmcCard.h.
#include "device/card/MmcCard.h"
#include "device/card/MmcTransferInternal.h"
#include "device/card/MmcWire.h"

#include <algorithm>
#include <cstring>

namespace vadrel {

using namespace mmc_wire;

namespace {

// Bytes clocked after STOP_TRANSMISSION without reading them: the stuff
// byte, the card's response delay and R1. The busy time that may follow is
// awaited by the next select.
constexpr uint32_t kStopResponseBytes = 10;
// Transfers.
constexpr uint32_t kSingleBlockTransfer = 1024; // R1, a short access time, 512 data, CRC
// Bytes read after a written block's CRC: the data response (late by up to
// seven bits) and the start of the busy time.
constexpr uint32_t kDataResponseBytes = 4;

// The card's own address of partition-relative byte `address`: the byte
// address, or the block number on a block-addressed card.
uint32_t CardAddress(const MmcCard* card, uint64_t cardByte) {
    return static_cast<uint32_t>(card->blockAddressed ? cardByte / kSectorLength : cardByte);
}

// True when partition-relative [address, address + length) lies on the card.
bool OnCard(const MmcCard* card, uint64_t address, uint32_t length) {
    if (address > kMmcMaxCardBytes)
        return false;
    const uint64_t start = card->partitionBase + address;
    return start + length <= card->cardBytes && start + length <= kMmcMaxCardBytes;
}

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
    return Receive(card, destination, size);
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

// STOP_TRANSMISSION, the clocks its answer needs, deselect. Its answer is
// R1b: the card may hold its data line busy after R1. Nothing is read back
// here (that saves a round trip per multiple-block read); the card is marked
// as possibly busy, and the next select waits until it lets go.
bool StopStream(MmcCard* card) {
    const int stop = QueueCommand(card, kCmdStopTransmission, 0);
    static const uint8_t kStopClocks[kStopResponseBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const int clocks = card->send(card->link, kStopClocks, kStopResponseBytes, 0);
    const bool ended = EndExchange(card);
    card->mayBeBusy = true;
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
MmcResult ReadSingleBlockOnce(MmcCard* card, uint64_t address, uint8_t* destination,
                              uint32_t length) {
    MmcResult result = Select(card);
    if (result != kMmcOk) {
        EndExchange(card);
        return result;
    }
    result = kMmcLinkFailed;
    uint8_t* buffer = card->buffer;
    const uint32_t transfer = std::min(kSingleBlockTransfer, card->bufferSize);
    // The block and its CRC as received, then as data (a late token shifts
    // every byte).
    uint8_t block[kSectorLength + kCrcLength];
    do {
        if (QueueCommand(card, kCmdReadSingleBlock,
                         CardAddress(card, card->partitionBase + address)) != 0)
            break;
        if (Receive(card, buffer, transfer) != 0)
            break;
        result = kMmcReadFailed;
        int r1 = FindResponse(buffer, 0, kR1Window, transfer);
        // An R1 with error bits means the card sends no data block.
        if (r1 < 0 || buffer[r1] != kR1Ready)
            break;
        uint32_t pos = static_cast<uint32_t>(r1) + 1;
        // Wait for the start token; the card sends 0xFF during its access
        // time. The first other byte holds the token's last bit.
        uint32_t examined = 0;
        bool token = false;
        bool linkFailed = false;
        TokenShift shift;
        uint8_t tokenByte = kIdleByte;
        while (examined < card->tokenTimeout) {
            if (pos == transfer) {
                if (Receive(card, buffer, transfer) != 0) {
                    linkFailed = true;
                    break;
                }
                pos = 0;
            }
            ++examined;
            tokenByte = buffer[pos++];
            if (TakeTokenByte(tokenByte, &shift)) {
                token = true;
                break;
            }
        }
        if (linkFailed) {
            result = kMmcLinkFailed;
            break;
        }
        if (!token)
            break;
        uint32_t copied = 0;
        while (copied < length + kCrcLength) {
            if (pos == transfer) {
                // Only what is missing: the CRC alone is two bytes.
                const uint32_t missing = std::min(transfer, length + kCrcLength - copied);
                if (Receive(card, buffer, missing) != 0) {
                    linkFailed = true;
                    break;
                }
                pos = transfer - missing;
                std::memmove(buffer + pos, buffer, missing);
            }
            const uint32_t n = std::min(length + kCrcLength - copied, transfer - pos);
            std::memcpy(block + copied, buffer + pos, n);
            copied += n;
            pos += n;
        }
        if (linkFailed) {
            result = kMmcLinkFailed;
            break;
        }
        Unshift(&shift, block, length + kCrcLength);
        if (MmcCrc16(block, length) != Load16BE(block + length)) {
            // A data error token is no block: the read failed. Anything else
            // was a block damaged on the wire.
            result = LooksLikeErrorToken(tokenByte) ? kMmcReadFailed : kMmcDataCorrupt;
            break;
        }
        std::memcpy(destination, block, length);
        result = kMmcOk;
    } while (false);
    if (!EndExchange(card) && result == kMmcOk)
        result = kMmcLinkFailed;
    return result;
}

MmcResult ReadBlockChecked(MmcCard* card, uint64_t address, uint8_t* destination, uint32_t length) {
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

// ---- Multiple block read ---------------------------------------------------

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
    // The current block's token byte and how late it came (bits).
    uint8_t tokenByte = kIdleByte;
    TokenShift shift;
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
        need += kR1Window - walk.polled;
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
            } else if (walk.polled >= kR1Window) {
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
            if (TakeTokenByte(b, &walk.shift)) {
                walk.tokenByte = b;
                walk.state = ReadState::Copying;
                walk.blockLeft = kSectorLength;
                walk.computed = 0;
                walk.blockCopied = walk.copied;
                walk.blockSkip = walk.skip;
                walk.polled = 0;
            }
            break;
        }
        case ReadState::Copying: {
            uint32_t n = std::min(walk.blockLeft, size - i);
            const uint8_t* bytes = data + i;
            // A late token: the data bytes straddle the received ones.
            uint8_t unshifted[kSectorLength];
            if (walk.shift.lead != 0) {
                n = std::min<uint32_t>(n, kSectorLength);
                std::memcpy(unshifted, bytes, n);
                Unshift(&walk.shift, unshifted, n);
                bytes = unshifted;
            }
            walk.computed = MmcCrc16(bytes, n, walk.computed);
            uint32_t at = 0;
            if (walk.skip > 0) {
                at = std::min(n, walk.skip);
                walk.skip -= at;
            }
            const uint32_t take = std::min(n - at, length - walk.copied);
            std::memcpy(destination + walk.copied, bytes + at, take);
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
            Unshift(&walk.shift, &walk.crc[kCrcLength - walk.crcLeft], 1);
            if (--walk.crcLeft == 0) {
                if (Load16BE(walk.crc) != walk.computed) {
                    // Back to the block's start: it is read again. A data
                    // error token is no block: the read failed.
                    walk.copied = walk.blockCopied;
                    walk.skip = walk.blockSkip;
                    result = LooksLikeErrorToken(walk.tokenByte) ? WalkResult::kFailed
                                                                 : WalkResult::kCorrupt;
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
// sent with the first request. kMmcOk, kMmcBusy or kMmcLinkFailed.
MmcResult StartStream(MmcCard* card, uint64_t first) {
    MmcStream& s = card->stream;
    s.open = true;
    s.position = s.fill = 0;
    s.owedCount = 0;
    s.nextBlock = first;
    const MmcResult selected = Select(card);
    if (selected != kMmcOk)
        return selected;
    if (QueueCommand(card, kCmdReadMultipleBlock, CardAddress(card, first)) != 0)
        return kMmcLinkFailed;
    return kMmcOk;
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
                                ? kMmcMinAccessMargin
                                : std::max<uint32_t>(kMmcMinAccessMargin, card->accessBytes);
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

MmcResult ReadMultipleBlocks(MmcCard* card, uint64_t address, uint8_t* destination,
                             uint32_t length) {
    // Whole blocks are streamed: the last one must lie on the card too.
    if (address > kMmcMaxCardBytes)
        return kMmcOutOfRange;
    const uint64_t start = card->partitionBase + address;
    const uint64_t end = (start + length + kSectorLength - 1) / kSectorLength * kSectorLength;
    if (end > card->cardBytes || end > kMmcMaxCardBytes)
        return kMmcOutOfRange;
    uint64_t first = start - start % kSectorLength;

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
            result = StartStream(card, first);
            if (result != kMmcOk)
                break;
            walk.state = ReadState::WaitR1;
        } else {
            walk.state = ReadState::WaitToken;
        }
        walk.polled = 0;
        const uint32_t blocksBefore = walk.blocksLeft;
        result = walk.blocksLeft > 0 ? WalkStream(card, walk, destination, length, keepStreaming)
                                     : kMmcOk;
        s.nextBlock += uint64_t{blocksBefore - walk.blocksLeft} * kSectorLength;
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

// One WRITE_BLOCK with the block's CRC16; the result as MmcWriteBlock's.
MmcResult WriteBlockOnce(MmcCard* card, uint64_t address, const uint8_t* data, uint16_t length) {
    card->lastErrorDetail = 0;
    MmcResult result = Select(card);
    Response response;
    if (result == kMmcOk &&
        QueueCommand(card, kCmdWriteBlock, CardAddress(card, card->partitionBase + address)) != 0)
        result = kMmcLinkFailed;
    if (result == kMmcOk)
        result = ReceiveResponse(card, 0, &response);
    if (result == kMmcOk && response.r1 != kR1Ready) {
        card->lastErrorDetail = response.r1;
        result = kMmcWriteRefused;
    }
    if (result == kMmcOk) {
        // One gap byte, then the start token; the CRC16 follows the data.
        const uint8_t head[2] = {kIdleByte, kStartToken};
        const uint16_t crc16 = MmcCrc16(data, length);
        const uint8_t crc[kCrcLength] = {static_cast<uint8_t>(crc16 >> 8),
                                         static_cast<uint8_t>(crc16)};
        uint8_t after[kDataResponseBytes];
        if (card->send(card->link, head, sizeof head, 0) != 0 ||
            card->send(card->link, data, length, 0) != 0 ||
            card->send(card->link, crc, sizeof crc, 0) != 0 ||
            Receive(card, after, kDataResponseBytes) != 0) {
            result = kMmcLinkFailed;
            card->mayBeBusy = true; // whatever the card made of it
        } else {
            uint32_t tail = 0;
            const uint8_t token = FindDataResponse(after, kDataResponseBytes, &tail);
            if ((token & kDataResponseMask) != kDataAccepted) {
                card->lastErrorDetail = token & kDataResponseMask;
                result = kMmcWriteRefused;
            } else {
                // The card programs the block while it holds its data line
                // low; a byte of 0xFF after the token means it is done.
                bool ready = false;
                for (uint32_t i = tail; i < kDataResponseBytes && !ready; ++i)
                    ready = after[i] == kIdleByte;
                uint8_t last = after[kDataResponseBytes - 1];
                if (!ready)
                    result = WaitWhileBusy(card, card->writeBusyLimitMs, &last);
                card->lastErrorDetail = result == kMmcOk ? 0 : last;
            }
        }
    }
    if (!EndExchange(card) && result == kMmcOk)
        result = kMmcLinkFailed;
    if (result == kMmcLinkFailed)
        card->lastErrorDetail = 0;
    return result;
}

} // namespace

namespace mmc_transfer {

MmcResult ReadSingleBlock(MmcCard* card, uint64_t address, uint8_t* destination, uint32_t length) {
    return ReadBlockChecked(card, address, destination, length);
}

} // namespace mmc_transfer

MmcResult MmcRead(MmcCard* card, uint64_t address, uint8_t* destination, uint16_t length) {
    const MmcResult result = length == kMmcBlockLength && address % kMmcBlockLength == 0
                                 ? ReadBlockChecked(card, address, destination, length)
                                 : ReadMultipleBlocks(card, address, destination, length);
    if (result != kMmcOk)
        card->lastReadFailure = result;
    return result;
}

MmcResult MmcWriteBlock(MmcCard* card, uint64_t address, const uint8_t* data, uint16_t length) {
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

MmcResult MmcEndStream(MmcCard* card) {
    MmcResult result = EndStreamIfOpen(card);
    // The card's busy time after STOP_TRANSMISSION ends before anyone else
    // uses the bus.
    if (result == kMmcOk && card->mayBeBusy) {
        result = Select(card);
        if (!EndExchange(card) && result == kMmcOk)
            result = kMmcLinkFailed;
    }
    return result;
}

} // namespace vadrel
