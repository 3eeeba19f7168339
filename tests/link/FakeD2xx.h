// A fake D2XX entry-point table for unit tests of the link: a tiny MPSSE
// command interpreter that records every call and every USB write, answers
// reads from a scripted byte source and paces their arrival per poll.
#pragma once

#include "link/SpiLink.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vadrel::test {

struct FakeChip {
    // Recorded traffic.
    std::vector<std::vector<uint8_t>> writes; // one entry per FT_Write
    std::vector<std::string> calls;           // call log (names and arguments)

    // Chip state as the interpreter sees it.
    uint8_t lowLevels = 0, lowDirection = 0, highLevels = 0, highDirection = 0;
    uint8_t gpioLowInput = 0;  // what 0x81 reads
    uint8_t gpioHighInput = 0; // what 0x83 reads
    std::deque<uint8_t> rx;    // bytes waiting for FT_Read

    // SPI slave: bytes clocked in by a read command; 0 when not scripted.
    std::function<uint8_t()> miso;
    // When set: asked before each read command of `length` bytes; false
    // drops the command's answer (a chip that never sends it).
    std::function<bool(uint32_t length)> answers;
    std::vector<uint8_t> mosi; // data bytes of every SPI write, in order

    // Pacing: FT_GetQueueStatus reports nothing until it has been asked this
    // many times after the last write (0 = data is there at once).
    int readyAfterPolls = 0;
    int pollsSinceWrite = 0;
    // ... and until this many milliseconds of the link's clock (its hooked
    // sleeps) have passed since the last write.
    uint64_t readyAfterMs = 0;
    uint64_t writtenAtMs = 0;

    // Late answers: the answer of the next `lateReads` read commands is held
    // back and reaches `rx` only with the next FT_Write.
    int lateReads = 0;
    std::deque<uint8_t> late;

    // Failure injection.
    bool failWrite = false;
    bool failSetBitMode = false;
    int shortReadPin = 0; // FT_Read of the next n single-byte reads returns 0 bytes

    // Listing and loading.
    std::vector<std::string> descriptions;
    int unreadableIndex = -1;
    uint32_t libraryVersion = 0x030115;

    // EEPROM.
    FtProgramData programmed{};
    std::string programmedManufacturer, programmedDescription;
    std::string eepromDescription = "Vadrel";

    int cyclePortCalls = 0;
    int sleepCalls = 0;
    uint64_t sleptMs = 0;

    void Interpret(const uint8_t* bytes, uint32_t length);
};

// Fills `link` with the fake table bound to `chip`, with an open handle and
// a counting sleep hook.
void AttachFake(SpiLink& link, FakeChip& chip, bool open = true);

} // namespace vadrel::test
