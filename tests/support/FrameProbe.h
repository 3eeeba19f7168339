// Reading the main window as a user sees it: menu states, labels, status
// texts, list rows. And posting its own command events.
#pragma once

#include "app/Ids.h"
#include "app/VadrelFrame.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <string>

namespace vadrel {

class FrameProbe {
public:
    explicit FrameProbe(VadrelFrame* frame) : frame(frame) {}

    wxMenuItem* Item(int id) const { return frame->GetMenuBar()->FindItem(id); }
    bool InMenu(int id) const { return Item(id) != nullptr; }
    bool Enabled(int id) const {
        wxMenuItem* item = Item(id);
        return item != nullptr && item->IsEnabled();
    }
    wxButton* Button(int id) const { return wxDynamicCast(frame->FindWindow(id), wxButton); }
    bool ButtonEnabled(int id) const { return Button(id)->IsEnabled(); }
    std::string ButtonLabel(int id) const { return Button(id)->GetLabel().ToStdString(); }
    std::string Status(int field) const {
        return frame->GetStatusBar()->GetStatusText(field).ToStdString();
    }
    std::string Title() const { return frame->GetTitle().ToStdString(); }
    wxListCtrl* List() const { return wxDynamicCast(frame->FindWindow(ID_FILE_LIST), wxListCtrl); }
    int Rows() const { return List()->GetItemCount(); }
    std::string Cell(int row, int column) const {
        return List()->GetItemText(row, column).ToStdString();
    }
    int Selected() const { return List()->GetSelectedItemCount(); }
    std::string LabelStartingWith(const wxString& prefix) const {
        for (wxWindow* w = frame->FindWindow("panel"); w != nullptr;) {
            return Find(w, prefix);
        }
        return "";
    }
    // Labels of the "Connect to device" submenu, with their ids.
    std::vector<std::pair<int, std::string>> ConnectEntries() const {
        std::vector<std::pair<int, std::string>> out;
        wxMenu* menu = Item(ID_CONNECT_MENU)->GetSubMenu();
        for (wxMenuItem* item : menu->GetMenuItems())
            out.emplace_back(item->GetId(), item->GetItemLabelText().ToStdString());
        return out;
    }

    // Sends a command as the menu or accelerator would, then handles what
    // the command queued, and waits for a device job it started
    // (connecting, erasing, starting the card, counting free space).
    void Command(int id, int value = 0) const {
        Start(id, value);
        WaitForJob();
    }
    void Click(int id) const {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(Button(id));
        frame->GetEventHandler()->ProcessEvent(event);
        Yield();
        WaitForJob();
    }
    // Sends a command and returns without waiting for the job it starts.
    void Start(int id, int value = 0) const {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetInt(value);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        Yield();
    }
    bool WaitForJob(double seconds = 60) const {
        return WaitFor([this] { return !frame->JobRunning(); }, seconds);
    }
    // Handles events until `done` holds or `seconds` passed.
    template <typename Done> static bool WaitFor(Done done, double seconds = 20) {
        const wxLongLong end = wxGetLocalTimeMillis() + static_cast<long>(seconds * 1000);
        while (!done()) {
            if (wxGetLocalTimeMillis() > end)
                return false;
            Yield();
            wxMilliSleep(5);
        }
        return true;
    }
    static void Yield() {
        for (int i = 0; i < 3; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
        }
    }

private:
    static std::string Find(wxWindow* w, const wxString& prefix) {
        if (w->GetLabel().StartsWith(prefix) && !w->IsKindOf(wxCLASSINFO(wxButton)))
            return w->GetLabel().ToStdString();
        for (wxWindow* child : w->GetChildren()) {
            std::string found = Find(child, prefix);
            if (!found.empty())
                return found;
        }
        return "";
    }

    VadrelFrame* frame;
};

} // namespace vadrel
