/*
 * Supplies the behaviour the memory classes share: wording for result codes, messages and
 * questions passed to optional dialogs, a default listing, and the pin handshake that gets the bus
 * from the DSP. BorrowBusFromDsp lowers the DSP's select, waits through WaitForReadyLine and
 * raises the select again; ReleaseLines later turns both selects back into inputs. The pin methods
 * dereference the borrowed link unchecked, so it must be set before they run, while DeviceGone and
 * the dialog helpers accept null pointers.
 */
#include "device/DeviceInterface.h"

#include "device/DspProtocol.h"
#include "device/UserDialogs.h"
#include "link/SpiLink.h"

#include <wx/log.h>

namespace vadrel {

// Codes without a case, kDeviceOk and kDeviceError among them, give an empty string and not null,
// so a caller can append the result unchecked.
const char* DeviceResultText(int result) {
    switch (result) {
    case kDeviceListUnbounded:
        return "the device never ended its file list";
    case kDeviceNotReady:
        return "the device is not ready";
    case kDeviceNoRecording:
        return "the memory card does not record";
    case kDeviceNoSuchFile:
        return "there is no such file on the card";
    case kDeviceNoSuchFolder:
        return "there is no such folder on the card";
    case kDeviceInvalidName:
        return "not a valid name on the card";
    case kDeviceReadOnly:
        return "the file is read-only";
    case kDeviceFolderNotEmpty:
        return "it is a folder that is not empty";
    case kDeviceCardFault:
        return "the card did not take a write or could not be read";
    case kDeviceDamaged:
        return "the card's file system is damaged";
    case kDeviceListIncomplete:
        return "the list is not whole";
    default:
        return "";
    }
}

DeviceInterface::DeviceInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                                 int resetLine, int readyLine, int spiClock, SpiLink* link,
                                 UserDialogs* dialogs)
    : parent(parent), resetLine(resetLine), chipSelectLine(chipSelectLine),
      dspSelectLine(dspSelectLine), readyLine(readyLine), spiClock(spiClock), link(link),
      dialogs(dialogs) {}

DeviceInterface::~DeviceInterface() = default;

bool DeviceInterface::DeviceGone() const {
    return link != nullptr && LinkIsGone(*link);
}

void DeviceInterface::ShowMessage(const wxString& text, const wxString& caption) {
    // A device that has gone gets one message, from the front end that ran
    // the operation: nothing of what failed because of it is said here.
    if (DeviceGone())
        return;
    if (dialogs)
        dialogs->ShowMessage(text, caption);
}

DialogAnswer DeviceInterface::AskYesNo(const wxString& text, const wxString& caption,
                                       bool defaultYes) {
    if (dialogs)
        return dialogs->AskYesNo(text, caption, defaultYes);
    // With no dialogs the caller's default decides, so defaultYes must be the answer that is
    // acceptable when nobody sees the question.
    return defaultYes ? DialogAnswer::Yes : DialogAnswer::No;
}

bool DeviceInterface::RecordingTime(const wxString&, std::time_t&) {
    return false;
}

// Joins the parallel name and size arrays of GetFileList by index and asks RecordingTime for each
// name. The vector is emptied first, so a failed listing never leaves entries from an earlier
// call.
int DeviceInterface::GetFiles(std::vector<ListedFile>& files) {
    files.clear();
    wxArrayString names;
    wxArrayString sizes;
    const int listed = GetFileList(wxString(), names, sizes);
    if (listed != kDeviceOk)
        return listed; // the listing's own reason (an unbounded list, say)
    // Entries are paired by position, so unequal counts would index past the shorter array or give
    // a file another one's size.
    if (names.size() != sizes.size())
        return kDeviceError;
    for (size_t i = 0; i < names.size(); ++i) {
        ListedFile file;
        file.name = names[i];
        wxULongLong_t size = 0;
        // Text that is not wholly a decimal number leaves the size at 0 and the file still listed:
        // "1024" gives 1024, "12 KB" gives 0.
        if (sizes[i].ToULongLong(&size))
            file.size = size;
        std::time_t when = 0;
        if (RecordingTime(names[i], when))
            file.recorded = when;
        files.push_back(file);
    }
    return kDeviceOk;
}

int DeviceInterface::BorrowBusFromDsp() {
    if (LinkSetPin(*link, dspSelectLine, LinkPin::kOutput) != kLinkOk ||
        LinkSetPin(*link, chipSelectLine, LinkPin::kOutput) != kLinkOk ||
        LinkSetPin(*link, resetLine, LinkPin::kOutput) != kLinkOk ||
        LinkSetPin(*link, readyLine, LinkPin::kInput) != kLinkOk)
        return kDeviceError;
    // The memory's select goes high before the DSP's goes low, so the two are not both selected at
    // once.
    if (LinkSetPin(*link, chipSelectLine, LinkPin::kHigh) != kLinkOk ||
        LinkSetPin(*link, dspSelectLine, LinkPin::kLow) != kLinkOk) {
        LinkSetPin(*link, dspSelectLine, LinkPin::kHigh);
        return kDeviceError;
    }
    wxLogDebug("wait for ACBUS0 from DSP");
    if (WaitForReadyLine() != kDeviceOk) {
        LinkSetPin(*link, dspSelectLine, LinkPin::kHigh);
        return kDeviceError;
    }
    // Raising the select is part of the handshake: if it fails, the borrow fails even though the
    // DSP answered.
    return LinkSetPin(*link, dspSelectLine, LinkPin::kHigh) == kLinkOk ? kDeviceOk : kDeviceError;
}

int DeviceInterface::WaitForReadyLine() {
    const LinkWaitResult waited =
        LinkWaitUntil(*link, dsp::kReadyLineWaitMs, dsp::kReadyLinePollMs, [this] {
            uint16_t value = 0;
            // A failed read ends the wait as kFailed, which is not logged as a timeout but reaches
            // the caller as the same kDeviceError.
            if (LinkReadPin(*link, readyLine, value) != kLinkOk)
                return LinkPoll::kFailed;
            if (value & (1u << readyLine)) {
                wxLogDebug("handshake with DSP ok (ACBUS0 is high)");
                return LinkPoll::kDone;
            }
            wxLogDebug("ACBUS0 is low -> will try again");
            return LinkPoll::kAgain;
        });
    if (waited == LinkWaitResult::kTimedOut)
        wxLogDebug("handshake with DSP faild!!! (ACBUS0 is low)");
    return waited == LinkWaitResult::kDone ? kDeviceOk : kDeviceError;
}

int DeviceInterface::ReleaseWithAction(int /*action*/) {
    // Disconnect gets 0, so no reset pulse is asked for. The answer is the same when nothing was
    // connected.
    if (connected)
        Disconnect(0);
    return kDeviceNoRecording;
}

void DeviceInterface::ReleaseLines(int resetRequest) {
    LinkSetPin(*link, dspSelectLine, LinkPin::kInput);
    LinkSetPin(*link, chipSelectLine, LinkPin::kInput);
    // The pulse depends on `connected`, so a Disconnect that uses this must clear the flag only
    // after the call, or the reset is skipped.
    if (connected && resetRequest) {
        wxLogDebug("reset device");
        LinkSetPin(*link, resetLine, LinkPin::kLow);
        wxLogDebug("release reset");
        LinkSetPin(*link, resetLine, LinkPin::kHigh);
    }
}

} // namespace vadrel
