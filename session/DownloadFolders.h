// Where a download goes inside the download folder, and whether the device
// may be freed after a run. Shared by the window and the command line.
//
// A file goes into the download folder itself, or, when the memory has
// folders (a card written by a camera), into the same folders below it:
// DCIM/100ABCDE/PICT0001.JPG becomes <download folder>/DCIM/100ABCDE/PICT0001.JPG.
// With dated folders chosen, the card's folders are not kept: the file goes
// into the folders of the day it was recorded (YYYY/YYYY-MM-DD or
// YYYY-MM-DD), from the same recording time that becomes its file time. A
// file whose recording time the memory does not tell goes into the download
// folder itself.
#pragma once

#include "device/DeviceInterface.h"
#include "params/ProgramSettings.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <set>
#include <string>

namespace vadrel {

// The command line's names of the DownloadFolders values: none, year-day,
// day. False for any other text.
bool ParseDownloadFolders(const std::string& text, int32_t& value);

// The last part of a listed name: the name a file gets on the computer.
wxString LocalFileName(const wxString& listedName);

// The folders between the download folder and `file`, outermost first, for
// the DownloadFolders value `scheme`; none for the download folder itself.
wxArrayString DownloadSubfolders(const ListedFile& file, int32_t scheme);

// `base` with `parts` below it.
wxString JoinFolders(const wxString& base, const wxArrayString& parts);

// Makes the folders `parts` below `base`, one after another, each with the
// permissions any new folder of the user gets (the file mode creation mask
// applies). A folder that is there already is used when it is a real folder;
// a part that is not a safe local name (a card's hostile name), or a symbolic
// link or a file in the way, stops it: nothing is made outside `base`.
class DownloadFolderMaker {
public:
    // False with ErrorText() when the folders could not be made.
    bool Make(const wxString& base, const wxArrayString& parts);
    // The folders the last Make created, as far as they are still empty:
    // removed again (a file that was not fetched leaves no empty folders).
    void RemoveEmptyMade();
    // The folder the last Make arrived at.
    const wxString& Folder() const { return folder; }
    const wxString& ErrorText() const { return error; }

private:
    wxArrayString made;
    wxString folder;
    wxString error;
};

// The local files a run has written, so that a second file of the same name
// for the same folder (two card folders' PICT0001.JPG sorted into one dated
// folder) never replaces the first: it is refused instead.
class RunTargets {
public:
    // False when `path` was claimed before in this run.
    bool Claim(const wxString& path) { return claimed.insert(path).second; }

private:
    std::set<wxString> claimed;
};

// Why a file was refused for another of the run: "another file of this
// download has the name NAME in FOLDER".
wxString SameTargetText(const wxString& name, const wxString& folder);

// What a download run did, as freeing the device needs to know it.
struct RunOutcome {
    int files = 0;    // names handed to the run
    int verified = 0; // written whole, flushed, read back and found equal
    int kept = 0;     // not fetched: kept by the overwrite rules or skipped
    int failed = 0;   // failed or refused (a name that is not a safe local name)
    bool stopped = false;
};

// Whether the device may be freed after a run, and if not, why.
struct FreeDecision {
    bool allowed = false;
    int count = 0;   // files to delete (a card) or on the memory (built-in)
    wxString reason; // why not; empty when allowed or when there is nothing to say
};

// A card: the downloaded files may be deleted when the run handled every
// file and each was verified; never after a failure, a refusal, a kept or
// skipped file, or a stop.
FreeDecision DecideDeleteAfter(const RunOutcome& run);
// The built-in memory can only be erased whole: as for the card, and the
// run must have covered all `filesOnDevice` files of the memory.
FreeDecision DecideEraseAfter(const RunOutcome& run, int filesOnDevice);

// The questions, naming the count; their default answer is No.
wxString DeleteAfterQuestion(int count);
wxString EraseAfterQuestion(int count);

} // namespace vadrel
