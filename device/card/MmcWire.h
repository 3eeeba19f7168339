// The card driver's wire: command frames, selects, responses, tokens found
// bit by bit, busy waits and the clock its time limits are measured on.
// Shared by the start-up (MmcStart.cpp) and the block transfers
// (MmcTransfer.cpp); not part of the driver's interface.
#pragma once

#include <cstdint>

#include "device/card/MmcCard.h"

namespace vadrel::mmc_wire {

// Command indices (MMC and SD in SPI mode).
constexpr uint8_t kCmdGoIdleState = 0;
constexpr uint8_t kCmdSendOpCond = 1;
constexpr uint8_t kCmdSendIfCond = 8;
constexpr uint8_t kCmdSendCsd = 9;
constexpr uint8_t kCmdStopTransmission = 12;
constexpr uint8_t kCmdSendStatus = 13;
constexpr uint8_t kCmdSetBlockLen = 16;
constexpr uint8_t kCmdReadSingleBlock = 17;
constexpr uint8_t kCmdReadMultipleBlock = 18;
constexpr uint8_t kCmdWriteBlock = 24;
constexpr uint8_t kCmdSdSendOpCond = 41; // an application command: CMD55 first
constexpr uint8_t kCmdAppCommand = 55;
constexpr uint8_t kCmdReadOcr = 58;
constexpr uint8_t kCmdCrcOnOff = 59;

constexpr uint8_t kStartToken = 0xFE;
constexpr uint8_t kIdleByte = 0xFF;
constexpr uint8_t kResponseBusyBit = 0x80; // R1 bytes have the top bit clear
constexpr uint8_t kR1Idle = 0x01;
constexpr uint8_t kR1Ready = 0x00;
constexpr uint8_t kR1IllegalCommand = 0x04;
constexpr uint8_t kDataResponseMask = 0x1F;
constexpr uint8_t kDataAccepted = 0x05;
constexpr uint8_t kDataCrcError = 0x0B;

// Ncr: the card answers after 1 to 8 bytes, so R1 is one of the first 9
// bytes clocked after the command frame.
constexpr uint32_t kR1Window = 9;
constexpr uint32_t kCrcLength = 2;
constexpr uint32_t kSectorLength = 512;
constexpr uint32_t kIdleGapBytes = 4;

extern const uint8_t kIdleBlock[kIdleGapBytes];

// ---- Time ---------------------------------------------------------------
// Milliseconds on the card's clock: the link's (MmcNowFn) or, without one,
// the driver's own tally of its sleeps and the bytes it clocked.
uint64_t NowMs(MmcCard* card);
void SleepFor(MmcCard* card, uint32_t milliseconds);
// Bytes on the wire in `milliseconds` at the working clock (at least 1).
uint32_t BytesInMs(const MmcCard* card, uint32_t milliseconds);

// ---- Link wrappers ------------------------------------------------------
// Every receive goes through here so the driver's own clock counts it.
int Receive(MmcCard* card, uint8_t* destination, uint32_t count);
// Selects the card; when it may still be busy (an R1b answer or a write it
// was not seen to finish), first waits until it releases its data line.
// kMmcOk, kMmcBusy or kMmcLinkFailed; the card stays selected either way.
MmcResult Select(MmcCard* card);
int Deselect(MmcCard* card);
// Deselect and one idle byte; false when the link failed doing so.
bool EndExchange(MmcCard* card);
int QueueCommand(MmcCard* card, uint8_t index, uint32_t argument);

// A command's answer: R1 and the bytes after it.
struct Response {
    uint8_t r1 = 0;
    uint8_t extra[4] = {}; // R7 / R3: four bytes; R2: one
};
// Receives R1 (within kR1Window bytes) and `extraBytes` after it, in one
// transfer. kMmcOk, kMmcNoResponse or kMmcLinkFailed.
MmcResult ReceiveResponse(MmcCard* card, uint32_t extraBytes, Response* response);
// Select, command, response, deselect, idle byte.
MmcResult Exchange(MmcCard* card, uint8_t index, uint32_t argument, uint32_t extraBytes,
                   Response* response);
// Index of the first byte with the top bit clear in data[from, from + limit).
int FindResponse(const uint8_t* data, uint32_t from, uint32_t limit, uint32_t size);

// ---- Tokens found bit by bit --------------------------------------------
// A card may answer a few bits late: the data start token's last (0) bit
// then lies inside a byte, and every data byte after it straddles two
// received bytes. The token is the first byte that is not 0xFF; `lead` is
// the number of bits in it after the token's 0 bit, which belong to the
// data (0: the token was byte-aligned).
struct TokenShift {
    uint32_t lead = 0;
    uint8_t carry = 0; // the received byte whose low `lead` bits come next
};
// Whether `b` is the byte that holds a start token's last bit; sets *shift.
bool TakeTokenByte(uint8_t b, TokenShift* shift);
// Whether a token byte is also what a data error token looks like (0000xxxx
// with an error bit): its block is then judged by its CRC.
bool LooksLikeErrorToken(uint8_t b);
// Turns `n` received bytes into data bytes in place.
void Unshift(TokenShift* shift, uint8_t* bytes, uint32_t n);

// The data response after a written block: xxx0sss1, its first three bits
// undefined and the whole token possibly late by a few bits. `bytes` are
// the bytes received after the CRC (at least 4). Returns the 5-bit token
// (0sss1), or 0xFF when no 0 bit is found; *tail: index of the first byte
// entirely after the token.
uint8_t FindDataResponse(const uint8_t* bytes, uint32_t count, uint32_t* tail);

// Reads until the card releases its data line (a byte of 0xFF), for at most
// `limitMs`: a few quick single-byte looks, then a sleep and a millisecond's
// worth of clock bytes alternately. kMmcOk, kMmcBusy (last byte in *last) or
// kMmcLinkFailed. On kMmcBusy the card is marked as possibly busy for the
// next select.
MmcResult WaitWhileBusy(MmcCard* card, uint32_t limitMs, uint8_t* last);

// A CRC16 as the card sends it: most significant byte first.
inline uint16_t Load16BE(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Bits high..low of a big-endian 128-bit register.
uint32_t CsdBits(const uint8_t* csd, int high, int low);

} // namespace vadrel::mmc_wire
