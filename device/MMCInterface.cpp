#include "device/MMCInterface.h"

#include "device/LocalFile.h"
#include "link/SpiLink.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

namespace vadrel {

namespace {

// Mount results that leave a usable volume: clean, dirty, I/O errors seen.
constexpr int kFatLastUsableMount = 4;

uint16_t LineMask(int line) { return static_cast<uint16_t>(1u << line); }

// The card driver's view of the link.
int CardReceive(void* link, uint8_t* destination, uint32_t count) {
    return LinkRead(*static_cast<SpiLink*>(link), destination, count);
}
int CardSend(void* link, const uint8_t* bytes, uint32_t count, int flush) {
    return LinkWrite(*static_cast<SpiLink*>(link), bytes, count, flush != 0);
}
int CardSetPins(void* link, uint16_t mask, int level, int flush) {
    return LinkSetPins(*static_cast<SpiLink*>(link), mask, level != 0, flush != 0);
}
int CardSetClock(void* link, uint32_t frequencyHz) {
    return LinkSetClock(*static_cast<SpiLink*>(link), static_cast<int>(frequencyHz));
}

std::string CardName(const wxString& name) { return std::string(name.mb_str(*wxConvCurrent)); }

} // namespace

std::time_t FatTimeToLocal(uint16_t date, uint16_t time) {
    if (date == 0)
        return 0;
    std::tm t{};
    t.tm_year = ((date >> 9) & 0x7F) + 1980 - 1900;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    return when == static_cast<std::time_t>(-1) ? 0 : when;
}

MMCInterface::MMCInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                           int resetLine, int readyLine, int spiClock, SpiLink* link,
                           UserDialogs* dialogs)
    : DeviceInterface(parent, chipSelectLine, dspSelectLine, resetLine, readyLine, spiClock, link,
                      dialogs),
      downloadBuffer(kMmcTransferSize), driverBuffer(kLinkMaxTransfer) {}

MMCInterface::~MMCInterface() {
    if (connected)
        Disconnect(0);
}

int MMCInterface::Connect() {
    wxLogDebug("MMC connect");
    if (!LinkIsOpen(*link))
        return kDeviceError;
    if (BorrowBusFromDsp() != kDeviceOk)
        return kDeviceError;

    wxLogDebug("MMC init start");
    const int init = MmcInit(&card, link, CardReceive, CardSend, CardSetPins, CardSetClock,
                             LineMask(chipSelectLine), driverBuffer.data(),
                             static_cast<uint32_t>(driverBuffer.size()),
                             static_cast<uint32_t>(spiClock));
    if (init != kMmcOk) {
        wxLogDebug("MMC init failed with value: %d", init);
        return kDeviceError;
    }
    const int mount = FatMount(&volume, &card, MmcReadOp, MmcWriteOp, sectorBuffers);
    if (mount > kFatLastUsableMount) {
        wxLogDebug("FAT init failed with value: %d", mount);
        return kDeviceError;
    }
    FatOpenRoot(&volume, &root);
    connected = true;
    wxLogDebug("MMC init ready");
    return kDeviceOk;
}

bool MMCInterface::IsConnected() { return connected; }

int MMCInterface::GetFileList(const wxString&, wxArrayString& names, wxArrayString& sizes) {
    if (!connected)
        return kDeviceError;
    for (int result = FatDirFirst(&volume, &root, &entry); result == kFatOk;
         result = FatDirNext(&volume, &root, &entry)) {
        if (entry.attributes & kFatAttrVolumeLabel)
            continue;
        const wxString name(entry.longName, *wxConvCurrent);
        wxLogDebug("%s", name);
        names.Add(name);
        sizes.Add(wxString::Format("%d", static_cast<int>(entry.fileSize)));
    }
    return kDeviceOk;
}

bool MMCInterface::RecordingTime(const wxString& fileName, std::time_t& when) {
    if (!connected)
        return false;
    FatFile found{};
    if (FatFindEntry(&volume, CardName(fileName).c_str(), &root, &found) != kFatOk)
        return false;
    when = FatTimeToLocal(found.writeDate, found.writeTime);
    return when != 0;
}

int MMCInterface::DownloadFile(const wxString& localDirectory, const wxString& fileName, int) {
    if (!connected)
        return kDeviceError;
    if (!wxFileName::DirExists(localDirectory)) {
        ShowMessage(wxString::Format(_("Local directory %s does not exists!"), localDirectory),
                    _("Check download directory"));
        return kDeviceError;
    }
    // A name from the card is data: it must not lead out of the directory.
    if (!IsPlainFileName(fileName) || !FatIsSafeLocalName(CardName(fileName).c_str())) {
        wxLogDebug("refusing unsafe file name %s", fileName);
        return kDeviceError;
    }
    const wxString localPath = LocalPath(localDirectory, fileName);
    if (wxFileName::Exists(localPath) &&
        AskYesNo(wxString::Format(_("Overwrite file: %s?"), localPath), _("File Overwrite"),
                 false) != DialogAnswer::Yes)
        return kDeviceOk;

    if (FatOpen(&volume, CardName(fileName).c_str(), "r", &entry) == nullptr)
        return kDeviceError;
    if (entry.attributes & kFatAttrDirectory) {
        // Only files are copied; a folder of the card is not a picture.
        FatClose(&entry);
        return kDeviceError;
    }
    const uint32_t size = entry.fileSize;
    const std::time_t recorded = FatTimeToLocal(entry.writeDate, entry.writeTime);

    LocalDownloadFile local;
    if (!local.Open(localDirectory, fileName)) {
        FatClose(&entry);
        ShowMessage(_("Error creating file. Maybe this file is in use by another program?"),
                    fileName);
        return kDeviceError;
    }
    uint32_t copied = 0;
    bool written = true;
    for (;;) {
        const uint32_t got = FatRead(downloadBuffer.data(), 1, kMmcTransferSize, &entry);
        if (got > 0 && !local.Write(downloadBuffer.data(), got)) {
            written = false;
            break;
        }
        copied += got;
        if (got < kMmcTransferSize || CancelRequested())
            break;
        if (parent != nullptr && copied < size)
            parent->DownloadProgress(
                static_cast<int>(static_cast<double>(copied) * 100.0 / static_cast<double>(size)));
    }
    FatClose(&entry);
    if (CancelRequested() && written) {
        local.Abandon();
        return kDeviceOk;
    }
    if (!written || copied != size) {
        wxLogDebug("%u of %u bytes copied from the card", copied, size);
        local.Abandon();
        return kDeviceError;
    }
    if (!local.Commit())
        return kDeviceError;
    if (recorded != 0)
        local.SetModificationTime(recorded);
    return kDeviceOk;
}

int MMCInterface::DeleteFile(const wxString&, const wxString& fileName) {
    if (!connected)
        return kDeviceError;
    return FatDelete(&volume, CardName(fileName).c_str());
}

void MMCInterface::Disconnect(int resetRequest) {
    wxLogDebug("MMC disconnect");
    ReleaseLines(resetRequest);
    connected = false;
}

wxString MMCInterface::GetMemoryName() { return _("MMC"); }

int64_t MMCInterface::GetFreeMemory() {
    const int64_t free = FatFreeBytes(&volume);
    wxLogDebug("free memory: %lld", static_cast<long long>(free));
    return free;
}

int64_t MMCInterface::GetMemorySize() {
    const int64_t size = FatVolumeBytes(&volume);
    wxLogDebug("volume size: %lld", static_cast<long long>(size));
    return size;
}

void MMCInterface::SetDisconnectAction(int) {}

} // namespace vadrel
