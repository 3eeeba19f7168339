#include "device/DeviceInterface.h"

#include "device/UserDialogs.h"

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

} // namespace vadrel
