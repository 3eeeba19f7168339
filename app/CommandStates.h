// What the main window enables when: one table of window state x command.
// The window applies it to its menus and buttons on every change of state,
// the command gate asks it before a command (an accelerator arrives even
// for a disabled item), and the tests read it.
#pragma once

#include <vector>

namespace vadrel {

// The window's states, as far as its commands are concerned.
enum class WindowState : int {
    kDisconnected, // no device (also after a connect that failed)
    kConnecting,   // the connect sequence runs on its job thread
    kConnected,    // idle with a device
    kDownloading,  // a download worker runs
    kStopping,     // "Stop download" was pressed; the worker finishes its file
    kDeleting,     // a delete worker runs on a card
    kDeviceBusy,   // erasing the built-in memory or starting the card
    kRecording,    // a video clip is being recorded
    kCancelling,   // "Disconnect" stops a connect attempt at its next step
    kStateCount,
};

// When a command is enabled within a state.
enum class When : char {
    kNever,
    kAlways,
    kFiles,     // the list holds at least one file (not a folder)
    kCard,      // the connection is to a memory card
    kPicture,   // a picture is among the selected rows
    kDeletable, // a card that answers, or a built-in memory that holds files
    kDevices,   // a recorder is listed to connect to
};

// What the table's conditions look at.
struct WindowFacts {
    bool files = false;
    bool card = false;
    bool picture = false;
    bool memory = false;  // the memory of the connection answers (a card may be out)
    bool devices = false; // the "Connect to device" submenu lists a recorder
};

// The rule for `id` in `state`; kAlways for a command the table does not
// cover (Quit, the workers' events). The entries of the "Connect to device"
// submenu follow its entry (ID_CONNECT_MENU).
When CommandRule(WindowState state, int id);
bool CommandEnabled(WindowState state, int id, const WindowFacts& facts);
// The commands the table covers, in its order.
const std::vector<int>& TableCommands();
const char* StateName(WindowState state);

} // namespace vadrel
