// Which commands of the main window may run. A command reaches the window
// from its menu, from the accelerators the menu labels carry and from the
// window's own accelerator table; the toolkit delivers an accelerator even
// when the menu item it stands for is disabled. The window asks here first.
#pragma once

#include <wx/accel.h>

#include <vector>

class wxMenuBar;

namespace vadrel {

// False for a command whose menu item is disabled, or whose item sits in a
// submenu whose entry (or menu) is disabled. A command without a menu item
// (the workers' events, a connect id without an entry) is not held back.
bool MenuCommandEnabled(wxMenuBar* bar, int id);

// The window's accelerator table: Ctrl+1 to Ctrl+4 for the first four
// device ids, Ctrl+D disconnect, Ctrl+C settings.
std::vector<wxAcceleratorEntry> FrameAccelerators();

} // namespace vadrel
