// Progress of a running transfer, queued to the window as its own command
// events. Called on the worker thread; only queues.
#pragma once

#include "device/DeviceInterface.h"

namespace vadrel {

class FrameProgress : public ProgressSink {
public:
    explicit FrameProgress(wxEvtHandler* window) : window(window) {}
    void WorkFile(const wxString& fileName) override;
    void DownloadProgress(int percent) override;
    void WorkFinished(int kind) override;

private:
    wxEvtHandler* window;
};

} // namespace vadrel
