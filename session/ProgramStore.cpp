/*
 * Moves the settings record to and from the platform's per-user configuration store. One table
 * pairs a key with the member that holds its value, its changed flag and its range rule, and
 * reading, writing and the check for changes all walk that table. Reading takes stored values or
 * defaults and clears the flags; saving writes the flagged rows and then flushes. The record is
 * const to a save, so its flags stay set and a second save of the same record writes those rows
 * again.
 */
#include "session/ProgramStore.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace vadrel {

namespace {

// The defaults live in ProgramSettings itself; the table picks them out of this record by member
// pointer.
const ProgramSettings kDefaults;

// A stored number is taken as it is, or brought back into range.
using NumberRule = int32_t (*)(int32_t value, int32_t fallback);

// The unused second parameter has to stay, so that the function fits NumberRule.
int32_t AsStored(int32_t value, int32_t) {
    return value;
}
// A line number outside the link's GPIO lines would make its shifts meaningless.
int32_t GpioLine(int32_t value, int32_t fallback) {
    // With 16 lines, 0 to 15 pass; 16 or -1 gives the default.
    return value >= 0 && value < kGpioLines ? value : fallback;
}
// An SPI clock of 0 or less would make the link's divisions meaningless.
int32_t PositiveClock(int32_t value, int32_t fallback) {
    return value > 0 ? value : fallback;
}
int32_t Flag(int32_t value, int32_t) {
    // Any number but 0 counts as on: a stored 5 or -1 reads as 1.
    return value != 0 ? 1 : 0;
}
// An unknown value sorts nothing.
int32_t FoldersChoice(int32_t value, int32_t) {
    // Unlike the line and clock rules, this one falls back to a fixed value and not to the default
    // record's.
    return value >= 0 && value < kFoldersCount ? value : kFoldersNone;
}

// One row per setting, in the store's key order: its key, its changed flag
// (null: the program reads it but never writes it) and its value, a text or
// a number.
struct Setting {
    const char* key;
    int32_t ProgramSettings::*changed;
    // A row sets either `text` or `number`. A row with a number needs a rule too, since the read
    // calls it without a null check.
    wxString ProgramSettings::*text;
    // A function and not a value, so the folder is looked up when settings are read, not while the
    // program's static objects are being built.
    wxString (*textDefault)(); // null: the default record's value
    int32_t ProgramSettings::*number;
    NumberRule rule;
};

using PS = ProgramSettings;
const Setting kSettings[] = {
    {"LocalDirectory", &PS::localDirectoryChanged, &PS::localDirectory, DefaultLocalDirectory,
     nullptr, nullptr},
    {"Reset", &PS::resetLineChanged, nullptr, nullptr, &PS::resetLine, GpioLine},
    {"Chip select MMC", &PS::chipSelectMmcLineChanged, nullptr, nullptr, &PS::chipSelectMmcLine,
     GpioLine},
    {"Chip select DSP", &PS::chipSelectDspLineChanged, nullptr, nullptr, &PS::chipSelectDspLine,
     GpioLine},
    {"Chip select NOR", &PS::chipSelectNorLineChanged, nullptr, nullptr, &PS::chipSelectNorLine,
     GpioLine},
    {"Deactivate DSP", &PS::deactivateDspLineChanged, nullptr, nullptr, &PS::deactivateDspLine,
     GpioLine},
    {"SPI Clock", &PS::spiClockChanged, nullptr, nullptr, &PS::spiClock, PositiveClock},
    {"AutoConnect", &PS::autoConnectChanged, nullptr, nullptr, &PS::autoConnect, AsStored},
    {"ConnectOnPlug", &PS::connectOnPlugChanged, nullptr, nullptr, &PS::connectOnPlug, Flag},
    {"OverwriteMode", &PS::overwriteModeChanged, nullptr, nullptr, &PS::overwriteMode, AsStored},
    {"Language", &PS::languageChanged, &PS::language, nullptr, nullptr, nullptr},
    {"SelectNewFiles", &PS::selectNewFilesChanged, nullptr, nullptr, &PS::selectNewFiles, Flag},
    {"DownloadFolders", &PS::downloadFoldersChanged, nullptr, nullptr, &PS::downloadFolders,
     FoldersChoice},
    {"UsbLibrary", nullptr, &PS::usbLibrary, nullptr, nullptr, nullptr},
};

void UseXdgLayout() {
#ifdef __UNIX__
    // wxStandardPaths is one shared object: the layout then holds for the whole program, and it
    // must be set before a path is asked for.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
#endif
}

bool AnySettingChanged(const ProgramSettings& s) {
    for (const Setting& row : kSettings)
        if (row.changed != nullptr && s.*row.changed != 0)
            return true;
    return false;
}

} // namespace

std::unique_ptr<wxConfigBase> OpenProgramStore() {
    UseXdgLayout();
    return std::make_unique<wxConfig>(kStoreName);
}

wxString ProgramStoreFile() {
#if wxUSE_CONFIG_NATIVE && defined(__WINDOWS__)
    // The native store is the registry here. SaveProgramSettings takes the empty name to mean that
    // there is no folder to create.
    return wxString();
#else
    UseXdgLayout();
    // Name and layout must match OpenProgramStore, or a save would prepare the folder of a
    // different file.
    return wxFileConfig::GetLocalFileName(kStoreName);
#endif
}

wxString ReadStoredLanguage() {
    auto store = OpenProgramStore();
    return store->Read("Language", "Default");
}

wxString DefaultLocalDirectory() {
    wxString pictures = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Pictures);
    if (pictures.empty())
        pictures = wxStandardPaths::Get().GetDocumentsDir();
    return pictures;
}

void ReadProgramSettings(wxConfigBase& store, ProgramSettings& s) {
    for (const Setting& row : kSettings) {
        if (row.text != nullptr) {
            // The default applies where the key is missing; a text goes into the record unchecked.
            s.*row.text = store.Read(row.key, row.textDefault != nullptr ? row.textDefault()
                                                                         : kDefaults.*row.text);
        } else {
            const int32_t fallback = kDefaults.*row.number;
            long value = fallback;
            store.Read(row.key, &value, static_cast<long>(fallback));
            // The rule sees the default as well, when nothing is stored. A "Reset" of 20 ends up
            // as the default line.
            s.*row.number = row.rule(static_cast<int32_t>(value), fallback);
        }
        // A value its rule has corrected is not flagged either: the store keeps the odd number
        // until the setting is changed.
        if (row.changed != nullptr)
            s.*row.changed = 0;
    }
}

void WriteProgramSettings(wxConfigBase& store, const ProgramSettings& s) {
    for (const Setting& row : kSettings) {
        if (row.changed == nullptr || s.*row.changed == 0)
            continue;
        if (row.text != nullptr)
            store.Write(row.key, s.*row.text);
        else
            store.Write(row.key, static_cast<long>(s.*row.number));
    }
}

int SaveProgramSettings(wxConfigBase& store, const wxString& file, const ProgramSettings& s) {
    if (!AnySettingChanged(s))
        return kStoreOk;
    WriteProgramSettings(store, s);
    // Lasts to the end of the function, so it covers both the folder creation and the flush.
    wxLogNull quiet; // the caller says it in the user's language
    bool ok = true;
    const wxString folder = file.empty() ? wxString() : wxFileName(file).GetPath();
    if (!folder.empty() && !wxDirExists(folder))
        ok = wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    // Without its folder the flush is not even tried.
    if (ok)
        ok = store.Flush();
    // wxFileConfig's destructor would flush the unsaved values again, after `quiet` has gone. The
    // cast gives null for a store that is no file.
    if (!ok)
        if (auto* fileStore = dynamic_cast<wxFileConfig*>(&store))
            fileStore->DisableAutoSave(); // no second, untranslated report
    return ok ? kStoreOk : kStoreNotWritten;
}

} // namespace vadrel
