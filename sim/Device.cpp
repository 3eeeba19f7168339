/*
 * Simulates one attached USB chip: its pins, its EEPROM and the parts wired behind it. Load()
 * builds the flash, the DSP and, if an image is given, the card, and enters them in slaves_ with
 * their chip select lines; until then SPI traffic finds nobody. SetPins() stores levels and
 * directions and has Route() select or deselect slaves, and Spi() exchanges bytes with those
 * selected. Settings live in eeprom_, while image_ holds raw words that stand in for the derived
 * image once a word is written or the chip is erased. The listed description is a copy taken by
 * Enumerate(), so a newly programmed one appears after a port cycle, a port reset or a replug.
 */
#include "Device.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace vadrel::sim {

namespace {

// Buffer sizes the program-data structure's string pointers must offer.
constexpr size_t kManufacturerSize = 32;
constexpr size_t kManufacturerIdSize = 16;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kSerialSize = 16;

// Cuts the text to fit and terminates it: a 20-character serial in a 16-byte buffer becomes 15
// characters and a zero. A null dest means the caller does not want this string. size must be at
// least 1, because size - 1 would wrap at 0.
void CopyOut(char* dest, const std::string& text, size_t size) {
    if (dest == nullptr) {
        return;
    }
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Unlike CopyOut(), this refuses a long string instead of cutting it. The terminator has to lie
// within size bytes, so a size of 16 takes at most 15 characters, and strnlen() reads no further
// than that. A null source counts as an empty string, which means it erases the old text.
bool CopyIn(const char* source, size_t size, std::string& text) {
    if (source == nullptr) {
        text.clear();
        return true;
    }
    size_t n = strnlen(source, size);
    if (n >= size) {
        return false; // does not fit the EEPROM's string area
    }
    text.assign(source, n);
    return true;
}

// The two extension blocks are copied as raw byte runs, so eeprom_ keeps them in the structure's
// own layout. The first runs from Rev4 up to Rev5, the second from Rev5 through BIsVCP. The + 1
// takes in BIsVCP itself but no tail padding, since a caller's structure may end right there.
constexpr size_t kRev4Offset = offsetof(FtProgramData, Rev4);
constexpr size_t kRev4Length = offsetof(FtProgramData, Rev5) - kRev4Offset;
constexpr size_t kDualOffset = offsetof(FtProgramData, Rev5);
constexpr size_t kDualLength = offsetof(FtProgramData, BIsVCP) + 1 - kDualOffset;
static_assert(kRev4Length <= sizeof(EepromContents::rev4Block), "rev4 block");
static_assert(kDualLength <= sizeof(EepromContents::dualBlock), "dual block");

} // namespace

// Written bytes vanish and reads give the idle byte, as on a channel with nothing connected. miso
// is null when the caller wants no input.
void Device::NoBus::Spi(const uint8_t*, uint8_t* miso, size_t n) {
    if (miso != nullptr) {
        std::memset(miso, kIdleByte, n);
    }
}

// Sets up the EEPROM contents and the channels for the kind of device. Channel A of the recorder
// is the one channel given this object as its bus; the others get noBus_. The slaves themselves
// are not created here but in Load(), which can report an error.
Device::Device(const DeviceSpec& spec, Trace& trace, size_t number)
    : spec_(spec), trace_(trace), label_("dev" + std::to_string(number)) {
    std::fill(std::begin(words_), std::end(words_), uint16_t(0xFFFF));
    eeprom_.description = spec.name;
    eeprom_.serial = spec.serial;
    eeprom_.vendorId = spec.vendorId;
    if (spec.foreign) {
        // The chip maker's factory identity and its description, with the
        // adapter's own circuit (not ours) behind both channels.
        eeprom_.productId = 0x6010;
        eeprom_.manufacturer = "Chipmaker";
        eeprom_.manufacturerId = "CM";
        eeprom_.dualBlock[0] = 1; // Rev5
        channels_.push_back(std::make_unique<Channel>(*this, 0, noBus_, trace, label_ + ":A"));
        channels_.push_back(std::make_unique<Channel>(*this, 1, noBus_, trace, label_ + ":B"));
    } else if (spec.dualChannel) {
        eeprom_.productId = 0x7C35;
        eeprom_.dualBlock[0] = 1; // Rev5
        channels_.push_back(std::make_unique<Channel>(*this, 0, *this, trace, label_ + ":A"));
        channels_.push_back(std::make_unique<Channel>(*this, 1, noBus_, trace, label_ + ":B"));
    } else {
        eeprom_.productId = 0x6001;
        eeprom_.rev4Block[0] = 1; // Rev4
        channels_.push_back(std::make_unique<Channel>(*this, 0, noBus_, trace, label_));
    }
    // The override has to come before Enumerate(), or the device would be listed under its kind's
    // own product id until the next enumeration.
    if (spec.productId != 0) {
        eeprom_.productId = spec.productId;
    }
    Enumerate();
    // Without a presence file the device counts as plugged in from the start. With one, this first
    // look is the state that FollowPresenceFile() compares against.
    presenceFileSeen_ = spec.presentFile.empty() || access(spec.presentFile.c_str(), F_OK) == 0;
    present_ = presenceFileSeen_;
}

Device::~Device() = default;

// Takes the snapshot of the EEPROM that the host sees. Later programming changes eeprom_ alone, so
// DescriptorsChanged() can tell the two apart. generation_ rises even if nothing differs, so a
// number remembered from before no longer matches.
void Device::Enumerate() {
    enumerated_ = eeprom_.description;
    enumeratedManufacturer_ = eeprom_.manufacturer;
    enumeratedSerial_ = eeprom_.serial;
    enumeratedVendor_ = eeprom_.vendorId;
    enumeratedProduct_ = eeprom_.productId;
    ++generation_;
}

// Acts on a change of the file, not on its mere existence, and returns true if the device was
// plugged or unplugged. After an unplug by unplugAt the file may still exist, yet the device stays
// away: the file must be removed and created again before PlugIn() runs.
bool Device::FollowPresenceFile() {
    if (spec_.presentFile.empty()) {
        return false;
    }
    const bool seen = access(spec_.presentFile.c_str(), F_OK) == 0;
    if (seen == presenceFileSeen_) {
        return false;
    }
    presenceFileSeen_ = seen;
    if (!seen && present_) {
        Unplug("presence file removed");
        return true;
    }
    if (seen && !present_) {
        PlugIn();
        return true;
    }
    return false;
}

// Returns whether the call still finds the device. With unplugAt = 3 the first two calls pass, and
// the third pulls the plug and fails itself. Calls on an absent device are not counted, and
// plugging in does not reset the count, so the same unplug does not repeat.
bool Device::CountTraffic() {
    if (!present_) {
        return false;
    }
    ++trafficCalls_;
    if (spec_.unplugAt != 0 && trafficCalls_ == spec_.unplugAt) {
        Unplug("unplug_at");
        return false;
    }
    return true;
}

void Device::Unplug(const char* why) {
    present_ = false;
    // The steady clock's reading lets a test in the same process time what
    // follows the unplug.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    trace_.Line("%s unplugged (%s, after %llu USB calls with traffic) at steady %lld us",
                label_.c_str(), why, static_cast<unsigned long long>(trafficCalls_),
                static_cast<long long>(now.count()));
    // The power goes before any chip select can rise: a flash command or a
    // card block in progress is not carried out.
    for (auto& a : slaves_) {
        // The flag is cleared without calling Deselect(), which leaves Route() no stale selection
        // to end after the next plug-in.
        a.selected = false;
    }
    if (dsp_) {
        dsp_->PowerDown();
    }
    if (nor_) {
        nor_->PowerDown();
    }
    if (mmc_) {
        mmc_->PowerDown();
    }
    // With every direction bit 0 all lines are inputs. Level() then reads the chip selects and
    // reset as pulled high, so nothing is selected when power returns.
    std::fill(std::begin(levels_), std::end(levels_), uint8_t(0));
    std::fill(std::begin(directions_), std::end(directions_), uint8_t(0));
    for (auto& c : channels_) {
        c->engine.SetMode(kFtBitModeReset);
        c->engine.Rx().Clear();
        c->engine.PurgeTx();
        c->latencyMs = 16;
        c->engine.SetLatencyTimer(c->latencyMs);
        // Marks just the channels that were open at this moment, whose users still hold a
        // connection to the vanished device. PlugIn() does not clear the mark.
        c->gone = c->open;
    }
}

// Powering up enumerates anew, so EEPROM changes made before the unplug become visible here
// without a port cycle.
void Device::PlugIn() {
    present_ = true;
    Enumerate(); // a new device on the bus
    trace_.Line("%s plugged in: powered up fresh", label_.c_str());
}

// Compares just the fields Enumerate() copies. A change of power or channel settings alone
// therefore does not make ResetPort() re-enumerate.
bool Device::DescriptorsChanged() const {
    return enumerated_ != eeprom_.description || enumeratedManufacturer_ != eeprom_.manufacturer ||
           enumeratedSerial_ != eeprom_.serial || enumeratedVendor_ != eeprom_.vendorId ||
           enumeratedProduct_ != eeprom_.productId;
}

// Differs from CyclePort() in that it enumerates again only if the descriptors changed.
// reenumerated tells the caller which happened, and is false on failure too.
FtStatus Device::ResetPort(bool& reenumerated) {
    reenumerated = false;
    if (spec_.cyclePortFails) {
        trace_.Line("port reset failed (fault)");
        return kFtIoError;
    }
    if (DescriptorsChanged()) {
        Enumerate();
        reenumerated = true;
        trace_.Line("port reset: re-enumerated as \"%s\"", enumerated_.c_str());
    } else {
        trace_.Line("port reset: descriptors unchanged");
    }
    return kFtOk;
}

// Meant to run once per device, since each run appends to slaves_. The entries hold plain pointers
// into nor_, mmc_ and dsp_, so those objects must stay in place as long as the list is used. On
// failure error comes from the part that could not load.
bool Device::Load(std::string& error) {
    if (!spec_.dualChannel || spec_.foreign) {
        return true; // a plain converter or another adapter: nothing of ours behind its pins
    }
    nor_ = std::make_unique<NorFlash>(spec_, trace_);
    NorFlash* nor = nor_.get();
    // The DSP asks the flash through this callback at the time it needs the answer, so a rewritten
    // record word takes effect without a reload. The callback keeps a raw pointer, which is why
    // the flash is created first and must not be replaced. An unreadable record counts as mode
    // off.
    dsp_ = std::make_unique<Dsp>(spec_, trace_, [nor]() {
        uint32_t mode = 0;
        return nor->RecordWord(7, mode) && mode == 1; // CounterResetMode
    });
    if (!nor_->Load(error) || !dsp_->Load(error)) {
        return false;
    }
    slaves_.push_back({nor_.get(), spec_.csNorLine, false});
    if (!spec_.cardImage.empty()) {
        Mpsse& engine = channels_[0]->engine;
        // The card gets a way to ask for the clock rate instead of a fixed number, because the
        // rate can change after loading.
        mmc_ = std::make_unique<Mmc>(spec_, trace_, [&engine] { return engine.ClockHz(); });
        if (!mmc_->Load(error)) {
            return false;
        }
        slaves_.push_back({mmc_.get(), spec_.csMmcLine, false});
    }
    slaves_.push_back({dsp_.get(), spec_.csDspLine, false});
    return true;
}

// A dual-channel chip lists each channel as its own device, so the default name gives "Vadrel A"
// and "Vadrel B". A single-channel one has no suffix. The name is the enumerated one, not what was
// last programmed.
std::string Device::Description(size_t channel) const {
    if (!spec_.dualChannel) {
        return enumerated_;
    }
    return enumerated_ + spec_.separator + (channel == 0 ? "A" : "B");
}

std::string Device::Serial(size_t channel) const {
    if (!spec_.dualChannel) {
        return eeprom_.serial;
    }
    return eeprom_.serial + (channel == 0 ? "A" : "B");
}

bool Device::Level(int line) const {
    int byte = line / 8;
    uint8_t bit = static_cast<uint8_t>(1u << (line % 8));
    if (byte > 1) {
        return true;
    }
    if (directions_[byte] & bit) {
        return (levels_[byte] & bit) != 0;
    }
    if (line == spec_.readyLine && dsp_) {
        return dsp_->Ready();
    }
    return true;
}

void Device::SetPins(bool highByte, uint8_t levels, uint8_t directions) {
    int b = highByte ? 1 : 0;
    // Writing the same state again produces no trace line and no routing, so repeated identical
    // pin commands cannot disturb a transfer in progress.
    if (levels_[b] == levels && directions_[b] == directions) {
        return;
    }
    levels_[b] = levels;
    directions_[b] = directions;
    TracePins(highByte);
    Route();
}

// Leaves before building any text when tracing is off. A role is printed just if its line belongs
// to the byte being set, as "in", "H" or "L".
void Device::TracePins(bool highByte) {
    if (!trace_.On()) {
        return;
    }
    int b = highByte ? 1 : 0;
    std::string roles;
    auto role = [&](const char* name, int line) {
        if (line / 8 != b) {
            return;
        }
        uint8_t bit = static_cast<uint8_t>(1u << (line % 8));
        roles += std::string(" ") + name + "=" +
                 ((directions_[b] & bit) == 0 ? "in"
                  : (levels_[b] & bit) != 0   ? "H"
                                              : "L");
    };
    role("RESET", spec_.resetLine);
    role("CS_DSP", spec_.csDspLine);
    role("CS_NOR", spec_.csNorLine);
    role("CS_MMC", spec_.csMmcLine);
    role("READY", spec_.readyLine);
    trace_.Line("GPIO %s levels %02X dir %02X:%s", highByte ? "ACBUS" : "ADBUS", levels_[b],
                directions_[b], roles.c_str());
}

// Turns pin levels into calls on the slaves. Reset and the chip selects are active low. The
// selected flags make it act on edges, so a line that stays low does not select its slave twice.
void Device::Route() {
    if (dsp_) {
        dsp_->SetReset(!Level(spec_.resetLine));
    }
    // Deselects first, so two slaves never see the bus at once by accident.
    for (auto& a : slaves_) {
        if (a.selected && Level(a.line)) {
            a.selected = false;
            a.slave->Deselect();
        }
    }
    // If several selects are low at once, all those slaves become selected. That is allowed here
    // and shows up as a bus conflict in Spi().
    for (auto& a : slaves_) {
        if (!a.selected && !Level(a.line)) {
            a.selected = true;
            a.slave->Select();
        }
    }
}

uint8_t Device::ReadPins(bool highByte) {
    int b = highByte ? 1 : 0;
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int line = b * 8 + bit;
        bool level;
        if (directions_[b] & (1u << bit)) {
            level = (levels_[b] >> bit) & 1u;
        } else if (line == spec_.readyLine && dsp_) {
            // The DSP is polled before the chip select is looked at, so a read that is then forced
            // low has still reached it as a poll.
            level = dsp_->PollReady();
            if (spec_.readyLowDeselected && Level(spec_.csDspLine)) {
                level = false;
            }
        } else {
            level = true; // pull-ups; the data input idles high
        }
        value = static_cast<uint8_t>(value | (level ? 1u << bit : 0u));
    }
    return value;
}

// Clocks n bytes both ways. Either pointer may be null: no mosi means the host drives no data, no
// miso means the reply is not wanted. The selected slaves are set beforehand by Route().
void Device::Spi(const uint8_t* mosi, uint8_t* miso, size_t n) {
    // Without SK as an output no clock reaches the slaves.
    constexpr uint8_t kClockOut = 0x01;
    constexpr uint8_t kDataOut = 0x02;
    if ((directions_[0] & kClockOut) == 0) {
        // Traced once per device, as a host that forgot the pin directions would otherwise fill
        // the trace.
        if (!warnedNoClock_) {
            trace_.Line("SPI %zu bytes while SK is not an output: no clock", n);
            warnedNoClock_ = true;
        }
        if (miso != nullptr) {
            std::memset(miso, kIdleByte, n);
        }
        return;
    }
    // The host's bytes do not reach the line while its data pin is an input, so the slaves are
    // clocked but handed no data.
    if ((directions_[0] & kDataOut) == 0) {
        mosi = nullptr;
    }
    Slave* only = nullptr;
    int count = 0;
    for (auto& a : slaves_) {
        if (a.selected) {
            only = a.slave;
            ++count;
        }
    }
    if (count == 0) {
        if (miso != nullptr) {
            std::memset(miso, kIdleByte, n);
        }
        return;
    }
    if (count == 1) {
        only->Exchange(mosi, miso, n);
        return;
    }
    // Several selected: each drives MISO, the line reads the AND.
    trace_.Line("SPI bus conflict: %d slaves selected", count);
    // 0xFF is the neutral start for the AND. With replies of 0xF0 and 0x3C the host reads 0x30.
    if (miso != nullptr) {
        std::memset(miso, 0xFF, n);
    }
    scratch_.resize(n);
    for (auto& a : slaves_) {
        if (!a.selected) {
            continue;
        }
        // Every selected slave takes part even if no reply is wanted, because the clocked bytes
        // move each one's state along. scratch_ keeps one slave's reply from overwriting
        // another's.
        a.slave->Exchange(mosi, miso != nullptr ? scratch_.data() : nullptr, n);
        if (miso != nullptr) {
            for (size_t i = 0; i < n; ++i) {
                miso[i] &= scratch_[i];
            }
        }
    }
}

// The caller presets the signatures and Version. Strings go to the separate buffers, not to the
// pointers inside data, and each non-null buffer must have the size named at the top of the file.
// The values come from eeprom_, so they show new programming before the device is enumerated
// again.
FtStatus Device::EeRead(FtProgramData& data, char* manufacturer, char* manufacturerId,
                        char* description, char* serial) const {
    if (data.Signature1 != kFtProgramSignature1 || data.Signature2 != kFtProgramSignature2) {
        return kFtInvalidParameter;
    }
    if (spec_.eeReadFails) {
        return kFtEepromReadFailed;
    }
    data.VendorId = eeprom_.vendorId;
    data.ProductId = eeprom_.productId;
    CopyOut(manufacturer, eeprom_.manufacturer, kManufacturerSize);
    CopyOut(manufacturerId, eeprom_.manufacturerId, kManufacturerIdSize);
    CopyOut(description, eeprom_.description, kDescriptionSize);
    CopyOut(serial, eeprom_.serial, kSerialSize);
    data.MaxPower = eeprom_.maxPower;
    data.PnP = eeprom_.pnp;
    data.SelfPowered = eeprom_.selfPowered;
    data.RemoteWakeup = eeprom_.remoteWakeup;
    auto* raw = reinterpret_cast<uint8_t*>(&data);
    std::memcpy(raw + kRev4Offset, eeprom_.rev4Block, kRev4Length);
    // A version 0 structure may end before the second block, so writing it there could run past
    // the caller's memory.
    if (data.Version >= 1) {
        std::memcpy(raw + kDualOffset, eeprom_.dualBlock, kDualLength);
    }
    return kFtOk;
}

FtStatus Device::EeProgram(const FtProgramData& data) {
    if (data.Signature1 != kFtProgramSignature1 || data.Signature2 != kFtProgramSignature2) {
        return kFtInvalidParameter;
    }
    if (spec_.eeProgramFails) {
        trace_.Line("EEPROM program refused (fault)");
        return kFtEepromWriteFailed;
    }
    // All changes go into a copy that replaces eeprom_ at the end. If one of the four strings does
    // not fit, the old contents remain whole.
    EepromContents next = eeprom_;
    if (!CopyIn(data.Manufacturer, kManufacturerSize, next.manufacturer) ||
        !CopyIn(data.ManufacturerId, kManufacturerIdSize, next.manufacturerId) ||
        !CopyIn(data.Description, kDescriptionSize, next.description) ||
        !CopyIn(data.SerialNumber, kSerialSize, next.serial)) {
        return kFtInvalidParameter;
    }
    next.vendorId = data.VendorId;
    next.productId = data.ProductId;
    next.maxPower = data.MaxPower;
    next.pnp = data.PnP;
    next.selfPowered = data.SelfPowered;
    next.remoteWakeup = data.RemoteWakeup;
    const auto* raw = reinterpret_cast<const uint8_t*>(&data);
    std::memcpy(next.rev4Block, raw + kRev4Offset, kRev4Length);
    // With version 0 the caller supplied no second block, and the copy keeps the current one.
    if (data.Version >= 1) {
        std::memcpy(next.dualBlock, raw + kDualOffset, kDualLength);
    }
    eeprom_ = next;
    // Raw words written earlier would hide the new settings, since EepromImage() prefers image_.
    // Emptying it makes the image follow the fields again.
    image_.clear();
    trace_.Line("EEPROM programmed: description \"%s\" (shown after the port is cycled)",
                eeprom_.description.c_str());
    return kFtOk;
}

// words_ is a store of its own with 128 words, all 0xFFFF at first. Neither this nor WriteWord()
// touches eeprom_ or image_, which ReadImageWord() and WriteImageWord() work on.
FtStatus Device::ReadWord(uint32_t offset, uint16_t& value) const {
    if (offset >= 128) {
        return kFtEepromReadFailed;
    }
    value = words_[offset];
    return kFtOk;
}

FtStatus Device::WriteWord(uint32_t offset, uint16_t value) {
    if (offset >= 128) {
        return kFtEepromWriteFailed;
    }
    words_[offset] = value;
    return kFtOk;
}

// Enumerates without comparing, so generation_ rises even if the descriptors are the same as
// before.
FtStatus Device::CyclePort() {
    if (spec_.cyclePortFails) {
        trace_.Line("port cycle failed (fault)");
        return kFtIoError;
    }
    Enumerate();
    trace_.Line("port cycled: listed as \"%s\"", enumerated_.c_str());
    return kFtOk;
}

// The image layout of the dual-channel chip's 93C56 (256 bytes): channel
// types and drivers at 0 and 1, identity at 2..7, power at 8 and 9, chip
// configuration at 0x0A, USB version at 0x0C, the string pointers (byte
// offset, length) at 0x0E..0x13, the EEPROM type at 0x14, the string
// descriptors from 0x96 closed by an empty one, the checksum word at 0xFE.
namespace {

constexpr size_t kImageSize = 256;
constexpr size_t kImageStrings = 0x96;
constexpr size_t kImageChecksum = kImageSize - 2;
constexpr uint16_t kReleaseNumber = 0x0500;
constexpr uint8_t kEepromType93C56 = 0x56;
// Positions in EepromContents::dualBlock (the program data from Rev5).
enum DualField : size_t {
    // Each value is the field's distance in bytes from Rev5 in FtProgramData and must follow that
    // layout. The USB version takes two bytes, 8 and 9, so the next field sits at 10.
    kIsoInA = 1,
    kIsoOutA = 3,
    kPullDown = 5,
    kSerNum = 6,
    kUsbVersionEnable = 7,
    kUsbVersion = 8,
    kAHighCurrent = 10,
    kBHighCurrent = 11,
    kAFifo = 12,
    kAFastSer = 14,
    kAVcp = 15,
    kBFifo = 16,
    kBFastSer = 18,
    kBVcp = 19,
};

// XORs each little-endian word into the sum and then rotates it left by one bit. Starting from
// 0xAAAA, a first word of 0 gives 0x5555. The checksum word itself is left out, and the image must
// already have its full size.
uint16_t ImageChecksum(const std::vector<uint8_t>& image) {
    uint16_t sum = 0xAAAA;
    for (size_t i = 0; i < kImageChecksum; i += 2) {
        sum ^= static_cast<uint16_t>(image[i] | image[i + 1] << 8);
        sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
    }
    return sum;
}

bool ImageString(const std::vector<uint8_t>& image, size_t which, std::string& text) {
    size_t offset = image[0x0E + 2 * which];
    size_t length = image[0x0F + 2 * which];
    text.clear();
    if (length == 0) {
        return true;
    }
    // The range tests come first, as the last two read the descriptor's own header. The length
    // there must agree with the one in the pointer table, and the string must not reach into the
    // checksum.
    if (offset < kImageStrings || offset + length > kImageChecksum || length < 2 ||
        image[offset] != length || image[offset + 1] != 0x03) {
        return false;
    }
    // Takes the low byte of each two-byte character and drops the high one. A length of 14 is the
    // header plus six characters.
    for (size_t i = offset + 2; i + 1 < offset + length; i += 2) {
        text.push_back(static_cast<char>(image[i]));
    }
    return true;
}

// Packs the interface type into the low bits and adds the driver and current flags. FIFO wins if
// both types are set. A plain channel with VCP and high current gives 0x18.
uint8_t ChannelByte(const uint8_t* dual, size_t fifo, size_t fastSer, size_t vcp,
                    size_t highCurrent) {
    uint8_t type = dual[fifo] ? 0x01 : dual[fastSer] ? 0x02 : 0x00;
    return static_cast<uint8_t>(type | (dual[vcp] ? 0x08 : 0) | (dual[highCurrent] ? 0x10 : 0));
}

// The inverse of ChannelByte(). Types other than 1 and 2 clear both fields, and the top three bits
// are lost, so a byte need not survive the round trip.
void ChannelFields(uint8_t byte, uint8_t* dual, size_t fifo, size_t fastSer, size_t vcp,
                   size_t highCurrent) {
    dual[fifo] = (byte & 0x07) == 0x01;
    dual[fastSer] = (byte & 0x07) == 0x02;
    dual[vcp] = (byte & 0x08) != 0;
    dual[highCurrent] = (byte & 0x10) != 0;
}

} // namespace

// Lays the manufacturer, description and serial behind the settings, in that order. Settings are
// cut or zero-filled to 0x96 bytes. The strings share 104 bytes, each using 2 plus twice its
// length, so together they may hold 49 characters; beyond that the result is an empty vector,
// which callers must check for.
std::vector<uint8_t> BuildEepromImage(const std::vector<uint8_t>& settings,
                                      const std::string strings[3]) {
    std::vector<uint8_t> image(settings.begin(),
                               settings.begin() + std::min(settings.size(), kImageStrings));
    image.resize(kImageSize, 0);
    size_t at = kImageStrings;
    for (size_t which = 0; which < 3; ++which) {
        const size_t length = 2 + 2 * strings[which].size();
        if (at + length > kImageChecksum || length > 0xFF) {
            return {};
        }
        // The pointer table and the descriptor both carry the length, and ImageString() insists
        // that they agree. "Chipmaker" at 0x96 takes 20 bytes, so the next string starts at 0xAA.
        image[0x0E + 2 * which] = static_cast<uint8_t>(at);
        image[0x0F + 2 * which] = static_cast<uint8_t>(length);
        image[at] = static_cast<uint8_t>(length);
        image[at + 1] = 0x03;
        for (size_t i = 0; i < strings[which].size(); ++i) {
            image[at + 2 + 2 * i] = static_cast<uint8_t>(strings[which][i]);
        }
        at += length;
    }
    // An empty descriptor closes the string area.
    if (at + 2 <= kImageChecksum) {
        image[at] = 0x02;
        image[at + 1] = 0x03;
    }
    // Has to come last, because the sum covers the pointers and strings written above. It is
    // stored low byte first.
    const uint16_t sum = ImageChecksum(image);
    image[kImageChecksum] = static_cast<uint8_t>(sum);
    image[kImageChecksum + 1] = static_cast<uint8_t>(sum >> 8);
    return image;
}

// Size is tested before the checksum, which indexes the whole image. On failure some of the
// strings may already be filled, so the caller should use them just on true.
bool DecodeEepromImage(const std::vector<uint8_t>& image, std::string strings[3]) {
    if (image.size() != kImageSize ||
        ImageChecksum(image) !=
            static_cast<uint16_t>(image[kImageChecksum] | image[kImageChecksum + 1] << 8)) {
        return false;
    }
    for (size_t which = 0; which < 3; ++which) {
        if (!ImageString(image, which, strings[which])) {
            return false;
        }
    }
    return true;
}

// Returns the raw words if any were written or erased, valid or not. Otherwise it derives the
// image from the fields, and the result is empty when the strings do not fit.
std::vector<uint8_t> Device::EepromImage() const {
    if (!image_.empty()) {
        return image_;
    }
    const uint8_t* dual = eeprom_.dualBlock;
    std::vector<uint8_t> settings(kImageStrings, 0);
    settings[0] = ChannelByte(dual, kAFifo, kAFastSer, kAVcp, kAHighCurrent);
    settings[1] = ChannelByte(dual, kBFifo, kBFastSer, kBVcp, kBHighCurrent);
    settings[2] = static_cast<uint8_t>(eeprom_.vendorId);
    settings[3] = static_cast<uint8_t>(eeprom_.vendorId >> 8);
    settings[4] = static_cast<uint8_t>(eeprom_.productId);
    settings[5] = static_cast<uint8_t>(eeprom_.productId >> 8);
    settings[6] = static_cast<uint8_t>(kReleaseNumber);
    settings[7] = static_cast<uint8_t>(kReleaseNumber >> 8);
    settings[8] = static_cast<uint8_t>(0x80 | (eeprom_.selfPowered ? 0x40 : 0) |
                                       (eeprom_.remoteWakeup ? 0x20 : 0));
    // The descriptor counts current in steps of 2 mA: 100 becomes 50. AdoptImage() doubles it
    // again, so an odd value comes back one lower.
    settings[9] = static_cast<uint8_t>(eeprom_.maxPower / 2);
    settings[0x0A] = static_cast<uint8_t>(
        (dual[kIsoInA] ? 0x01 : 0) | (dual[kIsoOutA] ? 0x02 : 0) | (dual[kPullDown] ? 0x04 : 0) |
        (dual[kSerNum] ? 0x08 : 0) | (dual[kUsbVersionEnable] ? 0x10 : 0));
    settings[0x0C] = dual[kUsbVersion];
    settings[0x0D] = dual[kUsbVersion + 1];
    settings[0x14] = kEepromType93C56;
    const std::string strings[3] = {eeprom_.manufacturer, eeprom_.description, eeprom_.serial};
    std::vector<uint8_t> image = BuildEepromImage(settings, strings);
    // A chip-specific byte in the free area after the strings: a tool that
    // rebuilds the image from the fields it knows loses it.
    if (!image.empty() && spec_.eepromForeignByte) {
        image[kImageChecksum - 2] = 0x5A;
        // The added byte lies in the range the checksum covers, so without a new sum
        // DecodeEepromImage() would reject the image.
        const uint16_t sum = ImageChecksum(image);
        image[kImageChecksum] = static_cast<uint8_t>(sum);
        image[kImageChecksum + 1] = static_cast<uint8_t>(sum >> 8);
    }
    return image;
}

bool Device::AdoptImage(const std::vector<uint8_t>& image) {
    std::string strings[3];
    if (!DecodeEepromImage(image, strings)) {
        return false;
    }
    // Starting from the current contents keeps what the image has no place for, such as the
    // manufacturer id and the Rev4 block. Nothing changes unless the whole image decodes.
    EepromContents next = eeprom_;
    uint8_t* dual = next.dualBlock;
    ChannelFields(image[0], dual, kAFifo, kAFastSer, kAVcp, kAHighCurrent);
    ChannelFields(image[1], dual, kBFifo, kBFastSer, kBVcp, kBHighCurrent);
    next.vendorId = static_cast<uint16_t>(image[2] | image[3] << 8);
    next.productId = static_cast<uint16_t>(image[4] | image[5] << 8);
    next.selfPowered = (image[8] & 0x40) != 0;
    next.remoteWakeup = (image[8] & 0x20) != 0;
    next.maxPower = static_cast<uint16_t>(image[9] * 2);
    dual[kIsoInA] = (image[0x0A] & 0x01) != 0;
    dual[kIsoOutA] = (image[0x0A] & 0x02) != 0;
    dual[kPullDown] = (image[0x0A] & 0x04) != 0;
    dual[kSerNum] = (image[0x0A] & 0x08) != 0;
    dual[kUsbVersionEnable] = (image[0x0A] & 0x10) != 0;
    dual[kUsbVersion] = image[0x0C];
    dual[kUsbVersion + 1] = image[0x0D];
    next.manufacturer = strings[0];
    next.description = strings[1];
    next.serial = strings[2];
    eeprom_ = next;
    trace_.Line(
        "EEPROM image programmed: description \"%s\" (shown after the device re-enumerates)",
        eeprom_.description.c_str());
    return true;
}

// Addresses count words, 0 to 127, with the low byte first: word 1 is bytes 2 and 3, the vendor
// id. It also fails when the strings are too long to form an image.
bool Device::ReadImageWord(uint32_t address, uint16_t& value) {
    if (spec_.eeReadFails || address >= kImageSize / 2) {
        return false;
    }
    const std::vector<uint8_t> image = EepromImage();
    if (image.size() != kImageSize) {
        return false;
    }
    value = static_cast<uint16_t>(image[2 * address] | image[2 * address + 1] << 8);
    return true;
}

bool Device::WriteImageWord(uint32_t address, uint16_t value) {
    if (spec_.eeProgramFails || address >= kImageSize / 2) {
        trace_.Line("EEPROM word write refused%s", spec_.eeProgramFails ? " (fault)" : "");
        return false;
    }
    // The first write freezes the derived image, and later writes build on it. If no image could
    // be derived, resize() yields 256 bytes of 0xFF, which keeps the indexing below in range.
    if (image_.empty()) {
        image_ = EepromImage();
        image_.resize(kImageSize, 0xFF);
    }
    const bool changed = image_[2 * address] != static_cast<uint8_t>(value) ||
                         image_[2 * address + 1] != static_cast<uint8_t>(value >> 8);
    image_[2 * address] = static_cast<uint8_t>(value);
    image_[2 * address + 1] = static_cast<uint8_t>(value >> 8);
    // The chip reads its settings from whatever the EEPROM holds; the
    // simulation takes them over whenever a change makes the words a valid
    // image again.
    if (changed) {
        // The result is ignored on purpose of the protocol: a word write succeeds even while the
        // image is half written. Until the checksum matches again, eeprom_ keeps the last valid
        // settings.
        AdoptImage(image_);
    }
    return true;
}

bool Device::EraseImage() {
    if (spec_.eeProgramFails) {
        return false;
    }
    // eeprom_ is left as it was. An erased image cannot be adopted: each 0xFFFF word turns the sum
    // 0xAAAA into 0x5555 and the rotation turns it back, so the checksum is 0xAAAA and not the
    // stored 0xFFFF.
    image_.assign(kImageSize, 0xFF);
    trace_.Line("EEPROM erased");
    return true;
}

} // namespace vadrel::sim
