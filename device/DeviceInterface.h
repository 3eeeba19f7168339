// The device's memories behind one set of operations: the built-in memory
// (NANDInterface), the memory card (MMCInterface) and the configuration flash
// (NORInterface). An interface borrows the channel-A link of its owner and
// never owns it; several interfaces use one link after another and share its
// GPIO shadow state.
//
// This layer uses the non-GUI part of the toolkit only. Progress therefore
// leaves it through ProgressSink (the window implements it by queueing its
// own command events to itself), and the questions it must ask through
// UserDialogs.
#pragma once

#include "device/UserDialogs.h"

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

namespace vadrel {

struct SpiLink;
class ByteSource;

// Results of the device operations (the integers the interface returns).
enum DeviceResult : int {
    kDeviceOk = 0,
    kDeviceError = -1,
    // The DSP never ended its file list: stopped after more files than the
    // memory can hold (dsp::MaxListedFiles).
    kDeviceListUnbounded = -3,
    // The release with a recording action found the DSP's ready line low (or
    // could not read it): nothing was sent, nothing will be recorded.
    kDeviceNotReady = -4,
    // The memory does not pass recording actions to the DSP (the card).
    kDeviceNoRecording = -5,
    // Why a card could not delete a file or folder.
    kDeviceNoSuchFile = -6,
    kDeviceNoSuchFolder = -7, // a folder on the path is not there
    kDeviceInvalidName = -8,  // not a name the card can hold
    kDeviceReadOnly = -9,
    kDeviceFolderNotEmpty = -10, // a folder is deleted only when it is empty
    kDeviceCardFault = -11,      // the card did not take a write or could not be read
    // The card's file system is damaged where the operation needs it (two
    // entries share their data); FailureText says which.
    kDeviceDamaged = -12,
    // GetAllFiles: the list holds what was read, but not the whole memory;
    // FailureText names what was left out.
    kDeviceListIncomplete = -13,
};

// What a DeviceResult means, in a few words for a message after the name
// of what failed ("there is no such file on the card"); empty for success
// and for a failure with no more to say than that.
const char* DeviceResultText(int result);

// Results of DownloadFile. Negative results are failures; a front end adds
// its own "download failed" message only to kDownloadFailed, the others have
// told the user why already. The numbers the program adds never reuse one of
// DeviceResult's: a result is read the same whichever operation gave it.
enum DownloadResult : int {
    kDownloadDone = kDeviceOk,      // the whole file is under its name
    kDownloadFailed = kDeviceError, // failed; the user has not been told why
    kDownloadFailedShown = -2,      // failed; the interface has shown the reason
    kDownloadRepairFailed = -20,    // the whole clip arrived but could not be repaired
                                    // (shown); it is kept under its name as it came
    kDownloadKept = 1,              // not fetched: the overwrite mode or the user's
                                    // answer kept the local file
    kDownloadStopped = 2,           // not fetched: stopped on request; nothing is left
};

// How DownloadFile treats a local file of the same name. 0 to 2 are the
// program's overwrite setting.
enum DownloadOverwriteMode : int {
    kOverwriteModeReplace = 0, // replace it without asking
    kOverwriteModeAskOnce = 1, // ask once per connection, the answer holds for the rest
    kOverwriteModeAskEach = 2, // ask for every file
    kOverwriteModeKeep = 3,    // keep it without asking
};

// What the built-in memory's release command asks the DSP to do.
enum DisconnectAction : int {
    kDisconnectNone = 0,
    kDisconnectRecordPicture = 1,
    kDisconnectRecordClip = 2,
};

// Where a running transfer reports to, and the one way to stop it. The
// reports are called on the worker thread that runs the transfer: an
// implementation must only queue them to its own thread (the window posts its
// command events ID_WORK_FILE, ID_DOWNLOAD_PROGRESS and ID_WORK_FINISHED).
// Cancel is an atomic flag: set from any thread (the window's "Stop
// download", closing), read by the transfer between chunks and by the worker
// between files, cleared when a new run starts.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void WorkFile(const wxString& fileName) = 0; // file now being processed
    virtual void DownloadProgress(int percent) = 0;      // of the current file
    virtual void WorkFinished(int kind) = 0;             // 0 after a download, 1 after a delete

    void RequestCancel() { cancelled = true; }
    void ClearCancel() { cancelled = false; }
    bool IsCancelled() const { return cancelled; }

private:
    std::atomic<bool> cancelled{false};
};

// One entry of a memory's listing.
struct ListedFile {
    // As stored, or where the memory holds a name twice, the later ones with
    // a suffix ("-2", ...); passed back to DownloadFile and DeleteFile.
    wxString name;
    uint64_t size = 0;        // bytes
    bool folder = false;      // a folder on the card: no file to download
    bool emptyFolder = false; // a folder that holds nothing (deleting it is allowed)
    std::time_t recorded = 0; // device-local recording time; 0 when not known
};

class DeviceInterface : public wxEvtHandler {
public:
    // `parent` receives progress (may be null), `link` is borrowed, `dialogs`
    // may be null (no dialogs: default answers). No I/O happens here.
    DeviceInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine, int resetLine,
                    int readyLine, int spiClock, SpiLink* link, UserDialogs* dialogs = nullptr);
    ~DeviceInterface() override;

    DeviceInterface(const DeviceInterface&) = delete;
    DeviceInterface& operator=(const DeviceInterface&) = delete;

    // 0 = connected, -1 = failed: the reset and ready handshake, then the
    // memory itself.
    virtual int Connect() = 0;
    virtual bool IsConnected() = 0;
    // Appends the names (as shown and as passed back to DownloadFile) and
    // their sizes as decimal text. `directory` is unused by every variant.
    virtual int GetFileList(const wxString& directory, wxArrayString& names,
                            wxArrayString& sizes) = 0;
    // A DownloadResult. `overwriteMode` is a DownloadOverwriteMode; it
    // decides for every memory.
    virtual int DownloadFile(const wxString& localDirectory, const wxString& fileName,
                             int overwriteMode) = 0;
    // A DeviceResult: kDeviceOk when done.
    virtual int DeleteFile(const wxString& directory, const wxString& fileName) = 0;
    // Releases the chip selects and clears `connected`; a nonzero reset
    // request pulses the reset line afterwards.
    virtual void Disconnect(int resetRequest) = 0;
    virtual wxString GetMemoryName() = 0;
    // Byte counts; 64 bits so a large card cannot overflow them. -1 for free
    // memory that could not be found out.
    virtual int64_t GetFreeMemory() = 0;
    virtual int64_t GetMemorySize() = 0;
    virtual void SetDisconnectAction(int action) = 0;

    // Releases the device with a recording action (DisconnectAction) for the
    // DSP: kDeviceOk when the DSP took it. This memory does not pass actions
    // on: it disconnects and answers kDeviceNoRecording.
    virtual int ReleaseWithAction(int action);

    // True while the progress sink's cancel flag is set.
    bool CancelRequested() const { return parent != nullptr && parent->IsCancelled(); }
    // True once the link said the device is gone (unplugged, powered off):
    // every operation fails at once from then on, and says nothing itself.
    bool DeviceGone() const;

    // The time the device recorded a listed file, in the device's local
    // time; false when the memory does not tell.
    virtual bool RecordingTime(const wxString& fileName, std::time_t& when);

    // The memory's entries in the memory's order, with their recording
    // times: 0 with the whole list, -1 when it could not be read completely
    // (`files` is then to be thrown away). The default is built from
    // GetFileList and RecordingTime.
    virtual int GetFiles(std::vector<ListedFile>& files);
    // GetFiles with what the memory's folders hold, each entry named by its
    // path with "/" between the folder names; such paths are passed back to
    // DownloadFile and DeleteFile. The default is GetFiles (a memory without
    // folders).
    virtual int GetAllFiles(std::vector<ListedFile>& files) { return GetFiles(files); }
    // False while the free space is still to be counted: GetFreeMemory then
    // counts it first, which can take seconds on a large card.
    virtual bool FreeMemoryKnown() { return true; }
    // Why the last Connect failed, in words for the user, when the memory
    // answered and was refused for what it holds (a damaged file system);
    // empty when there is nothing more to say than that it did not connect.
    virtual wxString ConnectFailure() const { return wxString(); }
    // Why the last DeleteFile or GetAllFiles failed, in words with the names
    // it concerns, where there is more to say than DeviceResultText; empty
    // otherwise.
    virtual wxString FailureText() const { return wxString(); }
    // A run of changes (deletes) ends: what the memory kept back to write
    // once for the whole run goes to it now. kDeviceOk, or kDeviceCardFault
    // when the memory did not take it. Call it where a loop of deletes ends;
    // the card also ends an open run by itself before it reads and when it
    // disconnects.
    virtual int EndChanges() { return kDeviceOk; }
    // Reads ahead what the memory must know before it hands out or deletes
    // files (the card: which entry owns which cluster, from its whole tree
    // and FAT), a cost of once per connection that the first download or
    // delete pays otherwise. kDeviceOk, or kDeviceCardFault when the memory
    // could not be read.
    virtual int PrepareTransfers() { return kDeviceOk; }
    // Why the last Connect found no memory that started (no card in the
    // slot, a card that did not start, a card that stays busy), in words;
    // empty when there is nothing more to say.
    virtual wxString StartFailure() const { return wxString(); }
    // The medium's own kind and capacity where it states them (a memory
    // card: "SDHC" and the capacity its CSD gives); empty and 0 otherwise.
    virtual wxString MediumKind() const { return wxString(); }
    virtual int64_t MediumBytes() const { return 0; }

    void SetUserDialogs(UserDialogs* value) { dialogs = value; }
    UserDialogs* GetUserDialogs() const { return dialogs; }
    void SetProgressSink(ProgressSink* value) { parent = value; }

protected:
    // The card and the configuration flash share the bus with the DSP: with
    // the memory's chip select high, the DSP's chip select goes low and the
    // DSP answers on the ready line (at most 9 polls, 200 ms apart) once it
    // has let go of the bus. The DSP's select is high again afterwards, also
    // on failure. 0 or -1.
    int BorrowBusFromDsp();
    // Polls the ready line until it is high, at most dsp::kReadyLineWaitMs
    // (9 polls, 200 ms apart): kDeviceOk, kDeviceError when it stayed low or
    // could not be read.
    int WaitForReadyLine();
    // Hands the chip selects back to the DSP (inputs) and, when connected and
    // asked for, pulses the reset line.
    void ReleaseLines(int resetRequest);

    // Whether an existing local file `path` may be replaced, by the
    // overwrite mode and, where it asks, the user's answer (remembered for
    // the rest of the connection in kOverwriteModeAskOnce). True also when
    // there is no such file.
    bool MayReplaceLocalFile(const wxString& path, int overwriteMode);

    // One file of `source` downloaded into `localDirectory` under
    // `localName`, as every memory downloads: the folder must exist, the
    // overwrite mode decides about an existing local file, the bytes go into
    // a temporary file with the progress reported to `parent` and a cancel
    // taken between pieces, and the whole file is checked against the disk
    // before it takes its name. A DownloadResult; the messages the user is
    // given on the way are said here (LocalDownload.cpp).
    int DownloadThrough(ByteSource& source, const wxString& localDirectory,
                        const wxString& fileName, const wxString& localName, int overwriteMode);

    void ShowMessage(const wxString& text, const wxString& caption);
    // The default answer when there is nobody to ask.
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes);

    ProgressSink* parent;
    bool connected = false;
    int resetLine;
    int chipSelectLine;
    int dspSelectLine;
    int readyLine;
    int spiClock;
    SpiLink* link;
    UserDialogs* dialogs;
    // The answer to the overwrite question of kOverwriteModeAskOnce, once
    // asked; cleared when the interface is created (each connection).
    bool overwriteAsked = false;
    bool overwriteAnswerYes = false;
};

} // namespace vadrel
