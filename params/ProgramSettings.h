// The program's own settings as the main window holds them. Every setting is
// a pair: a changed flag (0 or 1) and the value. Only settings whose flag is
// set are written back to the store.
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace vadrel {

struct ProgramSettings {
    int32_t localDirectoryChanged = 0;
    wxString localDirectory;
    int32_t autoConnectChanged = 0;
    int32_t autoConnect = 0;
    int32_t connectOnPlugChanged = 0;
    int32_t connectOnPlug = 0; // 1: a recorder plugged in while the window runs is connected
    int32_t resetLineChanged = 0;
    int32_t resetLine = 6;
    int32_t chipSelectMmcLineChanged = 0;
    int32_t chipSelectMmcLine = 5;
    int32_t chipSelectDspLineChanged = 0;
    int32_t chipSelectDspLine = 4;
    int32_t chipSelectNorLineChanged = 0;
    int32_t chipSelectNorLine = 3;
    int32_t deactivateDspLineChanged = 0;
    int32_t deactivateDspLine = 7;
    int32_t spiClockChanged = 0;
    int32_t spiClock = 6000000;
    int32_t overwriteModeChanged = 0;
    int32_t overwriteMode = 0;
    int32_t selectNewFilesChanged = 0;
    int32_t selectNewFiles = 0; // 1: connecting selects only files not yet downloaded
    int32_t downloadFoldersChanged = 0;
    int32_t downloadFolders = 0; // a DownloadFolders value: where in the download folder files go
    int32_t languageChanged = 0;
    wxString language = "Default";
    // The USB library: "auto" (D2XX when it loads, libftdi1 otherwise),
    // "d2xx" or "libftdi". Stored as UsbLibrary; the program never writes
    // it (vadrel-cli --usb overrides it for one run).
    wxString usbLibrary = "auto";
    wxString appName; // the toolkit's application name; finds the message catalogs
};

// Values of downloadFolders ("Sort into folders"): the download folder
// itself (a card's folders kept below it), or folders named by the day each
// file was recorded.
enum DownloadFolders : int32_t {
    kFoldersNone = 0,    // as on the device
    kFoldersYearDay = 1, // YYYY/YYYY-MM-DD
    kFoldersDay = 2,     // YYYY-MM-DD
    kFoldersCount = 3,
};

// Values of overwriteMode.
enum OverwriteMode : int32_t {
    kOverwriteNever = 0,       // never ask
    kOverwriteAskOnce = 1,     // ask once for every download run
    kOverwriteAskEachFile = 2, // ask for every file
};

} // namespace vadrel
