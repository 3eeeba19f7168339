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

// Results of SaveProgramSettings.
enum StoreResult : int {
    kStoreOk = 0,          // written, or nothing to write
    kStoreNotWritten = -1, // the store's file (or its folder) could not be written
};

// The store, kept where the platform keeps per-user configuration (on Linux
// under the user's configuration directory, ProgramStoreFile()).
std::unique_ptr<wxConfigBase> OpenProgramStore();

// The file that OpenProgramStore keeps the settings in; empty where the
// platform's store is no file.
wxString ProgramStoreFile();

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

// Writes the changed settings and commits them at once. The folder of the
// store's `file` is created first where it is missing (mode 0700, missing
// parents too, as the XDG base directories ask). With nothing changed
// nothing is written or created. On failure the toolkit's own message is
// kept quiet and the store does not try again when it is deleted: the
// caller reports the failure, once.
int SaveProgramSettings(wxConfigBase& store, const wxString& file, const ProgramSettings& settings);

} // namespace vadrel
