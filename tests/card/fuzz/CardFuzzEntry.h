// The card driver against a card whose every answer comes from fuzz input:
// R1 bytes and their delays, start and error tokens, access gaps, the CSD and
// its CRC, data CRCs and bits flipped behind them, data responses and busy times, the partition
// table.
//
// The fake card follows the byte stream the driver sends (commands, tokens,
// data) and keeps the data blocks it sends or stores in a memory of its own.
// What is checked: nothing hangs (the bytes clocked stay below a bound),
// nothing is read or written outside a buffer (the sanitizers), the chip
// select is released after every operation, and every result reported as
// success carries exactly the bytes the card holds (reads: a flipped bit
// never passes) or stored (writes, each sent with its CRC16).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vadrel::test {

// Runs one input; returns an empty string, or what went wrong.
std::string RunCardFuzzInput(const uint8_t* data, size_t size);

} // namespace vadrel::test
