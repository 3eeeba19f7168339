// The hot-plug watch through libusb (see PlugWatch.h).
#include "link/PlugWatch.h"

#include "link/LinkProvider.h"
#include "link/SpiLink.h"
#include "platform/Module.h"

#include <cstdint>

#include <sys/time.h>

namespace vadrel {

namespace {

constexpr const char* kLibusbName = "libusb-1.0.so.0";

// libusb's values (libusb.h).
constexpr uint32_t kCapHasHotplug = 0x0001;
constexpr int kEventArrived = 0x01;
constexpr int kEventLeft = 0x02;
constexpr int kMatchAny = -1;
constexpr int kSuccess = 0;

using HotplugFn = int (*)(void* ctx, void* device, int event, void* user);
struct Libusb {
    int (*init)(void** ctx);
    void (*exit)(void* ctx);
    int (*hasCapability)(uint32_t capability);
    int (*registerCallback)(void* ctx, int events, int flags, int vendor, int product,
                            int deviceClass, HotplugFn fn, void* user, int* handle);
    void (*deregisterCallback)(void* ctx, int handle);
    int (*handleEvents)(void* ctx, struct timeval* tv, int* completed);
};

bool Resolve(void* m, Libusb& u) {
    return ResolveEntry(m, "libusb_init", u.init) && ResolveEntry(m, "libusb_exit", u.exit) &&
           ResolveEntry(m, "libusb_has_capability", u.hasCapability) &&
           ResolveEntry(m, "libusb_hotplug_register_callback", u.registerCallback) &&
           ResolveEntry(m, "libusb_hotplug_deregister_callback", u.deregisterCallback) &&
           ResolveEntry(m, "libusb_handle_events_timeout_completed", u.handleEvents);
}

// The event loop wakes this often to see whether the watch is to end; it
// touches no device meanwhile.
constexpr long kWakeUs = 100000;

} // namespace

int LinkPlugWatch::Arrived(void*, void*, int, void* self) {
    auto* watch = static_cast<LinkPlugWatch*>(self);
    if (!watch->stopping.load() && watch->notify)
        watch->notify();
    return 0; // stay registered
}

bool LinkPlugWatch::Start(const SpiLink& link, std::function<void()> changed) {
    if (context != nullptr)
        return true;
#ifdef _WIN32
    // No libftdi1 provider there (the system's device-arrival notices are
    // not used yet): the front end polls.
    (void)link;
    (void)changed;
    return false;
#else
    // The libusb libftdi1 runs on sees the devices libftdi1 can open; the
    // D2XX library brings none of its own to ask.
    if (link.provider != LinkProvider::kLibftdi || !link.library)
        return false;
    void* module = LoadedModule(kLibusbName);
    Libusb u{};
    if (!module)
        return false;
    void* ctx = nullptr;
    if (!Resolve(module, u) || u.hasCapability(kCapHasHotplug) == 0 || u.init(&ctx) != kSuccess) {
        UnloadModule(module);
        return false;
    }
    notify = std::move(changed);
    stopping.store(false);
    // Only the recorder's identity: other chips may come and go unnoticed.
    if (u.registerCallback(ctx, kEventArrived | kEventLeft, 0, kLinkUsbVendor, kLinkRecorderProduct,
                           kMatchAny, &LinkPlugWatch::Arrived, this, &callback) != kSuccess) {
        u.exit(ctx);
        UnloadModule(module);
        notify = nullptr;
        return false;
    }
    usb = module;
    context = ctx;
    thread = std::thread([this, u] {
        while (!stopping.load()) {
            struct timeval wake = {0, kWakeUs};
            u.handleEvents(context, &wake, nullptr);
        }
    });
    return true;
#endif
}

void LinkPlugWatch::Stop() {
    if (context == nullptr)
        return;
    stopping.store(true);
    if (thread.joinable())
        thread.join();
    Libusb u{};
    if (Resolve(usb, u)) {
        u.deregisterCallback(context, callback);
        u.exit(context);
    }
    UnloadModule(usb);
    usb = nullptr;
    context = nullptr;
    notify = nullptr;
}

} // namespace vadrel
