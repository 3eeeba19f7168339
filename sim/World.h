// Everything the simulated library knows: the description it was built
// from, the attached devices and the trace.
#pragma once

#include "Config.h"
#include "Device.h"
#include "Trace.h"

#include <memory>
#include <string>
#include <vector>

namespace vadrel::sim {

class World {
public:
    // Builds the world from the environment. On a bad description the world
    // has no device and the reason goes to standard error and the trace.
    void Build();

    const WorldSpec& Spec() const { return spec_; }
    // Tells worlds apart: each Build gives a new one.
    uint64_t Id() const { return id_; }
    Trace& GetTrace() { return trace_; }

    // The device list as enumeration reports it: every channel of every chip.
    size_t ListedCount() const { return listed_.size(); }
    Channel* Listed(size_t index) const {
        return index < listed_.size() ? listed_[index] : nullptr;
    }
    std::string Description(size_t index) const;
    std::string Serial(size_t index) const;

    // Follows every device's presence file and lists the present devices'
    // channels; every call of either front starts with it.
    void FollowCables();

    bool IsOpenChannel(const void* handle) const;
    bool HasDevice(const void* device) const;
    // Every chip, in file order.
    size_t DeviceCount() const { return devices_.size(); }
    Device& GetDevice(size_t i) { return *devices_[i]; }
    // Appends bytes written to a channel A to the wire file, if one is set.
    void RecordWire(const Channel& channel, const uint8_t* bytes, size_t n);
    size_t OpenCount() const;

private:
    WorldSpec spec_;
    uint64_t id_ = 0;
    Trace trace_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<Channel*> listed_;   // channels of present devices
    std::vector<Channel*> channels_; // every channel
};

} // namespace vadrel::sim
