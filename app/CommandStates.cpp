/*
 * Answers whether a command is enabled by a table lookup followed by a test of the caller's facts.
 * CommandRule picks the row by id and the column by state, and CommandEnabled turns the rule it
 * gets into yes or no. TableCommands hands out the ids of the same table, so a caller that walks
 * them meets each row.
 */
#include "app/CommandStates.h"

#include "app/Ids.h"

#include <array>

namespace vadrel {

namespace {

// Taken from the closing enumerator, so a new state widens the rows by itself. A row that lists
// too few values is filled up with zero, which is kNever.
constexpr int kStates = static_cast<int>(WindowState::kStateCount);

// One command's rules, indexed by the number of the WindowState: the values must stand in the
// order of that enum.
struct Row {
    int id;
    std::array<When, kStates> when;
};

constexpr When N = When::kNever;
constexpr When A = When::kAlways;
constexpr When F = When::kFiles;
constexpr When C = When::kCard;
constexpr When P = When::kPicture;
constexpr When D = When::kDeletable;
constexpr When V = When::kDevices;

// A card delete leaves the settings, the clock, recording, About and the
// list enabled (they wait with "Please wait" while the worker runs); the
// selection buttons stay enabled everywhere, the list alone is held back
// during a download.
// clang-format off
const Row kTable[] = {
    //                       disc. conn'g conn'd down  stop  delete busy  video cancel
    {ID_SCAN_DEVICES,       {A,    N,     N,     N,    N,    N,     N,    N,    N}},
    {ID_CONNECT_MENU,       {V,    N,     N,     N,    N,    N,     N,    N,    N}},
    {ID_DISCONNECT,         {N,    A,     A,     N,    N,    N,     N,    N,    N}},
    {ID_INIT_MMC,           {N,    N,     C,     N,    N,    N,     N,    N,    N}},
    {ID_SET_TIME,           {N,    N,     A,     N,    N,    A,     N,    N,    N}},
    {ID_LOAD_SETTINGS,      {N,    N,     A,     N,    N,    N,     N,    N,    N}},
    {ID_SAVE_SETTINGS,      {N,    N,     A,     N,    N,    N,     N,    N,    N}},
    {ID_SETTINGS,           {A,    N,     A,     N,    N,    A,     N,    N,    N}},
    {ID_RECORD_JPEG,        {N,    N,     A,     N,    N,    A,     N,    N,    N}},
    {ID_START_VIDEO,        {N,    N,     A,     N,    N,    A,     N,    N,    N}},
    {ID_STOP_VIDEO,         {N,    N,     N,     N,    N,    N,     N,    A,    N}},
    {wxID_ABOUT,            {A,    N,     A,     N,    N,    A,     N,    N,    N}},
    {wxID_EXIT,             {A,    A,     A,     A,    A,    A,     A,    A,    A}},
    {ID_CHANGE_DIRECTORY,   {A,    A,     A,     N,    N,    N,     N,    A,    A}},
    {ID_DOWNLOAD_SELECTED,  {N,    N,     F,     A,    N,    N,     N,    N,    N}},
    {ID_PREVIEW,            {N,    N,     P,     N,    N,    N,     N,    N,    N}},
    {ID_DELETE,             {N,    N,     D,     N,    N,    N,     N,    N,    N}},
    {ID_FILE_LIST,          {A,    A,     A,     N,    N,    A,     N,    A,    A}},
    {ID_SELECT_ALL,         {A,    A,     A,     A,    A,    A,     A,    A,    A}},
    {ID_SELECT_NEW,         {A,    A,     A,     A,    A,    A,     A,    A,    A}},
    {ID_DESELECT_ALL,       {A,    A,     A,     A,    A,    A,     A,    A,    A}},
    {ID_TOGGLE_SELECTION,   {A,    A,     A,     A,    A,    A,     A,    A,    A}},
};
// clang-format on

} // namespace

When CommandRule(WindowState state, int id) {
    // Device ids have no rows of their own. ID_CONNECT_DEVICE_FIRST + 2 while disconnected becomes
    // ID_CONNECT_MENU, column 0, and yields kDevices.
    if (id >= ID_CONNECT_DEVICE_FIRST && id <= ID_CONNECT_DEVICE_LAST)
        id = ID_CONNECT_MENU;
    const int column = static_cast<int>(state);
    // kStateCount and other values outside the columns are refused before they can index a row,
    // even for an id the table does not hold.
    if (column < 0 || column >= kStates)
        return When::kNever;
    for (const Row& row : kTable)
        if (row.id == id)
            return row.when[static_cast<size_t>(column)];
    return When::kAlways;
}

bool CommandEnabled(WindowState state, int id, const WindowFacts& facts) {
    switch (CommandRule(state, id)) {
    case When::kNever:
        return false;
    case When::kAlways:
        return true;
    case When::kFiles:
        return facts.files;
    case When::kCard:
        return facts.card;
    case When::kPicture:
        return facts.picture;
    case When::kDeletable:
        // With memory true, a card passes on an empty list, while the built-in memory needs files
        // to be true. With memory false neither passes.
        return facts.memory && (facts.card || facts.files);
    case When::kDevices:
        return facts.devices;
    }
    // Reached only by a value that is none of the enumerators, since each of them returns above.
    return false;
}

const std::vector<int>& TableCommands() {
    // Filled once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for callers.
    static const std::vector<int> ids = [] {
        std::vector<int> out;
        for (const Row& row : kTable)
            out.push_back(row.id);
        return out;
    }();
    return ids;
}

const char* StateName(WindowState state) {
    // These names follow the order of WindowState, just as the table's columns do.
    static const char* const names[kStates] = {"disconnected", "connecting",      "connected",
                                               "downloading",  "stopping",        "deleting",
                                               "device busy",  "recording video", "cancelling"};
    const int i = static_cast<int>(state);
    return i >= 0 && i < kStates ? names[i] : "?";
}

} // namespace vadrel
