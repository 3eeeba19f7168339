// The status text that says what a download or delete run did, at its end.
#pragma once

#include "session/TransferRun.h"

#include <wx/string.h>

namespace vadrel {

// The final status text of a run. `selected` is the number of files
// selected when the run started; a run that covered fewer (a single
// activated row) says how many of them it handled.
wxString RunSummaryText(const RunTally& tally, RunKind kind, int selected);

} // namespace vadrel
