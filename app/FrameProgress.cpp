/*
 * Turns each progress callback into a wxEVT_MENU event whose id tells the kind of news, with the
 * file name in its string or the percentage or kind number in its int.
 */
#include "app/FrameProgress.h"

#include "app/Ids.h"

namespace vadrel {

namespace {

// wxQueueEvent takes ownership of the event, so it is created on the heap and not deleted here.
void Post(wxEvtHandler* window, int id, int value, const wxString& text) {
    auto* event = new wxCommandEvent(wxEVT_MENU, id);
    event->SetInt(value);
    event->SetString(text);
    wxQueueEvent(window, event);
}

} // namespace

void FrameProgress::WorkFile(const wxString& fileName) {
    Post(window, ID_WORK_FILE, 0, fileName);
}

void FrameProgress::DownloadProgress(int percent) {
    Post(window, ID_DOWNLOAD_PROGRESS, percent, wxString());
}

void FrameProgress::WorkFinished(int kind) {
    Post(window, ID_WORK_FINISHED, kind, wxString());
}

} // namespace vadrel
