// The main window's settings command and its configuration files.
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

// --- Settings and configuration files -------------------------------------------

void VadrelFrame::OnSettings(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    const wxString status = GetStatusBar()->GetStatusText(1);
    const bool wasConnected = SuspendDevice();
    const bool linkOpen = session->HasOpenLink();
    if (linkOpen)
        SetStatusText(_("reading configuration..."), 1);
    const ParameterReadOutcome read = session->ReadParameters(deviceConfig);
    // A device that left before the command is no news: without it the
    // program's own settings open, the device's pages off.
    if (linkOpen && ReportDisconnected(_("Settings")))
        return;
    OfferDefaults(read);
    RenameOutcome renamed = RenameOutcome::kUnchanged;
    const bool accepted = dialogs->RunSettings(this, &settings, &deviceConfig);
    if (accepted && linkOpen)
        renamed = WriteSettings();
    if (linkOpen && ReportDisconnected(_("Settings"), recordWriteCut))
        return;
    if (accepted)
        RefreshDownloadMarks(); // the files may be looked for in other folders now
    if (RenameEndsConnection(renamed)) {
        // The device enumerates under its new name only after a port cycle
        // (or a replug): the window lets go of it and lists what is there
        // now, so the message below describes the window the user sees.
        ResetToDisconnected();
        ScanDevices();
    } else {
        ResumeDeviceOrReset(wasConnected);
        // What the window said before, unless it changed its state meanwhile.
        const wxString now = GetStatusBar()->GetStatusText(1);
        if (now == _("reading configuration...") || now == _("ready"))
            SetStatusText(status, 1);
    }
    ReportRename(renamed);
}

void VadrelFrame::OfferDefaults(ParameterReadOutcome read) {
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
    recordWriteCut = false;
    if (session->WriteParameters(deviceConfig) != 0) {
        recordWriteCut = session->DeviceGone() && deviceConfig.ParametersChanged != 0;
        if (session->DeviceGone())
            return RenameOutcome::kUnchanged; // said once by the caller
        dialogs->ShowMessage(_("The parameters could not be written to the device."), _("Error"));
    }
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
    case RenameOutcome::kRenamed: {
        // The window has scanned already: where the new name is listed, the
        // user only connects; where the device has not come back yet, a scan
        // will find it.
        const wxString name = wxString::FromUTF8(deviceConfig.DeviceName).Trim();
        bool listed = false;
        for (const wxMenuItem* entry : connectMenu->GetMenuItems())
            listed = listed || wxMenuItem::GetLabelText(entry->GetItemLabel()).Trim() == name;
        if (listed)
            dialogs->ShowMessage(wxString::Format(_("The device is now called %s. Choose it under "
                                                    "\"Connect to device\" to connect again."),
                                                  name),
                                 _("Message"));
        else
            dialogs->ShowMessage(_("Please scan for new USB devices and reconnect to device"),
                                 _("Message"));
        break;
    }
    }
}

void VadrelFrame::OnSaveSettings(wxCommandEvent&) {
    if (DeviceBusy())
        return;
    wxString path;
    int filter = 0;
    if (!dialogs->ChooseFile(
            this, _("Choose file to save setings."),
            _("Config files (*.cfg)|*.cfg|Binary files (*.bin)|*.bin|All filess|*.*"), true, path,
            filter))
        return;
    if (!ConfirmSaveTarget(path, filter))
        return;
    const bool wasConnected = SuspendDevice();
    deviceConfig.ParametersValid = 0;
    DeviceParameters record{};
    const int read = session->ReadRecord(record);
    if (read == kRecordUnreachable) {
        dialogs->ShowMessage(_("Error connecting to device.\nSaving aborted."),
                             _("Not connected."));
    } else if (read == kRecordUnreadable) {
        dialogs->ShowMessage(_("Could not read the parameters from the device.\nSaving aborted."),
                             _("Parameter read error"));
    } else if (read != kRecordOk) {
        dialogs->ShowMessage(_("Device configuration is invalid.\nSaving aborted."),
                             _("Parameter read error"));
    } else {
        const int saved = filter == 0 ? SaveConfigText(path, record) : SaveConfigRaw(path, record);
        if (saved != kConfigOk)
            dialogs->ShowMessage(wxString::Format(_("The file %s could not be written."), path),
                                 _("Error"));
        else
            wxLogDebug("configuration saved");
    }
    ResumeDeviceOrReset(wasConnected);
}

bool VadrelFrame::ConfirmSaveTarget(wxString& path, int filter) {
    // A name typed without an extension gets the filter's, so the load
    // dialog's filter shows the file. The file dialog asked about replacing
    // the name as typed; a file under the completed name is asked about here.
    const wxString target = WithConfigExtension(path, filter);
    if (target != path && wxFileName::Exists(target) &&
        dialogs->AskYesNo(wxString::Format(_("The file %s already exists. Do you want to "
                                             "replace it?"),
                                           target),
                          _("Save Settings"), false) != DialogAnswer::Yes)
        return false;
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
    if (loaded == kConfigNotANumber) {
        dialogs->ShowMessage(_("Invalid configuration file. Configuration not loaded.") + "\n" +
                                 ConfigProblemText(problem),
                             _("Error loading file"));
        return;
    }
    if (loaded != kConfigOk) {
        dialogs->ShowMessage(_("Invalid configuration file. Configuration not loaded."),
                             _("Error loading file"));
        return;
    }
    // Values the settings dialog would not produce are loaded only when the
    // user confirms them: files of other installations may rely on them.
    const std::vector<int> outside = ConfigKeysOutsideDialogRanges(record);
    if (!outside.empty() &&
        dialogs->AskYesNo(_("The file holds values outside the ranges of the settings dialog:") +
                              "\n" + ConfigRangeReport(record, outside) + "\n\n" +
                              _("Write them to the device all the same?"),
                          _("Load Settings"), false) != DialogAnswer::Yes) {
        SetStatusText(_("Configuration not loaded."), 1);
        return;
    }
    const bool wasConnected = SuspendDevice();
    deviceConfig.ParametersValid = 0;
    const int written = session->WriteRecord(record);
    if (written != 0)
        dialogs->ShowMessage(_("The configuration could not be written to the device."),
                             _("Error"));
    SetStatusText(_("ready"), 1);
    ResumeDeviceOrReset(wasConnected);
}

} // namespace vadrel
