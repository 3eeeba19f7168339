/*
 * Reads whether a command may run from the menu bar itself, so the answer is as current as the
 * last change to the menus. MenuCommandEnabled works from the inside out, from the item through
 * the submenus around it to the top menu, and the first disabled level refuses. FrameAccelerators
 * shares no state with it.
 */
#include "app/CommandGate.h"

#include "app/Ids.h"

#include <wx/menu.h>

namespace vadrel {

namespace {

// The entry of `parent` that opens `submenu`; null when there is none.
wxMenuItem* EntryOf(wxMenu* parent, wxMenu* submenu) {
    for (wxMenuItem* entry : parent->GetMenuItems())
        if (entry->GetSubMenu() == submenu)
            return entry;
    return nullptr;
}

} // namespace

bool MenuCommandEnabled(wxMenuBar* bar, int id) {
    if (bar == nullptr)
        return true;
    wxMenu* menu = nullptr;
    wxMenuItem* item = bar->FindItem(id, &menu);
    if (item == nullptr)
        return true;
    if (!item->IsEnabled())
        return false;
    // An item in a disabled submenu can still report itself enabled, so each level above is asked
    // as well.
    for (; menu != nullptr && menu->GetParent() != nullptr; menu = menu->GetParent()) {
        wxMenuItem* entry = EntryOf(menu->GetParent(), menu);
        if (entry != nullptr && !entry->IsEnabled())
            return false;
    }
    // `menu` is now the menu-bar menu the item belongs to.
    for (size_t pos = 0; pos < bar->GetMenuCount(); ++pos)
        if (bar->GetMenu(pos) == menu)
            return bar->IsEnabledTop(pos);
    return true;
}

std::vector<wxAcceleratorEntry> FrameAccelerators() {
    return {
        {wxACCEL_CTRL, '1', ID_CONNECT_DEVICE_FIRST},
        {wxACCEL_CTRL, '2', ID_CONNECT_DEVICE_FIRST + 1},
        {wxACCEL_CTRL, '3', ID_CONNECT_DEVICE_FIRST + 2},
        {wxACCEL_CTRL, '4', ID_CONNECT_DEVICE_FIRST + 3},
        {wxACCEL_CTRL, 'D', ID_DISCONNECT},
        {wxACCEL_CTRL, 'C', ID_SETTINGS},
    };
}

} // namespace vadrel
