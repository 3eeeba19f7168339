// The download and delete workers. Each runs one file after another through
// the device interface on its own thread and talks to the window only by
// posting command events (the file being processed, the end of the run).
// The window owns the running worker and joins it when the end event
// arrives or when it closes.
#pragma once

#include "app/RunSummary.h"
#include "device/UserDialogs.h"

#include <wx/arrstr.h>
#include <wx/thread.h>

#include <functional>
#include <vector>

class wxEvtHandler;

namespace vadrel {

class DeviceInterface;
class DownloadFolderMaker;
class RunTargets;

// The messages of one run: kept, in order, to be shown together once the run
// has ended, so a run of many failing files opens one box, not one per file.
// Questions still go to the user at once; the run waits for the answer.
class RunMessages : public UserDialogs {
public:
    explicit RunMessages(UserDialogs* user) : user(user) {}
    void ShowMessage(const wxString& text, const wxString& caption) override;
    DialogAnswer AskYesNo(const wxString& text, const wxString& caption, bool defaultYes) override;
    DialogAnswer AskYesNoCancel(const wxString& text, const wxString& caption) override;
    const wxArrayString& Texts() const { return texts; }

private:
    UserDialogs* user;
    wxArrayString texts;
};

class WorkerThread : public wxThread {
public:
    WorkerThread(wxEvtHandler* window, int finishedId, int fileId, DeviceInterface* device,
                 UserDialogs* dialogs);
    // The worker checks the device's progress sink before every file: once
    // it is cancelled (DeviceInterface::CancelRequested) no further file
    // starts; the one in progress stops at its next chunk.
    void SetFiles(const wxString& directory, const wxArrayString& names);
    // The folders below the directory where each file goes (one entry per
    // name, made as needed); none set: the directory itself.
    void SetSubfolders(std::vector<wxArrayString> folders) { subfolders = std::move(folders); }
    // What the run did. Read only after the thread has ended (Wait).
    const RunTally& Tally() const { return tally; }
    // What the run had to tell the user (failures and their reasons), one
    // text per message, for the one box at its end. Read only after Wait.
    const wxArrayString& Messages() const { return messages.Texts(); }

protected:
    // The file event carries the number of files fetched so far, so the
    // window knows whether the file before this one arrived.
    void PostFile(const wxString& name);
    void PostFinished(int kind);
    // True when no further file may start: the run was stopped or the
    // thread is asked to end. Counts the run as stopped.
    bool StopBeforeNextFile();
    // The frame of a run over `names`: the tally's size; nothing but a
    // stopped tally when the device is gone; else `start`, then for each
    // file a Stop check, its name to the window and `runFile` (false ends
    // the run), then `end`; last the end of the run (`kind`) to the window.
    void RunFiles(
        int kind, const std::function<void()>& start,
        const std::function<bool(size_t index)>& runFile, const std::function<void()>& end = [] {});

    wxEvtHandler* window;
    DeviceInterface* device;
    UserDialogs* dialogs;
    wxString directory;
    wxArrayString names;
    int finishedId;
    int fileId;
    RunTally tally;
    std::vector<wxArrayString> subfolders;
    RunMessages messages;
};

// Hands a device the run's message collector while it lives, and its own
// dialogs back after.
class DeviceMessagesDuringRun {
public:
    DeviceMessagesDuringRun(DeviceInterface* device, UserDialogs* run);
    ~DeviceMessagesDuringRun();
    DeviceMessagesDuringRun(const DeviceMessagesDuringRun&) = delete;
    DeviceMessagesDuringRun& operator=(const DeviceMessagesDuringRun&) = delete;

private:
    DeviceInterface* device;
    UserDialogs* before;
};

class FileReadThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;
    void SetOverwriteMode(int mode) { overwriteMode = mode; }

protected:
    ExitCode Entry() override;

private:
    // Makes the folder of the file at `index` and claims its local name for
    // this run; false (counted and said) when the file cannot go there.
    bool PrepareTarget(size_t index, RunTargets& targets, DownloadFolderMaker& folder);
    // Downloads file `index`, counting it in the tally; false when the
    // run was stopped in the file.
    bool DownloadOne(size_t index, RunTargets& targets);

    int overwriteMode = 0;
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
