/*
 * Keeps a running download's byte and file counts and turns them into status texts. Start resets
 * the state, NextFile and Finish settle the file just left through CloseCurrent, and FileProgress
 * moves the current file's percentage. BytesDone combines these, and the time estimate and
 * BytesText build on it.
 */
#include "app/RunProgress.h"

#include "app/SizeText.h"

#include <wx/intl.h>

#include <algorithm>

namespace vadrel {

namespace {
constexpr int64_t kMinimumForEstimateMs = 1000;
}

void RunProgress::Start(const std::vector<uint64_t>& fileSizes, int64_t nowMs) {
    sizes = fileSizes;
    total = 0;
    for (uint64_t size : sizes)
        total += size;
    before = 0;
    current = -1;
    percent = 0;
    fetched = 0;
    startMs = nowMs;
}

void RunProgress::CloseCurrent(int fetchedSoFar) {
    if (current >= 0 && current < FileCount()) {
        const uint64_t size = sizes[static_cast<size_t>(current)];
        // Compares with the count from the previous call, so the update below must come last. With
        // files of 100 and 200 bytes, a first file that did not arrive lowers the total from 300
        // to 200.
        if (fetchedSoFar < 0 || fetchedSoFar > fetched)
            before += size;
        else
            total -= std::min(size, total);
    }
    if (fetchedSoFar >= 0)
        fetched = fetchedSoFar;
}

void RunProgress::NextFile(int fetchedSoFar) {
    // Must run before the index moves, as it settles the file the index still names; on the first
    // call that is -1 and nothing is settled.
    CloseCurrent(fetchedSoFar);
    if (current < FileCount())
        ++current;
    percent = 0;
}

void RunProgress::Finish(int fetchedInAll) {
    CloseCurrent(fetchedInAll);
    // An index past the last file makes BytesDone return only the settled bytes.
    current = FileCount();
    percent = 0;
}

void RunProgress::FileProgress(int filePercent) {
    percent = std::clamp(filePercent, 0, 100);
}

uint64_t RunProgress::BytesDone() const {
    if (current < 0 || current >= FileCount())
        return before;
    // Multiplying first keeps small files from rounding to zero: 150 bytes at 50 percent give 75.
    return before + sizes[static_cast<size_t>(current)] * static_cast<uint64_t>(percent) / 100;
}

int64_t RunProgress::MillisecondsLeft(int64_t nowMs) const {
    const int64_t elapsed = Elapsed(nowMs);
    const uint64_t done = BytesDone();
    if (elapsed < kMinimumForEstimateMs || done == 0)
        return -1;
    // The min keeps the unsigned subtraction from wrapping. With 2 MB of 5 MB done in 4000 ms, 3 *
    // 4000 / 2 leaves 6000 ms.
    const double rest = static_cast<double>(total - std::min(done, total));
    return static_cast<int64_t>(rest * static_cast<double>(elapsed) / static_cast<double>(done));
}

wxString RunProgress::FileText(const wxString& name) const {
    return wxString::Format(_("File %d of %d: %s"), FileNumber(), FileCount(), name);
}

wxString RunProgress::BytesText(int64_t nowMs) const {
    wxString text = wxString::Format(_("%s of %s"), FileSizeText(static_cast<int64_t>(BytesDone())),
                                     FileSizeText(static_cast<int64_t>(total)));
    const int64_t left = MillisecondsLeft(nowMs);
    if (left >= 0)
        text += wxString::Format(_(", %s left"), DurationText(left));
    return text;
}

wxString DurationText(int64_t milliseconds) {
    // Rounds to the nearest second, so 59500 ms reads "1:00".
    const int64_t seconds = std::max<int64_t>(0, (milliseconds + 500) / 1000);
    if (seconds >= 3600)
        return wxString::Format("%d:%02d:%02d", static_cast<int>(seconds / 3600),
                                static_cast<int>(seconds / 60 % 60),
                                static_cast<int>(seconds % 60));
    return wxString::Format("%d:%02d", static_cast<int>(seconds / 60),
                            static_cast<int>(seconds % 60));
}

wxString DownloadSummaryText(const RunTally& tally, int selected, uint64_t bytes,
                             int64_t milliseconds, const wxString& folder) {
    // The folder is named by the window's directory line and the bar's
    // button; the sentence stays short enough for a narrow window.
    (void)folder;
    wxString text =
        wxString::Format(_("%d of %d files downloaded (%s in %s)."), tally.finished, tally.files,
                         FileSizeText(static_cast<int64_t>(bytes)), DurationText(milliseconds));
    // A clean run needs no second sentence.
    if (tally.failed > 0 || tally.stopped)
        text += " " + RunSummaryText(tally, kRunDownload, selected);
    return text;
}

} // namespace vadrel
