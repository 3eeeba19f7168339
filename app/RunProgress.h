// What a running download has done and has left, as the status bar says it
// ("File 3 of 12: <name>, 1.2 MB of 5.0 MB, 0:42 left"), and the summary at
// its end. Fed on the GUI thread from the worker's posted events; the clock
// is handed in, so the texts can be checked without waiting.
#pragma once

#include "app/RunSummary.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace vadrel {

class RunProgress {
public:
    // A run of files of these sizes (bytes) starts at `nowMs`.
    void Start(const std::vector<uint64_t>& sizes, int64_t nowMs);
    // The worker moved on to the next file. `fetchedSoFar` is the number of
    // files the run has fetched before it (-1: unknown, the file before
    // counts as fetched): a file that did not arrive (failed, kept or
    // stopped) brings no bytes and leaves the total.
    void NextFile(int fetchedSoFar = -1);
    // The run ended with `fetched` files fetched: BytesDone is then what
    // arrived whole.
    void Finish(int fetched);
    // Percentage of the current file.
    void FileProgress(int percent);

    int FileNumber() const { return current + 1; } // 1-based; 0 before the first file
    int FileCount() const { return static_cast<int>(sizes.size()); }
    uint64_t BytesDone() const;
    uint64_t BytesTotal() const { return total; }
    // Milliseconds still to go at the rate so far; -1 while unknown (less
    // than a second or no byte yet).
    int64_t MillisecondsLeft(int64_t nowMs) const;
    int64_t Elapsed(int64_t nowMs) const { return nowMs - startMs; }

    // "File 3 of 12: name"
    wxString FileText(const wxString& name) const;
    // "1.2 MB of 5.0 MB, 0:42 left" (the time only once it is known).
    wxString BytesText(int64_t nowMs) const;

private:
    void CloseCurrent(int fetchedSoFar);

    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    uint64_t before = 0; // bytes of the files before the current one
    int current = -1;
    int percent = 0;
    int fetched = 0; // files fetched before the current one
    int64_t startMs = 0;
};

// Minutes and seconds ("0:42", "12:05"), hours when it takes that long
// ("1:02:03").
wxString DurationText(int64_t milliseconds);

// The summary shown at the end of a download: how many files, how much in
// how long, and what went wrong, in one or two sentences. `folder` is where
// they went (shown beside the summary, not in it).
wxString DownloadSummaryText(const RunTally& tally, int selected, uint64_t bytes,
                             int64_t milliseconds, const wxString& folder);

} // namespace vadrel
