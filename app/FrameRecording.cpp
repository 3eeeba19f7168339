// The main window's recording commands, the device clock and the About box.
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
#include "platform/ProgramVersion.h"
#include "session/DeviceSession.h"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <ctime>

namespace vadrel {

void VadrelFrame::SetDeviceTime() {
    const bool wasConnected = SuspendDevice();
    const int set = session->SetDeviceTime(std::time(nullptr));
    // Checked before resuming: when the loss of the device is reported, the command ends without a
    // reconnect attempt or a second message.
    if (ReportDisconnected(_("Set time")))
        return;
    if (wasConnected && session->Resume() != kSessionOk)
        wxLogDebug("Error connecting to device");
    // The result is kept in set and reported only now, so the connection is resumed before the
    // message box holds up the command.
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
    // The recording action is passed along with the release of the device, so the session has to
    // be resumed right after it, whatever the outcome.
    const RecordOutcome outcome = session->ReleaseWithAction(kDisconnectRecordPicture);
    session->Resume();
    if (ReportDisconnected(_("Record")))
        return;
    FillFileList();
    ReportRecordOutcome(outcome);
}

// Shared by the picture and clip commands. A started recording and a missing connection return
// silently; each other outcome picks a reason and falls through to the common status text and
// message box.
void VadrelFrame::ReportRecordOutcome(RecordOutcome outcome) {
    wxString reason;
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
    const RecordOutcome outcome = session->ReleaseWithAction(kDisconnectRecordClip);
    // Set before the early returns below, so a failed start also leaves the flag false.
    videoRecording = outcome == RecordOutcome::kStarted;
    if (ReportDisconnected(_("Record")))
        return;
    if (outcome != RecordOutcome::kStarted) {
        // No clip is being recorded: back to the connected window.
        if (session->Resume() != kSessionOk)
            ResetToDisconnected();
        else
            FillFileList();
        ReportRecordOutcome(outcome);
        return;
    }
    // After a successful start the session is deliberately not resumed: the device stays released
    // while the clip runs, until OnStopVideo resumes it.
    ApplyCommandStates();
    SetStatusText(_("recording video clip"), 1);
}

void VadrelFrame::OnStopVideo(wxCommandEvent&) {
    // Stopping applies only in the state OnStartVideo leaves behind: the session still has a
    // device but is not connected to it.
    if (DeviceBusy() || session->Device() == nullptr || session->IsConnected())
        return;
    videoRecording = false;
    if (session->Resume() != 0) {
        // If the lost device has been reported, that is enough; any other failed resume puts the
        // window back to disconnected.
        if (ReportDisconnected(_("Record")))
            return;
        ResetToDisconnected();
        return;
    }
    FillFileList();
    ShowFileCommands();
    SetStatusText(_("video clip finished"), 1);
}

// Zero stands for a version that could not be had. Otherwise the four bytes are shown from the
// highest down: 0x01020304 gives 1.2.3.4.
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
    // Resumed before the box is shown, so the device does not stay suspended while the user reads
    // it.
    ResumeDeviceOrReset(wasConnected);
    wxString text = "Vadrel picture download and control\nTelvor\n\n\n";
    text += _("Software versions: \nPC front end: ") + wxString::FromUTF8(ProgramVersion().c_str());
    text += FirmwareText(firmware);
    const wxString library = session->LibraryDescription();
    text += "\n" + _("USB library: ") + (library.empty() ? _("not loaded") : library);
    dialogs->ShowMessage(text, _("Vadrel"));
}

} // namespace vadrel
