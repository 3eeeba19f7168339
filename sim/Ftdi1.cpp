// The libftdi1 stand-in's exported entry points: the second front of the
// simulator. It exports the libftdi1 calls the program uses, with the
// library's documented semantics (an int result, negative on failure), over
// the same world and device engine as the D2XX stand-in.
//
// Listing: ftdi_usb_find_all finds every chip whose vendor and product id
// (as last enumerated) match; ftdi_usb_get_strings gives the chip's
// manufacturer, product string and serial number without channel letters.
// Reads return what the chip has sent so far, at once. The EEPROM is the
// device's 256-byte image (Device::EepromImage); ftdi_eeprom_build rebuilds
// it from the image's settings bytes and the context's strings.

#include "D2xxTypes.h"
#include "Front.h"
#include "World.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The entry points need C linkage so that callers built against the real header find the unmangled
// names, and default visibility so that they stay exported when the rest is built with hidden
// symbols.
#define VADREL_SIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace vadrel::sim;

namespace {

constexpr int kInterfaceA = 1;
constexpr size_t kImageSize = 256;
constexpr uint8_t kBitModeReset = 0x00;

} // namespace

// The library's context: opaque to its users.
struct ftdi_context {
    int interfaceNumber = kInterfaceA;
    // Set by ftdi_usb_open_dev and cleared by ftdi_usb_close. It can outlive the channel's open
    // state, so it is checked with World::IsOpenChannel before it is dereferenced.
    Channel* channel = nullptr;  // open channel
    unsigned int readChunk = 4096;
    unsigned int writeChunk = 4096;
    // Working copy only: decode, build and set_eeprom_buf touch nothing but this buffer, and the
    // chip changes when ftdi_write_eeprom hands it to Device::ProgramImage.
    std::vector<uint8_t> image;  // EEPROM image read or rebuilt
    std::string strings[3];      // manufacturer, product, serial as decoded or set
    // True once ftdi_eeprom_decode has filled `strings`; ftdi_read_eeprom drops it again. Setting
    // strings and building both refuse to run without it, so a build can't mix a chip's settings
    // with strings that were never loaded.
    bool decoded = false;
};

// One node per matching chip. The nodes belong to the caller, who returns them through
// ftdi_list_free; the devices they point to belong to the world and are not freed with the list.
struct ftdi_device_list {
    ftdi_device_list* next;
    Device* dev;
};

struct ftdi_version_info {
    int major;
    int minor;
    int micro;
    const char* version_str;
    const char* snapshot_str;
};

namespace {

// Runs `body` with the context's open channel under the lock; -3 (the
// library's "device unavailable") without one.
template <typename Body> int WithOpen(ftdi_context* ftdi, Body body)
{
    if (ftdi == nullptr) {
        return -1;
    }
    Library& lib = TheLibrary();
    // The lock is held for the whole of `body`. The mutex is not recursive, so a body must not
    // call another entry point that locks, and a long wait belongs after WithOpen returns, as in
    // ftdi_write_data.
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // The world is asked about the pointer before anything reads through it, because the channel
    // may have been closed, or its world replaced, since this context opened it.
    if (ftdi->channel == nullptr || !world.IsOpenChannel(ftdi->channel)) {
        return -3;
    }
    return body(world, *ftdi->channel);
}

// The caller must hold the library lock and have checked that the channel is open. The context's
// own pointer is not touched here; ftdi_usb_close clears it, and ftdi_free deletes the context.
void CloseChannel(World& world, Channel& c)
{
    c.engine.SetMode(kBitModeReset);
    c.engine.Rx().Clear();
    c.open = false;
    world.GetTrace().Line("ftdi_usb_close(%s)", c.name.c_str());
}

// Copies at most size - 1 characters and always terminates: with size 4, "ABCDEF" becomes "ABC". A
// null destination or a size of zero or less is skipped, so a caller can leave out strings it
// doesn't want.
void CopyString(char* destination, int size, const std::string& text)
{
    if (destination == nullptr || size <= 0) {
        return;
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

} // namespace

VADREL_SIM_EXPORT ftdi_version_info ftdi_get_library_version()
{
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // Static because the returned struct carries a bare pointer into it. The text is rebuilt on
    // every call, so a caller that needs it for longer should copy it.
    static std::string text;
    // One byte each for major, minor and micro, from bit 16 down. 0x010500 gives "1.5", since a
    // zero micro is left out of the text, and 0x010502 gives "1.5.2".
    const uint32_t v = world.Spec().ftdi1Version;
    ftdi_version_info info{static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                           static_cast<int>(v & 0xFF), nullptr, ""};
    text = std::to_string(info.major) + "." + std::to_string(info.minor) +
           (info.micro != 0 ? "." + std::to_string(info.micro) : "");
    info.version_str = text.c_str();
    world.GetTrace().Line("ftdi_get_library_version -> %s", text.c_str());
    return info;
}

VADREL_SIM_EXPORT ftdi_context* ftdi_new() { return new ftdi_context; }

VADREL_SIM_EXPORT void ftdi_free(ftdi_context* ftdi)
{
    if (ftdi == nullptr) {
        return;
    }
    {
        Library& lib = TheLibrary();
        std::lock_guard<std::mutex> lock(lib.mutex);
        World& world = CurrentWorld(lib);
        // A context may be freed without a close, so a channel that is still open is released
        // here; otherwise it would stay marked open with no context left to close it.
        if (ftdi->channel != nullptr && world.IsOpenChannel(ftdi->channel)) {
            CloseChannel(world, *ftdi->channel);
        }
    }
    delete ftdi;
}

VADREL_SIM_EXPORT int ftdi_set_interface(ftdi_context* ftdi, int interfaceNumber)
{
    // The interface can't change while a channel is held, as the number is only read when a device
    // is opened. 0 means any interface and is stored as A; 1 to 4 are kept as given, even if the
    // chip has fewer channels.
    if (ftdi == nullptr || ftdi->channel != nullptr || interfaceNumber < 0 || interfaceNumber > 4) {
        return -1;
    }
    ftdi->interfaceNumber = interfaceNumber == 0 ? kInterfaceA : interfaceNumber;
    return 0;
}

VADREL_SIM_EXPORT int ftdi_usb_find_all(ftdi_context* ftdi, ftdi_device_list** list, int vendor, int product)
{
    if (ftdi == nullptr || list == nullptr) {
        return -1;
    }
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    *list = nullptr;
    // `tail` points at the link to fill next, so nodes are appended in the world's device order
    // and the first one needs no special case. With no match the list stays null and the count is
    // 0.
    ftdi_device_list** tail = list;
    int count = 0;
    for (size_t i = 0; i < world.DeviceCount(); ++i) {
        Device& d = world.GetDevice(i);
        if (d.Eeprom().vendorId != vendor || d.EnumeratedProduct() != product) {
            continue;
        }
        *tail = new ftdi_device_list{nullptr, &d};
        tail = &(*tail)->next;
        ++count;
    }
    world.GetTrace().Line("ftdi_usb_find_all(%04x:%04x) -> %d", vendor, product, count);
    return count;
}

VADREL_SIM_EXPORT void ftdi_list_free(ftdi_device_list** list)
{
    if (list == nullptr) {
        return;
    }
    while (*list != nullptr) {
        // The next pointer is read before the node is deleted. The caller's head ends up null, so
        // freeing the same list twice does nothing.
        ftdi_device_list* next = (*list)->next;
        delete *list;
        *list = next;
    }
}

VADREL_SIM_EXPORT int ftdi_usb_get_strings(ftdi_context* ftdi, Device* dev, char* manufacturer, int mnfLength,
                                           char* description, int descLength, char* serial, int serialLength)
{
    if (ftdi == nullptr || dev == nullptr) {
        return -1;
    }
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // `dev` comes from an earlier listing and may no longer exist, so it is looked up in the
    // current world before it is used.
    if (!world.HasDevice(dev)) {
        return -4;  // gone
    }
    CopyString(manufacturer, mnfLength, dev->Eeprom().manufacturer);
    CopyString(description, descLength, dev->EnumeratedName());
    CopyString(serial, serialLength, dev->Eeprom().serial);
    return 0;
}

VADREL_SIM_EXPORT int ftdi_usb_open_dev(ftdi_context* ftdi, Device* dev)
{
    if (ftdi == nullptr || dev == nullptr) {
        return -8;
    }
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // A context holds one channel at a time; it must be closed before another open, even if that
    // channel has since gone.
    if (!world.HasDevice(dev) || ftdi->channel != nullptr) {
        return -4;
    }
    // Interface numbers start at 1 and channel indexes at 0: interface 2 is index 1. On a chip
    // with one channel that is out of range, so `channel` is null and the open is reported as -5,
    // the same as a busy channel.
    const size_t index = static_cast<size_t>(ftdi->interfaceNumber - 1);
    Channel* channel = index < dev->ChannelCount() ? &dev->GetChannel(index) : nullptr;
    const FtStatus status = OpenChannelOf(channel);
    world.GetTrace().Line("ftdi_usb_open_dev(interface %d) -> %s", ftdi->interfaceNumber,
                          status == kFtOk ? channel->name.c_str() : "busy or missing");
    if (status != kFtOk) {
        return -5;  // unable to claim the interface
    }
    ftdi->channel = channel;
    return 0;
}

VADREL_SIM_EXPORT int ftdi_usb_close(ftdi_context* ftdi)
{
    const int rc = WithOpen(ftdi, [](World& world, Channel& c) {
        CloseChannel(world, c);
        return 0;
    });
    // The pointer is dropped even when WithOpen returned -3, otherwise a stale channel would block
    // ftdi_set_interface and ftdi_usb_open_dev for good.
    if (ftdi != nullptr) {
        ftdi->channel = nullptr;
    }
    return rc;
}

VADREL_SIM_EXPORT int ftdi_usb_reset(ftdi_context* ftdi)
{
    return WithOpen(ftdi, [](World& world, Channel& c) {
        const FtStatus status = c.device.CyclePort();
        world.GetTrace().Line("ftdi_usb_reset(%s) -> %u", c.name.c_str(), status);
        return status == kFtOk ? 0 : -1;
    });
}

VADREL_SIM_EXPORT int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char mask, unsigned char mode)
{
    return WithOpen(ftdi, [&](World& world, Channel& c) {
        c.engine.SetMode(mode);
        world.GetTrace().Line("ftdi_set_bitmode(%s, mask 0x%02X, mode 0x%02X)", c.name.c_str(), mask, mode);
        return 0;
    });
}

VADREL_SIM_EXPORT int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency)
{
    return WithOpen(ftdi, [&](World& world, Channel& c) {
        // Zero is refused before anything is stored, so the channel's own value and the engine's
        // timer stay equal.
        if (latency < 1) {
            return -1;
        }
        c.latencyMs = latency;
        c.engine.SetLatencyTimer(latency);
        world.GetTrace().Line("ftdi_set_latency_timer(%s, %u)", c.name.c_str(), latency);
        return 0;
    });
}

VADREL_SIM_EXPORT int ftdi_read_data_set_chunksize(ftdi_context* ftdi, unsigned int chunkSize)
{
    if (ftdi == nullptr || chunkSize == 0) {
        return -1;
    }
    ftdi->readChunk = chunkSize;
    return 0;
}

VADREL_SIM_EXPORT int ftdi_write_data_set_chunksize(ftdi_context* ftdi, unsigned int chunkSize)
{
    if (ftdi == nullptr || chunkSize == 0) {
        return -1;
    }
    ftdi->writeChunk = chunkSize;
    return 0;
}

VADREL_SIM_EXPORT int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buffer, int size)
{
    if (ftdi == nullptr || size < 0 || (buffer == nullptr && size > 0)) {
        return -1;
    }
    // Filled inside the locked body and used after it. It is only meaningful when the body ran,
    // hence the test of rc before the sleep.
    SimClock::time_point done{};
    const int rc = WithOpen(ftdi, [&](World& world, Channel& c) {
        Device& device = c.device;
        uint32_t n = static_cast<uint32_t>(size);
        // Counted before the fault is looked up, so the first write is call 1. The count belongs
        // to the device, so writes on its other channels advance it too.
        ++device.writeCalls;
        const bool shortWrite = device.Spec().shortWrite.Hits(device.writeCalls);
        if (shortWrite) {
            // Half of the bytes, rounded down, reach the engine: a write of 5 sends 2 and returns
            // 2. The trace still shows all 5 along with the shortened count.
            n /= 2;
        }
        if (world.GetTrace().On()) {
            world.GetTrace().Bytes("ftdi_write_data(" + c.name + ", " + std::to_string(size) + ")" +
                                       (shortWrite ? " short write " + std::to_string(n) + ": " : ": "),
                                   buffer, static_cast<size_t>(size));
        }
        // The finish time is asked for before the new bytes are queued.
        done = c.engine.WriteDone(SimClock::now());
        c.engine.Write(buffer, n);
        world.RecordWire(c, buffer, n);
        return static_cast<int>(n);
    });
    if (rc >= 0) {
        // Sleeping here, with the lock released, makes the call last as long as the transfer
        // without stopping other threads from using the simulator.
        std::this_thread::sleep_until(done);
    }
    return rc;
}

VADREL_SIM_EXPORT int ftdi_read_data(ftdi_context* ftdi, unsigned char* buffer, int size)
{
    if (ftdi == nullptr || size < 0 || (buffer == nullptr && size > 0)) {
        return -1;
    }
    return WithOpen(ftdi, [&](World& world, Channel& c) {
        Device& device = c.device;
        ++device.readCalls;
        if (device.Spec().noReadData.Hits(device.readCalls)) {
            world.GetTrace().Line("ftdi_read_data(%s, %d) -> no data (fault)", c.name.c_str(), size);
            return 0;
        }
        RxQueue& rx = c.engine.Rx();
        // Takes the smaller of what was asked for and what has arrived by now: 10 asked with 3
        // there returns 3. Nothing there returns 0, which is not an error.
        const size_t n = std::min<size_t>(static_cast<size_t>(size), rx.Available(SimClock::now()));
        if (n > 0) {
            rx.Take(buffer, n);
        }
        // Every call is traced, as each counts for the read faults.
        if (world.GetTrace().On()) {
            world.GetTrace().Bytes("ftdi_read_data(" + c.name + ", " + std::to_string(size) + ") -> " +
                                       std::to_string(n) + ": ",
                                   buffer, n);
        }
        return static_cast<int>(n);
    });
}

VADREL_SIM_EXPORT int ftdi_tciflush(ftdi_context* ftdi)
{
    return WithOpen(ftdi, [](World& world, Channel& c) {
        c.engine.Rx().Clear();
        world.GetTrace().Line("ftdi_tciflush(%s)", c.name.c_str());
        return 0;
    });
}

VADREL_SIM_EXPORT int ftdi_tcoflush(ftdi_context* ftdi)
{
    return WithOpen(ftdi, [](World& world, Channel& c) {
        c.engine.PurgeTx();
        world.GetTrace().Line("ftdi_tcoflush(%s)", c.name.c_str());
        return 0;
    });
}

VADREL_SIM_EXPORT int ftdi_read_eeprom(ftdi_context* ftdi)
{
    return WithOpen(ftdi, [&](World& world, Channel& c) {
        // The old image and its decoded state go first, so after a failed read the decode, build
        // and write calls fail too instead of working on stale data.
        ftdi->image.clear();
        ftdi->decoded = false;
        world.GetTrace().Line("ftdi_read_eeprom(%s)", c.name.c_str());
        if (c.device.Spec().eeReadFails) {
            return -1;
        }
        ftdi->image = c.device.EepromImage();
        return ftdi->image.empty() ? -1 : 0;
    });
}

VADREL_SIM_EXPORT int ftdi_eeprom_decode(ftdi_context* ftdi, int)
{
    if (ftdi == nullptr || ftdi->image.size() != kImageSize) {
        return -1;
    }
    // Decoded into a local array so that a failed decode leaves the context's strings as they
    // were.
    std::string strings[3];
    if (!DecodeEepromImage(ftdi->image, strings)) {
        return -1;  // checksum mismatch
    }
    std::copy(std::begin(strings), std::end(strings), ftdi->strings);
    ftdi->decoded = true;
    return 0;
}

VADREL_SIM_EXPORT int ftdi_eeprom_set_strings(ftdi_context* ftdi, const char* manufacturer, const char* product,
                                              const char* serial)
{
    if (ftdi == nullptr || !ftdi->decoded) {
        return -1;
    }
    const char* given[3] = {manufacturer, product, serial};
    for (size_t i = 0; i < 3; ++i) {
        // A null argument keeps the string already there, so a caller can change the serial number
        // alone.
        if (given[i] != nullptr) {
            ftdi->strings[i] = given[i];
        }
    }
    return 0;
}

VADREL_SIM_EXPORT int ftdi_eeprom_build(ftdi_context* ftdi)
{
    if (ftdi == nullptr || !ftdi->decoded || ftdi->image.size() != kImageSize) {
        return -1;
    }
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // The build works on a copy, and the context's image is replaced only on success. Strings that
    // don't fit leave the earlier image in place.
    std::vector<uint8_t> settings = ftdi->image;
    // Fault: a library release whose build writes one settings byte of its
    // own (here the maximum power) instead of keeping the chip's.
    if (ftdi->channel != nullptr && world.IsOpenChannel(ftdi->channel) &&
        ftdi->channel->device.Spec().ftdi1BuildChanges) {
        settings[9] ^= 0x10;
    }
    std::vector<uint8_t> image = BuildEepromImage(settings, ftdi->strings);
    if (image.empty()) {
        return -1;  // the strings do not fit
    }
    ftdi->image = image;
    // Success is the image size, 256, not 0, so callers must test for a negative result.
    return static_cast<int>(kImageSize);
}

VADREL_SIM_EXPORT int ftdi_get_eeprom_buf(ftdi_context* ftdi, unsigned char* buffer, int size)
{
    if (ftdi == nullptr || buffer == nullptr || ftdi->image.size() != kImageSize ||
        size < static_cast<int>(kImageSize)) {
        return -1;
    }
    std::memcpy(buffer, ftdi->image.data(), kImageSize);
    return 0;
}

VADREL_SIM_EXPORT int ftdi_set_eeprom_buf(ftdi_context* ftdi, const unsigned char* buffer, int size)
{
    if (ftdi == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    // Longer input is cut at 256 bytes and shorter input is filled up with zeros, so the image
    // always has the size that build and write require.
    ftdi->image.assign(buffer, buffer + std::min<size_t>(static_cast<size_t>(size), kImageSize));
    ftdi->image.resize(kImageSize, 0);
    return 0;
}

VADREL_SIM_EXPORT int ftdi_write_eeprom(ftdi_context* ftdi)
{
    return WithOpen(ftdi, [&](World& world, Channel& c) {
        // The size is tested first, so an empty or odd-sized image never reaches the device.
        const bool ok = ftdi->image.size() == kImageSize && c.device.ProgramImage(ftdi->image);
        world.GetTrace().Line("ftdi_write_eeprom(%s) -> %s", c.name.c_str(), ok ? "0" : "-1");
        return ok ? 0 : -1;
    });
}

VADREL_SIM_EXPORT int ftdi_read_eeprom_location(ftdi_context* ftdi, int address, unsigned short* value)
{
    return WithOpen(ftdi, [&](World&, Channel& c) {
        uint16_t word = 0;
        // Reads the chip directly, not the context's image, so it also shows what a write has
        // really stored. `value` is set only on success.
        if (value == nullptr || address < 0 || c.device.ReadWord(static_cast<uint32_t>(address), word) != kFtOk) {
            return -1;
        }
        *value = word;
        return 0;
    });
}
