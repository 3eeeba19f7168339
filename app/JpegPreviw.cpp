#include "app/JpegPreviw.h"

#include "session/ThumbnailRead.h"

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>

namespace vadrel {

// clang-format off
wxBEGIN_EVENT_TABLE(JpegPreviw, wxFrame)
    // The hook sees every key first, whichever window of the frame has the
    // focus.
    EVT_CHAR_HOOK(JpegPreviw::OnKey)
    EVT_KEY_DOWN(JpegPreviw::OnKey)
wxEND_EVENT_TABLE()
    // clang-format on

    JpegPreviw::JpegPreviw(wxWindow* parent, wxWindowID, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
              "frame") {
    // The picture is drawn on a child that takes the keyboard focus: a frame
    // without a focusable child never receives the keys pressed in it.
    canvas =
        new wxWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "picture");
    canvas->Bind(wxEVT_PAINT, &JpegPreviw::OnPaint, this);
    canvas->Bind(wxEVT_KEY_DOWN, &JpegPreviw::OnKey, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            canvas->SetFocus();
        event.Skip();
    });
}

JpegPreviw::~JpegPreviw() {
    image.reset();
    bitmap.reset();
    if (!path.empty() && wxFileName::FileExists(path))
        wxRemoveFile(path);
}

void JpegPreviw::ShowImage(const wxString& file, bool ownsFile) {
    path = ownsFile ? file : wxString();
    wxLogNull quiet; // a picture that does not decode just leaves the window empty
    image = std::make_unique<wxImage>();
    if (!image->LoadFile(file, wxBITMAP_TYPE_JPEG) || !image->IsOk())
        return;
    // A picture larger than the screen opens fitted to the screen's free
    // area, the window's frame included.
    const wxRect area = wxDisplay(this).GetClientArea();
    const wxSize frame = GetSize() - GetClientSize();
    const wxSize shown = FitWithin(image->GetSize(), area.GetSize() - frame);
    if (shown != image->GetSize())
        image->Rescale(shown.GetWidth(), shown.GetHeight(), wxIMAGE_QUALITY_HIGH);
    SetClientSize(shown);
    SetMaxSize(GetSize());
    bitmap = std::make_unique<wxBitmap>(*image);
}

wxSize FitWithin(const wxSize& picture, const wxSize& room) {
    if (picture.GetWidth() <= 0 || picture.GetHeight() <= 0 || room.GetWidth() <= 0 ||
        room.GetHeight() <= 0)
        return picture;
    if (picture.GetWidth() <= room.GetWidth() && picture.GetHeight() <= room.GetHeight())
        return picture;
    // The smaller of the two scales, in whole pixels, never below one.
    const double scale = std::min(static_cast<double>(room.GetWidth()) / picture.GetWidth(),
                                  static_cast<double>(room.GetHeight()) / picture.GetHeight());
    return wxSize(
        std::max(1, std::min(room.GetWidth(), static_cast<int>(picture.GetWidth() * scale))),
        std::max(1, std::min(room.GetHeight(), static_cast<int>(picture.GetHeight() * scale))));
}

void JpegPreviw::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(canvas);
    if (image && image->IsOk() && bitmap)
        dc.DrawBitmap(*bitmap, 0, 0, false);
}

void JpegPreviw::OnKey(wxKeyEvent& event) {
    if (KeyClosesPreview(event.GetKeyCode()))
        Close(false);
    else
        event.Skip();
}

bool IsJpegName(const wxString& name) {
    return IsJpegPictureName(name);
}

bool KeyClosesPreview(int keyCode) {
    switch (keyCode) {
    case WXK_SHIFT:
    case WXK_CONTROL:
    case WXK_ALT:
    case WXK_WINDOWS_LEFT:
    case WXK_WINDOWS_RIGHT:
    case WXK_WINDOWS_MENU:
    case WXK_CAPITAL:
    case WXK_NUMLOCK:
    case WXK_SCROLL:
    case WXK_NONE:
        return false;
    default:
        return true;
    }
}

} // namespace vadrel
