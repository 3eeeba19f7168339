// Memory card driver: a standard-capacity MultiMediaCard driven in the card's
// SPI mode over the USB link's SPI bus.
//
// The driver is plain procedural code around one record, MmcCard. It knows
// nothing of USB: it reaches the bus only through the four link operations
// handed to MmcInit, each called with the opaque link handle as its first
// argument. The card is always addressed in bytes (standard capacity), and
// every address a caller passes is relative to the start of the partition that
// MmcInit chose.
//
// Callers must never run two operations on one card at the same time; the
// driver takes no locks.
#pragma once

#include <cstdint>

namespace vadrel {

// ---- Link operations the driver is handed ---------------------------------
//
// receive: transmit everything queued so far, then clock `count` bytes
//   (1 to 65536) in from the card (sending 0xFF) and store them at
//   `destination`. Returns 0 when all bytes arrived, nonzero otherwise.
using MmcReceiveFn = int (*)(void* link, uint8_t* destination, uint32_t count);
// send: queue `count` bytes (1 to 65536) to be clocked out to the card. With
//   flush = 1 the whole queue is transmitted now, with flush = 0 the bytes are
//   only queued. Returns 0 on success. The driver never queues more than 530
//   bytes between two transmissions (a 512-byte block write with its framing).
using MmcSendFn = int (*)(void* link, const uint8_t* bytes, uint32_t count, int flush);
// setPins: set (level 1) or clear (level 0) the output lines in `mask`; queued,
//   and transmitted now when flush = 1. Returns 0 on success.
using MmcSetPinsFn = int (*)(void* link, uint16_t mask, int level, int flush);
// setClock: set the SPI clock to `frequencyHz`. Returns 0 on success. Queued
//   commands stay queued.
using MmcSetClockFn = int (*)(void* link, uint32_t frequencyHz);

// ---- Results ---------------------------------------------------------------
// Besides these, MmcInit returns the card's own R1 value when SEND_OP_COND or
// SET_BLOCKLEN answers with an error, and the first byte of a failing
// SEND_STATUS answer.
constexpr int kMmcOk = 0;
constexpr int kMmcStillIdle = 0x01;        // SEND_OP_COND still idle after 200 attempts
constexpr int kMmcNoResponse = 0x41;       // no response in the poll limit; write: card stayed busy
constexpr int kMmcClockFailed = 0x42;      // the 400 kHz initialisation clock could not be set
constexpr int kMmcNoIdleState = 0x43;      // GO_IDLE_STATE never answered idle
constexpr int kMmcStatusError = 0x44;      // SEND_STATUS: error bits only in the second byte
constexpr int kMmcWriteRefused = 0x46;     // write: command refused or data not accepted
constexpr int kMmcReadFailed = 0x48;       // read: link failure, no R1, no start token in time

// ---- Protocol figures the caller may want to know -------------------------
constexpr uint32_t kMmcBlockLength = 512;        // data block length after MmcInit
constexpr uint32_t kMmcInitClockHz = 400000;     // identification clock
constexpr uint32_t kMmcMinBufferSize = 1024;     // the single-block read's transfer
constexpr uint32_t kMmcWriteBusyLimitMs = 1000;  // longest wait for a card busy after a write

struct MmcCard {
    uint32_t lastErrorClass = 0;   // 0x46 or 0x41 after a failed block write, else 0
    uint32_t lastErrorDetail = 0;  // R1, masked data response, or last busy byte
    void* link = nullptr;          // handed back to every link operation
    uint16_t chipSelectMask = 0;   // 1 << chip-select line of the card
    uint16_t tokenTimeout = 0;     // bytes examined while waiting for a start token
    uint8_t* buffer = nullptr;     // transfer buffer owned by the caller
    uint32_t bufferSize = 0;       // at least kMmcMinBufferSize; 61440 in the program
    uint32_t partitionBase = 0;    // byte offset of the chosen partition
    MmcReceiveFn receive = nullptr;
    MmcSendFn send = nullptr;
    MmcSetPinsFn setPins = nullptr;
    MmcSetClockFn setClock = nullptr;
    uint32_t clockHz = 0;          // working SPI clock
    // Longest time a block write waits for the card to leave busy state; set to
    // kMmcWriteBusyLimitMs by MmcInit.
    uint32_t writeBusyLimitMs = 0;
};

// Brings the card from power-up into data transfer state, picks the largest
// partition of the table in sector 0, sets 512-byte blocks and derives the
// start-token time-out from the CSD. `buffer` must hold at least
// kMmcMinBufferSize bytes (a smaller one gives kMmcReadFailed before anything
// is sent). Returns kMmcOk or an error value (see above).
int MmcInit(MmcCard* card, void* link, MmcReceiveFn receive, MmcSendFn send,
            MmcSetPinsFn setPins, MmcSetClockFn setClock, uint16_t chipSelectMask,
            uint8_t* buffer, uint32_t bufferSize, uint32_t clockHz);

// Reads `length` bytes at partition-relative byte `address`. A 512-byte read
// at a 512-aligned address uses READ_SINGLE_BLOCK, everything else
// READ_MULTIPLE_BLOCK. Returns kMmcOk or kMmcReadFailed.
int MmcRead(MmcCard* card, uint32_t address, uint8_t* destination, uint16_t length);

// Writes one block of `length` bytes (must be kMmcBlockLength) at
// partition-relative byte `address` (a multiple of 512). Returns kMmcOk,
// kMmcWriteRefused or kMmcNoResponse (busy too long); the failure's class and
// detail are kept for MmcTakeLastError.
int MmcWriteBlock(MmcCard* card, uint32_t address, const uint8_t* data, uint16_t length);

// Returns lastErrorClass + lastErrorDetail * 65536 and clears both.
uint32_t MmcTakeLastError(MmcCard* card);

// The read and write operations in the shape the FAT module takes them
// (device handle = the MmcCard).
int MmcReadOp(void* card, uint32_t address, uint8_t* destination, uint16_t length);
int MmcWriteOp(void* card, uint32_t address, const uint8_t* source, uint16_t length);

// Start-token time-out, in bytes, for a card with the given CSD TAAC and NSAC
// bytes at `clockHz`: ten times the access time, kept in 16 bits, raised to a
// floor so that a reserved TAAC or a wrapped result never means "no wait".
uint16_t MmcTokenTimeoutFromCsd(uint8_t taac, uint8_t nsac, uint32_t clockHz);

// Time-out used before the CSD is known (and when it cannot be read): the
// longest access time the CSD can express (TAAC 8.0 x 10 ms plus NSAC 255 x
// 100 clocks) at `clockHz`, in bytes, capped at 65535.
uint16_t MmcSafeTokenTimeout(uint32_t clockHz);

}  // namespace vadrel
