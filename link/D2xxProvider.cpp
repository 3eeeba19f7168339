// The D2XX provider of the link: each operation of the link-provider
// interface carried out with the chip maker's library through link.ft.
#include "link/LinkProvider.h"
#include "link/SpiLink.h"

#include <algorithm>
#include <cstring>

namespace vadrel {

namespace {

// Channel preparation values.
constexpr uint8_t kLatencyTimerMs = 16;
constexpr uint32_t kUsbInTransferSize = 32768;
constexpr uint32_t kUsbOutTransferSize = 0; // left to the driver
constexpr uint32_t kReadTimeoutMs = 100;
constexpr uint32_t kWriteTimeoutMs = 100;
// The driver writes a listed text of up to 64 bytes; a scratch buffer with
// room to spare keeps a longer answer from reaching anything else.
constexpr size_t kListScratch = 256;

constexpr uint32_t kEepromSignature1 = 0x00000000u;
constexpr uint32_t kEepromSignature2 = 0xFFFFFFFFu;
constexpr uint32_t kEepromVersionDualChannel = 1;

// The driver's answer on an open handle, true for FT_OK. Once the device has
// left the bus every call on its handle answers FT_IO_ERROR (or, from some
// releases, FT_DEVICE_NOT_FOUND): the link is marked gone, a final answer.
bool Ok(SpiLink& link, FtStatus status) {
    if (status == kFtIoError || status == kFtDeviceNotFound)
        link.gone = true;
    return status == kFtOk;
}

// After a failed EEPROM or port request, whose failure may be the device's
// own refusal: the queue status tells whether the device is still there.
bool Present(SpiLink& link);
bool Refused(SpiLink& link) {
    Present(link);
    return false;
}

bool ListText(SpiLink& link, int index, uint32_t what, std::string& text) {
    char scratch[kListScratch] = {};
    void* byIndex = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
    if (link.ft.FT_ListDevices(byIndex, scratch, kFtListByIndex | what) != kFtOk)
        return false;
    scratch[kLinkDescriptionBufferSize - 1] = '\0';
    text = scratch;
    return true;
}

// The driver's device-information list: identities from the device
// descriptors, strings as the driver could read them (empty for a chip this
// user may not open).
bool ListByInfo(SpiLink& link, std::vector<LinkListedChannel>& channels) {
    uint32_t count = 0;
    if (link.ft.FT_CreateDeviceInfoList(&count) != kFtOk || count > 0x7FFFFFFFu)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[kListScratch] = {};
        char description[kListScratch] = {};
        FtHandle open = nullptr;
        LinkListedChannel c;
        if (link.ft.FT_GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description,
                                           &open) != kFtOk) {
            c.described = false;
            c.identity = LinkIdentity::kOther;
            channels.push_back(c);
            continue;
        }
        serial[kFtInfoSerialSize - 1] = '\0';
        description[kFtInfoDescriptionSize - 1] = '\0';
        c.identity = LinkIdentityOf(static_cast<uint16_t>(id >> 16), static_cast<uint16_t>(id));
        c.description = description;
        c.serial = serial;
        // The driver leaves the strings empty where it could not read them;
        // a channel open in another process is only busy, not unreadable.
        c.opened = (flags & kFtFlagsOpened) != 0;
        c.readable = !c.description.empty() || c.opened;
        channels.push_back(c);
    }
    return true;
}

bool List(SpiLink& link, std::vector<LinkListedChannel>& channels) {
    channels.clear();
    if (link.ft.FT_CreateDeviceInfoList && link.ft.FT_GetDeviceInfoDetail)
        return ListByInfo(link, channels);
    if (!link.ft.FT_ListDevices)
        return false;
    uint32_t count = 0;
    if (link.ft.FT_ListDevices(&count, nullptr, kFtListNumberOnly) != kFtOk || count > 0x7FFFFFFFu)
        return false;
    for (int i = 0; i < static_cast<int>(count); ++i) {
        LinkListedChannel c;
        c.described = ListText(link, i, kFtOpenByDescription, c.description);
        if (c.described && !ListText(link, i, kFtOpenBySerialNumber, c.serial))
            c.serial.clear();
        channels.push_back(c);
    }
    return true;
}

// Where the library tells identities, only a recorder's channel is opened:
// a description or serial number of another chip (an adapter with the chip
// maker's default strings) is as good as absent. `entry` is the recorder's
// channel as listed (left as it is where the library cannot tell).
bool OpenableRecorder(SpiLink& link, const char* text, LinkOpenBy by, LinkListedChannel& entry) {
    if (!link.ft.FT_CreateDeviceInfoList || !link.ft.FT_GetDeviceInfoDetail)
        return true;
    std::vector<LinkListedChannel> channels;
    if (!ListByInfo(link, channels))
        return false;
    for (const LinkListedChannel& c : channels)
        if (c.identity == LinkIdentity::kRecorder &&
            (by == LinkOpenBy::kSerial ? c.serial : c.description) == text) {
            entry = c;
            return true;
        }
    return false;
}

bool Open(SpiLink& link, const char* text, LinkOpenBy by) {
    LinkListedChannel entry;
    entry.opened = true; // unknown: FT_DEVICE_NOT_OPENED then means "in use"
    if (!OpenableRecorder(link, text, by, entry)) {
        link.failure = LinkFailure::kNotFound;
        return false;
    }
    FtHandle handle = nullptr;
    const FtStatus status = link.ft.FT_OpenEx(
        const_cast<char*>(text),
        by == LinkOpenBy::kSerial ? kFtOpenBySerialNumber : kFtOpenByDescription, &handle);
    if (status != kFtOk || !handle) {
        // The driver answers FT_DEVICE_NOT_OPENED alike for a channel that
        // another process holds and for one this user may not open: the
        // list's open flag tells which (D2XX programmer's guide).
        link.failure = status == kFtDeviceNotFound    ? LinkFailure::kNotFound
                       : status != kFtDeviceNotOpened ? LinkFailure::kOther
                       : entry.opened                 ? LinkFailure::kInUse
                                                      : LinkFailure::kPermission;
        return false;
    }
    link.handle = handle;
    return true;
}

void Close(SpiLink& link) {
    link.ft.FT_Purge(link.handle, kFtPurgeRxTx);
    link.ft.FT_SetBitMode(link.handle, 0, kFtBitModeMpsse);
    link.ft.FT_SetBitMode(link.handle, 0, kFtBitModeReset);
    link.ft.FT_Close(link.handle);
    link.handle = nullptr;
}

bool Prepare(SpiLink& link) {
    const D2xxEntryPoints& ft = link.ft;
    FtHandle h = link.handle;
    return Ok(link, ft.FT_SetLatencyTimer(h, kLatencyTimerMs)) &&
           Ok(link, ft.FT_SetUSBParameters(h, kUsbInTransferSize, kUsbOutTransferSize)) &&
           Ok(link, ft.FT_SetBitMode(h, 0, kFtBitModeReset)) &&
           Ok(link, ft.FT_SetBitMode(h, 0, kFtBitModeMpsse));
}

bool Timeouts(SpiLink& link) {
    return Ok(link, link.ft.FT_SetTimeouts(link.handle, kReadTimeoutMs, kWriteTimeoutMs));
}

bool Write(SpiLink& link, const uint8_t* bytes, uint32_t length) {
    uint32_t written = 0;
    return Ok(link, link.ft.FT_Write(link.handle, const_cast<uint8_t*>(bytes), length, &written)) &&
           written == length;
}

// The driver's queue answers at once; only what it holds is read.
bool Take(SpiLink& link, uint8_t* destination, uint32_t max, uint32_t& got) {
    got = 0;
    uint32_t queued = 0;
    if (!Ok(link, link.ft.FT_GetQueueStatus(link.handle, &queued)))
        return false;
    if (queued == 0 || max == 0)
        return true;
    const uint32_t wanted = std::min(queued, max);
    if (!Ok(link, link.ft.FT_Read(link.handle, destination, wanted, &got)))
        return false;
    got = std::min(got, wanted);
    return true;
}

bool Read(SpiLink& link, uint8_t* destination, uint32_t length, uint32_t& got) {
    got = 0;
    if (!Ok(link, link.ft.FT_Read(link.handle, destination, length, &got)))
        return false;
    got = std::min(got, length);
    return true;
}

bool Purge(SpiLink& link, bool received, bool sent) {
    const uint32_t mask = (received ? kFtPurgeRx : 0u) | (sent ? kFtPurgeTx : 0u);
    return Ok(link, link.ft.FT_Purge(link.handle, mask));
}

bool ReadName(SpiLink& link, std::string& name) {
    ProgramDataStrings strings{};
    FtProgramData data{};
    data.Signature1 = kEepromSignature1;
    data.Signature2 = kEepromSignature2;
    data.Version = kEepromVersionDualChannel;
    data.Manufacturer = strings.manufacturer;
    data.ManufacturerId = strings.manufacturerId;
    data.Description = strings.description;
    data.SerialNumber = strings.serialNumber;
    if (link.ft.FT_EE_Read(link.handle, &data) != kFtOk)
        return Refused(link);
    strings.description[sizeof strings.description - 1] = '\0';
    name = strings.description;
    return true;
}

bool ProgramName(SpiLink& link, const char* name) {
    FtProgramData data;
    ProgramDataStrings strings;
    BuildNameProgramData(name, data, strings);
    return link.ft.FT_EE_Program(link.handle, &data) == kFtOk || Refused(link);
}

LinkReenumerated Reenumerate(SpiLink& link) {
    if (!link.ft.FT_CyclePort)
        return LinkReenumerated::kFailed;
    return link.ft.FT_CyclePort(link.handle) == kFtOk || Refused(link) ? LinkReenumerated::kDone
                                                                       : LinkReenumerated::kFailed;
}

// The queue status asks the driver, which answers FT_IO_ERROR once the
// device has left the bus.
bool Present(SpiLink& link) {
    uint32_t queued = 0;
    Ok(link, link.ft.FT_GetQueueStatus(link.handle, &queued));
    return !link.gone;
}

} // namespace

const LinkOps& D2xxLinkOps() {
    static const LinkOps ops{List, Open,  Close,    Prepare,     Timeouts,    Write,  Take,
                             Read, Purge, ReadName, ProgramName, Reenumerate, Present};
    return ops;
}

const char* LinkFailureText(LinkFailure failure) {
    switch (failure) {
    case LinkFailure::kNone:
        return "";
    case LinkFailure::kNotFound:
        return "the device was not found";
    case LinkFailure::kInUse:
        return "the device is in use by another program";
    case LinkFailure::kPermission:
        return "no permission for the USB device: install the package's udev rule";
    case LinkFailure::kUnplugged:
        return "the device was unplugged";
    case LinkFailure::kOther:
        break;
    }
    return "the USB library could not open the device";
}

} // namespace vadrel
