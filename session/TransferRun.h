// One download or delete run over a memory's files, the same for the window
// and the command line. The run owns the loop over the files: where each
// file goes (its folders, and the claim on its local name, so that no two
// files of a run land on one name), the tally, the stop between files, the
// rules for freeing the device after a download, and the messages of the
// run. The memory's own DownloadFile and DeleteFile do the work of one file.
//
// A front end drives a run and hears of it through a RunFront: the window
// from its worker thread (posting its events, showing the messages in one box
// at the end), the command line on its own thread (a progress bar, a line per
// message).
#pragma once

#include "device/DeviceInterface.h"
#include "device/UserDialogs.h"
#include "session/DownloadFolders.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadrel {

// Which kind of run a tally belongs to: the integer of the window's end event.
enum RunKind : int {
    kRunDownload = 0,
    kRunDelete = 1,
    kRunPreview = 2, // a download of pictures to look at, into the preview's folder
};

// What a run did.
struct RunTally {
    int files = 0;    // names handed to the run
    int finished = 0; // fetched or deleted, or kept on purpose (overwrite mode, the user's answer)
    int failed = 0;   // failed or refused, whether or not the failure was explained on its own
    bool stopped = false;   // ended before every file was handled (Stop, closing, device gone)
    int kept = 0;           // of `finished`: not fetched, the local file kept
    wxArrayString verified; // fetched, read back from the disk and found whole
    // A run of deletes whose end the memory did not take (what it kept back
    // for the end was not written): files counted as deleted may be there.
    bool unfinished = false;
};

// The tally as the rules for freeing the device read it.
RunOutcome OutcomeOf(const RunTally& tally);

// Whether the device may be freed after the download `tally`: the card's
// downloaded files deleted, or the built-in memory, holding `filesOnDevice`
// files, erased whole.
FreeDecision DecideFreeing(const RunTally& tally, bool card, int filesOnDevice);

// What a front end does around a run. Its UserDialogs side takes the run's
// messages as they come (the run keeps them as well, see Messages()) and
// answers the memory's questions. Everything is called on the run's thread.
class RunFront : public UserDialogs {
public:
    // File `index` of `count` is next; `tally` is the run so far.
    virtual void FileStarting(const ListedFile& file, size_t index, size_t count,
                              const RunTally& tally);
    // Its bytes are about to move: its local place is made and claimed.
    virtual void TransferStarting(const ListedFile& file, size_t index, size_t count);
    // The memory's operation ended with `result`: a DownloadResult in a
    // download, a DeviceResult in a delete.
    virtual void FileEnded(const ListedFile& file, int result);
    // True when no further file may start: the user stopped the run, the
    // window closes, an interrupt came.
    virtual bool StopRequested();
};

class TransferRun {
public:
    // `device` is connected (else the run handles nothing and counts as
    // stopped); its messages go to the run while the run lasts.
    TransferRun(DeviceInterface* device, RunFront& front);
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    // Downloads `files` into `directory`, each into the folders the
    // DownloadFolders value `scheme` gives it, replacing local files as
    // `overwriteMode` (a DownloadOverwriteMode) says. A file whose local
    // name or folder cannot be one, or whose local name another file of the
    // run took already, is refused with the reason, and no folder is made
    // for it.
    void Download(const wxString& directory, const std::vector<ListedFile>& files, int32_t scheme,
                  int overwriteMode);
    // Deletes the named files (or empty folders) of a card, one after
    // another, as one run of changes that the memory ends once after the
    // last (RunTally::unfinished when it could not); `directory` is handed
    // to the memory, which does not use it.
    void Delete(const wxArrayString& names, const wxString& directory = wxString());

    const RunTally& Tally() const { return tally; }
    // What the run had to tell the user (failures and their reasons), in
    // order, each text once.
    const wxArrayString& Messages() const { return messages; }
    // How many files the last Delete deleted, and their names.
    int Deleted() const { return tally.finished; }
    const wxArrayString& DeletedNames() const { return deleted; }

private:
    // Shows `text` through the front and keeps it; a text said before is
    // not said again.
    void Say(const wxString& text, const wxString& caption);
    // Runs `one` for each file until it returns false or the run stops.
    template <typename One> void Loop(const std::vector<ListedFile>& files, One one);
    // Makes the folders of `file` and claims its local name: false (counted
    // and said) when it cannot go there.
    bool PrepareTarget(const ListedFile& file, const wxString& directory, int32_t scheme,
                       DownloadFolderMaker& folder);
    bool DownloadOne(const ListedFile& file, const wxString& directory, int32_t scheme,
                     int overwriteMode, size_t index, size_t count);
    bool DeleteOne(const ListedFile& file, const wxString& directory);

    // Passes the memory's messages to the run and its questions to the front.
    class Collector : public UserDialogs {
    public:
        explicit Collector(TransferRun& run) : run(run) {}
        void ShowMessage(const wxString& text, const wxString& caption) override;
        DialogAnswer AskYesNo(const wxString& text, const wxString& caption,
                              bool defaultYes) override;
        DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override;

    private:
        TransferRun& run;
    };

    DeviceInterface* device;
    RunFront& front;
    RunTally tally;
    wxArrayString messages;
    wxArrayString deleted;
    RunTargets targets;
    Collector collector{*this};
};

// Erases every file of the built-in memory: the memory's result (kDeviceOk
// when done).
int EraseMemory(DeviceInterface* device);

// The text of a failed delete: "Deleting of file NAME failed", with the
// reason: the memory's own words (`detail`, DeviceInterface::FailureText)
// where it gave some, else the result's.
wxString DeleteFailedText(const wxString& name, int result, const wxString& detail = wxString());

} // namespace vadrel
