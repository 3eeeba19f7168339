// A window that shows one downloaded picture at its own size and deletes
// the downloaded copy when it closes. Any key closes it (Escape included;
// a modifier pressed alone, as for switching windows, does not).
#pragma once

#include <wx/frame.h>

#include <memory>

class wxBitmap;
class wxImage;

namespace vadrel {

// Whether `name` is a picture the preview shows: the extension "jpg" or
// "jpeg" in any case (cards name their pictures DSC00001.JPG).
bool IsJpegName(const wxString& name);

// Whether a key closes the preview: every key but a modifier alone.
bool KeyClosesPreview(int keyCode);

// The size at which a picture of size `picture` is shown in `room`: its own
// size when it fits, else scaled down, keeping its proportions, to fit.
wxSize FitWithin(const wxSize& picture, const wxSize& room);

class JpegPreviw : public wxFrame {
public:
    JpegPreviw(wxWindow* parent, wxWindowID id, const wxString& title);
    ~JpegPreviw() override;

    // Loads the picture at `path` and sizes the window to it, or fits it to
    // the screen when it is larger. With `ownsFile` (a copy fetched for the
    // preview) the file is deleted when the window closes; a file of the
    // user's (an earlier download) stays. A file that does not decode leaves
    // the window empty.
    void ShowImage(const wxString& path, bool ownsFile = true);

    bool HasPicture() const { return bitmap != nullptr; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnKey(wxKeyEvent& event);

    std::unique_ptr<wxImage> image;
    wxString path;
    std::unique_ptr<wxBitmap> bitmap;
    wxWindow* canvas = nullptr; // shows the picture, holds the focus

    wxDECLARE_EVENT_TABLE();
};

} // namespace vadrel
