/*
 * Runs the connection to one device over two USB channels. Connect opens the channels, reads the
 * parameter record from the NOR flash and then starts the memory that the record names, a card or
 * the NAND. The flash, the memory and the device's name are all reached through linkA, so the
 * flash interface is let go before the memory's is built. Suspend and Resume release and retake
 * the memory with the channels left open, whereas Release closes everything. The settings
 * functions need only an open linkA, not a connected memory.
 */
#include "session/DeviceSession.h"

#include "device/DeviceInterface.h"
#include "device/MMCInterface.h"
#include "device/NANDInterface.h"
#include "device/NORInterface.h"
#include "link/SpiLink.h"
#include "session/DeviceClock.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <cstring>

namespace vadrel {

namespace {

// The name the settings cycle reads from the EEPROM is cut to this length.
// The whole description the EEPROM holds: the name field's 63 characters.
constexpr size_t kNameReadLength = kDeviceNameBytes - 1;

} // namespace

// linkA and linkB refer to the objects that ownedA and ownedB hold, so the owners have to be
// declared before the references in the class: members are initialised in the order of their
// declaration, whatever the order of this list.
DeviceSession::DeviceSession(ProgressSink* progress, UserDialogs* dialogs)
    : progress(progress), dialogs(dialogs), ownedA(std::make_unique<SpiLink>()),
      ownedB(std::make_unique<SpiLink>()), linkA(*ownedA), linkB(*ownedB) {}

DeviceSession::~DeviceSession() {
    // The users of linkA go before the link itself: the plug watch was started on it and the
    // device was built with a pointer to it.
    plugWatch.Stop();
    device.reset();
    LinkUnload(linkA);
    LinkUnload(linkB);
}

// The lines and the clock are handed to the interfaces as these are built, in MakeNand,
// MakeMemory, Connect and WithConfigurationFlash.
void DeviceSession::SetLines(const ProgramSettings& s) {
    resetLine = s.resetLine;
    chipSelectMmcLine = s.chipSelectMmcLine;
    chipSelectDspLine = s.chipSelectDspLine;
    chipSelectNorLine = s.chipSelectNorLine;
    spiClock = s.spiClock;
    LinkProvider provider = LinkProvider::kAuto;
    LinkParseProvider(std::string(s.usbLibrary.mb_str(wxConvLibc)), provider);
    LinkSetProvider(provider);
}

bool DeviceSession::LoadLibrary() {
    if (!LinkIsLoaded(linkA) && LinkLoad(linkA) != kLinkOk)
        return false;
    // Channel A alone decides the result. When channel B does not load, a later call tries it
    // again.
    if (!LinkIsLoaded(linkB))
        LinkLoad(linkB);
    return true;
}

// The labels are what OpenLink and MayConnectByItself look a device up by, so entries that share a
// name are told apart. Two devices named "Rec", one with the serial "S1" and one without a serial
// at index 1, become "Rec (S1)" and "Rec (#1)"; a single one stays "Rec". Entries without access
// share one text and get their index only when there are several.
void LabelDeviceEntries(std::vector<DeviceEntry>& entries) {
    size_t unreadable = 0;
    for (const DeviceEntry& e : entries)
        unreadable += e.accessible ? 0 : 1;
    for (DeviceEntry& e : entries) {
        if (!e.accessible) {
            e.label = DeviceSession::NoAccessLabel() +
                      (unreadable > 1 ? wxString::Format(" (#%d)", e.index) : wxString());
            continue;
        }
        size_t sameName = 0;
        for (const DeviceEntry& other : entries)
            sameName += other.name == e.name ? 1 : 0;
        if (sameName < 2) {
            e.label = e.name;
            continue;
        }
        // Blanks at the end go only where a suffix follows; a unique name is shown as it was read.
        wxString name = e.name;
        name.Trim();
        e.label =
            name + " (" + (e.serial.empty() ? wxString::Format("#%d", e.index) : e.serial) + ")";
    }
}

// The scan uses a link of its own and leaves the session's channels alone. The labelled list is
// also kept in `scanned`, where OpenLink later finds the serial number behind a label.
std::vector<DeviceEntry> DeviceSession::ScanDevices() {
    SpiLink scan;
    std::vector<DeviceEntry> entries;
    for (const LinkDevice& d : LinkListDevices(scan))
        entries.push_back({d.index, wxString(d.name.c_str(), wxConvLibc),
                           wxString(d.serial.c_str(), wxConvLibc), wxString(), d.recorder,
                           d.accessible});
    LinkUnload(scan);
    LabelDeviceEntries(entries);
    scanned = entries;
    return entries;
}

bool DeviceSession::WatchPlugs(std::function<void()> changed) {
    return plugWatch.Start(linkA, std::move(changed));
}

// A label that is not in the last scan gives false, so without a scan nothing connects by itself.
bool DeviceSession::MayConnectByItself(const wxString& label) const {
    for (const DeviceEntry& e : scanned)
        if (e.label == label)
            return e.recorder && e.accessible;
    return false;
}

wxString DeviceSession::NoAccessLabel() {
    return _("Recorder (no access: install the udev rule)");
}

wxString DeviceSession::LibraryDescription() const {
    return wxString(LinkLibraryDescription(linkA).c_str(), wxConvLibc);
}

bool DeviceSession::IsConnected() const {
    return device && device->IsConnected();
}

// An open link without a connected memory is a normal state: Connect leaves it so when the
// parameter record cannot be used.
bool DeviceSession::HasOpenLink() const {
    return LinkIsOpen(linkA);
}

// After a failed start the device object is gone, and the name kept by Connect still tells which
// memory was tried.
wxString DeviceSession::MemoryName() const {
    return device ? device->GetMemoryName() : memoryName;
}

wxString DeviceSession::OpenFailureReason() const {
    switch (linkA.failure) {
    case LinkFailure::kInUse:
        return _("the device is in use by another program");
    case LinkFailure::kPermission:
        return _("no permission for the USB device: install the package's udev rule");
    case LinkFailure::kUnplugged:
        return _("the device was unplugged");
    // These give an empty text, meaning that there is no particular reason to show. They are
    // listed without a default so that a compiler can point out a new value that is not handled.
    case LinkFailure::kNone:
    case LinkFailure::kNotFound:
    case LinkFailure::kOther:
        break;
    }
    return wxString();
}

bool DeviceSession::DeviceGone() const {
    return LinkIsGone(linkA) || LinkIsGone(linkB);
}

bool DeviceSession::StillPresent() {
    return LinkStillPresent(linkA);
}

wxString DeviceSession::DisconnectedText() {
    return _("The device was disconnected.");
}

wxString DeviceSession::RecordMayBeIncompleteText() {
    return _("The parameters may have been written only in part: the next connection finds them "
             "invalid and offers the defaults.");
}

std::unique_ptr<DeviceInterface> DeviceSession::MakeNand() {
    // The DSP's select line fills both select positions here, where MakeMemory gives the card a
    // line of its own.
    return std::make_unique<NANDInterface>(progress, chipSelectDspLine, chipSelectDspLine,
                                           resetLine, kLinkReadyLine, spiClock, &linkA, dialogs);
}

std::unique_ptr<DeviceInterface> DeviceSession::MakeMemory(bool card) {
    if (!card)
        return MakeNand();
    return std::make_unique<MMCInterface>(progress, chipSelectMmcLine, chipSelectDspLine, resetLine,
                                          kLinkReadyLine, spiClock, &linkA, dialogs);
}

bool DeviceSession::OpenLink(const wxString& label) {
    // The library may have been missing at start-up and installed since.
    if (!LoadLibrary())
        return false;
    // A device of the last scan, by its label or else by its name, is
    // opened by its serial number: devices of the same name stay apart.
    const DeviceEntry* picked = nullptr;
    // Two passes, so that a label matching anywhere in the list wins over a name matching earlier.
    // With "Rec (S1)" and "Rec (S2)" in the list, the bare text "Rec" matches no label and picks
    // the first of the two by name.
    for (const DeviceEntry& e : scanned)
        if (!picked && e.label == label)
            picked = &e;
    for (const DeviceEntry& e : scanned)
        if (!picked && e.name == label)
            picked = &e;
    if (picked && !picked->accessible) {
        // Its strings could not be read: its device node is not ours.
        linkA.failure = LinkFailure::kPermission;
        return false;
    }
    // A text that the scan does not know is taken as the device name itself and opened by its
    // channel description.
    const wxString name = picked ? picked->name : label;
    const std::string serial =
        picked ? std::string(picked->serial.mb_str(wxConvLibc)) : std::string();
    const std::string base(name.mb_str(wxConvLibc));
    // With a serial number the channel letter is appended to it: "S1" gives "S1A" and "S1B".
    auto open = [&](SpiLink& link, char channel) {
        return serial.empty() ? LinkOpen(link, LinkChannelDescription(base, channel).c_str())
                              : LinkOpenBySerial(link, (serial + channel).c_str());
    };
    // A refused connection may have left the device reachable for the
    // settings command; a new attempt starts from closed channels.
    if (LinkIsOpen(linkA))
        LinkClose(linkA);
    if (LinkIsOpen(linkB))
        LinkClose(linkB);
    if (open(linkA, 'A') != kLinkOk)
        return false;
    if (LinkInitMpsse(linkA) != kLinkOk) {
        // Closed again, so that HasOpenLink does not report a channel that cannot be used.
        LinkClose(linkA);
        return false;
    }
    // The result is not looked at: the flash and memory interfaces work over channel A, and the
    // connection goes on without channel B.
    open(linkB, 'B');
    deviceName = name;
    return true;
}

bool DeviceSession::Cancelled() const {
    return progress != nullptr && progress->IsCancelled();
}

// Drops the device and closes the channels before the outcome is returned. The failure exits of
// Connect pass through here, except those for a record that was reached but is invalid or
// unreadable.
ConnectOutcome DeviceSession::GiveUp(ConnectOutcome outcome) {
    Release();
    return outcome;
}

// Works in stages: open the link, read the record, start the memory. A cancel request is looked at
// between the stages, so it takes effect once the running stage has returned.
ConnectOutcome DeviceSession::Connect(const wxString& name, DeviceConfig& config) {
    wxLogDebug("ConnectToDevice");
    // Whatever an earlier attempt left behind goes first: each attempt runs
    // from the start.
    Release();
    memoryFailure.clear();
    startFailure.clear();
    if (!OpenLink(name))
        return GiveUp(ConnectOutcome::kLinkFailed);
    if (Cancelled())
        return GiveUp(ConnectOutcome::kCancelled);

    {
        NORInterface nor(progress, chipSelectNorLine, chipSelectDspLine, resetLine, kLinkReadyLine,
                         spiClock, &linkA);
        nor.Connect();
        if (!nor.IsConnected())
            return GiveUp(ConnectOutcome::kParametersUnreachable);
        // Read into a copy, so that a failed read leaves the caller's settings as they were.
        DeviceConfig read = config;
        const int result = nor.ReadConfiguration(read);
        nor.Disconnect(0);
        if (result != kConfigReadOk) {
            // Channel A stays open: the settings command reads the name and
            // offers defaults through it, which is how a user repairs the
            // record.
            return result == kConfigChecksumError ? ConnectOutcome::kParametersInvalid
                                                  : ConnectOutcome::kParametersUnreadable;
        }
        config = read;
    }
    if (Cancelled())
        return GiveUp(ConnectOutcome::kCancelled);

    // Has to agree with the type MakeMemory builds: the casts to MMCInterface here and in
    // RestartCard rest on this flag.
    targetIsCard = config.parameters.Destmemory == kDestCard;
    device = MakeMemory(targetIsCard);
    memoryName = device->GetMemoryName();
    // The return code is only logged; IsConnected below decides.
    if (device->Connect() != 0)
        wxLogDebug("Error connecting to device");
    lastCardStart =
        targetIsCard ? static_cast<MMCInterface*>(device.get())->LastStart() : CardStart::kReady;
    if (!device->IsConnected()) {
        // Both reasons are fetched now because GiveUp destroys the device that holds them.
        memoryFailure = device->ConnectFailure();
        startFailure = device->StartFailure();
        return GiveUp(ConnectOutcome::kMemoryFailed);
    }
    if (Cancelled())
        return GiveUp(ConnectOutcome::kCancelled);
    return ConnectOutcome::kConnected;
}

// Answers kNotConnected for a NAND target as well, since there is no card to start. The device
// object is kept when the start fails, so the call can be repeated.
CardStart DeviceSession::RestartCard() {
    if (!device || !targetIsCard)
        return CardStart::kNotConnected;
    auto* card = static_cast<MMCInterface*>(device.get());
    // The card that was taken out lost its state: release it and start it
    // from its power-up, as at connect.
    if (card->IsConnected())
        card->Disconnect(0);
    card->Connect();
    memoryFailure = card->ConnectFailure();
    startFailure = card->StartFailure();
    return card->LastStart();
}

// The device is disconnected while its channel is still open, and the channels are closed last.
// Each step checks its own state, so calling this with nothing open does no harm.
void DeviceSession::Release() {
    if (device && device->IsConnected())
        device->Disconnect(0);
    device.reset();
    if (LinkIsOpen(linkA))
        LinkClose(linkA);
    if (LinkIsOpen(linkB))
        LinkClose(linkB);
}

void DeviceSession::RequestCancel() {
    if (progress)
        progress->RequestCancel();
}

void DeviceSession::ClearCancel() {
    if (progress)
        progress->ClearCancel();
}

// True tells the caller that there is a memory to Resume. The device object and the channels stay,
// and Resume connects the same object again.
bool DeviceSession::Suspend() {
    if (!IsConnected())
        return false;
    device->Disconnect(0);
    return true;
}

int DeviceSession::Resume() {
    if (!device)
        return kSessionFailed;
    return device->Connect() == kDeviceOk && device->IsConnected() ? kSessionOk : kSessionFailed;
}

// Goes through a NAND interface of its own, whichever memory is the target. A connected `device`
// works over the same linkA and is not suspended here; that is left to the caller.
int DeviceSession::SetDeviceTime(std::time_t now) {
    auto nand = MakeNand();
    if (nand->Connect() != 0)
        wxLogDebug("Error connecting to Vadrel device.");
    // One reading of the clock gives both words, so they belong to the same instant. At 13:05:09
    // local time the time word is 0x000D0509, and any moment of 1970-01-01 UTC gives the day
    // number 2440588, logged as 0x253D8C.
    const DeviceClockWords w = DeviceClockFor(now);
    wxLogDebug("time: %d::%d::%d", w.localHour, w.localMinute, w.localSecond);
    wxLogDebug("jdate: 0x%X", static_cast<unsigned>(w.dayNumber));
    wxLogDebug("year, month, day: %d, %d, %d", w.localYear, w.localMonth, w.localDay);
    // MakeNand builds nothing but a NANDInterface, which makes this cast valid.
    auto* dsp = static_cast<NANDInterface*>(nand.get());
    const int result = dsp->SetTime(static_cast<uint32_t>(w.dayNumber), w.timeWord);
    nand->Disconnect(0);
    return result == kDeviceOk ? kSessionOk : kSessionFailed;
}

// 0 stands for a device that could not be connected.
uint32_t DeviceSession::ReadFirmwareVersion() {
    auto nand = MakeNand();
    nand->Connect();
    if (!nand->IsConnected())
        return 0;
    const uint32_t version = static_cast<NANDInterface*>(nand.get())->GetFirmwareVersion();
    nand->Disconnect(0);
    return version;
}

RecordOutcome DeviceSession::ReleaseWithAction(int action) {
    if (!IsConnected())
        return RecordOutcome::kNotConnected;
    switch (device->ReleaseWithAction(action)) {
    case kDeviceOk:
        return RecordOutcome::kStarted;
    case kDeviceNotReady:
        return RecordOutcome::kNotReady;
    case kDeviceNoRecording:
        return RecordOutcome::kNoRecording;
    // Any other code of the device counts as a command that was not delivered.
    default:
        return RecordOutcome::kSendFailed;
    }
}

// Connects the flash, runs `work` on it and disconnects before the result is returned. One int
// carries both kSessionUnreachable and the codes of `work`, so callers that tell them apart test
// for kSessionUnreachable first. A connected `device` on the same linkA is not suspended here.
template <typename Work> int DeviceSession::WithConfigurationFlash(Work work) {
    NORInterface nor(progress, chipSelectNorLine, chipSelectDspLine, resetLine, kLinkReadyLine,
                     spiClock, &linkA);
    nor.Connect();
    if (!nor.IsConnected())
        return kSessionUnreachable;
    const int result = work(nor);
    nor.Disconnect(0);
    return result;
}

ParameterReadOutcome DeviceSession::ReadParameters(DeviceConfig& config) {
    // Cleared ahead of the first exit, so that a failed read does not leave an earlier record
    // marked as valid.
    config.ParametersValid = 0;
    if (!LinkIsOpen(linkA))
        return ParameterReadOutcome::kNotConnected;
    config.DeviceNameValid = 0;
    // The name field now shows what the device holds (or nothing): a name
    // marked earlier and not programmed then is no longer the user's choice.
    config.DeviceNameChanged = 0;
    // One byte longer than the length LinkReadName is given, and zeroed, so that a name of full
    // length still ends in a zero.
    char name[kNameReadLength + 1] = {};
    if (LinkReadName(linkA, name, kNameReadLength) != kLinkOk) {
        wxLogDebug("reading name from device failed");
        // A name that cannot be read does not end the call: the field is emptied, DeviceNameValid
        // stays 0 and the parameters are read all the same.
        SetDeviceName(config, "");
    } else {
        SetDeviceName(config, name);
        config.DeviceNameValid = 1;
    }
    const int result = WithConfigurationFlash(
        [&config](NORInterface& nor) { return nor.ReadConfiguration(config); });
    if (result == kSessionUnreachable)
        return ParameterReadOutcome::kUnreachable;
    if (result == kConfigReadOk)
        return ParameterReadOutcome::kRead;
    return result == kConfigChecksumError ? ParameterReadOutcome::kInvalid
                                          : ParameterReadOutcome::kUnreadable;
}

int DeviceSession::WriteParameters(DeviceConfig& config) {
    // A record that is unchanged or not valid is never written, and the caller gets 0 as for
    // nothing to do.
    if (!config.ParametersChanged || !config.ParametersValid)
        return 0;
    wxLogDebug("Writing new parameter.");
    const int result = WithConfigurationFlash(
        [&config](NORInterface& nor) { return nor.WriteConfiguration(config); });
    return result == kDeviceOk ? kSessionOk : kSessionFailed;
}

RenameOutcome DeviceSession::WriteName(DeviceConfig& config) {
    if (!config.DeviceNameChanged)
        return RenameOutcome::kUnchanged;
    wxLogDebug("Writing new device name.");
    if (LinkWriteName(linkA, config.DeviceName) != kLinkOk) {
        wxLogDebug("Writing new device name failed");
        // DeviceNameChanged stays set, so a later call tries to write the name again.
        return RenameOutcome::kWriteFailed;
    }
    // Programmed: the name is the device's now, whatever the port cycle does.
    config.DeviceNameChanged = 0;
    // kCycleFailed therefore still means that the name has been written.
    if (LinkCyclePort(linkA) != kLinkOk)
        return RenameOutcome::kCycleFailed;
    return RenameOutcome::kRenamed;
}

int DeviceSession::ReadRecord(DeviceParameters& parameters) {
    if (!LinkIsOpen(linkA))
        return kRecordUnreachable;
    DeviceConfig local;
    // The read starts from zeroed flags and fields. The caller's `parameters` are assigned only
    // after a good read and keep their values on each failure.
    std::memset(&local, 0, sizeof local);
    const int result = WithConfigurationFlash(
        [&local](NORInterface& nor) { return nor.ReadConfiguration(local); });
    if (result == kSessionUnreachable)
        return kRecordUnreachable;
    if (result == kConfigChecksumError)
        return kRecordInvalid;
    if (result != kConfigReadOk)
        return kRecordUnreadable;
    parameters = local.parameters;
    return kRecordOk;
}

int DeviceSession::WriteRecord(const DeviceParameters& parameters) {
    if (!LinkIsOpen(linkA))
        return kRecordUnreachable;
    DeviceConfig local;
    std::memset(&local, 0, sizeof local);
    local.parameters = parameters;
    // Both flags are set by hand, the same two that WriteParameters asks for before it writes a
    // record.
    local.ParametersValid = 1;
    local.ParametersChanged = 1;
    const int result = WithConfigurationFlash(
        [&local](NORInterface& nor) { return nor.WriteConfiguration(local); });
    if (result == kSessionUnreachable)
        return kSessionUnreachable;
    return result == kDeviceOk ? kSessionOk : kSessionFailed;
}

} // namespace vadrel
