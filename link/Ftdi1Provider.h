// The libftdi1 provider of the link (see Ftdi1Provider.cpp for how each
// operation of the link-provider interface is carried out there).
#pragma once

#include "link/Ftdi1.h"
#include "link/LinkProvider.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vadrel {

// Resolves libftdi1's entry points from a loaded module for the table's
// entries; every link that uses the table holds one acquisition. False when
// an entry point is missing. `version` gets the library's version text.
bool Ftdi1Acquire(void* module, std::string& version);
void Ftdi1Release();

// The library's version word (major, minor, micro in bits 16, 8, 0) while
// an acquisition is held.
uint32_t Ftdi1VersionWord();

// The rule programming the product string follows: two 256-byte EEPROM
// images (before and after rebuilding) differ only in the string pointers,
// the strings' areas and the checksum.
bool Ftdi1ImageOnlyStringsDiffer(const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after);

} // namespace vadrel
