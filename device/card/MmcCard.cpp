// The card driver's results, checksums and the FAT module's view of it. See
// MmcCard.h; the start-up is in MmcStart.cpp, the block transfers in
// MmcTransfer.cpp.
#include "device/card/MmcCard.h"

namespace vadrel {

namespace {

// ---- CRC16 of data blocks --------------------------------------------------

// Table k holds the CRC of a byte followed by k zero bytes, so eight bytes
// fold in with eight look-ups.
struct Crc16Tables {
    // Indexed as t[k][byte]; the whole set takes 4 KiB.
    uint16_t t[8][256];
};

// Row 0 is computed bit by bit, and each later row is derived from the one before it, so row 0
// must be complete first.
constexpr Crc16Tables BuildCrc16Tables() {
    Crc16Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte starts in the high half because the CRC takes the most significant bit first.
        // For i = 1 the set bit reaches the top after seven shifts, and the eighth leaves 0x1021.
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>((c & 0x8000) != 0 ? (c << 1) ^ 0x1021 : c << 1);
        tables.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t previous = tables.t[k - 1][i];
            // Appends one more zero byte to the previous row's CRC: t[0][1] = 0x1021 gives 0x2100
            // ^ t[0][0x10] = 0x2100 ^ 0x1231 = 0x3331.
            tables.t[k][i] = static_cast<uint16_t>((previous << 8) ^ tables.t[0][previous >> 8]);
        }
    }
    return tables;
}

// Being constexpr, the tables are built at compile time and need no initialisation at run time.
constexpr Crc16Tables kCrc16 = BuildCrc16Tables();

} // namespace

// Takes an int, so any value may be passed. The strings are literals that the caller must not
// free.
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
    case kMmcBusy:
        return "the card stays busy";
    case kMmcNotStarted:
        return "the card did not leave its idle state in time";
    case kMmcBadVoltage:
        return "the card refused the interface condition";
    default:
        return "unknown result";
    }
}

// Returns the CRC in the low seven bits; the frame's last byte needs it shifted left with the end
// bit set. For GO_IDLE_STATE, 40 00 00 00 00 gives 0x4A, sent as 0x95.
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

void MmcSetReadAhead(MmcCard* card, MmcRequestFn request, MmcCollectFn collect) {
    // One function without the other is useless, so a half-filled pair switches read-ahead off. An
    // open stream in card->stream is not ended here.
    const bool both = request != nullptr && collect != nullptr;
    card->request = both ? request : nullptr;
    card->collect = both ? collect : nullptr;
}

// Passing the result of one call as `crc` to the next gives the same value as one call over both
// pieces.
uint16_t MmcCrc16(const uint8_t* data, uint32_t length, uint16_t crc) {
    const auto& t = kCrc16.t;
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* d = data + i;
        // The CRC is linear, so each byte's share can be looked up apart and XORed. The first byte
        // has seven bytes after it and uses row 7. The old CRC is 16 bits wide and so touches only
        // the first two bytes.
        crc =
            static_cast<uint16_t>(t[7][d[0] ^ (crc >> 8)] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^
                                  t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    // Takes the up to seven bytes left over; a 512-byte block is done in 64 steps above and leaves
    // none.
    for (; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t MmcTakeLastError(MmcCard* card) {
    // The class lands in the low 16 bits and the detail above it: class 0x46 with detail 5 gives
    // 0x00050046. A second call without a new failure returns 0.
    const uint32_t value = card->lastErrorClass + card->lastErrorDetail * 65536u;
    card->lastErrorClass = 0;
    card->lastErrorDetail = 0;
    return value;
}

// The handle must really point to an MmcCard, as the cast cannot check it. The MmcResult is passed
// on unchanged.
int MmcReadOp(void* card, uint64_t address, uint8_t* destination, uint16_t length) {
    return MmcRead(static_cast<MmcCard*>(card), address, destination, length);
}

int MmcWriteOp(void* card, uint64_t address, const uint8_t* source, uint16_t length) {
    return MmcWriteBlock(static_cast<MmcCard*>(card), address, source, length);
}

} // namespace vadrel
