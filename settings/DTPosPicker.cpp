#include "settings/DTPosPicker.h"

#include <wx/dcclient.h>
#include <wx/log.h>

namespace vadrel {

namespace {
const wxColour kFieldGrey(128, 128, 128);
}

DTPosPicker::DTPosPicker(wxWindow* parent, int gridWidth, int gridHeight, int blockX, int blockY,
                         int width, int height)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      x(kPixelsPerUnit * blockX), y(kPixelsPerUnit * blockY), dragStartX(x), dragStartY(y),
      textWidth(kPixelsPerUnit * width), textHeight(kPixelsPerUnit * height) {
    const wxSize size(kPixelsPerUnit * gridWidth, kPixelsPerUnit * gridHeight);
    SetMinSize(size);
    SetMaxSize(size);
    SetSize(size);
    SetBackgroundColour(kFieldGrey);
}

void DTPosPicker::SetBlockPosition(int blockX, int blockY) {
    x = kPixelsPerUnit * blockX;
    y = kPixelsPerUnit * blockY;
    Refresh();
}

void DTPosPicker::SetBlockSize(int width, int height) {
    textWidth = kPixelsPerUnit * width;
    textHeight = kPixelsPerUnit * height;
    ClampRightBottom();
    Refresh();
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
        Refresh();
    }
    event.Skip();
}

void DTPosPicker::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (!colour.IsOk())
        return;
    dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(x, y, textWidth, textHeight);
}

// clang-format off
wxBEGIN_EVENT_TABLE(DTPosPicker, wxPanel)
    EVT_LEFT_DOWN(DTPosPicker::OnLeftDown)
    EVT_LEFT_UP(DTPosPicker::OnLeftUp)
    EVT_MOTION(DTPosPicker::OnMotion)
    EVT_PAINT(DTPosPicker::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace vadrel
