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

// Transfers.
constexpr uint32_t kSingleBlockTransfer = 1024;  // R1, a short access time, 512 data, CRC
constexpr uint32_t kCrcLength = 2;
constexpr uint32_t kStopResponseBytes = 9;       // stuff byte, R1 and busy after CMD12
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
constexpr uint32_t kTaacValueTenths[16] = {0, 10, 12, 13, 15, 20, 25, 30,
                                           35, 40, 45, 50, 55, 60, 70, 80};
constexpr uint32_t kNsacClockUnit = 100;
constexpr uint32_t kAccessTimeFactor = 10;  // the card may take ten times the typical time
constexpr uint32_t kMaxTaacMicroseconds = 80000;  // 8.0 x 10 ms
constexpr uint32_t kMaxNsacClocks = 255 * kNsacClockUnit;
// Below this many bytes a start-token wait would give up on any real card.
constexpr uint32_t kMinTokenTimeout = 256;
// Bytes allowed per block for the card's access time when sizing a multiple
// block transfer, at least.
constexpr uint32_t kMinAccessMargin = 16;

// Source of idle bytes: the card reads 0xFF as "nothing".
const uint8_t kIdleBlock[kIdleGapBytes] = {kIdleByte, kIdleByte, kIdleByte, kIdleByte};

// Data error token of a read: 0000 xxxx instead of the start token.
bool IsTokenWaitByte(uint8_t b) { return b == kIdleByte; }

int Select(MmcCard* card) { return card->setPins(card->link, card->chipSelectMask, 0, 0); }
int Deselect(MmcCard* card) { return card->setPins(card->link, card->chipSelectMask, 1, 0); }
// One byte with the card deselected gives it the clocks it needs to release
// its data output; flushing sends the queued deselect along.
int SendIdleByte(MmcCard* card) { return card->send(card->link, kIdleBlock, 1, 1); }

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
    frame[5] = kCommandCrc;
    return card->send(card->link, frame, kCommandFrameLength, 0);
}

// Polls single bytes for R1; each receive also transmits what is queued.
// kMmcOk with *r1 set, kMmcNoResponse or kMmcLinkFailed.
MmcResult PollR1(MmcCard* card, uint8_t* r1) {
    for (int i = 0; i < kR1PollLimit; ++i) {
        uint8_t byte = kIdleByte;
        if (card->receive(card->link, &byte, 1) != 0) return kMmcLinkFailed;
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
    if (Select(card) == 0 && QueueCommand(card, index, argument) == 0) result = PollR1(card, r1);
    if (!EndExchange(card)) result = kMmcLinkFailed;
    return result;
}

// Index of the first byte with the top bit clear in data[from, from + limit).
int FindResponse(const uint8_t* data, uint32_t from, uint32_t limit, uint32_t size) {
    for (uint32_t i = from; i < from + limit && i < size; ++i) {
        if ((data[i] & kResponseBusyBit) == 0) return static_cast<int>(i);
    }
    return -1;
}

// True when partition-relative [address, address + length) lies on the card.
bool OnCard(const MmcCard* card, uint32_t address, uint32_t length) {
    const uint64_t start = uint64_t{card->partitionBase} + address;
    return start + length <= card->cardBytes && start + length <= kMmcMaxCardBytes;
}

MmcResult ReadSingleBlock(MmcCard* card, uint32_t address, uint8_t* destination, uint32_t length) {
    if (!OnCard(card, address, length)) return kMmcOutOfRange;
    if (Select(card) != 0) {
        EndExchange(card);
        return kMmcLinkFailed;
    }
    MmcResult result = kMmcLinkFailed;
    uint8_t* buffer = card->buffer;
    const uint32_t transfer = std::min(kSingleBlockTransfer, card->bufferSize);
    do {
        if (QueueCommand(card, kCmdReadSingleBlock, card->partitionBase + address) != 0) break;
        if (card->receive(card->link, buffer, transfer) != 0) break;
        result = kMmcReadFailed;
        int r1 = FindResponse(buffer, 0, kR1PollLimit, transfer);
        // An R1 with error bits means the card sends no data block.
        if (r1 < 0 || buffer[r1] != kR1Ready) break;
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
        if (!token || errorToken) break;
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
        if (linkFailed) {
            result = kMmcLinkFailed;
            break;
        }
        // The two CRC bytes are left unread; deselecting ends the transfer.
        result = kMmcOk;
    } while (false);
    if (!EndExchange(card) && result == kMmcOk) result = kMmcLinkFailed;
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
    if (blocks > 0) need += blocks * (uint64_t{margin} + 1) + (blocks - 1) * kCrcLength + stream;
    return static_cast<uint32_t>(std::min<uint64_t>(need, 0xFFFFFFFFu));
}

// Walks one received transfer. Returns false when the card failed to answer
// (no R1, an error R1, an error token, no token in time).
bool WalkTransfer(MmcCard* card, MultiRead& walk, const uint8_t* data, uint32_t size,
                  uint8_t* destination, uint32_t length) {
    uint32_t i = 0;
    while (i < size && walk.copied < length) {
        switch (walk.state) {
            case ReadState::WaitR1: {
                ++walk.polled;
                const uint8_t b = data[i++];
                if ((b & kResponseBusyBit) == 0) {
                    if (b != kR1Ready) return false;  // refused: no data follows
                    walk.state = ReadState::WaitToken;
                    walk.polled = 0;
                } else if (walk.polled >= static_cast<uint32_t>(kR1PollLimit)) {
                    return false;
                }
                break;
            }
            case ReadState::WaitToken: {
                // The time-out counts afresh for every block.
                if (walk.polled >= card->tokenTimeout) return false;
                ++walk.polled;
                const uint8_t b = data[i++];
                if (b == kStartToken) {
                    walk.state = ReadState::Copying;
                    walk.blockLeft = kSectorLength;
                    walk.polled = 0;
                } else if (!IsTokenWaitByte(b)) {
                    return false;  // data error token
                }
                break;
            }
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

MmcResult ReadMultipleBlocks(MmcCard* card, uint32_t address, uint8_t* destination, uint32_t length) {
    // Whole blocks are streamed: the last one must lie on the card too.
    const uint64_t start = uint64_t{card->partitionBase} + address;
    const uint64_t end = (start + length + kSectorLength - 1) / kSectorLength * kSectorLength;
    if (end > card->cardBytes || end > kMmcMaxCardBytes) return kMmcOutOfRange;
    const uint32_t first = static_cast<uint32_t>(start - start % kSectorLength);
    if (Select(card) != 0 || QueueCommand(card, kCmdReadMultipleBlock, first) != 0) {
        EndExchange(card);
        return kMmcLinkFailed;
    }

    MultiRead walk;
    walk.skip = static_cast<uint32_t>(start % kSectorLength);
    const uint32_t margin = std::max<uint32_t>(kMinAccessMargin, card->accessBytes);
    MmcResult result = kMmcOk;
    while (walk.copied < length) {
        // Clock only what the blocks still wanted need (never more than the
        // buffer): a short read then costs a short transfer. Falling short only
        // means one more transfer, since the walk carries its state across.
        uint32_t transfer = std::min(card->bufferSize,
                                     BytesStillNeeded(walk, length - walk.copied, margin));
        if (card->receive(card->link, card->buffer, transfer) != 0) {
            result = kMmcLinkFailed;
            break;
        }
        if (!WalkTransfer(card, walk, card->buffer, transfer, destination, length)) {
            result = kMmcReadFailed;
            break;
        }
    }
    // STOP_TRANSMISSION also after a failure, so the card does not keep
    // streaming blocks into the next command.
    const int stop = QueueCommand(card, kCmdStopTransmission, 0);
    // The stop command's answer is never looked at: clocking the same bytes
    // out with the queue saves a read round trip per multiple-block read.
    static const uint8_t kStopClocks[kStopResponseBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF};
    const int clocks = card->send(card->link, kStopClocks, kStopResponseBytes, 0);
    const bool ended = EndExchange(card);
    if (result == kMmcOk && (stop != 0 || clocks != 0 || !ended)) result = kMmcLinkFailed;
    return result;
}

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
    if (!EndExchange(card)) result = kMmcLinkFailed;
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
                if (!IsTokenWaitByte(data[i])) break;
            }
        }
    }
    if (!EndExchange(card)) result = kMmcLinkFailed;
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
        if (e.sectors == 0) continue;
        any = true;
        // 64-bit sums: a wrapped end would mount another place of the card.
        if (uint64_t{e.firstSector} + e.sectors > cardSectors) continue;
        if (!found || e.sectors > bestSectors) {
            found = true;
            bestSectors = e.sectors;
            *base = static_cast<uint32_t>(uint64_t{e.firstSector} * kSectorLength);
        }
    }
    if (!any) {
        *base = 0;  // no table: the volume starts at sector 0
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
        if (card->receive(card->link, last, 1) != 0) return kMmcLinkFailed;
        if (*last == kIdleByte) return kMmcOk;
    }
    // Then a sleep and a poll's worth of clock bytes, alternately; both count
    // as waited time.
    const uint64_t bytesPerPoll = std::max<uint64_t>(1, uint64_t{card->clockHz} * kMmcWriteBusyPollMs / 8000);
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(bytesPerPoll, card->bufferSize));
    const uint64_t chunkMicros = card->clockHz > 0 ? uint64_t{chunk} * 8000000 / card->clockHz : 0;
    uint64_t waitedMicros = 0;
    const uint64_t limitMicros = uint64_t{card->writeBusyLimitMs} * 1000;
    while (waitedMicros < limitMicros) {
        SleepFor(card, kMmcWriteBusyPollMs);
        waitedMicros += uint64_t{kMmcWriteBusyPollMs} * 1000 + chunkMicros;
        if (card->receive(card->link, card->buffer, chunk) != 0) return kMmcLinkFailed;
        for (uint32_t i = 0; i < chunk; ++i) {
            *last = card->buffer[i];
            if (*last == kIdleByte) return kMmcOk;
        }
    }
    return kMmcNoResponse;
}

}  // namespace

const char* MmcResultName(int result) {
    switch (result) {
        case kMmcOk: return "ok";
        case kMmcNoResponse: return "no response from the card";
        case kMmcClockFailed: return "the initialisation clock could not be set";
        case kMmcNoIdleState: return "the card did not enter idle state";
        case kMmcStatusError: return "the card reported an error status";
        case kMmcStillIdle: return "the card did not finish its power-up";
        case kMmcWriteRefused: return "the card refused the write";
        case kMmcCardError: return "the card refused a start-up command";
        case kMmcReadFailed: return "the card read failed";
        case kMmcLinkFailed: return "the USB link failed";
        case kMmcBadPartition: return "no partition lies within the card";
        case kMmcOutOfRange: return "address beyond the card";
        default: return "unknown result";
    }
}

uint8_t MmcCrc7(const uint8_t* data, uint32_t length) {
    uint8_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t in = static_cast<uint8_t>((data[i] >> bit) & 1u);
            const uint8_t top = static_cast<uint8_t>((crc >> 6) & 1u);
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if ((in ^ top) != 0) crc ^= 0x09;
        }
    }
    return crc;
}

uint64_t MmcCapacityFromCsd(const uint8_t* csd) {
    if ((csd[kCsdCrcByte] >> 1) != MmcCrc7(csd, kCsdCrcByte)) return 0;
    const uint64_t cSize = CsdBits(csd, 73, 62);
    const uint32_t mult = CsdBits(csd, 49, 47);
    const uint32_t readBlockLength = CsdBits(csd, 83, 80);
    // READ_BL_LEN is 9 to 11 on every card; anything larger is no CSD.
    if (readBlockLength > 11) return 0;
    return (cSize + 1) << (mult + 2) << readBlockLength;
}

uint32_t MmcTokenTimeoutFromCsd(uint8_t taac, uint8_t nsac, uint32_t clockHz) {
    const uint32_t unit = taac & 0x07;
    const uint32_t value = kTaacValueTenths[(taac >> 3) & 0x0F];
    uint64_t q = clockHz;
    for (uint32_t i = 0; i < 10 - unit; ++i) q /= 10;
    const uint64_t bytes = (kAccessTimeFactor * (q * value + uint64_t{kNsacClockUnit} * nsac)) / 8;
    return static_cast<uint32_t>(std::max<uint64_t>(kMinTokenTimeout, std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
}

uint32_t MmcSafeTokenTimeout(uint32_t clockHz) {
    const uint64_t clocks = static_cast<uint64_t>(clockHz) * kMaxTaacMicroseconds / 1000000 + kMaxNsacClocks;
    const uint64_t bytes = (clocks + 7) / 8;
    return static_cast<uint32_t>(std::max<uint64_t>(kMinTokenTimeout, std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
}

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
    card->writeBusyLimitMs = kMmcWriteBusyLimitMs;
    card->cardBytes = kMmcMaxCardBytes;
    card->accessBytes = kMinAccessMargin;
    if (buffer == nullptr || bufferSize < kMmcMinBufferSize) return kMmcReadFailed;

    if (setClock(link, kMmcInitClockHz) != 0) return kMmcClockFailed;
    if (setPins(link, chipSelectMask, 1, 1) != 0) return kMmcLinkFailed;

    // At least 74 clocks with the card deselected before the first command.
    for (int i = 0; i < kInitialIdleBytes; ++i) {
        if (send(link, kIdleBlock, 1, 1) != 0) return kMmcLinkFailed;
    }

    // GO_IDLE_STATE with chip select low puts the card into SPI mode. A link
    // that fails is no card still starting: the start-up ends at once.
    bool idle = false;
    uint8_t r1 = 0;
    for (int attempt = 0; attempt < kGoIdleAttempts; ++attempt) {
        if (attempt > 0 && send(link, kIdleBlock, kIdleGapBytes, 1) != 0) return kMmcLinkFailed;
        const MmcResult exchange = ShortExchange(card, kCmdGoIdleState, 0, &r1);
        if (exchange == kMmcLinkFailed) return kMmcLinkFailed;
        if (exchange == kMmcOk && r1 == kR1Idle) {
            idle = true;
            break;
        }
    }
    if (!idle) return kMmcNoIdleState;

    // SEND_OP_COND until the card has finished its power-up.
    MmcResult exchange = kMmcNoResponse;
    for (int attempt = 0; attempt < kSendOpCondAttempts; ++attempt) {
        exchange = ShortExchange(card, kCmdSendOpCond, 0, &r1);
        if (exchange == kMmcLinkFailed) return kMmcLinkFailed;
        if (exchange == kMmcOk && r1 == kR1Ready) break;
    }
    if (exchange != kMmcOk) return exchange;
    if (r1 != kR1Ready) {
        card->lastResponse = r1;
        return r1 == kR1Idle ? kMmcStillIdle : kMmcCardError;
    }

    const MmcResult status = ReadStatus(card);
    if (status != kMmcOk) return status;

    if (setClock(link, clockHz) != 0) return kMmcLinkFailed;
    card->partitionBase = 0;
    // Until the CSD tells the card's access time, wait as long as any card may
    // take, or the partition table read below gives up on a slow card.
    card->tokenTimeout = MmcSafeTokenTimeout(clockHz);

    exchange = ShortExchange(card, kCmdSetBlockLen, kPartitionEntryLength, &r1);
    if (exchange != kMmcOk) return exchange;
    if (r1 != kR1Ready) {
        card->lastResponse = r1;
        return kMmcCardError;
    }

    PartitionEntry entries[kPartitionEntries];
    for (uint32_t i = 0; i < kPartitionEntries; ++i) {
        uint8_t entry[kPartitionEntryLength];
        const MmcResult read = ReadSingleBlock(card, kPartitionTableOffset + kPartitionEntryLength * i, entry,
                                               kPartitionEntryLength);
        if (read != kMmcOk) return read == kMmcLinkFailed ? kMmcLinkFailed : kMmcReadFailed;
        entries[i].firstSector = Load32LE(entry + kPartitionFirstSector);
        entries[i].sectors = Load32LE(entry + kPartitionSectorCount);
    }

    exchange = ShortExchange(card, kCmdSetBlockLen, kMmcBlockLength, &r1);
    if (exchange != kMmcOk) return exchange;
    if (r1 != kR1Ready) {
        card->lastResponse = r1;
        return kMmcCardError;
    }

    uint8_t csd[kCsdLength] = {};
    const MmcResult csdRead = ReadCsd(card, csd);
    if (csdRead == kMmcLinkFailed) return kMmcLinkFailed;
    if (csdRead == kMmcOk) {
        // Never shorter than before the CSD, at least the card's own time.
        card->tokenTimeout = std::max(card->tokenTimeout,
                                      MmcTokenTimeoutFromCsd(csd[kCsdTaac], csd[kCsdNsac], clockHz));
        card->accessBytes = std::max(kMinAccessMargin, MmcTokenTimeoutFromCsd(csd[kCsdTaac], csd[kCsdNsac],
                                                                               clockHz) / kAccessTimeFactor);
        card->cardBytes = std::min(MmcCapacityFromCsd(csd), kMmcMaxCardBytes);
    }
    uint32_t base = 0;
    const MmcResult partition = ChoosePartition(entries, card->cardBytes, &base);
    if (partition != kMmcOk) return partition;
    card->partitionBase = base;
    return kMmcOk;
}

MmcResult MmcRead(MmcCard* card, uint32_t address, uint8_t* destination, uint16_t length) {
    if (length == kMmcBlockLength && address % kMmcBlockLength == 0) {
        return ReadSingleBlock(card, address, destination, length);
    }
    return ReadMultipleBlocks(card, address, destination, length);
}

MmcResult MmcWriteBlock(MmcCard* card, uint32_t address, const uint8_t* data, uint16_t length) {
    // The card takes exactly one block after WRITE_BLOCK; any other length
    // would leave it waiting for data (and overrun the link's queue).
    if (length != kMmcBlockLength || !OnCard(card, address, length)) {
        const MmcResult refused = length != kMmcBlockLength ? kMmcWriteRefused : kMmcOutOfRange;
        card->lastErrorClass = refused;
        card->lastErrorDetail = 0;
        return refused;
    }
    MmcResult result = kMmcOk;
    uint8_t r1 = 0;
    if (Select(card) != 0 || QueueCommand(card, kCmdWriteBlock, card->partitionBase + address) != 0) {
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
        // One gap byte, then the start token; the CRC is not checked in SPI mode.
        const uint8_t head[2] = {kIdleByte, kStartToken};
        const uint8_t crc[kCrcLength] = {kIdleByte, kIdleByte};
        uint8_t response = 0;
        if (card->send(card->link, head, sizeof head, 0) != 0 || card->send(card->link, data, length, 0) != 0 ||
            card->send(card->link, crc, sizeof crc, 0) != 0 || card->receive(card->link, &response, 1) != 0) {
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
    if (result != kMmcOk) card->lastErrorClass = static_cast<uint32_t>(result);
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
