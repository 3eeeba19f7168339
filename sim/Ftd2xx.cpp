// The library's exported entry points. The library stands for a USB driver,
// so it keeps one process-wide world behind a lock: every call locks it,
// checks its handle and forwards to the channel or device it names.

#include "D2xxTypes.h"
#include "Front.h"
#include "World.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
// extern "C" keeps the plain FT_ names, by which a host program finds the functions in the
// library.
#define VADREL_SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define VADREL_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vadrel::sim {
namespace {

// A handle is the channel's address as handed out by OpenListed(). The world must confirm it
// before any code reads through it; a value it does not accept becomes nullptr.
Channel* OpenChannel(World& world, void* handle) {
    return world.IsOpenChannel(handle) ? static_cast<Channel*>(handle) : nullptr;
}

// Writes the handle only on success, so after a refusal the caller's variable keeps its old value.
// A null channel is allowed and comes back as kFtDeviceNotFound.
FtStatus OpenListed(Channel* channel, void** handle) {
    FtStatus status = OpenChannelOf(channel);
    if (status == kFtOk) {
        *handle = channel;
    }
    return status;
}

} // namespace
} // namespace vadrel::sim

using namespace vadrel::sim;

// Runs `body` on an open channel of the current world, under the library's
// lock; an unknown handle is refused, and a handle of an unplugged device
// answers FT_IO_ERROR.
template <typename Body> FtStatus WithChannel(void* handle, Body body) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // May replace an existing world, but only while no channel is open, so it does not pull an
    // open handle's channel away.
    World& world = CurrentWorld(lib);
    Channel* c = OpenChannel(world, handle);
    if (c == nullptr) {
        return kFtInvalidHandle;
    }
    if (c->gone) {
        return kFtIoError;
    }
    // The lock is still held here and the mutex is not recursive: a body that called another FT_
    // function would deadlock.
    return body(world, *c);
}

VADREL_SIM_EXPORT FtStatus FT_GetLibraryVersion(uint32_t* version) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    if (version == nullptr) {
        return kFtInvalidParameter;
    }
    *version = world.Spec().libraryVersion;
    world.GetTrace().Line("FT_GetLibraryVersion -> 0x%06X", *version);
    return kFtOk;
}

VADREL_SIM_EXPORT FtStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    Trace& trace = world.GetTrace();
    const uint32_t what =
        flags & (kFtOpenBySerialNumber | kFtOpenByDescription | kFtOpenByLocation);
    // Every kind other than the serial number falls to the description, so the kind must be
    // checked before this is called.
    auto text = [&world, what](size_t index) {
        return what == kFtOpenBySerialNumber ? world.Serial(index) : world.Description(index);
    };
    // Compared as a whole word, unlike the two bit tests below: number-only with another bit set
    // does not take this branch.
    if (flags == kFtListNumberOnly) {
        if (arg1 == nullptr) {
            return kFtInvalidParameter;
        }
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(world.ListedCount());
        trace.Line("FT_ListDevices(number only) -> %zu", world.ListedCount());
        return kFtOk;
    }
    if ((flags & kFtListByIndex) != 0) {
        // The index is carried in the pointer value itself; arg1 is not read through, and a null
        // pointer means index 0.
        size_t index = static_cast<size_t>(reinterpret_cast<uintptr_t>(arg1));
        if (arg2 == nullptr) {
            return kFtInvalidParameter;
        }
        if (index >= world.ListedCount()) {
            trace.Line("FT_ListDevices(index %zu) -> not found", index);
            return kFtDeviceNotFound;
        }
        // A location is made up as 0x1000 plus the index, so index 2 gives 0x1002. FT_OpenEx and
        // FT_GetDeviceInfoDetail use the same rule, which must stay alike in all three.
        if (what == kFtOpenByLocation) {
            *static_cast<uint32_t*>(arg2) = static_cast<uint32_t>(0x1000 + index);
            return kFtOk;
        }
        if (what != kFtOpenByDescription && what != kFtOpenBySerialNumber) {
            return kFtInvalidParameter;
        }
        std::string value = text(index);
        // 63 characters and the terminator fill at most 64 bytes, the room the caller has to
        // provide. The trace below shows the uncut text.
        std::strcpy(static_cast<char*>(arg2), value.substr(0, 63).c_str());
        trace.Line("FT_ListDevices(index %zu, %s) -> \"%s\"", index,
                   what == kFtOpenByDescription ? "description" : "serial", value.c_str());
        return kFtOk;
    }
    if ((flags & kFtListAll) != 0) {
        if (arg1 == nullptr || arg2 == nullptr ||
            (what != kFtOpenByDescription && what != kFtOpenBySerialNumber)) {
            return kFtInvalidParameter;
        }
        // Here arg1 is an array of text buffers, one for each listed channel, and arg2 receives
        // the count. The array's length is not passed, so the caller has to size it beforehand,
        // for instance from the number-only call.
        char** buffers = static_cast<char**>(arg1);
        for (size_t i = 0; i < world.ListedCount(); ++i) {
            std::strcpy(buffers[i], text(i).substr(0, 63).c_str());
        }
        *static_cast<uint32_t*>(arg2) = static_cast<uint32_t>(world.ListedCount());
        trace.Line("FT_ListDevices(all) -> %zu", world.ListedCount());
        return kFtOk;
    }
    return kFtInvalidParameter;
}

#ifndef VADREL_SIM_NO_DEVICE_INFO
// The device-information list (D2XX programmer's guide): every channel of
// every attached chip, in FT_ListDevices' order. The ID word and the chip
// type come from the device descriptor, so they are there for a chip this
// user may not open; its strings are not (the driver could not read them).
VADREL_SIM_EXPORT FtStatus FT_CreateDeviceInfoList(uint32_t* count) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // Nothing is stored for later: FT_GetDeviceInfoDetail looks its index up in the world anew, so
    // the count holds only as long as the world's list does.
    if (count == nullptr) {
        return kFtInvalidParameter;
    }
    *count = static_cast<uint32_t>(world.ListedCount());
    world.GetTrace().Line("FT_CreateDeviceInfoList -> %zu", world.ListedCount());
    return kFtOk;
}

VADREL_SIM_EXPORT FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type,
                                                  uint32_t* id, uint32_t* location, void* serial,
                                                  void* description, void** handle) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // The index is looked up first; after that each output pointer may be null and is then
    // skipped, so a caller can ask for one value alone.
    Channel* c = world.Listed(index);
    if (c == nullptr) {
        return kFtDeviceNotFound;
    }
    Device& chip = c->device;
    const bool readable = !chip.Spec().usbAccessDenied;
    // Flags: bit 0 the channel is open, bit 1 a high-speed chip.
    if (flags != nullptr) {
        *flags = c->open ? 1u : 0u;
    }
    // Chip types: 4 the full-speed dual-channel chip, 5 the single-channel one.
    if (type != nullptr) {
        *type = chip.Spec().dualChannel ? 4u : 5u;
    }
    // Vendor in the upper half, product in the lower: 0x0403 and 0x6010 give 0x04036010.
    if (id != nullptr) {
        *id = static_cast<uint32_t>(chip.EnumeratedVendor()) << 16 | chip.EnumeratedProduct();
    }
    if (location != nullptr) {
        *location = static_cast<uint32_t>(0x1000 + index);
    }
    // Serial numbers fill 16 bytes, descriptions 64, terminated.
    if (serial != nullptr) {
        // An unreadable chip still gets an empty string written, so the caller's buffer is
        // terminated in both cases.
        std::strcpy(static_cast<char*>(serial),
                    readable ? world.Serial(index).substr(0, 15).c_str() : "");
    }
    if (description != nullptr) {
        std::strcpy(static_cast<char*>(description),
                    readable ? world.Description(index).substr(0, 63).c_str() : "");
    }
    if (handle != nullptr) {
        *handle = c->open ? c : nullptr;
    }
    world.GetTrace().Line("FT_GetDeviceInfoDetail(%u) -> id %04X:%04X \"%s\"", index,
                          chip.EnumeratedVendor(), chip.EnumeratedProduct(),
                          readable ? world.Description(index).c_str() : "");
    return kFtOk;
}
#endif

VADREL_SIM_EXPORT FtStatus FT_Open(int deviceNumber, void** handle) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // The sign is tested before the cast to size_t, where -1 would turn into a huge index.
    if (handle == nullptr || deviceNumber < 0) {
        return kFtInvalidParameter;
    }
    FtStatus status = OpenListed(world.Listed(static_cast<size_t>(deviceNumber)), handle);
    world.GetTrace().Line("FT_Open(%d) -> %u", deviceNumber, status);
    return status;
}

VADREL_SIM_EXPORT FtStatus FT_OpenEx(void* arg1, uint32_t flags, void** handle) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    if (handle == nullptr || arg1 == nullptr) {
        return kFtInvalidParameter;
    }
    Channel* found = nullptr;
    std::string wanted;
    // The loop ends at the first match, so of several channels with equal text the first in list
    // order is chosen.
    for (size_t i = 0; i < world.ListedCount() && found == nullptr; ++i) {
        if (flags == kFtOpenByDescription || flags == kFtOpenBySerialNumber) {
            wanted = static_cast<const char*>(arg1);
            if ((flags == kFtOpenByDescription ? world.Description(i) : world.Serial(i)) ==
                wanted) {
                found = world.Listed(i);
            }
        } else if (flags == kFtOpenByLocation) {
            // The location is the pointer value, not something it points to. Its decimal form goes
            // into the trace only: 0x1001 is logged as "4097".
            uint32_t location = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg1));
            wanted = std::to_string(location);
            if (location == 0x1000 + i) {
                found = world.Listed(i);
            }
        } else {
            return kFtInvalidParameter;
        }
    }
    // A device node this user may not open: the driver cannot open it and
    // says FT_DEVICE_NOT_OPENED, as for a channel in use.
    FtStatus status = found != nullptr && found->device.Spec().usbAccessDenied
                          ? kFtDeviceNotOpened
                          : OpenListed(found, handle);
    world.GetTrace().Line("FT_OpenEx(\"%s\", %u) -> %u%s%s", wanted.c_str(), flags, status,
                          status == kFtOk ? " handle " : "",
                          status == kFtOk ? found->name.c_str() : "");
    return status;
}

VADREL_SIM_EXPORT FtStatus FT_Close(void* handle) {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    // WithChannel() is not used because it turns a gone channel away, and closing is how such a
    // channel is released.
    Channel* c = OpenChannel(world, handle);
    if (c == nullptr) {
        return kFtInvalidHandle;
    }
    // Closing releases the pins: every line becomes an input again. The
    // handle of an unplugged device closes too.
    if (!c->gone) {
        c->engine.SetMode(kFtBitModeReset);
    }
    c->engine.Rx().Clear();
    // OpenChannelOf() refuses a channel while either flag is set, so both are cleared before it
    // can be opened again.
    c->open = false;
    c->gone = false;
    world.GetTrace().Line("FT_Close(%s)", c->name.c_str());
    return kFtOk;
}

VADREL_SIM_EXPORT FtStatus FT_Write(void* handle, void* buffer, uint32_t bytesToWrite,
                                    uint32_t* bytesWritten) {
    Library& lib = TheLibrary();
    std::unique_lock<std::mutex> lock(lib.mutex);
    World& world = CurrentWorld(lib);
    Channel* c = OpenChannel(world, handle);
    if (c == nullptr) {
        return kFtInvalidHandle;
    }
    if ((buffer == nullptr && bytesToWrite > 0) || bytesWritten == nullptr) {
        return kFtInvalidParameter;
    }
    Device& device = c->device;
    // A channel already gone is not counted, as the test stops there. A false from CountTraffic()
    // is answered in the same way as an unplugged device.
    if (c->gone || !device.CountTraffic()) {
        world.GetTrace().Line("FT_Write(%s, %u) -> device gone", c->name.c_str(), bytesToWrite);
        return kFtIoError;
    }
    uint32_t n = bytesToWrite;
    ++device.writeCalls;
    // The counter moves first, so the rule sees this call's own number. A short write sends half,
    // rounded down (5 bytes become 2), and still returns kFtOk; only *bytesWritten tells the
    // caller.
    bool shortWrite = device.Spec().shortWrite.Hits(device.writeCalls);
    if (shortWrite) {
        n /= 2;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // On() spares building the text when tracing is off. The dump covers all the bytes offered,
    // also after a short write.
    if (world.GetTrace().On()) {
        world.GetTrace().Bytes("FT_Write(" + c->name + ", " + std::to_string(bytesToWrite) + ")" +
                                   (shortWrite ? " short write " + std::to_string(n) + ": " : ": "),
                               bytes, bytesToWrite);
    }
    // Timed mode: the call returns once the bytes have crossed the USB.
    auto done = c->engine.WriteDone(SimClock::now());
    c->engine.Write(bytes, n);
    world.RecordWire(*c, bytes, n);
    *bytesWritten = n;
    // Other threads can use the library while this one waits. Nothing after this point may touch
    // the world or the channel, which another call may change or replace.
    lock.unlock();
    std::this_thread::sleep_until(done);
    return kFtOk;
}

VADREL_SIM_EXPORT FtStatus FT_Read(void* handle, void* buffer, uint32_t bytesToRead,
                                   uint32_t* bytesReturned) {
    Library& lib = TheLibrary();
    std::unique_lock<std::mutex> lock(lib.mutex);
    World* world = &CurrentWorld(lib);
    Channel* c = OpenChannel(*world, handle);
    if (c == nullptr) {
        return kFtInvalidHandle;
    }
    if ((buffer == nullptr && bytesToRead > 0) || bytesReturned == nullptr) {
        return kFtInvalidParameter;
    }
    Device& device = c->device;
    if (c->gone || !device.CountTraffic()) {
        world->GetTrace().Line("FT_Read(%s, %u) -> device gone", c->name.c_str(), bytesToRead);
        return kFtIoError;
    }
    ++device.readCalls;
    // This fault looks to the caller like a read that timed out with nothing received: kFtOk and
    // zero bytes.
    if (device.Spec().noReadData.Hits(device.readCalls)) {
        *bytesReturned = 0;
        world->GetTrace().Line("FT_Read(%s, %u) -> no data (fault)", c->name.c_str(), bytesToRead);
        return kFtOk;
    }
    // Timed mode: wait for data on the wire, up to the read time-out.
    auto start = SimClock::now();
    // Fixed once for the whole read, so waking up for partial data does not extend the wait.
    auto deadline = start + std::chrono::milliseconds(c->readTimeoutMs);
    for (;;) {
        auto now = SimClock::now();
        RxQueue& rx = c->engine.Rx();
        SimClock::time_point next;
        // Ends the wait when enough has arrived or when NextReady() names no later time, so a
        // request for more bytes than are due does not sit out the time-out.
        if (rx.Available(now) >= bytesToRead || !rx.NextReady(now, next)) {
            break;
        }
        if (c->readTimeoutMs != 0 && now >= deadline) {
            break;
        }
        // Cuts the sleep at the deadline: with a time-out of 100 ms and data due after 130 ms, the
        // thread wakes at 100 ms and the test above ends the loop with what is there. A time-out
        // of 0 means no deadline.
        if (c->readTimeoutMs != 0 && next > deadline) {
            next = deadline;
        }
        lock.unlock();
        std::this_thread::sleep_until(next);
        lock.lock();
        // While the lock was free another thread may have closed the handle or caused a new world,
        // so world and channel are looked up again and the old pointers are not used.
        world = &CurrentWorld(lib);
        c = OpenChannel(*world, handle);
        if (c == nullptr) {
            return kFtInvalidHandle;
        }
        if (c->gone) {
            return kFtIoError;
        }
    }
    RxQueue& rx = c->engine.Rx();
    // The clock is read again, so bytes that became ready since the loop ended count too; the
    // request remains the upper limit.
    size_t n = std::min<size_t>(bytesToRead, rx.Available(SimClock::now()));
    rx.Take(static_cast<uint8_t*>(buffer), n);
    *bytesReturned = static_cast<uint32_t>(n);
    if (world->GetTrace().On()) {
        world->GetTrace().Bytes("FT_Read(" + c->name + ", " + std::to_string(bytesToRead) +
                                    ") -> " + std::to_string(n) + ": ",
                                static_cast<const uint8_t*>(buffer), n);
    }
    // Fewer bytes than asked for is still kFtOk; the caller has to compare *bytesReturned with its
    // request.
    return kFtOk;
}

VADREL_SIM_EXPORT FtStatus FT_SetBitMode(void* handle, uint8_t mask, uint8_t mode) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        // The engine receives only the mode; mask goes no further than the trace.
        c.engine.SetMode(mode);
        world.GetTrace().Line("FT_SetBitMode(%s, mask 0x%02X, mode 0x%02X)", c.name.c_str(), mask,
                              mode);
        return kFtOk;
    });
}

VADREL_SIM_EXPORT FtStatus FT_SetTimeouts(void* handle, uint32_t readTimeout,
                                          uint32_t writeTimeout) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        // FT_Read takes its deadline from this value at the start of a read; 0 lets it wait
        // without one.
        c.readTimeoutMs = readTimeout;
        c.writeTimeoutMs = writeTimeout;
        world.GetTrace().Line("FT_SetTimeouts(%s, %u, %u)", c.name.c_str(), readTimeout,
                              writeTimeout);
        return kFtOk;
    });
}

VADREL_SIM_EXPORT FtStatus FT_Purge(void* handle, uint32_t mask) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        if ((mask & kFtPurgeRx) != 0) {
            c.engine.Rx().Clear();
        }
        if ((mask & kFtPurgeTx) != 0) {
            c.engine.PurgeTx();
        }
        world.GetTrace().Line("FT_Purge(%s, %u)", c.name.c_str(), mask);
        return kFtOk;
    });
}

VADREL_SIM_EXPORT FtStatus FT_GetQueueStatus(void* handle, uint32_t* rxBytes) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        if (rxBytes == nullptr) {
            return kFtInvalidParameter;
        }
        *rxBytes = static_cast<uint32_t>(c.engine.Rx().Available(SimClock::now()));
        world.GetTrace().Line("FT_GetQueueStatus(%s) -> %u", c.name.c_str(), *rxBytes);
        return kFtOk;
    });
}

VADREL_SIM_EXPORT FtStatus FT_SetLatencyTimer(void* handle, uint8_t latency) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        // latency is 8 bits wide, so 0 is the only value to refuse and 1 to 255 pass.
        if (latency < 1) {
            return kFtInvalidParameter;
        }
        c.latencyMs = latency;
        c.engine.SetLatencyTimer(latency);
        world.GetTrace().Line("FT_SetLatencyTimer(%s, %u)", c.name.c_str(), latency);
        return kFtOk;
    });
}

VADREL_SIM_EXPORT FtStatus FT_SetUSBParameters(void* handle, uint32_t inTransferSize,
                                               uint32_t outTransferSize) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        // Transfer sizes are multiples of 64 from 64 to 64 KiB; 0 leaves one as it is.
        auto valid = [](uint32_t size) {
            // 4096 passes; 100 fails because it leaves 36 when divided by 64.
            return size == 0 || (size >= 64 && size <= 65536 && size % 64 == 0);
        };
        // Both sizes are checked before anything is stored, so a bad one leaves the channel
        // unchanged. The outgoing size is checked and traced but not kept.
        if (!valid(inTransferSize) || !valid(outTransferSize)) {
            return kFtInvalidParameter;
        }
        if (inTransferSize != 0) {
            c.inTransferSize = inTransferSize;
        }
        world.GetTrace().Line("FT_SetUSBParameters(%s, %u, %u)", c.name.c_str(), inTransferSize,
                              outTransferSize);
        return kFtOk;
    });
}

VADREL_SIM_EXPORT FtStatus FT_ReadEE(void* handle, uint32_t wordOffset, uint16_t* value) {
    return WithChannel(handle, [&](World&, Channel& c) -> FtStatus {
        if (value == nullptr) {
            return kFtInvalidParameter;
        }
        return c.device.ReadWord(wordOffset, *value);
    });
}

VADREL_SIM_EXPORT FtStatus FT_WriteEE(void* handle, uint32_t wordOffset, uint16_t value) {
    return WithChannel(handle, [&](World&, Channel& c) -> FtStatus {
        return c.device.WriteWord(wordOffset, value);
    });
}

VADREL_SIM_EXPORT FtStatus FT_EE_Program(void* handle, FtProgramData* data) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        if (data == nullptr) {
            return kFtInvalidParameter;
        }
        FtStatus status = c.device.EeProgram(*data);
        // A null description is replaced because %s must not receive one, and .64 bounds how much
        // of the caller's text is read.
        world.GetTrace().Line("FT_EE_Program(%s, version %u, description \"%.64s\") -> %u",
                              c.name.c_str(), data->Version,
                              data->Description != nullptr ? data->Description : "", status);
        return status;
    });
}

VADREL_SIM_EXPORT FtStatus FT_EE_Read(void* handle, FtProgramData* data) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        if (data == nullptr) {
            return kFtInvalidParameter;
        }
        // The texts go to the buffers the structure points to, so the caller has to set those four
        // pointers before the call.
        FtStatus status = c.device.EeRead(*data, data->Manufacturer, data->ManufacturerId,
                                          data->Description, data->SerialNumber);
        world.GetTrace().Line("FT_EE_Read(%s, version %u) -> %u", c.name.c_str(), data->Version,
                              status);
        return status;
    });
}

VADREL_SIM_EXPORT FtStatus FT_EE_ReadEx(void* handle, FtProgramData* data, char* manufacturer,
                                        char* manufacturerId, char* description,
                                        char* serialNumber) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        if (data == nullptr) {
            return kFtInvalidParameter;
        }
        // Same read as in FT_EE_Read, but the separate buffers are passed for the texts instead of
        // the structure's own pointers.
        FtStatus status =
            c.device.EeRead(*data, manufacturer, manufacturerId, description, serialNumber);
        world.GetTrace().Line("FT_EE_ReadEx(%s, version %u) -> %u", c.name.c_str(), data->Version,
                              status);
        return status;
    });
}

#ifndef VADREL_SIM_NO_CYCLE_PORT
VADREL_SIM_EXPORT FtStatus FT_CyclePort(void* handle) {
    return WithChannel(handle, [&](World& world, Channel& c) -> FtStatus {
        // The chip re-enumerates with its new EEPROM contents. Open handles stay
        // usable here, so the host can still close them in its own time.
        FtStatus status = c.device.CyclePort();
        // Reads c after the re-enumeration, which relies on CyclePort() keeping the channel object
        // alive.
        world.GetTrace().Line("FT_CyclePort(%s) -> %u", c.name.c_str(), status);
        return status;
    });
}
#endif
