/*
 * Answers serial NOR commands from a byte array that lies in a sized file or, when none is named,
 * in a vector. Load must run first, because it sets the array that the other methods read and
 * change. Between Select and Deselect, Exchange passes bytes to Byte, which collects the command
 * and forms the reply, while read data is copied in blocks past Byte. Deselect then calls Finish,
 * which carries out enables, programs and erases. The write enable and the busy state outlive a
 * selection, so a write spans several of them: enable, command, status polls.
 */
#include "NorFlash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vadrel::sim {

namespace {

// The last two columns give the size: type 4 has 4096 * 128 bytes, which is 512 KiB. Types 1, 2
// and 6 end at or below kRecordAddress and so carry no record. NorChipOfType picks its fallback by
// position, so reordering the rows changes it.
constexpr NorChip kChips[] = {
    {1, true, {0xC2, 0x20, 0x10}, 0x10, 4096, 16},  {2, true, {0xC2, 0x20, 0x11}, 0x11, 4096, 32},
    {3, true, {0xC2, 0x20, 0x12}, 0x12, 4096, 64},  {4, true, {0xC2, 0x20, 0x13}, 0x13, 4096, 128},
    {5, true, {0xC2, 0x20, 0x14}, 0x14, 4096, 256}, {6, false, {0xFF, 0xFF, 0xFF}, 0x10, 65536, 2},
    {7, false, {0xFF, 0xFF, 0xFF}, 0x12, 65536, 8}, {8, false, {0xFF, 0xFF, 0xFF}, 0x13, 65536, 16},
};

// Words of the parameter record, in record order.
enum RecordWord {
    kDestmemory,
    kOneLedMode,
    kAutoStopTime,
    kFileSplitTime,
    kFileSplitMinMax,
    kLedLowMem,
    kLowMemUnit,
    kCounterResetMode,
    kAutoSetTime,
    kVisibleComponents1,
    kVisibleComponents2,
    kImageSize,
    kFrameRate,
    kJpegQuality,
    kBrightness,
    kSaturation,
    kContrast,
    kHue,
    kDateTimeOverlay,
    kDateTimeFormat,
    kDateTimeColor,
    kDateTimeHorizontalPosition,
    kDateTimeVerticalPosition,
    // Must stay last, at index kRecordWords - 1, since DefaultRecord sums every word before it.
    kChecksum,
};

} // namespace

// An unknown type gets the type 4 chip instead of an error. The reference points into the static
// table, so a NorFlash can keep it.
const NorChip& NorChipOfType(int type) {
    for (const auto& chip : kChips) {
        if (chip.type == type) {
            return chip;
        }
    }
    return kChips[3];
}

std::vector<uint8_t> DefaultRecord(int destMemory) {
    uint32_t words[kRecordWords] = {};
    words[kDestmemory] = static_cast<uint32_t>(destMemory);
    words[kFileSplitTime] = 3;
    words[kFileSplitMinMax] = 0x00010030;
    words[kLedLowMem] = 3;
    words[kImageSize] = 1;
    words[kFrameRate] = 2;
    words[kJpegQuality] = 80;
    words[kSaturation] = 128;
    words[kContrast] = 128;
    words[kDateTimeColor] = 0x00EB8080; // white
    words[kDateTimeHorizontalPosition] = 50;
    words[kDateTimeVerticalPosition] = 900;
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < kRecordWords; ++i) {
        sum += words[i];
    }
    // Makes all 24 words add up to zero modulo 2^32. With destMemory 0 the others sum to
    // 0x00EC85BF, so the checksum is 0xFF137A41.
    words[kChecksum] = 0u - sum;
    std::vector<uint8_t> record(kRecordSize);
    for (size_t i = 0; i < kRecordWords; ++i) {
        Put32LE(&record[i * 4], words[i]);
    }
    return record;
}

NorFlash::NorFlash(const DeviceSpec& spec, Trace& trace)
    : spec_(spec), trace_(trace), chip_(NorChipOfType(spec.norType)) {}

bool NorFlash::Load(std::string& error) {
    bool fresh = true;
    if (!spec_.norFile.empty()) {
        if (!file_.OpenSized(spec_.norFile, chip_.Size(), 0xFF, fresh, error)) {
            return false;
        }
        data_ = file_.Data();
    } else {
        // A chip held in memory stays fresh, so it starts erased and gets the record on each Load.
        memory_.assign(chip_.Size(), 0xFF);
        data_ = memory_.data();
    }
    // A new flash leaves the factory with the default record, unless the
    // description asks for a damaged or erased one.
    if (fresh && chip_.Size() > kRecordAddress) {
        std::vector<uint8_t> record = DefaultRecord(spec_.destMemory);
        if (spec_.recordFault == "invalid") {
            // Flips bits in the top byte of the checksum alone: the parameters stay readable but
            // the sum is no longer zero.
            record[kRecordSize - 1] ^= 0x5A;
        }
        if (spec_.recordFault != "erased") {
            std::memcpy(data_ + kRecordAddress, record.data(), record.size());
        }
    }
    return true;
}

bool NorFlash::RecordWord(size_t index, uint32_t& value) const {
    if (chip_.Size() <= kRecordAddress || index >= kRecordWords) {
        return false;
    }
    // Index 23, the checksum, is read at 0x2005C.
    value = Get32LE(data_ + kRecordAddress + index * 4);
    return true;
}

void NorFlash::PowerDown() {
    selected_ = false;
    // With the frame empty, a later Deselect finds no command and changes nothing. The memory
    // contents stay as they are.
    frame_.clear();
    count_ = 0;
    writeEnabled_ = false;
    busyPollsLeft_ = 0;
    trace_.Line("NOR powered down");
}

void NorFlash::Select() {
    selected_ = true;
    frame_.clear();
    count_ = 0;
}

void NorFlash::Deselect() {
    selected_ = false;
    // The command is traced before Finish runs, so its line comes ahead of the outcome that Finish
    // reports.
    if (trace_.On() && !frame_.empty()) {
        // Commands with an address show it; the others only their opcode.
        uint8_t op = frame_[0];
        bool addressed = op == kNorRead || op == kNorPageProgram || op == kNorSectorErase ||
                         op == kNorBlockErase || op == kNorSignature;
        size_t head = addressed ? std::min<size_t>(frame_.size(), 4) : 1;
        std::string text = HexBytes(frame_.data(), head);
        if (op == kNorReadStatus) {
            char status[16];
            std::snprintf(status, sizeof status, " -> %02X", lastStatus_);
            text += status;
        } else if (count_ > head) {
            text += " (+" + std::to_string(count_ - head) + " bytes)";
        }
        trace_.Line("NOR> %s", text.c_str());
    }
    Finish();
    frame_.clear();
    count_ = 0;
}

void NorFlash::StartBusy(const char* what) {
    // Busy time is counted in status polls, not in clock time; with norBusyPolls at 0 the chip is
    // ready at once. The memory has already changed when this is called. Dropping the write enable
    // makes the host send a new one before each program or erase.
    busyPollsLeft_ = spec_.norBusyPolls;
    writeEnabled_ = false;
    trace_.Line("NOR %s", what);
}

// Commands that change the memory act when the chip select rises, as on
// the real chips: only then is the byte count known.
void NorFlash::Finish() {
    if (frame_.empty()) {
        return;
    }
    uint8_t op = frame_[0];
    bool busy = busyPollsLeft_ > 0;
    // Needs four bytes in frame_, so the branches test the length before they call it.
    auto address = [this]() {
        return (uint32_t(frame_[1]) << 16) | (uint32_t(frame_[2]) << 8) | frame_[3];
    };
    const uint32_t size = chip_.Size();
    // Exactly one byte must have been clocked; an enable followed by further bytes has no effect.
    if (op == kNorWriteEnable && frame_.size() == 1 && !busy) {
        writeEnabled_ = true;
    } else if (op == kNorWriteDisable && frame_.size() == 1 && !busy) {
        writeEnabled_ = false;
    } else if (op == kNorPageProgram && frame_.size() > 4) {
        if (!writeEnabled_ || busy) {
            // An ignored command leaves the write enable and the remaining polls untouched.
            trace_.Line("NOR page program ignored (%s)", busy ? "busy" : "write not enabled");
            return;
        }
        // Data wraps within the page, and programming only clears bits.
        uint32_t a = address() % size;
        uint32_t page = a & ~(kNorPageSize - 1);
        size_t count = frame_.size() - 4;
        const uint8_t* in = frame_.data() + 4;
        if (count > kNorPageSize) {
            in += count - kNorPageSize;
            count = kNorPageSize;
        }
        uint32_t offset = a - page;
        for (size_t i = 0; i < count; ++i) {
            // Four bytes sent to 0x0100FE land at 0x0100FE, 0x0100FF, 0x010000 and 0x010001. The
            // AND means 0xF0 written over 0x0F leaves 0x00; only an erase brings bits back to 1.
            data_[page + (offset + i) % kNorPageSize] &= in[i];
        }
        char what[64];
        std::snprintf(what, sizeof what, "programmed %zu bytes at 0x%06X", count, a);
        StartBusy(what);
    } else if ((op == kNorSectorErase || op == kNorBlockErase) && frame_.size() >= 4) {
        if (!writeEnabled_ || busy) {
            trace_.Line("NOR erase ignored (%s)", busy ? "busy" : "write not enabled");
            return;
        }
        // The 4 KiB sector erase exists only on the chips that answer the
        // JEDEC query; the 64 KiB block erase on all.
        if (op == kNorSectorErase && !chip_.jedec) {
            trace_.Line("NOR erase 0x20 not supported by this chip");
            // The refused command uses up the write enable although no busy period starts.
            writeEnabled_ = false;
            return;
        }
        uint32_t unit = op == kNorSectorErase ? 4096 : 65536;
        // Any address inside the unit selects it: 0x021234 erases from 0x021000 as a sector and
        // from 0x020000 as a block. Addresses beyond the chip wrap round first.
        uint32_t a = (address() % size) & ~(unit - 1);
        uint32_t length = std::min(unit, size - a);
        std::memset(data_ + a, 0xFF, length);
        char what[64];
        std::snprintf(what, sizeof what, "erased %u bytes at 0x%06X", length, a);
        StartBusy(what);
    } else if (op == kNorChipErase && frame_.size() == 1) {
        // A chip erase that comes while busy or not enabled is dropped without an outcome line in
        // the trace.
        if (writeEnabled_ && !busy) {
            std::memset(data_, 0xFF, size);
            StartBusy("chip erased");
        }
    }
}

uint8_t NorFlash::Byte(uint8_t in) {
    size_t index = count_++;
    // Only the command, its address and program data are kept.
    if (index < 4 || frame_[0] == kNorPageProgram) {
        frame_.push_back(in);
    }
    if (index == 0) {
        return kIdleByte;
    }
    switch (frame_[0]) {
    case kNorJedecId:
        // The three id bytes follow the opcode directly, at index 1 to 3. Chips without the query
        // leave the line idle.
        return chip_.jedec && index <= 3 ? chip_.id[index - 1] : kIdleByte;
    case kNorSignature:
        // Three bytes after the opcode are skipped, then the signature repeats for as long as the
        // host clocks.
        return index >= 4 ? chip_.signature : kIdleByte;
    case kNorReadStatus: {
        // Each status byte clocked out is one poll of a write in progress.
        lastStatus_ = static_cast<uint8_t>((busyPollsLeft_ > 0 ? kNorStatusBusy : 0) |
                                           (writeEnabled_ ? kNorStatusWriteEnabled : 0));
        if (busyPollsLeft_ > 0) {
            --busyPollsLeft_;
        }
        return lastStatus_;
    }
    case kNorRead:
        // The last address byte was pushed just above, so the address is complete. Data starts
        // with the next byte, which Exchange serves.
        if (index == 3) {
            readAddress_ = ((uint32_t(frame_[1]) << 16) | (uint32_t(frame_[2]) << 8) | frame_[3]) %
                           chip_.Size();
        }
        return kIdleByte;
    default:
        return kIdleByte;
    }
}

void NorFlash::Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) {
    size_t i = 0;
    // Bulk reads: once the address is in, copy straight from the array.
    if (!frame_.empty() && frame_[0] == kNorRead && count_ >= 4) {
        while (i < n) {
            // readAddress_ stays below the chip size, so k is at least 1 and the loop ends. On a
            // 128 KiB chip, 32 bytes from 0x1FFF0 are copied as 16 up to the end and 16 from
            // address 0.
            size_t k = std::min(n - i, static_cast<size_t>(chip_.Size() - readAddress_));
            if (miso != nullptr) {
                std::memcpy(miso + i, data_ + readAddress_, k);
            }
            readAddress_ = (readAddress_ + static_cast<uint32_t>(k)) % chip_.Size();
            count_ += k;
            i += k;
        }
        return;
    }
    for (; i < n; ++i) {
        uint8_t out = Byte(mosi != nullptr ? mosi[i] : kIdleByte);
        if (miso != nullptr) {
            miso[i] = out;
        }
        // The address ended inside this buffer, so the rest goes through the block copy above, one
        // call deep. If the buffer ends with the address, the next Exchange takes that path by
        // itself.
        if (frame_[0] == kNorRead && count_ == 4 && i + 1 < n) {
            Exchange(mosi != nullptr ? mosi + i + 1 : nullptr,
                     miso != nullptr ? miso + i + 1 : nullptr, n - i - 1);
            return;
        }
    }
}

} // namespace vadrel::sim
