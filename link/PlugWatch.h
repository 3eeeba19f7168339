// Watching the bus for recorders that come and go, by the USB stack's own
// events instead of listing the bus again and again.
//
// Where the events come from: the libusb under libftdi1, whose hot-plug
// callbacks (Linux: from udev or the kernel's netlink messages) tell of a
// device with the recorder's identity arriving or leaving without any
// traffic to it and without opening anything. The D2XX library has no such
// events on Linux; there, and wherever the libusb has no hot-plug support,
// the front end lists the bus on a timer instead.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vadrel {

struct SpiLink;

class LinkPlugWatch {
public:
    LinkPlugWatch() = default;
    ~LinkPlugWatch() { Stop(); }
    LinkPlugWatch(const LinkPlugWatch&) = delete;
    LinkPlugWatch& operator=(const LinkPlugWatch&) = delete;

    // Starts watching when `link` has libftdi1 loaded and its libusb offers
    // hot-plug events: `changed` is then called, on the watch's own thread,
    // each time a recorder (0403:7C35) arrives or leaves. False where there
    // is no event source (the caller polls). A running watch stays as it is.
    bool Start(const SpiLink& link, std::function<void()> changed);
    // Ends the watch and waits for its thread; `changed` is not called
    // after it returns.
    void Stop();
    bool Watching() const { return context != nullptr; }

private:
    static int Arrived(void* ctx, void* device, int event, void* self);

    void* usb = nullptr;     // the libusb module, referenced while watching
    void* context = nullptr; // a libusb context of the watch's own
    int callback = 0;
    std::function<void()> notify;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace vadrel
