// Block transfers the start-up uses too. Not part of the driver's interface.
#pragma once

#include <cstdint>

#include "device/card/MmcCard.h"

namespace vadrel {

// Bytes allowed per block for the card's access time when sizing a multiple
// block transfer, at least.
constexpr uint32_t kMmcMinAccessMargin = 16;

namespace mmc_transfer {

// READ_SINGLE_BLOCK of `length` bytes (the block length set) at
// partition-relative byte `address`, with CRC retries.
MmcResult ReadSingleBlock(MmcCard* card, uint64_t address, uint8_t* destination, uint32_t length);

} // namespace mmc_transfer
} // namespace vadrel
