// What a download or delete run did, as its worker counted it, and the
// status text that says so at its end.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

namespace vadrel {

// Which kind of run a tally belongs to: the integer of ID_WORK_FINISHED.
enum RunKind : int {
    kRunDownload = 0,
    kRunDelete = 1,
};

struct RunTally {
    int files = 0;    // names handed to the run
    int finished = 0; // fetched or deleted, or kept on purpose (overwrite mode, the user's answer)
    int failed = 0;   // failed, whether or not the failure was explained in its own box
    bool stopped = false;   // ended before every file was handled (Stop, closing, device gone)
    int kept = 0;           // of `finished`: not fetched, the local file kept
    wxArrayString verified; // fetched, read back from the disk and found whole
};

// The final status text of a run. `selected` is the number of files
// selected when the run started; a run that covered fewer (a single
// activated row) says how many of them it handled.
wxString RunSummaryText(const RunTally& tally, RunKind kind, int selected);

} // namespace vadrel
