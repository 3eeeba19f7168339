// What both fronts of the simulator share (the D2XX stand-in and the
// libftdi1 stand-in): one process-wide world behind a lock, rebuilt when the
// environment's description changes, and the rule for opening a channel.
#pragma once

#include "D2xxTypes.h"
#include "World.h"

#include <memory>
#include <mutex>
#include <string>

namespace vadrel::sim {

struct Library {
    std::mutex mutex;
    std::unique_ptr<World> world;
    std::string builtFrom;
};

Library& TheLibrary();

// The world of the current environment. A changed description replaces the
// world (a new set of attached devices) once no channel is open.
World& CurrentWorld(Library& library);

// Marks a listed channel open (one handle per channel), with every line an
// input and nothing received: kFtOk, kFtDeviceNotFound for no channel,
// kFtDeviceNotOpened for one already open.
FtStatus OpenChannelOf(Channel* channel);

} // namespace vadrel::sim
