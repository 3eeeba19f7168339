#include "device/NANDInterface.h"

#include "common/ByteOrder.h"
#include "device/ClipRepair.h"
#include "device/LocalFile.h"
#include "device/NandFileName.h"
#include "device/UserDialogs.h"
#include "link/SpiLink.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cstdio>
#include <cstring>

namespace vadrel {

namespace {

uint16_t LineMask(int line) { return static_cast<uint16_t>(1u << line); }

// The byte a poll read, for the debug line; control bytes show as '.'.
char Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

} // namespace

NANDInterface::NANDInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                             int resetLine, int readyLine, int spiClock, SpiLink* link,
                             UserDialogs* dialogs)
    : DeviceInterface(parent, chipSelectLine, dspSelectLine, resetLine, readyLine, spiClock, link,
                      dialogs),
      transferBuffer(kNandTransferBufferSize) {}

NANDInterface::~NANDInterface() {
    if (connected)
        NANDInterface::Disconnect(0);  // this class's release, without a reset pulse
}

bool NANDInterface::TryBefore(wxEvent& event) {
    // "Stop download" reaches the interface as a command event with the
    // cancel identifier (a menu command from the window, or a thread event).
    if (event.GetId() == kCancelDownloadEventId &&
        (event.IsCommandEvent() || event.GetEventType() == wxEVT_THREAD)) {
        RequestCancel();
        return true;
    }
    return DeviceInterface::TryBefore(event);
}

// ---------------------------------------------------------------- primitives

int NANDInterface::Select(bool send) {
    return LinkSetPins(*link, LineMask(chipSelectLine), false, send);
}

int NANDInterface::Deselect(bool send) {
    return LinkSetPins(*link, LineMask(chipSelectLine), true, send);
}

void NANDInterface::ReleaseSelect() { Deselect(true); }

NANDInterface::PollResult NANDInterface::PollToken(uint8_t token, int maxPolls) {
    uint8_t* byte = transferBuffer.data();
    for (int poll = 0; poll < maxPolls; ++poll) {
        Select(false);
        if (LinkRead(*link, byte, 1) != kLinkOk) {
            ReleaseSelect();
            return PollResult::ReadFailed;
        }
        Deselect(false);  // goes out with the next exchange
        wxLogDebug("waiting for start token, read: 0x%X;'%c'", *byte, Printable(*byte));
        if (*byte == token)
            return PollResult::Found;
    }
    return PollResult::Timeout;
}

// Select, command, deselect: one USB write.
int NANDInterface::SendCommand(const uint8_t* bytes, uint32_t length) {
    if (Select(false) != kLinkOk || LinkWrite(*link, bytes, length, false) != kLinkOk) {
        ReleaseSelect();
        return kDeviceError;
    }
    return Deselect(true) == kLinkOk ? kDeviceOk : kDeviceError;
}

// ---------------------------------------------------------------- connect

int NANDInterface::Connect() {
    wxLogDebug("NAND connect");
    if (!link || !LinkIsOpen(*link))
        return kDeviceError;
    connected = false;

    wxLogDebug("Set baud rate");
    if (LinkSetClock(*link, spiClock) != kLinkOk)
        return kDeviceError;

    wxLogDebug("set CS low");
    if (LinkSetPinDirection(*link, resetLine, true) != kLinkOk ||
        LinkSetPinDirection(*link, chipSelectLine, true) != kLinkOk ||
        LinkSetPinDirection(*link, readyLine, false) != kLinkOk ||
        LinkSetPin(*link, chipSelectLine, true) != kLinkOk ||
        LinkSetPin(*link, resetLine, true) != kLinkOk)
        return kDeviceError;

    // The DSP needs time after reset before it watches its chip select; a low
    // chip select then asks it to raise the ready line.
    LinkSleep(*link, dsp::kResetSettleMs);
    if (LinkSetPin(*link, chipSelectLine, false) != kLinkOk) {
        ReleaseSelect();
        return kDeviceError;
    }

    wxLogDebug("wait for ACBUS0 from DSP");
    bool ready = false;
    for (int poll = 0; poll < dsp::kReadyLinePolls; ++poll) {
        uint16_t value = 0;
        if (LinkReadPin(*link, readyLine, value) != kLinkOk) {
            ReleaseSelect();
            return kDeviceError;
        }
        if (value & LineMask(readyLine)) {
            wxLogDebug("handshake with DSP ok (ACBUS0 is high)");
            ready = true;
            break;
        }
        wxLogDebug("ACBUS0 is low -> will try again");
        LinkSleep(*link, dsp::kReadyLinePollMs);
    }
    if (Deselect(true) != kLinkOk)
        return kDeviceError;
    if (!ready) {
        wxLogDebug("handshake with DSP faild!!! (ACBUS0 is low)");
        return kDeviceError;
    }

    wxLogDebug("try to read software version number");
    // Only a wrong header is worth another try (after a resynchronisation);
    // a failed USB transfer means the device is not reachable.
    QueryOutcome outcome = QueryOutcome::Repeat;
    for (int tries = 0; tries < dsp::kVersionQueryTries && outcome == QueryOutcome::Repeat; ++tries)
        outcome = QueryVersion();
    if (outcome != QueryOutcome::Finished) {
        wxLogDebug("read version from DSP faild!");
        return kDeviceError;
    }
    connected = true;
    return kDeviceOk;
}

NANDInterface::QueryOutcome NANDInterface::QueryVersion() {
    uint8_t* buffer = transferBuffer.data();
    if (Select(true) != kLinkOk) {
        wxLogDebug("SPI select error 1");
        return QueryOutcome::TransferFailed;
    }
    std::memcpy(buffer, dsp::kQueryVersion, dsp::kCommandSize);
    if (LinkWrite(*link, buffer, dsp::kCommandSize, true) != kLinkOk) {
        wxLogDebug("SPI write error");
        ReleaseSelect();
        return QueryOutcome::TransferFailed;
    }
    if (Deselect(true) != kLinkOk) {
        wxLogDebug("SPI deselect error 1");
        return QueryOutcome::TransferFailed;
    }

    PollResult token = PollToken(dsp::kStartToken, dsp::kVersionTokenPolls);
    if (token == PollResult::ReadFailed) {
        wxLogDebug("read start token faild");
        return QueryOutcome::TransferFailed;
    }
    // Without a token the reply is read all the same: the header decides.
    if (token == PollResult::Timeout)
        wxLogDebug("no start token received: timout");

    wxLogDebug("start token K received");
    if (Select(false) != kLinkOk) {
        wxLogDebug("SPI select error 2");
        ReleaseSelect();
        return QueryOutcome::TransferFailed;
    }
    if (LinkRead(*link, buffer, dsp::kVersionReplySize) != kLinkOk) {
        wxLogDebug("error read start sequence read version command; ");
        ReleaseSelect();
        return QueryOutcome::TransferFailed;
    }
    if (Deselect(true) != kLinkOk) {
        wxLogDebug("SPI deselect error 2");
        return QueryOutcome::TransferFailed;
    }

    if (!dsp::HeaderIs(buffer, dsp::kVersionHeader)) {
        wxLogDebug("wrong header, try again");
        Resync();
        return QueryOutcome::Repeat;
    }
    firmwareVersion = Load32LE(buffer + 3);
    memorySize = Load32LE(buffer + 7);
    freeMemory = Load32LE(buffer + 11);
    wxLogDebug("version number is: %02d.%02d.%02d.%02d", buffer[6], buffer[5], buffer[4], buffer[3]);
    wxLogDebug("Dev. memory: %u bytes", memorySize);
    wxLogDebug("free memory: %u bytes", freeMemory);
    return QueryOutcome::Finished;
}

void NANDInterface::Resync() {
    uint8_t* buffer = transferBuffer.data();
    std::memset(buffer, dsp::kResyncFiller, dsp::kResyncBlockSize);
    for (int attempt = 0; attempt < dsp::kResyncLimit; ++attempt) {
        wxLogDebug("sync");
        Select(false);
        if (LinkWrite(*link, buffer, dsp::kResyncBlockSize, false) != kLinkOk) {
            wxLogDebug("error writing for sync");
            ReleaseSelect();
            return;
        }
        Deselect(true);
        Select(false);
        uint8_t answer = 0;
        if (LinkRead(*link, &answer, 1) != kLinkOk) {
            ReleaseSelect();
            wxLogDebug("read for sync faild");
            return;
        }
        Deselect(false);
        if (answer == dsp::kWaitByte)
            break;
    }
    // The last deselect is still queued; release the DSP now rather than
    // with whatever exchange comes next.
    LinkFlush(*link);
}

bool NANDInterface::IsConnected() { return connected; }

// ---------------------------------------------------------------- file list

int NANDInterface::GetFileList(const wxString& /*directory*/, wxArrayString& names,
                               wxArrayString& sizes) {
    if (!connected)
        return kDeviceError;
    fileNumbers.clear();
    uint8_t* buffer = transferBuffer.data();
    std::memcpy(buffer, dsp::kListNames, dsp::kCommandSize);
    if (SendCommand(buffer, dsp::kCommandSize) != kDeviceOk)
        return kDeviceError;

    PollResult token = PollToken(dsp::kStartToken, dsp::kListTokenPolls);
    if (token != PollResult::Found) {
        wxLogDebug(token == PollResult::ReadFailed ? "read start token faild"
                                                   : "no start token received: timout");
        ReleaseSelect();
        return kDeviceError;
    }
    wxLogDebug("start token K received");
    Select(false);
    if (LinkRead(*link, buffer, dsp::kHeaderSize) != kLinkOk) {
        ReleaseSelect();
        return kDeviceError;
    }
    Deselect(true);
    if (!dsp::HeaderIs(buffer, dsp::kNamesHeader)) {
        wxLogDebug("header for filenames incorrect: 0x%2X, 0x%2X, 0x%2X, 0x%2X", buffer[0],
                   buffer[1], buffer[2], buffer[3]);
        wxLogDebug(" = %c, %c, %c, %c", Printable(buffer[0]), Printable(buffer[1]),
                   Printable(buffer[2]), Printable(buffer[3]));
        return kDeviceError;
    }

    int count = 0;
    bool end = false;
    while (!end) {
        // Each block is announced by the ready byte.
        token = PollToken(dsp::kReadyByte, dsp::kListBlockPolls);
        if (token != PollResult::Found) {
            wxLogDebug(token == PollResult::ReadFailed ? "read start token faild"
                                                       : "no start token received: timout");
            ReleaseSelect();
            return kDeviceError;
        }
        Select(false);
        if (LinkRead(*link, buffer, dsp::kNameBlockSize) != kLinkOk) {
            ReleaseSelect();
            wxLogDebug("read file info faild");
            return kDeviceError;
        }
        Deselect(false);
        for (int i = 0; i < dsp::kEntriesPerBlock; ++i) {
            dsp::FileEntry entry = dsp::ParseFileEntry(buffer + i * dsp::kEntrySize);
            if (dsp::IsEndOfList(entry.number)) {
                end = true;
                break;
            }
            wxString name = wxString::FromAscii(NandFileName(entry).c_str());
            wxLogDebug("%s", name);
            names.Add(name);
            sizes.Add(wxString::Format("%u", entry.size));
            fileNumbers[name] = entry.number;
            ++count;
        }
    }
    if (LinkFlush(*link) != kLinkOk) {
        wxLogDebug("error flush buffer after read file names");
        return kDeviceError;
    }
    wxLogDebug("number of files: %d", count);
    return kDeviceOk;
}

bool NANDInterface::FileNumberForName(const wxString& name, uint32_t& number) const {
    auto it = fileNumbers.find(name);
    if (it != fileNumbers.end()) {
        number = it->second;
        return true;
    }
    // A name from before the last listing: the first four characters carry
    // the number as the listing showed it.
    unsigned long shown = 0;
    if (name.length() < 4 || !name.Left(4).ToULong(&shown))
        return false;
    number = static_cast<uint32_t>(shown);
    return true;
}

// ---------------------------------------------------------------- download

namespace {

constexpr size_t kFileHeaderSize = 20;
constexpr char kClipType[] = "avi";

} // namespace

int NANDInterface::DownloadFile(const wxString& localDirectory, const wxString& fileName,
                                int overwriteMode) {
    if (!connected)
        return kDeviceError;
    cancelRequested = false;
    wxLogDebug("Try to download file %s", fileName);
    // The name is joined to the download directory: only a plain file name
    // from the listing is accepted.
    uint32_t number = 0;
    if (!IsPlainFileName(fileName) || !FileNumberForName(fileName, number))
        return kDeviceError;

    if (!wxDirExists(localDirectory)) {
        ShowMessage(_("Local directory ") + localDirectory + _(" does not exists!"),
                    _("Check download directory"));
        return kDownloadFailedShown;
    }
    if (!MayReplaceLocalFile(LocalPath(localDirectory, fileName), overwriteMode))
        return kDownloadKept;

    // The request goes out only after the local checks: a skipped or refused
    // file must not leave the DSP in the middle of an unread reply.
    uint8_t* buffer = transferBuffer.data();
    dsp::BuildReadFileCommand(number, buffer);
    if (SendCommand(buffer, dsp::kReadFileCommandSize) != kDeviceOk) {
        wxLogDebug("error writing filename to device: %d; %s", kDeviceError, fileName);
        return kDeviceError;
    }

    PollResult token = PollToken(dsp::kStartToken, dsp::kDownloadTokenPolls);
    if (token == PollResult::ReadFailed) {
        wxLogDebug("read start token faild");
        return kDeviceError;
    }
    if (token == PollResult::Timeout) {
        wxLogDebug("no start token received: timout");
        ReleaseSelect();
        Resync();
        return kDeviceError;
    }
    wxLogDebug("start token K received");
    Select(false);
    if (LinkRead(*link, buffer, dsp::kHeaderSize) != kLinkOk) {
        wxLogDebug("error read start sequence of file data: %d; %s", kDeviceError, fileName);
        ReleaseSelect();
        return kDeviceError;
    }
    Deselect(true);
    if (!dsp::HeaderIs(buffer, dsp::kFileHeader)) {
        wxLogDebug("incorect header: K.%x.%x.%x", buffer[0], buffer[1], buffer[2]);
        wxLogDebug("incorect header: K.%c.%c.%c", Printable(buffer[0]), Printable(buffer[1]),
                   Printable(buffer[2]));
        // Nothing was delivered: that is a failure the user must hear of.
        return kDeviceError;
    }

    wxLogDebug("start sequence KQWF received for file: %u", number);
    bool ok = Select(true) == kLinkOk && LinkRead(*link, buffer, kFileHeaderSize) == kLinkOk;
    if (Deselect(true) != kLinkOk || !ok)
        return kDeviceError;
    const uint32_t headerNumber = Load32LE(buffer);
    const uint32_t fileSize = Load32LE(buffer + 16);
    const bool isClip = std::memcmp(buffer + 4, kClipType, 3) == 0;
    wxLogDebug("file number is: %u", headerNumber);
    wxLogDebug("file size is: %u", fileSize);
    wxLogDebug("file type is: %c%c%c", Printable(buffer[4]), Printable(buffer[5]),
               Printable(buffer[6]));
    if (headerNumber != number)
        return kDeviceError;

    // The file is written beside its target and moved into place only when
    // complete, so a failed or stopped transfer never destroys a good file.
    LocalDownloadFile file;
    if (!file.Open(localDirectory, fileName)) {
        ShowMessage(_("Error creating file. Maybe this file is in use by another program?") +
                        "\n(" + file.ErrorText() + ")",
                    fileName);
        // The reply is still waiting in the DSP.
        Resync();
        return kDownloadFailedShown;
    }

    uint32_t remaining = fileSize;
    bool complete = true;
    bool writeFailed = false;
    // Each chunk's deselect waits in the queue and goes out with the next
    // chunk's select and read command: one USB write per chunk.
    while (remaining > kNandTransferBufferSize) {
        ok = Select(false) == kLinkOk &&
             LinkRead(*link, buffer, kNandTransferBufferSize) == kLinkOk;
        Deselect(false);
        if (!ok) {
            complete = false;
            break;
        }
        if (!file.Write(buffer, kNandTransferBufferSize)) {
            writeFailed = true;
            complete = false;
            break;
        }
        remaining -= kNandTransferBufferSize;
        if (cancelRequested) {
            complete = false;
            break;
        }
        if (parent)
            parent->DownloadProgress(static_cast<int>((fileSize - remaining) * 100.0 / fileSize));
    }
    if (LinkFlush(*link) != kLinkOk)
        complete = false;
    if (complete && remaining > 0) {
        ok = Select(false) == kLinkOk && LinkRead(*link, buffer, remaining) == kLinkOk;
        if (ok && !file.Write(buffer, remaining)) {
            writeFailed = true;
            ok = false;
        }
        Deselect(true);
        complete = ok;
        if (ok)
            wxLogDebug("%u of %u bytes received", fileSize, fileSize);
    }

    // The repair works from the trailer at the very end of the clip, so
    // only a complete transfer is repaired.
    bool repaired = true;
    if (complete && isClip) {
        wxLogDebug("postprocessing file.");
        ClipRepairOptions options;
        options.debugLog = [](const std::string& line) { wxLogDebug("%s", line); };
        int result = RepairClip(file.Handle(), options);
        wxLogDebug("postprocessing file. Return value is %d", result);
        repaired = ClipRepairSucceeded(result);
        if (!repaired)
            ShowMessage(_("Unable to repair file."), _("Invalid file."));
        else if (result != kClipIntact)
            ShowMessage(_("File repaired, one or more frames may be lost."), _("Invalid file."));
    }
    if (complete) {
        if (!file.Commit()) {
            ShowMessage(_("Download failed for file: ") + fileName + " (" + file.ErrorText() + ")",
                        _("Message"));
            return kDownloadFailedShown;
        }
        // The file carries the time the device recorded it.
        std::time_t recorded = 0;
        if (NandRecordingTime(fileName, recorded))
            file.SetModificationTime(recorded);
        // A clip that could not be repaired is kept as it came: the user may
        // still want its bytes, but the download did not succeed.
        return repaired ? kDownloadDone : kDownloadRepairFailed;
    }
    // Nothing of an incomplete transfer stays under the file's name.
    file.Abandon();
    if (cancelRequested && !writeFailed) {
        Resync();  // the rest of the file is still waiting in the DSP
        return kDownloadStopped;
    }
    if (writeFailed) {
        Resync();
        ShowMessage(_("Download failed for file: ") + fileName + " (" + file.ErrorText() + ")",
                    _("Message"));
        return kDownloadFailedShown;
    }
    // A transfer that did not deliver the whole file is a failure.
    return kDownloadFailed;
}

bool NANDInterface::RecordingTime(const wxString& fileName, std::time_t& when) {
    return NandRecordingTime(fileName, when);
}

// ---------------------------------------------------------------- erase

int NANDInterface::DeleteFile(const wxString& /*directory*/, const wxString& /*fileName*/) {
    if (!connected)
        return kDeviceError;
    wxLogDebug("start deleteing all files on NAND flash");
    uint8_t* buffer = transferBuffer.data();
    std::memcpy(buffer, dsp::kEraseAll, dsp::kCommandSize);
    if (Select(true) != kLinkOk || LinkWrite(*link, buffer, dsp::kCommandSize, true) != kLinkOk ||
        Deselect(true) != kLinkOk) {
        ReleaseSelect();
        return kDeviceError;
    }

    bool done = false;
    for (int poll = 0; poll < dsp::kErasePolls && !done; ++poll) {
        Select(false);
        uint8_t answer = 0;
        if (LinkRead(*link, &answer, 1) != kLinkOk) {
            ReleaseSelect();
            wxLogDebug("read start token faild");
            return kDeviceError;
        }
        Deselect(true);
        if (answer != dsp::kReadyByte && answer != dsp::kWaitByte)
            wxLogDebug("waiting for start token, read: 0x%X;'%c'", answer, Printable(answer));
        if (answer == dsp::kReadyByte)
            done = true;
        else
            LinkSleep(*link, dsp::kErasePollMs);
    }
    if (!done) {
        wxLogDebug("delete; no start token received: timout");
        return kDeviceError;
    }
    wxLogDebug("finished deleteing all files on NAND flash");
    QueryVersion();  // refreshes the memory figures
    return kDeviceOk;
}

// ---------------------------------------------------------------- clock

int NANDInterface::SetTime(uint32_t dayNumber, uint32_t timeOfDay) {
    if (!connected)
        return kDeviceError;
    uint8_t* buffer = transferBuffer.data();
    dsp::BuildSetTimeCommand(dayNumber, timeOfDay, buffer);
    wxLogDebug("set time on device: %02x, %02x, %02x, %02x:: %02x, %02x, %02x, %02x", buffer[4],
               buffer[5], buffer[6], buffer[7], buffer[8], buffer[9], buffer[10], buffer[11]);
    if (SendCommand(buffer, dsp::kSetTimeCommandSize) != kDeviceOk)
        return kDeviceError;

    PollResult token = PollToken(dsp::kStartToken, dsp::kSetTimeTokenPolls);
    if (token != PollResult::Found) {
        wxLogDebug(token == PollResult::ReadFailed ? "write time, read start token faild"
                                                   : "no start token received: timout");
        ReleaseSelect();
        return kDeviceError;
    }
    wxLogDebug("set time: start token K received");
    Select(false);
    if (LinkRead(*link, buffer, dsp::kHeaderSize) != kLinkOk) {
        ReleaseSelect();
        return kDeviceError;
    }
    if (Deselect(true) != kLinkOk)
        return kDeviceError;
    return dsp::HeaderIs(buffer, dsp::kTimeHeader) ? kDeviceOk : kDeviceError;
}

// ---------------------------------------------------------------- release

void NANDInterface::Disconnect(int resetRequest) {
    if (!link)
        return;
    uint16_t value = 0;
    if (LinkReadPin(*link, readyLine, value) != kLinkOk)
        return;
    // A DSP that is not ready would not hear the release command.
    if (value & LineMask(readyLine)) {
        wxLogDebug("Send disconnect command");
        uint8_t* buffer = transferBuffer.data();
        dsp::BuildReleaseCommand(disconnectAction, buffer);
        SendCommand(buffer, dsp::kReleaseCommandSize);
        wxLogDebug("NAND disconnect");
        ReleaseLines(resetRequest);
    }
    connected = false;
    disconnectAction = kDisconnectNone;
}

wxString NANDInterface::GetMemoryName() { return _("Build in memory"); }

int64_t NANDInterface::GetFreeMemory() { return freeMemory; }

int64_t NANDInterface::GetMemorySize() { return memorySize; }

void NANDInterface::SetDisconnectAction(int action) { disconnectAction = action; }

} // namespace vadrel
