// The program settings store "Telvor Vadrel": reading with defaults,
// writing back only what changed.
#pragma once

#include "params/ProgramSettings.h"

#include <wx/confbase.h>

#include <memory>

namespace vadrel {

constexpr const char* kStoreName = "Telvor Vadrel";

// Number of GPIO lines the link drives: ADBUS0..7 and ACBUS0..7.
constexpr int kGpioLines = 16;

// The store, kept where the platform keeps per-user configuration (on Linux
// under the user's configuration directory).
std::unique_ptr<wxConfigBase> OpenProgramStore();

// Reads "Language" only, for start-up.
wxString ReadStoredLanguage();

// Default download directory: the user's pictures folder.
wxString DefaultLocalDirectory();

// Reads every setting with its default and clears every changed flag.
// A stored line number outside the link's GPIO lines or an SPI clock of 0 or
// less would make the link's shifts and divisions meaningless: such a value
// falls back to its default.
void ReadProgramSettings(wxConfigBase& store, ProgramSettings& settings);

// Writes each setting whose changed flag is set, in the store's key order.
void WriteProgramSettings(wxConfigBase& store, const ProgramSettings& settings);

} // namespace vadrel
