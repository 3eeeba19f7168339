// One channel of the device's dual-channel USB chip: the run-time binding of
// the USB library (the chip maker's D2XX library or libftdi1, each behind the
// link-provider interface of LinkProvider.h), device enumeration, and the
// MPSSE engine that turns device operations into command bytes (SPI mode 0
// on ADBUS0..2, GPIO lines for reset, chip selects and the DSP's ready line).
//
// Conventions:
// - Every operation takes the link first and returns a LinkResult unless
//   stated. No library status is kept.
// - "Send" writes the whole command buffer with one provider write, requires
//   that every byte was written, and empties the buffer whether or not the
//   write succeeded, so a failed exchange never leaves stale commands behind.
// - Lines are numbered 0..7 for ADBUS0..7 and 8..15 for ACBUS0..7. The DSP's
//   ready line is always 8 (ACBUS0).
// - One thread uses a link at a time; nothing here locks.
#pragma once

#include "link/D2xx.h"
#include "link/LinkChoice.h"
#include "link/LinkProvider.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vadrel {

// The results of the link's operations: every library failure, short write,
// short read and time-out is kLinkError.
enum LinkResult : int {
    kLinkOk = 0,
    kLinkError = -1,
};

constexpr size_t kLinkCommandBufferSize = 1024;
constexpr uint32_t kLinkMaxTransfer = 65536; // one MPSSE data command
constexpr int kLinkReadyLine = 8;            // ACBUS0
constexpr int kLinkLineCount = 16;
constexpr size_t kLinkDescriptionBufferSize = 64; // a product description with its NUL
constexpr uint32_t kLinkBaseClockHz = 6000000;

// Sleep and clock hook: the link and the device protocols pace their polls
// with it and measure every wait on the link's clock (LinkNowMs). Null means
// a real sleep of the calling thread and the steady clock. With a hook the
// clock is the sum of the hooked sleeps, so a test that installs a hook
// which only counts runs protocols with long waits instantly and still sees
// every limit expire exactly where it would in real time.
using LinkSleepFn = void (*)(void* context, uint32_t milliseconds);

// ---------------------------------------------------------------- time limits
// Each limit is a time; the poll counts the device protocols name are this
// time divided by what one poll costs.

// One LinkRead poll: the collecting loop sleeps this long between queries.
constexpr uint32_t kLinkReadPollMs = 10;
// Once an answer is due off the wire the collecting loop looks this often,
// for at most kLinkReadFinePolls looks in a row that find nothing.
constexpr uint32_t kLinkReadFinePollMs = 1;
constexpr uint32_t kLinkReadFinePolls = 20;
// LinkRead gives up after 100 polls, about one second at 6 MHz (more at slower
// clocks, see LinkReadPollLimit).
constexpr uint32_t kLinkReadPollBudget = 100;
// Longest wait for the chip's bad-command echo, when preparing a channel and
// when putting the receive stream back in step after a read that gave up. The
// chip answers within its latency timer (16 ms).
constexpr uint32_t kLinkEchoWaitMs = 1000;

struct SpiLink {
    // Binding (one channel of one library instance).
    FtHandle handle = nullptr; // open channel (the provider's own), null while closed
    void* library = nullptr;   // loaded module, null while unloaded
    // The provider's operations; the D2XX provider works through `ft`,
    // which a test may fill with fakes instead of loading a library.
    LinkOps ops = D2xxLinkOps();
    D2xxEntryPoints ft{};
    // Why the last open failed (kNone after a good one).
    LinkFailure failure = LinkFailure::kNone;
    // The library behind `ft` while loaded (kD2xx or kLibftdi) and its
    // version as text.
    LinkProvider provider = LinkProvider::kD2xx;
    std::string libraryVersion;

    // MPSSE engine state. `direction` and `levels` shadow the GPIO lines
    // (bit n = line n, 1 = output / high) so one line can change without
    // disturbing the others; they persist across device interfaces that use
    // the link one after another.
    uint16_t direction = 0;
    uint16_t levels = 0;
    uint8_t commandBuffer[kLinkCommandBufferSize] = {};
    uint32_t commandLength = 0;

    // Clock divisor last sent by LinkSetClock (0 = 6 MHz). LinkRead widens
    // its poll budget by the extra wire time of slower clocks.
    uint16_t clockDivisor = 0;

    LinkSleepFn sleep = nullptr;
    void* sleepContext = nullptr;
    // The clock while a hook is installed: milliseconds slept through it.
    uint64_t hookedMs = 0;
    // Set by a hook that really sleeps (one that only tallies the waits):
    // the link's clock is then the steady clock, as without a hook.
    bool sleepKeepsTime = false;

    // Set when a read gave up or failed with part of its answer still owed:
    // bytes may arrive later and must never be taken for another answer.
    // Cleared once the receive stream is back in step (LinkSyncInput).
    bool inputStale = false;

    // Set when the library said the device is gone (unplugged, powered off):
    // a final answer. Every later operation on the channel fails at once,
    // without waiting or trying again, until a channel is opened anew.
    bool gone = false;
};

// ---------------------------------------------------------------- binding

// Loads the library the provider choice names (LinkSetProvider) and resolves
// the entry points: the D2XX library by its platform name, libftdi1 by
// kFtdi1LibraryName, or with kAuto the first of the two that loads.
// Refuses a library older than the minimum version or lacking a required
// entry point (FT_CyclePort is optional); a refused library is unloaded.
LinkResult LinkLoad(SpiLink& link);
// The D2XX library from an explicit path or file name.
LinkResult LinkLoadFrom(SpiLink& link, const char* libraryName);
// libftdi1 from an explicit path or file name. Release 1.5 or later: the
// receive and transmit flushes the provider uses (ftdi_tciflush,
// ftdi_tcoflush) came with it; the older calls of similar names flush the
// other buffer than their names say.
LinkResult LinkLoadFtdi1From(SpiLink& link, const char* libraryName);
constexpr uint32_t kFtdi1MinVersion = 0x010500;

// The process-wide provider choice LinkLoad follows (kAuto at start).
void LinkSetProvider(LinkProvider provider);
LinkProvider LinkGetProvider();
// What a loaded link uses, for the user: "D2XX 1.4.27" or "libftdi1 1.5";
// empty while nothing is loaded.
std::string LinkLibraryDescription(const SpiLink& link);
// Closes an open channel, frees the library, clears the entry points and
// the direction shadow. Does nothing when no library is loaded.
void LinkUnload(SpiLink& link);
// True with a loaded library, or with an entry-point table a test filled in.
bool LinkIsLoaded(const SpiLink& link);

// Version rule: the library's version word (major in bits 16..23, minor in
// bits 8..15, build in bits 0..7) with the build masked off must be at least
// the platform's minimum. The Windows library must be 3.01 or later; the
// Linux library numbers its releases in a series of its own starting at 1.00,
// so there any 1.00 or later is accepted.
constexpr uint32_t kD2xxMinVersionWindows = 0x030100;
constexpr uint32_t kD2xxMinVersionLinux = 0x010000;
#ifdef _WIN32
constexpr uint32_t kD2xxMinVersion = kD2xxMinVersionWindows;
#else
constexpr uint32_t kD2xxMinVersion = kD2xxMinVersionLinux;
#endif
bool LinkVersionAccepted(uint32_t version, uint32_t minimum = kD2xxMinVersion);

// Number of attached device channels, or -1.
int LinkCountDevices(SpiLink& link);
// What the driver's list tells of a channel.
enum class LinkChannelText { kDescription, kSerial };
// The product description or serial number of channel `index` (the driver's
// list index) into `buffer` (at least kLinkDescriptionBufferSize bytes),
// always NUL-terminated.
LinkResult LinkGetChannelText(SpiLink& link, int index, LinkChannelText what, char* buffer);

// A device offered for connecting: the first channel of a dual-channel chip.
struct LinkDevice {
    int index;          // the driver's list index of channel A
    std::string name;   // its description without the channel letter "A"
    std::string serial; // channel A's serial number without its letter "A"; may be empty
    // True when the library showed the recorder's identity; false when it
    // cannot tell identities and the description alone listed the device
    // (which may then be any dual-channel chip: never connected by itself).
    bool recorder = true;
    // False when the recorder's strings could not be read (no permission
    // for the USB device): name and serial are empty, opening it fails.
    bool accessible = true;
};
// Loads the library into `link` if needed and lists the recorders, in driver
// index order: the first channels of the chips with the recorder's identity,
// or, where the library cannot tell identities, the channels whose
// description ends in "A". A chip of another identity (the chip maker's
// default among them) is never listed, nor opened to be listed. Empty when
// the library cannot be loaded or counting fails.
std::vector<LinkDevice> LinkListDevices(SpiLink& link);
// The description of a device's channel: its name plus "A" or "B".
std::string LinkChannelDescription(const std::string& deviceName, char channel);

// Opens a channel by its product description. Fails without a loaded
// library or while a channel is already open on this link.
LinkResult LinkOpen(SpiLink& link, const char* description);
// Opens a channel by its serial number (a device's serial plus "A" or "B"),
// which tells devices of the same name apart. Same conditions.
LinkResult LinkOpenBySerial(SpiLink& link, const char* serial);
// Purges, leaves MPSSE mode and closes; does nothing when not open.
void LinkClose(SpiLink& link);
bool LinkIsOpen(const SpiLink& link);
// True once the library said the open channel's device is gone (see
// SpiLink::gone); stays true after the close, until the next open.
bool LinkIsGone(const SpiLink& link);
// Asks whether the open channel's device is still there, with no traffic to
// its pins (LinkOps::present); false (and the link gone) when it left. True
// when no channel is open: there is nothing to miss.
bool LinkStillPresent(SpiLink& link);

// ---------------------------------------------------------------- MPSSE

// Prepares a freshly opened channel for MPSSE (latency, transfer size, mode,
// time-outs, synchronisation through the bad-command echo, initial levels).
LinkResult LinkInitMpsse(SpiLink& link);

// Queues an SPI write of `length` bytes (1..65536) and sends when `send` is
// set. A write that does not fit behind the queued commands sends them first;
// one larger than the buffer goes out in its own USB write right after them,
// so the bytes reach the chip in the order they were queued.
LinkResult LinkWrite(SpiLink& link, const uint8_t* data, uint32_t length, bool send);
// Sends the queued commands and an SPI read of `length` bytes (1..65536),
// then collects the answer by the deadline: a take (LinkOps::take) of what
// is still owed, a sleep until the rest is due off the wire (at most 10 ms),
// then takes a millisecond apart, until the answer is complete or the time
// of the poll budget (LinkReadPollLimit polls of 10 ms) has run out. Through the D2XX library a
// take answers from the driver's queue at once; through libftdi1 it streams
// a long answer in as it comes. A read lasts at least one poll period.
//
// Stale answers: a read that gives up or fails leaves bytes owed by the chip,
// which may still arrive. The read then puts the receive stream back in step
// (LinkSyncInput) before it returns; if that does not succeed, every later
// read and pin read first tries again and fails while it cannot. So no byte
// of an earlier answer is ever taken for a later one.
//
// Pacing: every read sleeps until its answer is due off the wire, then
// looks in fine steps (kLinkReadFinePollMs). kPolled reads last at least one
// poll period (kLinkReadPollMs: the device protocols that count their limits
// in reads rely on it); kPrompt reads return as soon as the answer is
// complete, for callers that measure their limits on the link's clock
// (LinkNowMs) and want each exchange to cost no more than the wire and the
// USB round trip.
enum class LinkPace { kPolled, kPrompt };
LinkResult LinkRead(SpiLink& link, uint8_t* destination, uint32_t length,
                    LinkPace pace = LinkPace::kPolled);
// LinkRead in two steps, so that the chip can clock the next answer while
// the host still collects the last: LinkRequestRead sends the queued
// commands and an SPI read of `length` bytes (1..65536) without waiting;
// LinkCollectRead collects the answer of the oldest request not yet
// collected (`length` must be that request's), with LinkRead's poll budget
// and pause. Requests are collected in order and never mixed with LinkRead
// or pin reads while owed. A collect that fails puts the receive stream
// back in step, which drops every answer still owed.
LinkResult LinkRequestRead(SpiLink& link, uint32_t length);
LinkResult LinkCollectRead(SpiLink& link, uint8_t* destination, uint32_t length,
                           LinkPace pace = LinkPace::kPolled);
// Puts the receive stream back in step with the commands: sends the chip's
// bad command and discards everything up to its echo, until one round yields
// the echo alone (the chip answers commands in order, so the echo comes after
// every byte still owed), within kLinkEchoWaitMs. On time-out the receive
// queue is purged and the link stays marked; kLinkOk clears the mark.
LinkResult LinkSyncInput(SpiLink& link);
// Sets (level true) or clears the `mask` bits in `levels` and queues the
// low-byte and/or high-byte GPIO command for the touched bytes (bits 0..7,
// bits 8..11); sends when `send` is set.
LinkResult LinkSetPins(SpiLink& link, uint16_t mask, bool level, bool send);
// What LinkSetPin makes of a line: its direction, or its level as an output.
enum class LinkPin { kInput, kOutput, kLow, kHigh };
// Changes one line's direction or level and sends at once.
LinkResult LinkSetPin(SpiLink& link, int line, LinkPin setting);
// Reads the byte of GPIO levels that holds `line`; `value` gets the low byte
// as is or the high byte shifted left by 8, so bit `line` is that line.
LinkResult LinkReadPin(SpiLink& link, int line, uint16_t& value);
// Sends the clock divisor for `frequencyHz` directly (queued commands stay
// queued). Fails for a frequency of 0 or less.
LinkResult LinkSetClock(SpiLink& link, int frequencyHz);
// Sends the queued commands.
LinkResult LinkFlush(SpiLink& link);
// Sleeps through the link's sleep hook.
void LinkSleep(SpiLink& link, uint32_t milliseconds);
// A hook for every link without one of its own (`sleep` null) in this
// process, or null for real sleeps again. Programs that drive the whole
// stack against a device that answers at once (the untimed simulator) run
// their waits instantly with it. A link counts its clock from the hook while
// one is in force, so the hook must not change while a channel waits.
void LinkSetDefaultSleep(LinkSleepFn sleep, void* context);
// The link's clock in milliseconds (see LinkSleepFn).
uint64_t LinkNowMs(SpiLink& link);

// The one bounded wait of the link and the device protocols. `poll` is called
// at once and then every `pollMs` (through LinkSleep) for as long as the time
// since the first call is less than `limitMs`; time spent inside `poll` (its
// own reads) counts. A poll that would start at or after the limit is not
// made. `poll` answers whether the wait is over.
enum class LinkPoll { kAgain, kDone, kFailed };
enum class LinkWaitResult { kDone, kTimedOut, kFailed };
LinkWaitResult LinkWaitUntil(SpiLink& link, uint32_t limitMs, uint32_t pollMs,
                             const std::function<LinkPoll()>& poll);

// Reads the product description from the chip's EEPROM: at most `maxLength`
// characters into `destination`, which has room for maxLength + 1 bytes.
LinkResult LinkReadName(SpiLink& link, char* destination, size_t maxLength);
// Programs the new name (its first 63 characters) into the EEPROM: through
// D2XX the whole EEPROM from the device's template, through libftdi1 the
// product string alone.
LinkResult LinkWriteName(SpiLink& link, const char* name);
// Makes the chip re-enumerate so that a new name is listed; fails when the
// library cannot (a D2XX library without FT_CyclePort) or the device did not
// come back as a new device. The channel is gone afterwards: close the link.
LinkResult LinkCyclePort(SpiLink& link);

// ---------------------------------------------------------------- builders
// Pure functions producing the MPSSE bytes; the operations above send them.

// MPSSE opcodes used by the engine.
constexpr uint8_t kMpsseWriteBytesOutFalling = 0x11; // data out, MSB first, -ve edge
constexpr uint8_t kMpsseReadBytesInRising = 0x20;    // data in, MSB first, +ve edge
constexpr uint8_t kMpsseSetLowByte = 0x80;           // ADBUS levels, directions
constexpr uint8_t kMpsseReadLowByte = 0x81;
constexpr uint8_t kMpsseSetHighByte = 0x82; // ACBUS levels, directions
constexpr uint8_t kMpsseReadHighByte = 0x83;
constexpr uint8_t kMpsseLoopbackOff = 0x85;
constexpr uint8_t kMpsseSetClockDivisor = 0x86;
constexpr uint8_t kMpsseSendImmediate = 0x87;
constexpr uint8_t kMpsseBadCommandA = 0xAA; // answered by 0xFA 0xAA
constexpr uint8_t kMpsseBadCommandB = 0xAB;
constexpr uint8_t kMpsseBadCommandEcho = 0xFA;

constexpr size_t kMpsseDataHeaderSize = 3;  // opcode, length-1 low, high
constexpr size_t kMpsseReadCommandSize = 4; // header and send-immediate
constexpr size_t kMpssePinCommandSize = 3;

// Opcode, (length-1) low byte, high byte.
void BuildDataHeader(uint8_t opcode, uint32_t length, uint8_t out[kMpsseDataHeaderSize]);
// Divisor for a clock: 6 MHz / frequency, minus 1 unless already 0,
// limited to 16 bits. `frequencyHz` must be positive.
uint16_t ClockDivisorFor(int frequencyHz);
// Appends the GPIO commands that carry the bytes touched by `mask`.
size_t BuildPinCommands(uint16_t mask, uint16_t levels, uint16_t direction, uint8_t* out);
// Polls LinkRead allows for `length` bytes at `clockDivisor`: 100 polls of
// 10 ms, plus the time the read needs on the wire beyond what it needs at
// 6 MHz, so the budget is unchanged at 6 MHz and keeps its margin at the
// slowest clocks.
uint32_t LinkReadPollLimit(uint32_t length, uint16_t clockDivisor);

// The EEPROM image used to rename a device. The strings live in `storage`,
// which must outlive `data`.
struct ProgramDataStrings {
    char manufacturer[32];
    char manufacturerId[16];
    char description[64];
    char serialNumber[16];
};
void BuildNameProgramData(const char* name, FtProgramData& data, ProgramDataStrings& storage);

} // namespace vadrel
