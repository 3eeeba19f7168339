// The main window's device commands: connection flow, downloads and
// deletes, preview, recording, clock, About box and configuration files.
// Each handler reads the window, asks the session core and shows the
// outcome.
#include "app/ConfigFileDialogs.h"
#include "app/FitText.h"
#include "app/FrameDialogs.h"
#include "app/Ids.h"
#include "app/JpegPreviw.h"
#include "app/VadrelFrame.h"
#include "app/Workers.h"
#include "device/DeviceInterface.h"
#include "device/DisplayName.h"
#include "params/ConfigFile.h"
#include "session/DeviceSession.h"

#include <wx/button.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <ctime>

namespace vadrel {

// --- Connection flow ----------------------------------------------------------

void VadrelFrame::StartUp() {
    ScanDevices();
    if (!session->LoadLibrary()) {
        dialogs->ShowMessage(_("USB device initialisation failed. Make sure the FTD2XX.DLL is in "
                               "the correct path and driver is installed."),
                             "Message");
        return;
    }
    // Takes the first entry of the menu ScanDevices has just filled; the count keeps
    // FindItemByPosition from being asked for an item of an empty menu. GetLabelText turns the
    // doubled ampersands back, so the name passed on is the one the scan gave.
    if (settings.autoConnect != 0 && connectMenu->GetMenuItemCount() > 0)
        ConnectToDevice(wxMenuItem::GetLabelText(connectMenu->FindItemByPosition(0)->GetItemLabel()));
}

// Rebuilds the connect menu from nothing. Destroy deletes the item as well as taking it out, and
// the rest move up, so position 0 is taken until none is left.
void VadrelFrame::ScanDevices() {
    while (connectMenu->GetMenuItemCount() > 0)
        connectMenu->Destroy(connectMenu->FindItemByPosition(0));
    for (const DeviceEntry& entry : session->ScanDevices()) {
        // The id comes from the index of the entry, not from its place in the menu: an entry with
        // index 2 gets ID_CONNECT_DEVICE_FIRST + 2. OnConnectDevice finds the item by this id. The
        // first id beyond the range ends the loop, because it could belong to another command.
        const int id = ID_CONNECT_DEVICE_FIRST + entry.index;
        if (id > ID_CONNECT_DEVICE_LAST)
            break;
        // A mnemonic marker in a device name must show as itself.
        wxString label = entry.label;
        // "A&B" is stored as "A&&B" and shown as "A&B". Whoever reads the name back has to use
        // GetLabelText, as StartUp and OnConnectDevice do, or the doubled sign would end up in the
        // name to connect to.
        label.Replace("&", "&&");
        connectMenu->Append(id, label, _("Connect to a Vadrel device"));
    }
}

// Prepares the window and hands the slow part to a job; the method returns before the outcome is
// known. FinishConnect picks up from there, by way of OnJobFinished, and undoes the menu changes
// made here.
void VadrelFrame::ConnectToDevice(const wxString& name) {
    if (DeviceBusy())
        return;
    session->SetLines(settings);
    // A cancel request left over from an earlier run would otherwise end this attempt, since the
    // job asks CancelRequested before it reports success.
    session->ClearCancel();
    connectName = name;
    // The job fills this copy, so deviceConfig is not changed from another thread while the window
    // may read it. FinishConnect copies it back.
    connectConfig = deviceConfig;
    // Nothing to connect to twice meanwhile; "Disconnect" stops the attempt.
    deviceMenu->Enable(ID_CONNECT_MENU, false);
    deviceMenu->Enable(ID_SCAN_DEVICES, false);
    deviceMenu->Enable(ID_DISCONNECT, true);
    fileMenu->Enable(ID_SETTINGS, false);
    helpMenu->Enable(wxID_ABOUT, false);
    // The work runs on the job's thread and touches no controls. Its outcome travels as an int in
    // the end event and is cast back to ConnectOutcome in OnJobFinished. The captured window
    // outlives the job because OnClose waits for it.
    StartJob(kJobConnect, _("Connecting..."), [this] {
        const ConnectOutcome outcome = session->Connect(connectName, connectConfig);
        if (outcome != ConnectOutcome::kConnected)
            return static_cast<int>(outcome);
        // A large card's listing takes its time too: read it here.
        jobListed = session->Device()->GetFiles(jobFiles);
        // Marks jobFiles and jobListed as a finished listing. TakeFileList then hands it over once
        // instead of reading the device again on the GUI thread.
        jobListPending = true;
        // A request may have come while the list was being read. Releasing here lets FinishConnect
        // treat the attempt like the failed ones; the list already marked as pending is dropped
        // there.
        if (session->Device()->CancelRequested()) {
            session->Release();
            return static_cast<int>(ConnectOutcome::kCancelled);
        }
        return static_cast<int>(outcome);
    });
}

// Runs on the GUI thread after the job's thread has ended. Anything but success first brings the
// window to its disconnected state and then shows its message, if it has one; only kConnected gets
// past the switch to build the connected window.
void VadrelFrame::FinishConnect(ConnectOutcome outcome) {
    // Taken over whatever the outcome, so a failed attempt also leaves its copy of the
    // configuration in deviceConfig.
    deviceConfig = connectConfig;
    if (outcome == ConnectOutcome::kConnected && session->Device()->CancelRequested()) {
        // "Disconnect" came as the last step ended: the user gets no
        // connection he asked to stop.
        session->Release();
        outcome = ConnectOutcome::kCancelled;
    }
    // Must follow the check above: cleared earlier, a "Disconnect" that came after the job's own
    // last look would be lost and the user would end up connected.
    session->ClearCancel();
    fileMenu->Enable(ID_SETTINGS, true);
    helpMenu->Enable(wxID_ABOUT, true);
    if (outcome != ConnectOutcome::kConnected) {
        // The session has let go of everything a failed attempt took (only a
        // record to repair keeps channel A open for the settings): the
        // window is disconnected and the next connect starts afresh.
        jobListPending = false;
        jobFiles.clear();
        ShowDisconnected();
    }
    switch (outcome) {
    case ConnectOutcome::kLinkFailed:
        dialogs->ShowMessage(_("Error connecting to device"), _("Message"));
        return;
    case ConnectOutcome::kParametersUnreachable:
    case ConnectOutcome::kParametersUnreadable:
        dialogs->ShowMessage(_("Could not read parameter from device."), _("Parameter read error"));
        return;
    case ConnectOutcome::kParametersInvalid:
        dialogs->ShowMessage(_("Device parameters are invalid. Please Update Device configuration."),
                             _("Parameter read error"));
        return;
    case ConnectOutcome::kMemoryFailed:
        // Written after ShowDisconnected, which puts "disconnected" into field 1; the other way
        // round the reason would be overwritten.
        SetStatusText(session->MemoryName(), 2);
        SetStatusText(_("connection failed"), 1);
        if (!session->MemoryFailure().empty())
            dialogs->ShowMessage(session->MemoryFailure(), _("Message"));
        return;
    case ConnectOutcome::kCancelled:
        return;
    case ConnectOutcome::kConnected:
        break;
    }
    SetStatusText(session->MemoryName(), 2);
    SetTitle(wxString::Format(_("Vadrel - connected to %s"), connectName));
    if (session->TargetIsCard()) {
        // The item exists once and may sit in the menu only once, so it is inserted only when it
        // is not there. ShowDisconnected takes it out with Remove, which leaves the object alive
        // for the next card.
        if (deviceMenu->FindChildItem(ID_INIT_MMC) == nullptr) {
            deviceMenu->Insert(3, initMmcItem);
            // EnableInitMmc only notes the state while the item is out of the menu; the noted
            // state is applied here.
            initMmcItem->Enable(initMmcEnabled);
        }
        deleteButton->SetLabel(_("Delete selected files"));
    } else {
        deleteButton->SetLabel(_("Delete all files"));
    }
    ShowConnected();
    FillFileList();
    // Needs the list FillFileList has just brought in: the download button depends on whether it
    // holds a file that is not a folder.
    ShowFileCommands();
    // Left to the end because SetDeviceTime suspends and resumes the session; the window and its
    // list are complete by then.
    if (deviceConfig.parameters.AutoSetTime != 0)
        SetDeviceTime();
}

// Serves a list once from what a job has read, with the result code of that reading, and goes to
// the device on later calls. With no device it returns kDeviceError and leaves files as it was.
int VadrelFrame::TakeFileList(std::vector<ListedFile>& files) {
    if (jobListPending) {
        jobListPending = false;
        files = std::move(jobFiles);
        // A moved-from vector is valid but its content is unspecified; clearing it makes sure the
        // next job starts with an empty one.
        jobFiles.clear();
        return jobListed;
    }
    DeviceInterface* device = session->Device();
    return device == nullptr ? kDeviceError : device->GetFiles(files);
}

// --- Device jobs --------------------------------------------------------------

void VadrelFrame::StartJob(int kind, const wxString& doing, std::function<int()> work,
                           bool indicate) {
    // Set before ShowBusy, which writes it to the status bar, and kept for DeviceBusy, which
    // quotes it when another command is refused. Callers make sure through DeviceBusy or their own
    // order that no other job is running, as job holds just one.
    jobDoing = doing;
    auto* thread = new DeviceJobThread(this, ID_JOB_FINISHED, kind, std::move(work));
    // From here job owns the thread object, and a filled job is what DeviceBusy takes as
    // "something is running".
    job.reset(thread);
    // With indicate false the job runs without gauge and status text; DeviceBusy still refuses
    // other commands meanwhile.
    if (indicate)
        ShowBusy(true);
    // Run is tried only if Create succeeded. Either failure leads to the same fallback, so a
    // caller need not handle a missing thread.
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        // No thread to be had: the work runs here and the window waits for
        // it; its end event comes as from a thread.
        wxLogDebug("no thread for a device job");
        wxBusyCursor busy;
        thread->RunHere();
        // No thread ran, so there is nothing to wait for. OnJobFinished accepts an empty job for
        // this reason.
        job.reset();
    }
}

// A job reports no progress, so the gauge pulses instead of counting, with a timer tick every 100
// ms while it is shown. Switching off leaves field 1 alone; the method that finishes the job
// writes the outcome there.
void VadrelFrame::ShowBusy(bool on) {
    if (on) {
        SetStatusText(jobDoing, 1);
        progressGauge->SetValue(0);
        progressGauge->Show();
        progressGauge->Pulse();
        busyTimer.Start(100);
    } else {
        busyTimer.Stop();
        // Setting a value also ends the pulsing mode, so a download that shows the same gauge next
        // starts with an ordinary bar at zero.
        progressGauge->SetValue(0);
        progressGauge->Hide();
    }
}

// Waits for the job and drops it without looking at its result; none of the Finish methods is
// called. OnClose uses it when the window is going away. With no job it only puts the gauge back.
void VadrelFrame::EndJob() {
    if (job) {
        job->Wait();
        job.reset();
    }
    ShowBusy(false);
}

void VadrelFrame::OnJobFinished(wxCommandEvent& event) {
    // The thread is joined and job emptied before a Finish method runs, because DeviceBusy would
    // take a filled job for one still at work.
    if (job) {
        job->Wait();
        job.reset();
    }
    // The event carries two numbers: the kind of job in its int, which selects the Finish method,
    // and the return value of the work in its extra long.
    const int result = static_cast<int>(event.GetExtraLong());
    ShowBusy(false);
    switch (event.GetInt()) {
    case kJobConnect:
        FinishConnect(static_cast<ConnectOutcome>(result));
        break;
    case kJobErase:
        FinishErase(result);
        break;
    case kJobCardStart:
        FinishCardStart(static_cast<CardStart>(result));
        break;
    case kJobFreeCount:
        // The result code is not needed: ShowMemory brings the display up to date, and the layout
        // follows because the new text may have another width.
        ShowMemory();
        panel->Layout();
        break;
    }
}

// Sets the menus only. The download and delete buttons depend on the list as well and are left to
// ShowFileCommands, which runs after the list has been filled.
void VadrelFrame::ShowConnected() {
    deviceMenu->Enable(ID_DISCONNECT, true);
    deviceMenu->Enable(ID_CONNECT_MENU, false);
    deviceMenu->Enable(ID_SCAN_DEVICES, false);
    deviceMenu->Enable(ID_SET_TIME, true);
    deviceMenu->Enable(ID_RECORD_JPEG, true);
    deviceMenu->Enable(ID_START_VIDEO, true);
    fileMenu->Enable(ID_LOAD_SETTINGS, true);
    fileMenu->Enable(ID_SAVE_SETTINGS, true);
}

void VadrelFrame::EnableInitMmc(bool on) {
    // The item keeps its state while it is out of the menu and takes it
    // along when it is inserted again.
    initMmcEnabled = on;
    if (deviceMenu->FindChildItem(ID_INIT_MMC) != nullptr)
        initMmcItem->Enable(on);
}

// Resets the window and lets go of the device. FinishConnect calls ShowDisconnected alone instead,
// since the session has already released what a failed attempt must not keep.
void VadrelFrame::ResetToDisconnected() {
    ShowDisconnected();
    session->Release();
}

// Changes the window and leaves the session alone. It does not touch the Settings and About items,
// so a caller that had disabled them has to enable them again, as FinishConnect and OnStopVideo
// do.
void VadrelFrame::ShowDisconnected() {
    deviceMenu->Enable(ID_CONNECT_MENU, true);
    deviceMenu->Enable(ID_SCAN_DEVICES, true);
    deviceMenu->Enable(ID_SET_TIME, false);
    deviceMenu->Enable(ID_RECORD_JPEG, false);
    deviceMenu->Enable(ID_START_VIDEO, false);
    deviceMenu->Enable(ID_STOP_VIDEO, false);
    // Noted before the item is removed below, so it comes back disabled if a later connection
    // inserts it before anything enables it.
    EnableInitMmc(false);
    // The item follows the memory the window connected to, not the record,
    // which the settings dialog may have changed since.
    if (deviceMenu->FindChildItem(ID_INIT_MMC) != nullptr)
        deviceMenu->Remove(initMmcItem);
    fileMenu->Enable(ID_LOAD_SETTINGS, false);
    fileMenu->Enable(ID_SAVE_SETTINGS, false);
    downloadButton->Enable(false);
    previewButton->Enable(false);
    deleteButton->Enable(false);
    ResetFileListColumns();
    SetStatusText(_("disconnected"), 1);
    deviceMenu->Enable(ID_DISCONNECT, false);
    SetTitle(_("Vadrel picture download and control"));
    allFilesLabel->SetLabel(wxString::Format(_("All files: %d"), 0));
    selectionLabel->SetLabel(wxString::Format(_("Selection: %d"), 0));
    memoryGauge->SetValue(0);
    percentLabel->SetLabel("0 %");
    memoryLabel->SetLabel(_("Available: 0 kB; Free: 0 kB"));
    panel->Layout();
}

void VadrelFrame::OnScanDevices(wxCommandEvent&) {
    if (!DeviceBusy())
        ScanDevices();
}

void VadrelFrame::OnConnectDevice(wxCommandEvent& event) {
    // An accelerator whose number lists no device does nothing at all; a
    // connected window ignores the others.
    wxMenuItem* item = connectMenu->FindItem(event.GetId());
    if (item == nullptr)
        return;
    // Asks for the device object and not for IsConnected: during a video recording the object
    // stays while the link is released, and a second connection must be refused then too.
    if (DeviceBusy() || session->Device() != nullptr)
        return;
    wxString label = wxMenuItem::GetLabelText(item->GetItemLabel());
    ConnectToDevice(label);
}

void VadrelFrame::OnDisconnect(wxCommandEvent&) {
    // Has to come before DeviceBusy, which refuses while any job runs and would leave no way to
    // stop a connection attempt.
    if (job && job->Kind() == kJobConnect) {
        // Stops the attempt at its next step; it ends disconnected.
        session->RequestCancel();
        deviceMenu->Enable(ID_DISCONNECT, false);
        return;
    }
    if (DeviceBusy())
        return;
    ResetToDisconnected();
    // Looks again at what is plugged in, so the connect menu that has just been enabled lists the
    // devices present now.
    ScanDevices();
}

// --- Commands that release the device for a moment ----------------------------

bool VadrelFrame::DeviceBusy() {
    // Nothing may use the link beside a running worker or job.
    if (job) {
        // The moving gauge covers field 0: field 1, which says what the job
        // does, carries the request too.
        const wxString wait = wxString::Format(_("Please wait: %s"), jobDoing);
        SetStatusText(wait, 0);
        if (progressGauge->IsShown())
            SetStatusText(wait, 1);
        return true;
    }
    // A job is work started through StartJob, a worker is a thread that downloads or deletes
    // files; either one blocks. The refusal is written to the status bar here, so a handler that
    // gets true simply returns.
    if (!worker)
        return false;
    const wxString wait = _("Please wait until the running transfer has finished.");
    SetStatusText(wait, 0);
    if (progressGauge->IsShown())
        SetStatusText(wait, 1);  // field 0 lies under the download gauge
    return true;
}

// The result says whether there was a connection to suspend. Keep it and pass it to
// ResumeDeviceOrReset, so that each suspension is matched by one resumption.
bool VadrelFrame::SuspendDevice() { return session->Suspend(); }

// If nothing was suspended, nothing is resumed, and a window without a connection stays as it is.
// A non-zero result from Resume means the device did not come back: the window then goes to its
// disconnected state rather than offering commands that cannot work.
void VadrelFrame::ResumeDeviceOrReset(bool wasConnected) {
    if (wasConnected && session->Resume() != 0)
        ResetToDisconnected();
}

void VadrelFrame::SetDeviceTime() {
    const bool wasConnected = SuspendDevice();
    const int set = session->SetDeviceTime(std::time(nullptr));
    if (wasConnected && session->Resume() != kSessionOk)
        wxLogDebug("Error connecting to device");
    // The outcome is held in set and reported only once the session has been resumed, so the
    // message does not stand between suspending and resuming.
    if (set != kSessionOk)
        dialogs->ShowMessage(_("The device clock could not be set: the device did not answer."),
                             _("Error"));
}

void VadrelFrame::OnSetTime(wxCommandEvent&) {
    if (!DeviceBusy())
        SetDeviceTime();
}

void VadrelFrame::OnRecordJpeg(wxCommandEvent&) {
    if (DeviceBusy() || !session->IsConnected())
        return;
    // The command to record goes out as part of letting the device go. Resume takes the device
    // back right after, and the list is read again so that a new picture can appear in it.
    const RecordOutcome outcome = session->ReleaseWithAction(kDisconnectRecordPicture);
    session->Resume();
    FillFileList();
    ReportRecordOutcome(outcome);
}

void VadrelFrame::ReportRecordOutcome(RecordOutcome outcome) {
    wxString reason;
    // A started recording needs no message, and both callers have tested IsConnected before they
    // release the device. The remaining outcomes pick a reason and share the status text and the
    // error box below.
    switch (outcome) {
    case RecordOutcome::kStarted:
    case RecordOutcome::kNotConnected:
        return;
    case RecordOutcome::kNotReady:
        reason = _("The device did not start recording: it was not ready to take the command.");
        break;
    case RecordOutcome::kSendFailed:
        reason = _("The device did not start recording: the command could not be sent.");
        break;
    case RecordOutcome::kNoRecording:
        reason = _("The device did not start recording: recording commands go to the built-in "
                   "memory only.");
        break;
    }
    SetStatusText(_("recording failed"), 1);
    dialogs->ShowMessage(reason, _("Error"));
}

void VadrelFrame::OnStartVideo(wxCommandEvent&) {
    if (DeviceBusy() || !session->IsConnected())
        return;
    // Begins like a picture, but after a successful start the session is not resumed: it stays
    // released for the length of the clip until OnStopVideo takes it back.
    const RecordOutcome outcome = session->ReleaseWithAction(kDisconnectRecordClip);
    // OnPreview reads this flag to tell a running recording from a window that is not connected.
    videoRecording = outcome == RecordOutcome::kStarted;
    if (outcome != RecordOutcome::kStarted) {
        // No clip is being recorded: back to the connected window.
        if (session->Resume() != kSessionOk)
            ResetToDisconnected();
        else
            FillFileList();
        // Comes after the window has been brought back, so the failure text in field 1 is not
        // replaced by the "disconnected" of a reset.
        ReportRecordOutcome(outcome);
        return;
    }
    // While the clip runs, stopping it is the device command left to the user. OnStopVideo enables
    // the same items again, so a command added to this block needs its counterpart there.
    deviceMenu->Enable(ID_START_VIDEO, false);
    deviceMenu->Enable(ID_STOP_VIDEO, true);
    deviceMenu->Enable(ID_SET_TIME, false);
    deviceMenu->Enable(ID_DISCONNECT, false);
    helpMenu->Enable(wxID_ABOUT, false);
    fileMenu->Enable(ID_SETTINGS, false);
    fileMenu->Enable(ID_LOAD_SETTINGS, false);
    fileMenu->Enable(ID_SAVE_SETTINGS, false);
    deviceMenu->Enable(ID_RECORD_JPEG, false);
    EnableInitMmc(false);
    downloadButton->Enable(false);
    deleteButton->Enable(false);
    previewButton->Enable(false);
    SetStatusText(_("recording video clip"), 1);
}

void VadrelFrame::OnStopVideo(wxCommandEvent&) {
    // A device object without a connection is the state OnStartVideo leaves behind. No device at
    // all, or one that is connected, means there is no recording to stop.
    if (DeviceBusy() || session->Device() == nullptr || session->IsConnected())
        return;
    videoRecording = false;
    if (session->Resume() != 0) {
        ResetToDisconnected();
        // The recording disabled these; the disconnected window offers them.
        fileMenu->Enable(ID_SETTINGS, true);
        helpMenu->Enable(wxID_ABOUT, true);
        return;
    }
    // The list is read again before ShowFileCommands further down, which decides about the buttons
    // from it.
    FillFileList();
    deviceMenu->Enable(ID_START_VIDEO, true);
    deviceMenu->Enable(ID_STOP_VIDEO, false);
    deviceMenu->Enable(ID_SET_TIME, true);
    deviceMenu->Enable(ID_DISCONNECT, true);
    helpMenu->Enable(wxID_ABOUT, true);
    fileMenu->Enable(ID_SETTINGS, true);
    fileMenu->Enable(ID_LOAD_SETTINGS, true);
    fileMenu->Enable(ID_SAVE_SETTINGS, true);
    deviceMenu->Enable(ID_RECORD_JPEG, true);
    // Without effect on the menu when the target is the built-in memory, because the item is not
    // inserted there; only the noted state changes.
    EnableInitMmc(true);
    ShowFileCommands();
    SetStatusText(_("video clip finished"), 1);
}

wxString FirmwareText(uint32_t version) {
    if (version == 0)
        return _("\nFirmware: not available");
    return _("\nFirmware: ") + wxString::Format("%d.%d.%d.%d", static_cast<int32_t>(version) >> 24,
                                                (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                                                version & 0xFF);
}

void VadrelFrame::OnAbout(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    const bool wasConnected = SuspendDevice();
    const uint32_t firmware = session->ReadFirmwareVersion();
    // The device is resumed before the text is put together and shown, so the link is not left
    // suspended for as long as the user keeps the box open.
    ResumeDeviceOrReset(wasConnected);
    wxString text = "Vadrel picture download and control\nTelvor\n\n\n";
    text += _("Software versions: \nPC front end: ") + wxString::Format("%s", VADREL_VERSION);
    text += FirmwareText(firmware);
    const wxString library = session->LibraryDescription();
    // An empty description means that no library is loaded, and the box says so instead of ending
    // in a blank.
    text += "\n" + _("USB library: ") + (library.empty() ? _("not loaded") : library);
    dialogs->ShowMessage(text, _("Vadrel"));
}

// --- Downloads and deletes ----------------------------------------------------

void VadrelFrame::SetLocalDirectory(const wxString& path) {
    settings.localDirectory = path;
    settings.localDirectoryChanged = 1;
    // The path is shortened to the window's width less 40 pixels, and the tooltip keeps the full
    // one. The marks in the list are renewed afterwards because they have to match the new folder.
    directoryLabel->SetLabel(FitTextToWidth(this, path, GetClientSize().GetWidth() - 40));
    directoryLabel->SetToolTip(path);
    RefreshDownloadMarks();
}

bool VadrelFrame::EnsureDownloadDirectory() {
    // Asks for a folder only when the set one does not exist, and asks once.
    if (!wxDir::Exists(settings.localDirectory)) {
        wxString chosen;
        if (dialogs->ChooseDirectory(this, _("Invalid directory: Choose download directory"),
                                     settings.localDirectory, chosen))
            SetLocalDirectory(chosen);
    }
    // Tests the folder itself instead of the dialog's answer, so a cancelled dialog and a chosen
    // folder that does not exist both give false, and the download is not started.
    return wxDir::Exists(settings.localDirectory);
}

void VadrelFrame::OnChangeDirectory(wxCommandEvent&) {
    wxString chosen;
    if (dialogs->ChooseDirectory(this, _("Choose download directory"), settings.localDirectory,
                                 chosen))
        SetLocalDirectory(chosen);
}

wxArrayString VadrelFrame::SelectedNames(bool withFolders) const {
    // The names as the device listed them; the rows show them escaped.
    wxArrayString names;
    // With withFolders false the folders of the selection are passed over, so a selection made of
    // folders alone gives an empty array. Callers must be ready for that.
    for (long row : SelectedRows())
        if (withFolders || !RowFile(row).folder)
            names.Add(RowFile(row).name);
    return names;
}

// Leaves the download button alone: during a download it is the "Stop download" button and has to
// stay usable, while the erase and the card start disable it themselves. EnableAfterRun takes
// these changes back.
void VadrelFrame::EnableDuringDownload(bool on, bool includeInitMmc) {
    previewButton->Enable(on);
    deleteButton->Enable(on);
    changeDirectoryButton->Enable(on);
    fileList->Enable(on);
    deviceMenu->Enable(ID_DISCONNECT, on);
    deviceMenu->Enable(ID_SET_TIME, on);
    fileMenu->Enable(ID_SETTINGS, on);
    fileMenu->Enable(ID_LOAD_SETTINGS, on);
    fileMenu->Enable(ID_SAVE_SETTINGS, on);
    helpMenu->Enable(wxID_ABOUT, on);
    deviceMenu->Enable(ID_RECORD_JPEG, on);
    deviceMenu->Enable(ID_START_VIDEO, on);
    if (includeInitMmc)
        EnableInitMmc(on);
}

void VadrelFrame::StartDownload(const wxArrayString& names, int selected) {
    // The thread works with plain pointers to the device and the dialogs. Both stay in place while
    // it runs: "Disconnect" is disabled and OnClose waits for the worker before the window goes.
    auto* thread = new FileReadThread(this, ID_WORK_FINISHED, ID_WORK_FILE, session->Device(),
                                      dialogs.get());
    thread->SetFiles(settings.localDirectory, names);
    thread->SetOverwriteMode(settings.overwriteMode);
    // A run stopped by the user leaves its cancel request set; without this the next download
    // would find it and stop as well.
    session->ClearCancel();
    StartRunProgress(names);
    // worker owns the thread and downloadThread is a second pointer to the same object. They have
    // to be cleared together, or downloadThread would point to a deleted thread.
    worker.reset(thread);
    downloadThread = thread;
    downloadRunning = true;
    runSelected = selected;
    // If the thread does not start, no end event will come, so one is made here and its handler
    // called directly. The window is then restored in one place for both cases.
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        worker.reset();
        downloadThread = nullptr;
        downloadRunning = false;
        runTally = RunTally{};
        // There is no worker to take a tally from, so one is written by hand. With three names it
        // reads three files, nothing done, stopped; runCounted makes OnWorkFinished use it for the
        // summary.
        runTally.files = static_cast<int>(names.size());
        runTally.stopped = true;  // not one file started
        runCounted = true;
        wxCommandEvent finished(wxEVT_MENU, ID_WORK_FINISHED);
        OnWorkFinished(finished);
    }
}

void VadrelFrame::OnDownloadSelected(wxCommandEvent&) {
    // One button starts and stops, and downloadRunning tells which is meant. The test has to come
    // before DeviceBusy, which would turn the stop away because the worker is running.
    if (downloadRunning) {
        // Stop download: the transfer stops at its next chunk and the
        // worker's end event restores the window. The GUI thread never
        // blocks here, so a question the worker is showing stays answerable.
        downloadButton->Enable(false);
        fileMenu->Enable(ID_SETTINGS, false);
        fileMenu->Enable(ID_LOAD_SETTINGS, false);
        fileMenu->Enable(ID_SAVE_SETTINGS, false);
        deviceMenu->Enable(ID_SET_TIME, false);
        session->RequestCancel();
        return;
    }
    if (DeviceBusy())
        return;
    // May open a folder dialog, so the connection is tested and the selection read after it, not
    // before.
    if (!EnsureDownloadDirectory())
        return;
    if (!session->IsConnected())
        return;
    const wxArrayString names = SelectedNames();
    if (names.empty()) {
        SetStatusText(_("No files selected."), 1);
        return;
    }
    progressGauge->SetValue(0);
    progressGauge->Show();
    downloadButton->SetLabel(_("Stop download"));
    // Locks the list and the other commands before the thread starts, so the selection and the
    // connection stay as they are during the run.
    EnableDuringDownload(false, true);
    StartDownload(names, static_cast<int>(names.size()));
}

void VadrelFrame::OnItemActivated(wxDataViewEvent&) {
    // Enter or a double click downloads the whole selection, as the
    // download button does; it never stops a running download.
    if (!session->IsConnected() || DeviceBusy())
        return;
    // The button's state carries the rule of ShowFileCommands, a connection and at least one file,
    // so it need not be repeated here.
    if (!downloadButton->IsEnabled())
        return;
    // Sends the event a click on the button would send, so both ways go through OnDownloadSelected
    // and its checks.
    wxCommandEvent command(wxEVT_BUTTON, ID_DOWNLOAD_SELECTED);
    command.SetEventObject(downloadButton);
    GetEventHandler()->ProcessEvent(command);
}

void VadrelFrame::OnDelete(wxCommandEvent&) {
    if (DeviceBusy() || !session->IsConnected())
        return;
    // The two targets differ in kind: the built-in memory is erased as a whole, whatever is
    // selected, while on a card just the selected entries go, through a worker that reports each
    // file.
    if (!session->TargetIsCard()) {
        // Erasing cannot be undone: the question says what goes, and Enter
        // answers No.
        const int count = static_cast<int>(listedFiles.size());
        const wxString loss =
            count == 1 ? _("The file on the device will be lost. This cannot be undone.")
                       : wxString::Format(_("All %d files on the device will be lost. This cannot "
                                            "be undone."),
                                          count);
        if (dialogs->AskYesNo(_("Do you want to delete all files?") + "\n\n" + loss,
                              _("Delete files?"), false) != DialogAnswer::Yes)
            return;
        // The device takes seconds to erase: on a worker, the window
        // holding back the other commands as during a transfer.
        downloadButton->Enable(false);
        EnableDuringDownload(false, true);
        // The pointer is copied into the job. It stays good until the end because "Disconnect" is
        // disabled and closing the window waits for the job. FinishErase receives the result.
        DeviceInterface* device = session->Device();
        StartJob(kJobErase, _("Erasing the built-in memory..."),
                 [device] { return device->DeleteFile(wxString(), wxString()); });
        return;
    }
    // An empty folder may go; one that still holds files is left alone, and
    // the user is told why.
    wxArrayString names;
    // A folder with files gets its own message and drops out; the rest of the selection goes on. A
    // file, an empty folder and a filled folder give one message and two names.
    for (long row : SelectedRows()) {
        const ListedFile& file = RowFile(row);
        if (file.folder && !file.emptyFolder)
            dialogs->ShowMessage(wxString::Format(_("The folder %s is not empty. Delete the files "
                                                    "in it first; it was not deleted."),
                                                  DisplayName(file.name)),
                                 _("Error"));
        else
            names.Add(file.name);
    }
    // Reached with no selection, and also when the selection held nothing but filled folders.
    if (names.empty()) {
        SetStatusText(_("No files selected."), 1);
        return;
    }
    const wxString loss =
        names.size() == 1
            ? _("The selected file will be deleted from the card. This cannot be undone.")
            : wxString::Format(_("The %d selected files will be deleted from the card. This "
                                 "cannot be undone."),
                               static_cast<int>(names.size()));
    if (dialogs->AskYesNo(_("Do you want to delete all selected files?") + "\n\n" + loss,
                          _("Delete files?"), false) != DialogAnswer::Yes)
        return;
    // The buttons and items disabled here come back through EnableAfterRun and ShowFileCommands
    // when OnWorkFinished handles the end of the run.
    downloadButton->Enable(false);
    previewButton->Enable(false);
    deleteButton->Enable(false);
    changeDirectoryButton->Enable(false);
    deviceMenu->Enable(ID_DISCONNECT, false);
    EnableInitMmc(false);
    fileMenu->Enable(ID_LOAD_SETTINGS, false);
    fileMenu->Enable(ID_SAVE_SETTINGS, false);
    auto* thread = new FileDeleteThread(this, ID_WORK_FINISHED, ID_WORK_FILE, session->Device(),
                                        dialogs.get());
    thread->SetFiles(settings.localDirectory, names);
    // An old cancel request would otherwise stop the deletion as it would a download.
    session->ClearCancel();
    worker.reset(thread);
    runSelected = static_cast<int>(names.size());
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        worker.reset();
        runTally = RunTally{};
        runTally.files = static_cast<int>(names.size());
        runTally.stopped = true;
        runCounted = true;
        wxCommandEvent finished(wxEVT_MENU, ID_WORK_FINISHED);
        // Marks the run as a deletion. OnWorkFinished reads the list again for it and words the
        // summary accordingly; zero would make it a download.
        finished.SetInt(1);
        OnWorkFinished(finished);
    }
}

// Waits for the worker without taking its tally and may be called when there is none. The wait
// blocks the GUI thread, so a worker that could be holding a question open must have it answered
// first, as OnClose does.
void VadrelFrame::EndWorker() {
    if (worker) {
        worker->Wait();
        worker.reset();
    }
    downloadThread = nullptr;
}

void VadrelFrame::OnWorkFinished(wxCommandEvent& event) {
    // Handles the end of downloads, deletions and the erase. It is also called directly when a
    // thread could not be started and by FinishErase, so an empty worker is an ordinary case here.
    if (worker) {
        worker->Wait();
        // Read after Wait, when the thread no longer changes it, and before reset, which deletes
        // the object that holds it.
        runTally = worker->Tally();
        runCounted = true;
        worker.reset();
    }
    EndWorker();
    // A deletion changes what is on the device, so the list is read again. A download leaves the
    // device as it was, and renewing the marks is enough.
    if (event.GetInt() != 0 && session->IsConnected())
        FillFileList();
    else
        RefreshDownloadMarks();
    progressGauge->Hide();
    // Gives back the general commands first; ShowFileCommands then sets the download and delete
    // buttons to what the list and the connection allow. The summary below is written last so that
    // it stays visible.
    EnableAfterRun();
    ShowFileCommands();
    // A run says what it did; the erase of the built-in memory has no tally.
    const RunKind kind = event.GetInt() != 0 ? kRunDelete : kRunDownload;
    // The erase arrives here without a tally, so runCounted is false and the general text is
    // shown; FinishErase replaces it if the erase failed.
    SetStatusText(runCounted ? RunSummaryText(runTally, kind, runSelected) : _("All files finished."),
                  1);
    if (kind == kRunDownload && runCounted)
        ShowDownloadSummary();
    // Keeps the tally of this run from being used for a following erase, which brings none of its
    // own.
    runCounted = false;
    // A free-space count put off while the transfer ran.
    if (session->IsConnected() && session->Device() != nullptr && !session->Device()->FreeMemoryKnown())
        ShowMemory();
}

// Undoes EnableDuringDownload and restores the button's label, which may read "Stop download". It
// does not enable the download, preview and delete buttons; follow it with ShowFileCommands for
// those.
void VadrelFrame::EnableAfterRun() {
    downloadButton->SetLabel(_("Download selected files"));
    changeDirectoryButton->Enable(true);
    fileList->Enable(true);
    deviceMenu->Enable(ID_DISCONNECT, true);
    deviceMenu->Enable(ID_SET_TIME, true);
    fileMenu->Enable(ID_SETTINGS, true);
    fileMenu->Enable(ID_LOAD_SETTINGS, true);
    fileMenu->Enable(ID_SAVE_SETTINGS, true);
    helpMenu->Enable(wxID_ABOUT, true);
    deviceMenu->Enable(ID_RECORD_JPEG, true);
    deviceMenu->Enable(ID_START_VIDEO, true);
    // From here the button starts a download again, and OnWorkFile no longer counts files.
    downloadRunning = false;
    EnableInitMmc(true);
}

void VadrelFrame::ShowFileCommands() {
    // Nothing to download from an empty list; the preview and the summary
    // follow the selection that is left.
    bool files = false;
    // Folders do not count: a list of two folders and nothing else leaves the download button
    // disabled. Deleting asks for a connection only, since an empty folder on a card can be
    // deleted too.
    for (const ListedFile& file : listedFiles)
        files = files || !file.folder;
    const bool connected = session->IsConnected();
    downloadButton->Enable(connected && files);
    deleteButton->Enable(connected);
    // Field 1 is saved and put back because updating the selection may write to it, and the
    // message of the command that has just ended should stay.
    const wxString status = GetStatusBar()->GetStatusText(1);
    UpdateSelectionInfo();
    SetStatusText(status, 1);
}

void VadrelFrame::FinishErase(int result) {
    // Goes through the handler for deletions, marked with 1, so the list is read again and the
    // window restored in the same way as after a worker.
    wxCommandEvent finished(wxEVT_MENU, ID_WORK_FINISHED);
    finished.SetInt(1);
    OnWorkFinished(finished);
    if (result != kDeviceOk) {
        // The list shows what is left.
        SetStatusText(_("Erasing failed."), 1);
        dialogs->ShowMessage(_("The built-in memory could not be erased: the device did not "
                               "finish. The list shows the files that are left."),
                             _("Error"));
    }
}

// --- Memory card start-up -------------------------------------------------------

void VadrelFrame::OnInitMmc(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    if (session->Device() == nullptr || !session->TargetIsCard()) {
        SetStatusText(_("MMC init faild"), 0);  // no card connection to start
        return;
    }
    downloadButton->Enable(false);
    EnableDuringDownload(false, true);
    // A list still waiting from an earlier job would otherwise be handed out by TakeFileList as
    // that of the new card.
    jobFiles.clear();
    jobListPending = false;
    // A card that was taken out and put back: started from its power-up,
    // mounted, listed; the free space follows.
    StartJob(kJobCardStart, _("Initializing the memory card..."), [this] {
        const CardStart start = session->RestartCard();
        // Just a card that is ready can be listed. With other results jobListPending stays false,
        // and FinishCardStart empties the display.
        if (start == CardStart::kReady) {
            jobListed = session->Device()->GetFiles(jobFiles);
            jobListPending = true;
        }
        return static_cast<int>(start);
    });
}

namespace {

wxString CardStartText(CardStart start, const wxString& refusal) {
    // The session's own explanation, when there is one, takes precedence over the general text for
    // the code.
    if (!refusal.empty())
        return refusal;
    // There is no default label, so a compiler that checks switches over enumerations can report a
    // value added later. kReady has no text and ends in the empty string.
    switch (start) {
    case CardStart::kReady:
        break;
    case CardStart::kNotConnected:
        return _("The device is not connected.");
    case CardStart::kNoHandover:
        return _("The device did not hand over the memory card.");
    case CardStart::kNoCard:
        return _("No memory card answered. Put a card into the device and choose "
                 "\"Initialize MMC\" again.");
    case CardStart::kStartFailed:
        return _("The memory card answered but did not start up. Take it out, put it back "
                 "and choose \"Initialize MMC\" again.");
    case CardStart::kNoFileSystem:
        return _("The memory card holds no FAT16 or FAT32 file system that can be read.");
    }
    return wxString();
}

} // namespace

void VadrelFrame::FinishCardStart(CardStart start) {
    // Takes back the lock set by OnInitMmc in either case. After a failure this also makes
    // "Initialize MMC" available again, which the messages ask the user to choose once more.
    EnableAfterRun();
    if (start == CardStart::kReady) {
        // Clears a text left in field 0, such as the failure message of an earlier try.
        SetStatusText("", 0);
        FillFileList();
        ShowFileCommands();
        return;
    }
    // No card to work on: the list, the summary and the memory display are
    // empty until a card starts.
    jobListPending = false;
    jobFiles.clear();
    // Emptied before ShowFileCommands, which then finds no file and keeps the download button
    // disabled. The status texts follow that call so that they stay.
    listedFiles.clear();
    ResetFileListColumns();
    allFilesLabel->SetLabel(wxString::Format(_("All files: %d"), 0));
    memoryGauge->SetValue(0);
    percentLabel->SetLabel("0 %");
    memoryLabel->SetLabel(_("Available: 0 kB; Free: 0 kB"));
    ShowFileCommands();
    panel->Layout();
    SetStatusText(_("MMC init faild"), 0);
    SetStatusText(_("no memory card"), 1);
    dialogs->ShowMessage(_("The memory card could not be initialized.") + "\n" +
                             CardStartText(start, session->MemoryFailure()),
                         _("Initialize MMC"));
}

void VadrelFrame::OnWorkFile(wxCommandEvent& event) {
    // The event names the file the worker has come to. In a download it also moves the progress on
    // and renews the full status; a deletion just shows the name.
    if (downloadRunning) {
        runProgress.NextFile();
        runFileName = DisplayName(event.GetString());
        ShowDownloadStatus();
        return;
    }
    SetStatusText(DisplayName(event.GetString()), 1);
}

void VadrelFrame::OnClose(wxCloseEvent& event) {
    // A running worker is stopped at its next chunk and waited for before
    // the window goes; questions it may be waiting on are answered "no".
    if (worker || job) {
        // The order matters: the request stops the transfer, closing the dialogs answers an open
        // question, and only then is the thread waited for. Waiting first could block for good,
        // the worker on its answer and the window on the worker. EndWorker and EndJob each accept
        // that theirs is not running.
        session->RequestCancel();
        dialogs->Close();
        EndWorker();
        EndJob();
    }
    WriteProgramSettings();
    // Passes the event on to the default handling, which destroys the window; without it the
    // window would stay open.
    event.Skip();
}

// --- Preview ------------------------------------------------------------------

void VadrelFrame::OnPreview(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    // Tested before IsConnected, which is false during a recording: the other way round the
    // command would do nothing and give no reason.
    if (videoRecording) {
        SetStatusText(_("Please wait until the video recording has been stopped."), 0);
        return;
    }
    if (!session->IsConnected())
        return;
    // The downloads below would otherwise meet a request left by a stopped run.
    session->ClearCancel();
    const wxString directory = previewDirectory.Path();
    if (directory.empty()) {
        dialogs->ShowMessage(_("No temporary directory for the preview."), _("error"));
        return;
    }
    // Works through the selection on the GUI thread, one download and one window per picture. A
    // name that is not a JPEG is skipped and the next one tried, whereas a download that does not
    // finish ends the whole command.
    for (const wxString& name : SelectedNames()) {
        if (!IsJpegName(name)) {
            SetStatusText(_("File format not supported for Preview."), 1);
            continue;
        }
        SetStatusText(_("File: ") + DisplayName(name), 1);
        // Replaces without asking, as the target is the preview's temporary directory, where a
        // file of the same name may lie from an earlier preview.
        const int result = session->Device()->DownloadFile(directory, name, kOverwriteModeReplace);
        if (result != kDownloadDone) {
            if (result == kDownloadFailed)  // the others were explained already
                dialogs->ShowMessage(wxString::Format(_("Download failed for %s"), DisplayName(name)),
                                     _("error"));
            return;
        }
        // Not deleted here: the frame is its parent, and wxWidgets destroys a child window with
        // its parent at the latest.
        auto* preview = new JpegPreviw(this, wxID_ANY, _("Preview of: ") + DisplayName(name));
        preview->ShowImage(wxFileName(directory, name).GetFullPath());
        preview->Show(true);
    }
}

// --- Settings and configuration files -------------------------------------------

void VadrelFrame::OnSettings(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    const bool wasConnected = SuspendDevice();
    // Remembered before the dialog opens. It decides further down whether the settings are written
    // to a device or just kept by the program.
    const bool linkOpen = LinkIsOpen(session->LinkA());
    if (linkOpen)
        SetStatusText(_("reading configuration..."), 1);
    OfferDefaults(session->ReadParameters(deviceConfig));
    RenameOutcome renamed = RenameOutcome::kUnchanged;
    // The dialog runs in either case, because the program's own settings can be changed without a
    // device. WriteSettings needs both: a confirmed dialog and an open link.
    if (dialogs->RunSettings(this, &settings, &deviceConfig) && linkOpen)
        renamed = WriteSettings();
    if (RenameEndsConnection(renamed)) {
        // The device enumerates under its new name only after a port cycle
        // (or a replug): the window lets go of it and lists what is there
        // now, so the message below describes the window the user sees.
        ResetToDisconnected();
        ScanDevices();
    } else {
        // The other branch has already released the session, so resuming is left to the cases in
        // which the connection goes on.
        ResumeDeviceOrReset(wasConnected);
    }
    ReportRename(renamed);
}

void VadrelFrame::OfferDefaults(ParameterReadOutcome read) {
    // Offers the defaults when a device is there but its record is of no use; without a device the
    // user is told that its settings are disabled. On "No" deviceConfig stays as the reading left
    // it. The last argument makes Yes the preset answer, unlike the questions before a deletion,
    // where it is No.
    switch (read) {
    case ParameterReadOutcome::kRead:
        break;
    case ParameterReadOutcome::kInvalid:
        if (dialogs->AskYesNo(_("Device parameter are invalid.\nDo you want to choose default "
                                "parameter? If you select No, device specific parameters are "
                                "disabled."),
                              _("Parameter read error"), true) == DialogAnswer::Yes)
            ChooseDefaultParameters(deviceConfig);
        break;
    case ParameterReadOutcome::kUnreachable:
    case ParameterReadOutcome::kUnreadable:
        if (dialogs->AskYesNo(_("Could not read parameter from device.\nDo you want to coose "
                                "default parameter?"),
                              _("Parameter read error"), true) == DialogAnswer::Yes)
            ChooseDefaultParameters(deviceConfig);
        break;
    case ParameterReadOutcome::kNotConnected:
        dialogs->ShowMessage(_("Not connected to a device: Device specific parameter are "
                               "disabled."),
                             _("Not connected."));
        break;
    }
}

RenameOutcome VadrelFrame::WriteSettings() {
    SetStatusText(_("writing configuration..."), 1);
    // Parameters first: cycling the port for a new name re-enumerates the
    // device and takes the open handle with it.
    if (session->WriteParameters(deviceConfig) != 0)
        dialogs->ShowMessage(_("The parameters could not be written to the device."), _("Error"));
    // Tried even if the parameters could not be written; the two results are independent. The
    // caller needs this one to decide whether the connection can go on.
    const RenameOutcome renamed = session->WriteName(deviceConfig);
    SetStatusText(_("ready"), 1);
    return renamed;
}

void VadrelFrame::ReportRename(RenameOutcome renamed) {
    switch (renamed) {
    case RenameOutcome::kUnchanged:
        break;
    case RenameOutcome::kWriteFailed:
        dialogs->ShowMessage(_("The new device name could not be written to the device."),
                             _("Error"));
        break;
    case RenameOutcome::kCycleFailed:
        dialogs->ShowMessage(_("Please disconnect and reconnect device."),
                             _("Error reconnecting to device."));
        break;
    case RenameOutcome::kRenamed:
        dialogs->ShowMessage(_("Please scan for new USB devices and reconnect to device"),
                             _("Message"));
        break;
    }
}

void VadrelFrame::OnSaveSettings(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    wxString path;
    int filter = 0;
    if (!dialogs->ChooseFile(this, _("Choose file to save setings."),
                             _("Config files (*.cfg)|*.cfg|Binary files (*.bin)|*.bin|All filess|*.*"),
                             true, path, filter))
        return;
    // Both questions about the target are settled before the session is suspended, so a user who
    // gives up has not disturbed the connection.
    if (!ConfirmSaveTarget(path, filter))
        return;
    const bool wasConnected = SuspendDevice();
    deviceConfig.ParametersValid = 0;
    // The file gets the record as it is read from the device now, not the copy in deviceConfig
    // that the settings dialog works on.
    DeviceParameters record{};
    // Two results have their own message and any other that is not kRecordOk counts as invalid. In
    // all these cases no file is written.
    const int read = session->ReadRecord(record);
    if (read == kRecordUnreachable) {
        dialogs->ShowMessage(_("Error connecting to device.\nSaving aborted."), _("Not connected."));
    } else if (read == kRecordUnreadable) {
        dialogs->ShowMessage(_("Could not read the parameters from the device.\nSaving aborted."),
                             _("Parameter read error"));
    } else if (read != kRecordOk) {
        dialogs->ShowMessage(_("Device configuration is invalid.\nSaving aborted."),
                             _("Parameter read error"));
    } else {
        // The filter's position chooses the format: 0, the *.cfg entry, gives text; 1 and 2, *.bin
        // and all files, give the raw record.
        const int saved = filter == 0 ? SaveConfigText(path, record) : SaveConfigRaw(path, record);
        if (saved != kConfigOk)
            dialogs->ShowMessage(wxString::Format(_("The file %s could not be written."), path),
                                 _("Error"));
        else
            wxLogDebug("configuration saved");
    }
    // Reached from every branch above, so a failed reading or writing does not leave the session
    // suspended.
    ResumeDeviceOrReset(wasConnected);
}

bool VadrelFrame::ConfirmSaveTarget(wxString& path, int filter) {
    // A name typed without an extension gets the filter's, so the load
    // dialog's filter shows the file. The file dialog asked about replacing
    // the name as typed; a file under the completed name is asked about here.
    const wxString target = WithConfigExtension(path, filter);
    // Nothing is asked when the name is unchanged, because the file dialog has dealt with that
    // one. If "setup" was completed to "setup.cfg" and that file exists, the question is put here,
    // with No as the preset answer.
    if (target != path && wxFileName::Exists(target) &&
        dialogs->AskYesNo(wxString::Format(_("The file %s already exists. Do you want to "
                                             "replace it?"),
                                           target),
                          _("Save Settings"), false) != DialogAnswer::Yes)
        return false;
    // Changed just when the save goes ahead; after a "No" the caller's path is as it was.
    path = target;
    return true;
}

void VadrelFrame::OnLoadSettings(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    wxString path;
    int filter = 0;
    if (!dialogs->ChooseFile(this, _("Choose file to load setings from."),
                             _("Configuration files|*.cfg|All files|*.*"), false, path, filter))
        return;
    SetStatusText(_("Loading new configuration..."), 1);
    DeviceParameters record{};
    ConfigProblem problem;
    // The file is read into a local record and judged completely before the session is suspended,
    // so a bad file reaches neither the device nor deviceConfig.
    const int loaded = LoadConfigText(path, record, nullptr, &problem);
    if (loaded == kConfigCannotOpen) {
        SetStatusText(_("File not readable."), 1);
        return;
    }
    wxLogDebug("load configuration from file reday");
    if (loaded == kConfigTooLarge) {
        dialogs->ShowMessage(
            wxString::Format(_("The file %s is larger than %d bytes: it is not a configuration "
                               "file. Configuration not loaded."),
                             path, static_cast<int>(kConfigFileMaxBytes)),
            _("Error loading file"));
        return;
    }
    // The one result for which problem is used: its text tells the user which entry to correct.
    if (loaded == kConfigNotANumber) {
        dialogs->ShowMessage(_("Invalid configuration file. Configuration not loaded.") + "\n" +
                                 ConfigProblemText(problem),
                             _("Error loading file"));
        return;
    }
    // Catches the remaining failures; past this point the record is complete.
    if (loaded != kConfigOk) {
        dialogs->ShowMessage(_("Invalid configuration file. Configuration not loaded."),
                             _("Error loading file"));
        return;
    }
    // Values the settings dialog would not produce are loaded only when the
    // user confirms them: files of other installations may rely on them.
    const std::vector<int> outside = ConfigKeysOutsideDialogRanges(record);
    // An empty list skips the question. Otherwise the report names the values concerned, and any
    // answer but Yes leaves the device as it is.
    if (!outside.empty() &&
        dialogs->AskYesNo(_("The file holds values outside the ranges of the settings dialog:") +
                              "\n" + ConfigRangeReport(record, outside) + "\n\n" +
                              _("Write them to the device all the same?"),
                          _("Load Settings"), false) != DialogAnswer::Yes) {
        SetStatusText(_("Configuration not loaded."), 1);
        return;
    }
    // The device is touched for the first time here. Suspending and resuming enclose just the
    // writing, and the link comes back whether or not it succeeded.
    const bool wasConnected = SuspendDevice();
    deviceConfig.ParametersValid = 0;
    const int written = session->WriteRecord(record);
    if (written != 0)
        dialogs->ShowMessage(_("The configuration could not be written to the device."), _("Error"));
    SetStatusText(_("ready"), 1);
    ResumeDeviceOrReset(wasConnected);
}

} // namespace vadrel
