// The device work behind the front ends: finding devices, the connect
// sequence, the commands that need the DSP for a moment, and the parameter
// and name cycle. Operations return outcomes; the front end turns them into
// message boxes, status texts and enabled states (the window) or messages
// and exit codes (the command line).
#pragma once

#include "device/CardStart.h"
#include "device/DeviceInterface.h"
#include "link/LinkChoice.h"
#include "link/PlugWatch.h"
#include "params/DeviceParameters.h"
#include "params/ProgramSettings.h"

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace vadrel {

class DeviceInterface;
class ProgressSink;
class UserDialogs;
struct SpiLink;

// Results of the session's integer operations.
enum SessionResult : int {
    kSessionOk = 0,
    kSessionFailed = -1,
    // The configuration flash did not connect (or channel A is not open).
    kSessionUnreachable = -2,
};

// How a release with a recording action ended.
enum class RecordOutcome {
    kStarted,      // the DSP took the action
    kNotConnected, // no connected memory to release
    kNotReady,     // the DSP's ready line was low or unreadable: nothing sent
    kSendFailed,   // the release command could not be sent
    kNoRecording,  // the memory does not pass recording actions to the DSP
};

// How the connect sequence ended.
enum class ConnectOutcome {
    kConnected,             // the memory interface is connected
    kLinkFailed,            // channel A could not be opened or put into MPSSE mode
    kParametersUnreachable, // the configuration flash did not connect
    kParametersUnreadable,  // the flash connected but the record could not be read
    kParametersInvalid,     // the record was read and failed its integrity rule
    kMemoryFailed,          // the memory interface did not connect
    kCancelled,             // RequestCancel came between two steps: nothing is left open
};

// What reading the parameters for the settings dialog found.
enum class ParameterReadOutcome {
    kRead,         // name (if readable) and record read
    kNotConnected, // channel A is not open
    kUnreachable,  // the configuration flash did not connect
    kUnreadable,   // the flash connected but reading the record failed
    kInvalid,      // the record was read and failed its checksum
};

// Results of ReadRecord and WriteRecord.
enum RecordResult : int {
    kRecordOk = 0,
    kRecordInvalid = -1, // read, but failed its checksum (ReadRecord); not written (WriteRecord)
    kRecordUnreachable = -2, // channel A is not open or the configuration flash did not connect
    kRecordUnreadable = -3,  // the flash connected but reading the record failed
};

// What programming a new name ended with.
enum class RenameOutcome {
    kUnchanged,   // the name was not marked as changed
    kWriteFailed, // the EEPROM could not be programmed; the name stays marked
    kCycleFailed, // programmed, but the port could not be cycled
    kRenamed,     // programmed and the port cycled: rescan and reconnect
};

// Whether the device must be found again after a rename: a programmed name
// shows once the device has enumerated anew (a port cycle or a replug), and
// the open channels belong to the device as it was listed before.
inline bool RenameEndsConnection(RenameOutcome outcome) {
    return outcome == RenameOutcome::kCycleFailed || outcome == RenameOutcome::kRenamed;
}

struct DeviceEntry {
    int index;       // the driver's list index of channel A; menu id 6000 + index
    wxString name;   // description without the channel letter
    wxString serial; // channel A's serial number without its letter; may be empty
    wxString label;  // what a device list shows: the name, and where names
                     // repeat, the serial number (or list position) beside it
    // The library showed the recorder's identity (false: only its
    // description listed it, and it may be any adapter of the chip family).
    bool recorder = true;
    // The recorder's strings could be read; false: no permission for the
    // USB device, and the label says so.
    bool accessible = true;
};

// The labels of a scan: the name alone where it is unique, "name (serial)"
// where several devices share it.
void LabelDeviceEntries(std::vector<DeviceEntry>& entries);

class DeviceSession {
public:
    // `progress` receives the progress of downloads; `dialogs` asks the
    // questions the device layer must ask itself. Either may be null.
    DeviceSession(ProgressSink* progress, UserDialogs* dialogs);
    ~DeviceSession(); // deletes the interface and unloads the library

    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // The lines and the clock the interfaces are built with, and the USB
    // library the next load uses (an unknown choice counts as "auto").
    void SetLines(const ProgramSettings& settings);

    // Loads the library into both channel links. False when channel A's fails.
    bool LoadLibrary();
    // Lists the attached devices with a link of the scan's own. The session
    // keeps the list: Connect and OpenLink take a label or name from it and
    // open that very device by its serial number.
    std::vector<DeviceEntry> ScanDevices();
    // Whether the device of the last scan listed as `label` may be connected
    // without the user picking it: a recorder by its identity whose strings
    // could be read. Automatic and plug-in connections take no other.
    bool MayConnectByItself(const wxString& label) const;
    // What a device list shows for a recorder whose strings cannot be read.
    static wxString NoAccessLabel();
    // Watches the bus for recorders arriving and leaving by the USB stack's
    // events (the libusb under libftdi1): `changed` is called on a thread of
    // the watch's own at each. False where the library in use has no such
    // events (the D2XX library): the front end lists the bus on a timer.
    // Call after LoadLibrary.
    bool WatchPlugs(std::function<void()> changed);
    // Ends the watch; `changed` is not called after it returns.
    void StopPlugWatch() { plugWatch.Stop(); }
    // The library in use and its version ("libftdi1 1.5"); empty while none
    // is loaded.
    wxString LibraryDescription() const;

    // The connect sequence: opens the links, reads the parameter record into
    // `config` (left unchanged when the record is invalid), creates and
    // connects the interface for the memory the record names. Every failure
    // ends with no interface and closed links, so the next Connect starts
    // from the beginning; only after a record that is invalid or could not
    // be read does channel A stay open, for the settings command that
    // repairs it. A cancel (RequestCancel, from any thread) is taken between
    // the steps and releases everything. May run on a worker thread while
    // nothing else uses the session.
    ConnectOutcome Connect(const wxString& name, DeviceConfig& config);
    // Starts the memory card of a card connection again, as after the card
    // was taken out and put back: card start-up and mount. The listing and
    // the free space are read afresh afterwards. kCardNotConnected when the
    // connection is not to a card.
    CardStart RestartCard();
    // Opens the links of the device `name` and nothing else: enough for the
    // configuration flash and the name, whatever the record says or whether
    // the memory it names is there. False when channel A could not be
    // opened or put into MPSSE mode.
    bool OpenLink(const wxString& name);
    // Releases the device (no reset pulse) and closes both links.
    void Release();

    DeviceInterface* Device() const { return device.get(); }
    bool IsConnected() const;
    // Whether the device's link is open: a device was opened, and it may be
    // connected or suspended (its parameters can be read and written).
    bool HasOpenLink() const;
    // The memory chosen at connect time: true for the card.
    bool TargetIsCard() const { return targetIsCard; }
    // How the card's start ended at the last connect to a card (kReady for
    // the built-in memory): what a kMemoryFailed connect says to the user.
    CardStart LastCardStart() const { return lastCardStart; }
    wxString MemoryName() const;
    // Why channel A could not be opened, for the user ("the device is in
    // use by another program", ...); empty when the library gave no reason
    // worth telling (or the last open succeeded).
    wxString OpenFailureReason() const;
    // Why the memory of the last Connect or RestartCard was refused, in
    // words ("the card's file system is damaged: ..."); empty when it simply
    // did not connect.
    wxString MemoryFailure() const { return memoryFailure; }
    // Why the memory of the last Connect or RestartCard did not start (no
    // card, a card that did not start, a card that stays busy); empty when
    // there is nothing more to say.
    wxString StartFailure() const { return startFailure; }
    // True once the library said the device is gone (unplugged, powered
    // off) during an operation: whatever failed then failed for that alone,
    // and the front end says DisconnectedText() once instead.
    bool DeviceGone() const;
    // While channel A is open: asks the USB device whether it is still
    // there, with no traffic to the device's lines; false once it left.
    bool StillPresent();
    static wxString DisconnectedText();
    // Added to DisconnectedText() when the parameter record was being
    // written: the record may be incomplete.
    static wxString RecordMayBeIncompleteText();
    const wxString& DeviceName() const { return deviceName; }
    SpiLink& LinkA() { return linkA; }

    // Asks a running transfer to stop at its next chunk and its worker to
    // stop after the file: sets the progress sink's cancel flag. Any thread.
    void RequestCancel();
    // Clears the cancel flag; a new run starts with it.
    void ClearCancel();

    // Disconnects the current interface if it is connected; true when it was.
    bool Suspend();
    // Connects the current interface again: 0 or -1.
    int Resume();

    // Sets the device clock from `now` through a temporary built-in-memory
    // interface. kSessionFailed when the temporary interface could not
    // connect or the device refused.
    int SetDeviceTime(std::time_t now);
    // The firmware version word through a temporary interface; 0 when none.
    uint32_t ReadFirmwareVersion();

    // Recording: the action goes to the DSP as the interface releases it.
    RecordOutcome ReleaseWithAction(int action);

    // Settings cycle. Reads the whole name and the record; clears
    // DeviceNameChanged, as the name field then holds the device's own name.
    ParameterReadOutcome ReadParameters(DeviceConfig& config);
    // Writes the record if ParametersChanged and ParametersValid are set:
    // kSessionOk written or nothing to write, kSessionFailed failed.
    int WriteParameters(DeviceConfig& config);
    // Programs DeviceName if DeviceNameChanged is set and cycles the port;
    // the flag is cleared once the name is programmed.
    RenameOutcome WriteName(DeviceConfig& config);

    // Reads the record alone (for saving a configuration file): a
    // RecordResult.
    int ReadRecord(DeviceParameters& parameters);
    // Writes a record (from a loaded configuration file): kRecordOk,
    // kRecordUnreachable or kRecordInvalid (the write failed).
    int WriteRecord(const DeviceParameters& parameters);

private:
    std::unique_ptr<DeviceInterface> MakeNand();
    std::unique_ptr<DeviceInterface> MakeMemory(bool card);
    // Runs `work` on a connected configuration-flash interface; its result,
    // or kSessionUnreachable when the flash did not connect.
    template <typename Work> int WithConfigurationFlash(Work work);
    bool Cancelled() const;
    // A failed or cancelled connect: nothing stays connected or open.
    ConnectOutcome GiveUp(ConnectOutcome outcome);

    ProgressSink* progress;
    UserDialogs* dialogs;
    // The two channels' links, owned here; their records stay out of the
    // front ends' sight.
    std::unique_ptr<SpiLink> ownedA;
    std::unique_ptr<SpiLink> ownedB;
    SpiLink& linkA;
    SpiLink& linkB;
    std::unique_ptr<DeviceInterface> device;
    bool targetIsCard = false;
    CardStart lastCardStart = CardStart::kReady;
    wxString deviceName;
    wxString memoryName; // of the last interface made, kept after a failure
    wxString memoryFailure;
    wxString startFailure;
    std::vector<DeviceEntry> scanned;
    LinkPlugWatch plugWatch;
    int resetLine = 6;
    int chipSelectMmcLine = 5;
    int chipSelectDspLine = 4;
    int chipSelectNorLine = 3;
    int spiClock = 6000000;
};

} // namespace vadrel
