#include "device/DeviceInterface.h"

#include "device/DspProtocol.h"
#include "device/UserDialogs.h"
#include "link/SpiLink.h"

#include <wx/log.h>

namespace vadrel {

DeviceInterface::DeviceInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                                 int resetLine, int readyLine, int spiClock, SpiLink* link,
                                 UserDialogs* dialogs)
    : parent(parent),
      resetLine(resetLine),
      chipSelectLine(chipSelectLine),
      dspSelectLine(dspSelectLine),
      readyLine(readyLine),
      spiClock(spiClock),
      link(link),
      dialogs(dialogs) {}

DeviceInterface::~DeviceInterface() = default;

void DeviceInterface::ShowMessage(const wxString& text, const wxString& caption) {
    if (dialogs)
        dialogs->ShowMessage(text, caption);
}

DialogAnswer DeviceInterface::AskYesNo(const wxString& text, const wxString& caption,
                                       bool defaultYes) {
    if (dialogs)
        return dialogs->AskYesNo(text, caption, defaultYes);
    return defaultYes ? DialogAnswer::Yes : DialogAnswer::No;
}

bool DeviceInterface::RecordingTime(const wxString&, std::time_t&) { return false; }

int DeviceInterface::BorrowBusFromDsp() {
    if (LinkSetPinDirection(*link, dspSelectLine, true) != kLinkOk ||
        LinkSetPinDirection(*link, chipSelectLine, true) != kLinkOk ||
        LinkSetPinDirection(*link, resetLine, true) != kLinkOk ||
        LinkSetPinDirection(*link, readyLine, false) != kLinkOk)
        return kDeviceError;
    if (LinkSetPin(*link, chipSelectLine, true) != kLinkOk ||
        LinkSetPin(*link, dspSelectLine, false) != kLinkOk) {
        LinkSetPin(*link, dspSelectLine, true);
        return kDeviceError;
    }
    wxLogDebug("wait for ACBUS0 from DSP");
    if (WaitForReadyLine() != kDeviceOk) {
        LinkSetPin(*link, dspSelectLine, true);
        return kDeviceError;
    }
    return LinkSetPin(*link, dspSelectLine, true) == kLinkOk ? kDeviceOk : kDeviceError;
}

int DeviceInterface::WaitForReadyLine() {
    const LinkWaitResult waited =
        LinkWaitUntil(*link, dsp::kReadyLineWaitMs, dsp::kReadyLinePollMs, [this] {
            uint16_t value = 0;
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
    if (connected)
        Disconnect(0);
    return kDeviceNoRecording;
}

void DeviceInterface::ReleaseLines(int resetRequest) {
    LinkSetPinDirection(*link, dspSelectLine, false);
    LinkSetPinDirection(*link, chipSelectLine, false);
    if (connected && resetRequest) {
        wxLogDebug("reset device");
        LinkSetPin(*link, resetLine, false);
        wxLogDebug("release reset");
        LinkSetPin(*link, resetLine, true);
    }
}

} // namespace vadrel
