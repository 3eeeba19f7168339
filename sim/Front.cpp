/*
 * Builds the process-wide world on first use, replaces it when the environment values behind it
 * change and no channel is open, and opens channels. Callers hold Library::mutex around these
 * calls.
 */
#include "Front.h"

#include <cstdlib>

namespace vadrel::sim {

namespace {

std::string EnvironmentKey() {
    std::string key;
    for (const char* name : {"VADREL_SIM_CONFIG", "VADREL_SIM_TRACE", "VADREL_SIM_TIMED"}) {
        const char* value = std::getenv(name);
        // The newline keeps the values apart, so the same text in another variable gives another
        // key.
        key += std::string(value != nullptr ? value : "") + '\n';
    }
    return key;
}

} // namespace

Library& TheLibrary() {
    static Library library;
    return library;
}

World& CurrentWorld(Library& library) {
    std::string key = EnvironmentKey();
    if (!library.world || (key != library.builtFrom && library.world->OpenCount() == 0)) {
        // The old world is destroyed before its successor is built, so the two do not overlap.
        library.world.reset();
        library.world = std::make_unique<World>();
        library.world->Build();
        library.builtFrom = key;
    }
    library.world->FollowCables();
    return *library.world;
}

FtStatus OpenChannelOf(Channel* channel) {
    if (channel == nullptr) {
        return kFtDeviceNotFound;
    }
    if (channel->open || channel->gone) {
        return kFtDeviceNotOpened; // one handle per channel
    }
    channel->open = true;
    channel->engine.SetMode(kFtBitModeReset);
    channel->engine.Rx().Clear();
    return kFtOk;
}

} // namespace vadrel::sim
