/*
 * Picks the closing sentence of a run from its tally, with a stop taking precedence over failures,
 * and failures over the plain success texts.
 */
#include "app/RunSummary.h"

#include <wx/intl.h>

namespace vadrel {

wxString RunSummaryText(const RunTally& tally, RunKind kind, int selected) {
    wxString failed;
    if (tally.failed == 1)
        failed = _("1 file failed.");
    else if (tally.failed > 1)
        failed = wxString::Format(_("%d files failed."), tally.failed);
    if (tally.stopped) {
        const wxString stopped = kind == kRunDelete
                                     ? wxString::Format(_("Deleting stopped: %d of %d files."),
                                                        tally.finished, tally.files)
                                     : wxString::Format(_("Download stopped: %d of %d files."),
                                                        tally.finished, tally.files);
        // A stopped run still reports its failures, after the stop.
        return failed.empty() ? stopped : stopped + " " + failed;
    }
    if (!failed.empty())
        return failed;
    // One activated row while five are selected gives "1 of 5 selected files finished."
    if (kind == kRunDownload && tally.files < selected)
        return wxString::Format(_("%d of %d selected files finished."), tally.files, selected);
    return _("All files finished.");
}

} // namespace vadrel
