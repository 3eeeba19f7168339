// Helpers for driving controls in tests the way the toolkit delivers user
// actions: change the control, then send the event it would send.
#pragma once

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/debug.h>
#include <wx/slider.h>
#include <wx/window.h>

#include <string>

namespace vadrel::testing {

// Turns a failed toolkit assertion into a test failure instead of a modal
// report box that would block the run.
class ToolkitAssertsFail {
public:
    ToolkitAssertsFail() { previous = wxSetAssertHandler(&Fail); }
    ~ToolkitAssertsFail() { wxSetAssertHandler(previous); }

private:
    static void Fail(const wxString& file, int line, const wxString& func, const wxString& cond,
                     const wxString& msg) {
        ADD_FAILURE() << "toolkit assertion " << cond.ToStdString() << " in " << func.ToStdString()
                      << " (" << file.ToStdString() << ":" << line << "): " << msg.ToStdString();
    }
    wxAssertHandler_t previous;
};

inline void Send(wxWindow* source, wxEvent& event) {
    event.SetEventObject(source);
    source->GetEventHandler()->ProcessEvent(event);
}

inline void MoveSlider(wxSlider* slider, int value) {
    slider->SetValue(value);
    wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), value, wxHORIZONTAL);
    Send(slider, event);
}

inline void ClickCheckBox(wxCheckBox* box, bool checked) {
    box->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(checked ? 1 : 0);
    Send(box, event);
}

inline void SelectItem(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(index);
    Send(choice, event);
}

inline void Command(wxWindow* window, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    Send(window, event);
}

inline void ClickButton(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    Send(button, event);
}

} // namespace vadrel::testing
