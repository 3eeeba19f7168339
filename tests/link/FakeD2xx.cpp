/*
 * Plays the chip behind the link's function table, so the link can run without hardware.
 * AttachFake binds these functions to one FakeChip, whose address doubles as the device handle. A
 * write is recorded and passed to FakeChip::Interpret, which updates pin state, stores data sent
 * and queues answers in rx; GetQueueStatus decides when those answers show, and Read takes them
 * out. Time is the chip's sleptMs counter, moved by the CountSleep hook, so pacing and deadlines
 * cost no real time.
 */
#include "link/FakeD2xx.h"

#include <algorithm>
#include <cstring>

namespace vadrel::test {

namespace {

// The entry points without a handle argument reach the chip through this
// pointer; tests are single-threaded.
FakeChip* current = nullptr;

// The handle must be one that OpenEx or AttachFake gave out; it is cast back and dereferenced
// without a check.
FakeChip& Chip(FtHandle h) {
    return *static_cast<FakeChip*>(h);
}

FtStatus GetLibraryVersion(uint32_t* version) {
    *version = current->libraryVersion;
    return kFtOk;
}
FtStatus Open(int, FtHandle*) {
    return 1;
}
// Any description opens the attached chip; the text and flags only end up in the log for tests to
// compare.
FtStatus OpenEx(void* arg, uint32_t flags, FtHandle* handle) {
    current->calls.push_back("OpenEx(" + std::string(static_cast<char*>(arg)) + "," +
                             std::to_string(flags) + ")");
    *handle = current;
    return kFtOk;
}
FtStatus Close(FtHandle h) {
    Chip(h).calls.push_back("Close");
    return kFtOk;
}
FtStatus Read(FtHandle h, void* buffer, uint32_t n, uint32_t* got) {
    FakeChip& c = Chip(h);
    // Mimics a read that reports success but delivers nothing, so callers have to check the count
    // as well as the status.
    if (n == 1 && c.shortReadPin > 0) {
        --c.shortReadPin;
        *got = 0;
        return kFtOk;
    }
    // Like a read that has timed out, this hands over what is waiting, down to zero bytes, and
    // still returns success.
    uint32_t count = std::min<uint32_t>(n, static_cast<uint32_t>(c.rx.size()));
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = c.rx.front();
        c.rx.pop_front();
    }
    *got = count;
    return kFtOk;
}
FtStatus Write(FtHandle h, void* buffer, uint32_t n, uint32_t* written) {
    FakeChip& c = Chip(h);
    auto* bytes = static_cast<uint8_t*>(buffer);
    c.writes.emplace_back(bytes, bytes + n);
    // Held-back answers enter rx before the new bytes are interpreted, so they lie ahead of any
    // answer to this write, as late USB data would.
    c.rx.insert(c.rx.end(), c.late.begin(), c.late.end());
    c.late.clear();
    // A failing write is still recorded above, but its commands never run and the pacing below
    // does not restart.
    if (c.failWrite) {
        *written = 0;
        return 4; // an I/O error status
    }
    c.Interpret(bytes, n);
    c.pollsSinceWrite = 0;
    c.writtenAtMs = c.sleptMs;
    *written = n;
    return kFtOk;
}
FtStatus SetBitMode(FtHandle h, uint8_t mask, uint8_t mode) {
    Chip(h).calls.push_back("SetBitMode(" + std::to_string(mask) + "," + std::to_string(mode) +
                            ")");
    return Chip(h).failSetBitMode ? 4 : kFtOk;
}
FtStatus SetTimeouts(FtHandle h, uint32_t r, uint32_t w) {
    Chip(h).calls.push_back("SetTimeouts(" + std::to_string(r) + "," + std::to_string(w) + ")");
    return kFtOk;
}
FtStatus Purge(FtHandle h, uint32_t mask) {
    Chip(h).calls.push_back("Purge(" + std::to_string(mask) + ")");
    // Only rx is emptied. Answers in `late` survive a purge, because they count as not yet
    // arrived.
    if (mask & kFtPurgeRx)
        Chip(h).rx.clear();
    return kFtOk;
}
FtStatus GetQueueStatus(FtHandle h, uint32_t* rx) {
    FakeChip& c = Chip(h);
    // The poll count is compared before it is raised: with readyAfterPolls at 2, two polls report
    // 0 and the third reports the queue. Both conditions must hold.
    bool ready =
        c.pollsSinceWrite >= c.readyAfterPolls && c.sleptMs - c.writtenAtMs >= c.readyAfterMs;
    ++c.pollsSinceWrite;
    *rx = ready ? static_cast<uint32_t>(c.rx.size()) : 0;
    return kFtOk;
}
FtStatus SetLatencyTimer(FtHandle h, uint8_t ms) {
    Chip(h).calls.push_back("SetLatencyTimer(" + std::to_string(ms) + ")");
    return kFtOk;
}
FtStatus SetUSBParameters(FtHandle h, uint32_t in, uint32_t out) {
    Chip(h).calls.push_back("SetUSBParameters(" + std::to_string(in) + "," + std::to_string(out) +
                            ")");
    return kFtOk;
}
FtStatus ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if (flags == kFtListNumberOnly) {
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(current->descriptions.size());
        return kFtOk;
    }
    if (flags != (kFtListByIndex | kFtOpenByDescription))
        return 1;
    // In this form arg1 is not a pointer to anything: the index itself travels in the pointer's
    // value.
    auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(arg1));
    if (static_cast<int>(index) == current->unreadableIndex ||
        index >= current->descriptions.size())
        return 1;
    std::strcpy(static_cast<char*>(arg2), current->descriptions[index].c_str());
    return kFtOk;
}
FtStatus ReadEE(FtHandle, uint32_t, uint16_t*) {
    return 1;
}
FtStatus WriteEE(FtHandle, uint32_t, uint16_t) {
    return 1;
}
FtStatus EEProgram(FtHandle h, FtProgramData* data) {
    FakeChip& c = Chip(h);
    c.programmed = *data;
    // The structure copy keeps the caller's string pointers, which may not outlive the call, so
    // the texts are copied separately.
    c.programmedManufacturer = data->Manufacturer;
    c.programmedDescription = data->Description;
    return kFtOk;
}
FtStatus EERead(FtHandle h, FtProgramData* data) {
    FakeChip& c = Chip(h);
    // The caller must fill in the signature, the version and a description buffer first; otherwise
    // the read is refused.
    if (data->Signature2 != 0xFFFFFFFFu || data->Version != 1 || !data->Description)
        return 1;
    // strncpy fills all 63 bytes, padding a shorter text with zeros, so the caller's buffer needs
    // at least that much room.
    std::strncpy(data->Description, c.eepromDescription.c_str(), 63);
    return kFtOk;
}
FtStatus EEReadEx(FtHandle, FtProgramData*, char*, char*, char*, char*) {
    return 1;
}
FtStatus CyclePort(FtHandle h) {
    ++Chip(h).cyclePortCalls;
    return kFtOk;
}

void CountSleep(void* context, uint32_t ms) {
    auto* chip = static_cast<FakeChip*>(context);
    ++chip->sleepCalls;
    chip->sleptMs += ms;
}

} // namespace

// Runs the commands of one write. Operands are not carried over between writes, so each write must
// hold whole commands.
void FakeChip::Interpret(const uint8_t* bytes, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        uint8_t op = bytes[i++];
        switch (op) {
        case kMpsseSetLowByte:
            lowLevels = bytes[i];
            lowDirection = bytes[i + 1];
            i += 2;
            break;
        case kMpsseSetHighByte:
            highLevels = bytes[i];
            highDirection = bytes[i + 1];
            i += 2;
            break;
        case kMpsseReadLowByte:
            rx.push_back(gpioLowInput);
            break;
        case kMpsseReadHighByte:
            rx.push_back(gpioHighInput);
            break;
        case kMpsseSetClockDivisor:
            i += 2;
            break;
        case kMpsseLoopbackOff:
        case kMpsseSendImmediate:
            break;
        case kMpsseWriteBytesOutFalling: {
            // The length field is the count minus one, low byte first: FF 01 gives 0x01FF + 1 =
            // 512 bytes.
            uint32_t n = (bytes[i] | (bytes[i + 1] << 8)) + 1u;
            i += 2;
            mosi.insert(mosi.end(), bytes + i, bytes + i + n);
            i += n;
            break;
        }
        case kMpsseReadBytesInRising: {
            uint32_t n = (bytes[i] | (bytes[i + 1] << 8)) + 1u;
            i += 2;
            if (answers && !answers(n))
                break;
            // The queue is chosen before the counter drops, so lateReads = 1 holds back exactly
            // this answer.
            std::deque<uint8_t>& to = lateReads > 0 ? late : rx;
            if (lateReads > 0)
                --lateReads;
            for (uint32_t k = 0; k < n; ++k)
                to.push_back(miso ? miso() : 0);
            break;
        }
        default: // unknown opcode: the chip's bad-command echo
            rx.push_back(kMpsseBadCommandEcho);
            rx.push_back(op);
            break;
        }
    }
}

void AttachFake(SpiLink& link, FakeChip& chip, bool open) {
    // The chip attached last serves the calls without a handle, so a test with several chips must
    // attach each just before using it for opening or listing.
    current = &chip;
    // The initializer is positional: its order must follow the fields of D2xxEntryPoints.
    link.ft = D2xxEntryPoints{GetLibraryVersion,
                              Open,
                              OpenEx,
                              Close,
                              Read,
                              Write,
                              SetBitMode,
                              SetTimeouts,
                              Purge,
                              GetQueueStatus,
                              SetLatencyTimer,
                              SetUSBParameters,
                              ListDevices,
                              ReadEE,
                              WriteEE,
                              EEProgram,
                              EERead,
                              EEReadEx,
                              CyclePort,
                              nullptr, // an older library: no device-information list
                              nullptr};
    link.handle = open ? &chip : nullptr;
    link.sleep = CountSleep;
    link.sleepContext = &chip;
}

} // namespace vadrel::test
