#include "app/RunSummary.h"

#include <gtest/gtest.h>

namespace vadrel {
namespace {

struct SummaryCase {
    RunTally tally;
    RunKind kind;
    int selected;
    const char* text;
};

TEST(RunSummary, SaysWhatTheRunDid) {
    const SummaryCase cases[] = {
        // Every file fetched or kept on purpose.
        {{5, 5, 0, false, 0, {}}, kRunDownload, 5, "All files finished."},
        {{0, 0, 0, false, 0, {}}, kRunDownload, 0, "All files finished."},
        // Stopped: how far it came, failures on top.
        {{5, 2, 0, true, 0, {}}, kRunDownload, 5, "Download stopped: 2 of 5 files."},
        {{2, 0, 0, true, 0, {}}, kRunDownload, 2, "Download stopped: 0 of 2 files."},
        {{5, 2, 1, true, 0, {}}, kRunDownload, 5, "Download stopped: 2 of 5 files. 1 file failed."},
        {{4, 1, 1, true, 0, {}}, kRunDelete, 4, "Deleting stopped: 1 of 4 files. 1 file failed."},
        // Failures, in one run that went through.
        {{5, 4, 1, false, 0, {}}, kRunDownload, 5, "1 file failed."},
        {{5, 2, 3, false, 0, {}}, kRunDownload, 5, "3 files failed."},
        {{3, 1, 2, false, 0, {}}, kRunDelete, 3, "2 files failed."},
        // A run of part of the selection (Enter on one row).
        {{1, 1, 0, false, 0, {}}, kRunDownload, 3, "1 of 3 selected files finished."},
        {{1, 0, 1, false, 0, {}}, kRunDownload, 3, "1 file failed."},
        // A delete never counts the refused folders of the selection.
        {{2, 2, 0, false, 0, {}}, kRunDelete, 3, "All files finished."},
    };
    for (const SummaryCase& c : cases)
        EXPECT_EQ(RunSummaryText(c.tally, c.kind, c.selected), c.text)
            << c.tally.files << " files, " << c.tally.finished << " finished, " << c.tally.failed
            << " failed, stopped " << c.tally.stopped;
}

} // namespace
} // namespace vadrel
