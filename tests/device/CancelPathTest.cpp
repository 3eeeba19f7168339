// "Stop download" reaches a transfer through one path: the cancel flag of the
// progress sink the interface reports to, which the worker reads as well.
#include "device/MMCInterface.h"
#include "device/NANDInterface.h"
#include "link/SpiLink.h"

#include <gtest/gtest.h>

#include <thread>

namespace vadrel {
namespace {

class Sink : public ProgressSink {
public:
    void WorkFile(const wxString&) override {}
    void DownloadProgress(int) override {}
    void WorkFinished(int) override {}
};

TEST(CancelPath, SinkFlagReachesEveryMemoryWithoutAnyIo) {
    SpiLink link; // never opened: cancelling must not touch it
    Sink sink;
    NANDInterface nand(&sink, 4, 4, 6, 8, 6000000, &link);
    MMCInterface card(&sink, 5, 4, 6, 8, 6000000, &link);
    EXPECT_FALSE(nand.CancelRequested());
    std::thread window([&sink] { sink.RequestCancel(); });
    window.join();
    EXPECT_TRUE(nand.CancelRequested());
    EXPECT_TRUE(card.CancelRequested());
    sink.ClearCancel();
    EXPECT_FALSE(nand.CancelRequested());
    EXPECT_FALSE(card.CancelRequested());
}

TEST(CancelPath, InterfaceWithoutSinkIsNeverCancelled) {
    SpiLink link;
    Sink other;
    other.RequestCancel();
    NANDInterface nand(nullptr, 4, 4, 6, 8, 6000000, &link);
    EXPECT_FALSE(nand.CancelRequested());
    nand.SetProgressSink(&other);
    EXPECT_TRUE(nand.CancelRequested());
}

} // namespace
} // namespace vadrel
