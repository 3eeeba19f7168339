// MultiMediaCard driver in SPI mode. See MmcCard.h for the contract.
#include "device/card/MmcCard.h"

#include <algorithm>
#include <chrono>
#include <cstring>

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

constexpr uint8_t kCommandStart = 0x40;  // start bit 0, transmission bit 1
// CRC byte of CMD0 with argument 0. The card checks the CRC only until it is
// in SPI mode, so the same byte serves every command.
constexpr uint8_t kCommandCrc = 0x95;
constexpr uint32_t kCommandFrameLength = 6;

constexpr uint8_t kStartToken = 0xFE;    // single and multiple block reads, single block write
constexpr uint8_t kIdleByte = 0xFF;
constexpr uint8_t kResponseBusyBit = 0x80;  // R1 bytes have the top bit clear
constexpr uint8_t kR1Idle = 0x01;
constexpr uint8_t kR1Ready = 0x00;
constexpr uint8_t kDataResponseMask = 0x1F;
constexpr uint8_t kDataAccepted = 0x05;

// Poll limits.
constexpr int kR1PollLimit = 8;              // Ncr: the card answers within 8 bytes
constexpr int kStatusPollLimit = 10;
constexpr int kGoIdleAttempts = 51;
constexpr int kSendOpCondAttempts = 200;
constexpr int kInitialIdleBytes = 10;        // 80 clocks with the card deselected
constexpr uint32_t kIdleGapBytes = 4;        // between two GO_IDLE_STATE attempts
constexpr uint32_t kWriteBusyPollLimit = 400000;
constexpr uint32_t kNoStatusAnswer = 0x0041;

// Transfers.
constexpr uint32_t kSingleBlockTransfer = 1024;  // R1, a short access time, 512 data, CRC
constexpr uint32_t kCrcLength = 2;
constexpr uint32_t kStopResponseBytes = 9;       // stuff byte, R1 and busy after CMD12
constexpr uint32_t kCsdTransfer = 33;
constexpr uint32_t kCsdLength = 16;
constexpr uint32_t kCsdTokenSearch = 8;

// Partition table in sector 0.
constexpr uint32_t kPartitionTableOffset = 446;
constexpr uint32_t kPartitionEntryLength = 16;
constexpr uint32_t kPartitionEntries = 4;
constexpr uint32_t kPartitionFirstSector = 8;
constexpr uint32_t kPartitionSectorCount = 12;
constexpr uint32_t kSectorLength = 512;

// Access time figures of the CSD (TAAC time values in tenths; NSAC in units of
// 100 clocks).
constexpr uint32_t kTaacValueTenths[16] = {0, 10, 12, 13, 15, 20, 25, 30,
                                           35, 40, 45, 50, 55, 60, 70, 80};
constexpr uint32_t kNsacClockUnit = 100;
constexpr uint32_t kAccessTimeFactor = 10;  // the card may take ten times the typical time
constexpr uint32_t kMaxTaacMicroseconds = 80000;  // 8.0 x 10 ms
constexpr uint32_t kMaxNsacClocks = 255 * kNsacClockUnit;
// Below this many bytes a start-token wait would give up on any real card.
constexpr uint16_t kMinTokenTimeout = 256;
// Bytes allowed per block for the card's access time when sizing a multiple
// block transfer, at least.
constexpr uint32_t kMinAccessMargin = 16;

// Source of idle bytes: the card reads 0xFF as "nothing".
const uint8_t kIdleBlock[kIdleGapBytes] = {kIdleByte, kIdleByte, kIdleByte, kIdleByte};

void Select(MmcCard* card) { card->setPins(card->link, card->chipSelectMask, 0, 0); }
void Deselect(MmcCard* card) { card->setPins(card->link, card->chipSelectMask, 1, 0); }
// One byte with the card deselected gives it the clocks it needs to release
// its data output; flushing sends the queued deselect along.
void SendIdleByte(MmcCard* card) { card->send(card->link, kIdleBlock, 1, 1); }

void EndExchange(MmcCard* card) {
    Deselect(card);
    SendIdleByte(card);
}

void QueueCommand(MmcCard* card, uint8_t index, uint32_t argument) {
    uint8_t frame[kCommandFrameLength];
    frame[0] = static_cast<uint8_t>(kCommandStart | index);
    frame[1] = static_cast<uint8_t>(argument >> 24);
    frame[2] = static_cast<uint8_t>(argument >> 16);
    frame[3] = static_cast<uint8_t>(argument >> 8);
    frame[4] = static_cast<uint8_t>(argument);
    frame[5] = kCommandCrc;
    card->send(card->link, frame, kCommandFrameLength, 0);
}

// Polls single bytes for R1; each receive also transmits what is queued.
int PollR1(MmcCard* card) {
    for (int i = 0; i < kR1PollLimit; ++i) {
        uint8_t byte = kIdleByte;
        if (card->receive(card->link, &byte, 1) != 0) return kMmcNoResponse;
        if ((byte & kResponseBusyBit) == 0) return byte;
    }
    return kMmcNoResponse;
}

// Select, command, R1, deselect, idle byte.
int ShortExchange(MmcCard* card, uint8_t index, uint32_t argument) {
    Select(card);
    QueueCommand(card, index, argument);
    int r1 = PollR1(card);
    EndExchange(card);
    return r1;
}

// Index of the first byte with the top bit clear in data[from, from + limit).
int FindResponse(const uint8_t* data, uint32_t from, uint32_t limit, uint32_t size) {
    for (uint32_t i = from; i < from + limit && i < size; ++i) {
        if ((data[i] & kResponseBusyBit) == 0) return static_cast<int>(i);
    }
    return -1;
}

int ReadSingleBlock(MmcCard* card, uint32_t address, uint8_t* destination, uint32_t length) {
    if (card->setPins(card->link, card->chipSelectMask, 0, 0) != 0) return kMmcReadFailed;
    QueueCommand(card, kCmdReadSingleBlock, card->partitionBase + address);
    uint8_t* buffer = card->buffer;
    const uint32_t transfer = std::min(kSingleBlockTransfer, card->bufferSize);
    int result = kMmcReadFailed;
    do {
        if (card->receive(card->link, buffer, transfer) != 0) break;
        int r1 = FindResponse(buffer, 0, kR1PollLimit, transfer);
        if (r1 < 0) break;
        uint32_t pos = static_cast<uint32_t>(r1) + 1;
        // Wait for the start token; the card sends 0xFF during its access time.
        uint32_t examined = 0;
        bool token = false;
        bool linkFailed = false;
        while (examined < card->tokenTimeout) {
            if (pos == transfer) {
                if (card->receive(card->link, buffer, transfer) != 0) {
                    linkFailed = true;
                    break;
                }
                pos = 0;
            }
            ++examined;
            if (buffer[pos++] == kStartToken) {
                token = true;
                break;
            }
        }
        if (!token || linkFailed) break;
        uint32_t copied = 0;
        while (copied < length) {
            if (pos == transfer) {
                if (card->receive(card->link, buffer, transfer) != 0) {
                    linkFailed = true;
                    break;
                }
                pos = 0;
            }
            uint32_t n = std::min(length - copied, transfer - pos);
            std::memcpy(destination + copied, buffer + pos, n);
            copied += n;
            pos += n;
        }
        if (linkFailed) break;
        // The two CRC bytes are left unread; deselecting ends the transfer.
        result = kMmcOk;
    } while (false);
    EndExchange(card);
    return result;
}

}  // namespace

// ---- Multiple block read ---------------------------------------------------

namespace {

enum class ReadState { WaitR1, WaitToken, Copying, SkippingCrc };

struct MultiRead {
    ReadState state = ReadState::WaitR1;
    uint32_t polled = 0;      // bytes examined in the current R1 or token wait
    uint32_t blockLeft = 0;   // data bytes of the current block not yet passed
    uint32_t crcLeft = 0;
    uint32_t skip = 0;        // leading data bytes of the first block to leave out
    uint32_t copied = 0;
};

// Bytes the walk still needs from the card to deliver `wanted` more bytes, with
// `margin` bytes per block for the card's access time.
uint32_t BytesStillNeeded(const MultiRead& walk, uint32_t wanted, uint32_t margin) {
    uint64_t need = 0;
    uint64_t stream = static_cast<uint64_t>(wanted) + walk.skip;  // data bytes still to pass
    switch (walk.state) {
        case ReadState::Copying:
            if (stream <= walk.blockLeft) return static_cast<uint32_t>(stream);
            need += walk.blockLeft + kCrcLength;
            stream -= walk.blockLeft;
            break;
        case ReadState::SkippingCrc:
            need += walk.crcLeft;
            break;
        case ReadState::WaitR1:
            need += kR1PollLimit - walk.polled;
            break;
        case ReadState::WaitToken:
            break;
    }
    uint64_t blocks = (stream + kSectorLength - 1) / kSectorLength;
    if (blocks > 0) need += blocks * (margin + 1) + (blocks - 1) * kCrcLength + stream;
    return static_cast<uint32_t>(std::min<uint64_t>(need, 0xFFFFFFFFu));
}

// Walks one received transfer. Returns false when the card failed to answer
// (no R1, no token in time).
bool WalkTransfer(MmcCard* card, MultiRead& walk, const uint8_t* data, uint32_t size,
                  uint8_t* destination, uint32_t length) {
    uint32_t i = 0;
    while (i < size && walk.copied < length) {
        switch (walk.state) {
            case ReadState::WaitR1:
                ++walk.polled;
                if ((data[i++] & kResponseBusyBit) == 0) {
                    walk.state = ReadState::WaitToken;
                    walk.polled = 0;
                } else if (walk.polled >= static_cast<uint32_t>(kR1PollLimit)) {
                    return false;
                }
                break;
            case ReadState::WaitToken:
                // The time-out counts afresh for every block.
                if (walk.polled >= card->tokenTimeout) return false;
                ++walk.polled;
                if (data[i++] == kStartToken) {
                    walk.state = ReadState::Copying;
                    walk.blockLeft = kSectorLength;
                    walk.polled = 0;
                }
                break;
            case ReadState::Copying: {
                uint32_t n = std::min(walk.blockLeft, size - i);
                if (walk.skip > 0) {
                    n = std::min(n, walk.skip);
                    walk.skip -= n;
                } else {
                    n = std::min(n, length - walk.copied);
                    std::memcpy(destination + walk.copied, data + i, n);
                    walk.copied += n;
                }
                i += n;
                walk.blockLeft -= n;
                if (walk.blockLeft == 0) {
                    walk.state = ReadState::SkippingCrc;
                    walk.crcLeft = kCrcLength;
                }
                break;
            }
            case ReadState::SkippingCrc:
                ++i;
                if (--walk.crcLeft == 0) {
                    walk.state = ReadState::WaitToken;
                    walk.polled = 0;
                }
                break;
        }
    }
    if (walk.state == ReadState::WaitToken && walk.copied < length &&
        walk.polled >= card->tokenTimeout) {
        return false;
    }
    return true;
}

int ReadMultipleBlocks(MmcCard* card, uint32_t address, uint8_t* destination, uint32_t length) {
    const uint32_t start = card->partitionBase + address;
    if (card->setPins(card->link, card->chipSelectMask, 0, 0) != 0) return kMmcReadFailed;
    QueueCommand(card, kCmdReadMultipleBlock, start - start % kSectorLength);

    MultiRead walk;
    walk.skip = start % kSectorLength;
    // One access time per block is a tenth of the token time-out.
    const uint32_t margin = std::max<uint32_t>(kMinAccessMargin, card->tokenTimeout / kAccessTimeFactor);
    bool ok = true;
    while (walk.copied < length) {
        // Clock only what the blocks still wanted need (never more than the
        // buffer): a short read then costs a short transfer. Falling short only
        // means one more transfer, since the walk carries its state across.
        uint32_t transfer = std::min(card->bufferSize,
                                     BytesStillNeeded(walk, length - walk.copied, margin));
        if (card->receive(card->link, card->buffer, transfer) != 0 ||
            !WalkTransfer(card, walk, card->buffer, transfer, destination, length)) {
            ok = false;
            break;
        }
    }
    // STOP_TRANSMISSION also after a failure, so the card does not keep
    // streaming blocks into the next command.
    QueueCommand(card, kCmdStopTransmission, 0);
    // The stop command's answer is never looked at: clocking the same bytes
    // out with the queue saves a read round trip per multiple-block read.
    static const uint8_t kStopClocks[kStopResponseBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF};
    if (card->send(card->link, kStopClocks, kStopResponseBytes, 0) != 0) ok = false;
    EndExchange(card);
    return ok ? kMmcOk : kMmcReadFailed;
}

int ReadStatus(MmcCard* card) {
    Select(card);
    QueueCommand(card, kCmdSendStatus, 0);
    uint32_t status = kNoStatusAnswer;
    for (int i = 0; i < kStatusPollLimit; ++i) {
        uint8_t first = kIdleByte;
        if (card->receive(card->link, &first, 1) != 0) break;
        if ((first & kResponseBusyBit) == 0) {
            uint8_t second = kIdleByte;
            if (card->receive(card->link, &second, 1) != 0) break;
            status = static_cast<uint32_t>(first) << 8 | second;
            break;
        }
    }
    EndExchange(card);
    if (status == 0) return kMmcOk;
    if (status == kNoStatusAnswer) return kMmcNoResponse;
    if ((status >> 8) != 0) return static_cast<int>(status >> 8);
    return kMmcStatusError;
}

// Reads the CSD's TAAC and NSAC bytes. False when the card gave no usable CSD.
bool ReadCsd(MmcCard* card, uint8_t* taac, uint8_t* nsac) {
    Select(card);
    QueueCommand(card, kCmdSendCsd, 0);
    uint8_t data[kCsdTransfer];
    bool ok = false;
    if (card->receive(card->link, data, kCsdTransfer) == 0) {
        int r1 = FindResponse(data, 0, kR1PollLimit, kCsdTransfer);
        if (r1 >= 0) {
            for (uint32_t i = static_cast<uint32_t>(r1) + 1;
                 i < static_cast<uint32_t>(r1) + 1 + kCsdTokenSearch && i < kCsdTransfer; ++i) {
                if (data[i] != kStartToken) continue;
                if (kCsdTransfer - (i + 1) > kCsdLength) {
                    *taac = data[i + 2];
                    *nsac = data[i + 3];
                    ok = true;
                }
                break;
            }
        }
    }
    EndExchange(card);
    return ok;
}

}  // namespace

uint16_t MmcTokenTimeoutFromCsd(uint8_t taac, uint8_t nsac, uint32_t clockHz) {
    const uint32_t unit = taac & 0x07;
    const uint32_t value = kTaacValueTenths[(taac >> 3) & 0x0F];
    uint64_t q = clockHz;
    for (uint32_t i = 0; i < 10 - unit; ++i) q /= 10;
    const uint64_t bytes = (kAccessTimeFactor * (q * value + kNsacClockUnit * nsac)) / 8;
    const uint16_t timeout = static_cast<uint16_t>(bytes);  // the field holds 16 bits
    return std::max(timeout, kMinTokenTimeout);
}

uint16_t MmcSafeTokenTimeout(uint32_t clockHz) {
    const uint64_t clocks = static_cast<uint64_t>(clockHz) * kMaxTaacMicroseconds / 1000000 + kMaxNsacClocks;
    const uint64_t bytes = (clocks + 7) / 8;
    return static_cast<uint16_t>(std::max<uint64_t>(kMinTokenTimeout, std::min<uint64_t>(bytes, 0xFFFF)));
}

int MmcInit(MmcCard* card, void* link, MmcReceiveFn receive, MmcSendFn send,
            MmcSetPinsFn setPins, MmcSetClockFn setClock, uint16_t chipSelectMask,
            uint8_t* buffer, uint32_t bufferSize, uint32_t clockHz) {
    card->link = link;
    card->receive = receive;
    card->send = send;
    card->setPins = setPins;
    card->setClock = setClock;
    card->chipSelectMask = chipSelectMask;
    card->buffer = buffer;
    card->bufferSize = bufferSize;
    card->clockHz = clockHz;
    card->partitionBase = 0;
    card->tokenTimeout = 0;
    card->lastErrorClass = 0;
    card->lastErrorDetail = 0;
    card->writeBusyLimitMs = kMmcWriteBusyLimitMs;
    if (buffer == nullptr || bufferSize < kMmcMinBufferSize) return kMmcReadFailed;

    if (setClock(link, kMmcInitClockHz) != 0) return kMmcClockFailed;
    setPins(link, chipSelectMask, 1, 1);

    // At least 74 clocks with the card deselected before the first command.
    for (int i = 0; i < kInitialIdleBytes; ++i) send(link, kIdleBlock, 1, 1);

    // GO_IDLE_STATE with chip select low puts the card into SPI mode.
    bool idle = false;
    for (int attempt = 0; attempt < kGoIdleAttempts; ++attempt) {
        if (attempt > 0) send(link, kIdleBlock, kIdleGapBytes, 1);
        if (ShortExchange(card, kCmdGoIdleState, 0) == kR1Idle) {
            idle = true;
            break;
        }
    }
    if (!idle) return kMmcNoIdleState;

    // SEND_OP_COND until the card has finished its power-up.
    int r1 = kMmcNoResponse;
    for (int attempt = 0; attempt < kSendOpCondAttempts; ++attempt) {
        r1 = ShortExchange(card, kCmdSendOpCond, 0);
        if (r1 == kR1Ready) break;
    }
    if (r1 != kR1Ready) return r1;

    int status = ReadStatus(card);
    if (status != kMmcOk) return status;

    setClock(link, clockHz);
    card->partitionBase = 0;
    // Until the CSD tells the card's access time, wait as long as any card may
    // take, or the partition table read below gives up on a slow card.
    card->tokenTimeout = MmcSafeTokenTimeout(clockHz);

    r1 = ShortExchange(card, kCmdSetBlockLen, kPartitionEntryLength);
    if (r1 != kR1Ready) return r1;

    uint32_t bestSectors = 0;
    uint32_t bestFirst = 0;
    for (uint32_t i = 0; i < kPartitionEntries; ++i) {
        uint8_t entry[kPartitionEntryLength];
        if (ReadSingleBlock(card, kPartitionTableOffset + kPartitionEntryLength * i, entry,
                            kPartitionEntryLength) != kMmcOk) {
            return kMmcReadFailed;
        }
        const uint32_t sectors = Load32LE(entry + kPartitionSectorCount);
        if (sectors > bestSectors) {
            bestSectors = sectors;
            bestFirst = Load32LE(entry + kPartitionFirstSector);
        }
    }
    card->partitionBase = bestFirst * kSectorLength;

    r1 = ShortExchange(card, kCmdSetBlockLen, kMmcBlockLength);
    if (r1 != kR1Ready) return r1;

    uint8_t taac = 0;
    uint8_t nsac = 0;
    if (ReadCsd(card, &taac, &nsac)) {
        card->tokenTimeout = MmcTokenTimeoutFromCsd(taac, nsac, clockHz);
    }
    return kMmcOk;
}

int MmcRead(MmcCard* card, uint32_t address, uint8_t* destination, uint16_t length) {
    if (length == kMmcBlockLength && address % kMmcBlockLength == 0) {
        return ReadSingleBlock(card, address, destination, length);
    }
    return ReadMultipleBlocks(card, address, destination, length);
}

int MmcWriteBlock(MmcCard* card, uint32_t address, const uint8_t* data, uint16_t length) {
    // The card takes exactly one block after WRITE_BLOCK; any other length
    // would leave it waiting for data (and overrun the link's queue).
    if (length != kMmcBlockLength) {
        card->lastErrorClass = kMmcWriteRefused;
        card->lastErrorDetail = 0;
        return kMmcWriteRefused;
    }
    int result = kMmcOk;
    Select(card);
    QueueCommand(card, kCmdWriteBlock, card->partitionBase + address);
    int r1 = PollR1(card);
    if (r1 != kR1Ready) {
        card->lastErrorDetail = static_cast<uint32_t>(r1);
        result = kMmcWriteRefused;
    } else {
        // One gap byte, then the start token; the CRC is not checked in SPI mode.
        const uint8_t head[2] = {kIdleByte, kStartToken};
        const uint8_t crc[kCrcLength] = {kIdleByte, kIdleByte};
        card->send(card->link, head, sizeof head, 0);
        card->send(card->link, data, length, 0);
        card->send(card->link, crc, sizeof crc, 0);
        uint8_t response = 0;
        if (card->receive(card->link, &response, 1) != 0) response = 0;
        if ((response & kDataResponseMask) != kDataAccepted) {
            card->lastErrorDetail = response & kDataResponseMask;
            result = kMmcWriteRefused;
        } else {
            // The card holds its output low while it programs the block. Each
            // poll is a USB round trip, so the wait is bounded by time as well
            // as by count.
            const auto begin = std::chrono::steady_clock::now();
            const auto limit = std::chrono::milliseconds(card->writeBusyLimitMs);
            uint8_t last = 0;
            bool ready = false;
            for (uint32_t i = 0; i < kWriteBusyPollLimit; ++i) {
                if (card->receive(card->link, &last, 1) != 0) break;
                if (last == kIdleByte) {
                    ready = true;
                    break;
                }
                if (std::chrono::steady_clock::now() - begin >= limit) break;
            }
            if (!ready) {
                card->lastErrorDetail = last;
                result = kMmcNoResponse;
            }
        }
    }
    if (result != kMmcOk) card->lastErrorClass = static_cast<uint32_t>(result);
    EndExchange(card);
    return result;
}

uint32_t MmcTakeLastError(MmcCard* card) {
    const uint32_t value = card->lastErrorClass + card->lastErrorDetail * 65536u;
    card->lastErrorClass = 0;
    card->lastErrorDetail = 0;
    return value;
}

int MmcReadOp(void* card, uint32_t address, uint8_t* destination, uint16_t length) {
    return MmcRead(static_cast<MmcCard*>(card), address, destination, length);
}

int MmcWriteOp(void* card, uint32_t address, const uint8_t* source, uint16_t length) {
    return MmcWriteBlock(static_cast<MmcCard*>(card), address, source, length);
}

}  // namespace vadrel
