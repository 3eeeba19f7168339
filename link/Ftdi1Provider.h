// The libftdi1 provider of the link's entry points: a D2XX entry-point table
// whose entries carry out each operation through libftdi1 (see
// Ftdi1Provider.cpp for what each one means there).
#pragma once

#include "link/D2xx.h"
#include "link/Ftdi1.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vadrel {

// Resolves libftdi1's entry points from a loaded module for the table's
// entries; every link that uses the table holds one acquisition. False when
// an entry point is missing. `version` gets the library's version text.
bool Ftdi1Acquire(void* module, std::string& version);
void Ftdi1Release();

// The table; valid while an acquisition is held.
D2xxEntryPoints Ftdi1D2xxTable();

// The rule programming the product string follows: two 256-byte EEPROM
// images (before and after rebuilding) differ only in the string pointers,
// the strings' areas and the checksum.
bool Ftdi1ImageOnlyStringsDiffer(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

} // namespace vadrel
