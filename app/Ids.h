// Command identifiers of the main window and its workers.
#pragma once

#include <wx/defs.h>

namespace vadrel {

enum CommandId {
    ID_SCAN_DEVICES = 5999,
    ID_CONNECT_DEVICE_FIRST = 6000,
    ID_CONNECT_DEVICE_LAST = 6999,
    ID_DISCONNECT = 7000,
    ID_CONNECT_MENU = 7001,
    ID_INIT_MMC = 7002,
    ID_SET_TIME = 7003,
    ID_LOAD_SETTINGS = 7004,
    ID_SAVE_SETTINGS = 7005,
    ID_SETTINGS = 7006,
    ID_RECORD_JPEG = 7007,
    ID_START_VIDEO = 7008,
    ID_STOP_VIDEO = 7009,
    ID_CHANGE_DIRECTORY = 7010,
    ID_DOWNLOAD_SELECTED = 7011,
    ID_SELECT_ALL = 7012,
    ID_DESELECT_ALL = 7013,
    ID_TOGGLE_SELECTION = 7014,
    ID_PREVIEW = 7015,
    ID_DELETE = 7016,
    ID_WORK_FINISHED = 7017,
    ID_WORK_FILE = 7018,
    ID_DOWNLOAD_PROGRESS = 7021,
    ID_FILE_LIST = 7022,
    // posted when a device job (connecting, erasing, starting the card,
    // counting free space) has ended; its integer is the job's kind
    ID_JOB_FINISHED = 7023,
    ID_SELECT_NEW = 7025,            // button "Select new files"
    ID_SELECT_NEW_ON_CONNECT = 7026, // check box "Select only new files after connecting"
    ID_DELETE_AFTER = 7027,          // check box "Then delete the downloaded files from the device"
};

static_assert(wxID_EXIT == 5006 && wxID_ABOUT == 5014, "the toolkit's standard ids");

} // namespace vadrel
