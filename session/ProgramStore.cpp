#include "session/ProgramStore.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace vadrel {

namespace {

const ProgramSettings kDefaults;

int32_t ReadLong(wxConfigBase& store, const char* key, int32_t fallback) {
    long value = fallback;
    store.Read(key, &value, static_cast<long>(fallback));
    return static_cast<int32_t>(value);
}

int32_t ReadLine(wxConfigBase& store, const char* key, int32_t fallback) {
    const int32_t line = ReadLong(store, key, fallback);
    return (line >= 0 && line < kGpioLines) ? line : fallback;
}

} // namespace

namespace {

void UseXdgLayout() {
#ifdef __UNIX__
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
#endif
}

bool AnySettingChanged(const ProgramSettings& s) {
    return s.localDirectoryChanged || s.resetLineChanged || s.chipSelectMmcLineChanged ||
           s.chipSelectDspLineChanged || s.chipSelectNorLineChanged || s.deactivateDspLineChanged ||
           s.spiClockChanged || s.autoConnectChanged || s.connectOnPlugChanged ||
           s.overwriteModeChanged || s.languageChanged || s.selectNewFilesChanged ||
           s.downloadFoldersChanged;
}

} // namespace

std::unique_ptr<wxConfigBase> OpenProgramStore() {
    UseXdgLayout();
    return std::make_unique<wxConfig>(kStoreName);
}

wxString ProgramStoreFile() {
#if wxUSE_CONFIG_NATIVE && defined(__WINDOWS__)
    return wxString();
#else
    UseXdgLayout();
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
    s.localDirectory = store.Read("LocalDirectory", DefaultLocalDirectory());
    s.resetLine = ReadLine(store, "Reset", kDefaults.resetLine);
    s.chipSelectMmcLine = ReadLine(store, "Chip select MMC", kDefaults.chipSelectMmcLine);
    s.chipSelectDspLine = ReadLine(store, "Chip select DSP", kDefaults.chipSelectDspLine);
    s.chipSelectNorLine = ReadLine(store, "Chip select NOR", kDefaults.chipSelectNorLine);
    s.deactivateDspLine = ReadLine(store, "Deactivate DSP", kDefaults.deactivateDspLine);
    s.spiClock = ReadLong(store, "SPI Clock", kDefaults.spiClock);
    if (s.spiClock <= 0)
        s.spiClock = kDefaults.spiClock;
    s.autoConnect = ReadLong(store, "AutoConnect", kDefaults.autoConnect);
    s.connectOnPlug = ReadLong(store, "ConnectOnPlug", kDefaults.connectOnPlug) != 0 ? 1 : 0;
    s.overwriteMode = ReadLong(store, "OverwriteMode", kDefaults.overwriteMode);
    s.language = store.Read("Language", kDefaults.language);
    s.usbLibrary = store.Read("UsbLibrary", kDefaults.usbLibrary);
    s.selectNewFiles = ReadLong(store, "SelectNewFiles", kDefaults.selectNewFiles) != 0 ? 1 : 0;
    s.downloadFolders = ReadLong(store, "DownloadFolders", kDefaults.downloadFolders);
    if (s.downloadFolders < 0 || s.downloadFolders >= kFoldersCount)
        s.downloadFolders = kFoldersNone; // an unknown value sorts nothing

    s.localDirectoryChanged = 0;
    s.autoConnectChanged = 0;
    s.connectOnPlugChanged = 0;
    s.resetLineChanged = 0;
    s.chipSelectMmcLineChanged = 0;
    s.chipSelectDspLineChanged = 0;
    s.chipSelectNorLineChanged = 0;
    s.deactivateDspLineChanged = 0;
    s.spiClockChanged = 0;
    s.overwriteModeChanged = 0;
    s.languageChanged = 0;
    s.selectNewFilesChanged = 0;
    s.downloadFoldersChanged = 0;
}

void WriteProgramSettings(wxConfigBase& store, const ProgramSettings& s) {
    if (s.localDirectoryChanged)
        store.Write("LocalDirectory", s.localDirectory);
    if (s.resetLineChanged)
        store.Write("Reset", static_cast<long>(s.resetLine));
    if (s.chipSelectMmcLineChanged)
        store.Write("Chip select MMC", static_cast<long>(s.chipSelectMmcLine));
    if (s.chipSelectDspLineChanged)
        store.Write("Chip select DSP", static_cast<long>(s.chipSelectDspLine));
    if (s.chipSelectNorLineChanged)
        store.Write("Chip select NOR", static_cast<long>(s.chipSelectNorLine));
    if (s.deactivateDspLineChanged)
        store.Write("Deactivate DSP", static_cast<long>(s.deactivateDspLine));
    if (s.spiClockChanged)
        store.Write("SPI Clock", static_cast<long>(s.spiClock));
    if (s.autoConnectChanged)
        store.Write("AutoConnect", static_cast<long>(s.autoConnect));
    if (s.connectOnPlugChanged)
        store.Write("ConnectOnPlug", static_cast<long>(s.connectOnPlug));
    if (s.overwriteModeChanged)
        store.Write("OverwriteMode", static_cast<long>(s.overwriteMode));
    if (s.languageChanged)
        store.Write("Language", s.language);
    if (s.selectNewFilesChanged)
        store.Write("SelectNewFiles", static_cast<long>(s.selectNewFiles));
    if (s.downloadFoldersChanged)
        store.Write("DownloadFolders", static_cast<long>(s.downloadFolders));
}

int SaveProgramSettings(wxConfigBase& store, const wxString& file, const ProgramSettings& s) {
    if (!AnySettingChanged(s))
        return kStoreOk;
    WriteProgramSettings(store, s);
    wxLogNull quiet; // the caller says it in the user's language
    bool ok = true;
    const wxString folder = file.empty() ? wxString() : wxFileName(file).GetPath();
    if (!folder.empty() && !wxDirExists(folder))
        ok = wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    if (ok)
        ok = store.Flush();
    if (!ok)
        if (auto* fileStore = dynamic_cast<wxFileConfig*>(&store))
            fileStore->DisableAutoSave(); // no second, untranslated report
    return ok ? kStoreOk : kStoreNotWritten;
}

} // namespace vadrel
