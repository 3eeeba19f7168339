// A miniature of the picture area in which the user drags the date and time
// overlay, drawn as a solid block in the overlay colour, to where the device
// should stamp it.
//
// The picker works in grid units; on screen every unit is two pixels. The
// constructor and the Set/Get operations take grid units.
//
// From the keyboard: the arrow keys move the block one unit, with Shift
// kLargeStep units, never out of the panel; Tab leaves the picker. While it
// has the focus a frame is drawn around the field. The position is told to
// assistive technologies as the picker's value (a number, the places
// numbered row by row, and PositionText) and its accessible description.
#pragma once

#include "settings/Accessible.h"

#include <wx/colour.h>
#include <wx/panel.h>

namespace vadrel {

class DTPosPicker : public wxPanel {
public:
    static constexpr int kPixelsPerUnit = 2;
    static constexpr int kLargeStep = 5; // grid units moved by Shift+arrow

    // A fixed-size panel of gridWidth x gridHeight units with the block at
    // (x, y), textWidth x textHeight units large. The colour stays unset
    // (nothing is drawn) until SetBlockColour.
    DTPosPicker(wxWindow* parent, int gridWidth, int gridHeight, int x, int y, int textWidth,
                int textHeight);

    // Moves the block, without clamping.
    void SetBlockPosition(int x, int y);
    // Resizes the block and pulls it back left and up as far as needed to
    // keep it inside the panel.
    void SetBlockSize(int width, int height);
    void SetBlockColour(const wxColour& colour);
    // The block's top-left corner in grid units.
    wxPoint GetBlockPosition() const;

    // Pixel state, for inspection.
    wxPoint GetBlockPixelPosition() const { return wxPoint(x, y); }
    wxSize GetBlockPixelSize() const { return wxSize(textWidth, textHeight); }
    bool IsDragging() const { return dragging; }
    // The position as the accessible description says it.
    wxString PositionText() const;
    // The position as the accessible value tells it.
    AccessibleValue PositionValue() const;

    bool AcceptsFocus() const override { return IsEnabled() && IsShown(); }
    bool AcceptsFocusFromKeyboard() const override { return AcceptsFocus(); }
    const wxColour& GetBlockColour() const { return colour; }

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnFocus(wxFocusEvent& event);
    void ClampRightBottom();
    // Moves the block by (dx, dy) units, kept inside the panel.
    void MoveBy(int dx, int dy);
    void PositionChanged();

    int x, y;                             // block position, pixels
    int dragStartX, dragStartY;           // block position when the drag began
    int mouseStartX = 0, mouseStartY = 0; // mouse position when the drag began
    int textWidth, textHeight;            // block size, pixels
    bool dragging = false;
    wxColour colour;

    wxDECLARE_EVENT_TABLE();
};

} // namespace vadrel
