// Memory card driver: a MultiMediaCard or an SD card (SD 1.x, SD 2.0 standard
// capacity, SDHC, SDXC) driven in the card's SPI mode over the USB link's SPI
// bus.
//
// The driver is plain procedural code around one record, MmcCard. It knows
// nothing of USB: it reaches the bus only through the link operations handed
// to MmcInit, each called with the opaque link handle as its first argument.
// Every address a caller passes is a byte address relative to the start of
// the partition that MmcInit chose; the driver turns it into the card's own
// addressing (bytes, or 512-byte blocks on SDHC and SDXC cards).
//
// Start-up (MmcStart.cpp) and block transfers (MmcTransfer.cpp) share the
// wire helpers of MmcWire.h.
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
// sleep: let `milliseconds` pass (the link's sleep, which tests replace by a
//   counter). The driver's only waits that are measured in time, the write
//   busy wait, pace themselves with it. Null: the driver sleeps the calling
//   thread itself.
using MmcSleepFn = void (*)(void* link, uint32_t milliseconds);
// now: the link's clock in milliseconds, on which every time limit of the
//   driver is measured. Null: the driver counts its own sleeps and the wire
//   time of the bytes it clocked in.
using MmcNowFn = uint64_t (*)(void* link);
// Read-ahead (optional, see MmcSetReadAhead). request: transmit everything
//   queued so far followed by a read of `count` bytes (1 to 65536), without
//   waiting for the answer. collect: wait for and store the answer of the
//   oldest request not yet collected, `count` bytes (its size). Answers come
//   in the order of the requests; the driver never mixes a receive with
//   requests still owed. Both return 0 on success; after a failed collect
//   every answer still owed is lost (the link puts its input back in step).
using MmcRequestFn = int (*)(void* link, uint32_t count);
using MmcCollectFn = int (*)(void* link, uint8_t* destination, uint32_t count);

// ---- Results ---------------------------------------------------------------
// Every operation returns one of these. The card's own answer bytes (R1,
// status, data response, busy byte) are never results: a failure keeps them
// in lastResponse (and, for block writes, in lastErrorDetail).
enum MmcResult : int {
    kMmcOk = 0,
    kMmcNoResponse = 0x41,   // the card gave no R1 within its response delay
    kMmcClockFailed = 0x42,  // the 400 kHz initialisation clock could not be set
    kMmcNoIdleState = 0x43,  // GO_IDLE_STATE never answered idle
    kMmcStatusError = 0x44,  // SEND_STATUS reported an error
    kMmcStillIdle = 0x45,    // SEND_OP_COND still answered idle after 200 attempts
    kMmcWriteRefused = 0x46, // write: command refused or data not accepted
    kMmcCardError = 0x47,    // the card answered a start-up command with error bits
    kMmcReadFailed = 0x48,   // read: no R1, an error R1 or error token, no start token in time
    kMmcLinkFailed = 0x49,   // the link could not move the bytes (no card answer to judge)
    kMmcBadPartition = 0x4A, // start-up: no partition entry lies within the card
    kMmcOutOfRange = 0x4B,   // an address beyond the card; nothing was sent
    kMmcDataCorrupt = 0x4C,  // read: a block failed its CRC16 check on every attempt
    kMmcBusy = 0x4D,         // the card held its data line busy beyond its limit
    kMmcNotStarted = 0x4E,   // an SD card did not leave idle state within its time
    kMmcBadVoltage = 0x4F,   // SEND_IF_COND: the card refused the voltage or its check pattern
};

// The kinds of card the driver starts.
enum class MmcKind : uint8_t {
    kNone = 0, // not started (yet)
    kMmc,      // MultiMediaCard: SEND_OP_COND, byte addresses
    kSd1,      // SD 1.x: no SEND_IF_COND, byte addresses
    kSd2,      // SD 2.0 standard capacity: byte addresses
    kSdhc,     // SD high capacity (up to 32 GiB): block addresses
    kSdxc,     // SD extended capacity (up to 2 TiB): block addresses
};
// "MMC", "SD 1.x", "SD 2.0", "SDHC", "SDXC"; "none".
const char* MmcKindName(MmcKind kind);

// Short English name of a result, for logs.
const char* MmcResultName(int result);

// ---- Protocol figures and the times behind the limits ----------------------
constexpr uint32_t kMmcBlockLength = 512;    // data block length after MmcInit
constexpr uint32_t kMmcInitClockHz = 400000; // identification clock
constexpr uint32_t kMmcMinBufferSize = 1024; // the single-block read's transfer
// Limits of the SD kinds, as the SD specification states them, in time: the
// start-up (ACMD41 until the card leaves idle state), the access time of a
// read (as wire time before the start token), the busy time of a write (also
// after STOP_TRANSMISSION).
constexpr uint32_t kSdInitLimitMs = 1000;
constexpr uint32_t kSdReadAccessMs = 100;
constexpr uint32_t kSdWriteBusyMs = 250;
constexpr uint32_t kSdhcWriteBusyMs = 500;
// A MultiMediaCard keeps its attempt counts (GO_IDLE_STATE 51, SEND_OP_COND
// 200); between two SEND_OP_COND attempts the driver pauses this long, so
// the 200 attempts give the card at least a second whatever the link's
// round trip.
constexpr uint32_t kMmcOpCondPauseMs = 5;
// A data block whose CRC16 does not match is read again this many times; a
// block write the card answers with "CRC error" is sent again as often. A
// bit flipped on the wire (a long cable, a loose contact) seldom hits the
// same block twice.
constexpr uint32_t kMmcCrcRetries = 3;
// Reads of at least this many bytes keep the card's block stream open when
// the link can read ahead: kMmcStreamAhead more bytes are already on their
// way when the next read starts where this one ended (a file being
// downloaded), and that read asks for its own before it collects them. Small
// enough that a stream nobody continues wastes little wire time (22 ms at
// 6 MHz), large enough to keep the wire busy while the host turns round.
constexpr uint32_t kMmcStreamMinLength = 32768;
constexpr uint32_t kMmcStreamAhead = 16384;
// Busy after a block write (and after STOP_TRANSMISSION): the card holds its
// output low while it programs the block. The driver first polls
// kMmcWriteBusyQuickPolls single bytes back to back (each a USB round trip; a
// card normally finishes within them), then alternates a kMmcWriteBusyPollMs
// sleep with a read of kMmcWriteBusyPollMs worth of clock bytes, and gives up
// once the card's limit has passed on its clock: kSdWriteBusyMs or
// kSdhcWriteBusyMs for SD cards, kMmcWriteBusyLimitMs for a MultiMediaCard
// (far beyond the programming time any MultiMediaCard states).
constexpr uint32_t kMmcWriteBusyLimitMs = 1000;
constexpr uint32_t kMmcWriteBusyPollMs = 1;
constexpr uint32_t kMmcWriteBusyQuickPolls = 32;
// Start-up limits: GO_IDLE_STATE 51 attempts for every kind (one USB round
// trip each: an empty slot is told within a fraction of a second), then the
// kind's own limit (kSdInitLimitMs, or SEND_OP_COND's 200 attempts). A start
// token is awaited for tokenTimeout bytes: kSdReadAccessMs of wire time on an
// SD card; on a MultiMediaCard ten times its stated access time, at least the
// longest access time a CSD can state (MmcTokenTimeoutFromCsd).
// Byte-addressed cards hold at most 4 GiB (32-bit addresses); block-addressed
// ones at most 2 TiB (32-bit block numbers).
constexpr uint64_t kMmcMaxByteAddressed = uint64_t{1} << 32;
constexpr uint64_t kMmcMaxCardBytes = uint64_t{1} << 41;

// An open multiple-block read kept for the next read that continues it.
struct MmcStream {
    bool open = false;
    uint64_t nextBlock = 0; // byte address on the card of the stream's next block
    uint32_t position = 0;  // received bytes in the buffer not yet walked:
    uint32_t fill = 0;      //   buffer[position, fill)
    uint32_t owed[2] = {};  // sizes of requests not yet collected, oldest first
    uint32_t owedCount = 0;
};

struct MmcCard {
    uint32_t lastErrorClass =
        0; // kMmcWriteRefused, kMmcNoResponse or kMmcLinkFailed after a failed write
    uint32_t lastErrorDetail = 0; // R1, masked data response, or last busy byte
    void* link = nullptr;         // handed back to every link operation
    uint16_t chipSelectMask = 0;  // 1 << chip-select line of the card
    uint32_t tokenTimeout = 0;    // bytes examined while waiting for a start token
    uint8_t* buffer = nullptr;    // transfer buffer owned by the caller
    uint32_t bufferSize = 0;      // at least kMmcMinBufferSize; 61440 in the program
    uint64_t partitionBase = 0;   // byte offset of the chosen partition
    MmcReceiveFn receive = nullptr;
    MmcSendFn send = nullptr;
    MmcSetPinsFn setPins = nullptr;
    MmcSetClockFn setClock = nullptr;
    MmcSleepFn sleep = nullptr;
    MmcNowFn now = nullptr;
    uint32_t clockHz = 0;     // working SPI clock
    uint32_t wireClockHz = 0; // the clock set now (the start-up's, then the working one)
    // The driver's own clock without `now`: its sleeps and the wire time of
    // the bytes it received, in microseconds.
    uint64_t ownClockMicros = 0;
    MmcKind kind = MmcKind::kNone;
    // SDHC and SDXC take block numbers where the others take byte addresses.
    bool blockAddressed = false;
    // Set when the card may still hold its data line busy (after
    // STOP_TRANSMISSION, or a busy wait that gave up): the next select waits
    // for it first.
    bool mayBeBusy = false;
    // Longest time a block write (or a select after STOP_TRANSMISSION) waits
    // for the card to leave busy state; set by MmcInit for the card's kind.
    uint32_t writeBusyLimitMs = 0;
    // The card's capacity in bytes from its CSD (kMmcMaxCardBytes when the CSD
    // could not be read); no address at or beyond it is sent.
    uint64_t cardBytes = 0;
    // The card's stated typical access time in bytes at the working clock,
    // used to size multiple-block transfers (not a limit).
    uint32_t accessBytes = 0;
    // The card's answer byte behind the last failed start-up step (R1 or first
    // status byte), 0 when the card gave none.
    uint8_t lastResponse = 0;
    // The card checks the CRC16 of written blocks (it accepted CRC_ON_OFF);
    // false for a card that refused it.
    bool crcChecked = false;
    // Blocks read again after a CRC16 mismatch, block writes sent again after
    // the card's "CRC error", since MmcInit.
    uint32_t readRetries = 0;
    uint32_t writeRetries = 0;
    // Result of the last MmcRead that failed (kMmcOk until one fails), so a
    // caller above a layer that only counts bytes can tell why.
    int lastReadFailure = kMmcOk;
    // Read-ahead operations (null: every transfer is one receive).
    MmcRequestFn request = nullptr;
    MmcCollectFn collect = nullptr;
    MmcStream stream;
};

// Brings the card from power-up into data transfer state, picks the largest
// partition of the table in sector 0 that lies within the card, sets 512-byte
// blocks, derives the start-token time-out from the CSD and, last, turns the
// card's CRC checking on (CRC_ON_OFF; a card that refuses keeps working
// without it, crcChecked tells). Every command frame carries its real CRC7.
// Read-ahead is off until MmcSetReadAhead. `buffer` must
// hold at least kMmcMinBufferSize bytes (a smaller one gives kMmcReadFailed
// before anything is sent). A link operation that fails ends the start-up at
// once with kMmcLinkFailed. Returns kMmcOk or an error result.
//
// The kind is found first: GO_IDLE_STATE, SEND_IF_COND (answered by SD 2.0
// and later), then ACMD41 until the card leaves idle state (at most
// kSdInitLimitMs); a card that refuses ACMD41 is a MultiMediaCard and gets
// SEND_OP_COND with its attempt counts. READ_OCR tells block addressing.
MmcResult MmcInit(MmcCard* card, void* link, MmcReceiveFn receive, MmcSendFn send,
                  MmcSetPinsFn setPins, MmcSetClockFn setClock, MmcSleepFn sleep, MmcNowFn now,
                  uint16_t chipSelectMask, uint8_t* buffer, uint32_t bufferSize, uint32_t clockHz);

// Hands the driver the link's read-ahead operations (both or neither). With
// them a long read keeps the card streaming: the next transfer is requested
// before the current one is collected, and a read that continues where the
// last one ended takes the blocks already on their way.
void MmcSetReadAhead(MmcCard* card, MmcRequestFn request, MmcCollectFn collect);

// Ends a block stream a long read left open (collects what is still owed,
// STOP_TRANSMISSION, deselect). Every other operation does this itself; a
// caller ends the stream when it is done reading, before the link serves
// anything else. kMmcOk or kMmcLinkFailed.
MmcResult MmcEndStream(MmcCard* card);

// Reads `length` bytes at partition-relative byte `address`. A 512-byte read
// at a 512-aligned address uses READ_SINGLE_BLOCK, everything else
// READ_MULTIPLE_BLOCK. Every block's CRC16 is checked (the whole block, also
// the bytes of it the caller did not ask for); a block that does not match
// is read again up to kMmcCrcRetries times. Returns kMmcOk, kMmcReadFailed,
// kMmcDataCorrupt, kMmcLinkFailed or kMmcOutOfRange; on success the
// destination holds exactly the data bytes of blocks that passed their check.
MmcResult MmcRead(MmcCard* card, uint64_t address, uint8_t* destination, uint16_t length);

// Writes one block of `length` bytes (must be kMmcBlockLength) at
// partition-relative byte `address` (a multiple of 512), with its CRC16. A
// block the card answers with "CRC error" is sent again up to kMmcCrcRetries
// times. The data response may come up to seven bits late; the card's busy
// time after it is awaited. Returns kMmcOk, kMmcWriteRefused, kMmcNoResponse,
// kMmcBusy (busy beyond the card's limit), kMmcLinkFailed or kMmcOutOfRange;
// the failure's class and detail are kept for MmcTakeLastError.
MmcResult MmcWriteBlock(MmcCard* card, uint64_t address, const uint8_t* data, uint16_t length);

// Returns lastErrorClass + lastErrorDetail * 65536 and clears both.
uint32_t MmcTakeLastError(MmcCard* card);

// The read and write operations in the shape the FAT module takes them
// (device handle = the MmcCard).
int MmcReadOp(void* card, uint64_t address, uint8_t* destination, uint16_t length);
int MmcWriteOp(void* card, uint64_t address, const uint8_t* source, uint16_t length);

// Start-token time-out, in bytes, for a card with the given CSD TAAC and NSAC
// bytes at `clockHz`: ten times the stated access time (the MMC limit for
// Nac), capped only at what 32 bits hold, and raised to a floor so that a
// reserved TAAC never means "no wait".
uint32_t MmcTokenTimeoutFromCsd(uint8_t taac, uint8_t nsac, uint32_t clockHz);

// Time-out used before the CSD is known (and when it cannot be read): the
// longest access time the CSD can express (TAAC 8.0 x 10 ms plus NSAC 255 x
// 100 clocks) at `clockHz`, in bytes. After the CSD the time-out is never
// shorter than this.
uint32_t MmcSafeTokenTimeout(uint32_t clockHz);

// The card's capacity in bytes from a 16-byte CSD, or 0 when the CSD's own
// CRC7 does not match. Version 1 (MultiMediaCards, SD standard capacity:
// C_SIZE, C_SIZE_MULT, READ_BL_LEN) and, for the SD kinds, version 2
// (CSD_STRUCTURE 1: (C_SIZE + 1) x 512 KiB).
uint64_t MmcCapacityFromCsd(const uint8_t* csd, MmcKind kind = MmcKind::kMmc);
// CRC7 of the MMC command and register frames.
uint8_t MmcCrc7(const uint8_t* data, uint32_t length);
// CRC16 (CCITT polynomial 0x1021, initial value 0) of data blocks, continued
// from `crc`; table-driven, eight bytes per step.
uint16_t MmcCrc16(const uint8_t* data, uint32_t length, uint16_t crc = 0);

} // namespace vadrel
