#include "settings/DTPosPicker.h"

#include "settings/Accessible.h"

#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/settings.h>

#include <algorithm>

namespace vadrel {

namespace {
const wxColour kFieldGrey(128, 128, 128);
}

DTPosPicker::DTPosPicker(wxWindow* parent, int gridWidth, int gridHeight, int blockX, int blockY,
                         int width, int height)
    : x(kPixelsPerUnit * blockX), y(kPixelsPerUnit * blockY), dragStartX(x), dragStartY(y),
      textWidth(kPixelsPerUnit * width), textHeight(kPixelsPerUnit * height) {
    // Made after the preparation, so that its accessible can tell a value.
    PrepareAccessibleValues();
    // The arrow keys are the picker's own: it wants every key.
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
           wxTAB_TRAVERSAL | wxNO_BORDER | wxWANTS_CHARS, "panel");
    ExposeValue(this, [this] { return PositionValue(); });
    const wxSize size(kPixelsPerUnit * gridWidth, kPixelsPerUnit * gridHeight);
    SetMinSize(size);
    SetMaxSize(size);
    SetSize(size);
    SetBackgroundColour(kFieldGrey);
    SetCanFocus(true);
    PositionChanged();
}

wxString DTPosPicker::PositionText() const {
    const wxSize grid = GetClientSize() / kPixelsPerUnit;
    return wxString::Format(_("Position %d, %d of %d x %d"), x / kPixelsPerUnit, y / kPixelsPerUnit,
                            grid.x, grid.y);
}

AccessibleValue DTPosPicker::PositionValue() const {
    // The places the block can take, numbered row by row: Right adds one,
    // Down a row's count.
    const wxSize grid = GetClientSize() / kPixelsPerUnit;
    const int columns = std::max(1, grid.x - textWidth / kPixelsPerUnit + 1);
    const int rows = std::max(1, grid.y - textHeight / kPixelsPerUnit + 1);
    AccessibleValue value;
    value.value = (y / kPixelsPerUnit) * columns + x / kPixelsPerUnit;
    value.maximum = rows * columns - 1;
    value.text = PositionText();
    return value;
}

void DTPosPicker::PositionChanged() {
    SetAccessibleDescription(this, PositionText());
    ValueChanged(this);
    Refresh();
}

void DTPosPicker::MoveBy(int dx, int dy) {
    x += kPixelsPerUnit * dx;
    y += kPixelsPerUnit * dy;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    ClampRightBottom();
    // A block larger than the field stays at its left or top edge.
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    dragStartX = x;
    dragStartY = y;
    PositionChanged();
}

void DTPosPicker::OnKeyDown(wxKeyEvent& event) {
    const int step = event.ShiftDown() ? kLargeStep : 1;
    switch (event.GetKeyCode()) {
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        MoveBy(-step, 0);
        break;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        MoveBy(step, 0);
        break;
    case WXK_UP:
    case WXK_NUMPAD_UP:
        MoveBy(0, -step);
        break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        MoveBy(0, step);
        break;
    case WXK_TAB:
        Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                   : wxNavigationKeyEvent::IsForward);
        break;
    default:
        event.Skip(); // Escape, Enter and the mnemonics belong to the dialog
        break;
    }
}

void DTPosPicker::OnFocus(wxFocusEvent& event) {
    Refresh(); // the focus frame comes or goes
    event.Skip();
}
void DTPosPicker::SetBlockPosition(int blockX, int blockY) {
    x = kPixelsPerUnit * blockX;
    y = kPixelsPerUnit * blockY;
    PositionChanged();
}

void DTPosPicker::SetBlockSize(int width, int height) {
    textWidth = kPixelsPerUnit * width;
    textHeight = kPixelsPerUnit * height;
    ClampRightBottom();
    PositionChanged();
}

void DTPosPicker::SetBlockColour(const wxColour& newColour) {
    if (&newColour != &colour)
        colour = newColour;
    Refresh();
}

wxPoint DTPosPicker::GetBlockPosition() const {
    const wxPoint position(x / kPixelsPerUnit, y / kPixelsPerUnit);
    wxLogDebug("retpos: %d, %d", position.x, position.y);
    return position;
}

void DTPosPicker::ClampRightBottom() {
    const wxSize client = GetClientSize();
    if (client.x < x + textWidth)
        x = client.x - textWidth;
    if (client.y < y + textHeight)
        y = client.y - textHeight;
}

void DTPosPicker::OnLeftDown(wxMouseEvent& event) {
    dragStartX = x;
    dragStartY = y;
    SetFocus(); // a click gives the keyboard to the picker, as to any control
    const int mx = event.GetX(), my = event.GetY();
    // Strictly inside the block: a press on its edge does not pick it up.
    if (x < mx && mx < x + textWidth && y < my && my < y + textHeight) {
        dragging = true;
        mouseStartX = mx;
        mouseStartY = my;
    }
    event.Skip();
}

void DTPosPicker::OnLeftUp(wxMouseEvent& event) {
    dragging = false;
    dragStartX = x;
    dragStartY = y;
    event.Skip();
}

void DTPosPicker::OnMotion(wxMouseEvent& event) {
    if (dragging && event.LeftIsDown()) {
        x = dragStartX + (event.GetX() - mouseStartX);
        y = dragStartY + (event.GetY() - mouseStartY);
        if (x < 0)
            x = 0;
        if (y < 0)
            y = 0;
        ClampRightBottom();
        PositionChanged();
    }
    event.Skip();
}

void DTPosPicker::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (colour.IsOk()) {
        dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
        dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
        dc.DrawRectangle(x, y, textWidth, textHeight);
    }
    if (HasFocus()) {
        // The focus frame: the selection colour, inside the field's edge,
        // with a dotted inner line that shows on any block colour.
        const wxSize size = GetClientSize();
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), 2));
        dc.DrawRectangle(1, 1, size.x - 1, size.y - 1);
        dc.SetPen(wxPen(*wxWHITE, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(2, 2, size.x - 4, size.y - 4);
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(DTPosPicker, wxPanel)
    EVT_LEFT_DOWN(DTPosPicker::OnLeftDown)
    EVT_LEFT_UP(DTPosPicker::OnLeftUp)
    EVT_MOTION(DTPosPicker::OnMotion)
    EVT_PAINT(DTPosPicker::OnPaint)
    EVT_KEY_DOWN(DTPosPicker::OnKeyDown)
    EVT_SET_FOCUS(DTPosPicker::OnFocus)
    EVT_KILL_FOCUS(DTPosPicker::OnFocus)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace vadrel
