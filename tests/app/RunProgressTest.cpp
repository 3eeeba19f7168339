#include "app/RunProgress.h"

#include <gtest/gtest.h>

namespace vadrel {
namespace {

TEST(RunProgress, CountsFilesBytesAndTimeLeft) {
    RunProgress run;
    // Three files: 1000, 3000 and 6000 bytes; the clock in milliseconds.
    run.Start({1000, 3000, 6000}, 10000);
    EXPECT_EQ(run.FileCount(), 3);
    EXPECT_EQ(run.BytesTotal(), 10000u);
    EXPECT_EQ(run.MillisecondsLeft(10000), -1) << "nothing done yet";

    run.NextFile();
    EXPECT_EQ(run.FileText("a.jpg"), "File 1 of 3: a.jpg");
    run.FileProgress(100);
    EXPECT_EQ(run.BytesDone(), 1000u);
    EXPECT_EQ(run.MillisecondsLeft(10500), -1) << "too early for an estimate";

    run.NextFile();
    EXPECT_EQ(run.FileText("b.jpg"), "File 2 of 3: b.jpg");
    run.FileProgress(50); // 1000 + 1500 of 10000 after 5 s: 15 s to go
    EXPECT_EQ(run.BytesDone(), 2500u);
    EXPECT_EQ(run.MillisecondsLeft(15000), 15000);
    EXPECT_EQ(run.BytesText(15000), "2.4 kB of 9.8 kB, 0:15 left");

    run.NextFile();
    run.FileProgress(250); // out of range: clamped
    EXPECT_EQ(run.BytesDone(), 10000u);
    EXPECT_EQ(run.MillisecondsLeft(20000), 0);
    EXPECT_EQ(run.FileText("c.avi"), "File 3 of 3: c.avi");
    // A stray file event past the last file counts no further.
    run.NextFile();
    run.NextFile();
    EXPECT_EQ(run.BytesDone(), 10000u);
    EXPECT_LE(run.FileNumber(), 4);
}

// Files that do not arrive (failed, kept, stopped) bring no bytes: neither
// the progress line after them nor the total counts them.
TEST(RunProgress, AFileThatDidNotArriveCountsNoBytes) {
    RunProgress run;
    run.Start({4000, 3000, 2000, 1000}, 0);
    run.NextFile(0);
    run.FileProgress(80);
    EXPECT_EQ(run.BytesDone(), 3200u);
    run.NextFile(0); // the first file failed after 80 %
    EXPECT_EQ(run.BytesDone(), 0u);
    EXPECT_EQ(run.BytesTotal(), 6000u);
    EXPECT_EQ(run.BytesText(0), "0 B of 5.9 kB");
    run.FileProgress(100);
    run.NextFile(1); // the second arrived
    EXPECT_EQ(run.BytesDone(), 3000u);
    run.NextFile(2); // so did the third
    run.FileProgress(50);
    run.Finish(2); // the last one failed half way
    EXPECT_EQ(run.BytesDone(), 5000u);
    EXPECT_EQ(run.BytesTotal(), 5000u);
    // A run in which no file arrived has nothing to count.
    run.Start({4000, 3000}, 0);
    run.NextFile(0);
    run.FileProgress(100);
    run.NextFile(0);
    run.FileProgress(100);
    run.Finish(0);
    EXPECT_EQ(run.BytesDone(), 0u);
}

TEST(RunProgress, DurationsReadAsClockTimes) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0:00"},       {499, "0:00"},      {500, "0:01"},        {42000, "0:42"},
        {605000, "10:05"}, {3599000, "59:59"}, {3723000, "1:02:03"}, {-5, "0:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(DurationText(ms), text) << ms;
}

TEST(RunProgress, TheSummarySaysWhatWentWhereAndWhatFailed) {
    EXPECT_EQ(DownloadSummaryText({4, 4, 0, false, 0, {}}, 4, 338000, 2400, "/home/u/Pictures"),
              "4 of 4 files downloaded (330.1 kB in 0:02).");
    EXPECT_EQ(DownloadSummaryText({5, 3, 1, true, 0, {}}, 5, 2048, 61000, "/d"),
              "3 of 5 files downloaded (2.0 kB in 1:01). Download stopped: 3 of 5 files. "
              "1 file failed.");
    EXPECT_EQ(DownloadSummaryText({2, 1, 1, false, 0, {}}, 2, 10, 0, "/d"),
              "1 of 2 files downloaded (10 B in 0:00). 1 file failed.");
}

} // namespace
} // namespace vadrel
