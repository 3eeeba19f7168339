// The download and delete workers. Each runs one file after another through
// the device interface on its own thread and talks to the window only by
// posting command events (the file being processed, the end of the run).
// The window owns the running worker and joins it when the end event
// arrives or when it closes.
#pragma once

#include <wx/arrstr.h>
#include <wx/thread.h>

#include <atomic>

class wxEvtHandler;

namespace vadrel {

class DeviceInterface;
class UserDialogs;

class WorkerThread : public wxThread {
public:
    WorkerThread(wxEvtHandler* window, int finishedId, int fileId, DeviceInterface* device,
                 UserDialogs* dialogs);
    void SetFiles(const wxString& directory, const wxArrayString& names);
    // Asks the worker to leave its loop after the file in progress.
    void RequestStop() { stopRequested = true; }

protected:
    void PostFile(const wxString& name);
    void PostFinished(int kind);

    wxEvtHandler* window;
    DeviceInterface* device;
    UserDialogs* dialogs;
    wxString directory;
    wxArrayString names;
    int finishedId;
    int fileId;
    std::atomic<bool> stopRequested{false};
};

class FileReadThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;
    void SetOverwriteMode(int mode) { overwriteMode = mode; }

protected:
    ExitCode Entry() override;

private:
    int overwriteMode = 0;
};

class FileDeleteThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;

protected:
    ExitCode Entry() override;
};

} // namespace vadrel
