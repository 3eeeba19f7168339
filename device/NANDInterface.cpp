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

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vadrel {

namespace {

uint16_t LineMask(int line) {
    return static_cast<uint16_t>(1u << line);
}

// The byte a poll read, for the debug line; control bytes show as '.'.
char Printable(uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
}

} // namespace

NANDInterface::NANDInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                             int resetLine, int readyLine, int spiClock, SpiLink* link,
                             UserDialogs* dialogs)
    : DeviceInterface(parent, chipSelectLine, dspSelectLine, resetLine, readyLine, spiClock, link,
                      dialogs),
      transferBuffer(kNandTransferBufferSize) {}

NANDInterface::~NANDInterface() {
    if (connected)
        NANDInterface::Disconnect(0); // this class's release, without a reset pulse
}

// ---------------------------------------------------------------- primitives

int NANDInterface::Select(bool send) {
    return LinkSetPins(*link, LineMask(chipSelectLine), false, send);
}

int NANDInterface::Deselect(bool send) {
    return LinkSetPins(*link, LineMask(chipSelectLine), true, send);
}

void NANDInterface::ReleaseSelect() {
    Deselect(true);
}

NANDInterface::PollResult NANDInterface::PollToken(uint8_t token, int maxPolls) {
    uint8_t* byte = transferBuffer.data();
    // Each poll is a read of at least 10 ms: the limit is their time.
    const LinkWaitResult waited = LinkWaitUntil(*link, dsp::PollTime(maxPolls), 0, [&] {
        Select(false);
        if (LinkRead(*link, byte, 1) != kLinkOk) {
            ReleaseSelect();
            return LinkPoll::kFailed;
        }
        Deselect(false); // goes out with the next exchange
        wxLogDebug("waiting for start token, read: 0x%X;'%c'", *byte, Printable(*byte));
        return *byte == token ? LinkPoll::kDone : LinkPoll::kAgain;
    });
    switch (waited) {
    case LinkWaitResult::kDone:
        return PollResult::Found;
    case LinkWaitResult::kFailed:
        return PollResult::ReadFailed;
    case LinkWaitResult::kTimedOut:
        break;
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

int NANDInterface::ReadBlock(uint8_t* destination, uint32_t length) {
    const bool ok = Select(true) == kLinkOk && LinkRead(*link, destination, length) == kLinkOk;
    return Deselect(true) == kLinkOk && ok ? kDeviceOk : kDeviceError;
}

NANDInterface::ExchangeResult NANDInterface::RunExchange(const uint8_t* command, uint32_t length,
                                                         int tokenPolls,
                                                         const uint8_t (&header)[dsp::kHeaderSize],
                                                         uint32_t replyLength,
                                                         bool readWithoutToken) {
    if (SendCommand(command, length) != kDeviceOk)
        return ExchangeResult::kSendFailed;
    const PollResult token = PollToken(dsp::kStartToken, tokenPolls);
    if (token == PollResult::ReadFailed) {
        wxLogDebug("read start token faild");
        Resync();
        return ExchangeResult::kReadFailed;
    }
    if (token == PollResult::Timeout) {
        wxLogDebug("no start token received: timout");
        if (!readWithoutToken) {
            // The reply may still come: put the DSP back at a command start.
            ReleaseSelect();
            Resync();
            return ExchangeResult::kNoToken;
        }
    }
    wxLogDebug("start token K received");
    uint8_t* buffer = transferBuffer.data();
    Select(false);
    if (LinkRead(*link, buffer, replyLength) != kLinkOk) {
        ReleaseSelect();
        Resync();
        return ExchangeResult::kReadFailed;
    }
    if (Deselect(true) != kLinkOk)
        return ExchangeResult::kReadFailed;
    // A wrong header is left to the caller, which logs it before it
    // resynchronises (the resynchronisation reuses the buffer).
    return dsp::HeaderIs(buffer, header) ? ExchangeResult::kOk : ExchangeResult::kWrongHeader;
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
    if (LinkSetPin(*link, resetLine, LinkPin::kOutput) != kLinkOk ||
        LinkSetPin(*link, chipSelectLine, LinkPin::kOutput) != kLinkOk ||
        LinkSetPin(*link, readyLine, LinkPin::kInput) != kLinkOk ||
        LinkSetPin(*link, chipSelectLine, LinkPin::kHigh) != kLinkOk ||
        LinkSetPin(*link, resetLine, LinkPin::kHigh) != kLinkOk)
        return kDeviceError;

    // The DSP needs time after reset before it watches its chip select; a low
    // chip select then asks it to raise the ready line.
    LinkSleep(*link, dsp::kResetSettleMs);
    if (LinkSetPin(*link, chipSelectLine, LinkPin::kLow) != kLinkOk) {
        ReleaseSelect();
        return kDeviceError;
    }

    wxLogDebug("wait for ACBUS0 from DSP");
    const bool ready = WaitForReadyLine() == kDeviceOk;
    if (Deselect(true) != kLinkOk || !ready)
        return kDeviceError;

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
    std::memcpy(buffer, dsp::kQueryVersion, dsp::kCommandSize);
    // Without a token the reply is read all the same: the header decides.
    const ExchangeResult result = RunExchange(buffer, dsp::kCommandSize, dsp::kVersionTokenPolls,
                                              dsp::kVersionHeader, dsp::kVersionReplySize, true);
    switch (result) {
    case ExchangeResult::kOk:
        break;
    case ExchangeResult::kWrongHeader:
        wxLogDebug("wrong header, try again");
        Resync();
        return QueryOutcome::Repeat;
    case ExchangeResult::kSendFailed:
        wxLogDebug("SPI write error");
        return QueryOutcome::TransferFailed;
    case ExchangeResult::kReadFailed:
    case ExchangeResult::kNoToken:
        wxLogDebug("error read start sequence read version command; ");
        return QueryOutcome::TransferFailed;
    }
    firmwareVersion = Load32LE(buffer + dsp::kVersionWordOffset);
    memorySize = Load32LE(buffer + dsp::kMemorySizeOffset);
    freeMemory = Load32LE(buffer + dsp::kFreeMemoryOffset);
    const uint8_t* version = buffer + dsp::kVersionWordOffset;
    wxLogDebug("version number is: %02d.%02d.%02d.%02d", version[3], version[2], version[1],
               version[0]);
    wxLogDebug("Dev. memory: %u bytes", memorySize);
    wxLogDebug("free memory: %u bytes", freeMemory);
    return QueryOutcome::Finished;
}

void NANDInterface::Resync() {
    uint8_t* buffer = transferBuffer.data();
    std::memset(buffer, dsp::kResyncFiller, dsp::kResyncBlockSize);
    // Each attempt is a filler block and one poll (a read of at least 10 ms).
    LinkWaitUntil(*link, dsp::PollTime(dsp::kResyncLimit), 0, [&] {
        wxLogDebug("sync");
        Select(false);
        if (LinkWrite(*link, buffer, dsp::kResyncBlockSize, false) != kLinkOk) {
            wxLogDebug("error writing for sync");
            ReleaseSelect();
            return LinkPoll::kFailed;
        }
        Deselect(true);
        Select(false);
        uint8_t answer = 0;
        if (LinkRead(*link, &answer, 1) != kLinkOk) {
            ReleaseSelect();
            wxLogDebug("read for sync faild");
            return LinkPoll::kFailed;
        }
        Deselect(false);
        return answer == dsp::kWaitByte ? LinkPoll::kDone : LinkPoll::kAgain;
    });
    // The last deselect is still queued; release the DSP now rather than
    // with whatever exchange comes next.
    LinkFlush(*link);
}

bool NANDInterface::IsConnected() {
    return connected;
}

// ---------------------------------------------------------------- file list

int NANDInterface::GetFileList(const wxString& /*directory*/, wxArrayString& names,
                               wxArrayString& sizes) {
    if (!connected)
        return kDeviceError;
    listedFiles.clear();
    uint8_t* buffer = transferBuffer.data();
    std::memcpy(buffer, dsp::kListNames, dsp::kCommandSize);
    const ExchangeResult result = RunExchange(buffer, dsp::kCommandSize, dsp::kListTokenPolls,
                                              dsp::kNamesHeader, dsp::kHeaderSize);
    if (result == ExchangeResult::kWrongHeader) {
        wxLogDebug("header for filenames incorrect: 0x%2X, 0x%2X, 0x%2X, 0x%2X", buffer[0],
                   buffer[1], buffer[2], buffer[3]);
        wxLogDebug(" = %c, %c, %c, %c", Printable(buffer[0]), Printable(buffer[1]),
                   Printable(buffer[2]), Printable(buffer[3]));
        Resync();
    }
    if (result != ExchangeResult::kOk)
        return kDeviceError;

    // The caller's lists change only when the whole listing was read.
    wxArrayString listedNames;
    wxArrayString listedSizes;
    const int read = ReadNameBlocks(listedNames, listedSizes);
    if (read != kDeviceOk) {
        listedFiles.clear();
        return read;
    }
    for (size_t i = 0; i < listedNames.size(); ++i) {
        names.Add(listedNames[i]);
        sizes.Add(listedSizes[i]);
    }
    return kDeviceOk;
}

int NANDInterface::ReadNameBlocks(wxArrayString& names, wxArrayString& sizes) {
    uint8_t* buffer = transferBuffer.data();
    int count = 0;
    std::map<wxString, int> uses; // names built so far, for the suffixes
    const int maxBlocks = dsp::MaxNameBlocks(memorySize);
    for (int block = 0; block < maxBlocks; ++block) {
        // Each block is announced by the ready byte.
        const PollResult token = PollToken(dsp::kReadyByte, dsp::kListBlockPolls);
        if (token != PollResult::Found) {
            wxLogDebug(token == PollResult::ReadFailed ? "read start token faild"
                                                       : "no start token received: timout");
            ReleaseSelect();
            Resync();
            return kDeviceError;
        }
        Select(false);
        if (LinkRead(*link, buffer, dsp::kNameBlockSize) != kLinkOk) {
            ReleaseSelect();
            wxLogDebug("read file info faild");
            Resync();
            return kDeviceError;
        }
        Deselect(false);
        for (int i = 0; i < dsp::kEntriesPerBlock; ++i) {
            const dsp::FileEntry entry = dsp::ParseFileEntry(buffer + i * dsp::kEntrySize);
            if (dsp::IsEndOfList(entry.number)) {
                if (LinkFlush(*link) != kLinkOk) {
                    wxLogDebug("error flush buffer after read file names");
                    return kDeviceError;
                }
                wxLogDebug("number of files: %d", count);
                return kDeviceOk;
            }
            const wxString name = UniqueName(entry, uses);
            wxLogDebug("%s", name);
            names.Add(name);
            sizes.Add(wxString::Format("%u", entry.size));
            listedFiles[name] = entry;
            ++count;
        }
    }
    // The memory cannot hold this many files: the DSP is not ending its list.
    wxLogDebug("no end of the file list after %d files", count);
    ReleaseSelect();
    Resync();
    return kDeviceListUnbounded;
}

wxString NANDInterface::UniqueName(const dsp::FileEntry& entry,
                                   std::map<wxString, int>& uses) const {
    // Numbers n and n + 9999 show the same prefix: a second file of the same
    // date, time and type gets a suffix before its type ("-2", "-3", ...).
    const wxString name = wxString::FromAscii(NandFileName(entry).c_str());
    int& count = uses[name];
    if (++count == 1 && listedFiles.find(name) == listedFiles.end())
        return name;
    const int dot = name.Find('.', true);
    const wxString stem = dot == wxNOT_FOUND ? name : name.Left(static_cast<size_t>(dot));
    const wxString type = dot == wxNOT_FOUND ? wxString() : name.Mid(static_cast<size_t>(dot));
    for (;; ++count) {
        const wxString candidate = wxString::Format("%s-%d%s", stem, std::max(count, 2), type);
        if (listedFiles.find(candidate) == listedFiles.end())
            return candidate;
    }
}

bool NANDInterface::FileNumberForName(const wxString& name, uint32_t& number) const {
    auto it = listedFiles.find(name);
    if (it == listedFiles.end())
        return false;
    number = it->second.number;
    return true;
}

// ---------------------------------------------------------------- download

int NANDInterface::DownloadFile(const wxString& localDirectory, const wxString& fileName,
                                int overwriteMode) {
    if (!connected)
        return kDeviceError;
    wxLogDebug("Try to download file %s", fileName);
    // The name is joined to the download directory: only a plain file name
    // from the last listing is accepted, and only the listing knows its number.
    uint32_t number = 0;
    if (!IsPlainFileName(fileName) || !FileNumberForName(fileName, number)) {
        wxLogDebug("%s is not a file of the last listing", fileName);
        return kDeviceError;
    }
    // The request goes out only after the local checks: a skipped or refused
    // file must not leave the DSP in the middle of an unread reply.
    return DownloadThrough(*this, localDirectory, fileName, fileName, overwriteMode);
}

SourceRead NANDInterface::ReadFile(const wxString& fileName, uint64_t offset, uint64_t length,
                                   ByteSink& sink) {
    uint32_t number = 0;
    if (!connected || !FileNumberForName(fileName, number))
        return SourceRead::kFailed;
    dsp::FileEntry header{};
    if (RequestFile(fileName, number, header) != kDeviceOk)
        return SourceRead::kFailed;
    SourceFile info;
    info.size = header.size;
    info.clip = dsp::IsClipType(header);
    NandRecordingTime(fileName, info.recorded);
    sink.Begin(info);
    const Received received = ReceiveFile(sink, header.size, offset, length);
    // The rest of the file may still be waiting in the DSP.
    if (!received.complete)
        Resync();
    if (received.readFailed)
        return SourceRead::kFailed;
    return received.sinkEnded ? SourceRead::kEnded : SourceRead::kDone;
}

int NANDInterface::RequestFile(const wxString& fileName, uint32_t number, dsp::FileEntry& header) {
    uint8_t* buffer = transferBuffer.data();
    dsp::BuildReadFileCommand(number, buffer);
    switch (RunExchange(buffer, dsp::kReadFileCommandSize, dsp::kDownloadTokenPolls,
                        dsp::kFileHeader, dsp::kHeaderSize)) {
    case ExchangeResult::kOk:
        break;
    case ExchangeResult::kSendFailed:
        wxLogDebug("error writing filename to device: %d; %s", kDeviceError, fileName);
        return kDeviceError;
    case ExchangeResult::kWrongHeader:
        wxLogDebug("incorect header: K.%x.%x.%x", buffer[0], buffer[1], buffer[2]);
        wxLogDebug("incorect header: K.%c.%c.%c", Printable(buffer[0]), Printable(buffer[1]),
                   Printable(buffer[2]));
        Resync();
        // Nothing was delivered: that is a failure the user must hear of.
        return kDeviceError;
    case ExchangeResult::kReadFailed:
    case ExchangeResult::kNoToken:
        wxLogDebug("error read start sequence of file data: %d; %s", kDeviceError, fileName);
        return kDeviceError;
    }

    wxLogDebug("start sequence KQWF received for file: %u", number);
    if (ReadBlock(buffer, dsp::kFileHeaderSize) != kDeviceOk) {
        Resync();
        return kDeviceError;
    }
    header = dsp::ParseFileEntry(buffer);
    wxLogDebug("file number is: %u", header.number);
    wxLogDebug("file size is: %u", header.size);
    wxLogDebug("file type is: %c%c%c", Printable(static_cast<uint8_t>(header.type[0])),
               Printable(static_cast<uint8_t>(header.type[1])),
               Printable(static_cast<uint8_t>(header.type[2])));
    // The header must describe the listed file: another number is another
    // file's data, another type would have it handled as what it is not (a
    // picture repaired as a clip).
    const dsp::FileEntry& listed = listedFiles.find(fileName)->second;
    if (header.number != number || SafeFileType(header.type) != SafeFileType(listed.type)) {
        wxLogDebug("file header does not match the listing");
        Resync(); // the data of another file is on its way
        return kDeviceError;
    }
    return kDeviceOk;
}

NANDInterface::Received NANDInterface::ReceiveFile(ByteSink& sink, uint32_t fileSize,
                                                   uint64_t offset, uint64_t length) {
    uint8_t* buffer = transferBuffer.data();
    Received received;
    uint32_t remaining = fileSize;
    // The DSP sends a file from its start: the bytes before `offset` are
    // read and dropped, and a read that has what it wants before the end
    // stops between chunks.
    const uint64_t end =
        length >= fileSize || offset >= fileSize - length ? fileSize : offset + length;
    uint64_t at = 0; // where the buffer's bytes lie in the file
    const auto deliver = [&](uint32_t count) {
        const uint64_t start = at;
        at += count;
        const uint64_t from = std::max(start, offset);
        const uint64_t to = std::min(at, end);
        return to <= from || sink.Take(buffer + (from - start), static_cast<size_t>(to - from));
    };
    // Each chunk's deselect waits in the queue and goes out with the next
    // chunk's select and read command: one USB write per chunk.
    while (remaining > kNandTransferBufferSize) {
        const bool ok =
            Select(false) == kLinkOk && LinkRead(*link, buffer, kNandTransferBufferSize) == kLinkOk;
        Deselect(false);
        if (!ok) {
            received.complete = false;
            received.readFailed = true;
            break;
        }
        remaining -= kNandTransferBufferSize;
        if (!deliver(kNandTransferBufferSize)) {
            received.complete = false;
            received.sinkEnded = true;
            break;
        }
        if (at >= end) {
            received.complete = false; // all that was asked for is here
            break;
        }
    }
    if (LinkFlush(*link) != kLinkOk)
        received.complete = false;
    if (received.complete && remaining > 0) {
        const bool ok = Select(false) == kLinkOk && LinkRead(*link, buffer, remaining) == kLinkOk;
        Deselect(true);
        received.readFailed = !ok;
        received.sinkEnded = ok && !deliver(remaining);
        received.complete = ok && !received.sinkEnded;
        if (ok)
            wxLogDebug("%u of %u bytes received", fileSize, fileSize);
    }
    return received;
}

int NANDInterface::FinishFile(LocalDownloadFile& file, const SourceFile& info) {
    // The repair works from the trailer at the very end of the clip, so
    // only a complete transfer is repaired.
    if (!info.clip)
        return kDownloadDone;
    // The repair rewrites the clip's headers: the bytes as they came are
    // compared with the disk before it, the commit cannot do it afterwards.
    if (!file.VerifyWritten())
        return kDownloadFailed;
    wxLogDebug("postprocessing file.");
    ClipRepairOptions options;
    options.debugLog = [](const std::string& line) { wxLogDebug("%s", line); };
    const int result = RepairClip(file.Handle(), options);
    wxLogDebug("postprocessing file. Return value is %d", result);
    if (!ClipRepairSucceeded(result)) {
        // Kept as it came: the user may still want its bytes, but the
        // download did not succeed.
        ShowMessage(_("Unable to repair file."), _("Invalid file."));
        return kDownloadRepairFailed;
    }
    if (result != kClipIntact)
        ShowMessage(_("File repaired, one or more frames may be lost."), _("Invalid file."));
    return kDownloadDone;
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

    // Each poll is a read (at least 10 ms) and a pause: about 22 s in all.
    const LinkWaitResult waited = LinkWaitUntil(*link, dsp::kEraseWaitMs, dsp::kErasePollMs, [&] {
        Select(false);
        uint8_t answer = 0;
        if (LinkRead(*link, &answer, 1) != kLinkOk) {
            ReleaseSelect();
            wxLogDebug("read start token faild");
            return LinkPoll::kFailed;
        }
        Deselect(true);
        if (answer != dsp::kReadyByte && answer != dsp::kWaitByte)
            wxLogDebug("waiting for start token, read: 0x%X;'%c'", answer, Printable(answer));
        return answer == dsp::kReadyByte ? LinkPoll::kDone : LinkPoll::kAgain;
    });
    if (waited == LinkWaitResult::kFailed)
        return kDeviceError;
    if (waited == LinkWaitResult::kTimedOut) {
        wxLogDebug("delete; no start token received: timout");
        return kDeviceError;
    }
    wxLogDebug("finished deleteing all files on NAND flash");
    QueryVersion(); // refreshes the memory figures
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
    const ExchangeResult result =
        RunExchange(buffer, dsp::kSetTimeCommandSize, dsp::kSetTimeTokenPolls, dsp::kTimeHeader,
                    dsp::kHeaderSize);
    if (result == ExchangeResult::kWrongHeader)
        Resync();
    else if (result == ExchangeResult::kOk)
        wxLogDebug("set time: start token K received");
    return result == ExchangeResult::kOk ? kDeviceOk : kDeviceError;
}

// ---------------------------------------------------------------- release

void NANDInterface::Disconnect(int resetRequest) {
    Release(resetRequest);
}

int NANDInterface::Release(int resetRequest) {
    if (!link)
        return kDeviceError;
    uint16_t value = 0;
    if (LinkReadPin(*link, readyLine, value) != kLinkOk) {
        wxLogDebug("ready line not readable: disconnect command not sent");
        return kDeviceNotReady;
    }
    int result = kDeviceNotReady;
    // A DSP that is not ready would not hear the release command.
    if (value & LineMask(readyLine)) {
        wxLogDebug("Send disconnect command");
        uint8_t* buffer = transferBuffer.data();
        dsp::BuildReleaseCommand(disconnectAction, buffer);
        result = SendCommand(buffer, dsp::kReleaseCommandSize);
        wxLogDebug("NAND disconnect");
        ReleaseLines(resetRequest);
    } else {
        wxLogDebug("ACBUS0 is low: disconnect command not sent");
    }
    connected = false;
    disconnectAction = kDisconnectNone;
    return result;
}

int NANDInterface::ReleaseWithAction(int action) {
    SetDisconnectAction(action);
    const int result = Release(0);
    // An action that did not go out must not ride on a later release.
    disconnectAction = kDisconnectNone;
    return result;
}

wxString NANDInterface::GetMemoryName() {
    return _("Build in memory");
}

int64_t NANDInterface::GetFreeMemory() {
    return freeMemory;
}

int64_t NANDInterface::GetMemorySize() {
    return memorySize;
}

void NANDInterface::SetDisconnectAction(int action) {
    disconnectAction = action;
}

} // namespace vadrel
