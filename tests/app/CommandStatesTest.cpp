// The table of what the main window enables in each state.
#include "app/CommandStates.h"
#include "app/Ids.h"

#include <gtest/gtest.h>

#include <string>

namespace vadrel {
namespace {

// Nothing ties this list to the enum, so a new WindowState escapes the loops of the last test
// until it is added here.
constexpr WindowState kAllStates[] = {
    WindowState::kDisconnected, WindowState::kConnecting, WindowState::kConnected,
    WindowState::kDownloading,  WindowState::kStopping,   WindowState::kDeleting,
    WindowState::kDeviceBusy,   WindowState::kRecording,  WindowState::kCancelling};

TEST(CommandStates, CommandsThatUseTheLinkAreOffWhileAWorkerOrJobHoldsIt) {
    // Nothing may talk to the device beside a transfer, an erase or a card
    // start: the link has one user at a time.
    const int device[] = {ID_SCAN_DEVICES,  ID_CONNECT_MENU,
                          ID_DISCONNECT,    ID_INIT_MMC,
                          ID_SET_TIME,      ID_LOAD_SETTINGS,
                          ID_SAVE_SETTINGS, ID_SETTINGS,
                          ID_RECORD_JPEG,   ID_START_VIDEO,
                          wxID_ABOUT,       ID_PREVIEW,
                          ID_DELETE,        ID_CONNECT_DEVICE_FIRST + 2};
    // With every fact true no condition can switch a command off, so each refusal below comes from
    // the state alone.
    WindowFacts all;
    all.files = all.card = all.picture = all.memory = true;
    for (WindowState state :
         {WindowState::kDownloading, WindowState::kStopping, WindowState::kDeviceBusy}) {
        for (int id : device)
            EXPECT_FALSE(CommandEnabled(state, id, all)) << StateName(state) << ", " << id;
        // Checked apart from the device commands: the window offers this one even when
        // disconnected, yet it is off in these three states too.
        EXPECT_FALSE(CommandEnabled(state, ID_CHANGE_DIRECTORY, all)) << StateName(state);
    }
    // Only "Stop download" answers during a download; once pressed, nothing.
    EXPECT_TRUE(CommandEnabled(WindowState::kDownloading, ID_DOWNLOAD_SELECTED, all));
    EXPECT_FALSE(CommandEnabled(WindowState::kStopping, ID_DOWNLOAD_SELECTED, all));
}

// One row of the conditions table: facts is the whole input besides the id, and what is printed
// when the row fails.
struct ConditionCase {
    const char* what;
    int id;
    WindowFacts facts;
    bool enabled;
};

TEST(CommandStates, ConditionsOfTheConnectedWindow) {
    // The sets below build on the defaults, which must all be false for the "no" and "nothing"
    // rows to hold. memory means that the storage answers, files that it lists something, card
    // that the connection is to a card.
    WindowFacts none;
    WindowFacts files;
    files.files = files.memory = true;
    WindowFacts emptyNand;
    emptyNand.memory = true;
    WindowFacts card;
    card.card = true;
    // Differs from card by memory alone, which turns ID_DELETE from off to on. It has no files and
    // still allows the delete, while emptyNand, with memory but neither files nor card, does not:
    // only the built-in memory needs files for it.
    WindowFacts cardAnswers = card;
    cardAnswers.memory = true;
    WindowFacts picture = files;
    picture.picture = true;
    const ConditionCase cases[] = {
        {"Initialize MMC with a card connection, whether or not the card answers", ID_INIT_MMC,
         card, true},
        {"no Initialize MMC for the built-in memory", ID_INIT_MMC, files, false},
        {"nothing to erase on an empty built-in memory", ID_DELETE, emptyNand, false},
        {"erasing a built-in memory that holds files", ID_DELETE, files, true},
        {"deleting on a card that answers", ID_DELETE, cardAnswers, true},
        {"no delete while the card is out", ID_DELETE, card, false},
        {"nothing to download from an empty list", ID_DOWNLOAD_SELECTED, none, false},
        {"downloading files", ID_DOWNLOAD_SELECTED, files, true},
        {"no preview without a picture", ID_PREVIEW, files, false},
        {"preview of a selected picture", ID_PREVIEW, picture, true},
    };
    // The state stays kConnected for all rows, so a differing result can only come from the facts.
    for (const ConditionCase& c : cases)
        EXPECT_EQ(CommandEnabled(WindowState::kConnected, c.id, c.facts), c.enabled) << c.what;
}

TEST(CommandStates, EveryStateCanQuitAndTheDeviceEntriesFollowTheirSubmenu) {
    // Left at its defaults, so quitting and the worker events are shown to need no fact at all.
    WindowFacts facts;
    for (WindowState state : kAllStates) {
        EXPECT_TRUE(CommandEnabled(state, wxID_EXIT, facts)) << StateName(state);
        // Compares the rules themselves and not just the on/off result, so a device entry cannot
        // drift from its submenu under facts this test does not try. The offset 7 picks one entry
        // from the range of ids.
        EXPECT_EQ(CommandRule(state, ID_CONNECT_DEVICE_FIRST + 7),
                  CommandRule(state, ID_CONNECT_MENU));
        // Commands outside the table (the workers' events) are never held back.
        EXPECT_TRUE(CommandEnabled(state, ID_WORK_FINISHED, facts));
    }
    // Video: only Stop, and Stop only then.
    for (WindowState state : kAllStates)
        EXPECT_EQ(CommandEnabled(state, ID_STOP_VIDEO, facts), state == WindowState::kRecording)
            << StateName(state);
    EXPECT_FALSE(CommandEnabled(WindowState::kRecording, ID_START_VIDEO, facts));
    // Unlike a connect attempt, a running recording does not accept a disconnect; it has to end
    // first.
    EXPECT_FALSE(CommandEnabled(WindowState::kRecording, ID_DISCONNECT, facts));
    // A connect attempt can be stopped once.
    EXPECT_TRUE(CommandEnabled(WindowState::kConnecting, ID_DISCONNECT, facts));
    EXPECT_FALSE(CommandEnabled(WindowState::kCancelling, ID_DISCONNECT, facts));
}

} // namespace
} // namespace vadrel
