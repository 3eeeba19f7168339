// "Stop download" reaches the built-in memory as the window's menu command
// 7019: the device layer, which links no GUI code, must still take it.
#include "device/NANDInterface.h"
#include "link/SpiLink.h"

#include <gtest/gtest.h>
#include <wx/event.h>

namespace vadrel {
namespace {

TEST(CancelEvent, MenuCommandSetsTheFlagWithoutAnyIo) {
    SpiLink link;  // never opened: the event must not touch it
    NANDInterface nand(nullptr, 4, 4, 6, 8, 6000000, &link);
    wxCommandEvent other(wxEVT_MENU, kCancelDownloadEventId - 1);
    EXPECT_FALSE(nand.ProcessEvent(other));
    EXPECT_FALSE(nand.CancelRequested());
    wxCommandEvent cancel(wxEVT_MENU, kCancelDownloadEventId);
    EXPECT_TRUE(nand.ProcessEvent(cancel));
    EXPECT_TRUE(nand.CancelRequested());
}

} // namespace
} // namespace vadrel
