// The download and delete workers. Each drives one run of the session on its
// own thread and talks to the window only by posting command events (the
// file being processed, the end of the run).
// The window owns the running worker and joins it when the end event
// arrives or when it closes.
#pragma once

#include "device/UserDialogs.h"
#include "session/TransferRun.h"

#include <wx/arrstr.h>
#include <wx/thread.h>

#include <functional>
#include <vector>

class wxEvtHandler;

namespace vadrel {

class DeviceInterface;

// A download or delete run on its own thread: the thread drives one
// TransferRun and is its front, posting the file being processed to the
// window and taking the window's Stop (the device's cancel flag) and the
// thread's end between files. The run's messages are kept for the one box at
// its end; questions go to the user at once, and the run waits for the answer.
class WorkerThread : public wxThread, private RunFront {
public:
    WorkerThread(wxEvtHandler* window, int finishedId, int fileId, DeviceInterface* device,
                 UserDialogs* dialogs);
    void SetFiles(const wxString& directory, const wxArrayString& names);
    // What the run did. Read only after the thread has ended (Wait).
    const RunTally& Tally() const { return run.Tally(); }
    // What the run had to tell the user (failures and their reasons), one
    // text per message, for the one box at its end. Read only after Wait.
    const wxArrayString& Messages() const { return run.Messages(); }

protected:
    // Posts the end of the run (`kind`) to the window.
    void Finish(int kind);

    wxEvtHandler* window;
    DeviceInterface* device;
    wxString directory;
    wxArrayString names;
    TransferRun run;

private:
    // The file event carries the number of files fetched so far, so the
    // window knows whether the file before this one arrived.
    void FileStarting(const ListedFile& file, size_t index, size_t count,
                      const RunTally& tally) override;
    bool StopRequested() override { return TestDestroy(); }
    // Messages are kept by the run; questions go to the user.
    void ShowMessage(const wxString&, const wxString&) override {}
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override;
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override;

    UserDialogs* dialogs;
    int finishedId;
    int fileId;
};

class FileReadThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;
    void SetOverwriteMode(int mode) { overwriteMode = mode; }
    // The run fetches pictures for the preview: its end event says so.
    void SetPreview(bool value) { preview = value; }
    // The listed entries behind the names (their folders and recording
    // times), and how they are sorted into folders below the directory.
    void SetListed(std::vector<ListedFile> entries, int32_t scheme) {
        listed = std::move(entries);
        folderScheme = scheme;
    }

protected:
    ExitCode Entry() override;

private:
    int overwriteMode = 0;
    bool preview = false;
    std::vector<ListedFile> listed;
    int32_t folderScheme = 0;
};

class FileDeleteThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;

protected:
    ExitCode Entry() override;
};

// One piece of device work that takes too long for the GUI thread
// (connecting, erasing the built-in memory, starting a card, counting a
// card's free space): `work` runs on the thread, then the window gets the
// event `finishedId` with `kind` as its integer. The window joins the thread
// (Wait) before it reads the result or anything the work wrote; until then it
// leaves the session and the device alone.
class DeviceJobThread : public wxThread {
public:
    // The end event carries the result as its extra long.
    DeviceJobThread(wxEvtHandler* window, int finishedId, int kind, std::function<int()> work);
    int Kind() const { return kind; }
    // Runs the work on the calling thread instead (no thread to be had).
    void RunHere() { Entry(); }

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* window;
    int finishedId;
    int kind;
    std::function<int()> work;
};

} // namespace vadrel
