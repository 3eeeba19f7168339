// The main window's connection flow: the scan, the connect sequence on its
// job thread, the way back to the disconnected window, and starting the
// memory card again.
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
#include <wx/dataview.h>
#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>
#include <ctime>

namespace vadrel {

namespace {

// Why the card did not start, with what the user does next: choose
// "Initialize MMC" in a connected window, or connect again after a connect.
wxString CardStartText(CardStart start, bool atConnect = false) {
    if (atConnect && start == CardStart::kNoCard)
        return _("No memory card answered. Put a card into the device and connect again.");
    if (atConnect && start == CardStart::kStartFailed)
        return _("The memory card answered but did not start up. Take it out, put it back "
                 "and connect again.");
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

// --- Connection flow ----------------------------------------------------------

void VadrelFrame::StartUp() {
    ScanDevices();
    if (!session->LoadLibrary()) {
        dialogs->ShowMessage(_("USB device initialisation failed. Make sure the FTD2XX.DLL is in "
                               "the correct path and driver is installed."),
                             "Message");
        return;
    }
    // Events of the USB stack, where it has them, tell of a recorder coming
    // or going: the disconnected window then opens nothing meanwhile.
    plugEvents = session->WatchPlugs([this] {
        CallAfter([this] {
            plugChanged = true;
            WatchPlug();
        });
    });
    if (settings.autoConnect == 0)
        return;
    // Only a recorder by its identity: never an adapter that merely shares
    // the chip family's description.
    for (const wxMenuItem* item : connectMenu->GetMenuItems()) {
        const wxString label = wxMenuItem::GetLabelText(item->GetItemLabel());
        if (session->MayConnectByItself(label)) {
            ConnectToDevice(label);
            return;
        }
    }
}

void VadrelFrame::ScanDevices() {
    ListDevices(session->ScanDevices());
}

void VadrelFrame::ListDevices(const std::vector<DeviceEntry>& found) {
    while (connectMenu->GetMenuItemCount() > 0)
        connectMenu->Destroy(connectMenu->FindItemByPosition(0));
    for (const DeviceEntry& entry : found) {
        const int id = ID_CONNECT_DEVICE_FIRST + entry.index;
        if (id > ID_CONNECT_DEVICE_LAST)
            break;
        // A mnemonic marker in a device name must show as itself.
        wxString label = entry.label;
        label.Replace("&", "&&");
        connectMenu->Append(id, label, _("Connect to a Vadrel device"));
    }
    ApplyCommandStates(); // an empty submenu is held back
}

void VadrelFrame::ConnectToDevice(const wxString& name) {
    if (DeviceBusy())
        return;
    session->SetLines(settings);
    session->ClearCancel();
    connectName = name;
    connectConfig = deviceConfig;
    // Nothing to connect to twice meanwhile; "Disconnect" stops the attempt.
    connectCancelled = false;
    StartJob(kJobConnect, _("Connecting..."), [this] {
        const ConnectOutcome outcome = session->Connect(connectName, connectConfig);
        if (outcome != ConnectOutcome::kConnected)
            return static_cast<int>(outcome);
        // A large card's listing takes its time too: read it here.
        jobListed = session->Device()->GetAllFiles(jobFiles);
        jobListPending = true;
        if (session->Device()->CancelRequested()) {
            session->Release();
            return static_cast<int>(ConnectOutcome::kCancelled);
        }
        return static_cast<int>(outcome);
    });
}

void VadrelFrame::FinishConnect(ConnectOutcome outcome) {
    deviceConfig = connectConfig;
    if (outcome == ConnectOutcome::kConnected && session->Device()->CancelRequested()) {
        // "Disconnect" came as the last step ended: the user gets no
        // connection he asked to stop.
        session->Release();
        outcome = ConnectOutcome::kCancelled;
    }
    session->ClearCancel();
    connectCancelled = false;
    if (session->DeviceGone()) {
        jobListPending = false;
        jobFiles.clear();
        ReportDisconnected(_("Connect"));
        return;
    }
    if (outcome != ConnectOutcome::kConnected) {
        // The session has let go of everything a failed attempt took (only a
        // record to repair keeps channel A open for the settings): the
        // window is disconnected and the next connect starts afresh.
        jobListPending = false;
        jobFiles.clear();
        ShowDisconnected();
    }
    switch (outcome) {
    case ConnectOutcome::kLinkFailed: {
        const wxString reason = session->OpenFailureReason();
        dialogs->ShowMessage(_("Error connecting to device") +
                                 (reason.empty() ? wxString() : "\n\n" + reason),
                             _("Message"));
        return;
    }
    case ConnectOutcome::kParametersUnreachable:
    case ConnectOutcome::kParametersUnreadable:
        dialogs->ShowMessage(_("Could not read parameter from device."), _("Parameter read error"));
        return;
    case ConnectOutcome::kParametersInvalid:
        dialogs->ShowMessage(
            _("Device parameters are invalid. Please Update Device configuration."),
            _("Parameter read error"));
        return;
    case ConnectOutcome::kMemoryFailed:
        SetStatusText(session->MemoryName(), 2);
        SetStatusText(_("connection failed"), 1);
        // A card that did not start, or whose volume was refused, says why,
        // as "Initialize MMC" does.
        if (!session->MemoryFailure().empty())
            dialogs->ShowMessage(_("The memory card could not be initialized.") + "\n" +
                                     session->MemoryFailure(),
                                 _("Error"));
        else if (session->TargetIsCard() && session->LastCardStart() != CardStart::kReady)
            dialogs->ShowMessage(_("The memory card could not be initialized.") + "\n" +
                                     CardStartText(session->LastCardStart(), true),
                                 _("Error"));
        return;
    case ConnectOutcome::kCancelled:
        return;
    case ConnectOutcome::kConnected:
        break;
    }
    SetStatusText(session->MemoryName(), 2);
    SetTitle(wxString::Format(_("Vadrel - connected to %s"), connectName));
    FillFileList();
    ShowFileCommands();
    if (deviceConfig.parameters.AutoSetTime != 0)
        SetDeviceTime();
}

int VadrelFrame::TakeFileList(std::vector<ListedFile>& files) {
    if (jobListPending) {
        jobListPending = false;
        files = std::move(jobFiles);
        jobFiles.clear();
        return jobListed;
    }
    DeviceInterface* device = session->Device();
    return device == nullptr ? kDeviceError : device->GetAllFiles(files);
}

// --- Device jobs --------------------------------------------------------------

void VadrelFrame::StartJob(int kind, const wxString& doing, std::function<int()> work,
                           bool indicate) {
    jobDoing = doing;
    auto* thread = new DeviceJobThread(this, ID_JOB_FINISHED, kind, std::move(work));
    job.reset(thread);
    ApplyCommandStates();
    if (indicate)
        ShowBusy(true);
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        // No thread to be had: the work runs here and the window waits for
        // it; its end event comes as from a thread.
        wxLogDebug("no thread for a device job");
        wxBusyCursor busy;
        thread->RunHere();
        job.reset();
    }
}

void VadrelFrame::ShowBusy(bool on) {
    if (on) {
        SetStatusText(jobDoing, 1);
        progressGauge->SetValue(0);
        progressGauge->Show();
        progressGauge->Pulse();
        busyTimer.Start(100);
    } else {
        busyTimer.Stop();
        progressGauge->SetValue(0);
        progressGauge->Hide();
    }
}

void VadrelFrame::EndJob() {
    if (job) {
        job->Wait();
        job.reset();
    }
    ShowBusy(false);
}

void VadrelFrame::OnJobFinished(wxCommandEvent& event) {
    if (job) {
        job->Wait();
        job.reset();
    }
    const int result = static_cast<int>(event.GetExtraLong());
    ShowBusy(false);
    if ((event.GetInt() == kJobCardStart || event.GetInt() == kJobFreeCount) &&
        ReportDisconnected(_("Initialize MMC")))
        return;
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
        ShowMemory();
        panel->Layout();
        break;
    }
}

void VadrelFrame::WatchPlug() {
    // Nothing while the link is in use, a clip is being recorded (the DSP
    // holds the bus) or a modal dialog runs its own event loop.
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (job || worker || videoRecording || (loop != nullptr && !loop->IsMain()))
        return;
    if (session->HasOpenLink()) {
        if (session->StillPresent())
            return;
        plugChanged = false;
        ResetToDisconnected();
        ScanDevices();
        return;
    }
    if (plugEvents && !plugChanged)
        return;
    plugChanged = false;
    std::vector<wxString> before;
    for (const wxMenuItem* item : connectMenu->GetMenuItems())
        before.push_back(wxMenuItem::GetLabelText(item->GetItemLabel()));
    const std::vector<DeviceEntry> found = session->ScanDevices();
    wxString arrived;
    bool same = found.size() == before.size();
    for (size_t i = 0; i < found.size(); ++i) {
        same = same && found[i].label == before[i];
        if (arrived.empty() && session->MayConnectByItself(found[i].label) &&
            std::find(before.begin(), before.end(), found[i].label) == before.end())
            arrived = found[i].label;
    }
    if (same)
        return;
    ListDevices(found);
    if (!arrived.empty() && (settings.autoConnect != 0 || settings.connectOnPlug != 0))
        ConnectToDevice(arrived);
}

void VadrelFrame::ResetToDisconnected() {
    session->Release();
    ShowDisconnected();
}

bool VadrelFrame::ReportDisconnected(const wxString& operation, bool recordCut) {
    if (!session->DeviceGone())
        return false;
    videoRecording = false;
    ResetToDisconnected();
    SetStatusText(_("disconnected"), 1);
    dialogs->ShowMessage(
        DeviceSession::DisconnectedText() +
            (recordCut ? "\n" + DeviceSession::RecordMayBeIncompleteText() : wxString()),
        operation);
    return true;
}

void VadrelFrame::ShowDisconnected() {
    videoRecording = false;
    ResetFileListColumns();
    listedFiles.clear();
    pictureSelected = false;
    DismissSummary();
    SetStatusText(_("disconnected"), 1);
    SetStatusText(wxString(), 2); // no memory is connected
    SetTitle(_("Vadrel picture download and control"));
    allFilesLabel->SetLabel(wxString::Format(_("All files: %d"), 0));
    selectionLabel->SetLabel(wxString::Format(_("Selection: %d"), 0));
    memoryGauge->SetValue(0);
    percentLabel->SetLabel("0 %");
    memoryLabel->SetLabel(_("Available: 0 kB; Free: 0 kB"));
    ApplyCommandStates();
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
    if (DeviceBusy() || session->Device() != nullptr)
        return;
    wxString label = wxMenuItem::GetLabelText(item->GetItemLabel());
    ConnectToDevice(label);
}

void VadrelFrame::OnDisconnect(wxCommandEvent&) {
    if (job && job->Kind() == kJobConnect) {
        // Stops the attempt at its next step; it ends disconnected.
        session->RequestCancel();
        connectCancelled = true;
        ApplyCommandStates();
        return;
    }
    if (DeviceBusy())
        return;
    ResetToDisconnected();
    ScanDevices();
}

// --- Memory card start-up -------------------------------------------------------

void VadrelFrame::OnInitMmc(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    if (session->Device() == nullptr || !session->TargetIsCard()) {
        SetStatusText(_("MMC init faild"), 0); // no card connection to start
        return;
    }
    jobFiles.clear();
    jobListPending = false;
    // A card that was taken out and put back: started from its power-up,
    // mounted, listed; the free space follows.
    StartJob(kJobCardStart, _("Initializing the memory card..."), [this] {
        const CardStart start = session->RestartCard();
        if (start == CardStart::kReady) {
            jobListed = session->Device()->GetAllFiles(jobFiles);
            jobListPending = true;
        }
        return static_cast<int>(start);
    });
}

void VadrelFrame::FinishCardStart(CardStart start) {
    if (start == CardStart::kReady) {
        SetStatusText("", 0);
        FillFileList();
        ShowFileCommands();
        return;
    }
    // No card to work on: the list, the summary and the memory display are
    // empty until a card starts.
    jobListPending = false;
    jobFiles.clear();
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
    dialogs->ShowMessage(
        _("The memory card could not be initialized.") + "\n" +
            (session->MemoryFailure().empty() ? CardStartText(start) : session->MemoryFailure()),
        _("Initialize MMC"));
}

} // namespace vadrel
