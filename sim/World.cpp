/*
 * Builds the simulated devices from the environment's description and answers lookups on them.
 * Build fills channels_ with the channels of every loaded device, while FollowCables fills listed_
 * with those of the devices now present. Listing indexes go by listed_, open handles by channels_,
 * so an open channel stays known after its device is unplugged.
 */
#include "World.h"

#include <cstdio>

namespace vadrel::sim {

void World::Build() {
    static uint64_t builds = 0;
    // Differs for each build in the process, starting at 1.
    id_ = ++builds;
    // Both lists point into the devices, so they are emptied before the devices are destroyed.
    listed_.clear();
    channels_.clear();
    devices_.clear();
    std::string error;
    bool ok = LoadWorldSpecFromEnvironment(spec_, error);
    // Opened before the result is checked, so that a description error can reach the trace too.
    trace_.Open(spec_.tracePath);
    if (!ok) {
        std::fprintf(stderr, "device simulator: %s\n", error.c_str());
        trace_.Line("description error: %s", error.c_str());
        spec_.devices.clear();
        return;
    }
    trace_.Line("simulator: %zu device(s), library version 0x%06X, %s", spec_.devices.size(),
                spec_.libraryVersion, spec_.timed ? "timed" : "untimed");
    for (size_t i = 0; i < spec_.devices.size(); ++i) {
        auto device = std::make_unique<Device>(spec_.devices[i], trace_, i);
        if (!device->Load(error)) {
            std::fprintf(stderr, "device simulator: device %zu: %s\n", i, error.c_str());
            trace_.Line("device %zu not attached: %s", i, error.c_str());
            // One failed device does not stop the rest. If the first of two fails, devices_[0]
            // belongs to spec_.devices[1].
            continue;
        }
        for (size_t c = 0; c < device->ChannelCount(); ++c) {
            device->GetChannel(c).engine.SetTimed(spec_.timed, spec_.usbLatencyUs,
                                                  spec_.usbWriteUs);
            if (c == 0) {
                device->GetChannel(c).engine.SetLateReads(spec_.devices[i].lateRead,
                                                          spec_.devices[i].lateReadMinLength);
            }
            // The pointer stays valid after the move below, which moves the unique_ptr and not the
            // Device.
            channels_.push_back(&device->GetChannel(c));
        }
        devices_.push_back(std::move(device));
    }
    FollowCables();
}

void World::FollowCables() {
    // Indexes shift as devices come and go: with the first device absent, index 0 is the second
    // device's first channel.
    listed_.clear();
    for (auto& device : devices_) {
        device->FollowPresenceFile();
        if (!device->Present()) {
            continue;
        }
        for (size_t c = 0; c < device->ChannelCount(); ++c) {
            listed_.push_back(&device->GetChannel(c));
        }
    }
}

std::string World::Description(size_t index) const {
    Channel* c = Listed(index);
    return c == nullptr ? std::string() : c->device.Description(c->index);
}

std::string World::Serial(size_t index) const {
    Channel* c = Listed(index);
    return c == nullptr ? std::string() : c->device.Serial(c->index);
}

bool World::IsOpenChannel(const void* handle) const {
    for (Channel* c : channels_) {
        // The handle is only compared, never dereferenced, so a stale or foreign pointer can be
        // tested.
        if (c == handle && c->open) {
            return true;
        }
    }
    return false;
}

bool World::HasDevice(const void* device) const {
    for (const auto& d : devices_) {
        if (d.get() == device) {
            return true;
        }
    }
    return false;
}

void World::RecordWire(const Channel& channel, const uint8_t* bytes, size_t n) {
    if (spec_.wirePath.empty() || channel.index != 0 || n == 0) {
        return;
    }
    // Appends and closes on each call, so the bytes are handed over before it returns. Build does
    // not truncate this file, and a failed open drops the bytes silently.
    if (std::FILE* f = std::fopen(spec_.wirePath.c_str(), "ab")) {
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
}

size_t World::OpenCount() const {
    size_t n = 0;
    for (Channel* c : channels_) {
        n += c->open ? 1 : 0;
    }
    return n;
}

} // namespace vadrel::sim
