// The libftdi1 provider of the link: each operation of the link-provider
// interface carried out with the open libftdi1 library (release 1.5 or
// later) and, for a re-enumeration, the libusb underneath it.
//
// - Listing: every chip with vendor 0403 and the recorder's product id (as
//   its device descriptor shows, read before any open: libftdi1's
//   ftdi_usb_find_all opens nothing), two channels each, described as
//   "<product string> A" / "... B" with the serial numbers "<serial>A" /
//   "<serial>B", as the D2XX driver lists them. Only the recorders are then
//   opened to read their strings; a chip with another identity (the chip
//   maker's default 0403:6010 of every adapter of the family) is never
//   opened, detached, claimed or written. The listing's context ends with
//   the listing.
// - A channel owns its context: the channel's own context lists the chips
//   again and opens the matching one, so the libusb device and handle live
//   exactly as long as the channel (a device of a context that has ended
//   must never be used).
// - Reads: libftdi1 has no receive queue to ask. ftdi_read_data returns at
//   once from its own buffer; otherwise it asks the chip, which answers a
//   bulk request with a 512-byte packet as soon as it has 510 bytes, or
//   with whatever it has when its latency timer runs out (nothing but its
//   status bytes when idle); the call keeps asking for as long as data
//   comes. A take is one such call for everything still wanted, so a long
//   answer streams in within one call and a short one costs at most one
//   latency period. Each request is at most 16 KiB: libftdi1 caps its read
//   chunk there on Linux.
// - EEPROM: the product string is read from the EEPROM image; programming
//   changes the product string alone and writes only an image whose every
//   other byte is what the chip held. libftdi1 leaves the latency timer at
//   its own value after writing; the channel's is set again.
// - A device gone: libftdi1 turns most libusb failures into its own codes,
//   so after a failure the provider asks the chip's modem status through
//   libusb itself; LIBUSB_ERROR_NO_DEVICE (or a read that answered it
//   already) marks the link gone, a final answer.
// - Re-enumeration: libusb_reset_device on the handle libftdi1 holds. A chip
//   whose descriptors changed leaves the bus and comes back as a new device;
//   libusb reports that as LIBUSB_ERROR_NOT_FOUND.
#include "link/Ftdi1Provider.h"

#include "link/SpiLink.h"
#include "platform/Module.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vadrel {

namespace {

constexpr int kUsbVendor = kLinkUsbVendor;
constexpr int kUsbProduct = kLinkRecorderProduct;
constexpr int kStringBufferSize = 128;
constexpr const char* kLibusbName = "libusb-1.0.so.0";
// Channel preparation. A 2 ms latency timer: an idle look (a take that
// finds nothing) costs at most that long. Full packets of a long answer go
// out at once whatever the timer, and every read command ends with a send
// immediate, so the timer never delays the end of an answer.
constexpr unsigned char kLatencyTimerMs = 2;
// libftdi1's largest read request on Linux (it caps larger sizes there).
constexpr unsigned int kReadChunkSize = 16384;
// A write request carries a whole command buffer or data command at once.
constexpr unsigned int kWriteChunkSize = 65536;
// How long a read waits for the bytes it asked for.
constexpr auto kReadTimeout = std::chrono::milliseconds(100);

struct Library {
    std::mutex mutex;
    void* module = nullptr;
    void* usb = nullptr; // the libusb libftdi1 loaded, held while in use
    int users = 0;
    Ftdi1EntryPoints f{};
    std::string version;
    uint32_t versionWord = 0;
};

Library& TheLibrary() {
    static Library library;
    return library;
}

const Ftdi1EntryPoints& F() {
    return TheLibrary().f;
}

// The open channel behind link.handle.
struct Channel {
    Ftdi1Context* context = nullptr;
    int index = kFtdi1InterfaceA; // the chip's number for the channel (1 = A)
};

Channel& Of(SpiLink& link) {
    return *static_cast<Channel*>(link.handle);
}

// The chip's request for its modem status, the cheapest question it answers.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kPollModemStatus = 0x05;
constexpr unsigned int kProbeTimeoutMs = 100;

// After a failed call: marks the link gone when the device has left the bus.
// Always false, the failure's result.
bool Failed(SpiLink& link, int rc = 0) {
    if (rc == kLibusbErrorNoDevice) {
        link.gone = true;
        return false;
    }
    const auto* head = reinterpret_cast<const Ftdi1ContextHead*>(Of(link).context);
    if (!F().libusb_control_transfer || !head->usbHandle)
        return false;
    unsigned char status[2] = {};
    const int probe = F().libusb_control_transfer(head->usbHandle, kVendorIn, kPollModemStatus, 0,
                                                  static_cast<uint16_t>(Of(link).index), status,
                                                  sizeof status, kProbeTimeoutMs);
    if (probe == kLibusbErrorNoDevice)
        link.gone = true;
    return false;
}

// The chips one context lists, each with its strings.
struct Found {
    std::string description;
    std::string serial;
    Ftdi1UsbDevice* device;
    bool readable; // false: the strings could not be read (no permission)
};

// Lists the recorder's chips in `context`; the lists stay alive (and with
// them the devices) until FreeLists.
std::vector<Found> FindChips(Ftdi1Context* context, std::vector<Ftdi1DeviceList*>& lists) {
    std::vector<Found> found;
    Ftdi1DeviceList* list = nullptr;
    if (F().ftdi_usb_find_all(context, &list, kUsbVendor, kUsbProduct) < 0)
        return found;
    lists.push_back(list);
    for (Ftdi1DeviceList* node = list; node; node = node->next) {
        char manufacturer[kStringBufferSize] = {};
        char description[kStringBufferSize] = {};
        char serial[kStringBufferSize] = {};
        // A chip whose strings cannot be read (its device node is not
        // ours to open) is listed without them.
        const bool readable = F().ftdi_usb_get_strings(
                                  context, node->dev, manufacturer, kStringBufferSize, description,
                                  kStringBufferSize, serial, kStringBufferSize) >= 0;
        description[kStringBufferSize - 1] = serial[kStringBufferSize - 1] = '\0';
        found.push_back({readable ? description : "", readable ? serial : "", node->dev, readable});
    }
    return found;
}

void FreeLists(std::vector<Ftdi1DeviceList*>& lists) {
    for (Ftdi1DeviceList*& list : lists)
        F().ftdi_list_free(&list);
    lists.clear();
}

LinkListedChannel ChannelOf(const Found& chip, char letter) {
    LinkListedChannel c;
    c.identity = LinkIdentity::kRecorder;
    c.channel = letter;
    c.readable = chip.readable;
    if (chip.readable) {
        c.description = chip.description + " " + letter;
        c.serial = chip.serial + letter;
    }
    return c;
}

bool List(SpiLink&, std::vector<LinkListedChannel>& channels) {
    channels.clear();
    Ftdi1Context* context = F().ftdi_new();
    if (!context)
        return false;
    std::vector<Ftdi1DeviceList*> lists;
    for (const Found& chip : FindChips(context, lists)) {
        channels.push_back(ChannelOf(chip, 'A'));
        channels.push_back(ChannelOf(chip, 'B'));
    }
    FreeLists(lists);
    F().ftdi_free(context);
    return true;
}

// Why libusb cannot open `device`: asked of libusb itself, as libftdi1
// reports every failure of its own open alike.
LinkFailure AskLibusb(Ftdi1UsbDevice* device) {
    Ftdi1UsbHandle* handle = nullptr;
    const int rc = F().libusb_open(device, &handle);
    if (rc == 0) {
        F().libusb_close(handle);
        return LinkFailure::kOther;
    }
    return rc == kLibusbErrorAccess                                   ? LinkFailure::kPermission
           : rc == kLibusbErrorNoDevice || rc == kLibusbErrorNotFound ? LinkFailure::kUnplugged
                                                                      : LinkFailure::kOther;
}

// libftdi1's results of ftdi_usb_open_dev that name a cause.
constexpr int kOpenFailedOpen = -4;  // libusb_open failed
constexpr int kOpenFailedClaim = -5; // the interface is claimed
constexpr int kOpenNoPermission = -8;

bool Open(SpiLink& link, const char* text, LinkOpenBy by) {
    Ftdi1Context* context = F().ftdi_new();
    if (!context) {
        link.failure = LinkFailure::kOther;
        return false;
    }
    const std::string wanted(text);
    std::vector<Ftdi1DeviceList*> lists;
    link.failure = LinkFailure::kNotFound;
    for (const Found& chip : FindChips(context, lists)) {
        if (!chip.readable)
            continue; // nothing names it: it cannot be the one asked for
        for (int channel : {kFtdi1InterfaceA, kFtdi1InterfaceB}) {
            const LinkListedChannel listed =
                ChannelOf(chip, channel == kFtdi1InterfaceA ? 'A' : 'B');
            if ((by == LinkOpenBy::kSerial ? listed.serial : listed.description) != wanted)
                continue;
            // Opening detaches the kernel's serial driver from this channel.
            int rc = F().ftdi_set_interface(context, channel);
            if (rc >= 0)
                rc = F().ftdi_usb_open_dev(context, chip.device);
            if (rc >= 0) {
                FreeLists(lists); // the open handle keeps its device
                link.handle = new Channel{context, channel};
                link.failure = LinkFailure::kNone;
                return true;
            }
            link.failure = rc == kOpenFailedClaim    ? LinkFailure::kInUse
                           : rc == kOpenNoPermission ? LinkFailure::kPermission
                           : rc == kOpenFailedOpen   ? AskLibusb(chip.device)
                                                     : LinkFailure::kOther;
            break;
        }
        if (link.failure != LinkFailure::kNotFound)
            break;
    }
    FreeLists(lists);
    F().ftdi_free(context);
    return false;
}

void Close(SpiLink& link) {
    Channel* c = &Of(link);
    F().ftdi_tciflush(c->context);
    F().ftdi_tcoflush(c->context);
    F().ftdi_set_bitmode(c->context, 0, kFtdi1BitModeMpsse);
    F().ftdi_set_bitmode(c->context, 0, kFtdi1BitModeReset);
    F().ftdi_usb_close(c->context);
    F().ftdi_free(c->context); // ends the context after its handle
    delete c;
    link.handle = nullptr;
}

bool Prepare(SpiLink& link) {
    Ftdi1Context* context = Of(link).context;
    return (F().ftdi_set_latency_timer(context, kLatencyTimerMs) >= 0 &&
            F().ftdi_read_data_set_chunksize(context, kReadChunkSize) >= 0 &&
            F().ftdi_write_data_set_chunksize(context, kWriteChunkSize) >= 0 &&
            F().ftdi_set_bitmode(context, 0, kFtdi1BitModeReset) >= 0 &&
            F().ftdi_set_bitmode(context, 0, kFtdi1BitModeMpsse) >= 0) ||
           Failed(link);
}

// The read time-out is the read's own deadline (kReadTimeout); libftdi1's
// transfer time-outs stay as the library sets them (a transfer ends long
// before them: the chip answers every bulk request within its latency timer).
bool Timeouts(SpiLink&) {
    return true;
}

bool Write(SpiLink& link, const uint8_t* bytes, uint32_t length) {
    return F().ftdi_write_data(Of(link).context, bytes, static_cast<int>(length)) ==
               static_cast<int>(length) ||
           Failed(link);
}

bool Take(SpiLink& link, uint8_t* destination, uint32_t max, uint32_t& got) {
    got = 0;
    if (max == 0)
        return true;
    const int n = F().ftdi_read_data(Of(link).context, destination, static_cast<int>(max));
    if (n < 0)
        return Failed(link, n);
    got = std::min(static_cast<uint32_t>(n), max);
    return true;
}

bool Read(SpiLink& link, uint8_t* destination, uint32_t length, uint32_t& got) {
    got = 0;
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    while (got < length) {
        uint32_t n = 0;
        if (!Take(link, destination + got, length - got, n))
            return false;
        got += n;
        if (got < length && std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return true;
}

bool Purge(SpiLink& link, bool received, bool sent) {
    Ftdi1Context* context = Of(link).context;
    return ((!received || F().ftdi_tciflush(context) >= 0) &&
            (!sent || F().ftdi_tcoflush(context) >= 0)) ||
           Failed(link);
}

// ---------------------------------------------------------------- EEPROM

// The EEPROM image as read, up to 128 words. A 128-byte part shows either
// its contents twice or nothing (zeros) in the upper half, depending on the
// library release; a 256-byte part always holds its checksum in the last
// word, so its upper half is never empty.
constexpr size_t kImageSize = 256;
constexpr size_t kStringPointers = 0x0E; // manufacturer, product, serial: offset, length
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
           F().ftdi_get_eeprom_buf(c.context, image.bytes.data(), static_cast<int>(kImageSize)) >=
               0;
}

// Bytes an image rebuilt with a new product string may change: the string
// pointers, the strings of both images with the empty descriptor that closes
// them, and the checksum.
bool OnlyStringsDiffer(const Image& before, const Image& after) {
    if (before.Size() != after.Size())
        return false;
    std::vector<bool> free(before.Size(), false);
    for (size_t i = kStringPointers; i < kStringPointers + 2 * kStringPointerCount; ++i)
        free[i] = true;
    for (const Image* image : {&before, &after}) {
        size_t end = 0;
        for (size_t which = 0; which < kStringPointerCount; ++which) {
            size_t offset = 0, length = 0;
            image->Area(which, offset, length);
            for (size_t i = offset; i < offset + length; ++i)
                free[i] = true;
            if (length > 0)
                end = std::max(end, offset + length);
        }
        if (end > 0 && end + 2 <= before.Size() - 2 && image->bytes[end] == 2 &&
            image->bytes[end + 1] == kStringDescriptorType)
            free[end] = free[end + 1] = true;
    }
    for (size_t i = 0; i < before.Size(); ++i)
        if (!free[i] && !before.IsChecksum(i) && before.bytes[i] != after.bytes[i])
            return false;
    return true;
}

// The chip's checksum: the words before the last, folded from 0xAAAA by
// exclusive or and a left rotation each, in the last word.
void StoreChecksum(Image& image) {
    const size_t size = image.Size();
    uint16_t sum = 0xAAAA;
    for (size_t i = 0; i + 2 < size; i += 2) {
        sum ^= static_cast<uint16_t>(image.bytes[i] | image.bytes[i + 1] << 8);
        sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
    }
    image.bytes[size - 2] = static_cast<uint8_t>(sum);
    image.bytes[size - 1] = static_cast<uint8_t>(sum >> 8);
}

// The image read with its three strings laid out anew where the old ones
// were (from the first of them on, closed by an empty descriptor), every
// other byte kept; false when they do not fit before the checksum.
bool RewriteStrings(const Image& before, const std::string strings[kStringPointerCount],
                    Image& after) {
    after = before;
    const size_t size = before.Size();
    size_t start = size;
    size_t end = 0;
    for (size_t which = 0; which < kStringPointerCount; ++which) {
        size_t offset = 0, length = 0;
        before.Area(which, offset, length);
        if (length > 0) {
            start = std::min(start, offset);
            end = std::max(end, offset + length);
        }
    }
    if (start >= size || start < kStringPointers + 2 * kStringPointerCount)
        return false;
    if (end + 2 <= size - 2 && before.bytes[end] == 2 &&
        before.bytes[end + 1] == kStringDescriptorType)
        end += 2;
    std::fill(after.bytes.begin() + static_cast<std::ptrdiff_t>(start),
              after.bytes.begin() + static_cast<std::ptrdiff_t>(end), 0);
    size_t at = start;
    for (size_t which = 0; which < kStringPointerCount; ++which) {
        const size_t length = 2 + 2 * strings[which].size();
        if (at + length + 2 > size - 2 || length > 0xFF)
            return false;
        const uint8_t flags =
            static_cast<uint8_t>(before.bytes[kStringPointers + 2 * which] & ~(size - 1));
        after.bytes[kStringPointers + 2 * which] = static_cast<uint8_t>(flags | at);
        after.bytes[kStringPointers + 2 * which + 1] = static_cast<uint8_t>(length);
        after.bytes[at] = static_cast<uint8_t>(length);
        after.bytes[at + 1] = kStringDescriptorType;
        for (size_t i = 0; i < strings[which].size(); ++i)
            after.bytes[at + 2 + 2 * i] = static_cast<uint8_t>(strings[which][i]);
        at += length;
    }
    after.bytes[at] = 2;
    after.bytes[at + 1] = kStringDescriptorType;
    StoreChecksum(after);
    return true;
}

// Read, decode, change the product string and rebuild with libftdi1's own
// builder; where that refuses (it allows fewer characters than the chip's
// EEPROM holds) the strings are laid out anew in the image as read and
// libftdi1 decodes the result. Written only when the decoded image carries
// the new product string, the old manufacturer and serial number, and
// nothing else changed.
bool ProgramProductString(Channel& c, const char* product) {
    Image before;
    if (!product || !ReadImage(c, before))
        return false;
    std::string strings[kStringPointerCount];
    if (!before.Text(0, strings[0]) || !before.Text(1, strings[1]) || !before.Text(2, strings[2]))
        return false;
    Image after;
    if (F().ftdi_eeprom_set_strings(c.context, nullptr, product, nullptr) < 0)
        return false;
    if (F().ftdi_eeprom_build(c.context) >= 0) {
        if (F().ftdi_get_eeprom_buf(c.context, after.bytes.data(), static_cast<int>(kImageSize)) <
            0)
            return false;
    } else {
        // libftdi1 writes only after a build of its own: one with an empty
        // product string prepares it, then the image laid out here takes
        // the build's place.
        const std::string wanted[kStringPointerCount] = {strings[0], product, strings[2]};
        if (!RewriteStrings(before, wanted, after) ||
            F().ftdi_eeprom_set_strings(c.context, nullptr, "", nullptr) < 0 ||
            F().ftdi_eeprom_build(c.context) < 0 ||
            F().ftdi_set_eeprom_buf(c.context, after.bytes.data(), static_cast<int>(kImageSize)) <
                0)
            return false;
    }
    if (F().ftdi_eeprom_decode(c.context, 0) < 0)
        return false;
    std::string m, p, s;
    if (!after.Text(0, m) || !after.Text(1, p) || !after.Text(2, s) || m != strings[0] ||
        s != strings[2] || p != product || !OnlyStringsDiffer(before, after))
        return false;
    return F().ftdi_write_eeprom(c.context) >= 0;
}

bool ReadName(SpiLink& link, std::string& name) {
    Image image;
    return (ReadImage(Of(link), image) && image.Text(1, name)) || Failed(link);
}

bool ProgramName(SpiLink& link, const char* name) {
    Channel& c = Of(link);
    const bool programmed = ProgramProductString(c, name);
    // Writing the EEPROM sets the chip's latency timer to libftdi1's own
    // value; the channel keeps its own whatever came of the write.
    const bool restored = F().ftdi_set_latency_timer(c.context, kLatencyTimerMs) >= 0;
    return (programmed && restored) || Failed(link);
}

LinkReenumerated Reenumerate(SpiLink& link) {
    const auto* head = reinterpret_cast<const Ftdi1ContextHead*>(Of(link).context);
    if (!F().libusb_reset_device || !head->usbHandle)
        return LinkReenumerated::kFailed;
    const int rc = F().libusb_reset_device(head->usbHandle);
    if (rc == 0)
        return LinkReenumerated::kUnchanged;
    return rc == kLibusbErrorNotFound ? LinkReenumerated::kDone : LinkReenumerated::kFailed;
}

// The modem-status request Failed makes answers whether the device is there.
bool Present(SpiLink& link) {
    Failed(link);
    return !link.gone;
}

bool ResolveAll(void* m, Ftdi1EntryPoints& f) {
    bool ok = ResolveEntry(m, "ftdi_get_library_version", f.ftdi_get_library_version) &&
              ResolveEntry(m, "ftdi_new", f.ftdi_new) &&
              ResolveEntry(m, "ftdi_free", f.ftdi_free) &&
              ResolveEntry(m, "ftdi_set_interface", f.ftdi_set_interface) &&
              ResolveEntry(m, "ftdi_usb_find_all", f.ftdi_usb_find_all) &&
              ResolveEntry(m, "ftdi_list_free", f.ftdi_list_free) &&
              ResolveEntry(m, "ftdi_usb_get_strings", f.ftdi_usb_get_strings) &&
              ResolveEntry(m, "ftdi_usb_open_dev", f.ftdi_usb_open_dev) &&
              ResolveEntry(m, "ftdi_usb_close", f.ftdi_usb_close) &&
              ResolveEntry(m, "ftdi_set_bitmode", f.ftdi_set_bitmode) &&
              ResolveEntry(m, "ftdi_set_latency_timer", f.ftdi_set_latency_timer) &&
              ResolveEntry(m, "ftdi_read_data_set_chunksize", f.ftdi_read_data_set_chunksize) &&
              ResolveEntry(m, "ftdi_write_data_set_chunksize", f.ftdi_write_data_set_chunksize) &&
              ResolveEntry(m, "ftdi_read_data", f.ftdi_read_data) &&
              ResolveEntry(m, "ftdi_write_data", f.ftdi_write_data) &&
              ResolveEntry(m, "ftdi_read_eeprom", f.ftdi_read_eeprom) &&
              ResolveEntry(m, "ftdi_eeprom_decode", f.ftdi_eeprom_decode) &&
              ResolveEntry(m, "ftdi_eeprom_build", f.ftdi_eeprom_build) &&
              ResolveEntry(m, "ftdi_write_eeprom", f.ftdi_write_eeprom) &&
              ResolveEntry(m, "ftdi_get_eeprom_buf", f.ftdi_get_eeprom_buf) &&
              ResolveEntry(m, "ftdi_set_eeprom_buf", f.ftdi_set_eeprom_buf) &&
              ResolveEntry(m, "ftdi_eeprom_set_strings", f.ftdi_eeprom_set_strings) &&
              ResolveEntry(m, "ftdi_get_error_string", f.ftdi_get_error_string) &&
              // Since 1.5; the older purge calls flush the other buffer
              // than their names say, so an older release is refused.
              ResolveEntry(m, "ftdi_tciflush", f.ftdi_tciflush) &&
              ResolveEntry(m, "ftdi_tcoflush", f.ftdi_tcoflush);
    return ok;
}

// The libusb the loaded libftdi1 uses (already in the process: this only
// takes a reference), and the calls the provider makes on it itself. Its
// absence leaves a re-enumeration impossible and open failures unexplained,
// nothing else.
void* ResolveLibusb(Ftdi1EntryPoints& f) {
    void* usb = LoadedModule(kLibusbName);
    if (!usb)
        return nullptr;
    if (!ResolveEntry(usb, "libusb_reset_device", f.libusb_reset_device) ||
        !ResolveEntry(usb, "libusb_open", f.libusb_open) ||
        !ResolveEntry(usb, "libusb_close", f.libusb_close) ||
        !ResolveEntry(usb, "libusb_control_transfer", f.libusb_control_transfer)) {
        f.libusb_reset_device = nullptr;
        f.libusb_open = nullptr;
        f.libusb_close = nullptr;
        f.libusb_control_transfer = nullptr;
    }
    return usb;
}

} // namespace

bool Ftdi1Acquire(void* module, std::string& version) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.users == 0) {
        Ftdi1EntryPoints f{};
        if (!ResolveAll(module, f))
            return false;
        lib.usb = ResolveLibusb(f);
        lib.f = f;
        lib.module = module;
        const Ftdi1VersionInfo info = f.ftdi_get_library_version();
        lib.versionWord = static_cast<uint32_t>((info.major & 0xFF) << 16 |
                                                (info.minor & 0xFF) << 8 | (info.micro & 0xFF));
        lib.version = info.versionText
                          ? info.versionText
                          : std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
                                std::to_string(info.micro);
    } else if (module != lib.module) {
        return false; // one libftdi1 per process
    }
    ++lib.users;
    version = lib.version;
    return true;
}

void Ftdi1Release() {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.users > 0 && --lib.users == 0) {
        if (lib.usb)
            UnloadModule(lib.usb);
        lib.usb = nullptr;
        lib.f = Ftdi1EntryPoints{};
        lib.module = nullptr;
    }
}

uint32_t Ftdi1VersionWord() {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return lib.versionWord;
}

const LinkOps& Ftdi1LinkOps() {
    static const LinkOps ops{List, Open,  Close,    Prepare,     Timeouts,    Write,  Take,
                             Read, Purge, ReadName, ProgramName, Reenumerate, Present};
    return ops;
}

bool Ftdi1ImageOnlyStringsDiffer(const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after) {
    if (before.size() != kImageSize || after.size() != kImageSize)
        return false;
    Image b, a;
    b.bytes = before;
    a.bytes = after;
    return OnlyStringsDiffer(b, a);
}

} // namespace vadrel
