// The card's start-up: from power-up into data transfer state, its kind, its
// partition, its access time and capacity. See MmcCard.h.
#include "device/card/MmcCard.h"
#include "device/card/MmcTransferInternal.h"
#include "device/card/MmcWire.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"

namespace vadrel {

using namespace mmc_wire;

namespace {

constexpr int kGoIdleAttempts = 51;
constexpr int kSendOpCondAttempts = 200;
constexpr int kInitialIdleBytes = 10; // 80 clocks with the card deselected
constexpr int kStatusPollLimit = 10;
// SEND_IF_COND: 2.7-3.6 V and the check pattern 0xAA, echoed by the card.
constexpr uint32_t kIfCondArgument = 0x1AA;
constexpr uint8_t kIfCondVoltage = 0x01;
constexpr uint8_t kIfCondPattern = 0xAA;
// ACMD41's HCS bit: the host takes high-capacity cards.
constexpr uint32_t kHighCapacitySupport = 0x40000000;
// OCR bits: power-up finished, card capacity status (block addressing).
constexpr uint8_t kOcrPowerUpDone = 0x80;
constexpr uint8_t kOcrCapacityStatus = 0x40;
constexpr uint32_t kAcmd41PauseMs = 1;
// SDHC ends at 32 GiB; a larger block-addressed card is SDXC.
constexpr uint64_t kSdhcMaxBytes = uint64_t{32} << 30;

// R1 within 9 bytes, the token within 8 more, the register, one byte more.
constexpr uint32_t kCsdTransfer = 36;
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

struct PartitionEntry {
    uint32_t firstSector;
    uint32_t sectors;
};

// What the start-up steps hand on to each other.
struct StartUp {
    bool ifCondAnswered = false; // SEND_IF_COND answered: SD 2.0 or later
    PartitionEntry entries[kPartitionEntries];
};

bool IsSd(MmcKind kind) {
    return kind == MmcKind::kSd1 || kind == MmcKind::kSd2 || kind == MmcKind::kSdhc ||
           kind == MmcKind::kSdxc;
}

// A short exchange whose R1 must say the card is ready; otherwise the card's
// answer is kept in lastResponse.
MmcResult ExpectReady(MmcCard* card, uint8_t index, uint32_t argument) {
    Response response;
    const MmcResult exchange = Exchange(card, index, argument, 0, &response);
    if (exchange != kMmcOk)
        return exchange;
    if (response.r1 != kR1Ready) {
        card->lastResponse = response.r1;
        return kMmcCardError;
    }
    return kMmcOk;
}

// The slow clock, then GO_IDLE_STATE with chip select low, which puts the
// card into SPI mode. A link that fails is no card still starting: the
// start-up ends at once. The idle bytes between attempts are only queued:
// they travel with the next attempt's command, so an attempt costs one USB
// round trip and an empty slot is told within a fraction of a second.
MmcResult EnterSpiMode(MmcCard* card, StartUp&) {
    if (card->setClock(card->link, kMmcInitClockHz) != 0)
        return kMmcClockFailed;
    card->wireClockHz = kMmcInitClockHz;
    if (card->setPins(card->link, card->chipSelectMask, 1, 1) != 0)
        return kMmcLinkFailed;
    // At least 74 clocks with the card deselected before the first command.
    static const uint8_t kPowerUpClocks[kInitialIdleBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (card->send(card->link, kPowerUpClocks, kInitialIdleBytes, 1) != 0)
        return kMmcLinkFailed;
    MmcResult result = kMmcNoIdleState;
    for (int attempt = 0; attempt < kGoIdleAttempts; ++attempt) {
        if (attempt > 0 && card->send(card->link, kIdleBlock, kIdleGapBytes, 0) != 0)
            return kMmcLinkFailed;
        Response response;
        MmcResult exchange = Select(card);
        if (exchange == kMmcOk)
            exchange = QueueCommand(card, kCmdGoIdleState, 0) == 0
                           ? ReceiveResponse(card, 0, &response)
                           : kMmcLinkFailed;
        if (Deselect(card) != 0 || card->send(card->link, kIdleBlock, 1, 0) != 0)
            exchange = kMmcLinkFailed;
        if (exchange == kMmcLinkFailed)
            return kMmcLinkFailed;
        if (exchange == kMmcOk && response.r1 == kR1Idle) {
            result = kMmcOk;
            break;
        }
    }
    // The last deselect and idle byte go out now.
    if (card->send(card->link, kIdleBlock, 1, 1) != 0)
        return kMmcLinkFailed;
    return result;
}

// SEND_IF_COND: an SD 2.0 card echoes the voltage and the check pattern; SD
// 1.x cards and MultiMediaCards call it an illegal command. A card that
// answers with another voltage or pattern cannot be used.
MmcResult AskInterfaceCondition(MmcCard* card, StartUp& s) {
    Response response;
    const MmcResult exchange = Exchange(card, kCmdSendIfCond, kIfCondArgument, 4, &response);
    if (exchange == kMmcLinkFailed)
        return kMmcLinkFailed;
    if (exchange != kMmcOk || (response.r1 & kR1IllegalCommand) != 0)
        return kMmcOk; // no answer or illegal: an older card
    if ((response.extra[2] & 0x0F) != kIfCondVoltage || response.extra[3] != kIfCondPattern) {
        card->lastResponse = response.extra[3];
        return kMmcBadVoltage;
    }
    s.ifCondAnswered = true;
    return kMmcOk;
}

// SEND_OP_COND until the MultiMediaCard has finished its power-up, with the
// attempt count a MultiMediaCard has always had.
MmcResult WaitForMmcPowerUp(MmcCard* card) {
    card->kind = MmcKind::kMmc;
    Response response;
    MmcResult exchange = kMmcNoResponse;
    for (int attempt = 0; attempt < kSendOpCondAttempts; ++attempt) {
        if (attempt > 0)
            SleepFor(card, kMmcOpCondPauseMs);
        exchange = Exchange(card, kCmdSendOpCond, 0, 0, &response);
        if (exchange == kMmcLinkFailed)
            return kMmcLinkFailed;
        if (exchange == kMmcOk && response.r1 == kR1Ready)
            break;
    }
    if (exchange != kMmcOk)
        return exchange;
    if (response.r1 != kR1Ready) {
        card->lastResponse = response.r1;
        return response.r1 == kR1Idle ? kMmcStillIdle : kMmcCardError;
    }
    return kMmcOk;
}

// ACMD41 (APP_CMD, then SD_SEND_OP_COND) until the card leaves idle state,
// for at most kSdInitLimitMs. A card that calls either command illegal is a
// MultiMediaCard (only without SEND_IF_COND: an SD 2.0 card must take it).
MmcResult WaitForPowerUp(MmcCard* card, StartUp& s) {
    const uint32_t argument = s.ifCondAnswered ? kHighCapacitySupport : 0;
    card->kind = s.ifCondAnswered ? MmcKind::kSd2 : MmcKind::kSd1;
    const uint64_t start = NowMs(card);
    for (bool first = true;; first = false) {
        if (!first) {
            if (NowMs(card) - start >= kSdInitLimitMs)
                return kMmcNotStarted;
            SleepFor(card, kAcmd41PauseMs);
        }
        Response app;
        MmcResult exchange = Exchange(card, kCmdAppCommand, 0, 0, &app);
        if (exchange == kMmcLinkFailed)
            return kMmcLinkFailed;
        if (exchange == kMmcOk && (app.r1 & kR1IllegalCommand) != 0) {
            if (s.ifCondAnswered) {
                card->lastResponse = app.r1;
                return kMmcCardError;
            }
            return WaitForMmcPowerUp(card);
        }
        Response op;
        exchange = Exchange(card, kCmdSdSendOpCond, argument, 0, &op);
        if (exchange == kMmcLinkFailed)
            return kMmcLinkFailed;
        if (exchange != kMmcOk)
            continue;
        if (op.r1 == kR1Ready)
            return kMmcOk;
        if ((op.r1 & kR1IllegalCommand) != 0) {
            if (s.ifCondAnswered) {
                card->lastResponse = op.r1;
                return kMmcCardError;
            }
            return WaitForMmcPowerUp(card);
        }
        if (op.r1 != kR1Idle) {
            card->lastResponse = op.r1;
            return kMmcCardError;
        }
    }
}

// READ_OCR on an SD 2.0 card: its capacity status bit tells block
// addressing (SDHC, SDXC; which of the two follows from the capacity).
MmcResult ReadAddressing(MmcCard* card, StartUp& s) {
    card->blockAddressed = false;
    if (!s.ifCondAnswered)
        return kMmcOk;
    Response response;
    const MmcResult exchange = Exchange(card, kCmdReadOcr, 0, 4, &response);
    if (exchange != kMmcOk)
        return exchange;
    if (response.r1 != kR1Ready) {
        card->lastResponse = response.r1;
        return kMmcCardError;
    }
    const uint8_t ocrTop = response.extra[0];
    if ((ocrTop & kOcrPowerUpDone) != 0 && (ocrTop & kOcrCapacityStatus) != 0) {
        card->blockAddressed = true;
        card->kind = MmcKind::kSdhc;
    }
    return kMmcOk;
}

// SEND_STATUS: kMmcOk, kMmcNoResponse, kMmcStatusError (status byte in
// lastResponse) or kMmcLinkFailed.
MmcResult CheckStatus(MmcCard* card, StartUp&) {
    MmcResult result = Select(card);
    if (result == kMmcOk && QueueCommand(card, kCmdSendStatus, 0) != 0)
        result = kMmcLinkFailed;
    if (result == kMmcOk) {
        result = kMmcNoResponse;
        for (int i = 0; i < kStatusPollLimit; ++i) {
            uint8_t first = kIdleByte;
            if (Receive(card, &first, 1) != 0) {
                result = kMmcLinkFailed;
                break;
            }
            if ((first & kResponseBusyBit) == 0) {
                uint8_t second = kIdleByte;
                if (Receive(card, &second, 1) != 0) {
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

// The working clock, and the limits of the card's kind.
MmcResult UseWorkingClock(MmcCard* card, StartUp&) {
    if (card->setClock(card->link, card->clockHz) != 0)
        return kMmcLinkFailed;
    card->wireClockHz = card->clockHz;
    card->partitionBase = 0;
    if (IsSd(card->kind)) {
        card->tokenTimeout = BytesInMs(card, kSdReadAccessMs);
        card->writeBusyLimitMs = card->blockAddressed ? kSdhcWriteBusyMs : kSdWriteBusyMs;
    } else {
        // Until the CSD tells the card's access time, wait as long as any
        // card may take, or the partition table read below gives up on a
        // slow card.
        card->tokenTimeout = MmcSafeTokenTimeout(card->clockHz);
        card->writeBusyLimitMs = kMmcWriteBusyLimitMs;
    }
    card->cardBytes = card->blockAddressed ? kMmcMaxCardBytes : kMmcMaxByteAddressed;
    return kMmcOk;
}

// The partition table's entries. A MultiMediaCard reads them one by one in
// blocks of their length, as it always did; an SD card reads sector 0 whole
// (a block-addressed card knows no other block length).
MmcResult ReadPartitionTable(MmcCard* card, StartUp& s) {
    if (IsSd(card->kind)) {
        if (!card->blockAddressed) {
            const MmcResult length = ExpectReady(card, kCmdSetBlockLen, kMmcBlockLength);
            if (length != kMmcOk)
                return length;
        }
        uint8_t sector[kSectorLength];
        const MmcResult read = MmcRead(card, 0, sector, kSectorLength);
        if (read != kMmcOk)
            return read == kMmcLinkFailed ? kMmcLinkFailed : kMmcReadFailed;
        for (uint32_t i = 0; i < kPartitionEntries; ++i) {
            const uint8_t* entry = sector + kPartitionTableOffset + kPartitionEntryLength * i;
            s.entries[i].firstSector = Load32LE(entry + kPartitionFirstSector);
            s.entries[i].sectors = Load32LE(entry + kPartitionSectorCount);
        }
        return kMmcOk;
    }
    const MmcResult length = ExpectReady(card, kCmdSetBlockLen, kPartitionEntryLength);
    if (length != kMmcOk)
        return length;
    for (uint32_t i = 0; i < kPartitionEntries; ++i) {
        uint8_t entry[kPartitionEntryLength];
        const MmcResult read = mmc_transfer::ReadSingleBlock(
            card, kPartitionTableOffset + kPartitionEntryLength * i, entry, kPartitionEntryLength);
        if (read != kMmcOk)
            return read == kMmcLinkFailed ? kMmcLinkFailed : kMmcReadFailed;
        s.entries[i].firstSector = Load32LE(entry + kPartitionFirstSector);
        s.entries[i].sectors = Load32LE(entry + kPartitionSectorCount);
    }
    // Data in whole blocks from here on.
    return ExpectReady(card, kCmdSetBlockLen, kMmcBlockLength);
}

// Reads the 16-byte CSD. kMmcOk with the CSD (its CRC7 checked), kMmcReadFailed
// when the card gave no usable CSD, kMmcLinkFailed. Its start token may come
// a few bits late, as a data block's.
MmcResult ReadCsd(MmcCard* card, uint8_t* csd) {
    MmcResult result = Select(card);
    uint8_t data[kCsdTransfer];
    if (result == kMmcOk &&
        (QueueCommand(card, kCmdSendCsd, 0) != 0 || Receive(card, data, kCsdTransfer) != 0))
        result = kMmcLinkFailed;
    if (result == kMmcOk) {
        result = kMmcReadFailed;
        const int r1 = FindResponse(data, 0, kR1Window, kCsdTransfer);
        if (r1 >= 0 && data[r1] == kR1Ready) {
            TokenShift shift;
            for (uint32_t i = static_cast<uint32_t>(r1) + 1;
                 i < static_cast<uint32_t>(r1) + 1 + kCsdTokenSearch && i < kCsdTransfer; ++i) {
                if (!TakeTokenByte(data[i], &shift))
                    continue;
                // The register, and one byte more for a late token.
                if (kCsdTransfer - (i + 1) > kCsdLength) {
                    uint8_t reg[kCsdLength];
                    std::memcpy(reg, data + i + 1, kCsdLength);
                    Unshift(&shift, reg, kCsdLength);
                    if (MmcCapacityFromCsd(reg, card->kind) != 0) {
                        std::memcpy(csd, reg, kCsdLength);
                        result = kMmcOk;
                    }
                }
                break;
            }
        }
    }
    if (!EndExchange(card))
        result = kMmcLinkFailed;
    return result;
}

// The card's access time and capacity from its CSD, where it gives one. An
// SD card keeps the SD specification's access time.
MmcResult ReadCardFacts(MmcCard* card, StartUp&) {
    uint8_t csd[kCsdLength] = {};
    const MmcResult csdRead = ReadCsd(card, csd);
    if (csdRead == kMmcLinkFailed)
        return kMmcLinkFailed;
    if (csdRead == kMmcOk) {
        const uint32_t cardTimeout =
            MmcTokenTimeoutFromCsd(csd[kCsdTaac], csd[kCsdNsac], card->clockHz);
        if (!IsSd(card->kind)) {
            // Never shorter than before the CSD, at least the card's own time.
            card->tokenTimeout = std::max(card->tokenTimeout, cardTimeout);
        }
        card->accessBytes = std::max(kMmcMinAccessMargin,
                                     std::min(cardTimeout, card->tokenTimeout) / kAccessTimeFactor);
        const uint64_t limit = card->blockAddressed ? kMmcMaxCardBytes : kMmcMaxByteAddressed;
        card->cardBytes = std::min(MmcCapacityFromCsd(csd, card->kind), limit);
        if (card->blockAddressed && card->cardBytes > kSdhcMaxBytes)
            card->kind = MmcKind::kSdxc;
    }
    return kMmcOk;
}

// The largest entry that lies within the card (of equal ones the first).
// kMmcOk with *base, or kMmcBadPartition when entries exist but none fits.
MmcResult ChoosePartition(const PartitionEntry* entries, uint64_t cardBytes, uint64_t* base) {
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
            *base = uint64_t{e.firstSector} * kSectorLength;
        }
    }
    if (!any) {
        *base = 0; // no table: the volume starts at sector 0
        return kMmcOk;
    }
    return found ? kMmcOk : kMmcBadPartition;
}

MmcResult UsePartition(MmcCard* card, StartUp& s) {
    uint64_t base = 0;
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
    Response response;
    const MmcResult exchange = Exchange(card, kCmdCrcOnOff, 1, 0, &response);
    if (exchange == kMmcLinkFailed)
        return kMmcLinkFailed;
    card->crcChecked = exchange == kMmcOk && response.r1 == kR1Ready;
    if (!card->crcChecked)
        card->lastResponse = exchange == kMmcOk ? response.r1 : 0;
    return kMmcOk;
}

// The start-up in its order; the first step that fails ends it.
using StartStep = MmcResult (*)(MmcCard* card, StartUp& s);
constexpr StartStep kStartSteps[] = {
    EnterSpiMode,    AskInterfaceCondition, WaitForPowerUp, ReadAddressing, CheckStatus,
    UseWorkingClock, ReadPartitionTable,    ReadCardFacts,  UsePartition,   AskForCrcChecks,
};

} // namespace

const char* MmcKindName(MmcKind kind) {
    switch (kind) {
    case MmcKind::kMmc:
        return "MMC";
    case MmcKind::kSd1:
        return "SD 1.x";
    case MmcKind::kSd2:
        return "SD 2.0";
    case MmcKind::kSdhc:
        return "SDHC";
    case MmcKind::kSdxc:
        return "SDXC";
    case MmcKind::kNone:
        break;
    }
    return "none";
}

uint64_t MmcCapacityFromCsd(const uint8_t* csd, MmcKind kind) {
    if ((csd[kCsdCrcByte] >> 1) != MmcCrc7(csd, kCsdCrcByte))
        return 0;
    const uint32_t structure = CsdBits(csd, 127, 126);
    if (IsSd(kind) && structure == 1) {
        const uint64_t cSize = CsdBits(csd, 69, 48);
        return (cSize + 1) * 512 * 1024;
    }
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

MmcResult MmcInit(MmcCard* card, void* link, MmcReceiveFn receive, MmcSendFn send,
                  MmcSetPinsFn setPins, MmcSetClockFn setClock, MmcSleepFn sleep, MmcNowFn now,
                  uint16_t chipSelectMask, uint8_t* buffer, uint32_t bufferSize, uint32_t clockHz) {
    card->link = link;
    card->receive = receive;
    card->send = send;
    card->setPins = setPins;
    card->setClock = setClock;
    card->sleep = sleep;
    card->now = now;
    card->chipSelectMask = chipSelectMask;
    card->buffer = buffer;
    card->bufferSize = bufferSize;
    card->clockHz = clockHz;
    card->wireClockHz = 0;
    card->ownClockMicros = 0;
    card->kind = MmcKind::kNone;
    card->blockAddressed = false;
    card->mayBeBusy = false;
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
    card->cardBytes = kMmcMaxByteAddressed;
    card->accessBytes = kMmcMinAccessMargin;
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

} // namespace vadrel
