// What the main window enables, from its state and the command table, and
// the refusal of device commands while the link is in use.
#include "app/CommandStates.h"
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

WindowState VadrelFrame::CurrentState() const {
    if (job) {
        switch (job->Kind()) {
        case kJobConnect:
            return connectCancelled ? WindowState::kCancelling : WindowState::kConnecting;
        case kJobErase:
        case kJobCardStart:
            return WindowState::kDeviceBusy;
        default:
            break; // counting free space holds nothing back
        }
    }
    if (worker) {
        if (!downloadRunning)
            return WindowState::kDeleting;
        return stopRequested ? WindowState::kStopping : WindowState::kDownloading;
    }
    if (session->Device() == nullptr)
        return WindowState::kDisconnected;
    return videoRecording ? WindowState::kRecording : WindowState::kConnected;
}

WindowFacts VadrelFrame::CurrentFacts() const {
    WindowFacts facts;
    // The connect job writes the session's target; it is read once joined.
    const bool connecting = job && job->Kind() == kJobConnect;
    facts.card = !connecting && session->Device() != nullptr && session->TargetIsCard();
    for (const ListedFile& file : listedFiles)
        if (!file.folder) {
            facts.files = true;
            break;
        }
    facts.picture = pictureSelected;
    // A job that starts the card changes whether it answers; counting the
    // free space does not.
    const bool memoryStill = !job || job->Kind() == kJobFreeCount;
    facts.memory = memoryStill && session->IsConnected();
    facts.devices = connectMenu->GetMenuItemCount() > 0;
    return facts;
}

bool VadrelFrame::CommandAllowed(int id) const {
    // A command whose item the menus do not hold (a worker's event,
    // "Initialize MMC" without a card) reaches its handler, which knows
    // what to say; the device entries are held back with their submenu.
    const bool connectEntry = id >= ID_CONNECT_DEVICE_FIRST && id <= ID_CONNECT_DEVICE_LAST;
    if (!connectEntry && GetMenuBar()->FindItem(id) == nullptr)
        return true;
    return CommandEnabled(CurrentState(), id, CurrentFacts());
}

void VadrelFrame::ShowInitMmcItem(bool shown) {
    const bool inMenu = deviceMenu->FindChildItem(ID_INIT_MMC) != nullptr;
    if (shown && !inMenu)
        deviceMenu->Insert(3, initMmcItem);
    else if (!shown && inMenu)
        deviceMenu->Remove(initMmcItem);
}

namespace {

void SetLabelIfOther(wxWindow* control, const wxString& label) {
    if (control->GetLabel() != label)
        control->SetLabel(label);
}

} // namespace

void VadrelFrame::ApplyCommandStates() {
    const WindowState state = CurrentState();
    const WindowFacts facts = CurrentFacts();
    const bool withDevice = state != WindowState::kDisconnected &&
                            state != WindowState::kConnecting && state != WindowState::kCancelling;
    // The item follows the memory the window connected to, not the record,
    // which the settings dialog may have changed since.
    ShowInitMmcItem(withDevice && facts.card);
    wxMenuBar* bar = GetMenuBar();
    for (int id : TableCommands()) {
        const bool on = CommandEnabled(state, id, facts);
        if (wxMenuItem* item = bar->FindItem(id)) {
            if (item->IsEnabled() != on)
                item->Enable(on);
        } else if (wxWindow* control = FindWindow(id)) {
            if (control->IsThisEnabled() != on)
                control->Enable(on);
        }
    }
    const bool transfer = state == WindowState::kDownloading || state == WindowState::kStopping;
    SetLabelIfOther(downloadButton, transfer ? _("Stop download") : _("Download selected files"));
    if (withDevice)
        SetLabelIfOther(deleteButton,
                        facts.card ? _("Delete selected files") : _("Delete all files"));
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
    if (!worker)
        return false;
    const wxString wait = _("Please wait until the running transfer has finished.");
    SetStatusText(wait, 0);
    if (progressGauge->IsShown())
        SetStatusText(wait, 1); // field 0 lies under the download gauge
    return true;
}

bool VadrelFrame::SuspendDevice() {
    return session->Suspend();
}

void VadrelFrame::ResumeDeviceOrReset(bool wasConnected) {
    if (wasConnected && session->Resume() != 0)
        ResetToDisconnected();
}

} // namespace vadrel
