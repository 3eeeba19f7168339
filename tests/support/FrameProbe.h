// Reading the main window as a user sees it: menu states, labels, status
// texts, list rows. And posting its own command events.
#pragma once

#include "app/FileList.h"
#include "app/Ids.h"
#include "app/LabelStatusBar.h"
#include "app/VadrelFrame.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <memory>
#include <utility>

#include <string>

namespace vadrel {

class FrameProbe {
public:
    explicit FrameProbe(VadrelFrame* frame) : frame(frame) {}

    // A new main window, shown, with `dialogs` answering for the user.
    static VadrelFrame* OpenFrame(std::shared_ptr<FrameDialogs> dialogs) {
        auto* frame =
            new VadrelFrame(nullptr, "Vadrel picture download and control", std::move(dialogs));
        frame->Show();
        Yield();
        return frame;
    }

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
    wxDataViewCtrl* List() const {
        return wxDynamicCast(frame->FindWindow(ID_FILE_LIST), wxDataViewCtrl);
    }
    FileListModel* Model() const { return static_cast<FileListModel*>(List()->GetModel()); }
    int Rows() const { return static_cast<int>(Model()->Rows()); }
    std::string Cell(int row, int column) const {
        return Model()
            ->CellText(static_cast<unsigned>(row), static_cast<unsigned>(column))
            .ToStdString();
    }
    // The texts of one column, top to bottom.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (int row = 0; row < Rows(); ++row)
            out.push_back(Cell(row, column));
        return out;
    }
    int Selected() const { return List()->GetSelectedItemsCount(); }
    bool RowSelected(int row) const {
        return List()->IsSelected(Model()->GetItem(static_cast<unsigned>(row)));
    }
    // The names in the selected rows, top to bottom.
    std::vector<std::string> SelectedNames() const {
        std::vector<std::string> out;
        for (int row = 0; row < Rows(); ++row)
            if (RowSelected(row))
                out.push_back(Cell(row, kColumnName));
        return out;
    }
    // Adds `row` to the selection as a Ctrl+click would (the control tells
    // the window that its selection changed).
    void SelectRow(int row) const {
        List()->Select(Model()->GetItem(static_cast<unsigned>(row)));
        ListEvent(wxEVT_DATAVIEW_SELECTION_CHANGED, row);
    }
    // A click on the header of `column` (the toolkit's signal calls the same).
    void ClickHeader(int column) const {
        frame->HeaderClicked(static_cast<unsigned>(column));
        Yield();
    }
    // Enter or a double click on `row`.
    void Activate(int row) const { ListEvent(wxEVT_DATAVIEW_ITEM_ACTIVATED, row); }
    // A key pressed while the list has the focus.
    void Key(int code, int modifiers = wxMOD_NONE) const {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
        event.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
        event.m_altDown = (modifiers & wxMOD_ALT) != 0;
        event.SetEventObject(List());
        List()->GetEventHandler()->ProcessEvent(event);
        Yield();
    }
    // The arrow of the header of `column`: 1 up, -1 down, 0 none.
    int SortArrow(int column) const {
        wxDataViewColumn* shown = List()->GetColumn(static_cast<unsigned>(column));
        if (!shown->IsSortKey())
            return 0;
        return shown->IsSortOrderAscending() ? 1 : -1;
    }
    // The label that shows status field `field`, as assistive technology reads it.
    std::string StatusLabel(int field) const {
        auto* bar = dynamic_cast<LabelStatusBar*>(frame->GetStatusBar());
        return bar == nullptr || bar->FieldLabel(field) == nullptr
                   ? std::string("<no label>")
                   : bar->FieldLabel(field)->GetLabelText().ToStdString();
    }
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
    // A button press handled at once and nothing after it: what the handler
    // did itself is there to see, before a worker it started can report.
    void Press(int id) const {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(Button(id));
        frame->GetEventHandler()->ProcessEvent(event);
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
    void ListEvent(wxEventType type, int row) const {
        wxDataViewEvent event(type, List(), Model()->GetItem(static_cast<unsigned>(row)));
        frame->GetEventHandler()->ProcessEvent(event);
        Yield();
    }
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
