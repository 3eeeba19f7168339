// The second provider of the link's entry points: the D2XX operations the
// link calls, carried out through the open libftdi1 library. The link keeps
// calling the same table (SpiLink::ft); each entry here gives its D2XX
// meaning with libftdi1's calls:
//
// - Listing: every chip with vendor 0403 and the recorder's product id, then
//   every one with the dual-channel chip's factory id (an unprogrammed chip),
//   two channels each, described as "<product string> A" / "... B" with the
//   serial numbers "<serial>A" / "<serial>B", as the D2XX driver lists them.
// - Queue status: libftdi1 has none. Each query makes one read that returns
//   what the chip has sent so far (the chip answers a bulk request within its
//   latency timer, with nothing but its status bytes when idle) and keeps it
//   in a receive buffer; reads take from that buffer first.
// - Time-outs: the read time-out bounds the read loop here; the write
//   time-out stays the library's own (its context is never touched).
// - EEPROM: the product string is read from the EEPROM image; programming
//   changes the product string alone and writes only an image whose every
//   other byte is what the chip held.
// - Port cycle: the library's reset of the device.
// Anything else answers FT_NOT_SUPPORTED, a status every caller treats as a
// failure.
#include "link/Ftdi1Provider.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vadrel {

namespace {

constexpr int kUsbVendor = 0x0403;
// The recorder's own product id, and the dual-channel chip's factory id that
// an unprogrammed chip carries.
constexpr int kUsbProducts[] = {0x7C35, 0x6010};
constexpr int kStringBufferSize = 128;
constexpr size_t kListedTextMax = 63;  // the D2XX listing's 64-byte field
// Program-data string buffers as the D2XX structure's users size them.
constexpr size_t kManufacturerSize = 32;
constexpr size_t kManufacturerIdSize = 16;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kSerialSize = 16;
// One read of the receive buffer: a full USB request of the largest chunk.
constexpr size_t kReadScratch = 65536;
// Empty reads while waiting for an answer are this far apart.
constexpr auto kReadRetry = std::chrono::milliseconds(1);

struct Library {
    std::mutex mutex;
    void* module = nullptr;
    int users = 0;
    Ftdi1EntryPoints f{};
    std::string version;
};

Library& TheLibrary() {
    static Library library;
    return library;
}

const Ftdi1EntryPoints& F() { return TheLibrary().f; }

struct Channel {
    Ftdi1Context* context = nullptr;
    std::vector<uint8_t> rx;  // received, not yet read
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kReadScratch);
    uint32_t readTimeoutMs = 0;
};

// One enumeration: the device lists stay alive while the snapshot does, so
// a listed device can be opened from it.
struct Listed {
    std::string description;
    std::string serial;
    int interfaceNumber;
    Ftdi1UsbDevice* device;
};

class Enumeration {
public:
    Enumeration() {
        context_ = F().ftdi_new();
        if (!context_)
            return;
        for (int product : kUsbProducts) {
            Ftdi1DeviceList* list = nullptr;
            if (F().ftdi_usb_find_all(context_, &list, kUsbVendor, product) < 0)
                continue;
            lists_.push_back(list);
            for (Ftdi1DeviceList* node = list; node; node = node->next) {
                char manufacturer[kStringBufferSize] = {};
                char description[kStringBufferSize] = {};
                char serial[kStringBufferSize] = {};
                // A chip whose strings cannot be read (held by someone
                // else) is listed with empty ones, as the D2XX driver does.
                F().ftdi_usb_get_strings(context_, node->dev, manufacturer, kStringBufferSize,
                                         description, kStringBufferSize, serial, kStringBufferSize);
                description[kStringBufferSize - 1] = serial[kStringBufferSize - 1] = '\0';
                channels.push_back({std::string(description) + " A", std::string(serial) + "A",
                                    kFtdi1InterfaceA, node->dev});
                channels.push_back({std::string(description) + " B", std::string(serial) + "B",
                                    kFtdi1InterfaceB, node->dev});
            }
        }
    }
    ~Enumeration() {
        for (Ftdi1DeviceList*& list : lists_)
            F().ftdi_list_free(&list);
        if (context_)
            F().ftdi_free(context_);
    }
    Enumeration(const Enumeration&) = delete;
    Enumeration& operator=(const Enumeration&) = delete;

    bool Valid() const { return context_ != nullptr; }
    std::vector<Listed> channels;

private:
    Ftdi1Context* context_ = nullptr;
    std::vector<Ftdi1DeviceList*> lists_;
};

void CopyText(char* destination, const std::string& text, size_t size) {
    if (!destination)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

FtStatus OpenListed(const Listed& listed, FtHandle* handle) {
    Ftdi1Context* context = F().ftdi_new();
    if (!context)
        return kFtDeviceNotOpened;
    // Opening detaches the kernel's serial driver from this channel.
    if (F().ftdi_set_interface(context, listed.interfaceNumber) < 0 ||
        F().ftdi_usb_open_dev(context, listed.device) < 0) {
        F().ftdi_free(context);
        return kFtDeviceNotOpened;
    }
    auto* channel = new Channel;
    channel->context = context;
    *handle = channel;
    return kFtOk;
}

Channel* Of(FtHandle handle) { return static_cast<Channel*>(handle); }

// One read of what the chip has sent so far, appended to the receive
// buffer. Returns the number of bytes that came, or -1.
int Fill(Channel& c) {
    const int n = F().ftdi_read_data(c.context, c.scratch.data(), static_cast<int>(c.scratch.size()));
    if (n < 0)
        return -1;
    c.rx.insert(c.rx.end(), c.scratch.begin(), c.scratch.begin() + n);
    return n;
}

// ---------------------------------------------------------------- EEPROM

// The EEPROM image as read, up to 128 words. A 128-byte part shows either
// its contents twice or nothing (zeros) in the upper half, depending on the
// library release; a 256-byte part always holds its checksum in the last
// word, so its upper half is never empty.
constexpr size_t kImageSize = 256;
constexpr size_t kStringPointers = 0x0E;  // manufacturer, product, serial: offset, length
constexpr size_t kStringPointerCount = 3;
constexpr uint8_t kStringDescriptorType = 0x03;

struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageSize);
    size_t Size() const {
        const auto half = bytes.begin() + kImageSize / 2;
        const bool repeated = std::equal(bytes.begin(), half, half);
        const bool empty = std::all_of(half, bytes.end(), [](uint8_t b) { return b == 0; });
        return repeated || empty ? kImageSize / 2 : kImageSize;
    }
    // Where string `which` (0 manufacturer, 1 product, 2 serial) lies.
    void Area(size_t which, size_t& offset, size_t& length) const {
        offset = bytes[kStringPointers + 2 * which] & (Size() - 1);
        length = bytes[kStringPointers + 2 * which + 1];
        if (offset + length > Size())
            length = offset < Size() ? Size() - offset : 0;
    }
    // A string descriptor: length, type 3, UTF-16LE characters (only the
    // low bytes carry the text the chip's strings hold).
    bool Text(size_t which, std::string& text) const {
        size_t offset = 0, length = 0;
        Area(which, offset, length);
        text.clear();
        if (length == 0)
            return true;
        if (length < 2 || bytes[offset + 1] != kStringDescriptorType)
            return false;
        const size_t declared = std::min<size_t>(bytes[offset], length);
        for (size_t i = offset + 2; i + 1 < offset + declared; i += 2)
            text.push_back(static_cast<char>(bytes[i]));
        return true;
    }
    // The checksum word closes the image.
    bool IsChecksum(size_t i) const { return i >= Size() - 2 && i < Size(); }
};

bool ReadImage(Channel& c, Image& image) {
    return F().ftdi_read_eeprom(c.context) >= 0 && F().ftdi_eeprom_decode(c.context, 0) >= 0 &&
           F().ftdi_get_eeprom_buf(c.context, image.bytes.data(), static_cast<int>(kImageSize)) >= 0;
}

// Bytes an image rebuilt with a new product string may change: the string
// pointers, the strings of both images and the checksum.
bool OnlyStringsDiffer(const Image& before, const Image& after) {
    if (before.Size() != after.Size())
        return false;
    std::vector<bool> free(before.Size(), false);
    for (size_t i = kStringPointers; i < kStringPointers + 2 * kStringPointerCount; ++i)
        free[i] = true;
    for (const Image* image : {&before, &after})
        for (size_t which = 0; which < kStringPointerCount; ++which) {
            size_t offset = 0, length = 0;
            image->Area(which, offset, length);
            for (size_t i = offset; i < offset + length; ++i)
                free[i] = true;
        }
    for (size_t i = 0; i < before.Size(); ++i)
        if (!free[i] && !before.IsChecksum(i) && before.bytes[i] != after.bytes[i])
            return false;
    return true;
}

// Read, decode, change the product string, rebuild, decode the rebuilt image
// again and compare it with what was read: written only when the product
// string is all that changes.
FtStatus ProgramProductString(Channel& c, const char* product) {
    Image before;
    if (!product || !ReadImage(c, before))
        return kFtEepromReadFailed;
    std::string manufacturer, oldProduct, serial;
    if (!before.Text(0, manufacturer) || !before.Text(1, oldProduct) || !before.Text(2, serial))
        return kFtEepromReadFailed;
    Image after;
    if (F().ftdi_eeprom_set_strings(c.context, nullptr, product, nullptr) < 0 ||
        F().ftdi_eeprom_build(c.context) < 0 ||
        F().ftdi_get_eeprom_buf(c.context, after.bytes.data(), static_cast<int>(kImageSize)) < 0 ||
        F().ftdi_eeprom_decode(c.context, 0) < 0)
        return kFtEepromWriteFailed;
    std::string m, p, s;
    if (!after.Text(0, m) || !after.Text(1, p) || !after.Text(2, s) || m != manufacturer || s != serial ||
        p != product || !OnlyStringsDiffer(before, after))
        return kFtEepromWriteFailed;
    return F().ftdi_write_eeprom(c.context) >= 0 ? kFtOk : kFtEepromWriteFailed;
}

FtStatus ReadProgramData(Channel& c, FtProgramData* data, char* manufacturer, char* manufacturerId,
                         char* description, char* serialNumber) {
    Image image;
    std::string m, p, s;
    if (!ReadImage(c, image) || !image.Text(0, m) || !image.Text(1, p) || !image.Text(2, s))
        return kFtEepromReadFailed;
    data->VendorId = static_cast<uint16_t>(image.bytes[2] | image.bytes[3] << 8);
    data->ProductId = static_cast<uint16_t>(image.bytes[4] | image.bytes[5] << 8);
    CopyText(manufacturer, m, kManufacturerSize);
    CopyText(manufacturerId, "", kManufacturerIdSize);
    CopyText(description, p, kDescriptionSize);
    CopyText(serialNumber, s, kSerialSize);
    return kFtOk;
}

// ---------------------------------------------------------------- entries

FtStatus VADREL_D2XX_CALL GetLibraryVersion(uint32_t* version) {
    if (!version)
        return kFtInvalidParameter;
    const Ftdi1VersionInfo info = F().ftdi_get_library_version();
    *version = static_cast<uint32_t>((info.major & 0xFF) << 16 | (info.minor & 0xFF) << 8 | (info.micro & 0xFF));
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL ListDevices(void* arg1, void* arg2, uint32_t flags) {
    Enumeration e;
    if (!e.Valid())
        return kFtIoError;
    if (flags == kFtListNumberOnly) {
        if (!arg1)
            return kFtInvalidParameter;
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(e.channels.size());
        return kFtOk;
    }
    const uint32_t what = flags & ~kFtListByIndex;
    if ((flags & kFtListByIndex) == 0 || (what != kFtOpenByDescription && what != kFtOpenBySerialNumber))
        return kFtNotSupported;
    const size_t index = static_cast<size_t>(reinterpret_cast<uintptr_t>(arg1));
    if (!arg2)
        return kFtInvalidParameter;
    if (index >= e.channels.size())
        return kFtDeviceNotFound;
    const Listed& l = e.channels[index];
    CopyText(static_cast<char*>(arg2), what == kFtOpenByDescription ? l.description : l.serial,
             kListedTextMax + 1);
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL Open(int deviceNumber, FtHandle* handle) {
    if (!handle || deviceNumber < 0)
        return kFtInvalidParameter;
    Enumeration e;
    if (static_cast<size_t>(deviceNumber) >= e.channels.size())
        return kFtDeviceNotFound;
    return OpenListed(e.channels[static_cast<size_t>(deviceNumber)], handle);
}

FtStatus VADREL_D2XX_CALL OpenEx(void* arg1, uint32_t flags, FtHandle* handle) {
    if (!handle || !arg1)
        return kFtInvalidParameter;
    if (flags != kFtOpenByDescription && flags != kFtOpenBySerialNumber)
        return kFtNotSupported;
    const std::string wanted(static_cast<const char*>(arg1));
    Enumeration e;
    for (const Listed& l : e.channels)
        if ((flags == kFtOpenByDescription ? l.description : l.serial) == wanted)
            return OpenListed(l, handle);
    return kFtDeviceNotFound;
}

FtStatus VADREL_D2XX_CALL Close(FtHandle handle) {
    if (!handle)
        return kFtInvalidHandle;
    Channel* c = Of(handle);
    F().ftdi_usb_close(c->context);
    F().ftdi_free(c->context);
    delete c;
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL Read(FtHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned) {
    if (!handle)
        return kFtInvalidHandle;
    if (!bytesReturned || (!buffer && bytesToRead > 0))
        return kFtInvalidParameter;
    *bytesReturned = 0;
    Channel& c = *Of(handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.readTimeoutMs);
    while (c.rx.size() < bytesToRead) {
        const int n = Fill(c);
        if (n < 0)
            return kFtIoError;
        if (c.rx.size() >= bytesToRead || std::chrono::steady_clock::now() >= deadline)
            break;
        if (n == 0)
            std::this_thread::sleep_for(kReadRetry);
    }
    const size_t n = std::min<size_t>(bytesToRead, c.rx.size());
    std::copy(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(n), static_cast<uint8_t*>(buffer));
    c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(n));
    *bytesReturned = static_cast<uint32_t>(n);
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL Write(FtHandle handle, void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) {
    if (!handle)
        return kFtInvalidHandle;
    if (!bytesWritten || (!buffer && bytesToWrite > 0))
        return kFtInvalidParameter;
    *bytesWritten = 0;
    const int n = F().ftdi_write_data(Of(handle)->context, static_cast<const unsigned char*>(buffer),
                                      static_cast<int>(bytesToWrite));
    if (n < 0)
        return kFtIoError;
    *bytesWritten = static_cast<uint32_t>(n);
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
    if (!handle)
        return kFtInvalidHandle;
    return F().ftdi_set_bitmode(Of(handle)->context, mask, mode) < 0 ? kFtIoError : kFtOk;
}

FtStatus VADREL_D2XX_CALL SetTimeouts(FtHandle handle, uint32_t readTimeout, uint32_t) {
    if (!handle)
        return kFtInvalidHandle;
    Of(handle)->readTimeoutMs = readTimeout;
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL Purge(FtHandle handle, uint32_t mask) {
    if (!handle)
        return kFtInvalidHandle;
    Channel& c = *Of(handle);
    if ((mask & kFtPurgeRx) != 0) {
        c.rx.clear();
        if (F().ftdi_tciflush(c.context) < 0)
            return kFtIoError;
    }
    if ((mask & kFtPurgeTx) != 0 && F().ftdi_tcoflush(c.context) < 0)
        return kFtIoError;
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL GetQueueStatus(FtHandle handle, uint32_t* rxBytes) {
    if (!handle)
        return kFtInvalidHandle;
    if (!rxBytes)
        return kFtInvalidParameter;
    Channel& c = *Of(handle);
    if (Fill(c) < 0)
        return kFtIoError;
    *rxBytes = static_cast<uint32_t>(c.rx.size());
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL SetLatencyTimer(FtHandle handle, uint8_t latency) {
    if (!handle)
        return kFtInvalidHandle;
    return F().ftdi_set_latency_timer(Of(handle)->context, latency) < 0 ? kFtInvalidParameter : kFtOk;
}

FtStatus VADREL_D2XX_CALL SetUsbParameters(FtHandle handle, uint32_t inTransferSize, uint32_t outTransferSize) {
    if (!handle)
        return kFtInvalidHandle;
    Channel& c = *Of(handle);
    if (inTransferSize != 0 && F().ftdi_read_data_set_chunksize(c.context, inTransferSize) < 0)
        return kFtInvalidParameter;
    if (outTransferSize != 0 && F().ftdi_write_data_set_chunksize(c.context, outTransferSize) < 0)
        return kFtInvalidParameter;
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL ReadEE(FtHandle handle, uint32_t wordOffset, uint16_t* value) {
    if (!handle)
        return kFtInvalidHandle;
    if (!value)
        return kFtInvalidParameter;
    unsigned short word = 0;
    if (F().ftdi_read_eeprom_location(Of(handle)->context, static_cast<int>(wordOffset), &word) < 0)
        return kFtEepromReadFailed;
    *value = word;
    return kFtOk;
}

FtStatus VADREL_D2XX_CALL WriteEE(FtHandle handle, uint32_t, uint16_t) {
    // Single words are never written: the EEPROM changes only as a whole,
    // checked image.
    return handle ? kFtNotSupported : kFtInvalidHandle;
}

FtStatus VADREL_D2XX_CALL EeProgram(FtHandle handle, FtProgramData* data) {
    if (!handle)
        return kFtInvalidHandle;
    if (!data)
        return kFtInvalidParameter;
    return ProgramProductString(*Of(handle), data->Description);
}

FtStatus VADREL_D2XX_CALL EeRead(FtHandle handle, FtProgramData* data) {
    if (!handle)
        return kFtInvalidHandle;
    if (!data)
        return kFtInvalidParameter;
    return ReadProgramData(*Of(handle), data, data->Manufacturer, data->ManufacturerId, data->Description,
                           data->SerialNumber);
}

FtStatus VADREL_D2XX_CALL EeReadEx(FtHandle handle, FtProgramData* data, char* manufacturer,
                                   char* manufacturerId, char* description, char* serialNumber) {
    if (!handle)
        return kFtInvalidHandle;
    if (!data)
        return kFtInvalidParameter;
    return ReadProgramData(*Of(handle), data, manufacturer, manufacturerId, description, serialNumber);
}

FtStatus VADREL_D2XX_CALL CyclePort(FtHandle handle) {
    if (!handle)
        return kFtInvalidHandle;
    return F().ftdi_usb_reset(Of(handle)->context) < 0 ? kFtIoError : kFtOk;
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& out) {
#ifdef _WIN32
    (void)module;
    (void)name;
    out = nullptr;
#else
    out = reinterpret_cast<Fn>(dlsym(module, name));
#endif
    return out != nullptr;
}

bool ResolveAll(void* m, Ftdi1EntryPoints& f) {
    bool ok = Resolve(m, "ftdi_get_library_version", f.ftdi_get_library_version) &&
              Resolve(m, "ftdi_new", f.ftdi_new) && Resolve(m, "ftdi_free", f.ftdi_free) &&
              Resolve(m, "ftdi_set_interface", f.ftdi_set_interface) &&
              Resolve(m, "ftdi_usb_find_all", f.ftdi_usb_find_all) &&
              Resolve(m, "ftdi_list_free", f.ftdi_list_free) &&
              Resolve(m, "ftdi_usb_get_strings", f.ftdi_usb_get_strings) &&
              Resolve(m, "ftdi_usb_open_dev", f.ftdi_usb_open_dev) &&
              Resolve(m, "ftdi_usb_close", f.ftdi_usb_close) && Resolve(m, "ftdi_usb_reset", f.ftdi_usb_reset) &&
              Resolve(m, "ftdi_set_bitmode", f.ftdi_set_bitmode) &&
              Resolve(m, "ftdi_set_latency_timer", f.ftdi_set_latency_timer) &&
              Resolve(m, "ftdi_read_data_set_chunksize", f.ftdi_read_data_set_chunksize) &&
              Resolve(m, "ftdi_write_data_set_chunksize", f.ftdi_write_data_set_chunksize) &&
              Resolve(m, "ftdi_read_data", f.ftdi_read_data) && Resolve(m, "ftdi_write_data", f.ftdi_write_data) &&
              Resolve(m, "ftdi_read_eeprom", f.ftdi_read_eeprom) &&
              Resolve(m, "ftdi_eeprom_decode", f.ftdi_eeprom_decode) &&
              Resolve(m, "ftdi_eeprom_build", f.ftdi_eeprom_build) &&
              Resolve(m, "ftdi_write_eeprom", f.ftdi_write_eeprom) &&
              Resolve(m, "ftdi_get_eeprom_buf", f.ftdi_get_eeprom_buf) &&
              Resolve(m, "ftdi_set_eeprom_buf", f.ftdi_set_eeprom_buf) &&
              Resolve(m, "ftdi_eeprom_set_strings", f.ftdi_eeprom_set_strings) &&
              Resolve(m, "ftdi_read_eeprom_location", f.ftdi_read_eeprom_location);
    if (!ok)
        return false;
    // Releases before 1.5 name the flushes after the buffers of the host's
    // view, with the same effect.
    return (Resolve(m, "ftdi_tciflush", f.ftdi_tciflush) ||
            Resolve(m, "ftdi_usb_purge_rx_buffer", f.ftdi_tciflush)) &&
           (Resolve(m, "ftdi_tcoflush", f.ftdi_tcoflush) ||
            Resolve(m, "ftdi_usb_purge_tx_buffer", f.ftdi_tcoflush));
}

} // namespace

bool Ftdi1Acquire(void* module, std::string& version) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.users == 0) {
        Ftdi1EntryPoints f{};
        if (!ResolveAll(module, f))
            return false;
        lib.f = f;
        lib.module = module;
        const Ftdi1VersionInfo info = f.ftdi_get_library_version();
        lib.version = info.versionText ? info.versionText
                                       : std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
                                             std::to_string(info.micro);
    } else if (module != lib.module) {
        return false;  // one libftdi1 per process
    }
    ++lib.users;
    version = lib.version;
    return true;
}

void Ftdi1Release() {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.users > 0 && --lib.users == 0) {
        lib.f = Ftdi1EntryPoints{};
        lib.module = nullptr;
    }
}

D2xxEntryPoints Ftdi1D2xxTable() {
    D2xxEntryPoints t{};
    t.FT_GetLibraryVersion = GetLibraryVersion;
    t.FT_Open = Open;
    t.FT_OpenEx = OpenEx;
    t.FT_Close = Close;
    t.FT_Read = Read;
    t.FT_Write = Write;
    t.FT_SetBitMode = SetBitMode;
    t.FT_SetTimeouts = SetTimeouts;
    t.FT_Purge = Purge;
    t.FT_GetQueueStatus = GetQueueStatus;
    t.FT_SetLatencyTimer = SetLatencyTimer;
    t.FT_SetUSBParameters = SetUsbParameters;
    t.FT_ListDevices = ListDevices;
    t.FT_ReadEE = ReadEE;
    t.FT_WriteEE = WriteEE;
    t.FT_EE_Program = EeProgram;
    t.FT_EE_Read = EeRead;
    t.FT_EE_ReadEx = EeReadEx;
    t.FT_CyclePort = CyclePort;
    return t;
}

bool Ftdi1ImageOnlyStringsDiffer(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    if (before.size() != kImageSize || after.size() != kImageSize)
        return false;
    Image b, a;
    b.bytes = before;
    a.bytes = after;
    return OnlyStringsDiffer(b, a);
}

} // namespace vadrel
