// The USB front of the simulator: libusb-1.0's entry points over the same
// world and device engine as the D2XX front, so that an unmodified libftdi1
// runs on it. Written from libusb's documented API; the rules of the real
// stack that a caller can get wrong are kept, and broken ones are reported:
//
// - Devices belong to the context that listed them, handles to their
//   device's context. libusb_exit ends the context, its devices and their
//   handles. A call on such a handle or device, on a closed handle, or on a
//   device whose last reference is gone stops the process with a message on
//   standard error (the real library reads freed memory there).
// - The chip's bulk IN endpoint sends packets of 512 bytes, each starting
//   with the two modem-status bytes. A packet leaves when 510 data bytes are
//   there, when the latency timer runs out (with whatever is there, possibly
//   nothing but the status bytes), or at a send immediate. A transfer ends
//   when its buffer is full or at a short packet, or at its time-out
//   (LIBUSB_ERROR_TIMEOUT, with actual_length what came before).
// - The vendor control requests of the chip: reset and purges, modem and
//   flow control, baud rate, data characteristics, latency timer, bit mode,
//   pins, modem status, EEPROM word read, write and erase.
// - Strings and ids are those of the last enumeration. A reset request is
//   not a re-enumeration; libusb_reset_device re-enumerates a device whose
//   EEPROM changed, which ends the handle (LIBUSB_ERROR_NOT_FOUND).

#include "D2xxTypes.h"
#include "Front.h"
#include "World.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define VADREL_SIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace vadrel::sim;

namespace {

constexpr uint16_t kReleaseDual = 0x0500;
constexpr uint16_t kReleaseSingle = 0x0600;
constexpr uint16_t kPacketSize = 512;
constexpr uint8_t kModemStatus = 0x31; // CTS, DSR, bit 0 always set on this chip
constexpr uint8_t kLineStatus = 0x60;  // transmitter empty
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;

// SIO requests.
enum : uint8_t {
    kReset = 0x00,
    kModemCtrl = 0x01,
    kFlowCtrl = 0x02,
    kBaudRate = 0x03,
    kSetData = 0x04,
    kPollModemStatus = 0x05,
    kEventChar = 0x06,
    kErrorChar = 0x07,
    kSetLatency = 0x09,
    kGetLatency = 0x0A,
    kSetBitMode = 0x0B,
    kReadPins = 0x0C,
    kReadEeprom = 0x90,
    kWriteEeprom = 0x91,
    kEraseEeprom = 0x92,
};
// wValue of the reset request.
constexpr uint16_t kResetSio = 0;
constexpr uint16_t kPurgeToChip = 1; // bytes the host sent, not yet run
constexpr uint16_t kPurgeToHost = 2; // bytes waiting to go to the host

[[noreturn]] void Misuse(const char* call, const char* what) {
    std::fprintf(stderr, "libusb stand-in: %s %s\n", call, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace

// A registered hot-plug callback (libusb's hotplug.c keeps the same fields).
struct HotplugCallback {
    int handle;
    int events;
    int vendor;  // LIBUSB_HOTPLUG_MATCH_ANY or an id
    int product; // likewise
    libusb_hotplug_callback_fn fn;
    void* user;
    bool removed = false;
};

struct libusb_context {
    bool alive = true;
    std::deque<libusb_transfer*> submitted;
    std::vector<HotplugCallback> hotplug;
    int nextHotplugHandle = 1;
    // The bus as this context last saw it, for hot-plug events: per chip of
    // the world `seenWorld`, the generation it had (0: not there).
    uint64_t seenWorld = 0;
    std::vector<uint64_t> seen;
};

struct libusb_device {
    libusb_context* context;
    uint64_t world;      // World::Id() when listed
    size_t index;        // the chip in the world's file order
    uint64_t generation; // Device::Generation() when listed
    int references = 0;
};

struct libusb_device_handle {
    libusb_device* device;
    bool open = true;
    bool dead = false; // its context was ended
    std::vector<Channel*> claimed;
};

namespace {

// Every context, device and handle ever made stays known, so that a call on
// one that has ended is recognised instead of reading freed memory.
struct Objects {
    std::vector<std::unique_ptr<libusb_context>> contexts;
    std::vector<std::unique_ptr<libusb_device>> devices;
    std::vector<std::unique_ptr<libusb_device_handle>> handles;
    libusb_context* defaultContext = nullptr;
};

Objects& TheObjects() {
    static Objects objects;
    return objects;
}

libusb_context* ContextOf(libusb_context* ctx) {
    return ctx != nullptr ? ctx : TheObjects().defaultContext;
}

void CheckContext(const char* call, libusb_context* ctx) {
    if (ctx == nullptr || !ctx->alive) {
        Misuse(call, "on a context that libusb_exit has ended (or that was never made)");
    }
}

void CheckDevice(const char* call, const libusb_device* dev) {
    if (dev == nullptr) {
        Misuse(call, "on a null device");
    }
    if (!dev->context->alive) {
        Misuse(call, "on a device whose context libusb_exit has ended");
    }
    if (dev->references <= 0) {
        Misuse(call, "on a device whose last reference was dropped");
    }
}

void CheckHandle(const char* call, const libusb_device_handle* h) {
    if (h == nullptr) {
        Misuse(call, "on a null handle");
    }
    if (h->dead || !h->device->context->alive) {
        Misuse(call, "on a handle whose context libusb_exit has ended");
    }
    if (!h->open) {
        Misuse(call, "on a handle already closed by libusb_close");
    }
}

// The simulated chip behind a device object, or null when it is gone (the
// world was replaced, the chip was unplugged, or it re-enumerated since it
// was listed).
Device* ChipOf(World& world, const libusb_device* dev) {
    if (dev->world != world.Id() || dev->index >= world.DeviceCount()) {
        return nullptr;
    }
    Device& d = world.GetDevice(dev->index);
    return d.Present() && d.Generation() == dev->generation ? &d : nullptr;
}

void ReleaseChannel(World& world, Channel& c) {
    if (!c.gone) {
        c.engine.SetMode(kFtBitModeReset);
    }
    c.engine.Rx().Clear();
    c.open = false;
    c.gone = false;
    world.GetTrace().Line("libusb: %s released", c.name.c_str());
}

void ReleaseAll(World* world, libusb_device_handle* h) {
    if (world != nullptr) {
        for (Channel* c : h->claimed) {
            if (world->IsOpenChannel(c)) {
                ReleaseChannel(*world, *c);
            }
        }
    }
    h->claimed.clear();
}

// The channel an interface number or an SIO wIndex names (1 = A, 2 = B).
Channel* ChannelAt(Device& chip, size_t index) {
    return index < chip.ChannelCount() ? &chip.GetChannel(index) : nullptr;
}

bool Claimed(const libusb_device_handle* h, const Channel* c) {
    return std::find(h->claimed.begin(), h->claimed.end(), c) != h->claimed.end();
}

// The interface an endpoint belongs to: 0x81/0x02 channel A, 0x83/0x04 B.
size_t InterfaceOfEndpoint(unsigned char endpoint) {
    return static_cast<size_t>(((endpoint & 0x0F) - 1) / 2);
}

// ---------------------------------------------------------------- hot-plug

// The device object of chip `index` in `ctx` (made as libusb_get_device_list
// makes it), with one reference more for the caller.
libusb_device* DeviceObject(libusb_context* ctx, World& world, size_t index, uint64_t generation) {
    Objects& objects = TheObjects();
    for (auto& d : objects.devices) {
        if (d->context == ctx && d->references > 0 && d->world == world.Id() && d->index == index &&
            d->generation == generation) {
            ++d->references;
            return d.get();
        }
    }
    objects.devices.push_back(
        std::make_unique<libusb_device>(libusb_device{ctx, world.Id(), index, generation, 1}));
    return objects.devices.back().get();
}

bool Matches(const HotplugCallback& cb, const Device& chip, int event) {
    return !cb.removed && (cb.events & event) != 0 &&
           (cb.vendor == LIBUSB_HOTPLUG_MATCH_ANY || cb.vendor == chip.EnumeratedVendor()) &&
           (cb.product == LIBUSB_HOTPLUG_MATCH_ANY || cb.product == chip.EnumeratedProduct());
}

struct HotplugEvent {
    libusb_device* device;
    size_t chip;
    int event;
};

// What changed on the bus since the context last looked (called under the
// library's lock): a chip that left (or re-enumerated) leaves, one that came
// arrives. libusb learns of both from the kernel (a udev or netlink
// monitor, libusb's linux_udev.c / linux_netlink.c) without any traffic to
// the devices; the stand-in follows its cables the same way.
std::vector<HotplugEvent> BusChanges(libusb_context* ctx, World& world) {
    std::vector<HotplugEvent> events;
    if (ctx->seenWorld != world.Id()) {
        ctx->seenWorld = world.Id();
        ctx->seen.assign(world.DeviceCount(), 0);
    }
    for (size_t i = 0; i < world.DeviceCount(); ++i) {
        Device& chip = world.GetDevice(i);
        const uint64_t now = chip.Present() ? chip.Generation() : 0;
        if (now == ctx->seen[i]) {
            continue;
        }
        if (ctx->seen[i] != 0) {
            events.push_back(
                {DeviceObject(ctx, world, i, ctx->seen[i]), i, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT});
        }
        if (now != 0) {
            events.push_back(
                {DeviceObject(ctx, world, i, now), i, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED});
        }
        ctx->seen[i] = now;
    }
    return events;
}

// Delivers `events` to the matching callbacks, outside the library's lock
// (a callback may call libusb); a callback that returns 1 is deregistered
// (libusb's hotplug.c).
void Deliver(libusb_context* ctx, const std::vector<HotplugEvent>& events) {
    Library& lib = TheLibrary();
    for (const HotplugEvent& e : events) {
        std::vector<HotplugCallback> callbacks;
        {
            std::lock_guard<std::mutex> lock(lib.mutex);
            World& world = CurrentWorld(lib);
            if (e.device->world == world.Id() && e.chip < world.DeviceCount()) {
                world.GetTrace().Line("libusb hot-plug: dev%zu %s", e.chip,
                                      e.event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived"
                                                                                     : "left");
                for (const HotplugCallback& cb : ctx->hotplug) {
                    if (Matches(cb, world.GetDevice(e.chip), e.event)) {
                        callbacks.push_back(cb);
                    }
                }
            }
        }
        for (const HotplugCallback& cb : callbacks) {
            if (cb.fn(ctx, e.device, static_cast<libusb_hotplug_event>(e.event), cb.user) == 1) {
                std::lock_guard<std::mutex> lock(lib.mutex);
                for (HotplugCallback& mine : ctx->hotplug) {
                    mine.removed = mine.removed || mine.handle == cb.handle;
                }
            }
        }
        std::lock_guard<std::mutex> lock(lib.mutex);
        --e.device->references;
    }
}

// ---------------------------------------------------------------- transfers

struct BulkResult {
    int status; // 0 or a libusb error
    int actual;
};

// OUT: the bytes go to the chip's command processor.
BulkResult BulkOut(libusb_device_handle* h, unsigned char endpoint, const unsigned char* data,
                   int length) {
    Library& lib = TheLibrary();
    std::unique_lock<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    Device* chip = ChipOf(world, h->device);
    if (chip == nullptr) {
        return {LIBUSB_ERROR_NO_DEVICE, 0};
    }
    Channel* c = ChannelAt(*chip, InterfaceOfEndpoint(endpoint));
    if (c == nullptr || !Claimed(h, c) || !world.IsOpenChannel(c)) {
        return {LIBUSB_ERROR_NOT_FOUND, 0};
    }
    if (c->gone || !chip->CountTraffic()) {
        world.GetTrace().Line("libusb bulk OUT(%s, %d) -> no device", c->name.c_str(), length);
        return {LIBUSB_ERROR_NO_DEVICE, 0};
    }
    uint32_t n = static_cast<uint32_t>(length);
    ++chip->writeCalls;
    const bool shortWrite = chip->Spec().shortWrite.Hits(chip->writeCalls);
    if (shortWrite) {
        n /= 2; // the rest does not get through before the time-out
    }
    if (world.GetTrace().On()) {
        world.GetTrace().Bytes(
            "libusb bulk OUT(" + c->name + ", " + std::to_string(length) + ")" +
                (shortWrite ? " timed out after " + std::to_string(n) + ": " : ": "),
            data, static_cast<size_t>(length));
    }
    const auto done = c->engine.WriteDone(SimClock::now());
    c->engine.Write(data, n);
    world.RecordWire(*c, data, n);
    lock.unlock();
    std::this_thread::sleep_until(done);
    return {shortWrite ? LIBUSB_ERROR_TIMEOUT : 0, static_cast<int>(n)};
}

// IN: packets of the chip's answer, as described at the top.
BulkResult BulkIn(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                  unsigned int timeoutMs) {
    Library& lib = TheLibrary();
    std::unique_lock<std::mutex> lock(lib.mutex);
    const auto start = SimClock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    auto lastPacket = start;
    int actual = 0;
    bool counted = false;
    for (;;) {
        World& world = CurrentWorld(lib);
        Device* chip = ChipOf(world, h->device);
        if (chip == nullptr) {
            return {LIBUSB_ERROR_NO_DEVICE, actual};
        }
        Channel* c = ChannelAt(*chip, InterfaceOfEndpoint(endpoint));
        if (c == nullptr || !Claimed(h, c) || !world.IsOpenChannel(c)) {
            return {LIBUSB_ERROR_NOT_FOUND, actual};
        }
        bool noData = false;
        if (!counted) {
            // One line and one count per transfer, as the read faults count.
            counted = true;
            if (c->gone || !chip->CountTraffic()) {
                world.GetTrace().Line("libusb bulk IN(%s, %d) -> no device", c->name.c_str(),
                                      length);
                return {LIBUSB_ERROR_NO_DEVICE, actual};
            }
            ++chip->readCalls;
            noData = chip->Spec().noReadData.Hits(chip->readCalls);
            world.GetTrace().Line("libusb bulk IN(%s, %d)%s", c->name.c_str(), length,
                                  noData ? " -> no data (fault)" : "");
        }
        RxQueue& rx = c->engine.Rx();
        const auto now = SimClock::now();
        const size_t room = static_cast<size_t>(length - actual);
        const size_t deliverable = noData ? 0 : rx.Deliverable(now);
        // The latency timer sends the status bytes alone only when the chip
        // has nothing: bytes already off the wire and crossing the USB are
        // waited for (the chip sent their packet before the timer ran out).
        SimClock::time_point dataAt;
        const auto usbLatency = std::chrono::microseconds(world.Spec().usbLatencyUs);
        const bool inFlight = rx.NextDeliverable(now, dataAt) && dataAt - usbLatency <= now;
        const bool timerOut =
            !rx.timed || noData ||
            (!inFlight && now - lastPacket >= std::chrono::milliseconds(c->latencyMs));
        if (room >= 2 && (deliverable > 0 || timerOut)) {
            const size_t take = std::min({deliverable, RxQueue::kPacketData, room - 2});
            data[actual] = kModemStatus;
            data[actual + 1] = kLineStatus;
            rx.Take(data + actual + 2, take);
            if (world.GetTrace().On()) {
                world.GetTrace().Bytes("  packet " + std::to_string(take) + ": ", data + actual + 2,
                                       take);
            }
            actual += static_cast<int>(take + 2);
            lastPacket = now;
            const bool shortPacket = take + 2 < kPacketSize;
            if (shortPacket || static_cast<size_t>(length - actual) < kPacketSize) {
                return {0, actual};
            }
            continue;
        }
        if (room < 2) {
            return {LIBUSB_ERROR_OVERFLOW, actual};
        }
        // Nothing to send yet: wait for the next piece, release or timer.
        auto next = lastPacket + std::chrono::milliseconds(c->latencyMs);
        if (inFlight || (rx.NextDeliverable(now, dataAt) && dataAt < next)) {
            next = dataAt;
        }
        if (timeoutMs != 0 && next >= deadline) {
            lock.unlock();
            std::this_thread::sleep_until(deadline);
            return {LIBUSB_ERROR_TIMEOUT, actual};
        }
        lock.unlock();
        std::this_thread::sleep_until(next);
        lock.lock();
    }
}

BulkResult Bulk(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                unsigned int timeoutMs) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return {LIBUSB_ERROR_INVALID_PARAM, 0};
    }
    if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) {
        return BulkIn(h, endpoint, data, length, timeoutMs);
    }
    return BulkOut(h, endpoint, data, length);
}

// A vendor request to the chip; the number of bytes of the data stage, or
// a libusb error (a request the chip does not know stalls: LIBUSB_ERROR_PIPE).
int Control(World& world, Device& chip, uint8_t requestType, uint8_t request, uint16_t value,
            uint16_t index, unsigned char* data, uint16_t length) {
    Trace& trace = world.GetTrace();
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    if ((requestType & 0x60) != LIBUSB_REQUEST_TYPE_VENDOR) {
        return LIBUSB_ERROR_PIPE;
    }
    Channel* c = ChannelAt(chip, static_cast<size_t>((index & 0xFF) - 1));
    auto needChannel = [&]() { return c != nullptr; };
    if (!in) {
        switch (request) {
        case kReset:
            if (!needChannel()) {
                return LIBUSB_ERROR_PIPE;
            }
            if (value == kResetSio || value == kPurgeToHost) {
                c->engine.Rx().Clear();
            }
            if (value == kResetSio || value == kPurgeToChip) {
                c->engine.PurgeTx();
            }
            trace.Line("libusb: %s %s", c->name.c_str(),
                       value == kResetSio      ? "reset"
                       : value == kPurgeToHost ? "purge (to host)"
                                               : "purge (to chip)");
            return 0;
        case kModemCtrl:
        case kFlowCtrl:
        case kBaudRate: // older chips carry part of the divisor where others name the channel
        case kSetData:
        case kEventChar:
        case kErrorChar:
            return 0; // the serial line's settings: no effect on the MPSSE engine
        case kSetLatency:
            if (!needChannel() || (value & 0xFF) == 0) {
                return LIBUSB_ERROR_PIPE;
            }
            c->latencyMs = static_cast<uint8_t>(value);
            c->engine.SetLatencyTimer(c->latencyMs);
            trace.Line("libusb: %s latency timer %u ms", c->name.c_str(), c->latencyMs);
            return 0;
        case kSetBitMode:
            if (!needChannel()) {
                return LIBUSB_ERROR_PIPE;
            }
            c->engine.SetMode(static_cast<uint8_t>(value >> 8));
            trace.Line("libusb: %s bit mode 0x%02X mask 0x%02X", c->name.c_str(), value >> 8,
                       value & 0xFF);
            return 0;
        case kWriteEeprom:
            return chip.WriteImageWord(index, value) ? 0 : LIBUSB_ERROR_PIPE;
        case kEraseEeprom:
            return chip.EraseImage() ? 0 : LIBUSB_ERROR_PIPE;
        default:
            return LIBUSB_ERROR_PIPE;
        }
    }
    switch (request) {
    case kPollModemStatus:
        if (!needChannel() || length < 2) {
            return LIBUSB_ERROR_PIPE;
        }
        data[0] = kModemStatus;
        data[1] = kLineStatus;
        return 2;
    case kGetLatency:
        if (!needChannel() || length < 1) {
            return LIBUSB_ERROR_PIPE;
        }
        data[0] = c->latencyMs;
        return 1;
    case kReadPins:
        if (!needChannel() || length < 1) {
            return LIBUSB_ERROR_PIPE;
        }
        data[0] = 0xFF;
        return 1;
    case kReadEeprom: {
        uint16_t word = 0;
        if (length < 2 || !chip.ReadImageWord(index, word)) {
            return LIBUSB_ERROR_PIPE;
        }
        data[0] = static_cast<uint8_t>(word);
        data[1] = static_cast<uint8_t>(word >> 8);
        return 2;
    }
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

void FillDescriptor(const Device& chip, libusb_device_descriptor& d) {
    std::memset(&d, 0, sizeof d);
    d.bLength = LIBUSB_DT_DEVICE_SIZE;
    d.bDescriptorType = LIBUSB_DT_DEVICE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = chip.EnumeratedVendor();
    d.idProduct = chip.EnumeratedProduct();
    d.bcdDevice = chip.Spec().dualChannel ? kReleaseDual : kReleaseSingle;
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = 3;
    d.bNumConfigurations = 1;
}

// A configuration descriptor with everything it points to in one block.
struct ConfigBlock {
    libusb_config_descriptor config;
    libusb_interface interfaces[2];
    libusb_interface_descriptor settings[2];
    libusb_endpoint_descriptor endpoints[2][2];
};

} // namespace

// ---------------------------------------------------------------- contexts

VADREL_SIM_EXPORT int libusb_init(libusb_context** ctx) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    Objects& objects = TheObjects();
    if (ctx == nullptr && objects.defaultContext != nullptr && objects.defaultContext->alive) {
        return LIBUSB_SUCCESS;
    }
    objects.contexts.push_back(std::make_unique<libusb_context>());
    libusb_context* made = objects.contexts.back().get();
    if (ctx != nullptr) {
        *ctx = made;
    } else {
        objects.defaultContext = made;
    }
    world.GetTrace().Line("libusb_init");
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT void libusb_exit(libusb_context* ctx) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    Objects& objects = TheObjects();
    ctx = ContextOf(ctx);
    CheckContext("libusb_exit", ctx);
    ctx->alive = false;
    if (ctx == objects.defaultContext) {
        objects.defaultContext = nullptr;
    }
    size_t open = 0;
    for (auto& h : objects.handles) {
        if (h->device->context == ctx && h->open && !h->dead) {
            // The real library leaves the device file open: the interfaces
            // stay claimed until the process ends.
            h->dead = true;
            ++open;
        }
    }
    if (open > 0) {
        std::fprintf(
            stderr,
            "libusb stand-in: libusb_exit with %zu device handle(s) of the context still open\n",
            open);
    }
    world.GetTrace().Line("libusb_exit (%zu handle(s) left open)", open);
}

// Hot-plug events come as on Linux, where libusb learns of devices from
// udev or netlink (libusb's core.c: LIBUSB_CAP_HAS_HOTPLUG there).
VADREL_SIM_EXPORT int libusb_has_capability(uint32_t capability) {
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_HAS_HOTPLUG ? 1 : 0;
}

VADREL_SIM_EXPORT int libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags,
                                                       int vendor, int product, int deviceClass,
                                                       libusb_hotplug_callback_fn fn, void* user,
                                                       libusb_hotplug_callback_handle* handle) {
    std::vector<HotplugEvent> present;
    {
        Library& lib = TheLibrary();
        std::lock_guard<std::mutex> lock(lib.mutex);
        World& world = CurrentWorld(lib);
        ctx = ContextOf(ctx);
        CheckContext("libusb_hotplug_register_callback", ctx);
        const int known = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        if (fn == nullptr || events == 0 || (events & ~known) != 0 ||
            (vendor != LIBUSB_HOTPLUG_MATCH_ANY && (vendor & ~0xFFFF) != 0) ||
            (product != LIBUSB_HOTPLUG_MATCH_ANY && (product & ~0xFFFF) != 0) ||
            (deviceClass != LIBUSB_HOTPLUG_MATCH_ANY && (deviceClass & ~0xFF) != 0)) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        // Events from now on are changes against the bus as it is now.
        BusChanges(ctx, world);
        ctx->hotplug.push_back(
            {ctx->nextHotplugHandle++, events, vendor, product, fn, user, false});
        if (handle != nullptr) {
            *handle = ctx->hotplug.back().handle;
        }
        world.GetTrace().Line("libusb_hotplug_register_callback(%04X:%04X)", vendor & 0xFFFF,
                              product & 0xFFFF);
        if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0 &&
            (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) != 0) {
            for (size_t i = 0; i < world.DeviceCount(); ++i) {
                Device& chip = world.GetDevice(i);
                if (chip.Present()) {
                    present.push_back({DeviceObject(ctx, world, i, chip.Generation()), i,
                                       LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED});
                }
            }
        }
    }
    // libusb delivers the devices already there from the registration itself.
    Deliver(ctx, present);
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT void libusb_hotplug_deregister_callback(libusb_context* ctx,
                                                          libusb_hotplug_callback_handle handle) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    ctx = ContextOf(ctx);
    CheckContext("libusb_hotplug_deregister_callback", ctx);
    for (HotplugCallback& cb : ctx->hotplug) {
        cb.removed = cb.removed || cb.handle == handle;
    }
}

// ---------------------------------------------------------------- devices

VADREL_SIM_EXPORT ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    Objects& objects = TheObjects();
    ctx = ContextOf(ctx);
    CheckContext("libusb_get_device_list", ctx);
    if (list == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::vector<libusb_device*> found;
    for (size_t i = 0; i < world.DeviceCount(); ++i) {
        Device& chip = world.GetDevice(i);
        if (!chip.Present()) {
            continue;
        }
        libusb_device* dev = nullptr;
        // A device still referenced in this context is the same object.
        for (auto& d : objects.devices) {
            if (d->context == ctx && d->references > 0 && d->world == world.Id() && d->index == i &&
                d->generation == chip.Generation()) {
                dev = d.get();
                break;
            }
        }
        if (dev == nullptr) {
            objects.devices.push_back(std::make_unique<libusb_device>(
                libusb_device{ctx, world.Id(), i, chip.Generation(), 0}));
            dev = objects.devices.back().get();
        }
        ++dev->references;
        found.push_back(dev);
    }
    auto** array =
        static_cast<libusb_device**>(std::calloc(found.size() + 1, sizeof(libusb_device*)));
    if (array == nullptr) {
        for (libusb_device* dev : found) {
            --dev->references;
        }
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(found.begin(), found.end(), array);
    *list = array;
    world.GetTrace().Line("libusb_get_device_list -> %zu", found.size());
    return static_cast<ssize_t>(found.size());
}

VADREL_SIM_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (list == nullptr) {
        return;
    }
    if (unrefDevices != 0) {
        Library& lib = TheLibrary();
        std::lock_guard<std::mutex> lock(lib.mutex);
        for (libusb_device** d = list; *d != nullptr; ++d) {
            CheckDevice("libusb_free_device_list", *d);
            --(*d)->references;
        }
    }
    std::free(list);
}

VADREL_SIM_EXPORT libusb_device* libusb_ref_device(libusb_device* dev) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    CheckDevice("libusb_ref_device", dev);
    ++dev->references;
    return dev;
}

VADREL_SIM_EXPORT void libusb_unref_device(libusb_device* dev) {
    if (dev == nullptr) {
        return;
    }
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    CheckDevice("libusb_unref_device", dev);
    --dev->references;
}

VADREL_SIM_EXPORT uint8_t libusb_get_bus_number(libusb_device* dev) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    CheckDevice("libusb_get_bus_number", dev);
    return 1;
}

VADREL_SIM_EXPORT uint8_t libusb_get_device_address(libusb_device* dev) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    CheckDevice("libusb_get_device_address", dev);
    return static_cast<uint8_t>(2 + dev->index);
}

VADREL_SIM_EXPORT int libusb_get_device_descriptor(libusb_device* dev,
                                                   libusb_device_descriptor* desc) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckDevice("libusb_get_device_descriptor", dev);
    Device* chip = ChipOf(world, dev);
    if (desc == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (chip == nullptr) {
        // The descriptor is cached at enumeration; a gone device keeps it,
        // but nothing here remembers it: report the device as gone.
        return LIBUSB_ERROR_NO_DEVICE;
    }
    FillDescriptor(*chip, *desc);
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                                   libusb_config_descriptor** config) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckDevice("libusb_get_config_descriptor", dev);
    Device* chip = ChipOf(world, dev);
    if (config == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (chip == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    auto* block = new ConfigBlock{};
    const uint8_t count = static_cast<uint8_t>(chip->ChannelCount());
    block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->config.bDescriptorType = LIBUSB_DT_CONFIG;
    block->config.bNumInterfaces = count;
    block->config.bConfigurationValue = 1;
    block->config.bmAttributes = 0x80;
    block->config.MaxPower = static_cast<uint8_t>(chip->Eeprom().maxPower / 2);
    block->config.interface = block->interfaces;
    for (uint8_t i = 0; i < count; ++i) {
        libusb_interface_descriptor& s = block->settings[i];
        s.bLength = LIBUSB_DT_INTERFACE_SIZE;
        s.bDescriptorType = LIBUSB_DT_INTERFACE;
        s.bInterfaceNumber = i;
        s.bNumEndpoints = 2;
        s.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        s.bInterfaceSubClass = 0xFF;
        s.bInterfaceProtocol = 0xFF;
        s.iInterface = 2;
        for (uint8_t e = 0; e < 2; ++e) {
            libusb_endpoint_descriptor& ep = block->endpoints[i][e];
            ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
            ep.bEndpointAddress =
                static_cast<uint8_t>(e == 0 ? (LIBUSB_ENDPOINT_IN | (2 * i + 1)) : (2 * i + 2));
            ep.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            ep.wMaxPacketSize = kPacketSize;
        }
        s.endpoint = block->endpoints[i];
        block->interfaces[i].altsetting = &block->settings[i];
        block->interfaces[i].num_altsetting = 1;
    }
    *config = &block->config;
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    // The descriptor is the first member of its block.
    delete reinterpret_cast<ConfigBlock*>(config);
}

// ---------------------------------------------------------------- handles

VADREL_SIM_EXPORT int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckDevice("libusb_open", dev);
    Device* chip = ChipOf(world, dev);
    if (handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (chip == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (chip->Spec().usbAccessDenied) {
        world.GetTrace().Line("libusb_open(dev%zu) -> access denied (fault)", dev->index);
        return LIBUSB_ERROR_ACCESS;
    }
    Objects& objects = TheObjects();
    objects.handles.push_back(
        std::make_unique<libusb_device_handle>(libusb_device_handle{dev, true, false, {}}));
    ++dev->references;
    *handle = objects.handles.back().get();
    world.GetTrace().Line("libusb_open(dev%zu)", dev->index);
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT void libusb_close(libusb_device_handle* h) {
    if (h == nullptr) {
        return;
    }
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_close", h);
    ReleaseAll(&world, h);
    h->open = false;
    --h->device->references;
    world.GetTrace().Line("libusb_close(dev%zu)", h->device->index);
}

VADREL_SIM_EXPORT libusb_device* libusb_get_device(libusb_device_handle* h) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    CheckHandle("libusb_get_device", h);
    return h->device;
}

VADREL_SIM_EXPORT int libusb_get_configuration(libusb_device_handle* h, int* config) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_get_configuration", h);
    if (ChipOf(world, h->device) == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (config != nullptr) {
        *config = 1;
    }
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_set_configuration(libusb_device_handle* h, int config) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_set_configuration", h);
    Device* chip = ChipOf(world, h->device);
    if (chip == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (config != 1) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    for (size_t i = 0; i < chip->ChannelCount(); ++i) {
        if (chip->GetChannel(i).open) {
            return LIBUSB_ERROR_BUSY;
        }
    }
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_detach_kernel_driver(libusb_device_handle* h, int) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_detach_kernel_driver", h);
    if (ChipOf(world, h->device) == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    return LIBUSB_ERROR_NOT_FOUND; // no kernel driver bound
}

VADREL_SIM_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    CheckHandle("libusb_set_auto_detach_kernel_driver", h);
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_claim_interface(libusb_device_handle* h, int interfaceNumber) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_claim_interface", h);
    Device* chip = ChipOf(world, h->device);
    if (chip == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    Channel* c =
        interfaceNumber >= 0 ? ChannelAt(*chip, static_cast<size_t>(interfaceNumber)) : nullptr;
    if (c == nullptr) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (Claimed(h, c)) {
        return LIBUSB_SUCCESS;
    }
    const FtStatus status = OpenChannelOf(c);
    world.GetTrace().Line("libusb_claim_interface(%s) -> %s", c->name.c_str(),
                          status == kFtOk ? "0" : "busy");
    if (status != kFtOk) {
        return LIBUSB_ERROR_BUSY;
    }
    h->claimed.push_back(c);
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_release_interface(libusb_device_handle* h, int interfaceNumber) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_release_interface", h);
    Device* chip = ChipOf(world, h->device);
    Channel* c = chip != nullptr && interfaceNumber >= 0
                     ? ChannelAt(*chip, static_cast<size_t>(interfaceNumber))
                     : nullptr;
    if (c == nullptr || !Claimed(h, c)) {
        return chip == nullptr ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;
    }
    if (world.IsOpenChannel(c)) {
        ReleaseChannel(world, *c);
    }
    h->claimed.erase(std::find(h->claimed.begin(), h->claimed.end(), c));
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_reset_device(libusb_device_handle* h) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_reset_device", h);
    Device* chip = ChipOf(world, h->device);
    if (chip == nullptr) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    bool reenumerated = false;
    if (chip->ResetPort(reenumerated) != kFtOk) {
        return LIBUSB_ERROR_IO;
    }
    if (reenumerated) {
        // A new device on the bus: this handle's device is gone. Its
        // interfaces are free for whoever opens the new one.
        ReleaseAll(&world, h);
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // The same device after a port reset: the chip starts afresh, the
    // interfaces stay claimed.
    for (Channel* c : h->claimed) {
        c->engine.SetMode(kFtBitModeReset);
        c->engine.Rx().Clear();
        c->latencyMs = 16;
        c->engine.SetLatencyTimer(c->latencyMs);
    }
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index,
                                                         unsigned char* data, int length) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_get_string_descriptor_ascii", h);
    Device* chip = ChipOf(world, h->device);
    if (chip == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (data == nullptr || length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const std::string* text = index == 1   ? &chip->EnumeratedManufacturer()
                              : index == 2 ? &chip->EnumeratedName()
                              : index == 3 ? &chip->EnumeratedSerial()
                                           : nullptr;
    if (text == nullptr) {
        return LIBUSB_ERROR_PIPE;
    }
    const size_t n = std::min(text->size(), static_cast<size_t>(length - 1));
    std::memcpy(data, text->data(), n);
    data[n] = '\0';
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- synchronous I/O

VADREL_SIM_EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t requestType,
                                              uint8_t request, uint16_t value, uint16_t index,
                                              unsigned char* data, uint16_t length, unsigned int) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    CheckHandle("libusb_control_transfer", h);
    Device* chip = ChipOf(world, h->device);
    if (chip == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (length > 0 && data == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const int rc = Control(world, *chip, requestType, request, value, index, data, length);
    if (rc < 0) {
        world.GetTrace().Line("libusb_control_transfer(0x%02X, 0x%02X, 0x%04X, 0x%04X) -> stall",
                              requestType, request, value, index);
    }
    return rc;
}

VADREL_SIM_EXPORT int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint,
                                           unsigned char* data, int length, int* transferred,
                                           unsigned int timeout) {
    {
        Library& lib = TheLibrary();
        std::lock_guard<std::mutex> lock(lib.mutex);
        CheckHandle("libusb_bulk_transfer", h);
    }
    const BulkResult r = Bulk(h, endpoint, data, length, timeout);
    if (transferred != nullptr) {
        *transferred = r.actual;
    }
    return r.status;
}

// ---------------------------------------------------------------- asynchronous I/O
// Submitted bulk transfers are carried out when their context's events are
// handled, in submission order; each completes with its callback.

VADREL_SIM_EXPORT libusb_transfer* libusb_alloc_transfer(int isoPackets) {
    if (isoPackets < 0) {
        return nullptr;
    }
    const size_t size = sizeof(libusb_transfer) +
                        sizeof(libusb_iso_packet_descriptor) * static_cast<size_t>(isoPackets);
    auto* t = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (t != nullptr) {
        t->num_iso_packets = isoPackets;
    }
    return t;
}

VADREL_SIM_EXPORT void libusb_free_transfer(libusb_transfer* transfer) {
    if (transfer == nullptr) {
        return;
    }
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) {
        std::free(transfer->buffer);
    }
    std::free(transfer);
}

VADREL_SIM_EXPORT int libusb_submit_transfer(libusb_transfer* transfer) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (transfer == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    CheckHandle("libusb_submit_transfer", transfer->dev_handle);
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    libusb_context* ctx = transfer->dev_handle->device->context;
    if (std::find(ctx->submitted.begin(), ctx->submitted.end(), transfer) != ctx->submitted.end()) {
        return LIBUSB_ERROR_BUSY;
    }
    transfer->status = LIBUSB_TRANSFER_COMPLETED;
    transfer->actual_length = 0;
    ctx->submitted.push_back(transfer);
    return LIBUSB_SUCCESS;
}

VADREL_SIM_EXPORT int libusb_cancel_transfer(libusb_transfer* transfer) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (transfer == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    CheckHandle("libusb_cancel_transfer", transfer->dev_handle);
    libusb_context* ctx = transfer->dev_handle->device->context;
    if (std::find(ctx->submitted.begin(), ctx->submitted.end(), transfer) == ctx->submitted.end()) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    transfer->status = LIBUSB_TRANSFER_CANCELLED;
    return LIBUSB_SUCCESS;
}

namespace {

// How often a wait for events looks at the cables; the kernel's monitor
// has its own latency of this order.
constexpr auto kCableLook = std::chrono::milliseconds(5);

int HandleEvents(libusb_context* ctx, const struct timeval* timeout, int* completed) {
    std::deque<libusb_transfer*> batch;
    const std::chrono::microseconds wait =
        timeout != nullptr
            ? std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec)
            : std::chrono::seconds(60);
    const SimClock::time_point until =
        SimClock::now() + std::chrono::duration_cast<SimClock::duration>(wait);
    // libusb's handle_events waits for the first event source to become
    // ready (io.c): a hot-plug message or a transfer, else the time-out.
    for (;;) {
        std::vector<HotplugEvent> changes;
        {
            Library& lib = TheLibrary();
            std::lock_guard<std::mutex> lock(lib.mutex);
            World& world = CurrentWorld(lib);
            ctx = ContextOf(ctx);
            CheckContext("libusb_handle_events", ctx);
            batch.swap(ctx->submitted);
            if (!ctx->hotplug.empty()) {
                changes = BusChanges(ctx, world);
            }
        }
        Deliver(ctx, changes);
        if (!batch.empty() || !changes.empty() || (completed != nullptr && *completed != 0) ||
            SimClock::now() >= until) {
            break;
        }
        const SimClock::time_point look =
            SimClock::now() + std::chrono::duration_cast<SimClock::duration>(kCableLook);
        std::this_thread::sleep_until(std::min(until, look));
    }
    while (!batch.empty()) {
        libusb_transfer* t = batch.front();
        batch.pop_front();
        if (t->status != LIBUSB_TRANSFER_CANCELLED) {
            {
                Library& lib = TheLibrary();
                std::lock_guard<std::mutex> lock(lib.mutex);
                CheckHandle("libusb_handle_events (a submitted transfer)", t->dev_handle);
            }
            const BulkResult r = Bulk(t->dev_handle, t->endpoint, t->buffer, t->length, t->timeout);
            t->actual_length = r.actual;
            t->status = r.status == 0                        ? LIBUSB_TRANSFER_COMPLETED
                        : r.status == LIBUSB_ERROR_TIMEOUT   ? LIBUSB_TRANSFER_TIMED_OUT
                        : r.status == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE
                        : r.status == LIBUSB_ERROR_OVERFLOW  ? LIBUSB_TRANSFER_OVERFLOW
                                                             : LIBUSB_TRANSFER_ERROR;
        }
        if (t->callback != nullptr) {
            t->callback(t);
        }
        if (completed != nullptr && *completed != 0) {
            break;
        }
    }
    if (!batch.empty()) {
        // Left for the next call, ahead of anything submitted meanwhile.
        Library& lib = TheLibrary();
        std::lock_guard<std::mutex> lock(lib.mutex);
        ctx->submitted.insert(ctx->submitted.begin(), batch.begin(), batch.end());
    }
    return LIBUSB_SUCCESS;
}

} // namespace

VADREL_SIM_EXPORT int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return HandleEvents(ctx, tv, nullptr);
}

VADREL_SIM_EXPORT int libusb_handle_events_timeout_completed(libusb_context* ctx,
                                                             struct timeval* tv, int* completed) {
    return HandleEvents(ctx, tv, completed);
}
